#pragma once
// The GTK backend of the shell: the GLib main loop as UI thread, WebKitGTK web views serving the
// embedded pages, the command bridge, events, the tray and the message box.

#include <functional>
#include <future>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <type_traits>

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include "hosta/builder.h"

namespace pellomar::hosta::gtk {

// Runs `task` on the UI thread (the thread that owns the default main context), later.
void post_to_ui(std::function<void()> task);

// A new pixbuf with a copy of the image's pixels; null when they do not match its size.
GdkPixbuf* pixbuf_from(const Image& image);

class GtkApplication final : public Application {
 public:
  GtkApplication(Builder&& builder, Context context);
  ~GtkApplication() override;

  const PackageInfo& package() const override { return context_.package; }
  StateMap& state() override { return state_; }
  Runtime& runtime() override { return runtime_; }
  Status emit(std::string_view event, const std::string& payload_json) override;
  uint64_t listen(std::string event, EventHandler handler) override;
  void unlisten(uint64_t id) override { listeners_.remove(id); }
  Status send_to_channel(std::string_view window, uint64_t channel, uint64_t index,
                         const std::string& item_json) override;
  bool show_window(std::string_view label) override;
  Status create_window(const WindowSpec& spec) override;
  Result<MenuItems> create_tray(TraySpec spec) override;
  void message_box(const std::string& title, const std::string& text) override;
  void exit(int code) override;
  int run() override;

  // Sets the extensions up in order and creates the context's windows.
  Status start();

  bool on_ui_thread() const { return std::this_thread::get_id() == ui_thread_; }
  // Runs `work` on the UI thread and waits for its value.
  template <class F>
  std::invoke_result_t<F> on_ui(F work) {
    if (on_ui_thread()) return work();
    std::packaged_task<std::invoke_result_t<F>()> task(std::move(work));
    auto done = task.get_future();
    post_to_ui([&task] { task(); });
    return done.get();
  }

  // The bridge: one JSON request {"cmd", "args"} from the page of `label`.
  void receive(const std::string& label, WebKitWebView* view, JSCValue* message, WebKitScriptMessageReply* reply);
  // Serves hosta://localhost/<path> from the page table.
  void serve(WebKitURISchemeRequest* request);

 private:
  struct Window {
    GtkWidget* window = nullptr;
    WebKitWebView* view = nullptr;
  };

  Status create_window_on_ui(const WindowSpec& spec);
  void forget_window(const std::string& label);

  Context context_;
  std::vector<std::unique_ptr<Extension>> extensions_;
  StateMap state_;
  InvokeHandler handler_;
  SetupHook setup_;
  EventListeners listeners_;
  std::thread::id ui_thread_ = std::this_thread::get_id();  // the builder runs on the UI thread
  GMainLoop* loop_ = nullptr;
  WebKitWebContext* web_context_ = nullptr;
  std::map<std::string, Window, std::less<>> windows_;  // UI thread only
  std::atomic<bool> exiting_ = false;
  int exit_code_ = 0;
  Runtime runtime_;
};

}  // namespace pellomar::hosta::gtk
