/*
 * Checks the attack tables, line and distance masks, piece-square values and score packing against
 * fixed expectations or a plain square-by-square walk. The tables are filled while the globals
 * here are initialised, before the tests run, and sq and bb turn names such as "e4" into squares
 * and sets.
 */
#include <gtest/gtest.h>

#include "board/bitboard.h"
#include "endgame/tables.h"
#include "board/psqt.h"

namespace {

const bool tablesReady = (tables_init(), true);

constexpr Square sq(const char* s) { return make_square(s[0] - 'a', s[1] - '1'); }

Bitboard bb(std::initializer_list<const char*> squares) {
  Bitboard b = 0;
  for (const char* s : squares) b |= 1ULL << sq(s);
  return b;
}

Bitboard ray_walk(const int dirs[4], Square s, Bitboard occ) {
  Bitboard a = 0;
  // The distance to the previous square reveals a wrap around the edge: from h1 (7), a step of 1
  // gives a2 (8), seven files away, so the ray ends.
  for (int i = 0; i < 4; ++i)
    for (Square t = s + dirs[i], p = s; t >= 0 && t < 64 && distance(t, p) == 1; p = t, t += dirs[i]) {
      // The blocker is added before the walk stops, because attacks include the first occupied
      // square.
      a |= 1ULL << t;
      if (occ & (1ULL << t)) break;
    }
  return a;
}

// Every subset of every mask must give the attack set of a direct ray walk;
// a wrong magic or offset shows up as a collision here.
TEST(Bitboard, MagicLookupMatchesRayWalkForEveryOccupancy) {
  const int rookDirs[4] = {8, 1, -8, -1}, bishopDirs[4] = {9, -7, -9, 7};
  for (Square s = 0; s < 64; ++s) {
    Bitboard b = 0;
    do {
      ASSERT_EQ(rook_attacks(s, b), ray_walk(rookDirs, s, b)) << "rook " << s;
      // Steps through the subsets of the mask and returns to 0 after the full one: mask 101 gives
      // 000, 001, 100, 101.
      b = (b - RookMasks[s]) & RookMasks[s];
    } while (b);
    b = 0;
    do {
      ASSERT_EQ(bishop_attacks(s, b), ray_walk(bishopDirs, s, b)) << "bishop " << s;
      b = (b - BishopMasks[s]) & BishopMasks[s];
    } while (b);
  }
}

TEST(Bitboard, RookOnA1) {
  EXPECT_EQ(popcount(rook_attacks(sq("a1"), 0)), 14);
  EXPECT_EQ(rook_attacks(sq("a1"), bb({"b1"})), (FileABB & ~bb({"a1"})) | bb({"b1"}));
}

// BetweenBB leaves out both ends while LineBB runs from edge to edge; both are empty for squares
// that share no line.
TEST(Bitboard, LinesAndBetween) {
  EXPECT_EQ(BetweenBB[sq("a1")][sq("h8")], bb({"b2", "c3", "d4", "e5", "f6", "g7"}));
  EXPECT_EQ(BetweenBB[sq("a1")][sq("b3")], 0u);
  EXPECT_EQ(BetweenBB[sq("e4")][sq("e5")], 0u);
  EXPECT_EQ(LineBB[sq("c3")][sq("e5")], bb({"a1", "b2", "c3", "d4", "e5", "f6", "g7", "h8"}));
  EXPECT_EQ(LineBB[sq("a1")][sq("b3")], 0u);
  EXPECT_EQ(LineBB[sq("e1")][sq("e8")], FileBB[4]);
}

TEST(Bitboard, StepAttacksDoNotWrap) {
  EXPECT_EQ(PawnAttacks[WHITE][sq("a2")], bb({"b3"}));
  EXPECT_EQ(PawnAttacks[BLACK][sq("h7")], bb({"g6"}));
  EXPECT_EQ(PawnAttacks[WHITE][sq("e8")], 0u);
  EXPECT_EQ(PseudoAttacks[KNIGHT][sq("h1")], bb({"f2", "g3"}));
  EXPECT_EQ(PseudoAttacks[KING][sq("a1")], bb({"a2", "b1", "b2"}));
  EXPECT_EQ(popcount(PseudoAttacks[KNIGHT][sq("d4")]), 8);
}

TEST(Bitboard, DistanceRingsAndForwardRanks) {
  EXPECT_EQ(DistanceRingBB[sq("e4")][1], PseudoAttacks[KING][sq("e4")]);
  EXPECT_EQ(DistanceRingBB[sq("a1")][7], (Rank8BB | FileHBB));
  EXPECT_EQ(ForwardRanksBB[WHITE][7], 0u);
  EXPECT_EQ(ForwardRanksBB[BLACK][0], 0u);
  EXPECT_EQ(ForwardRanksBB[WHITE][0], ~Rank1BB);
  EXPECT_EQ(ForwardFileBB[BLACK][sq("e4")], bb({"e3", "e2", "e1"}));
  // PawnAttackSpan covers the neighbouring files only, PassedPawnSpan the pawn's own file as well.
  EXPECT_EQ(PawnAttackSpan[WHITE][sq("a6")], bb({"b7", "b8"}));
  EXPECT_EQ(PassedPawnSpan[WHITE][sq("h6")], bb({"g7", "g8", "h7", "h8"}));
}

TEST(Psqt, ValuesAndMirroring) {
  EXPECT_EQ(psqt[W_PAWN][sq("e4")], make_score(166, 195));
  // Black on e5 mirrors white on e4, with the sign reversed.
  EXPECT_EQ(psqt[B_PAWN][sq("e5")], -make_score(166, 195));
  EXPECT_EQ(psqt[W_KNIGHT][sq("a1")], psqt[W_KNIGHT][sq("h1")]);
  EXPECT_NE(psqt[W_KNIGHT][sq("a1")], psqt[W_KNIGHT][sq("a8")]);
  EXPECT_EQ(NonPawnPieceValue[W_QUEEN], 2538);
  // Black's value sits 16 bits higher, so one integer can hold separate totals for both sides.
  EXPECT_EQ(NonPawnPieceValue[B_QUEEN], 2538 * 65536);
  EXPECT_EQ(PieceValue[EG][B_ROOK], 1380);
}

// A negative half can borrow from the other when packed, so mixed signs show whether both are
// recovered.
TEST(Score, PackingBorrowsAcrossHalves) {
  const int cases[][2] = {{0, 0}, {-1, 1}, {1, -1}, {-32000, 32000}, {12345, -23456}, {-5, -7}};
  for (auto& c : cases) {
    Score s = make_score(c[0], c[1]);
    EXPECT_EQ(mg_value(s), c[0]);
    EXPECT_EQ(eg_value(s), c[1]);
  }
  EXPECT_EQ(make_score(3, 5) + make_score(-4, 2), make_score(-1, 7));
}

}  // namespace
