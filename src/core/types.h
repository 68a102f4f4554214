// Core encodings shared by every module: squares, colours, pieces, moves,
// values and packed middle-game/end-game scores.
#pragma once

#include <cstdint>
#include <cstddef>

using Bitboard = uint64_t;
using Key = uint64_t;
using Square = int;
using File = int;
using Rank = int;
using Color = int;
using PieceType = int;
using Piece = int;
using Move = uint32_t;   // 16 bits used
using Value = int32_t;
using Score = int32_t;   // eg * 65536 + mg
using Depth = int;

constexpr Square SQ_A1 = 0, SQ_B1 = 1, SQ_C1 = 2, SQ_D1 = 3, SQ_E1 = 4, SQ_F1 = 5, SQ_G1 = 6,
                 SQ_H1 = 7;
constexpr Square SQ_A8 = 56, SQ_H8 = 63;
// One past the last square, so it needs a seventh bit and cannot be stored in a move's six-bit
// square fields.
constexpr Square SQ_NONE = 64;

constexpr Color WHITE = 0, BLACK = 1;

constexpr PieceType NO_PIECE_TYPE = 0, PAWN = 1, KNIGHT = 2, BISHOP = 3, ROOK = 4, QUEEN = 5,
                    KING = 6;

constexpr Piece NO_PIECE = 0;
constexpr Piece W_PAWN = 1, W_KNIGHT = 2, W_BISHOP = 3, W_ROOK = 4, W_QUEEN = 5, W_KING = 6;
// Each black code is the white one plus 8: bits 0-2 hold the type and bit 3 the colour. Codes 7, 8
// and 15 stay unused.
constexpr Piece B_PAWN = 9, B_KNIGHT = 10, B_BISHOP = 11, B_ROOK = 12, B_QUEEN = 13, B_KING = 14;

// Indexed by piece code, hence the blanks at 0, 7 and 8.
constexpr const char PieceToChar[] = " PNBRQK  pnbrqk";

// Move types, in bits 14-15.
constexpr Move NORMAL = 0, PROMOTION = 1 << 14, EN_PASSANT = 2 << 14, CASTLING = 3 << 14;
// Both have equal from and to squares (65 is 1 << 6 | 1), which is how move_is_ok rejects them.
constexpr Move MOVE_NONE = 0, MOVE_NULL = 65;

constexpr int MAX_MOVES = 256;
constexpr int MAX_PLY = 246;

constexpr Value VALUE_ZERO = 0, VALUE_DRAW = 0;
constexpr Value VALUE_DECISIVE = 10000;
constexpr Value VALUE_MATE = 32000;
constexpr Value VALUE_INFINITE = 32001;
constexpr Value VALUE_NONE = 32002;
constexpr Value VALUE_MATE_FLOOR = VALUE_MATE - MAX_PLY;       // 31754
constexpr Value VALUE_WIN_FLOOR = VALUE_MATE_FLOOR - MAX_PLY;  // 31508

constexpr Value PawnValueMg = 126, PawnValueEg = 208;
constexpr Value KnightValueMg = 781, KnightValueEg = 854;
constexpr Value BishopValueMg = 825, BishopValueEg = 915;
constexpr Value RookValueMg = 1276, RookValueEg = 1380;
constexpr Value QueenValueMg = 2538, QueenValueEg = 2682;

constexpr int MG = 0, EG = 1;

struct ScoredMove {
  Move move;
  int32_t value;
};

// --- squares, files, ranks -------------------------------------------------

constexpr File file_of(Square s) { return s & 7; }
constexpr Rank rank_of(Square s) { return s >> 3; }
constexpr Square make_square(File f, Rank r) { return (r << 3) + f; }
// XOR with 56 flips the rank and keeps the file, so for BLACK e2 (12) becomes e7 (52); applying it
// twice restores the square.
constexpr Square relative_square(Color c, Square s) { return s ^ (c * 56); }
constexpr Rank relative_rank(Color c, Rank r) { return r ^ (c * 7); }
constexpr Rank relative_rank_of(Color c, Square s) { return relative_rank(c, rank_of(s)); }
constexpr int pawn_push(Color c) { return c == WHITE ? 8 : -8; }

// --- pieces ------------------------------------------------------------------

constexpr PieceType type_of_piece(Piece pc) { return pc & 7; }
// NO_PIECE also gives WHITE, so test for an empty square first.
constexpr Color color_of(Piece pc) { return pc >> 3; }
constexpr Piece make_piece(Color c, PieceType pt) { return (c << 3) + pt; }

// --- moves -------------------------------------------------------------------

constexpr Square to_sq(Move m) { return m & 0x3F; }
constexpr Square from_sq(Move m) { return (m >> 6) & 0x3F; }
constexpr int from_to(Move m) { return m & 0xFFF; }
// The result stays in bits 14-15: compare it with the move type constants, not with 0 to 3.
constexpr Move type_of_move(Move m) { return m & (3 << 14); }
constexpr PieceType promotion_type(Move m) { return ((m >> 12) & 3) + KNIGHT; }
constexpr Move make_move(Square from, Square to) { return Move(to | (from << 6)); }
constexpr Move make_special(Move type, Square from, Square to) {
  return Move(type | (from << 6) | to);
}
// pt must be KNIGHT to QUEEN, stored as 0 to 3; KING would give 4, which spills into the type bits
// and reads back as a knight. Promoting e7 (52) to e8 (60) with a queen gives 16384 + 12288 + 3328
// + 60 = 32060.
constexpr Move make_promotion(Square from, Square to, PieceType pt) {
  return Move(PROMOTION | ((pt - KNIGHT) << 12) | (from << 6) | to);
}
constexpr bool move_is_ok(Move m) { return from_sq(m) != to_sq(m); }

// --- packed scores -----------------------------------------------------------

constexpr Score make_score(int mg, int eg) {
  // Shifting as unsigned keeps a negative eg well defined. A negative mg borrows one from the
  // upper half: mg -5 with eg 10 packs to 655355, whose upper half is 9.
  return Score(int32_t(uint32_t(eg) << 16) + mg);
}
// Adding 0x8000 undoes that borrow before the shift: 655355 + 32768 = 688123, and its upper half
// is 10 again.
constexpr Value eg_value(Score s) { return Value(int16_t(uint16_t(uint32_t(s + 0x8000) >> 16))); }
constexpr Value mg_value(Score s) { return Value(int16_t(uint16_t(uint32_t(s)))); }

// --- mate scores ---------------------------------------------------------------

constexpr Value mate_in(int ply) { return VALUE_MATE - ply; }
// The negated mate_in of the same ply; a later mate scores higher for the side being mated.
constexpr Value mated_in(int ply) { return -VALUE_MATE + ply; }
