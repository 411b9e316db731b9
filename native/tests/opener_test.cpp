/*
 * Sends the opener extension commands it must refuse: links of schemes it does not open, a bare
 * scheme, missing arguments and a relative path. Each case checks that the extension takes the
 * command and answers through its Responder with ok false and the exact error text.
 */
#include <future>

#include <gtest/gtest.h>

#include "hosta/extensions.h"
#include "tests/test_support.h"

namespace pellomar {

using nlohmann::json;

// Only refusals are tried here: an accepted link would start the desktop's browser.
TEST(opener, refuses_links_it_does_not_open) {
  test_support::TestApp t;
  auto opener = hosta::opener_extension();
  struct Case {
    const char* command;
    json args;
    const char* error;
  };
  const Case cases[] = {
      {"opener.openUrl",
       {{"url", "file:///etc/passwd"}},
       "hosta opens only mailto:, tel:, http and https links, not file:///etc/passwd."},
      {"opener.openUrl",
       {{"url", "javascript:alert(1)"}},
       "hosta opens only mailto:, tel:, http and https links, not javascript:alert(1)."},
      {"opener.openUrl", {{"url", "https://"}}, "hosta opens only mailto:, tel:, http and https links, not https://."},
      {"opener.openUrl", json::object(),
       "invalid args `url` for command `opener.openUrl`: command opener.openUrl missing required key url"},
      {"opener.revealItemInDir", {{"path", "relative/file.txt"}}, "hosta needs a full path to show relative/file.txt."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.args.dump());
    std::promise<hosta::Answer> answered;
    hosta::Invoke call{c.command, c.args, &t.app(),
                       hosta::Responder([&](hosta::Answer a) { answered.set_value(std::move(a)); }), "main"};
    // handle only reports that the command was taken; the answer arrives through the Responder,
    // and the future blocks until it is set.
    ASSERT_TRUE(opener->handle(call));
    const hosta::Answer answer = answered.get_future().get();
    EXPECT_FALSE(answer.ok);
    // The error arrives as a JSON-encoded string, so the expected text is encoded the same way
    // before comparing.
    EXPECT_EQ(answer.json, json(c.error).dump());
  }
}

}  // namespace pellomar
