/*
 * Adds four extensions in this order: the link opener, HTTP and WebSocket both limited to the
 * context's HTTP scope, and the updater built from the context's update settings.
 */
#include "tools/invoke_extensions.h"

#include "hosta/extensions.h"
#include "hosta/network_extensions.h"

namespace pellomar {

void add_glib_and_network_extensions(std::vector<std::unique_ptr<hosta::Extension>>& extensions,
                                     const AppContext& context) {
  extensions.push_back(hosta::opener_extension());
  extensions.push_back(hosta::http_extension(context.http_scope));
  extensions.push_back(hosta::websocket_extension(context.http_scope));
  extensions.push_back(hosta::updater_extension(update_config(context.update)));
}

}  // namespace pellomar
