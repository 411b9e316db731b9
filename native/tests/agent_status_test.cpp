/*
 * Tests the agent status record: its compact JSON form, how read_agent_status accepts objects and
 * positional arrays, how report_agent_status rejects bad input without touching the stored record,
 * and that a good report replaces the whole record and is broadcast.
 */
#include "src/agent_status.h"

#include <gtest/gtest.h>

#include "tests/test_support.h"

namespace pellomar {

using nlohmann::json;
using test_support::invoke;

// The default record with its keys in the order written: empty labels, false flags, and null for
// the reason and for the free-form JSON fields.
static constexpr char DEFAULT_JSON[] =
    R"({"paired":false,"hasPrinters":false,"lastUnpairReason":null,"pairedLabel":"","pollLabel":"",)"
    R"("realtimeLabel":"","printerLabel":"","lastPrintLabel":"","lastPrint":null,"pollState":null,)"
    R"("realtime":null,"updateLabel":"","updateBusy":false,"update":null})";

TEST(agent_status, default_record_in_its_compact_form) {
  EXPECT_EQ(agent_status_to_json(AgentStatus{}), DEFAULT_JSON);
  test_support::TestApp t;
  // Before any report, get_agent_status answers the default record.
  const hosta::Answer answer = invoke(t.app(), "get_agent_status", json::object());
  EXPECT_TRUE(answer.ok);
  EXPECT_EQ(answer.json, DEFAULT_JSON);
}

TEST(agent_status, reads_objects_and_arrays) {
  struct Case {
    const char* status;
    const char* stored;
  };
  // An array fills fields by position, so [true, true] sets paired and hasPrinters. Unknown keys,
  // including "Paired" in another case, are dropped. Free-form fields keep any JSON and are
  // written with sorted keys, so "a" comes before "z".
  const Case cases[] = {
      {"{}", DEFAULT_JSON},
      {"[]", DEFAULT_JSON},
      {"[true, true]", R"({"paired":true,"hasPrinters":true,"lastUnpairReason":null,"pairedLabel":"","pollLabel":"",)"
                       R"("realtimeLabel":"","printerLabel":"","lastPrintLabel":"","lastPrint":null,"pollState":null,)"
                       R"("realtime":null,"updateLabel":"","updateBusy":false,"update":null})"},
      {R"({"paired": true, "Paired": 3, "extra": {"x": 1}, "pairedLabel": "Paired \u00e9 \"A\"\n",
           "lastPrint": {"z": 1, "a": [1.5, null, "t"]}, "update": 7, "lastUnpairReason": "token revoked"})",
       R"({"paired":true,"hasPrinters":false,"lastUnpairReason":"token revoked","pairedLabel":"Paired é \"A\"\n",)"
       R"("pollLabel":"","realtimeLabel":"","printerLabel":"","lastPrintLabel":"",)"
       R"("lastPrint":{"a":[1.5,null,"t"],"z":1},)"
       R"("pollState":null,"realtime":null,"updateLabel":"","updateBusy":false,"update":7})"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.status);
    auto status = read_agent_status(json::parse(c.status));
    ASSERT_TRUE(status.ok()) << status.error();
    EXPECT_EQ(agent_status_to_json(status.value()), c.stored);
  }
}

TEST(agent_status, rejections_leave_the_stored_record_alone) {
  test_support::TestApp t;
  // One good report first, so a stored record and one event exist before the rejections.
  ASSERT_TRUE(invoke(t.app(), "report_agent_status", {{"status", {{"pollLabel", "kept"}}}}).ok);
  const std::string prefix = "invalid args `status` for command `report_agent_status`: ";
  struct Case {
    const char* status;
    const char* cause;
  };
  // The last case has 15 elements, one more than the record's 14 fields.
  const Case cases[] = {
      {R"({"pairedLabel": null})", "invalid type: null, expected a string"},
      {R"({"paired": 1})", "invalid type: integer `1`, expected a boolean"},
      {R"({"updateBusy": "yes"})", "invalid type: string \"yes\", expected a boolean"},
      {R"({"lastUnpairReason": false})", "invalid type: boolean `false`, expected a string"},
      {R"("paired")", "invalid type: string \"paired\", expected struct AgentStatus"},
      {"null", "invalid type: null, expected struct AgentStatus"},
      {"[false,false,null,\"\",\"\",\"\",\"\",\"\",null,null,null,\"\",false,null,15]",
       "invalid length 15, expected fewer elements in array"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.status);
    const hosta::Answer answer = invoke(t.app(), "report_agent_status", {{"status", json::parse(c.status)}});
    EXPECT_FALSE(answer.ok);
    EXPECT_EQ(answer.json, json(prefix + c.cause).dump());
  }
  // The record still holds "kept", and only the first report's event was sent.
  EXPECT_EQ(t.app().state().get<AgentStatusStore>().get().poll_label, "kept");
  EXPECT_EQ(t.events().size(), 1u);
}

TEST(agent_status, a_push_replaces_the_whole_record_and_is_broadcast) {
  test_support::TestApp t;
  const json first = {{"paired", true}, {"lastUnpairReason", "gone"}, {"pollState", {{"b", 2}, {"a", 1}}}};
  ASSERT_TRUE(invoke(t.app(), "report_agent_status", {{"status", first}}).ok);
  const hosta::Answer read = invoke(t.app(), "get_agent_status", json::object());
  // The expected text is built by reading and writing first, so the test does not depend on the
  // key order of first.
  const std::string expected = agent_status_to_json(read_agent_status(first).value());
  EXPECT_EQ(read.json, expected);
  EXPECT_NE(read.json.find(R"("pollState":{"a":1,"b":2})"), std::string::npos);

  ASSERT_TRUE(invoke(t.app(), "report_agent_status", {{"status", {{"paired", true}}}}).ok);
  // The second report has no lastUnpairReason, and "gone" is gone: a report replaces the record
  // and is not merged into it.
  EXPECT_EQ(invoke(t.app(), "get_agent_status", json::object()).json.find("gone"), std::string::npos);

  const auto events = t.events();
  ASSERT_EQ(events.size(), 2u);
  EXPECT_EQ(events[0].first, "agent-status");
  // The first event carries the record from the first report.
  EXPECT_EQ(events[0].second, expected);
}

}  // namespace pellomar
