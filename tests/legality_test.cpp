// Legality, pseudo-legality of moves from elsewhere, and the static exchange test.
#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <string>
#include <vector>

#include "board/bitboard.h"
#include "board/movegen.h"
#include "board/position.h"
#include "board/psqt.h"

#include "test_position.h"

namespace {

const bool tablesReady = (tables_init(), true);

struct Board {
  std::vector<PlyState> stack = std::vector<PlyState>(128);
  Position pos{};
  explicit Board(const char* fen, bool chess960 = false) {
    pos.st = &stack[100];
    pos_set(&pos, fen, chess960);
  }
  Move move(const char* s) const { return parse_move(pos, s); }
};

TEST(Legality, IsLegal) {
  struct Case {
    const char* fen;
    bool chess960;
    const char* move;
    bool legal;
  };
  const Case cases[] = {
      // En passant that clears the fifth rank between king and rook.
      {"8/8/8/KPp4r/8/8/8/4k3 w - c6 0 1", false, "b5c6", false},
      {"8/8/7r/KPp5/8/8/8/4k3 w - c6 0 1", false, "b5c6", true},
      // En passant that opens a diagonal through the captured pawn's square.
      {"4k3/5b2/8/3pP3/8/1K6/8/8 w - d6 0 2", false, "e5d6", false},
      {"4k3/8/8/3pP3/8/8/8/4K3 w - d6 0 2", false, "e5d6", true},
      // Pinned pieces move only along the pin.
      {"4k3/4r3/8/8/8/8/4N3/4K3 w - - 0 1", false, "e2c3", false},
      {"4k3/4r3/8/8/8/8/4R3/4K3 w - - 0 1", false, "e2e5", true},
      {"4k3/4r3/8/8/8/8/4R3/4K3 w - - 0 1", false, "e2e7", true},
      {"4k3/4r3/8/8/8/8/4R3/4K3 w - - 0 1", false, "e2d2", false},
      {"4k3/8/8/8/7b/8/5P2/4K3 w - - 0 1", false, "f2f3", false},
      {"4k3/8/8/8/8/6b1/5P2/4K3 w - - 0 1", false, "f2g3", true},
      // The king never steps onto an attacked square.
      {"4k3/8/8/8/8/8/3r4/4K3 w - - 0 1", false, "e1f2", false},
      {"4k3/8/8/8/8/8/3r4/4K3 w - - 0 1", false, "e1d1", false},
      {"4k3/8/8/8/8/8/3r4/4K3 w - - 0 1", false, "e1d2", true},
      {"4k3/8/8/8/8/8/3r4/4K3 w - - 0 1", false, "e1f1", true},
      // Castling: the king's squares must be safe, the rook's need not be.
      {"5rk1/8/8/8/8/8/8/4K2R w K - 0 1", false, "e1g1", false},
      {"k5r1/8/8/8/8/8/8/4K2R w K - 0 1", false, "e1g1", false},
      {"k6r/8/8/8/8/8/8/4K2R w K - 0 1", false, "e1g1", true},
      {"1r2k3/8/8/8/8/8/8/R3K3 w Q - 0 1", false, "e1c1", true},
      {"3rk3/8/8/8/8/8/8/R3K3 w Q - 0 1", false, "e1c1", false},
      {"2r1k3/8/8/8/8/8/8/R3K3 w Q - 0 1", false, "e1c1", false},
      // Chess960: a rook or queen behind the castling rook.
      {"7k/8/8/8/8/8/8/qRK5 w B - 0 1", true, "c1b1", false},
      {"7k/8/8/8/8/8/8/nRK5 w B - 0 1", true, "c1b1", true},
      {"7k/8/8/8/8/8/8/rRK5 w B - 0 1", true, "c1b1", false},
      {"r3k2r/8/8/8/8/8/8/R3K2R w HAha - 0 1", true, "e1h1", true},
      // The same screen in standard chess, from castling letters naming an inner rook.
      {"Qr3k2/8/8/8/8/8/8/4K3 b q - 0 1", false, "f8b8", false},
  };
  for (const Case& c : cases) {
    Board b(c.fen, c.chess960);
    Move m = b.move(c.move);
    // Castling is tested for legality already by is_pseudo_legal.
    ASSERT_TRUE(type_of_move(m) == CASTLING || is_pseudo_legal(&b.pos, m))
        << c.fen << " " << c.move;
    EXPECT_EQ(is_legal(&b.pos, m), c.legal) << c.fen << " " << c.move;
  }
}

TEST(Legality, IsPseudoLegal) {
  struct Case {
    const char* fen;
    Move (*move)(const Position&);
    bool pseudoLegal;
    const char* why;
  };
#define MV(text) [](const Position& p) { return parse_move(p, text); }
  const char* start = "rnbqkbnr/pppppppp/8/8/8/8/PPPPPPPP/RNBQKBNR w KQkq - 0 1";
  const Case cases[] = {
      {start, MV("g1f3"), true, "knight move"},
      {start, MV("g1e2"), false, "knight onto own piece"},
      {start, MV("e7e5"), false, "opponent's piece"},
      {start, MV("e4e5"), false, "empty origin"},
      {start, MV("f1c4"), false, "bishop through a pawn"},
      {start, MV("e2e4"), true, "double push"},
      {start, MV("e2d3"), false, "pawn capture onto an empty square"},
      {start, [](const Position&) { return MOVE_NULL; }, false, "null move"},
      {start, [](const Position&) { return MOVE_NONE; }, false, "no move"},
      {"4k3/8/8/8/8/4P3/8/4K3 w - - 0 1", MV("e3e5"), false, "double push from the third rank"},
      {"4k3/8/8/8/8/4n3/4P3/4K3 w - - 0 1", MV("e2e4"), false, "double push over a piece"},
      {"4k3/P7/8/8/8/8/8/4K3 w - - 0 1", MV("a7a8"), false,
       "pawn to the last rank without promotion"},
      {"4k3/P7/8/8/8/8/8/4K3 w - - 0 1", MV("a7a8q"), true, "promotion"},
      {"4k3/8/8/8/8/8/4P3/4K3 w - - 0 1", MV("e2e3q"), false, "promotion short of the last rank"},
      {"4k3/8/8/8/8/8/4P3/4K3 w - - 0 1",
       [](const Position&) { return make_special(EN_PASSANT, sq("e2"), sq("d3")); }, false,
       "en passant without a square"},
      // a1 is square 0, which also means "no en-passant square".
      {"8/8/8/8/8/8/1p6/4k2K b - - 0 1",
       [](const Position&) { return make_special(EN_PASSANT, sq("b2"), sq("a1")); }, false,
       "en passant onto a1"},
      {"4k3/8/8/3pP3/8/8/8/4K3 w - d6 0 2", MV("e5d6"), true, "en passant"},
      {"4k3/8/8/3pP3/8/8/2n5/4K3 w - d6 0 1", MV("e5d6"), false,
       "en passant ignoring a knight check"},
      {"8/8/8/3pP3/4K3/8/8/7k w - d6 0 1", MV("e5d6"), true, "en passant taking the checking pawn"},
      {"4k3/8/8/8/8/8/4N3/R3K2R w KQ - 0 1", MV("e1g1"), true, "castling"},
      {"4r1k1/8/8/8/8/8/8/R3K2R w KQ - 0 1", MV("e1g1"), false, "castling in check"},
      {"4k3/8/8/8/8/8/8/R3KB1R w KQ - 0 1", MV("e1g1"), false, "castling over a piece"},
      {"4k3/8/8/8/8/8/8/R3K2R w Q - 0 1",
       [](const Position&) { return make_special(CASTLING, sq("e1"), sq("h1")); }, false,
       "castling without the right"},
      {"4k3/8/8/8/8/8/8/R3K2R w KQ - 0 1",
       [](const Position&) { return make_special(CASTLING, sq("e1"), sq("h1")) | (3 << 12); },
       false, "castling with stray promotion bits"},
      {"4k3/8/8/8/8/8/8/R3K2R w KQ - 0 1",
       [](const Position&) { return make_special(CASTLING, sq("a1"), sq("h1")); }, false,
       "castling by a rook"},
      {"4k3/8/8/8/8/8/8/R3K2R w KQ - 0 1",
       [](const Position&) { return make_special(CASTLING, sq("e1"), sq("f1")); }, false,
       "castling onto a square without the rook"},
      // In check only answers to the check pass.
      {"4k3/8/8/8/8/8/4B3/4K2r w - - 0 1", MV("e2f1"), true, "block"},
      {"4k3/8/8/8/8/8/4B3/4K2r w - - 0 1", MV("e2d3"), false, "ignores the check"},
      {"4k3/8/8/8/8/6N1/8/4K2r w - - 0 1", MV("g3h1"), true, "takes the checker"},
      {"4k3/8/8/8/8/5n2/6B1/r3K3 w - - 0 1", MV("g2f3"), false, "double check, not the king"},
      {"4k3/8/8/8/8/5n2/6B1/r3K3 w - - 0 1", MV("e1e2"), true, "double check, king steps out"},
      {"4k3/8/8/8/8/5n2/6B1/r3K3 w - - 0 1", MV("e1f1"), false, "king stays on the rook's line"},
      {"4k3/4r3/8/8/8/8/4K3/8 w - - 0 1", MV("e2e1"), false, "king backs away along the file"},
      {"4k3/4r3/8/8/8/8/4K3/8 w - - 0 1", MV("e2d1"), true, "king leaves the file"},
  };
#undef MV
  for (const Case& c : cases) {
    Board b(c.fen);
    EXPECT_EQ(is_pseudo_legal(&b.pos, c.move(b.pos)), c.pseudoLegal) << c.why << ": " << c.fen;
  }
}

TEST(Legality, StaticExchange) {
  struct Case {
    const char* fen;
    const char* move;
    Value threshold;
    bool result;
  };
  const Case cases[] = {
      {"4k3/8/8/3n4/4P3/8/8/4K3 w - - 0 1", "e4d5", 0, true},     // PxN
      {"4k3/8/2p5/3p4/8/4N3/8/4K3 w - - 0 1", "e3d5", 0, false},  // NxP, pawn recaptures
      {"4k3/8/8/3p4/8/8/8/3RK3 w - - 0 1", "d1d5", 126, true},    // free pawn
      {"4k3/8/8/3p4/8/8/8/3RK3 w - - 0 1", "d1d5", 127, false},
      {"4k3/8/8/8/8/8/8/3RK3 w - - 0 1", "d1d5", 0, true},     // quiet, safe
      {"4k3/8/8/8/2p5/8/8/3RK3 w - - 0 1", "d1d3", 0, false},  // quiet, pawn takes
      // The recapturing pawn is pinned by the a4 bishop and stays out...
      {"4k3/8/2p5/3p4/B7/4N3/8/4K3 w - - 0 1", "e3d5", 0, true},
      // ...but joins once its pinner has been exchanged: BxN, PxB = -44.
      {"4k3/8/2p5/1n6/B7/8/8/4K3 w - - 0 1", "a4b5", 0, false},
      {"4k3/8/2p5/1n6/B7/8/8/4K3 w - - 0 1", "a4b5", -44, true},
      {"4k3/8/2p5/1n6/B7/8/8/4K3 w - - 0 1", "a4b5", -43, false},
      // The king may recapture only when nothing takes back.
      {"8/8/4k3/3p4/8/8/3R4/3RK3 w - - 0 1", "d2d5", 0, true},
      {"8/8/4k3/3p4/8/8/3R4/4K3 w - - 0 1", "d2d5", 0, false},
      // The second black rook joins only once the first has left d7:
      // NxP, RxN, RxR, RxR.
      {"3rk3/3r4/8/3p4/8/4N3/8/3RK3 w - - 0 1", "e3d5", 0, false},
      {"4k3/3r4/8/3p4/8/4N3/8/3RK3 w - - 0 1", "e3d5", 0, true},
      // X-ray through the first rook.
      {"4k3/3r4/8/3p4/8/8/3R4/3R2K1 w - - 0 1", "d2d5", 126, true},
      {"4k3/3r4/8/3p4/8/8/3R4/3R2K1 w - - 0 1", "d2d5", 127, false},
      {"4k3/3r4/8/3p4/8/8/3R4/6K1 w - - 0 1", "d2d5", 0, false},
      // The queen behind the bishop wins the pawn back: BxN, PxB, QxP = 82.
      {"4k3/8/8/3p4/2n5/1B6/Q7/4K3 w - - 0 1", "b3c4", 82, true},
      {"4k3/8/8/3p4/2n5/1B6/Q7/4K3 w - - 0 1", "b3c4", 83, false},
      {"4k3/8/8/3p4/2n5/1B6/8/4K3 w - - 0 1", "b3c4", 0, false},
      // Special moves count as an even exchange.
      {"4k3/8/8/8/8/8/8/4K2R w K - 0 1", "e1g1", 0, true},
      {"4k3/8/8/8/8/8/8/4K2R w K - 0 1", "e1g1", 1, false},
      {"4k3/8/8/3pP3/8/8/8/4K3 w - d6 0 2", "e5d6", 0, true},
      {"4k3/8/8/3pP3/8/8/8/4K3 w - d6 0 2", "e5d6", 1, false},
      {"3rk3/4P3/8/8/8/8/8/4K3 w - - 0 1", "e7d8q", 1, false},
  };
  for (const Case& c : cases) {
    Board b(c.fen);
    EXPECT_EQ(see_test(&b.pos, b.move(c.move), c.threshold), c.result)
        << c.fen << " " << c.move << " " << c.threshold;
  }
}

// Legality the slow way: make the move and look at the own king; for castling
// also the squares the king crosses.
bool legal_by_trial(Position* pos, Move m) {
  Color us = stm(pos), them = us ^ 1;
  if (type_of_move(m) == CASTLING) {
    if (checkers(pos)) return false;
    Square kfrom = from_sq(m), kto = relative_square(us, to_sq(m) > kfrom ? SQ_G1 : SQ_C1);
    for (Square s = std::min(kfrom, kto) + 1; s < std::max(kfrom, kto); ++s)
      if (attackers_to(pos, s) & pieces_c(pos, them)) return false;
  }
  do_move(pos, m);
  bool safe = !(attackers_to(pos, king_square(pos, us)) & pieces_c(pos, them));
  undo_move(pos, m);
  return safe;
}

// Every well-formed move: the pseudo-legal ones must be exactly what the
// generator could produce, is_legal must agree with a trial, and the legal
// list must be the pseudo-legal moves that pass is_legal.
void cross_check(Position* pos, const std::string& context) {
  std::vector<Move> accepted;
  for (Square from = 0; from < 64; ++from)
    for (Square to = 0; to < 64; ++to) {
      const Move candidates[] = {make_move(from, to),
                                 make_special(EN_PASSANT, from, to),
                                 make_special(CASTLING, from, to),
                                 make_promotion(from, to, KNIGHT),
                                 make_promotion(from, to, BISHOP),
                                 make_promotion(from, to, ROOK),
                                 make_promotion(from, to, QUEEN)};
      for (Move m : candidates) {
        if (!is_pseudo_legal(pos, m)) continue;
        bool legal = is_legal(pos, m);
        ASSERT_EQ(legal, legal_by_trial(pos, m)) << context << " move " << m;
        if (legal) accepted.push_back(m);
      }
    }
  ScoredMove list[MAX_MOVES];
  ScoredMove* end = generate_legal(pos, list);
  std::vector<Move> generated;
  for (ScoredMove* sm = list; sm < end; ++sm) generated.push_back(sm->move);
  std::sort(accepted.begin(), accepted.end());
  std::sort(generated.begin(), generated.end());
  ASSERT_EQ(accepted, generated) << context;
}

TEST(Legality, PseudoLegalAndLegalAgreeWithGeneratorAndTrial) {
  struct Start {
    const char* fen;
    bool chess960;
  };
  const Start starts[] = {
      {"rnbqkbnr/pppppppp/8/8/8/8/PPPPPPPP/RNBQKBNR w KQkq - 0 1", false},
      {"r3k2r/p1ppqpb1/bn2pnp1/3PN3/1p2P3/2N2Q1p/PPPBBPPP/R3K2R w KQkq - 0 1", false},
      {"8/2p5/3p4/KP5r/1R3p1k/8/4P1P1/8 w - - 0 1", false},
      {"r3k2r/Pppp1ppp/1b3nbN/nP6/BBP1P3/q4N2/Pp1P2PP/R2Q1RK1 w kq - 0 1", false},
      {"4k3/8/8/3pP3/8/8/2n5/4K3 w - d6 0 1", false},
      {"8/8/8/3pP3/4K3/8/8/7k w - d6 0 1", false},
      {"4k3/5b2/8/3pP3/8/1K6/8/8 w - d6 0 2", false},
      {"bqnb1rkr/pp3ppp/3ppn2/2p5/5P2/P2P4/NPP1P1PP/BQ1BNRKR w HFhf - 2 9", true},
      {"1r4kr/8/8/8/8/8/8/1R4KR w HBhb - 0 1", true},
      {"7k/8/8/8/8/8/8/qRK5 w B - 0 1", true},
  };
  std::mt19937_64 rng(99);
  std::vector<PlyState> stack(64);
  for (const Start& s : starts) {
    Position pos{};
    pos.st = &stack[0];
    pos_set(&pos, s.fen, s.chess960);
    // The start and a few positions along a random line from it.
    for (int ply = 0; ply < 24; ++ply) {
      ASSERT_NO_FATAL_FAILURE(
          cross_check(&pos, std::string(s.fen) + " ply " + std::to_string(ply)));
      ScoredMove list[MAX_MOVES];
      ScoredMove* end = generate_legal(&pos, list);
      if (end == list) break;
      Move m = list[rng() % (end - list)].move;
      do_move(&pos, m);
    }
  }
}

}  // namespace
