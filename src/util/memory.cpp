#include "util/memory.hpp"

#include <malloc.h>

namespace tarnwick::util {

void tune_allocator_for_serving() {
    // Blocks up to 1 MiB come from the heap; larger pages render on their
    // own queue and are rare. The heap keeps up to 16 MiB of free top
    // between requests; give_back_free_memory() returns it when the server
    // is quiet.
    ::mallopt(M_MMAP_THRESHOLD, 1024 * 1024);
    ::mallopt(M_TRIM_THRESHOLD, 16 * 1024 * 1024);
}

void give_back_free_memory() { ::malloc_trim(0); }

}  // namespace tarnwick::util
