// Renders one print job exactly as print_job would and writes the bytes to standard output.
//   pellomar-render DOCUMENT-TYPE LANGUAGE PAYLOAD-JSON [flip|noflip] [WIDTH|none]
// Exit 0 with the bytes; 1 with the sentence on standard error when the job cannot be rendered;
// 2 for a wrong command line.
#include <charconv>
#include <cstdio>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/json_parse.h"
#include "platform/console.h"
#include "src/render/job_rendering.h"

namespace pellomar {

static int usage(const char* why) {
  std::fprintf(stderr, "%s\nusage: pellomar-render DOCUMENT-TYPE LANGUAGE PAYLOAD-JSON [flip|noflip] [WIDTH|none]\n",
               why);
  return 2;
}

static int render_main(int argc, char** raw_argv) {
  const std::vector<std::string> argv = platform::utf8_arguments(argc, raw_argv);
  if (argv.size() < 4 || argv.size() > 6) return usage("Wrong number of arguments.");
  const auto payload = json_read::parse_outside(argv[3]);
  if (!payload) return usage(payload.error().c_str());

  bool flip = false;
  if (argv.size() > 4) {
    const std::string_view word = argv[4];
    if (word != "flip" && word != "noflip") return usage("The fourth argument must be flip or noflip.");
    flip = word == "flip";
  }
  std::optional<int64_t> width;
  if (argv.size() > 5 && argv[5] != "none") {
    const std::string_view text = argv[5];
    int64_t value = 0;
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (ec != std::errc() || end != text.data() + text.size()) return usage("WIDTH must be an integer or none.");
    width = value;
  }

  const Result<std::string> bytes = render_job(argv[1], argv[2], payload.value(), flip, width);
  if (!bytes) {
    std::fprintf(stderr, "%s\n", bytes.error().c_str());
    return 1;
  }
  const std::string& out = bytes.value();
  platform::binary_standard_output();
  if (std::fwrite(out.data(), 1, out.size(), stdout) != out.size() || std::fflush(stdout) != 0) return 1;
  return 0;
}

}  // namespace pellomar

int main(int argc, char** argv) { return pellomar::render_main(argc, argv); }
