#include "hosta/fatal.h"
#include "hosta/gtk/gtk_app.h"
#include "hosta/gtk/web_memory.h"

namespace pellomar::hosta {

Result<std::unique_ptr<Application>> Builder::build(Context context) && {
  using R = Result<std::unique_ptr<Application>>;
  gtk::prepare_web_engine();
  if (!gtk_init_check(nullptr, nullptr)) return R::fail("hosta could not open the display");
  auto app = std::make_unique<gtk::GtkApplication>(std::move(*this), std::move(context));
  if (auto started = app->start(); !started) return Failure{started.error()};
  return R(std::move(app));
}

}  // namespace pellomar::hosta
