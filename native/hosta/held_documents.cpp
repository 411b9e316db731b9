#include "hosta/held_documents.h"

#include <charconv>
#include <cmath>
#include <utility>
#include <vector>

#include "base/json_parse.h"

namespace pellomar::hosta {

using Json = nlohmann::json;

uint64_t HeldDocuments::ask(std::string_view window) {
  Held earlier;  // let go outside the lock
  std::lock_guard lock(lock_);
  const uint64_t id = next_id_++;
  auto found = held_.find(window);
  if (found == held_.end()) {
    held_.emplace(std::string(window), Held{id, std::nullopt});
  } else {
    earlier = std::exchange(found->second, Held{id, std::nullopt});
  }
  return id;
}

void HeldDocuments::hold(std::string_view window, uint64_t id, std::string text) {
  std::lock_guard lock(lock_);
  auto found = held_.find(window);
  // Too late: the text goes with the argument, outside the lock.
  if (found == held_.end() || found->second.id != id) return;
  found->second.text = std::move(text);
}

std::optional<std::string> HeldDocuments::take(std::string_view window, uint64_t id) {
  std::lock_guard lock(lock_);
  auto found = held_.find(window);
  if (found == held_.end() || found->second.id != id || !found->second.text) return std::nullopt;
  std::optional<std::string> text = std::move(found->second.text);
  held_.erase(found);
  return text;
}

void HeldDocuments::drop(std::string_view window, std::optional<uint64_t> id) {
  Held earlier;  // let go outside the lock
  std::lock_guard lock(lock_);
  auto found = held_.find(window);
  if (found == held_.end() || (id && found->second.id != *id)) return;
  earlier = std::move(found->second);
  held_.erase(found);
}

namespace {

// A forward reader over JSON text that is known to be valid.
struct Scan {
  std::string_view text;
  size_t at = 0;

  void spaces() {
    while (at < text.size() && (text[at] == ' ' || text[at] == '\t' || text[at] == '\n' || text[at] == '\r')) ++at;
  }
  void string() {
    for (++at; text[at] != '"'; ++at)
      if (text[at] == '\\') ++at;
    ++at;
  }
  void value() {
    const char first = text[at];
    if (first == '"') return string();
    if (first != '{' && first != '[') {
      while (at < text.size() && std::string_view(",]} \t\n\r").find(text[at]) == std::string_view::npos) ++at;
      return;
    }
    size_t depth = 0;
    while (true) {
      const char c = text[at];
      if (c == '"') {
        string();
        continue;
      }
      ++at;
      if (c == '{' || c == '[') {
        ++depth;
      } else if ((c == '}' || c == ']') && --depth == 0) {
        return;
      }
    }
  }
};

// Whether the member name written as `quoted` (with its quotes) reads as `name`.
bool names(std::string_view quoted, std::string_view name) {
  const std::string_view inner = quoted.substr(1, quoted.size() - 2);
  if (inner.find('\\') == std::string_view::npos) return inner == name;
  return Json::parse(quoted).get_ref<const std::string&>() == name;
}

}  // namespace

std::optional<SplitBody> split_member(std::string& body, std::string_view name) {
  // The checks first, with no copy: the page reads the rest as the server wrote it, so it must
  // accept, refuse and keep exactly what it would have from the whole body.
  if (!Json::accept(body)) return std::nullopt;
  Scan scan{body};
  scan.spaces();
  if (scan.at == body.size() || body[scan.at] != '{') return std::nullopt;
  ++scan.at;
  std::vector<std::pair<size_t, size_t>> values;  // [begin, end) of each value of the member
  while (true) {
    scan.spaces();
    if (body[scan.at] == '}') break;
    const size_t key = scan.at;
    scan.string();
    const bool wanted = names(std::string_view(body).substr(key, scan.at - key), name);
    scan.spaces();
    ++scan.at;  // the colon
    scan.spaces();
    const size_t begin = scan.at;
    scan.value();
    if (wanted) values.emplace_back(begin, scan.at);
    scan.spaces();
    if (body[scan.at] == ',') ++scan.at;
  }
  // The native reader stops at a NUL byte, which the page's parser refuses: only blanks may follow.
  ++scan.at;
  scan.spaces();
  if (values.empty() || scan.at != body.size()) return std::nullopt;

  SplitBody split;
  size_t from = 0;
  for (const auto& [begin, end] : values) {
    split.rest.append(body, from, begin - from).append("null");
    from = end;
  }
  split.rest.append(body, from);
  // The member's text is cut out of the body in place: a large document is never there twice.
  const auto [begin, end] = values.back();
  body.erase(end);
  body.erase(0, begin);
  if (body.capacity() > 2 * body.size() + 4096) body.shrink_to_fit();
  split.member = std::move(body);
  body.clear();
  return split;
}

namespace {

// `number` as the page's engine reads it into a double and writes it back: integral values below
// 1e21 as their shortest digits followed by zeros, and those as the bridge reads them.
Json as_script_number(const Json& number) {
  constexpr int64_t EXACT = int64_t{1} << 53;
  if (number.is_number_unsigned() && number.get<uint64_t>() <= uint64_t(EXACT)) return number;
  if (number.is_number_integer() && !number.is_number_unsigned() && number.get<int64_t>() < 0 &&
      number.get<int64_t>() >= -EXACT)
    return number;
  const double value = number.get<double>();  // finite: the parser refuses what overflows
  if (value != std::trunc(value) || std::fabs(value) >= 1e21) return value;
  if (value == 0) return Json(uint64_t{0});
  char shortest[32];
  const auto written = std::to_chars(shortest, shortest + sizeof shortest, value, std::chars_format::scientific);
  const std::string_view form(shortest, static_cast<size_t>(written.ptr - shortest));
  const size_t e = form.find('e');
  std::string integer;
  for (const char c : form.substr(0, e))
    if (c != '.') integer += c;
  int exponent = 0;
  const std::string_view power = form.substr(e + 1);
  std::from_chars(power.data() + (power[0] == '+' ? 1 : 0), power.data() + power.size(), exponent);
  const size_t digits = integer.size() - (value < 0 ? 1 : 0);
  integer.append(static_cast<size_t>(exponent) + 1 - digits, '0');
  return Json::parse(integer);
}

void to_script_numbers(Json& value) {
  if (value.is_number()) {
    value = as_script_number(value);
  } else if (value.is_structured()) {
    for (Json& item : value) to_script_numbers(item);
  }
}

}  // namespace

Result<Json> read_held_document(std::string_view text) {
  // The call that would have carried it: {"cmd": ..., "args": {..., "payload": <text>}}.
  auto parsed = json_read::parse_outside(text, 2);
  if (!parsed) return parsed;
  to_script_numbers(parsed.value());
  return parsed;
}

}  // namespace pellomar::hosta
