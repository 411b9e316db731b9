#include "extensions.h"

namespace hosta {

namespace {
class FsAccess final : public Extension {
 public:
  std::string_view name() const override { return "fs"; }
};
}  // namespace

std::unique_ptr<Extension> fs_extension() { return std::make_unique<FsAccess>(); }

}  // namespace hosta
