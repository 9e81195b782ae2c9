#include "platform/memory_allocator.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <vector>

#if defined(__GLIBC__)
#include <malloc.h>
#endif

namespace marivell {
namespace {

#if defined(__GLIBC__)
// Freed small blocks are merged at once, not kept in fast bins for one large merge later
// (the stall after a replaced list's widgets were deleted).
TEST(memory_allocator, freed_small_blocks_wait_in_no_fast_bin) {
    tune_memory_allocator();
    std::vector<void*> blocks;
    for (int i = 0; i < 20000; ++i) blocks.push_back(std::malloc(40));
    // Blocks that other threads' arenas held in fast bins before the call stay there (with
    // the whole binary run as one process): the count must not grow.
    const struct mallinfo2 before = mallinfo2();
    // Every other one, so that the freed blocks have neighbours in use.
    for (size_t i = 0; i < blocks.size(); i += 2) std::free(blocks[i]);
    const struct mallinfo2 after = mallinfo2();
    for (size_t i = 1; i < blocks.size(); i += 2) std::free(blocks[i]);
    EXPECT_LE(after.smblks, before.smblks);
    EXPECT_LE(after.fsmblks, before.fsmblks);
}
#endif

}  // namespace
}  // namespace marivell
