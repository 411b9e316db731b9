#include <mutex>
#include <string_view>

#include "hosta/fatal.h"
#include "hosta/gtk/gtk_app.h"
#include "hosta/gtk/web_memory.h"

namespace pellomar::hosta {

// GLib stops the process with a trap when it cannot start a thread of its own (its main context's
// worker, the font loader's): a fault of the machine like a thread of ours that cannot start, so
// it ends the same way. Its other errors keep their trap. Set once, however often a shell is built.
static void glib_thread_faults_are_fatal() {
  static std::once_flag set;
  std::call_once(set, [] {
    g_log_set_handler(
        "GLib", GLogLevelFlags(G_LOG_LEVEL_ERROR | G_LOG_FLAG_FATAL),
        [](const gchar* domain, GLogLevelFlags level, const gchar* message, gpointer) {
          if (message && std::string_view(message).starts_with("creating thread ")) fatal(message);
          g_log_default_handler(domain, level, message, nullptr);
        },
        nullptr);
  });
}

Result<std::unique_ptr<Application>> Builder::build(Context context) && {
  using R = Result<std::unique_ptr<Application>>;
  glib_thread_faults_are_fatal();
  gtk::prepare_web_engine();
  if (!gtk_init_check(nullptr, nullptr)) return R::fail("hosta could not open the display");
  auto app = std::make_unique<gtk::GtkApplication>(std::move(*this), std::move(context));
  if (auto started = app->start(); !started) return Failure{started.error()};
  return R(std::move(app));
}

}  // namespace pellomar::hosta
