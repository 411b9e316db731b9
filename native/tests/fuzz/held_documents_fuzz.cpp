// Feeds arbitrary answer bodies to the split of a claim's answer. A body it splits must read, once
// the held member is put back into the rest, exactly as the whole body reads, and end with its
// object (and blanks), as the page reads it; one it leaves must be untouched; and reading the held
// document must not fail in any other way than with a sentence.
// Any crash, leak, undefined behaviour or broken invariant is a finding.
#include <cstdint>
#include <cstdlib>
#include <string>

#include <nlohmann/json.hpp>

#include "hosta/held_documents.h"

namespace pellomar {

static void require(bool condition) {
  if (!condition) std::abort();
}

static void split_one(const uint8_t* data, size_t size) {
  const std::string whole(reinterpret_cast<const char*>(data), size);
  std::string body = whole;
  const auto split = hosta::split_member(body, "payload");
  if (!split) {
    require(body == whole);
    return;
  }
  nlohmann::json rest = nlohmann::json::parse(split->rest, nullptr, false);
  require(rest.is_object() && rest.contains("payload") && rest["payload"].is_null());
  const nlohmann::json member = nlohmann::json::parse(split->member, nullptr, false);
  require(!member.is_discarded());
  rest["payload"] = member;
  require(rest == nlohmann::json::parse(whole));
  require(whole[whole.find_last_not_of(" \t\n\r")] == '}');
  (void)hosta::read_held_document(split->member);
}

}  // namespace pellomar

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  pellomar::split_one(data, size);
  return 0;
}
