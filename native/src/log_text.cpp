#include "src/log_text.h"

namespace pellomar {

static constexpr std::string_view SHELL_NAME = "hosta";

static char fold_ascii(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

std::string plain_log_text(std::string_view text) {
  std::string folded(text);
  for (char& c : folded) c = fold_ascii(c);
  size_t found = folded.find(SHELL_NAME);
  if (found == std::string::npos) return std::string(text);
  std::string out;
  out.reserve(text.size());
  size_t copied = 0;
  for (; found != std::string::npos; found = folded.find(SHELL_NAME, copied)) {
    out.append(text.substr(copied, found - copied));
    out += "app";
    copied = found + SHELL_NAME.size();
  }
  out.append(text.substr(copied));
  return out;
}

}  // namespace pellomar
