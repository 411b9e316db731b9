#include "platform/free_memory.h"

#include <windows.h>

namespace pellomar::platform {

void release_free_memory() { HeapCompact(GetProcessHeap(), 0); }

}  // namespace pellomar::platform
