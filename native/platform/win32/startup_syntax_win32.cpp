/*
 * Tells the startup list that Windows entries use the Run-value command form.
 */
#include "platform/startup_list.h"

namespace pellomar::platform {

const StartupCommandSyntax STARTUP_COMMAND_SYNTAX = StartupCommandSyntax::RunValue;

}  // namespace pellomar::platform
