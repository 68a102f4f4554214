/*
 * Keeps the output lock and the clock, and builds position records from three heap blocks freed
 * together.
 */
#include "frontend/misc.h"

#include <sys/time.h>

#include <cstdio>
#include <cstdlib>

#include "board/position.h"

std::mutex ioMutex;

uint64_t now_ms() {
  timeval tv;
  gettimeofday(&tv, nullptr);
  // 2 s and 345678 us give 2345.
  return uint64_t(tv.tv_sec) * 1000 + uint64_t(tv.tv_usec) / 1000;
}

Position* position_alloc(int plies, int moves) {
  Position* pos = static_cast<Position*>(calloc(1, sizeof(Position)));
  // Over-allocated so that the stack can start on a cache line.
  void* block = calloc(1, size_t(plies) * sizeof(PlyState) + 63);
  ScoredMove* buffer = static_cast<ScoredMove*>(calloc(size_t(moves), sizeof(ScoredMove)));
  if (!pos || !block || !buffer) {
    fputs("Failed to allocate memory for a position.\n", stderr);
    exit(20);
  }
  pos->plyStackBlock = block;
  // Rounds up to a multiple of 64: an address ending in 0x10 moves to 0x40, within the 63 spare
  // bytes.
  pos->plyStack = reinterpret_cast<PlyState*>((uintptr_t(block) + 63) & ~uintptr_t(63));
  pos->moveBuffer = buffer;
  return pos;
}

void position_free(Position* pos) {
  if (!pos) return;
  // The raw block is what calloc returned; plyStack may point inside it and cannot be freed.
  free(pos->plyStackBlock);
  free(pos->moveBuffer);
  free(pos);
}
