#pragma once
// The configuration file's commands.

#include "hosta/invoke.h"

namespace pellomar {

void read_config_file_command(hosta::Invoke& call);
void write_config_file_command(hosta::Invoke& call);

}  // namespace pellomar
