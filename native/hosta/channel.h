#pragma once
// A page's message channel, passed to a command as an argument: the page's `new Channel()`
// arrives as the text "__HOSTA_CHANNEL__:<id>". Items sent on it reach the page's `onmessage`
// in the order they were sent, from whichever thread sends them. The page reports each item it
// has taken (its flow); a sender that can wait asks the flow for room first.

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "hosta/channel_flow.h"
#include "hosta/invoke.h"

namespace pellomar::hosta {

class Channel {
 public:
  Channel(App& app, std::string window, uint64_t id);

  // Sends one item (JSON text) to the page; fails with the shell's sentence, also once the page
  // that made the channel has gone (its flow closed), and then sends nothing.
  Status send(const std::string& item_json) const;
  uint64_t id() const { return id_; }
  const std::shared_ptr<ChannelFlow>& flow() const { return flow_; }

 private:
  App* app_;
  std::string window_;
  uint64_t id_;
  std::shared_ptr<std::atomic<uint64_t>> next_index_;  // copies of a channel share its numbering
  std::shared_ptr<ChannelFlow> flow_;
};

// The item {"type": TYPE, "data": [bytes as numbers]} as it travels: the bytes in base64 under
// "data64", which the page's bridge turns back into the list of numbers. Written out as script,
// a list of numbers would cost the page's engine many times the bytes to parse.
std::string bytes_item(std::string_view type, std::string_view bytes);

// The id in a channel argument's text, for reading the argument with the other arguments of a call.
Result<uint64_t> read_channel_id(const Json& value);

// The channel given as the argument `key` of the call, bound to the calling window.
Result<Channel> read_channel_arg(const Invoke& call, std::string_view key);

}  // namespace pellomar::hosta
