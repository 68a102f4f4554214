// Retrograde solver: every position of a material combination in the
// generator's own layout, with the win/draw/loss value under the 50-move rule
// and its distance to zeroing (the "DTZ scale"), or the distance to mate.
#pragma once

#include <cstdint>
#include <memory>
#include <unordered_map>
#include <vector>

#include "material.h"

// Array values, the same for both metrics.
constexpr uint16_t V_UNKNOWN = 0, V_DRAW = 0xFFFE, V_ILLEGAL = 0xFFFF;
constexpr uint16_t V_WIN = 0x4000, V_LOSS = 0x8000;
inline bool v_win(uint16_t v) { return (v & 0xC000) == V_WIN; }
inline bool v_loss(uint16_t v) { return (v & 0xC000) == V_LOSS; }
inline int v_dist(uint16_t v) { return v & 0x3FFF; }
// On the DTZ scale a win at distance d (plies to the zeroing move that keeps
// it, mate counting as zeroing) is a real win up to 100 plies and a win spoilt
// by the 50-move rule beyond; wins reached only through such a spoilt win
// after a zeroing move count from 101. Losses alike.
inline int v_wdl(uint16_t v) {
  if (v_win(v)) return v_dist(v) <= 100 ? 2 : 1;
  if (v_loss(v)) return v_dist(v) <= 100 ? -2 : -1;
  return 0;
}

enum Metric { METRIC_DTZ = 0, METRIC_DTM = 1 };

// Layout: pawnless tables put the white king in the triangle a1-d1-d4 (10
// squares) and the other pieces on raw squares; pawn tables are split into
// blocks by the pawns (the first pawn on files a-d), each block holding the
// kings and pieces on raw squares, so that a move of a piece stays inside its
// block and a pawn move leaves it for a block solved before.
struct Table {
  Material mat;
  uint64_t inner = 0, blocks = 1, size = 0;  // positions per block, blocks, per side
  std::vector<uint16_t> dtz[2], dtm[2];      // by side to move
  // Index of the position with the given squares by slot (brought into the
  // layout's symmetry), and back.
  uint64_t index(const int* sq) const;
  void squares(uint64_t idx, int* sq) const;
};

void table_layout(Table* t, const Material& m);

// Finished tables, found by their material in either colour orientation.
struct Registry {
  std::vector<std::unique_ptr<Table>> tables;
  // Tables another registry owns: a fixed view of it for a table built while
  // that one grows.
  std::vector<Table*> borrowed;
  std::unordered_map<uint64_t, std::pair<Table*, bool>> bySignature;
  void add(std::unique_ptr<Table> t);
  void borrow(Table* t);
  // Table of the multiset of piece codes; flip tells that its colours are
  // exchanged. Null if none.
  const Table* find(const Piece* codes, int n, bool* flip) const;
  const Table* find(const std::string& name) const;
};

// Solves one metric of t; every table a capture or promotion leads to must be
// in reg. Uses `threads` threads.
void solve_table(Table* t, const Registry& reg, Metric metric, int threads);

// Value, from the mover's side, of the best zeroing move of a legal position
// (captures only when capturesOnly), as the array value the position would
// have through it alone; V_UNKNOWN when there is no such move.
uint16_t best_zeroing(const Table* t, const Registry& reg, Metric metric, const int* sq, int stm,
                      bool capturesOnly);

// Whether the squares by slot, with this side to move, form a legal position
// of the table's material (distinct squares, side not to move not in check).
bool position_legal(const Table* t, const int* sq, int stm);
