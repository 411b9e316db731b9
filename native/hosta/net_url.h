#pragma once
// Web addresses as the network clients take them, and the HTTP scope: the address patterns a
// page's requests may reach.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "base/control_chars.h"
#include "base/result.h"

namespace pellomar::hosta {

struct Url {
  std::string scheme;  // lower case: "http", "https", "ws", "wss"
  std::string host;    // lower case; an IPv6 literal without its brackets
  uint16_t port = 0;   // the scheme's default when the address names none
  std::string target;  // path and query, at least "/", percent-encoded as sent

  bool secure() const { return scheme == "https" || scheme == "wss"; }
  // "host:port" as the Host header carries it (the port left out when it is the default).
  std::string host_header() const;
  std::string text() const;
};

// Reads an absolute address of one of the given schemes: a host that is a DNS name or an IP
// literal (IPv6 in brackets), no user information, no control byte anywhere. Fails with a
// sentence naming the text. The target comes out percent-encoded as browsers send it.
Result<Url> parse_url(std::string_view text, const std::vector<std::string_view>& schemes);

// Where a redirect's Location leads from `base` (absolute, or a path on the same origin).
Result<Url> resolve_location(const Url& base, std::string_view location);

// Patterns "scheme://host[:port]/path": a host "*.name" matches every sub-domain of name (not
// name itself); a path ending in "*" matches every path with that beginning.
class HttpScope {
 public:
  explicit HttpScope(std::vector<std::string> patterns) : patterns_(std::move(patterns)) {}
  bool allows(const Url& url) const;

 private:
  std::vector<std::string> patterns_;
};

// The refusal of an address outside the scope.
std::string outside_scope(std::string_view url);

}  // namespace pellomar::hosta
