// Hands a start over to this user's running station as a second start of the program does, but
// without a display: scripts/run asks it first, so that it starts no display for a copy that
// would only hand over and end.
//   pellomar-hand-over
// Exit 0: the running copy took the start and opened its Settings window where it runs; 3: no
// copy of this user runs; 4: a copy runs but did not take the start within a few seconds (stopped
// or hung); 5: the copy read the start and closed without saying what it did, as copies of earlier
// versions do; 1: the guard's socket folder cannot be had (the program says why when it starts).
#include <cstdio>

#include "platform/user_socket.h"
#include "hosta/running_copy.h"
#include "src/build_constants.h"

int main() {
  using namespace pellomar;
  using platform::HandOverAnswer;
  const auto answer = hosta::hand_over_to_running_copy(build_constants::IDENTIFIER);
  if (!answer) {
    std::fprintf(stderr, "pellomar-hand-over: %s.\n", answer.error().c_str());
    return 1;
  }
  if (!answer.value()) return 3;
  switch (*answer.value()) {
    case HandOverAnswer::Taken: return 0;
    case HandOverAnswer::NotTaken:
      std::fprintf(stderr, "pellomar-hand-over: a copy of the station runs but did not take the start within %lld s.\n",
                   static_cast<long long>(hosta::HAND_OVER_WAIT.count()));
      return 4;
    case HandOverAnswer::Unconfirmed:
      std::fprintf(stderr, "pellomar-hand-over: the running copy read the start but did not say whether it took it.\n");
      return 5;
  }
  return 1;
}
