/*
 * Binds a page's channel id to its window and sends items to that page. Each item is numbered from
 * a counter that copies share and recorded in the channel's flow before the app delivers it. The
 * file also builds base64 byte items and reads channel arguments.
 */
#include "hosta/channel.h"

#include <charconv>

#include "base/base64.h"

namespace pellomar::hosta {

static constexpr std::string_view CHANNEL_PREFIX = "__HOSTA_CHANNEL__:";

Channel::Channel(App& app, std::string window, uint64_t id)
    : app_(&app),
      window_(std::move(window)),
      id_(id),
      next_index_(std::make_shared<std::atomic<uint64_t>>(0)),
      flow_(app.channel_flows().open(window_, id)) {}

Status Channel::send(const std::string& item_json) const {
  // Checking first means a gone page costs no index and adds nothing to the flow.
  if (flow_->closed())
    return Status::fail("hosta dropped an item for the window " + window_ + ": the page it was meant for has gone.");
  // fetch_add keeps indexes unique and rising even when several threads send on copies of one
  // channel.
  const uint64_t index = next_index_->fetch_add(1);
  flow_->sent(index, item_json.size());
  return app_->send_to_channel(window_, id_, index, item_json, flow_);
}

std::string bytes_item(std::string_view type, std::string_view bytes) {
  std::string out = "{\"data64\":\"";
  // The 12 extra bytes are the fixed text after the base64: the closing quote, the type key and
  // the closing brace.
  out.reserve(out.size() + base64_size(bytes.size()) + type.size() + 12);
  append_base64(out, bytes);
  out += "\",\"type\":\"";
  out += type;
  out += "\"}";
  return out;
}

Result<uint64_t> read_channel_id(const Json& value) {
  using R = Result<uint64_t>;
  auto text = json_read::read_string(value);
  if (!text) return R::fail(json_read::invalid_type(value, "a channel"));
  const std::string& t = text.value();
  uint64_t id = 0;
  const char* digits = t.data() + CHANNEL_PREFIX.size();
  // The text must be the prefix followed by one or more digits and nothing else:
  // "__HOSTA_CHANNEL__:42" gives 42, while an empty tail or "42x" fails.
  if (!t.starts_with(CHANNEL_PREFIX) || digits == t.data() + t.size() ||
      std::from_chars(digits, t.data() + t.size(), id).ptr != t.data() + t.size())
    return R::fail(json_read::invalid_value(json_read::describe(value), "a channel"));
  return id;
}

Result<Channel> read_channel_arg(const Invoke& call, std::string_view key) {
  auto args = read_args(call, arg(key, read_channel_id));
  if (!args) return Failure{args.error()};
  return Channel(*call.app, call.window, std::get<0>(args.value()));
}

}  // namespace pellomar::hosta
