// A 64-bit mixing function (splitmix64's finaliser): turns counters and seeds
// into well-spread pseudo-random bits, for the validation split, the epoch
// orders and the positions reflected.
#pragma once

#include <cstdint>

constexpr uint64_t mix64(uint64_t x) {
  x += 0x9E3779B97F4A7C15ull;
  x = (x ^ (x >> 30)) * 0xBF58476D1CE4E5B9ull;
  x = (x ^ (x >> 27)) * 0x94D049BB133111EBull;
  return x ^ (x >> 31);
}
