#pragma once
// Reading typed values and records out of parsed JSON, with the exact reading-error texts:
//   "invalid type: {found}, expected {wanted}"   "invalid length {n}, expected {wanted}"
//   "missing field `{key}`"                     "invalid value: {found}, expected {wanted}"
// A record is read from an object by key (keys visited in ascending byte order, the order
// nlohmann::json keeps; unknown keys skipped) or from an array by position; the first problem met
// ends the reading. Errors inside rows or lists are reported as they are, with no position added.

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/result.h"

namespace pellomar::json_read {

using Json = nlohmann::json;

// How a found value is named in errors: "null", "boolean `true`", "integer `12`",
// "floating point `12.5`", "string \"a\\\"b\"", "sequence", "map".
std::string describe(const Json& found);

std::string invalid_type(const Json& found, std::string_view wanted);
std::string invalid_length(size_t length, std::string_view wanted);
std::string invalid_value(std::string_view found, std::string_view wanted);
std::string missing_field(std::string_view key);

// Plain values. Optional readers give nullopt for JSON null.
Result<std::string> read_string(const Json& v);
Result<std::optional<std::string>> read_optional_string(const Json& v);
Result<int64_t> read_i64(const Json& v);
Result<std::optional<int64_t>> read_optional_i64(const Json& v);
Result<double> read_f64(const Json& v);
Result<bool> read_bool(const Json& v);
Result<std::optional<bool>> read_optional_bool(const Json& v);
Result<uint8_t> read_u8(const Json& v);
// A handle the shell gave a page: an integer from 0 to 2^53 - 1, the range a page's number holds
// exactly, so a page can never name a handle it was not given by rounding or wrapping.
Result<uint64_t> read_id(const Json& v);
Result<std::vector<std::string>> read_string_list(const Json& v);
Result<std::vector<uint8_t>> read_byte_list(const Json& v);
// Any value at all, copied.
Result<Json> read_any(const Json& v);

// A list whose elements are each read by `read_element`.
template <class T>
Result<std::vector<T>> read_list(const Json& v, Result<T> (*read_element)(const Json&)) {
  if (!v.is_array()) return Result<std::vector<T>>::fail(invalid_type(v, "a sequence"));
  std::vector<T> out;
  out.reserve(v.size());
  for (const Json& element : v) {
    Result<T> item = read_element(element);
    if (!item) return Failure{item.error()};
    out.push_back(std::move(item).value());
  }
  return out;
}

// One field of a record: its key, whether it must be present, and how it is stored.
template <class T>
struct Field {
  std::string_view key;
  bool required;
  std::optional<std::string> (*read)(const Json& value, T& into);
};

namespace detail {
template <class M>
struct MemberOf;
template <class C, class V>
struct MemberOf<V C::*> {
  using Record = C;
  using Value = V;
};

template <auto Member, auto Reader>
std::optional<std::string> store(const Json& value, typename MemberOf<decltype(Member)>::Record& into) {
  auto read = Reader(value);
  if (!read) return read.error();
  into.*Member = std::move(read).value();
  return std::nullopt;
}
}  // namespace detail

inline constexpr bool Required = true;
inline constexpr bool Optional = false;

// field<&Bill::invoice_label, read_string>("invoiceLabel", Required)
template <auto Member, auto Reader>
constexpr Field<typename detail::MemberOf<decltype(Member)>::Record> field(std::string_view key,
                                                                           bool required = Optional) {
  return {key, required, &detail::store<Member, Reader>};
}

// The shape of a record: its name in errors ("struct BillPayload") and its fields in
// declaration order.
template <class T>
struct Record {
  std::string_view name;
  std::span<const Field<T>> fields;
};

std::string record_with_count(std::string_view name, size_t count);

// Reads a record; fields not met keep the value they have in `defaults`.
template <class T>
Result<T> read_record(const Json& v, const Record<T>& record, T defaults = T{}) {
  T out = std::move(defaults);
  const auto fields = record.fields;
  if (v.is_object()) {
    std::vector<bool> met(fields.size(), false);
    for (const auto& [key, value] : v.items()) {
      for (size_t i = 0; i < fields.size(); ++i) {
        if (fields[i].key != key) continue;
        if (auto error = fields[i].read(value, out)) return Result<T>::fail(std::move(*error));
        met[i] = true;
        break;
      }
    }
    for (size_t i = 0; i < fields.size(); ++i)
      if (fields[i].required && !met[i]) return Result<T>::fail(missing_field(fields[i].key));
    return out;
  }
  if (v.is_array()) {
    const size_t length = v.size();
    for (size_t i = 0; i < fields.size(); ++i) {
      if (i >= length) {
        if (fields[i].required)
          return Result<T>::fail(invalid_length(length, record_with_count(record.name, fields.size())));
        continue;
      }
      if (auto error = fields[i].read(v[i], out)) return Result<T>::fail(std::move(*error));
    }
    if (length > fields.size()) return Result<T>::fail(invalid_length(length, "fewer elements in array"));
    return out;
  }
  return Result<T>::fail(invalid_type(v, record.name));
}

}  // namespace pellomar::json_read
