// The program's wiring: the station's modules on the GTK shell.
#pragma once

namespace pellomar {

// The executable's entry: never returns. The process that was started supervises the station:
// it runs it in a process of its own and starts it again after a crash; that process runs it.
[[noreturn]] void main_entry();

// Puts the shell together (extensions in order, the status store, the dispatcher, the setup hook),
// builds the context on a thread with an 8 MiB stack, builds the application and runs its event
// loop; the process ends with the loop's exit code, or stops at a fatal fault. `again`: a start
// after a crash, which ends with 0, telling nothing, when another copy runs.
[[noreturn]] void run(bool again);

}  // namespace pellomar
