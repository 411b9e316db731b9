#include "hosta/gtk/web_memory.h"

namespace hosta::gtk {

WebKitWebContext* make_web_context() {
  WebKitWebContext* context = webkit_web_context_get_default();
  // The pages come from the program's own table: a resource cache would hold a second copy.
  webkit_web_context_set_cache_model(context, WEBKIT_CACHE_MODEL_DOCUMENT_VIEWER);
  return context;
}

void apply_view_memory_settings(WebKitSettings* settings) {
  // A page that is never navigated away from has nothing to keep for going back.
  webkit_settings_set_enable_page_cache(settings, false);
  // GPU compositing gains nothing on a hidden view or a small form, and costs each web process
  // its compositor's memory (half the settings window's process).
  webkit_settings_set_hardware_acceleration_policy(settings, WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
}

}  // namespace hosta::gtk
