// What the shell does when a window's page ends on its own: its web process crashed, was killed
// or went over its memory limit. The page's native holdings go, and the page is loaded again, or
// its window, one built on request, is closed (PageRestarts). A page that lives a minute after its
// load has settled, and the program is told.
#include "hosta/gtk/gtk_app.h"

namespace pellomar::hosta::gtk {

// A web process of ours never ends on request: whoever ended it, the page ended on its own.
static PageEndCause cause_of(WebKitWebProcessTerminationReason reason) {
  switch (reason) {
    case WEBKIT_WEB_PROCESS_CRASHED: return PageEndCause::Crashed;
    case WEBKIT_WEB_PROCESS_EXCEEDED_MEMORY_LIMIT: return PageEndCause::MemoryLimit;
    default: return PageEndCause::Ended;
  }
}

void GtkApplication::page_ended(const std::string& label, WebKitWebView* view,
                                WebKitWebProcessTerminationReason reason) {
  auto it = windows_.find(label);
  if (exiting_ || it == windows_.end() || it->second.view != view) return;
  Window& window = it->second;
  ++window.load;
  if (window.settle_source) g_source_remove(window.settle_source);
  window.settle_source = 0;
  release_page(label);
  const PageEnd end = window.restarts.ended(cause_of(reason), PageRestarts::Clock::now());
  if (page_ended_) page_ended_(*this, end);
  switch (end.next) {
    case PageEnd::Next::Reload: reload_page_after(label, end.wait); return;
    case PageEnd::Next::CloseWindow: close_window_later(label); return;
  }
}

// The engine is still inside its signal about the view's process when it tells us: a view
// destroyed there leaves the engine to go on with a freed view. The window goes from the main
// loop instead, if it is still the one whose page ended; it is held until then, so no new window
// can take its place in memory.
void GtkApplication::close_window_later(const std::string& label) {
  struct Closing {
    GtkApplication* app;
    std::string label;
    GtkWidget* window;
  };
  GtkWidget* window = windows_.at(label).window;
  g_object_ref(window);
  g_idle_add_full(
      G_PRIORITY_DEFAULT,
      [](gpointer data) -> gboolean {
        auto* closing = static_cast<Closing*>(data);
        auto it = closing->app->windows_.find(closing->label);
        if (it != closing->app->windows_.end() && it->second.window == closing->window)
          gtk_widget_destroy(closing->window);
        return G_SOURCE_REMOVE;
      },
      new Closing{this, label, window},
      [](gpointer data) {
        auto* closing = static_cast<Closing*>(data);
        g_object_unref(closing->window);
        delete closing;
      });
}

void GtkApplication::after_wait(const std::string& label, std::chrono::milliseconds wait, guint Window::*source,
                                WindowStep step) {
  struct Waiting {
    GtkApplication* app;
    std::string label;
    guint Window::*source;
    WindowStep step;
  };
  Window& window = windows_.at(label);
  if (window.*source) g_source_remove(window.*source);
  window.*source = g_timeout_add_full(
      G_PRIORITY_DEFAULT, static_cast<guint>(wait.count()),
      [](gpointer data) -> gboolean {
        auto* waiting = static_cast<Waiting*>(data);
        auto it = waiting->app->windows_.find(waiting->label);
        if (it != waiting->app->windows_.end()) {
          it->second.*(waiting->source) = 0;
          waiting->step(*waiting->app, waiting->label, it->second);
        }
        return G_SOURCE_REMOVE;
      },
      new Waiting{this, label, source, step}, [](gpointer data) { delete static_cast<Waiting*>(data); });
}

void GtkApplication::reload_page_after(const std::string& label, std::chrono::milliseconds wait) {
  after_wait(label, wait, &Window::reload_source,
             [](GtkApplication& app, const std::string& label, Window& window) { app.load_page(label, window); });
}

void GtkApplication::settle_page_after(const std::string& label) {
  after_wait(label, RESTART_SETTLED_AFTER, &Window::settle_source,
             [](GtkApplication& app, const std::string& label, Window&) {
               if (!app.exiting_ && app.page_settled_) app.page_settled_(app, label);
             });
}

}  // namespace pellomar::hosta::gtk
