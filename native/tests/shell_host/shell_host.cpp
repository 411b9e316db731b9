// A test host of the GTK shell: one hidden window on the page "index.html" of its own page table,
// one command "record" that prints "record FROM" for every call that reaches it, and a scheme
// "foreign" standing for another origin, which prints "served foreign PATH" for every load.
#include <cstdio>

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include "hosta/builder.h"

namespace pellomar {

hosta::EmbeddedTable shell_host_pages();

static const char* FOREIGN_PAGE = R"(<!doctype html><html><body><script>
  window.webkit?.messageHandlers?.hosta?.postMessage(JSON.stringify({cmd: 'record', args: {from: 'foreign-direct'}}));
  window.__HOSTA__?.invoke('record', {from: 'foreign-bridge'});
  window.top?.__HOSTA__?.invoke('record', {from: 'foreign-top'});
</script></body></html>)";

static int shell_host_main() {
  std::setvbuf(stdout, nullptr, _IOLBF, 0);
  hosta::Context context;
  context.package = {"Shell host", "1.0", "com.quillmere.shellhost"};
  context.windows.push_back({.label = "main", .page = "index.html", .title = "Shell host", .visible = false});
  context.capabilities = hosta::Capabilities::parse({{"groups", nlohmann::json::object()},
                                                     {"windows", {{"main", nlohmann::json::array()}}},
                                                     {"scopes", nlohmann::json::object()}})
                             .value();
  context.pages = shell_host_pages();

  webkit_web_context_register_uri_scheme(
      webkit_web_context_get_default(), "foreign",
      [](WebKitURISchemeRequest* request, gpointer) {
        std::printf("served foreign %s\n", webkit_uri_scheme_request_get_path(request));
        GInputStream* stream = g_memory_input_stream_new_from_data(FOREIGN_PAGE, -1, nullptr);
        webkit_uri_scheme_request_finish(request, stream, -1, "text/html");
        g_object_unref(stream);
      },
      nullptr, nullptr);

  hosta::Builder builder;
  builder.invoke_handler([](hosta::Invoke& call) {
    if (call.command != "record") return false;
    const auto& args = std::get<hosta::Json>(call.body);
    std::printf("record %s\n", args.value("from", "?").c_str());
    call.responder.resolve(nullptr);
    return true;
  });
  auto app = std::move(builder).build(std::move(context));
  if (!app) {
    std::fprintf(stderr, "%s\n", app.error().c_str());
    return 1;
  }
  return app.value()->run();
}

}  // namespace pellomar

int main() { return pellomar::shell_host_main(); }
