#include "platform/free_memory.h"

#include <windows.h>

namespace pellomar::platform {

void release_free_memory() { HeapCompact(GetProcessHeap(), 0); }

// The process heap keeps no growing threshold of this kind.
void give_freed_memory_back_promptly() {}

}  // namespace pellomar::platform
