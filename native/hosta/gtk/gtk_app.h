#pragma once
// The GTK backend of the shell: the GLib main loop as UI thread, WebKitGTK web views serving the
// embedded pages, the command bridge, events, the tray and the message box.

#include <chrono>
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
#include "hosta/channel_outbox.h"
#include "hosta/page_restarts.h"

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
  Status send_to_channel(std::string_view window, uint64_t channel, uint64_t index, const std::string& item_json,
                         std::shared_ptr<const ChannelFlow> flow) override;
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

  // A window's label with the application, for the signal handlers of its widgets.
  struct WindowTag {
    GtkApplication* app;
    std::string label;
  };

  // The bridge: one JSON request {"cmd", "args"} from the page of `label`.
  void receive(const std::string& label, WebKitWebView* view, JSCValue* message, WebKitScriptMessageReply* reply);
  // Serves hosta://localhost/<path> from the page table.
  void serve(WebKitURISchemeRequest* request);
  // The web process of the page in `view`, the window `label`'s, has ended: what the page held
  // is released, and the page is loaded again, or its window closed.
  void page_ended(const std::string& label, WebKitWebView* view, WebKitWebProcessTerminationReason reason);

 private:
  struct Window {
    GtkWidget* window = nullptr;
    WebKitWebView* view = nullptr;
    std::string page;
    PageRestarts restarts;
    uint64_t load = 0;        // counts the page's loads; an answer meant for an earlier one is dropped
    guint reload_source = 0;  // the wait before the page is loaded again
    guint settle_source = 0;  // the wait until the page loaded last has settled
  };

  Status create_window_on_ui(const WindowSpec& spec, bool at_start);
  void forget_window(const std::string& label);
  // Drops what the window's page held natively: its channels, and what the extensions keep for it.
  void release_page(const std::string& label);
  void load_page(const std::string& label, Window& window);
  // A step that waits for its window: it runs after the wait unless the window is gone by then.
  using WindowStep = void (*)(GtkApplication& app, const std::string& label, Window& window);
  // Arms `step` for the window `label` after `wait`, held in its member `source` (a wait already
  // there is dropped) and cleared as it runs.
  void after_wait(const std::string& label, std::chrono::milliseconds wait, guint Window::*source, WindowStep step);
  void reload_page_after(const std::string& label, std::chrono::milliseconds wait);
  // Tells the program once the page just loaded has lived RESTART_SETTLED_AFTER, unless it ends first.
  void settle_page_after(const std::string& label);
  // Destroys the window from the main loop, once the engine is done with its view.
  void close_window_later(const std::string& label);
  // Hands each page the channel items that wait for it, one script call per window and batch.
  void deliver_channel_items();
  // True while the window shows the load of its page that made a call.
  bool page_is_loaded(std::string_view label, uint64_t load) const;

  Context context_;
  std::vector<std::unique_ptr<Extension>> extensions_;
  StateMap state_;
  InvokeHandler handler_;
  SetupHook setup_;
  PageEndedHook page_ended_;
  PageSettledHook page_settled_;
  EventListeners listeners_;
  std::thread::id ui_thread_ = std::this_thread::get_id();  // the builder runs on the UI thread
  GMainLoop* loop_ = nullptr;
  WebKitWebContext* web_context_ = nullptr;
  std::map<std::string, Window, std::less<>> windows_;  // UI thread only
  ChannelOutbox outbox_;
  std::atomic<bool> exiting_ = false;
  int exit_code_ = 0;
  Runtime runtime_;
};

}  // namespace pellomar::hosta::gtk
