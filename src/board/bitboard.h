// Bitboard tables, magic sliding attacks and bit operations.
#pragma once

#include "core/types.h"

// Bit 0 is a1 and each rank takes eight bits, so a file repeats one bit per byte and a rank is one
// whole byte.
constexpr Bitboard FileABB = 0x0101010101010101ULL;
constexpr Bitboard FileHBB = FileABB << 7;
constexpr Bitboard Rank1BB = 0xFFULL;
constexpr Bitboard Rank8BB = Rank1BB << 56;
// The lowest byte, 0x55, sets a1, c1, e1 and g1; the next, 0xAA, sets b2, d2, f2 and h2.
constexpr Bitboard DarkSquares = 0xAA55AA55AA55AA55ULL;

extern uint8_t PopCnt16[1 << 16];
extern uint8_t SquareDistance[64][64];
extern Bitboard SquareBB[65];
extern Bitboard FileBB[8];
extern Bitboard RankBB[8];
extern Bitboard ForwardRanksBB[2][8];
extern Bitboard ForwardFileBB[2][64];
extern Bitboard PawnAttackSpan[2][64];
extern Bitboard PassedPawnSpan[2][64];
extern Bitboard PawnAttacks[2][64];
extern Bitboard PseudoAttacks[8][64];
extern Bitboard DistanceRingBB[64][8];
extern Bitboard LineBB[64][64];
extern Bitboard BetweenBB[64][64];

extern Bitboard RookMasks[64], BishopMasks[64];
extern uint64_t RookMagics[64], BishopMagics[64];
extern Bitboard* RookAttacks[64];
extern Bitboard* BishopAttacks[64];
extern Bitboard AttacksTable[88772];

void bitboards_init();

inline Bitboard sq_bb(Square s) { return SquareBB[s]; }

// Keeps only the relevant blockers and uses the top 12 bits of the product as index. The result
// includes the first blocker on each ray whatever its colour, so callers must mask out their own
// pieces.
inline Bitboard rook_attacks(Square s, Bitboard occ) {
  return RookAttacks[s][((occ & RookMasks[s]) * RookMagics[s]) >> 52];
}
inline Bitboard bishop_attacks(Square s, Bitboard occ) {
  return BishopAttacks[s][((occ & BishopMasks[s]) * BishopMagics[s]) >> 55];
}
inline Bitboard queen_attacks(Square s, Bitboard occ) {
  return rook_attacks(s, occ) | bishop_attacks(s, occ);
}
inline Bitboard knight_attacks(Square s) { return PseudoAttacks[KNIGHT][s]; }
inline Bitboard king_attacks(Square s) { return PseudoAttacks[KING][s]; }
// Also answers the reverse question: a pawn of the other colour attacks s exactly from these
// squares.
inline Bitboard pawn_attacks(Color c, Square s) { return PawnAttacks[c][s]; }

// Attacks of a non-pawn piece type from s under occupancy occ.
inline Bitboard attacks_bb(PieceType pt, Square s, Bitboard occ) {
  switch (pt) {
    case BISHOP: return bishop_attacks(s, occ);
    case ROOK: return rook_attacks(s, occ);
    case QUEEN: return queen_attacks(s, occ);
    default: return PseudoAttacks[pt][s];
  }
}

// The table-based count gives the same result as the hardware instruction,
// which the compiler emits for __builtin_popcountll on this target.
inline int popcount(Bitboard b) { return __builtin_popcountll(b); }
// b must not be empty: the builtin has no defined result for 0. The same holds for msb and
// pop_lsb.
inline Square lsb(Bitboard b) { return __builtin_ctzll(b); }
// For values 0 to 63, 63 ^ n equals 63 - n. With b = 0x90 there are 56 leading zeros, giving
// square 7.
inline Square msb(Bitboard b) { return 63 ^ __builtin_clzll(b); }
// b & (b - 1) clears the lowest set bit: 0b1100 returns 2 and leaves 0b1000.
inline Square pop_lsb(Bitboard& b) {
  Square s = lsb(b);
  b &= b - 1;
  return s;
}
inline bool more_than_one(Bitboard b) { return (b & (b - 1)) != 0; }
// s3 may lie anywhere on the full line, not just between the others. False whenever s1 and s2
// share no line.
inline bool aligned(Square s1, Square s2, Square s3) { return (LineBB[s1][s2] & SquareBB[s3]) != 0; }
inline int distance(Square a, Square b) { return SquareDistance[a][b]; }
inline int file_distance(Square a, Square b) {
  int d = file_of(a) - file_of(b);
  return d < 0 ? -d : d;
}
inline int rank_distance(Square a, Square b) {
  int d = rank_of(a) - rank_of(b);
  return d < 0 ? -d : d;
}

// Shift by a square-number step without wrapping across the a/h files.
template <int D>
constexpr Bitboard shift_bb(Bitboard b) {
  // Sideways steps first drop the file that would wrap: without the mask, a2 (8) plus 7 would
  // become h2 (15). Bits pushed past the first or last rank fall out of the 64-bit value.
  // Unsupported steps give an empty set.
  if constexpr (D == 8) return b << 8;
  else if constexpr (D == -8) return b >> 8;
  else if constexpr (D == 16) return b << 16;
  else if constexpr (D == -16) return b >> 16;
  else if constexpr (D == 1) return (b & ~FileHBB) << 1;
  else if constexpr (D == -1) return (b & ~FileABB) >> 1;
  else if constexpr (D == 9) return (b & ~FileHBB) << 9;
  else if constexpr (D == 7) return (b & ~FileABB) << 7;
  else if constexpr (D == -7) return (b & ~FileHBB) >> 7;
  else if constexpr (D == -9) return (b & ~FileABB) >> 9;
  else return 0;
}

inline Bitboard pawn_attacks_bb(Color c, Bitboard b) {
  return c == WHITE ? shift_bb<9>(b) | shift_bb<7>(b) : shift_bb<-7>(b) | shift_bb<-9>(b);
}
// Squares attacked from both sides at once, as e5 is by white pawns on d4 and f4.
inline Bitboard pawn_double_attacks_bb(Color c, Bitboard b) {
  return c == WHITE ? shift_bb<9>(b) & shift_bb<7>(b) : shift_bb<-7>(b) & shift_bb<-9>(b);
}
// On the a and h files only one neighbour remains, because shift_bb drops the other.
inline Bitboard adjacent_files_bb(File f) {
  return shift_bb<1>(FileBB[f]) | shift_bb<-1>(FileBB[f]);
}
