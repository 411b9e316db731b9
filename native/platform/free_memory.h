#pragma once
// Giving memory that the program has freed back to the system.

namespace pellomar::platform {

// Hands the free memory the allocator still keeps (freed large blocks held in its arenas) back to
// the system. Worth its cost after something large was freed, not after every call.
void release_free_memory();

}  // namespace pellomar::platform
