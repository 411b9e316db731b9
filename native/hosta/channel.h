#pragma once
// A page's message channel, passed to a command as an argument: the page's `new Channel()`
// arrives as the text "__HOSTA_CHANNEL__:<id>". Items sent on it reach the page's `onmessage`
// in the order they were sent, from whichever thread sends them.

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>

#include "hosta/invoke.h"

namespace pellomar::hosta {

class Channel {
 public:
  Channel(App& app, std::string window, uint64_t id);

  // Sends one item (JSON text) to the page; fails with the shell's sentence.
  Status send(const std::string& item_json) const;
  uint64_t id() const { return id_; }

 private:
  App* app_;
  std::string window_;
  uint64_t id_;
  std::shared_ptr<std::atomic<uint64_t>> next_index_;  // copies of a channel share its numbering
};

// The id in a channel argument's text, for reading the argument with the other arguments of a call.
Result<uint64_t> read_channel_id(const Json& value);

// The channel given as the argument `key` of the call, bound to the calling window.
Result<Channel> read_channel_arg(const Invoke& call, std::string_view key);

}  // namespace pellomar::hosta
