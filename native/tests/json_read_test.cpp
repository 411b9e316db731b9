/*
 * Checks the json_read readers, which turn a Json value into a typed result or into a sentence
 * naming what was found and what was expected. describe supplies the found part. The scalar
 * readers say "invalid type" when the kind differs and "invalid value" when the kind fits but the
 * number is out of range. read_record maps an object by key, or an array by position, onto a
 * struct through a table of Field entries built with field<>, naming the record in its type and
 * length errors.
 */
#include "base/json_read.h"

#include <gtest/gtest.h>

namespace pellomar {

using json_read::Json;

TEST(json_read, describes_found_values) {
  struct Case {
    const char* json;
    const char* description;
  };
  const Case cases[] = {
      {"null", "null"},
      {"true", "boolean `true`"},
      {"false", "boolean `false`"},
      {"12", "integer `12`"},
      {"-7", "integer `-7`"},
      {"18446744073709551615", "integer `18446744073709551615`"},
      {"12.5", "floating point `12.5`"},
      {"2.0", "floating point `2.0`"},
      {"1e2", "floating point `100.0`"},
      {"0.1", "floating point `0.1`"},
      {R"("a\"b\\c")", R"(string "a\"b\\c")"},
      {R"("tab\there\u0001")", R"(string "tab\there\u{1}")"},
      {R"("café")", "string \"café\""},
      {"[1]", "sequence"},
      {"{}", "map"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.json);
    EXPECT_EQ(json_read::describe(Json::parse(c.json)), c.description);
  }
}

TEST(json_read, reads_plain_values_or_names_the_mismatch) {
  // Integers and floats are separate kinds: 12.5 is an invalid type for i64, but -1 and 256 are
  // invalid values for u8, whose range is 0 to 255. 9223372036854775807 reads as i64 while one
  // more does not.
  struct Case {
    const char* json;
    const char* i64;
    const char* text;
    const char* flag;
    const char* byte;
  };
  // "" marks a value that reads.
  const Case cases[] = {
      {"12", "", "invalid type: integer `12`, expected a string", "invalid type: integer `12`, expected a boolean", ""},
      {"-1", "", "invalid type: integer `-1`, expected a string", "invalid type: integer `-1`, expected a boolean",
       "invalid value: integer `-1`, expected u8"},
      {"9223372036854775807", "", "invalid type: integer `9223372036854775807`, expected a string",
       "invalid type: integer `9223372036854775807`, expected a boolean",
       "invalid value: integer `9223372036854775807`, expected u8"},
      {"9223372036854775808", "invalid value: integer `9223372036854775808`, expected i64",
       "invalid type: integer `9223372036854775808`, expected a string",
       "invalid type: integer `9223372036854775808`, expected a boolean",
       "invalid value: integer `9223372036854775808`, expected u8"},
      {"12.5", "invalid type: floating point `12.5`, expected i64",
       "invalid type: floating point `12.5`, expected a string",
       "invalid type: floating point `12.5`, expected a boolean", "invalid type: floating point `12.5`, expected u8"},
      {"256", "", "invalid type: integer `256`, expected a string", "invalid type: integer `256`, expected a boolean",
       "invalid value: integer `256`, expected u8"},
      {"null", "invalid type: null, expected i64", "invalid type: null, expected a string",
       "invalid type: null, expected a boolean", "invalid type: null, expected u8"},
      {R"("x")", "invalid type: string \"x\", expected i64", "", "invalid type: string \"x\", expected a boolean",
       "invalid type: string \"x\", expected u8"},
      {"true", "invalid type: boolean `true`, expected i64", "invalid type: boolean `true`, expected a string", "",
       "invalid type: boolean `true`, expected u8"},
  };
  // Success maps to the empty string, so one expected column covers both outcomes.
  const auto error_of = [](const auto& result) { return result ? std::string() : result.error(); };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.json);
    const Json v = Json::parse(c.json);
    EXPECT_EQ(error_of(json_read::read_i64(v)), c.i64);
    EXPECT_EQ(error_of(json_read::read_string(v)), c.text);
    EXPECT_EQ(error_of(json_read::read_bool(v)), c.flag);
    EXPECT_EQ(error_of(json_read::read_u8(v)), c.byte);
  }
  // The lowest i64 reads too, so the range is checked at both ends.
  EXPECT_EQ(json_read::read_i64(Json::parse("-9223372036854775808")).value(), INT64_MIN);
  // Ids stop where a page's number stops holding every integer.
  const std::pair<const char*, const char*> ids[] = {
      {"0", ""},
      {"9007199254740991", ""},
      {"9007199254740992", "invalid value: integer `9007199254740992`, expected an id"},
      {"-1", "invalid value: integer `-1`, expected an id"},
      {"1.5", "invalid type: floating point `1.5`, expected an id"},
      {"null", "invalid type: null, expected an id"},
  };
  // 9007199254740991 is 2^53 − 1, the last integer before a double starts skipping integers;
  // anything above it, and any negative number, is an invalid value for an id.
  for (const auto& [json, error] : ids) {
    SCOPED_TRACE(json);
    EXPECT_EQ(error_of(json_read::read_id(Json::parse(json))), error);
  }
  // An integer is accepted where a floating value is read.
  EXPECT_EQ(json_read::read_f64(Json::parse("150")).value(), 150.0);
  // A default Json, which is null, gives an empty optional rather than an error.
  EXPECT_FALSE(json_read::read_optional_i64(Json()).value().has_value());
  // A null list is a type error, and a list stops at its first bad element with that element's
  // sentence.
  EXPECT_EQ(json_read::read_string_list(Json::parse("null")).error(), "invalid type: null, expected a sequence");
  EXPECT_EQ(json_read::read_string_list(Json::parse(R"(["a", 1])")).error(),
            "invalid type: integer `1`, expected a string");
}

namespace {
// Only text is required; count stays empty and flag stays false when their input is absent.
struct Row {
  std::string text;
  std::optional<int64_t> count;
  bool flag = false;
};
// Table order is also the array order: text at position 0, count at 1, flag at 2.
constexpr json_read::Field<Row> ROW_FIELDS[] = {
    json_read::field<&Row::text, json_read::read_string>("text", json_read::Required),
    json_read::field<&Row::count, json_read::read_optional_i64>("count"),
    json_read::field<&Row::flag, json_read::read_bool>("flag"),
};
// "struct Row" is the name used in type and length errors.
constexpr json_read::Record<Row> ROW{"struct Row", ROW_FIELDS};
}  // namespace

TEST(json_read, reads_records_from_objects_and_arrays) {
  struct Case {
    const char* json;
    const char* error;
  };
  // Unknown keys are skipped, and an array may be shorter than the table as long as the required
  // field is there. In the fourth array case, the bad element at position 1 is reported before the
  // surplus length, so elements are read in order. Key matching is case sensitive.
  const Case cases[] = {
      {R"({"text": "a", "count": 2, "flag": true, "other": [1, {"x": null}]})", ""},
      {R"(["a", 2, true])", ""},
      {R"(["a"])", ""},
      {"[]", "invalid length 0, expected struct Row with 3 elements"},
      {R"(["a", 2, true, 4])", "invalid length 4, expected fewer elements in array"},
      {R"(["a", 2.5, true, 4])", "invalid type: floating point `2.5`, expected i64"},
      {R"({"count": 1})", "missing field `text`"},
      // Keys are visited in ascending order, before missing fields are looked for.
      {R"({"flag": 1, "count": "x"})", "invalid type: string \"x\", expected i64"},
      {R"({"text": "a", "flag": null})", "invalid type: null, expected a boolean"},
      {R"({"Text": "a"})", "missing field `text`"},
      {"null", "invalid type: null, expected struct Row"},
      {R"("row")", "invalid type: string \"row\", expected struct Row"},
      {"3", "invalid type: integer `3`, expected struct Row"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.json);
    auto row = json_read::read_record(Json::parse(c.json), ROW);
    EXPECT_EQ(row ? std::string() : row.error(), c.error);
  }
  // With a repeated key, the last value is kept.
  auto last_wins = json_read::read_record(Json::parse(R"({"text": "first", "text": "last"})"), ROW);
  EXPECT_EQ(last_wins.value().text, "last");
  // A null at count's position leaves it empty, and the absent flag keeps its default.
  auto from_array = json_read::read_record(Json::parse(R"(["a", null])"), ROW).value();
  EXPECT_EQ(from_array.text, "a");
  EXPECT_FALSE(from_array.count.has_value());
  EXPECT_FALSE(from_array.flag);
}

}  // namespace pellomar
