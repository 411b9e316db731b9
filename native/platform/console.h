#pragma once
// What a command-line program needs of its console: its arguments as UTF-8, and a standard
// output that passes bytes through unchanged.

#include <string>
#include <vector>

namespace pellomar::platform {

// The program's arguments, the program's name first, as UTF-8 (Windows hands `argv` over in the
// system's ANSI code page, which cannot hold every character; it is read from the UTF-16 command
// line there).
std::vector<std::string> utf8_arguments(int argc, char** argv);

// Standard output writes bytes as they are (Windows would turn every line feed into CR LF).
void binary_standard_output();

}  // namespace pellomar::platform
