#pragma once
// The shell's network extensions as pellomar-invoke adds them: those of the program, or none in
// the Windows core's cross build, which has no TLS.

#include <memory>
#include <vector>

#include "hosta/builder.h"
#include "src/build_config.h"

namespace pellomar {

void add_network_extensions(std::vector<std::unique_ptr<hosta::Extension>>& extensions, const AppContext& context);

}  // namespace pellomar
