// KPK bitbase: compared position by position with a solver written here
// from the rules of chess, plus the layout of the bit table.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <vector>

#include "board/bitboard.h"
#include "endgame/bitbase.h"
#include "test_position.h"

namespace {

// --- an independent KPK solver --------------------------------------------
// Plain square arithmetic and legal chess moves, no engine tables: white
// wins if it can force promotion to a queen or rook that black can neither
// take at once nor answer with stalemate (KQK and KRK are then won), or mate.

int file(int s) { return s % 8; }
int rank(int s) { return s / 8; }
int king_dist(int a, int b) { return std::max(std::abs(file(a) - file(b)), std::abs(rank(a) - rank(b))); }
bool pawn_hits(int pawn, int s) { return rank(s) == rank(pawn) + 1 && std::abs(file(s) - file(pawn)) == 1; }

std::vector<int> king_steps(int k) {
  std::vector<int> out;
  for (int df = -1; df <= 1; ++df)
    for (int dr = -1; dr <= 1; ++dr) {
      const int f = file(k) + df, r = rank(k) + dr;
      if ((df || dr) && f >= 0 && f < 8 && r >= 0 && r < 8) out.push_back(r * 8 + f);
    }
  return out;
}

// Whether a queen (or rook) on q, with the white king on wk as the only
// other blocker, attacks s.
bool slider_hits(int q, bool diagonals, int wk, int s) {
  const int df = file(s) - file(q), dr = rank(s) - rank(q);
  if (s == q || !(df == 0 || dr == 0 || (diagonals && std::abs(df) == std::abs(dr)))) return false;
  const int sf = (df > 0) - (df < 0), sr = (dr > 0) - (dr < 0);
  for (int t = q + sr * 8 + sf; t != s; t += sr * 8 + sf)
    if (t == wk) return false;
  return true;
}

// Black to move after promotion on q: won unless black takes the new piece
// or is stalemated.
bool promotion_wins(int wk, int bk, int q, bool queen) {
  if (king_dist(bk, q) == 1 && king_dist(wk, q) > 1) return false;
  const bool inCheck = slider_hits(q, queen, wk, bk);
  for (int s : king_steps(bk))
    if (s != q && king_dist(s, wk) > 1 && !slider_hits(q, queen, wk, s)) return true;
  return inCheck;
}

struct Solver {
  // [side][wk][bk][pawn]; pawn squares a2..d7 only.
  std::vector<char> win = std::vector<char>(2 * 64 * 64 * 64, 0);
  char& at(int side, int wk, int bk, int p) { return win[((side * 64 + wk) * 64 + bk) * 64 + p]; }

  static bool legal(int side, int wk, int bk, int p) {
    if (wk == bk || wk == p || bk == p || king_dist(wk, bk) <= 1) return false;
    return side == 1 || !pawn_hits(p, bk);  // the side not to move is not in check
  }

  bool white_wins(int wk, int bk, int p) {
    for (int s : king_steps(wk))
      if (s != p && king_dist(s, bk) > 1 && at(1, s, bk, p)) return true;
    const int one = p + 8;
    if (one == wk || one == bk) return false;
    if (rank(one) == 7) return promotion_wins(wk, bk, one, true) || promotion_wins(wk, bk, one, false);
    if (at(1, wk, bk, one)) return true;
    const int two = p + 16;
    return rank(p) == 1 && two != wk && two != bk && at(1, wk, bk, two);
  }

  bool black_loses(int wk, int bk, int p) {
    bool anyMove = false;
    for (int s : king_steps(bk)) {
      if (king_dist(s, wk) <= 1 || pawn_hits(p, s)) continue;
      if (s == p) return false;  // takes the undefended pawn
      anyMove = true;
      if (!at(0, wk, s, p)) return false;
    }
    return anyMove || pawn_hits(p, bk);  // no move: mate or stalemate
  }

  void solve() {
    for (bool changed = true; changed;) {
      changed = false;
      for (int side = 0; side < 2; ++side)
        for (int p = 8; p < 56; ++p) {
          if (file(p) > 3) continue;
          for (int wk = 0; wk < 64; ++wk)
            for (int bk = 0; bk < 64; ++bk) {
              if (at(side, wk, bk, p) || !legal(side, wk, bk, p)) continue;
              if (side == 0 ? white_wins(wk, bk, p) : black_loses(wk, bk, p)) {
                at(side, wk, bk, p) = 1;
                changed = true;
              }
            }
        }
    }
  }
};

TEST(BitbaseKPK, AgreesWithIndependentSolverEverywhere) {
  tables_init();
  Solver solver;
  solver.solve();
  int mismatches = 0, wins = 0;
  for (int side = 0; side < 2; ++side)
    for (int p = 8; p < 56; ++p) {
      if (file(p) > 3) continue;
      for (int wk = 0; wk < 64; ++wk)
        for (int bk = 0; bk < 64; ++bk) {
          const bool expected = solver.at(side, wk, bk, p);
          const bool got = bitbases_probe(wk, p, bk, Color(side));
          wins += got;
          if (expected != got && ++mismatches <= 10)
            ADD_FAILURE() << "wk " << wk << " bk " << bk << " pawn " << p << " side " << side
                          << ": bitbase " << got << ", solver " << expected;
        }
    }
  EXPECT_EQ(mismatches, 0);
  // Every set bit is a legal, won position, so the total is fixed.
  EXPECT_EQ(wins, int(std::count(solver.win.begin(), solver.win.end(), 1)));
}

// Named positions, written as white king, pawn, black king.
TEST(BitbaseKPK, KnownPositions) {
  tables_init();
  struct Case {
    Square wk, pawn, bk;
    Color side;
    bool win;
    const char* why;
  } cases[] = {
      {SQ_A1, 51, SQ_H1, WHITE, true, "Ka1, d7, Kh1: the pawn promotes unopposed"},
      {50, 51, 52, WHITE, true, "Kc7, d7, Ke7: the white king covers d8"},
      {44, 51, 59, BLACK, true, "Ke6, d7, Kd8 black to move must leave d8"},
      {44, 51, 59, WHITE, false, "Ke6, d7, Kd8 white to move: Kd6 is stalemate"},
      {35, 27, 51, BLACK, true, "Kd5, d4, Kd7 black to move gives up the opposition"},
      {35, 27, 51, WHITE, false, "Kd5, d4, Kd7 white to move: black keeps the opposition"},
      {SQ_H1, 11, 20, BLACK, false, "Kh1, d2, Ke3: the undefended pawn falls"},
      {SQ_A1, 48, 57, WHITE, false, "Ka1, a7, Kb8: the rook pawn is lost"},
      {41, 40, 56, BLACK, false, "Kb6, a6, Ka8: the rook pawn cannot win"},
      {27, 8, 35, WHITE, false, "kings next to each other: impossible, bit clear"},
      {SQ_H1, 26, 35, WHITE, false, "black in check with white to move: impossible"},
  };
  for (const Case& c : cases)
    EXPECT_EQ(bitbases_probe(c.wk, c.pawn, c.bk, c.side), c.win) << c.why;
}

TEST(BitbaseKPK, BitLayout) {
  tables_init();
  // White king a1, black king h1, white to move, pawn d7: file 3, 6 - rank 0.
  const unsigned idx = 0 | (7 << 6) | (0 << 12) | (3 << 13) | (0 << 15);
  EXPECT_EQ(bb_index(WHITE, SQ_H1, SQ_A1, 51), idx);
  EXPECT_TRUE((KPKBitbase[idx / 32] >> (idx % 32)) & 1);
  // Pawn a2 (rank 1) lands in the top rank group.
  EXPECT_EQ(bb_index(BLACK, 63, 0, 8), (1u << 12) | (63u << 6) | (5u << 15));
  EXPECT_LT(bb_index(BLACK, 63, 63, 11), unsigned(KPKIndexCount));
}

}  // namespace
