#pragma once
// Faults that nothing handles: the message goes to standard error and the process stops at once,
// without unwinding or clean-up.

#include <string_view>

namespace pellomar::hosta {

[[noreturn]] void fatal(std::string_view message);

}  // namespace pellomar::hosta
