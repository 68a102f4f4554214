// Transposition table.
#pragma once

#include <cstddef>

void tt_allocate(size_t megabytes);
void tt_free();
void tt_clear();                 // clears in parallel on the pool's threads
void tt_clear_worker(int index); // the slice of thread `index`
