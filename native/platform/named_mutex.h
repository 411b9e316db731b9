#pragma once
// Whether a program instance holding a named mutex is running. On Windows a named mutex; on Linux
// the abstract Unix socket of that name, which the single-instance guard listens on.

#include <string>
#include <string_view>

namespace platform {

enum class MutexProbe { Absent, Present, AccessDenied };

// On Linux a named mutex is the abstract Unix socket "\0" + name + "." + <user id in decimal>;
// a listener there means the mutex exists. The user id keeps two users' programs apart, as a
// Windows mutex is per session.
std::string named_mutex_socket_name(std::string_view name);  // without the leading NUL

// Present when the mutex exists; AccessDenied when it exists but may not be opened; Absent when
// nothing holds it, and for every other failure of the probe.
MutexProbe probe_named_mutex(std::string_view name);

}  // namespace platform
