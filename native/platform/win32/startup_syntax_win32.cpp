#include "platform/startup_list.h"

namespace platform {

const StartupCommandSyntax STARTUP_COMMAND_SYNTAX = StartupCommandSyntax::RunValue;

}  // namespace platform
