#pragma once
// The shell's extensions that the Windows core's cross build does not have, as pellomar-invoke
// adds them: the link opener (GLib) and the network extensions (TLS), or none in that build.

#include <memory>
#include <vector>

#include "hosta/builder.h"
#include "src/build_config.h"

namespace pellomar {

void add_glib_and_network_extensions(std::vector<std::unique_ptr<hosta::Extension>>& extensions,
                                     const AppContext& context);

}  // namespace pellomar
