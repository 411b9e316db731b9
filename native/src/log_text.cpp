/*
 * Two filters for relay-log text. plain_log_text searches a lowercase copy for the shell's name
 * and splices "app" into the original text at the same offsets; this works because folding ASCII
 * leaves every byte at its index. one_log_line decodes UTF-8 one character at a time, writes
 * control characters as escapes, and stops once the next piece would pass MAX_PAGE_LINE_BYTES.
 */
#include "src/log_text.h"

#include <algorithm>
#include <cstdio>

#include "base/utf8.h"

namespace pellomar {

static constexpr std::string_view SHELL_NAME = "hosta";

static char fold_ascii(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

std::string plain_log_text(std::string_view text) {
  std::string folded(text);
  for (char& c : folded) c = fold_ascii(c);
  size_t found = folded.find(SHELL_NAME);
  // With no match, the text is returned exactly as given.
  if (found == std::string::npos) return std::string(text);
  std::string out;
  out.reserve(text.size());
  size_t copied = 0;
  // Each search resumes after the replaced name, so "Hosta-x" becomes "app-x" and "hostahosta"
  // becomes "appapp".
  for (; found != std::string::npos; found = folded.find(SHELL_NAME, copied)) {
    out.append(text.substr(copied, found - copied));
    out += "app";
    copied = found + SHELL_NAME.size();
  }
  out.append(text.substr(copied));
  return out;
}

// The escape that stands for the character `c`, or an empty text when it stands for itself.
static std::string escape_of(char32_t c) {
  const bool control = c < 0x20 || (c >= 0x7F && c <= 0x9F) || c == 0x2028 || c == 0x2029;
  if (!control) return {};
  switch (c) {
    case '\n': return "\\n";
    case '\r': return "\\r";
    case '\t': return "\\t";
    default: break;
  }
  char escaped[8];
  std::snprintf(escaped, sizeof escaped, "\\u%04x", static_cast<unsigned>(c));
  return escaped;
}

std::string one_log_line(std::string_view text) {
  // Only one final line feed is set aside and put back; every line feed before it is escaped as
  // "\n".
  const bool ends_line = !text.empty() && text.back() == '\n';
  if (ends_line) text.remove_suffix(1);
  std::string line;
  line.reserve(std::min(text.size(), MAX_PAGE_LINE_BYTES) + 1);
  // A broken sequence stands for itself; decoding never lets it swallow a line feed after it.
  for (size_t at = 0; at < text.size();) {
    const size_t start = at;
    const auto c = utf8::decode(text, at);
    // A failed decode gives no escape, so the raw bytes that decode stepped over are copied as
    // they stand.
    const std::string escaped = c ? escape_of(*c) : std::string();
    const std::string_view piece = escaped.empty() ? text.substr(start, at - start) : std::string_view(escaped);
    // Each piece is added whole, so no character or escape is split. The marker counts from the
    // piece that did not fit to the end: a cut at byte 16380 of a 20000-byte text reports 3620.
    // The marker itself goes after the limit.
    if (line.size() + piece.size() > MAX_PAGE_LINE_BYTES) {
      line += "\xE2\x80\xA6 [" + std::to_string(text.size() - start) + " bytes left out]";
      break;
    }
    line += piece;
  }
  if (ends_line) line += '\n';
  return line;
}

}  // namespace pellomar
