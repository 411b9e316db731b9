/*
 * Reads the arguments as UTF-8 from the wide command line, and puts standard output in binary mode
 * so that no newline is translated.
 */
#include "platform/console.h"

#include <cstdio>

#include <windows.h>
#include <fcntl.h>
#include <io.h>
#include <shellapi.h>

#include "platform/win32/wide.h"

namespace pellomar::platform {

std::vector<std::string> utf8_arguments(int argc, char** argv) {
  int count = 0;
  wchar_t** wide_arguments = ::CommandLineToArgvW(::GetCommandLineW(), &count);
  // When the wide command line cannot be split, the narrow argv is kept unchanged.
  if (!wide_arguments) return {argv, argv + argc};
  std::vector<std::string> arguments;
  for (int i = 0; i < count; ++i) arguments.push_back(win32::narrow(wide_arguments[i]));
  ::LocalFree(wide_arguments);
  return arguments;
}

void binary_standard_output() {
  std::fflush(stdout);
  ::_setmode(::_fileno(stdout), _O_BINARY);
}

}  // namespace pellomar::platform
