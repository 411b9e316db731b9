#include "src/log_text.h"

#include <algorithm>
#include <cstdio>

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

// The bytes of the UTF-8 character at `at`; 1 for a byte that begins no whole character, so
// that a broken sequence can never swallow a line feed after it.
static size_t character_length(std::string_view text, size_t at) {
  const auto lead = static_cast<unsigned char>(text[at]);
  size_t length = 1;
  if (lead >= 0xC2 && lead <= 0xDF) length = 2;
  if (lead >= 0xE0 && lead <= 0xEF) length = 3;
  if (lead >= 0xF0 && lead <= 0xF4) length = 4;
  if (at + length > text.size()) return 1;
  for (size_t i = 1; i < length; ++i) {
    if ((static_cast<unsigned char>(text[at + i]) & 0xC0) != 0x80) return 1;
  }
  return length;
}

// The escape that stands for `character`, or an empty text when it stands for itself.
static std::string escape_of(std::string_view character) {
  const auto byte = [&](size_t i) { return static_cast<unsigned char>(character[i]); };
  unsigned code = 0;
  if (character.size() == 1 && (byte(0) < 0x20 || byte(0) == 0x7F)) {
    code = byte(0);
  } else if (character.size() == 2 && byte(0) == 0xC2 && byte(1) < 0xA0) {
    code = byte(1);  // C1: U+0080 to U+009F
  } else if (character == "\xE2\x80\xA8" || character == "\xE2\x80\xA9") {
    code = 0x2028 + (byte(2) - 0xA8);  // the line and paragraph separators
  } else {
    return {};
  }
  switch (code) {
    case '\n': return "\\n";
    case '\r': return "\\r";
    case '\t': return "\\t";
    default: break;
  }
  char escaped[8];
  std::snprintf(escaped, sizeof escaped, "\\u%04x", code);
  return escaped;
}

std::string one_log_line(std::string_view text) {
  const bool ends_line = !text.empty() && text.back() == '\n';
  if (ends_line) text.remove_suffix(1);
  std::string line;
  line.reserve(std::min(text.size(), MAX_PAGE_LINE_BYTES) + 1);
  for (size_t at = 0; at < text.size();) {
    const size_t length = character_length(text, at);
    const std::string_view character = text.substr(at, length);
    const std::string escaped = escape_of(character);
    const std::string_view piece = escaped.empty() ? character : std::string_view(escaped);
    if (line.size() + piece.size() > MAX_PAGE_LINE_BYTES) {
      line += "\xE2\x80\xA6 [cut: " + std::to_string(text.size()) + " bytes]";
      break;
    }
    line += piece;
    at += length;
  }
  if (ends_line) line += '\n';
  return line;
}

}  // namespace pellomar
