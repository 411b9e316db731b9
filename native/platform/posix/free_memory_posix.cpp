#include "platform/free_memory.h"

#include <cstdlib>  // defines __GLIBC__ on glibc

#if defined(__GLIBC__)
#include <malloc.h>
#endif

namespace pellomar::platform {

void release_free_memory() {
#if defined(__GLIBC__)
  malloc_trim(0);
#endif
}

void give_freed_memory_back_promptly() {
#if defined(__GLIBC__)
  // Setting the trim threshold fixes it and the mmap threshold at their start values (128 KiB).
  mallopt(M_TRIM_THRESHOLD, 128 * 1024);
#endif
}

}  // namespace pellomar::platform
