#include "platform/memory_allocator.h"

#include <cstdlib>   // defines __GLIBC__ where it applies

#if defined(__GLIBC__)
#include <malloc.h>
#endif

namespace marivell {

void tune_memory_allocator() {
#if defined(__GLIBC__)
    // 0: no fast bins. The thread caches in front of the bins stay.
    mallopt(M_MXFAST, 0);
#endif
}

}  // namespace marivell
