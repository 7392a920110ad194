// How the process takes memory from the system and gives it back.
#pragma once

namespace tarnwick::util {

// Sets the allocator up for serving: a page of a few hundred kilobytes and
// the buffers of a busy connection come from the heap and stay there while
// requests keep coming, instead of being mapped and faulted in afresh for
// each request (a fault per 4 KiB, which on a virtual machine costs more
// than writing the page). Call once, before the threads start.
void tune_allocator_for_serving();

// Returns the heap's free pages to the system: for a quiet spell after load.
void give_back_free_memory();

}  // namespace tarnwick::util
