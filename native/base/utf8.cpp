/*
 * Decodes, checks, repairs and trims UTF-8 text through decode, which the other functions call
 * while advancing a position they hold. decode accepts only shortest forms and code points up to
 * U+10FFFF outside the surrogates. to_valid and trim_white_space rely on each failed call still
 * moving the position forward.
 */
#include "base/utf8.h"

namespace pellomar {

namespace utf8 {

std::optional<char32_t> decode(std::string_view text, size_t& pos) {
  const auto byte = [&](size_t i) { return static_cast<unsigned char>(text[i]); };
  const unsigned char lead = byte(pos);
  if (lead < 0x80) {
    ++pos;
    return lead;
  }
  int extra;
  char32_t c;
  // Only the second byte's range narrows: E0 needs A0..BF (no overlong forms), ED needs 80..9F (no
  // surrogates), F0 needs 90..BF and F4 needs 80..8F (U+10000 to U+10FFFF).
  unsigned char low = 0x80, high = 0xBF;  // range of the second byte
  if (lead >= 0xC2 && lead <= 0xDF) {
    extra = 1, c = lead & 0x1F;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    extra = 2, c = lead & 0x0F;
    if (lead == 0xE0) low = 0xA0;
    if (lead == 0xED) high = 0x9F;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    extra = 3, c = lead & 0x07;
    if (lead == 0xF0) low = 0x90;
    if (lead == 0xF4) high = 0x8F;
  } else {
    // Bytes 0x80..0xC1 and 0xF5..0xFF never start a sequence, so only this one byte is skipped.
    ++pos;
    return std::nullopt;
  }
  size_t i = pos + 1;
  for (int k = 0; k < extra; ++k, ++i) {
    if (i >= text.size()) {
      pos = i;
      return std::nullopt;
    }
    const unsigned char b = byte(i);
    const bool fits = k == 0 ? (b >= low && b <= high) : (b >= 0x80 && b <= 0xBF);
    if (!fits) {
      // The byte that does not fit is not consumed and may start the next character; for example,
      // E2 41 fails at 41, which then decodes as 'A'.
      pos = i;
      return std::nullopt;
    }
    c = (c << 6) | (b & 0x3F);
  }
  pos = i;
  return c;
}

bool is_valid(std::string_view text) {
  for (size_t pos = 0; pos < text.size();)
    if (!decode(text, pos)) return false;
  return true;
}

void append(std::string& out, char32_t c) {
  if (c < 0x80) {
    out += static_cast<char>(c);
  } else if (c < 0x800) {
    out += static_cast<char>(0xC0 | (c >> 6));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else if (c < 0x10000) {
    out += static_cast<char>(0xE0 | (c >> 12));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (c >> 18));
    out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  }
}

std::string to_valid(std::string_view text) {
  // Valid text is copied as it is, with no second pass.
  if (is_valid(text)) return std::string(text);
  std::string out;
  out.reserve(text.size() + 8);
  for (size_t pos = 0; pos < text.size();) {
    const size_t start = pos;
    if (decode(text, pos)) {
      out.append(text.substr(start, pos - start));
    } else {
      append(out, REPLACEMENT);
    }
  }
  return out;
}

bool is_white_space(char32_t c) {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F || c == 0x3000;
}

std::string_view trim_white_space(std::string_view text) {
  size_t begin = 0;
  while (begin < text.size()) {
    size_t next = begin;
    auto c = decode(text, next);
    if (!c || !is_white_space(*c)) break;
    begin = next;
  }
  size_t end = begin;
  // end moves only past characters that are not white space, so trailing white space is cut; an
  // invalid sequence counts as not white space and is kept.
  for (size_t pos = begin; pos < text.size();) {
    auto c = decode(text, pos);
    if (!c || !is_white_space(*c)) end = pos;
  }
  return text.substr(begin, end - begin);
}

size_t length(std::string_view text) {
  size_t count = 0;
  // Counts the bytes that are not continuation bytes (10xxxxxx), one for each character.
  for (unsigned char b : text)
    if ((b & 0xC0) != 0x80) ++count;
  return count;
}

}  // namespace utf8

}  // namespace pellomar
