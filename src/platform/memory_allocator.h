// How the program's memory allocator is set up.
//
// Thread contract: call once at the very start of the program, before any other thread
// runs.
#pragma once

namespace marivell {

// Makes the allocator merge each freed small block at once, instead of keeping blocks in
// fast bins until a larger request merges all of them in one go. A list replaced by
// another frees tens of thousands of widgets over many short turns; with fast bins the
// first larger request after that (a paint of the new list) spent 20-40 ms merging them,
// one stall per new list. Does nothing outside glibc.
void tune_memory_allocator();

}  // namespace marivell
