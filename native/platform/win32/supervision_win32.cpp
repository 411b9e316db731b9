#include "platform/supervision.h"

namespace pellomar::platform {

// The Windows core supervises no process (it builds no program), and the C runtime's few signals
// have no names of the system's to give.
std::string signal_name(int) { return {}; }

}  // namespace pellomar::platform
