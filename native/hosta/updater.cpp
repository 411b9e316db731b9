#include "updater.h"

#include "extensions.h"

namespace hosta {

std::string update_platform() {
#ifdef _WIN32
  return "windows-x86_64";
#else
  return "linux-x86_64";
#endif
}

namespace {
class UpdaterExtension final : public Extension {
 public:
  std::string_view name() const override { return "updater"; }
};
}  // namespace

std::unique_ptr<Extension> updater_extension(UpdateConfig config, TlsTrust trust) {
  return std::make_unique<UpdaterExtension>();
}

}  // namespace hosta
