// How the program's memory allocator is set up.
//
// Thread contract: any thread (the allocator takes its own locks). The program calls it
// first thing, so that every block freed afterwards follows it.
#pragma once

namespace marivell {

// Makes the allocator merge each freed small block at once, instead of keeping blocks in
// fast bins until a larger request merges all of them in one go. A list replaced by
// another frees tens of thousands of widgets over many short turns; with fast bins the
// first larger request after that (a paint of the new list) spent 20-40 ms merging them,
// one stall per new list. Does nothing outside glibc.
void tune_memory_allocator();

}  // namespace marivell
