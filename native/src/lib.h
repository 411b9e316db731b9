#pragma once
// The command dispatcher that the shell's bridge hands every page call to, and the two shell
// commands that belong to no other module.

#include <string>

#include "invoke.h"

// Takes the call when its name is one of the station's commands (compared byte for byte) and
// answers it, inline or from a task of the runtime; false for any other name, leaving the call
// unanswered for the bridge.
bool invoke_handler(hosta::Invoke& call);

// This computer's name as `program` prints it, trimmed; "pellomar" when the program cannot be
// started, fails, prints nothing, or prints something that is not UTF-8.
std::string get_hostname(const std::string& program);
