#include "hosta/gtk/web_memory.h"

#include <cstdlib>

namespace pellomar::hosta::gtk {

// A web process past a third of this releases its caches, past half it also collects garbage.
static constexpr guint WEB_PROCESS_MEMORY_LIMIT_MB = 100;

void prepare_web_engine() {
  // The UI process's system-wide memory monitor wakes every few seconds to read the system's
  // memory figures: about a quarter of a core-percent at idle, more than everything else. The
  // web processes watch their own size instead (make_web_context).
  setenv("WEBKIT_DISABLE_MEMORY_PRESSURE_MONITOR", "1", 1);
}

static WebKitMemoryPressureSettings* memory_pressure_settings() {
  WebKitMemoryPressureSettings* settings = webkit_memory_pressure_settings_new();
  webkit_memory_pressure_settings_set_memory_limit(settings, WEB_PROCESS_MEMORY_LIMIT_MB);
  return settings;
}

WebKitWebContext* make_web_context() {
  WebKitMemoryPressureSettings* settings = memory_pressure_settings();
  webkit_website_data_manager_set_memory_pressure_settings(settings);
  auto* context =
      WEBKIT_WEB_CONTEXT(g_object_new(WEBKIT_TYPE_WEB_CONTEXT, "memory-pressure-settings", settings, nullptr));
  webkit_memory_pressure_settings_free(settings);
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

}  // namespace pellomar::hosta::gtk
