/*
 * Turns parsed JSON values into typed results and builds the sentences they fail with. describe
 * names a found value, the invalid_* helpers wrap it in the fixed phrasings, and each reader
 * checks the JSON type before converting. The optional readers map null to nullopt through one
 * shared template. The list readers hand each element to read_list, so the first bad element's own
 * sentence is returned unchanged.
 */
#include "base/json_read.h"

#include <charconv>
#include <cstdio>
#include <limits>

namespace pellomar::json_read {

// Writes the shortest text that reads back as the same double; a whole value such as 12 gets ".0"
// appended so it still reads as floating point, while exponent forms, "inf" and "nan" are left as
// they are.
static std::string describe_float(double value) {
  char buffer[64];
  auto [end, ec] = std::to_chars(buffer, buffer + sizeof buffer, value);
  std::string text(buffer, ec == std::errc() ? end : buffer);
  if (text.find_first_of(".eEn") == std::string::npos) text += ".0";
  return text;
}

// A string as it appears in error texts: quoted, with quotes, backslashes and control
// characters escaped.
static std::string quote(const std::string& text) {
  std::string out = "\"";
  for (unsigned char c : text) {
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      case '\0': out += "\\0"; break;
      default:
        if (c < 0x20 || c == 0x7f) {
          char hex[12];
          std::snprintf(hex, sizeof hex, "\\u{%x}", c);
          out += hex;
        } else {
          out += static_cast<char>(c);
        }
    }
  }
  return out + "\"";
}

std::string describe(const Json& found) {
  switch (found.type()) {
    case Json::value_t::null: return "null";
    case Json::value_t::boolean: return found.get<bool>() ? "boolean `true`" : "boolean `false`";
    case Json::value_t::number_integer: return "integer `" + std::to_string(found.get<int64_t>()) + "`";
    case Json::value_t::number_unsigned: return "integer `" + std::to_string(found.get<uint64_t>()) + "`";
    case Json::value_t::number_float: return "floating point `" + describe_float(found.get<double>()) + "`";
    case Json::value_t::string: return "string " + quote(found.get_ref<const std::string&>());
    case Json::value_t::array: return "sequence";
    case Json::value_t::object: return "map";
    case Json::value_t::binary: return "byte array";
    case Json::value_t::discarded: return "discarded value";
  }
  return "unknown value";
}

std::string invalid_type(const Json& found, std::string_view wanted) {
  return "invalid type: " + describe(found) + ", expected " + std::string(wanted);
}

std::string invalid_length(size_t length, std::string_view wanted) {
  return "invalid length " + std::to_string(length) + ", expected " + std::string(wanted);
}

std::string invalid_value(std::string_view found, std::string_view wanted) {
  return "invalid value: " + std::string(found) + ", expected " + std::string(wanted);
}

std::string missing_field(std::string_view key) { return "missing field `" + std::string(key) + "`"; }

std::string record_with_count(std::string_view name, size_t count) {
  // For example, ("struct X", 1) gives "struct X with 1 element", and a count of 2 gives
  // "elements".
  return std::string(name) + " with " + std::to_string(count) + (count == 1 ? " element" : " elements");
}

Result<std::string> read_string(const Json& v) {
  if (!v.is_string()) return Result<std::string>::fail(invalid_type(v, "a string"));
  return v.get<std::string>();
}

// JSON null reads as absent; anything else as `read` reads it.
template <class T>
static Result<std::optional<T>> read_or_absent(const Json& v, Result<T> (*read)(const Json&)) {
  using R = Result<std::optional<T>>;
  // Null is checked first, so the inner reader never sees it; its failure is passed on with its
  // own sentence.
  if (v.is_null()) return R(std::nullopt);
  auto value = read(v);
  if (!value) return Failure{value.error()};
  return R(std::move(value).value());
}

Result<std::optional<std::string>> read_optional_string(const Json& v) { return read_or_absent(v, read_string); }

Result<int64_t> read_i64(const Json& v) {
  // A signed integer is returned directly. An unsigned one fits only up to 2^63 - 1, so 2^63 fails
  // as an invalid value instead of turning negative.
  if (v.is_number_integer() && !v.is_number_unsigned()) return v.get<int64_t>();
  if (v.is_number_unsigned()) {
    const uint64_t n = v.get<uint64_t>();
    if (n <= static_cast<uint64_t>(std::numeric_limits<int64_t>::max())) return static_cast<int64_t>(n);
    return Result<int64_t>::fail(invalid_value(describe(v), "i64"));
  }
  return Result<int64_t>::fail(invalid_type(v, "i64"));
}

Result<std::optional<int64_t>> read_optional_i64(const Json& v) { return read_or_absent(v, read_i64); }

Result<double> read_f64(const Json& v) {
  // Any number, signed, unsigned or floating, is accepted and converted to double.
  if (!v.is_number()) return Result<double>::fail(invalid_type(v, "f64"));
  return v.get<double>();
}

Result<bool> read_bool(const Json& v) {
  if (!v.is_boolean()) return Result<bool>::fail(invalid_type(v, "a boolean"));
  return v.get<bool>();
}

Result<std::optional<bool>> read_optional_bool(const Json& v) { return read_or_absent(v, read_bool); }

// A whole number from 0 to `largest`; `wanted` names the kind in the error.
static Result<uint64_t> read_unsigned_up_to(const Json& v, uint64_t largest, std::string_view wanted) {
  if (!v.is_number_integer()) return Result<uint64_t>::fail(invalid_type(v, wanted));
  // Negativity is checked before reading as unsigned, because a negative signed value read as
  // uint64_t would look huge. For u8, -1 and 256 fail as invalid values, while 1.5 fails as an
  // invalid type.
  const bool negative = !v.is_number_unsigned() && v.get<int64_t>() < 0;
  if (negative || v.get<uint64_t>() > largest) return Result<uint64_t>::fail(invalid_value(describe(v), wanted));
  return v.get<uint64_t>();
}

Result<uint8_t> read_u8(const Json& v) {
  auto byte = read_unsigned_up_to(v, 255, "u8");
  if (!byte) return Failure{byte.error()};
  return static_cast<uint8_t>(byte.value());
}

// The largest id accepted is 2^53 - 1 = 9007199254740991.
Result<uint64_t> read_id(const Json& v) { return read_unsigned_up_to(v, (uint64_t{1} << 53) - 1, "an id"); }

Result<std::vector<std::string>> read_string_list(const Json& v) { return read_list(v, read_string); }

Result<std::vector<uint8_t>> read_byte_list(const Json& v) { return read_list(v, read_u8); }

// Never fails; any JSON type is accepted as it is.
Result<Json> read_any(const Json& v) { return v; }

}  // namespace pellomar::json_read
