#pragma once
// Giving memory that the program has freed back to the system.

namespace pellomar::platform {

// Hands the free memory the allocator still keeps (freed large blocks held in its arenas) back to
// the system. Worth its cost after something large was freed, not after every call.
void release_free_memory();

// Keeps the allocator giving freed memory back as it goes. Left alone, glibc raises its thresholds
// after a large block is freed and then keeps tens of megabytes of free heap for good. Call once,
// at the start, before other threads run.
void give_freed_memory_back_promptly();

}  // namespace pellomar::platform
