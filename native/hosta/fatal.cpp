#include "hosta/fatal.h"

#include <cstdio>
#include <cstdlib>

namespace pellomar::hosta {

static void say(std::string_view message) {
  std::fwrite(message.data(), 1, message.size(), stderr);
  std::fputc('\n', stderr);
  // The flush is needed because neither _Exit nor abort flushes the streams before the process
  // ends.
  std::fflush(stderr);
}

void fatal(std::string_view message) {
  say(message);
  std::_Exit(FATAL_EXIT_CODE);
}

void invariant_broken(std::string_view message) {
  say(message);
  std::abort();
}

}  // namespace pellomar::hosta
