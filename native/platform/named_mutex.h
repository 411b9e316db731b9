#pragma once
// Whether a program instance holding a named mutex is running. On Windows a named mutex; on Linux
// the user-only socket file of that name (user_socket.h) that the earlier build's single-instance
// guard listens on: in the runtime folder, or else at earlier_socket_path. A probe makes no
// folder.

#include <string_view>

namespace pellomar::platform {

enum class MutexProbe { Absent, Present, AccessDenied };

// Present when the mutex exists; AccessDenied when it exists but may not be opened; Absent when
// nothing holds it, and for every other failure of the probe. On Linux only a listener of this
// user is Present: another user's socket is Absent, and AccessDenied does not occur.
MutexProbe probe_named_mutex(std::string_view name);

}  // namespace pellomar::platform
