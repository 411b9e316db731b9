/*
 * Linked in place of the full version; it adds no extensions.
 */
#include "tools/invoke_extensions.h"

namespace pellomar {

void add_glib_and_network_extensions(std::vector<std::unique_ptr<hosta::Extension>>&, const AppContext&) {}

}  // namespace pellomar
