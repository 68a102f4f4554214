// Arrays of a whole table (the solver's values, cached arrays, the writer's
// constraints), which the solver and the writer read at random.
#pragma once

#include <cstddef>
#include <vector>

#include "core/platform.h"

// Makes v n copies of fill, on huge pages where the kernel grants them:
// advised before the first touch, which is when pages are chosen.
template <class T>
void assign_large(std::vector<T>& v, size_t n, T fill) {
  std::vector<T>().swap(v);
  v.reserve(n);
  advise_huge_pages(v.data(), n * sizeof(T));
  v.assign(n, fill);
}
