#include "src/relay_log.h"

#include "platform/platform.h"
#include "src/data_folder.h"
#include "src/log_text.h"

namespace pellomar {

Status append_relay_log(const hosta::App& app, std::string_view text) {
  auto path = data_file_path(app, "relay-log.txt");
  if (!path) return Failure{path.error()};
  if (auto folder = ensure_parent_folder(path.value()); !folder) return folder;
  auto written = platform::append_file(path.value(), plain_log_text(text));
  if (!written) return Status::fail(platform::file_error_text(path.value(), written.error().code));
  return {};
}

void append_relay_log_command(hosta::Invoke& call) {
  auto args = hosta::take_args(call, hosta::arg("text", json_read::read_string));
  if (!args) return;
  const auto& [text] = *args;
  auto appended = append_relay_log(*call.app, text);
  if (!appended) return call.responder.reject(appended.error());
  call.responder.resolve(nullptr);
}

}  // namespace pellomar
