// The link opener: hands links and folders to the desktop's default programs.
#include <filesystem>

#include <gio/gio.h>

#include "hosta/extensions.h"

namespace pellomar::hosta {

static bool openable_link(std::string_view url) {
  for (std::string_view scheme : {"mailto:", "tel:", "http://", "https://"})
    if (url.size() > scheme.size() && g_ascii_strncasecmp(url.data(), scheme.data(), scheme.size()) == 0) return true;
  return false;
}

// The URI goes to the desktop's default handler for its scheme. On failure, the GError's message
// is folded into the status and the error is freed.
static Status launch(const std::string& uri) {
  GError* error = nullptr;
  if (g_app_info_launch_default_for_uri(uri.c_str(), nullptr, &error)) return {};
  std::string sentence = "hosta could not open " + uri + ": " + error->message;
  g_error_free(error);
  return Status::fail(sentence);
}

namespace {
class Opener final : public Extension {
 public:
  std::string_view name() const override { return "opener"; }

  bool handle(Invoke& call) override {
    if (call.command == "opener.openUrl") {
      auto args = take_args(call, arg("url", json_read::read_string));
      if (!args) return true;
      const auto& [url] = *args;
      if (!openable_link(url))
        return call.responder.reject("hosta opens only mailto:, tel:, http and https links, not " + url + "."), true;
      call.responder.respond(launch(url));
    } else if (call.command == "opener.revealItemInDir") {
      auto args = take_args(call, arg("path", json_read::read_string));
      if (!args) return true;
      const auto& [path] = *args;
      // Only an absolute path is accepted, and the folder holding the item is opened rather than
      // the item itself: for /home/u/a.txt, the URI of /home/u is launched.
      const std::filesystem::path item(path);
      if (!item.is_absolute()) return call.responder.reject("hosta needs a full path to show " + path + "."), true;
      char* uri = g_filename_to_uri(item.parent_path().c_str(), nullptr, nullptr);
      if (!uri) return call.responder.reject("hosta cannot show " + path + "."), true;
      call.responder.respond(launch(uri));
      g_free(uri);
    } else {
      // Returning false means this extension did not handle the command; every branch above
      // returns true, even after a rejection.
      return false;
    }
    return true;
  }
};
}  // namespace

std::unique_ptr<Extension> opener_extension() { return std::make_unique<Opener>(); }

}  // namespace pellomar::hosta
