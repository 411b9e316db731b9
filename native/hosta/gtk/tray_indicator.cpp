// The tray on Ayatana AppIndicator: a StatusNotifier item where the desktop has a watcher, an
// XEmbed icon otherwise.
#include <filesystem>

#include <libayatana-appindicator/app-indicator.h>

#include "hosta/app_folders.h"
#include "hosta/gtk/gtk_app.h"

namespace pellomar::hosta::gtk {

namespace {
// A tray menu entry as the program sees it. Changes may come from any thread: later applies them
// at once on the UI thread, or else posts them with a shared reference that keeps the item alive
// until the task runs. The item keeps the checked state last set by the program, and the widget is
// put back to it after every click.
class TrayMenuItem final : public MenuItem, public std::enable_shared_from_this<TrayMenuItem> {
 public:
  TrayMenuItem(GtkApplication& app, GtkWidget* widget, MenuEntry entry)
      : app_(app), widget_(widget), checked_(entry.checked), entry_(std::move(entry)) {}

  Status set_text(const std::string& text) override {
    later([text](TrayMenuItem& self) { gtk_menu_item_set_label(GTK_MENU_ITEM(self.widget_), text.c_str()); });
    return {};
  }
  Status set_enabled(bool enabled) override {
    later([enabled](TrayMenuItem& self) { gtk_widget_set_sensitive(self.widget_, enabled); });
    return {};
  }
  // The kind is checked on the caller's thread, so a wrong kind fails at once, while the change
  // itself may be applied later.
  Status set_checked(bool checked) override {
    if (entry_.kind != MenuKind::Check)
      return Status::fail("hosta cannot check a menu entry that is not a check item.");
    later([checked](TrayMenuItem& self) {
      self.checked_ = checked;
      self.show_checked();
    });
    return {};
  }

  // A click: GTK has flipped a check item's mark already; the program decides it, so it goes
  // back to what the program last set before the handler runs.
  void activated(const std::function<void(App&, std::string)>& on_menu_event) {
    if (entry_.kind == MenuKind::Check) show_checked();
    on_menu_event(app_, entry_.id);
  }

  // Stores the id of the activate handler, which show_checked blocks. create_tray calls this right
  // after attaching the handler.
  void connect(gulong handler) { handler_ = handler; }

 private:
  template <class F>
  void later(F change) {
    if (app_.on_ui_thread()) return change(*this);
    // shared_from_this needs the item to be owned by a shared_ptr, as create_tray's make_shared
    // provides.
    post_to_ui([self = shared_from_this(), change] { change(*self); });
  }
  // Setting a check item's active state emits activate. The block keeps that from being reported
  // to the program as a click.
  void show_checked() {
    g_signal_handler_block(widget_, handler_);
    gtk_check_menu_item_set_active(GTK_CHECK_MENU_ITEM(widget_), checked_);
    g_signal_handler_unblock(widget_, handler_);
  }

  GtkApplication& app_;
  GtkWidget* widget_;
  gulong handler_ = 0;
  bool checked_;
  MenuEntry entry_;
};

// The data of one activate handler: it shares ownership of the item and of the program's callback,
// and it is deleted by the destroy notify when the handler goes.
struct Click {
  std::shared_ptr<TrayMenuItem> item;
  std::shared_ptr<std::function<void(App&, std::string)>> on_menu_event;
};
}  // namespace

// AppIndicator takes its picture from a file: the decoded pixels are written where only this
// user's cache lives.
static Result<std::string> write_icon_file(GdkPixbuf* icon, const std::string& identifier) {
  using R = Result<std::string>;
  const auto cache = app_folders(identifier).cache;
  if (!cache) return R::fail("hosta has no cache folder for the tray icon.");
  const std::filesystem::path folder = *cache / "tray";
  std::error_code error;
  std::filesystem::create_directories(folder, error);
  if (error) return R::fail("hosta could not make the tray icon's folder " + folder.string() + ": " + error.message());
  GError* saving = nullptr;
  // The folder is returned, not the file, because app_indicator_new_with_path takes a search path
  // plus the icon name "tray-icon", which matches this file name.
  const std::string file = (folder / "tray-icon.png").string();
  if (!gdk_pixbuf_save(icon, file.c_str(), "png", &saving, nullptr)) {
    std::string sentence = "hosta could not write the tray icon " + file + ": " + saving->message;
    g_error_free(saving);
    return R::fail(sentence);
  }
  return folder.string();
}

Result<MenuItems> GtkApplication::create_tray(TraySpec spec) {
  using R = Result<MenuItems>;
  // Every widget and indicator call runs on the UI thread. spec can be captured by reference
  // because on_ui waits for the lambda to finish.
  return on_ui([this, &spec]() -> R {
    GdkPixbuf* icon = pixbuf_from(spec.icon);
    if (!icon) return R::fail("hosta was given a tray icon whose pixels do not match its size.");
    // The program's callback moves into one shared function held by every entry's Click.
    auto on_menu_event = std::make_shared<std::function<void(App&, std::string)>>(std::move(spec.on_menu_event));
    GtkWidget* menu = gtk_menu_new();
    MenuItems items;
    for (const MenuEntry& entry : spec.menu) {
      if (entry.kind == MenuKind::Separator) {
        gtk_menu_shell_append(GTK_MENU_SHELL(menu), gtk_separator_menu_item_new());
        // A separator takes a null slot, so the returned items line up with spec.menu index for
        // index.
        items.push_back(nullptr);
        continue;
      }
      GtkWidget* widget = entry.kind == MenuKind::Check ? gtk_check_menu_item_new_with_label(entry.text.c_str())
                                                        : gtk_menu_item_new_with_label(entry.text.c_str());
      // The initial mark is set before the handler is attached, so the activate it emits reaches
      // no one.
      if (entry.kind == MenuKind::Check) gtk_check_menu_item_set_active(GTK_CHECK_MENU_ITEM(widget), entry.checked);
      gtk_widget_set_sensitive(widget, entry.enabled);
      auto item = std::make_shared<TrayMenuItem>(*this, widget, entry);
      item->connect(g_signal_connect_data(
          widget, "activate", G_CALLBACK((+[](GtkMenuItem*, gpointer data) {
            auto* click = static_cast<Click*>(data);
            click->item->activated(*click->on_menu_event);
          })),
          new Click{item, on_menu_event}, [](gpointer data, GClosure*) { delete static_cast<Click*>(data); },
          GConnectFlags(0)));
      gtk_menu_shell_append(GTK_MENU_SHELL(menu), widget);
      items.push_back(item);
    }
    // Menu items are created hidden, so they are shown before the indicator takes the menu.
    gtk_widget_show_all(menu);

    auto folder = write_icon_file(icon, context_.package.identifier);
    g_object_unref(icon);
    if (!folder) return Failure{folder.error()};
    AppIndicator* indicator =
        app_indicator_new_with_path(context_.package.identifier.c_str(), "tray-icon",
                                    APP_INDICATOR_CATEGORY_APPLICATION_STATUS, folder.value().c_str());
    if (!indicator) return R::fail("hosta could not build the tray icon.");
    app_indicator_set_title(indicator, spec.tooltip.c_str());
    app_indicator_set_menu(indicator, GTK_MENU(menu));
    app_indicator_set_status(indicator, APP_INDICATOR_STATUS_ACTIVE);
    return items;  // the indicator and its menu are never released: they last as long as the process
  });
}

}  // namespace pellomar::hosta::gtk
