#include "search/tt.h"

void tt_allocate(size_t) {}
void tt_free() {}
void tt_clear() {}
void tt_clear_worker(int) {}
