#include "search/tt.h"

void tt_allocate(size_t) {}
void tt_free() {}
