/*
 * Parses absolute URLs into a Url with a lower-case scheme and host, a port and a percent-encoded
 * request target. It also resolves redirect locations against a base Url and matches Urls against
 * HttpScope's patterns. parse_url splits out the scheme, authority and path. It refuses user
 * information, ports outside 1 to 65535 and hosts that valid_host rejects, drops the fragment, and
 * then encodes the target. resolve_location reuses parse_url for absolute locations and otherwise
 * edits a copy of the base's target. Each failure is one sentence built by bad_url.
 */
#include "hosta/net_url.h"

#include <algorithm>
#include <charconv>

#include <boost/asio/ip/address.hpp>

namespace pellomar::hosta {

static std::string lower(std::string_view text) {
  std::string out(text);
  std::transform(out.begin(), out.end(), out.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return out;
}

// Only https and wss map to 443; every other scheme, http and ws included, gets 80.
static uint16_t default_port(std::string_view scheme) { return scheme == "https" || scheme == "wss" ? 443 : 80; }

std::string Url::host_header() const {
  // Only an IPv6 host contains colons, so it gets its brackets back, as in [::1]; a port equal to
  // the scheme's default is left out, so https on 443 gives just the host.
  std::string host_text = host.find(':') != std::string::npos ? "[" + host + "]" : host;
  if (port == default_port(scheme)) return host_text;
  return host_text + ":" + std::to_string(port);
}

std::string Url::text() const { return scheme + "://" + host_header() + target; }

static std::string bad_url(std::string_view text, std::string_view why = {}) {
  // Without a reason the sentence ends right after "URL", as in "The address x is not a valid
  // URL."
  return "The address " + printable(text) + " is not a valid URL" + (why.empty() ? "" : ": ") + std::string(why) + ".";
}

// A name of letters, digits and hyphens in dot-separated labels, or an address literal. A last
// label that begins with a digit makes the whole host an IPv4 literal, so "127.1" or
// "0x7f.0.0.1", which the system's name lookup would read as 127.0.0.1, are refused here.
static bool valid_host(const std::string& host, bool bracketed) {
  boost::system::error_code ec;
  if (bracketed) {
    (void)boost::asio::ip::make_address_v6(host, ec);
    // A host with a '%' zone suffix is refused whatever make_address_v6 makes of it.
    return !ec && host.find('%') == std::string::npos;
  }
  if (host.empty() || host.size() > 253) return false;
  // With no dot, rfind gives npos, and npos + 1 wraps to 0, so the whole host counts as the last
  // label.
  const std::string_view last = std::string_view(host).substr(host.rfind('.') + 1);
  if (!last.empty() && last[0] >= '0' && last[0] <= '9') {
    (void)boost::asio::ip::make_address_v4(host, ec);
    return !ec;
  }
  size_t start = 0;
  for (;;) {
    const size_t dot = host.find('.', start);
    // For the last label dot is npos, and substr clamps the length to the rest of the host.
    const std::string_view label = std::string_view(host).substr(start, dot - start);
    if (label.empty() || label.size() > 63 || label.front() == '-' || label.back() == '-') return false;
    if (!std::all_of(label.begin(), label.end(), [](char c) {
          return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-';  // the host is lower case already
        }))
      return false;
    if (dot == std::string::npos) return true;
    start = dot + 1;
  }
}

// The target as browsers send it: every byte beyond ASCII, and the characters that have no
// place in a request line, percent-encoded; the path and the query each with their own set.
// A '%' stays as it is, so an encoded byte is never encoded again. Space and the control bytes
// are refused before this.
static std::string encoded_target(std::string_view target) {
  constexpr std::string_view path_set = "\"<>^`{}";
  constexpr std::string_view query_set = "\"'<>";
  const size_t query = target.find('?');
  std::string out;
  out.reserve(target.size());
  for (size_t i = 0; i < target.size(); ++i) {
    const unsigned char c = static_cast<unsigned char>(target[i]);
    // Bytes before the '?' are checked against the path set and bytes from the '?' on against the
    // query set; with no '?', query is npos and the path set covers everything. Example: a{b?c'd
    // becomes a%7Bb?c%27d.
    if (c < 0x80 && (i < query ? path_set : query_set).find(static_cast<char>(c)) == std::string_view::npos) {
      out += static_cast<char>(c);
      continue;
    }
    char escaped[4];
    // Four bytes hold '%', two hex digits and the terminator; c is at most 0xFF, so two digits
    // always suffice.
    std::snprintf(escaped, sizeof escaped, "%%%02X", c);
    out += escaped;
  }
  return out;
}

Result<Url> parse_url(std::string_view text, const std::vector<std::string_view>& schemes) {
  using R = Result<Url>;
  // A NUL or line break would mean one thing to the scope and another to the name lookup.
  if (has_control(text)) return R::fail(bad_url(text, "it holds a control character"));
  // The first "://" splits the text, so the scheme is everything before it, compared after
  // lower-casing.
  const size_t colon = text.find("://");
  if (colon == std::string_view::npos) return R::fail(bad_url(text));
  Url url;
  url.scheme = lower(text.substr(0, colon));
  if (std::find(schemes.begin(), schemes.end(), url.scheme) == schemes.end())
    return R::fail("The address " + std::string(text) + " does not use a supported scheme.");
  std::string_view rest = text.substr(colon + 3);
  // The authority ends at the first '/', '?' or '#', and the path keeps that character.
  const size_t end = rest.find_first_of("/?#");
  std::string_view authority = rest.substr(0, end);
  std::string_view path = end == std::string_view::npos ? std::string_view() : rest.substr(end);
  if (const size_t fragment = path.find('#'); fragment != std::string_view::npos) path = path.substr(0, fragment);
  // User information has no place in the addresses the clients take.
  if (authority.find('@') != std::string_view::npos) return R::fail(bad_url(text));
  std::string_view port_text;
  const bool bracketed = authority.starts_with('[');
  if (bracketed) {
    const size_t close = authority.find(']');
    if (close == std::string_view::npos) return R::fail(bad_url(text));
    url.host = lower(authority.substr(1, close - 1));
    std::string_view after = authority.substr(close + 1);
    if (!after.empty()) {
      if (!after.starts_with(':')) return R::fail(bad_url(text));
      port_text = after.substr(1);
    }
  } else {
    // The last colon separates the port, so a host that still holds a colon afterwards fails
    // valid_host. "host:" leaves an empty port text, which keeps the default port.
    const size_t port_colon = authority.rfind(':');
    url.host = lower(authority.substr(0, port_colon));
    if (port_colon != std::string_view::npos) port_text = authority.substr(port_colon + 1);
  }
  if (!valid_host(url.host, bracketed)) return R::fail(bad_url(text, "its host is not a valid name or IP address"));
  url.port = default_port(url.scheme);
  if (!port_text.empty()) {
    unsigned port = 0;
    auto [ptr, ec] = std::from_chars(port_text.data(), port_text.data() + port_text.size(), port);
    // from_chars must consume every character, so "80x" or "+80" is refused, as is a value that
    // overflows; port 0 is refused too.
    if (ec != std::errc() || ptr != port_text.data() + port_text.size() || port == 0 || port > 65535)
      return R::fail(bad_url(text));
    url.port = static_cast<uint16_t>(port);
  }
  url.target = path.empty() || path.starts_with('?') ? "/" + std::string(path) : std::string(path);
  // A space is refused here because encoded_target leaves it unencoded.
  if (url.target.find(' ') != std::string::npos) return R::fail(bad_url(text));
  url.target = encoded_target(url.target);
  return url;
}

Result<Url> resolve_location(const Url& base, std::string_view location) {
  // Any location holding "://" is parsed as absolute, with only http and https allowed, so a
  // redirect cannot switch to ws or another scheme.
  if (location.find("://") != std::string_view::npos) return parse_url(location, {"http", "https"});
  // A scheme-relative "//host/path" takes the base's scheme.
  if (location.starts_with("//")) return parse_url(base.scheme + ":" + std::string(location), {"http", "https"});
  Url url = base;
  if (location.starts_with('/')) {
    url.target = std::string(location);
  } else {
    const std::string path = base.target.substr(0, base.target.find('?'));
    // The location replaces the last segment of the base path: base "/a/b?q=1" with "c" becomes
    // "/a/c".
    url.target = path.substr(0, path.rfind('/') + 1) + std::string(location);
  }
  if (has_control(location)) return Result<Url>::fail(bad_url(location, "it holds a control character"));
  if (url.target.find(' ') != std::string::npos) return Result<Url>::fail(bad_url(location));
  url.target = encoded_target(url.target);
  return url;
}

bool HttpScope::allows(const Url& url) const {
  // Each call parses the patterns again; a pattern without "://" never matches.
  for (const std::string& pattern_text : patterns_) {
    const size_t colon = pattern_text.find("://");
    if (colon == std::string::npos) continue;
    const std::string scheme = lower(std::string_view(pattern_text).substr(0, colon));
    std::string_view rest = std::string_view(pattern_text).substr(colon + 3);
    const size_t slash = rest.find('/');
    std::string_view authority = rest.substr(0, slash);
    // A pattern without a path stands for the target "/" and nothing else.
    const std::string_view path = slash == std::string_view::npos ? std::string_view("/") : rest.substr(slash);
    uint16_t port = default_port(scheme);
    if (const size_t port_colon = authority.rfind(':'); port_colon != std::string_view::npos) {
      unsigned value = 0;
      std::from_chars(authority.data() + port_colon + 1, authority.data() + authority.size(), value);
      port = static_cast<uint16_t>(value);
      authority = authority.substr(0, port_colon);
    }
    const std::string host = lower(authority);
    if (scheme != url.scheme || port != url.port) continue;
    if (host.starts_with("*.")) {
      // "*.example.com" keeps ".example.com" as the suffix, so a.example.com matches, but
      // example.com does not, since it is no longer than the suffix.
      const std::string suffix = host.substr(1);  // ".name"
      if (url.host.size() <= suffix.size() || !url.host.ends_with(suffix)) continue;
    } else if (host != url.host) {
      continue;
    }
    if (path.ends_with('*')) {
      if (!url.target.starts_with(path.substr(0, path.size() - 1))) continue;
    } else if (url.target != path) {
      continue;
    }
    return true;
  }
  return false;
}

std::string outside_scope(std::string_view url) {
  return "The address " + std::string(url) + " is outside the HTTP scope of this program, so no request was sent.";
}

}  // namespace pellomar::hosta
