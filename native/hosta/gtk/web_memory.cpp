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

// Left to itself the engine keeps its data and cache in folders named after the program, outside
// the application's own.
static WebKitWebsiteDataManager* website_data_manager(const AppFolders& folders) {
  if (!folders.engine_data || !folders.engine_cache) return webkit_website_data_manager_new_ephemeral();
  return webkit_website_data_manager_new("base-data-directory", folders.engine_data->c_str(), "base-cache-directory",
                                         folders.engine_cache->c_str(), nullptr);
}

WebKitWebContext* make_web_context(const AppFolders& folders) {
  WebKitMemoryPressureSettings* settings = memory_pressure_settings();
  webkit_website_data_manager_set_memory_pressure_settings(settings);
  WebKitWebsiteDataManager* data = website_data_manager(folders);
  auto* context = WEBKIT_WEB_CONTEXT(g_object_new(WEBKIT_TYPE_WEB_CONTEXT, "website-data-manager", data,
                                                  "memory-pressure-settings", settings, nullptr));
  g_object_unref(data);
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
