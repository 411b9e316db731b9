// The program's wiring: the station's modules on the GTK shell.
#pragma once

namespace pellomar {

// The executable's entry: runs the program and never returns.
[[noreturn]] void main_entry();

// Puts the shell together (extensions in order, the status store, the dispatcher, the setup hook),
// builds the context on a thread with an 8 MiB stack, builds the application and runs its event
// loop; the process ends with the loop's exit code, or stops at a fatal fault.
[[noreturn]] void run();

}  // namespace pellomar
