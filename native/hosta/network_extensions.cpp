#include "hosta/extensions.h"

namespace hosta {

namespace {
// Holds the extension's place in the start-up order; its operations are added with the
// network clients.
class NetworkExtension final : public Extension {
 public:
  explicit NetworkExtension(std::string name) : name_(std::move(name)) {}
  std::string_view name() const override { return name_; }

 private:
  std::string name_;
};
}  // namespace

std::unique_ptr<Extension> http_extension() { return std::make_unique<NetworkExtension>("http"); }
std::unique_ptr<Extension> websocket_extension() { return std::make_unique<NetworkExtension>("websocket"); }
std::unique_ptr<Extension> updater_extension() { return std::make_unique<NetworkExtension>("updater"); }

}  // namespace hosta
