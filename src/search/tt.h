// Transposition table: 32-byte clusters of three 10-byte entries.
#pragma once

#include <cstddef>
#include <cstdint>

#include "core/types.h"

struct __attribute__((packed)) TableEntry {
  uint16_t tag;        // low 16 bits of the key
  uint8_t depthPlus7;  // 0 = empty slot
  uint8_t ageBound;    // bits 0-1 bound, bit 2 PV, bits 3-7 age
  uint16_t move;
  int16_t value;
  int16_t eval;
};
static_assert(sizeof(TableEntry) == 10);

struct TableCluster {
  TableEntry entry[3];
  char padding[2];
};
static_assert(sizeof(TableCluster) == 32);

struct TranspositionTable {
  uint32_t numClusters;
  TableCluster* clusters;
  void* block;
  uint32_t byteSize;
  uint8_t age;
};

extern TranspositionTable TT;

constexpr int BOUND_NONE = 0, BOUND_UPPER = 1, BOUND_LOWER = 2, BOUND_EXACT = 3;

void tt_allocate(size_t megabytes);
void tt_free();
void tt_clear();                  // clears in parallel on the pool's threads
void tt_clear_worker(int index);  // the slice of thread `index`
TableEntry* tt_probe(Key key, bool* found);
void tt_store(TableEntry* e, Key key, Value value, bool pv, int bound, Depth depth, Move move,
              Value eval);
int tt_hashfull();
Value value_to_tt(Value v, int ply);
Value value_from_tt(Value v, int ply, int rule50);

// The cluster is the high half of the 128-bit product key * numClusters.
inline TableCluster* tt_cluster(Key key) {
  return &TT.clusters[uint64_t((unsigned __int128)key * TT.numClusters >> 64)];
}
inline void tt_prefetch(Key key) { __builtin_prefetch(tt_cluster(key)); }

inline Move tte_move(const TableEntry* e) { return e->move; }
inline Value tte_value(const TableEntry* e) { return e->value; }
inline Value tte_eval(const TableEntry* e) { return e->eval; }
inline Depth tte_depth(const TableEntry* e) { return Depth(e->depthPlus7) - 7; }
inline int tte_bound(const TableEntry* e) { return e->ageBound & 3; }
inline bool tte_is_pv(const TableEntry* e) { return (e->ageBound & 4) != 0; }
