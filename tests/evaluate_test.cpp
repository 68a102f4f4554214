// Classical evaluation frame and the evaluation entry: colour symmetry,
// tempo, rounding, the taper, the rule-50 damping, clamping and the use of
// the material and pawn tables.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "board/movegen.h"
#include "board/position.h"
#include "eval/evaluate.h"
#include "eval/material.h"
#include "eval/pawns.h"
#include "test_position.h"

namespace {

// A test position with the per-thread tables the evaluation uses.
struct EvalPosition {
  TestPosition base;
  Position& pos = base.position;
  std::unique_ptr<PawnEntry[]> pawns{new PawnEntry[PawnTableSize]()};
  std::unique_ptr<MaterialEntry[]> material{new MaterialEntry[MaterialTableSize]()};

  explicit EvalPosition(const std::string& fen) : base(fen.c_str()) {
    pos.pawnTable = pawns.get();
    pos.materialTable = material.get();
  }
  void set(const std::string& fen) {
    pos.st = &base.stack[TestPosition::RootEntry];
    pos_set(&pos, fen.c_str(), false);
  }
};

// The same position with colours exchanged and the board turned over: ranks
// reversed, piece letters, side to move, castling and en passant swapped.
std::string flip_fen(const std::string& fen) {
  std::vector<std::string> fields;
  for (size_t start = 0; start <= fen.size();) {
    size_t space = fen.find(' ', start);
    if (space == std::string::npos) space = fen.size();
    fields.push_back(fen.substr(start, space - start));
    start = space + 1;
  }
  auto swap_case = [](std::string s) {
    for (char& c : s) c = char(isupper(c) ? tolower(c) : toupper(c));
    return s;
  };
  std::vector<std::string> ranks;
  for (size_t start = 0;;) {
    size_t slash = fields[0].find('/', start);
    ranks.push_back(fields[0].substr(start, slash - start));
    if (slash == std::string::npos) break;
    start = slash + 1;
  }
  std::string out;
  for (size_t i = ranks.size(); i-- > 0;) out += swap_case(ranks[i]) + (i ? "/" : "");
  out += fields.size() > 1 && fields[1] == "w" ? " b" : " w";
  if (fields.size() > 2) out += " " + (fields[2] == "-" ? fields[2] : swap_case(fields[2]));
  if (fields.size() > 3) {
    std::string ep = fields[3];
    if (ep.size() == 2) ep[1] = ep[1] == '3' ? '6' : '3';
    out += " " + ep;
  }
  for (size_t i = 4; i < fields.size(); ++i) out += " " + fields[i];
  return out;
}

constexpr const char* StartFen = "rnbqkbnr/pppppppp/8/8/8/8/PPPPPPPP/RNBQKBNR w KQkq - 0 1";

// Middle games and endgames with varied material, pawn structure, castling
// rights and en passant.
constexpr const char* VariedFens[] = {
    StartFen,
    "rnbqkbnr/pppp1ppp/8/4p3/4P3/5N2/PPPP1PPP/RNBQKB1R b KQkq - 1 2",
    "r3k2r/p1ppqpb1/bn2pnp1/3PN3/1p2P3/2N2Q1p/PPPBBPPP/R3K2R w KQkq - 0 1",
    "r4rk1/1pp1qppp/p1np1n2/2b1p1B1/2B1P1b1/P1NP1N2/1PP1QPPP/R4RK1 w - - 0 10",
    "rnbq1k1r/pp1Pbppp/2p5/8/2B5/8/PPP1NnPP/RNBQK2R w KQ - 1 8",
    "r1bqkb1r/pppp1ppp/2n2n2/4p2Q/2B1P3/8/PPPP1PPP/RNB1K1NR w KQkq - 4 4",
    "rnbqkbnr/ppp1p1pp/8/3pPp2/8/8/PPPP1PPP/RNBQKBNR w KQkq f6 0 3",
    "2kr3r/ppp2ppp/2n1b3/2b1P3/8/2N2N2/PPP2PPP/R1B1K2R b KQ - 3 11",
    "8/2p5/3p4/KP5r/1R3p1k/8/4P1P1/8 w - - 0 1",
    "8/8/4k3/3p4/3P4/4K3/8/8 w - - 0 1",
    "8/5pk1/6p1/7p/7P/6P1/5PK1/8 b - - 0 1",
    "6k1/5ppp/8/8/8/8/1B3PPP/6K1 w - - 0 1",
    "2b3k1/5ppp/8/8/8/8/1B3PPP/6K1 w - - 0 1",
    "8/8/3k4/8/8/3K4/3R4/3r4 w - - 0 1",
    "8/1k6/8/8/3Q4/8/5r2/2K5 b - - 0 1",
    "4k3/8/8/8/8/8/8/R3K3 w Q - 0 1",
    "4k3/8/8/8/8/8/4P3/4K3 b - - 0 1",
    "4k3/4p3/8/8/8/8/4P3/4K3 w - - 0 1",
    "7k/8/8/8/8/8/PPPPPPPP/K7 w - - 0 1",
    "3qk3/8/8/8/8/8/8/3RK3 w - - 0 1",
    "1n2k3/8/8/8/8/8/8/1N1QK3 w - - 0 1",
    "rnb1kbnr/pppppppp/8/8/8/8/PPPPPPPP/RNBQKBNR b KQkq - 0 1",
    "r1bq1rk1/pp2ppbp/2np1np1/8/3NP3/2N1BP2/PPPQ2PP/R3KB1R w KQ - 3 9",
    "8/pp3k2/2p2p2/3p1P2/3P2P1/2P5/PP3K2/8 b - - 0 30",
};

TEST(EvaluateSymmetry, MirroredPositionsAgree) {
  for (const char* fen : VariedFens) {
    EvalPosition a(fen);
    EvalPosition b(flip_fen(fen));
    // From the side to move's view the two are the same position; from
    // white's view they are exact negatives.
    EXPECT_EQ(evaluate_classical(&a.pos), evaluate_classical(&b.pos)) << fen;
    EXPECT_EQ(evaluate(&a.pos), evaluate(&b.pos)) << fen;
  }
}

// Positions from random games, each compared with its mirror.
TEST(EvaluateSymmetry, RandomGamePositionsAgree) {
  EvalPosition game(StartFen);
  EvalPosition mirror(StartFen);
  std::vector<ScoredMove> moves(MAX_MOVES);
  uint64_t rng = 0x9E3779B97F4A7C15ULL;
  char fen[128];
  int positions = 0;
  for (int g = 0; g < 20; ++g) {
    game.set(StartFen);
    for (int ply = 0; ply < 120; ++ply) {
      int n = int(generate_legal(&game.pos, moves.data()) - moves.data());
      if (n == 0) break;
      rng ^= rng << 13, rng ^= rng >> 7, rng ^= rng << 17;
      Move m = moves[rng % n].move;
      do_move(&game.pos, m, gives_check(&game.pos, m));
      pos_fen(&game.pos, fen);
      mirror.set(flip_fen(fen));
      ASSERT_EQ(evaluate_classical(&game.pos), evaluate_classical(&mirror.pos)) << fen;
      ++positions;
    }
  }
  EXPECT_GT(positions, 1000);
}

TEST(EvaluateFrame, TempoAndRounding) {
  for (const char* fen : VariedFens) {
    std::string f = fen;
    std::string white = f.substr(0, f.find(' ')) + " w - - 0 1";
    std::string black = f.substr(0, f.find(' ')) + " b - - 0 1";
    EvalPosition w(white);
    EvalPosition b(black);
    // A specialised endgame function gives its own value, without tempo.
    if (material_probe(&w.pos)->evalFuncIndex) continue;
    Value vw = evaluate_classical(&w.pos);
    Value vb = evaluate_classical(&b.pos);
    // The same placement with the other side to move: the white-relative
    // value is shared, the tempo goes to whoever moves.
    EXPECT_EQ(vw + vb, 2 * 28) << fen;
    EXPECT_EQ((vw - 28) % 16, 0) << fen;
  }
}

TEST(EvaluateFrame, StartPositionIsTempoOnly) {
  EvalPosition w(StartFen);
  EXPECT_EQ(evaluate_classical(&w.pos), 28);
  EXPECT_EQ(evaluate(&w.pos), 28);
  EvalPosition b("rnbqkbnr/pppppppp/8/8/8/8/PPPPPPPP/RNBQKBNR b KQkq - 0 1");
  EXPECT_EQ(evaluate_classical(&b.pos), 28);
}

// Values worked out by hand from the piece-square table, the imbalance and
// the pawn weights (material, placement, imbalance and pawn structure only).
TEST(EvaluateFrame, HandComputedTaper) {
  struct Case {
    const char* fen;
    Value value;
  } cases[] = {
      // Queen d1 (2542, 2656), knights and kings cancel, imbalance 69 / 16 = 4:
      // (2546, 2660) exceeds 1400 + 4100 / 64, so the first lazy exit is taken.
      // Phase 2: (2546 x 2 + 126 x 2660) / 128 = 2658, rounded to 2656.
      {"1n2k3/8/8/8/8/8/8/1N1QK3 w - - 0 1", 2656 + 28},
      {"1n2k3/8/8/8/8/8/8/1N1QK3 b - - 0 1", 28 - 2656},
      // Pawn endgame, phase 0: d4 (146, 204), e2 and e7 cancel, the e7
      // isolani (5, 17), imbalance (152 - 38) / 16 = 7: end game 228 -> 224.
      {"4k3/4p3/8/8/3P4/8/4P3/4K3 w - - 0 1", 224 + 28},
      // A lone knight cannot win: draw scale 0 leaves only the tempo.
      {"4k3/8/8/8/8/8/8/1N2K3 w - - 0 1", 28},
      // Rook and knight against rook, phase 0, fallback scale 14: knight f1
      // (705, 805), imbalance (-223 + 184) / 16 = -2, so 803 x 14 / 64 = 175,
      // rounded to 160.
      {"r3k3/8/8/8/8/8/8/R3KN2 w - - 0 1", 160 + 28},
  };
  for (const Case& c : cases) {
    EvalPosition p(c.fen);
    EXPECT_EQ(evaluate_classical(&p.pos), c.value) << c.fen;
  }
}

TEST(EvaluateFrame, ContemptIsWhiteRelative) {
  EvalPosition w(StartFen);
  EvalPosition b("rnbqkbnr/pppppppp/8/8/8/8/PPPPPPPP/RNBQKBNR b KQkq - 0 1");
  w.pos.contempt = b.pos.contempt = make_score(64, 64);
  EXPECT_EQ(evaluate_classical(&w.pos), 64 + 28);
  EXPECT_EQ(evaluate_classical(&b.pos), 28 - 64);
}

TEST(EvaluateEntry, RuleFiftyDamping) {
  struct Case {
    const char* fen;
    Value value;
  } cases[] = {
      {"1n2k3/8/8/8/8/8/8/1N1QK3 w - - 0 1", 2684},
      {"1n2k3/8/8/8/8/8/8/1N1QK3 w - - 1 1", 2657},  // 2684 x 99 / 100
      {"1n2k3/8/8/8/8/8/8/1N1QK3 w - - 50 1", 1342},
      {"1n2k3/8/8/8/8/8/8/1N1QK3 w - - 100 1", 0},
      // Negative values move toward zero too.
      {"1n2k3/8/8/8/8/8/8/1N1QK3 b - - 1 1", -2601},  // -2628 x 99 / 100
      {"1n2k3/8/8/8/8/8/8/1N1QK3 b - - 50 1", -1314},
      {"1n2k3/8/8/8/8/8/8/1N1QK3 b - - 100 1", 0},
  };
  for (const Case& c : cases) {
    EvalPosition p(c.fen);
    EXPECT_EQ(evaluate(&p.pos), c.value) << c.fen;
  }
}

TEST(EvaluateEntry, ClampsBelowTablebaseRange) {
  // A contempt at the edge of the Score range pushes the raw value past the
  // bound in both directions.
  EvalPosition w(StartFen);
  EvalPosition b("rnbqkbnr/pppppppp/8/8/8/8/PPPPPPPP/RNBQKBNR b KQkq - 0 1");
  w.pos.contempt = b.pos.contempt = make_score(32767, 32767);
  EXPECT_EQ(evaluate_classical(&w.pos), 32752 + 28);
  EXPECT_EQ(evaluate(&w.pos), 31507);
  EXPECT_EQ(evaluate(&b.pos), -31507);
}

TEST(EvaluateTables, ProbesFillOnceAndReuse) {
  EvalPosition p("r3k2r/p1ppqpb1/bn2pnp1/3PN3/1p2P3/2N2Q1p/PPPBBPPP/R3K2R w KQkq - 0 1");
  const Value first = evaluate(&p.pos);
  PawnEntry* pe = &p.pawns[p.pos.st->pawnKey & (PawnTableSize - 1)];
  MaterialEntry* me = &p.material[p.pos.st->materialKey >> 51];
  ASSERT_EQ(pe->key, p.pos.st->pawnKey);
  ASSERT_EQ(me->key, p.pos.st->materialKey);
  EXPECT_EQ(evaluate(&p.pos), first);
  // The second call reads the stored entries instead of recomputing them.
  pe->structureScore += make_score(160, 160);
  EXPECT_EQ(evaluate(&p.pos), first + 160);
  me->imbalanceValue = int16_t(me->imbalanceValue + 320);
  EXPECT_EQ(evaluate(&p.pos), first + 480);
}

}  // namespace
