// The web engine's memory settings: the shell hosts a few small local pages for the whole life of
// the process, so the engine's caches and its GPU compositing only cost memory here.
#pragma once

#include <webkit2/webkit2.h>

#include "hosta/app_folders.h"

namespace pellomar::hosta::gtk {

// Fixed settings the web engine reads from the environment. Call before any other thread starts
// and before GTK is initialised.
void prepare_web_engine();

// The web context the views share, made with the engine's memory settings, keeping its data and
// cache in the application's engine folders (in memory only when the system cannot name them).
// Call before any view exists: some of the settings reach only processes that start after them.
WebKitWebContext* make_web_context(const AppFolders& folders);

// A view's settings: no back-forward cache, and no hardware acceleration.
void apply_view_memory_settings(WebKitSettings* settings);

}  // namespace pellomar::hosta::gtk
