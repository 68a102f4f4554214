// Transposition table: allocation, parallel clearing, probing, replacement
// and the conversion of mate scores between root and node distance.
#include "search/tt.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "core/platform.h"
#include "search/thread.h"

TranspositionTable TT;

namespace {

constexpr uint64_t MiB = uint64_t(1) << 20;
constexpr uint64_t ClearChunk = uint64_t(2) << 20;  // a thread clears whole 2 MiB blocks

// byteSize is 32 bits wide, so a table must stay below 4 GiB.
constexpr size_t MaxTableMB = 4095;

// The block starts on a 2 MiB boundary, which keeps every 32-byte cluster
// inside one cache line and lets the kernel back the table with huge pages
// (fewer TLB misses on the probe, the search's most frequent cache miss).
// tt_clear zeroes it afterwards on all threads.
void* allocate_block(size_t megabytes) {
  if (megabytes > MaxTableMB) return nullptr;
  const size_t size = (megabytes * MiB + HugePageSize - 1) / HugePageSize * HugePageSize;
  void* block = std::aligned_alloc(HugePageSize, size);
  if (block) advise_huge_pages(block, size);
  return block;
}

}  // namespace

void tt_allocate(size_t megabytes) {
  // A zero-sized table would leave no cluster to probe.
  if (megabytes == 0) megabytes = 1;
  void* block;
  while (!(block = allocate_block(megabytes))) {
    if (megabytes <= 1) {
      std::fputs("Failed to allocate even the minimum 1MB for transposition table.\n", stderr);
      std::exit(20);
    }
    std::fprintf(stderr,
                 "info string WARNING: Failed to allocate %lluMB for the transposition table - "
                 "retrying with %lluMB.\n",
                 (unsigned long long)megabytes, (unsigned long long)(megabytes / 2));
    std::fflush(stderr);
    megabytes /= 2;
  }
  TT.block = block;
  TT.clusters = static_cast<TableCluster*>(block);
  TT.numClusters = uint32_t(megabytes * (MiB / sizeof(TableCluster)));
  TT.byteSize = uint32_t(megabytes * MiB);
  tt_clear();
}

void tt_free() {
  std::free(TT.block);
  TT.block = nullptr;
  TT.clusters = nullptr;
  TT.numClusters = 0;
  TT.byteSize = 0;
}

void tt_clear() {
  if (!TT.clusters) return;
  if (Threads.threadCount == 0) {  // no pool yet: this thread does it all
    tt_clear_worker(0);
    return;
  }
  for (int i = 0; i < Threads.threadCount; i++)
    thread_wake_up(Threads.threadPositions[i], ACTION_CLEAR);
  for (int i = 0; i < Threads.threadCount; i++)
    thread_wait_until_sleeping(Threads.threadPositions[i]);
}

void tt_clear_worker(int index) {
  if (!TT.clusters) return;
  const uint64_t n = Threads.threadCount > 0 ? uint64_t(Threads.threadCount) : 1;
  const uint64_t total = uint64_t(TT.numClusters) * sizeof(TableCluster);
  const uint64_t slice = (total + n - 1) / n;
  const uint64_t span = (slice + ClearChunk - 1) / ClearChunk * ClearChunk;
  uint64_t start = uint64_t(index) * span;
  uint64_t end = start + span;
  if (start > total) start = total;
  if (end > total) end = total;
  if (end > start) std::memset(reinterpret_cast<char*>(TT.clusters) + start, 0, end - start);
}

TableEntry* tt_probe(Key key, bool* found) {
  TableEntry* const tte = tt_cluster(key)->entry;
  const uint16_t tag = uint16_t(key);

  for (int i = 0; i < 3; i++)
    if (tte[i].tag == tag || !tte[i].depthPlus7) {
      tte[i].ageBound = uint8_t((tte[i].ageBound & 7) | TT.age);
      *found = tte[i].depthPlus7 != 0;
      return &tte[i];
    }

  // No match and no empty slot: evict the slot of least worth, where every
  // search since its last write or hit costs it 8 plies of depth.
  auto worth = [](const TableEntry& e) {
    return int(e.depthPlus7) - ((263 + TT.age - e.ageBound) & 0xF8);
  };
  TableEntry* victim = &tte[0];
  for (int i = 1; i < 3; i++)
    if (worth(tte[i]) < worth(*victim)) victim = &tte[i];
  *found = false;
  return victim;
}

void tt_store(TableEntry* e, Key key, Value value, bool pv, int bound, Depth depth, Move move,
              Value eval) {
  const uint16_t tag = uint16_t(key);

  // Keep the old move when the same position comes back without one.
  if (move || tag != e->tag) e->move = uint16_t(move);

  // A shallower non-exact result for the same position does not displace a
  // deeper one.
  if (tag != e->tag || depth + 7 > int(e->depthPlus7) - 4 || bound == BOUND_EXACT) {
    e->tag = tag;
    e->depthPlus7 = uint8_t(depth + 7);
    e->ageBound = uint8_t(TT.age | (int(pv) << 2) | (bound & 3));
    e->value = int16_t(value);
    e->eval = int16_t(eval);
  }
}

int tt_hashfull() {
  if (!TT.clusters) return 0;
  int count = 0;
  for (int i = 0; i < 333; i++)
    for (const TableEntry& e : TT.clusters[i].entry)
      count += e.depthPlus7 && (e.ageBound & 0xF8) == TT.age;
  return count * 1000 / 999;
}

// Mate and tablebase scores are stored relative to the node, not the root.
Value value_to_tt(Value v, int ply) {
  if (v >= VALUE_WIN_FLOOR) return v + ply;
  if (v <= -VALUE_WIN_FLOOR) return v - ply;
  return v;
}

Value value_from_tt(Value v, int ply, int rule50) {
  if (v == VALUE_NONE) return v;
  if (v >= VALUE_WIN_FLOOR) {
    // A mate that the fifty-move rule would cut off is worth no more than a
    // tablebase win.
    if (v >= VALUE_MATE_FLOOR && VALUE_MATE - v > 99 - rule50) return VALUE_MATE_FLOOR - 1;
    return v - ply;
  }
  if (v <= -VALUE_WIN_FLOOR) {
    if (v <= -VALUE_MATE_FLOOR && v + VALUE_MATE > 99 - rule50)
      return -(VALUE_MATE_FLOOR - 1);
    return v + ply;
  }
  return v;
}
