#include "platform/free_memory.h"

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <vector>

#include <gtest/gtest.h>

namespace pellomar {

// Resident kilobytes of this process, as the kernel counts them.
static long resident_kib() {
  std::ifstream status("/proc/self/status");
  for (std::string line; std::getline(status, line);)
    if (line.starts_with("VmRSS:")) return std::stol(line.substr(6));
  return -1;
}

TEST(release_free_memory, gives_blocks_the_allocator_kept_back_to_the_system) {
#if !defined(__GLIBC__)
  GTEST_SKIP() << "only glibc keeps freed blocks in this way";
#else
  // Blocks under the allocator's mmap threshold, every other one kept, so freeing the rest
  // leaves holes in its heap that it keeps instead of shrinking the heap's top.
  constexpr size_t BLOCK = 64 * 1024;
  constexpr size_t PAIRS = 1024;  // 64 MiB freed
  std::vector<void*> freed;
  std::vector<void*> kept;
  for (size_t i = 0; i < PAIRS; ++i) {
    for (auto* list : {&freed, &kept}) {
      list->push_back(std::malloc(BLOCK));
      std::memset(list->back(), 1, BLOCK);
    }
  }
  for (void* block : freed) std::free(block);
  const long before = resident_kib();
  platform::release_free_memory();
  const long after = resident_kib();
  for (void* block : kept) std::free(block);
  EXPECT_LT(after, before - 32 * 1024) << "resident " << before << " KiB before, " << after << " KiB after";
#endif
}

TEST(give_freed_memory_back_promptly, a_freed_heap_top_goes_back_after_a_large_block_was_freed) {
#if !defined(__GLIBC__)
  GTEST_SKIP() << "only glibc raises its thresholds in this way";
#else
  platform::give_freed_memory_back_promptly();
  // Freeing a 20 MiB block, which the allocator maps on its own, would raise its thresholds so
  // that a heap top under 40 MiB is kept.
  std::free(std::memset(std::malloc(20 << 20), 1, 20 << 20));
  constexpr size_t BLOCK = 64 * 1024;
  std::vector<void*> blocks(30 * 16);  // 30 MiB
  for (void*& block : blocks) block = std::memset(std::malloc(BLOCK), 1, BLOCK);
  const long before = resident_kib();
  for (auto block = blocks.rbegin(); block != blocks.rend(); ++block) std::free(*block);
  const long after = resident_kib();
  EXPECT_LT(after, before - 15 * 1024) << "resident " << before << " KiB before, " << after << " KiB after";
#endif
}

}  // namespace pellomar
