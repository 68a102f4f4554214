// Transposition table.
#pragma once

#include <cstddef>

void tt_allocate(size_t megabytes);
void tt_free();
