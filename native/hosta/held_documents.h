#pragma once
// Documents that a page's HTTP answer brought and that stay on this side until a command takes
// them, so that a job's document of tens of megabytes never crosses into the page and back. The
// page sees null in the document's place and passes its id on.

#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "base/result.h"

namespace pellomar::hosta {

// A page handles one job at a time, so a window holds at most one document, and only the one its
// latest request asked for: asking again lets the earlier go, and so does the page's end, also
// when that document is still on its way.
class HeldDocuments {
 public:
  // Lets the window's document go and answers the id that the answer to its new request holds its
  // document under.
  uint64_t ask(std::string_view window);
  // Keeps `text` (one JSON value) as the window's document `id` when that is still its latest
  // request; else lets it go at once.
  void hold(std::string_view window, uint64_t id, std::string text);
  // The window's document `id`, taken out; nothing when the window does not hold it.
  std::optional<std::string> take(std::string_view window, uint64_t id);
  // Lets the window's document go, also one still on its way (the page's end); with `id`, only that
  // one (its job ended without a print taking it), so that a later request's stays.
  void drop(std::string_view window, std::optional<uint64_t> id = std::nullopt);

 private:
  struct Held {
    uint64_t id = 0;
    std::optional<std::string> text;  // none until the answer came
  };
  std::mutex lock_;
  uint64_t next_id_ = 1;
  std::map<std::string, Held, std::less<>> held_;
};

// An answer's body split for the page: `rest` is the body with every value of the top-level
// member written as null, and `member` the text of its last value, which is the one a page's
// JSON.parse keeps.
struct SplitBody {
  std::string rest;
  std::string member;
};

// Splits `body` when it is JSON that the page's parser reads the same way (a UTF-8 object without
// a byte-order mark, nothing but blanks after it) and has the top-level member `name`, using up
// `body` (the member is cut out of it in place); else nothing, and `body` is untouched.
std::optional<SplitBody> split_member(std::string& body, std::string_view name);

// A held document as the page would have passed it on to a command: parsed as the command bridge
// parses a call (with the two levels of the call around it counted in the depth limit), and each
// number as the page's script engine gives it back: a double, written as an integer when it is
// integral and below 1e21 in size.
Result<nlohmann::json> read_held_document(std::string_view text);

}  // namespace pellomar::hosta
