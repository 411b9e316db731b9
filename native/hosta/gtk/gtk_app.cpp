/*
 * Runs the shell on GTK and WebKitGTK: it serves the shell's pages from the "hosta" scheme, gives
 * each window spec a web view and window, and carries calls, events and channel items between
 * those pages and native code. start sets up extensions, the web context, the scheme and the first
 * windows, and run then drives the main loop. Work from other threads reaches the UI thread
 * through post_to_ui. Pages call in through a message handler that lives in a separate script
 * world. receive hands each call to dispatch, and the Responder posts the answer back, dropping it
 * if that window's load number has changed since. windows_, keyed by label, is the state most
 * methods share; forget_window removes an entry once its GTK window is destroyed.
 */
#include "hosta/gtk/gtk_app.h"

#include <csignal>
#include <cstring>

#include <glib-unix.h>

#include "base/json_parse.h"
#include "platform/free_memory.h"
#include "hosta/app_folders.h"
#include "hosta/fatal.h"
#include "hosta/gtk/web_memory.h"

namespace pellomar::hosta::gtk {

// The two injected scripts: the first runs in BRIDGE_WORLD, the second in the page's own world.
extern const char BRIDGE_SCRIPT[];
extern const char BRIDGE_WORLD_SCRIPT[];

static constexpr std::string_view ORIGIN = "hosta://localhost/";
// The script world of the bridge: its native handler is reachable from this world only, and only
// the bridge's own script runs in it.
static constexpr const char* BRIDGE_WORLD = "hosta-bridge";
// Where the bridge scripts are injected: the shell's own pages, never another page.
static const char* const OWN_PAGES[] = {"hosta://localhost/*", nullptr};

// A null URI counts as a foreign page.
static bool is_own_page(const char* uri) { return uri && std::string_view(uri).starts_with(ORIGIN); }

// The views stay on the shell's own pages: every navigation, of the view or of a frame in it, to
// anything else is refused, and no page opens a window of its own.
static gboolean decide_policy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type, gpointer) {
  // Returning true means the decision was taken here; returning false leaves it to WebKit's
  // default handling.
  switch (type) {
    case WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION: {
      WebKitNavigationAction* action =
          webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decision));
      if (is_own_page(webkit_uri_request_get_uri(webkit_navigation_action_get_request(action)))) {
        webkit_policy_decision_use(decision);
      } else {
        webkit_policy_decision_ignore(decision);
      }
      return true;
    }
    case WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION: webkit_policy_decision_ignore(decision); return true;
    case WEBKIT_POLICY_DECISION_TYPE_RESPONSE: {
      // What a frame finally loads, after any redirect.
      WebKitURIResponse* response =
          webkit_response_policy_decision_get_response(WEBKIT_RESPONSE_POLICY_DECISION(decision));
      // An own-page response takes WebKit's default handling. A response for any other URI, such
      // as one reached by a redirect away from ORIGIN, is ignored.
      if (is_own_page(webkit_uri_response_get_uri(response))) return false;  // the default handling
      webkit_policy_decision_ignore(decision);
      return true;
    }
  }
  // Decision types not listed above get the default handling.
  return false;
}

// The task is moved to the heap and run once at idle, at default priority, on the default main
// context. The destroy notify frees it after it runs, and also frees it if the source is removed
// before it runs.
void post_to_ui(std::function<void()> task) {
  auto* heap = new std::function<void()>(std::move(task));
  g_idle_add_full(
      G_PRIORITY_DEFAULT,
      [](gpointer data) -> gboolean {
        (*static_cast<std::function<void()>*>(data))();
        return G_SOURCE_REMOVE;
      },
      heap, [](gpointer data) { delete static_cast<std::function<void()>*>(data); });
}

GtkApplication::GtkApplication(Builder&& builder, Context context)
    : context_(std::move(context)),
      extensions_(std::move(builder.extensions())),
      state_(std::move(builder.state())),
      handler_(std::move(builder.handler())),
      setup_(std::move(builder.setup_hook())),
      page_ended_(std::move(builder.page_ended_hook())),
      page_settled_(std::move(builder.page_settled_hook())),
      runtime_(4, 4) {}

// loop_ is created only by run, so an application that was never run has no loop to release.
GtkApplication::~GtkApplication() {
  if (loop_) g_main_loop_unref(loop_);
}

// Returns null unless both sides are positive and the bytes match width*height*4; a 2x3 image
// needs 24 bytes, for example. The pixels are copied into GBytes, so the pixbuf does not depend on
// image. The pixbuf keeps its own reference to the bytes, and the caller owns the returned pixbuf.
GdkPixbuf* pixbuf_from(const Image& image) {
  if (image.width <= 0 || image.height <= 0 || image.rgba.size() != static_cast<size_t>(image.width) * image.height * 4)
    return nullptr;
  GBytes* bytes = g_bytes_new(image.rgba.data(), image.rgba.size());
  GdkPixbuf* pixbuf =
      gdk_pixbuf_new_from_bytes(bytes, GDK_COLORSPACE_RGB, true, 8, image.width, image.height, image.width * 4);
  g_bytes_unref(bytes);
  return pixbuf;
}

// The first matching suffix wins, and the match is case-sensitive: "/app/main.mjs" gives
// text/javascript, while "/INDEX.HTML" falls through to application/octet-stream.
static const char* content_type(std::string_view path) {
  struct Type {
    std::string_view extension;
    const char* mime;
  };
  static constexpr Type TYPES[] = {
      {".html", "text/html"},    {".js", "text/javascript"},    {".mjs", "text/javascript"},
      {".css", "text/css"},      {".json", "application/json"}, {".png", "image/png"},
      {".svg", "image/svg+xml"}, {".ico", "image/x-icon"},      {".txt", "text/plain"},
  };
  for (const Type& type : TYPES)
    if (path.ends_with(type.extension)) return type.mime;
  return "application/octet-stream";
}

// Only URIs under ORIGIN that have a path are looked up in the pages store. Anything else, or a
// path the store cannot read, finishes the request with G_IO_ERROR_NOT_FOUND.
void GtkApplication::serve(WebKitURISchemeRequest* request) {
  const std::string uri = webkit_uri_scheme_request_get_uri(request);
  const char* path = webkit_uri_scheme_request_get_path(request);
  std::optional<std::string> body;
  if (uri.starts_with(ORIGIN) && path) body = context_.pages.read(path);
  if (!body) {
    GError* error = g_error_new(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, "hosta has no page %s", path ? path : "");
    webkit_uri_scheme_request_finish_error(request, error);
    g_error_free(error);
    return;
  }
  auto* data = new std::string(std::move(*body));
  GInputStream* stream =
      g_memory_input_stream_new_from_data(data->data(), static_cast<gssize>(data->size()), [](gpointer) {});
  g_object_set_data_full(G_OBJECT(stream), "hosta-body", data, [](gpointer d) { delete static_cast<std::string*>(d); });
  WebKitURISchemeResponse* response = webkit_uri_scheme_response_new(stream, static_cast<gint64>(data->size()));
  webkit_uri_scheme_response_set_content_type(response, content_type(path));
  webkit_uri_scheme_request_finish_with_response(request, response);
  // Our references are dropped once the response is handed over; WebKit keeps the references it
  // needs.
  g_object_unref(response);
  g_object_unref(stream);
}

namespace {
// Routes a content manager's message signal back to the application, together with the window
// label and view. It is deleted when that signal's closure is destroyed.
struct ViewTag {
  GtkApplication* app;
  std::string label;
  WebKitWebView* view;
};
}  // namespace

static gboolean on_script_message(WebKitUserContentManager*, JSCValue* message, WebKitScriptMessageReply* reply,
                                  gpointer data) {
  auto* tag = static_cast<ViewTag*>(data);
  tag->app->receive(tag->label, tag->view, message, reply);
  // Returning true tells WebKit the reply is taken care of, possibly later from the Responder.
  return true;
}

// The answer as the injected script reads it: {"ok": bool, "value": <the JSON answer>}.
static std::string wrap_answer(const Answer& answer) {
  // For example, ok true with json "[1,2]" gives {"ok":true,"value":[1,2]}. answer.json is
  // inserted as it is, so it must already be JSON text.
  return std::string("{\"ok\":") + (answer.ok ? "true" : "false") + ",\"value\":" + answer.json + "}";
}

// A call or answer of this size leaves freed blocks that the allocator would keep.
static constexpr size_t LARGE_CALL_BYTES = size_t{1} << 20;

// Gives the memory of a large call back to the system once the engine has let go of its copies.
static void release_memory_soon() {
  // Coalesces requests: any number of large calls within the two seconds schedule a single
  // release. The flag has no locking, so it may only be touched on the UI thread.
  static bool pending = false;  // UI thread only
  if (pending) return;
  pending = true;
  g_timeout_add_seconds(
      2,
      [](gpointer) -> gboolean {
        pending = false;
        platform::release_free_memory();
        return G_SOURCE_REMOVE;
      },
      nullptr);
}

void GtkApplication::receive(const std::string& label, WebKitWebView* view, JSCValue* message,
                             WebKitScriptMessageReply* reply) {
  JSCContext* js = jsc_value_get_context(message);
  const auto answer_now = [&](const Answer& answer) {
    JSCValue* value = jsc_value_new_string(js, wrap_answer(answer).c_str());
    webkit_script_message_reply_return_value(reply, value);
    g_object_unref(value);
  };
  // Once exit has been called, every new call is refused at once.
  if (exiting_) return answer_now({false, compact_json("hosta is closing.")});
  // Messages come from the bridge's world only, which runs in the top frame of the shell's own
  // pages; the view must still show one of them.
  if (!is_own_page(webkit_web_view_get_uri(view)))
    return answer_now({false, compact_json("hosta refuses calls from pages it did not serve.")});
  Json request;
  bool large = false;
  if (jsc_value_is_string(message)) {
    char* text = jsc_value_to_string(message);
    // The size is measured on the call's text; the answer's size is added to this test later, in
    // the posted task.
    large = std::strlen(text) >= LARGE_CALL_BYTES;
    auto parsed = json_read::parse_outside(text);
    g_free(text);
    if (!parsed) return answer_now({false, compact_json(parsed.error())});
    request = std::move(parsed).value();
  }
  // A call must be an object with a string "cmd", such as {"cmd":"open","args":{}}.
  if (!request.is_object() || !request.contains("cmd") || !request["cmd"].is_string())
    return answer_now({false, compact_json("hosta could not read the call.")});

  // These references keep the reply and the JS context alive until the posted answer task runs.
  // That task releases them whether the answer is delivered or dropped.
  webkit_script_message_reply_ref(reply);
  g_object_ref(js);
  const auto window = windows_.find(label);
  // The window's load number is captured now, and the answer is delivered only if the number still
  // matches. An unknown label records 0.
  const uint64_t load = window == windows_.end() ? 0 : window->second.load;
  Responder responder([this, label, load, reply, js, large](Answer answer) {
    post_to_ui([this, label, load, reply, js, large, text = wrap_answer(answer)]() mutable {
      large = large || text.size() >= LARGE_CALL_BYTES;
      // An answer for a page that has ended is dropped: the page loaded after it never asked.
      if (page_is_loaded(label, load)) {
        JSCValue* value = jsc_value_new_string(js, text.c_str());
        // Frees the possibly large answer text now, rather than when the lambda is destroyed.
        std::string().swap(text);  // the engine has its own copy
        webkit_script_message_reply_return_value(reply, value);
        g_object_unref(value);
      }
      webkit_script_message_reply_unref(reply);
      g_object_unref(js);
      if (large) release_memory_soon();
    });
  });
  // A call without "args" gets an empty object.
  Json args = request.contains("args") ? std::move(request["args"]) : Json::object();
  dispatch(Invoke{request["cmd"].get<std::string>(), std::move(args), this, std::move(responder), label},
           context_.capabilities, extensions_, handler_);
}

// Turns off the two throttling features found by identifier; any other feature is left as it is.
static void switch_off_timer_throttling(WebKitSettings* settings) {
  WebKitFeatureList* features = webkit_settings_get_all_features();
  for (gsize i = 0; i < webkit_feature_list_get_length(features); ++i) {
    WebKitFeature* feature = webkit_feature_list_get(features, i);
    const std::string_view id = webkit_feature_get_identifier(feature);
    if (id == "HiddenPageDOMTimerThrottling" || id == "DOMTimersThrottling")
      webkit_settings_set_feature_enabled(settings, feature, false);
  }
  webkit_feature_list_unref(features);
}

static void delete_window_tag(gpointer data, GClosure*) { delete static_cast<GtkApplication::WindowTag*>(data); }

// Fails if the label is already in use or if the pages store cannot find "/" plus the page.
// at_start is passed on to the window's PageRestarts.
Status GtkApplication::create_window_on_ui(const WindowSpec& spec, bool at_start) {
  if (windows_.contains(spec.label)) return Status::fail("hosta already has a window labelled " + spec.label + ".");
  if (!context_.pages.find("/" + spec.page))
    return Status::fail("hosta has no page " + spec.page + " for the window " + spec.label + ".");

  WebKitUserContentManager* content = webkit_user_content_manager_new();
  // Both scripts go only into the top frame of own pages, at document start. Only the first shares
  // BRIDGE_WORLD with the message handler.
  WebKitUserScript* scripts[] = {
      webkit_user_script_new_for_world(BRIDGE_WORLD_SCRIPT, WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                       WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, BRIDGE_WORLD, OWN_PAGES, nullptr),
      webkit_user_script_new(BRIDGE_SCRIPT, WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                             WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, OWN_PAGES, nullptr),
  };
  for (WebKitUserScript* script : scripts) {
    webkit_user_content_manager_add_script(content, script);
    // The manager holds its own reference to each script.
    webkit_user_script_unref(script);
  }

  WebKitSettings* settings = webkit_settings_new();
  // The hidden main page keeps its timers at full rate for the life of the process.
  switch_off_timer_throttling(settings);
  apply_view_memory_settings(settings);

  auto* view = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", web_context_, "user-content-manager",
                                            content, "settings", settings, nullptr));
  g_object_unref(settings);
  g_signal_connect(view, "decide-policy", G_CALLBACK(decide_policy), nullptr);
  // The tag is freed when the connection's closure is destroyed, at the latest when content is
  // finalized.
  auto* tag = new ViewTag{this, spec.label, view};
  g_signal_connect_data(
      content, "script-message-with-reply-received::hosta", G_CALLBACK(on_script_message), tag,
      [](gpointer data, GClosure*) { delete static_cast<ViewTag*>(data); }, GConnectFlags(0));
  // The handler is registered in BRIDGE_WORLD, so scripts in the page's own world cannot post to
  // it. Its name, "hosta", matches the signal detail connected above.
  webkit_user_content_manager_register_script_message_handler_with_reply(content, "hosta", BRIDGE_WORLD);
  g_object_unref(content);

  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_title(GTK_WINDOW(window), spec.title.c_str());
  gtk_window_set_skip_taskbar_hint(GTK_WINDOW(window), spec.skip_taskbar);
  // A resizable window only gets a default size. A fixed window gets a size request on the view
  // and loses resizing.
  if (spec.resizable) {
    gtk_window_set_default_size(GTK_WINDOW(window), spec.width, spec.height);
  } else {
    gtk_widget_set_size_request(GTK_WIDGET(view), spec.width, spec.height);
    gtk_window_set_resizable(GTK_WINDOW(window), false);
  }
  if (spec.icon) {
    GdkPixbuf* icon = pixbuf_from(*spec.icon);
    // Unlike the default icon in start, a bad window icon is treated as a broken invariant.
    if (!icon) invariant_broken("hosta was given a window icon whose pixels do not match its size");
    gtk_window_set_icon(GTK_WINDOW(window), icon);
    g_object_unref(icon);
  }
  gtk_container_add(GTK_CONTAINER(window), GTK_WIDGET(view));
  gtk_widget_show(GTK_WIDGET(view));

  // Each connection owns its own WindowTag, which delete_window_tag frees when the connection's
  // closure is destroyed.
  g_signal_connect_data(window, "destroy", G_CALLBACK((+[](GtkWidget*, gpointer data) {
                          auto* tag = static_cast<WindowTag*>(data);
                          tag->app->forget_window(tag->label);
                        })),
                        new WindowTag{this, spec.label}, delete_window_tag, GConnectFlags(0));
  g_signal_connect_data(view, "web-process-terminated",
                        G_CALLBACK((+[](WebKitWebView* ended, WebKitWebProcessTerminationReason reason, gpointer data) {
                          auto* tag = static_cast<WindowTag*>(data);
                          tag->app->page_ended(tag->label, ended, reason);
                        })),
                        new WindowTag{this, spec.label}, delete_window_tag, GConnectFlags(0));
  // Because of this handler, closing a hidden window hides it, so its entry stays in windows_ and
  // its page keeps running.
  if (!spec.visible) {
    // A window that is never shown must not be destroyed by a close request either.
    g_signal_connect(window, "delete-event", G_CALLBACK(gtk_widget_hide_on_delete), nullptr);
  }
  // try_emplace always inserts here, because a duplicate label was refused at the top.
  Window& made = windows_.try_emplace(spec.label, Window{window, view, spec.page, PageRestarts(spec.label, at_start)})
                     .first->second;
  load_page(spec.label, made);
  // The page load starts before the window is presented, and a hidden window is never presented.
  if (spec.visible) gtk_window_present(GTK_WINDOW(window));
  return {};
}

void GtkApplication::load_page(const std::string& label, Window& window) {
  window.restarts.loaded(PageRestarts::Clock::now());
  settle_page_after(label);
  webkit_web_view_load_uri(window.view, (std::string(ORIGIN) + window.page).c_str());
}

// False when the window has been forgotten or when its load number has moved on since the given
// load.
bool GtkApplication::page_is_loaded(std::string_view label, uint64_t load) const {
  auto it = windows_.find(label);
  return it != windows_.end() && it->second.load == load;
}

// Closes the label's channel flows and tells every extension that the window is gone.
void GtkApplication::release_page(const std::string& label) {
  channel_flows().close_window(label);
  for (auto& extension : extensions_) extension->window_closed(label);
}

// The pending reload and settle timers are removed before the entry is erased, so neither fires
// for a window that is gone. An unknown label returns early, so a second call does nothing.
void GtkApplication::forget_window(const std::string& label) {
  auto it = windows_.find(label);
  if (it == windows_.end()) return;
  if (it->second.reload_source) g_source_remove(it->second.reload_source);
  if (it->second.settle_source) g_source_remove(it->second.settle_source);
  windows_.erase(it);
  release_page(label);
}

Status GtkApplication::create_window(const WindowSpec& spec) {
  return on_ui([this, &spec] { return create_window_on_ui(spec, false); });
}

// Returns false for an unknown label; otherwise shows the window and presents it.
bool GtkApplication::show_window(std::string_view label) {
  return on_ui([this, label] {
    auto it = windows_.find(label);
    if (it == windows_.end()) return false;
    gtk_widget_show(it->second.window);
    gtk_window_present(GTK_WINDOW(it->second.window));
    return true;
  });
}

// For example, event "tick" with payload {"n":1} becomes
// window.__HOSTA__&&window.__HOSTA__.__event("tick",{"n":1}); and is evaluated in every window on
// the UI thread. Native listeners are notified on the calling thread straight away, without
// waiting for the posted task.
Status GtkApplication::emit(std::string_view event, const std::string& payload_json) {
  if (!Json::accept(payload_json))
    return Status::fail("hosta could not send the event " + std::string(event) + ": its payload is not JSON.");
  const std::string code = "window.__HOSTA__&&window.__HOSTA__.__event(" + compact_json(Json(std::string(event))) +
                           "," + payload_json + ");";
  post_to_ui([this, code] {
    for (const auto& [label, window] : windows_)
      webkit_web_view_evaluate_javascript(window.view, code.c_str(), -1, nullptr, nullptr, nullptr, nullptr, nullptr);
  });
  listeners_.notify(event, payload_json);
  return {};
}

Status GtkApplication::send_to_channel(std::string_view window, uint64_t channel, uint64_t index,
                                       const std::string& item_json, std::shared_ptr<const ChannelFlow> flow) {
  if (!Json::accept(item_json)) return Status::fail("hosta could not send an item that is not JSON.");
  // A delivery is posted only when the outbox's add returns true.
  if (outbox_.add(window, channel, index, item_json, std::move(flow))) post_to_ui([this] { deliver_channel_items(); });
  return {};
}

// The one script that hands a page its items: the same text every time, so the engine compiles it
// once; the items travel as its argument, a JSON text the bridge parses.
static constexpr const char* DELIVER_ITEMS = "window.__HOSTA__&&window.__HOSTA__.__channels(items);";

// Takes batches of at most CHANNEL_BATCH_BYTES; take sets more when items remain. Each batch
// passes its items as the string argument "items".
void GtkApplication::deliver_channel_items() {
  bool more = false;
  // Items of a page that has ended are dropped with their closed flows: the page loaded next may
  // use the same ids.
  for (ChannelOutbox::Batch& batch : outbox_.take(CHANNEL_BATCH_BYTES, more)) {
    auto it = windows_.find(batch.window);
    if (it == windows_.end()) continue;
    GVariantDict arguments;
    g_variant_dict_init(&arguments, nullptr);
    g_variant_dict_insert_value(&arguments, "items", g_variant_new_string(batch.items.c_str()));
    // ref_sink takes ownership of the floating variant, which is released after the call.
    GVariant* items = g_variant_ref_sink(g_variant_dict_end(&arguments));
    webkit_web_view_call_async_javascript_function(it->second.view, DELIVER_ITEMS, -1, items, nullptr, nullptr, nullptr,
                                                   nullptr, nullptr);
    g_variant_unref(items);
  }
  // A long queue goes on in the next turn of the loop, after what else waits there.
  if (more) post_to_ui([this] { deliver_channel_items(); });
}

uint64_t GtkApplication::listen(std::string event, EventHandler handler) {
  return listeners_.add(std::move(event), std::move(handler));
}

// Blocks the calling thread until the dialog is answered. closed lives on this stack and is
// reached by pointer, which holds only because this function waits for it.
void GtkApplication::message_box(const std::string& title, const std::string& text) {
  std::promise<void> closed;
  post_to_ui([&closed, title, text] {
    GtkWidget* dialog =
        gtk_message_dialog_new(nullptr, GtkDialogFlags(0), GTK_MESSAGE_INFO, GTK_BUTTONS_OK, "%s", text.c_str());
    gtk_window_set_title(GTK_WINDOW(dialog), title.c_str());
    gtk_window_set_keep_above(GTK_WINDOW(dialog), true);
    g_signal_connect(dialog, "response", G_CALLBACK((+[](GtkDialog* d, gint, gpointer data) {
                       gtk_widget_destroy(GTK_WIDGET(d));
                       static_cast<std::promise<void>*>(data)->set_value();
                     })),
                     &closed);
    gtk_window_present(GTK_WINDOW(dialog));
  });
  closed.get_future().wait();
}

// exiting_ is set at once so that new calls are refused. The code and the quit are applied on the
// UI thread, which needs the loop that run creates.
void GtkApplication::exit(int code) {
  exiting_ = true;
  post_to_ui([this, code] {
    exit_code_ = code;
    g_main_loop_quit(loop_);
  });
}

// Extensions are set up first, and the first failure stops start. The scheme handler receives this
// application. An invalid default icon is skipped without error. Windows are then created with
// at_start true, and the first failure is returned; windows made before it stay.
Status GtkApplication::start() {
  for (const auto& extension : extensions_)
    if (auto set_up = extension->setup(*this); !set_up) return set_up;

  web_context_ = make_web_context(app_folders(context_.package.identifier));
  webkit_web_context_register_uri_scheme(
      web_context_, "hosta",
      [](WebKitURISchemeRequest* request, gpointer data) { static_cast<GtkApplication*>(data)->serve(request); }, this,
      nullptr);
  WebKitSecurityManager* security = webkit_web_context_get_security_manager(web_context_);
  webkit_security_manager_register_uri_scheme_as_secure(security, "hosta");
  webkit_security_manager_register_uri_scheme_as_cors_enabled(security, "hosta");

  if (GdkPixbuf* icon = pixbuf_from(context_.default_window_icon)) {
    gtk_window_set_default_icon(icon);
    g_object_unref(icon);
  }
  for (const WindowSpec& spec : context_.windows)
    if (auto created = create_window_on_ui(spec, true); !created) return created;
  return {};
}

// Signal sources call exit(0) and stay installed. setup_ is posted so it runs only once the loop
// is running, and its failure is fatal. The exit code is returned after the loop quits.
int GtkApplication::run() {
  loop_ = g_main_loop_new(nullptr, false);
  // Logout, kill and Ctrl-C end the program as Quit does.
  for (const int signal : {SIGTERM, SIGINT, SIGHUP})
    g_unix_signal_add(
        signal,
        [](gpointer data) -> gboolean {
          static_cast<GtkApplication*>(data)->exit(0);
          return G_SOURCE_CONTINUE;
        },
        this);
  post_to_ui([this] {
    if (!setup_) return;
    if (auto set_up = setup_(*this); !set_up) fatal(set_up.error());
  });
  g_main_loop_run(loop_);
  return exit_code_;
}

}  // namespace pellomar::hosta::gtk
