/*
 * On POSIX the arguments are copied byte for byte, and standard output needs no change.
 */
#include "platform/console.h"

namespace pellomar::platform {

std::vector<std::string> utf8_arguments(int argc, char** argv) { return {argv, argv + argc}; }

void binary_standard_output() {}

}  // namespace pellomar::platform
