#pragma once
// How the process ends on a fault it cannot go on from: the message goes to standard error and the
// process stops at once, without unwinding or clean-up.

#include <string_view>

namespace pellomar::hosta {

// The exit code of a start the program gives up: a thread that cannot be started, an application
// that cannot be built, a setup hook that failed.
inline constexpr int FATAL_EXIT_CODE = 101;

// A fault of the machine or of the user's session, not of the program: ends the process with
// FATAL_EXIT_CODE and no signal, so no core dump or crash report follows it.
[[noreturn]] void fatal(std::string_view message);

// A broken invariant of the program itself (a built-in image that does not decode): a bug, so the
// process aborts and leaves the core dump that finds it.
[[noreturn]] void invariant_broken(std::string_view message);

}  // namespace pellomar::hosta
