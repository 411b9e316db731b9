/*
 * Linked in place of the full version; it adds no extensions.
 */
#include "tools/invoke_network.h"

namespace pellomar {

void add_network_extensions(std::vector<std::unique_ptr<hosta::Extension>>&, const AppContext&) {}

}  // namespace pellomar
