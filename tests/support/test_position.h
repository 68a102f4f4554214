// A self-contained Position for tests: its own aligned ply stack and move
// buffer, set up from a FEN at the root entry the way the command loop does it.
#pragma once

#include <string>
#include <vector>

#include "board/position.h"
#include "endgame/tables.h"

constexpr Square sq(const char* s) { return make_square(s[0] - 'a', s[1] - '1'); }

// The FEN of `pieces` (FEN letters) put on random squares drawn from `seed`,
// with a random side to move and no castling; empty when two pieces drew the
// same square. Whether the position is legal is for the caller to check.
inline std::string random_placement_fen(const char* pieces, uint32_t& seed) {
  auto next = [&] { return (seed = seed * 1664525 + 1013904223) >> 8; };
  char board[64] = {};
  bool clash = false;
  for (const char* c = pieces; *c; c++) {
    const uint32_t s = next() % 64;
    clash |= board[s] != 0;
    board[s] = *c;
  }
  if (clash) return "";
  std::string fen;
  for (int r = 7; r >= 0; r--) {
    int empty = 0;
    for (int f = 0; f < 8; f++) {
      const char c = board[r * 8 + f];
      if (!c) {
        empty++;
        continue;
      }
      if (empty) fen += char('0' + empty);
      empty = 0;
      fen += c;
    }
    if (empty) fen += char('0' + empty);
    if (r) fen += '/';
  }
  return fen + (next() % 2 ? " w - - 0 1" : " b - - 0 1");
}

inline std::string fen_of(const Position& pos) {
  char buf[128];
  pos_fen(&pos, buf);
  return buf;
}

// A move in UCI form; castling as e1g1 in standard chess or as king takes rook.
inline Move parse_move(const Position& pos, const char* s) {
  Square from = sq(s), to = sq(s + 2);
  Piece pc = pos.board[from];
  Color us = stm(&pos);
  if (s[4]) {
    PieceType pt = s[4] == 'n' ? KNIGHT : s[4] == 'b' ? BISHOP : s[4] == 'r' ? ROOK : QUEEN;
    return make_promotion(from, to, pt);
  }
  if (type_of_piece(pc) == KING) {
    if (pos.board[to] == make_piece(us, ROOK)) return make_special(CASTLING, from, to);
    if (!pos.chess960 && file_distance(from, to) == 2)
      return make_special(CASTLING, from, pos.castlingRookSquare[(to > from ? 1 : 2) << (2 * us)]);
  }
  if (type_of_piece(pc) == PAWN && pos.st->epSquare && to == pos.st->epSquare)
    return make_special(EN_PASSANT, from, to);
  return make_move(from, to);
}

struct TestPosition {
  static constexpr int StackSize = 256;  // room above the root entry for deep lines
  static constexpr int BufferSize = 10000;

  Position* pos;
  Position& position;

  explicit TestPosition(const char* fen, bool chess960 = false)
      : pos(root_position_alloc(StackSize, BufferSize)), position(*pos) {
    tables_init();
    pos_set(pos, fen, chess960);
  }
  ~TestPosition() { position_free(pos); }
  TestPosition(const TestPosition&) = delete;
  TestPosition& operator=(const TestPosition&) = delete;
  // A new root from a FEN on the same record.
  void set(const char* fen, bool chess960 = false) {
    pos_reset_root(pos);
    pos_set(pos, fen, chess960);
  }
};
