#include "src/config_file.h"

#include <system_error>

#include "base/utf8.h"
#include "platform/error_kind.h"
#include "platform/platform.h"
#include "platform/read_file.h"
#include "src/carry_over.h"
#include "src/data_folder.h"
#include "src/relay_log.h"

namespace pellomar {

void read_config_file_command(hosta::Invoke& call) {
  // A carry-over that failed is tried again here, until its marker exists.
  if (auto line = carry_over_at_start(*call.app)) (void)append_relay_log(*call.app, *line);

  const auto path = data_file_path(*call.app, CONFIG_FILE_NAME);
  if (!path) return call.responder.reject(path.error());
  const auto text = platform::read_whole_file(path.value());
  if (!text) {
    if (platform::system_error_kind(text.error().code) == platform::ErrorKind::NotFound)
      return call.responder.resolve(nullptr);
    return call.responder.reject(platform::file_error_text(path.value(), text.error().code));
  }
  if (!utf8::is_valid(text.value()))
    return call.responder.reject(path.value().string() + ": stream did not contain valid UTF-8");
  call.responder.resolve(text.value());
}

void write_config_file_command(hosta::Invoke& call) {
  const auto args = hosta::take_args(call, hosta::arg("text", json_read::read_string));
  if (!args) return;
  const auto& [text] = *args;
  const auto path = data_file_path(*call.app, CONFIG_FILE_NAME);
  if (!path) return call.responder.reject(path.error());
  if (auto folder = ensure_parent_folder(path.value()); !folder) return call.responder.reject(folder.error());

  // Written whole beside the file and renamed over it, so a reader never sees half a file; the
  // temporary file is made new, so nothing left at its name can take the text elsewhere.
  std::filesystem::path temporary = path.value();
  temporary.replace_extension("json.tmp");
  if (auto written = platform::write_new_file(temporary, text); !written)
    return call.responder.reject(platform::file_error_text(temporary, written.error().code));
  if (auto replaced = platform::replace_file(temporary, path.value()); !replaced)
    return call.responder.reject(platform::file_error_text(path.value(), replaced.error().code));
  call.responder.resolve(nullptr);
}

}  // namespace pellomar
