// Classical evaluation frame and the evaluation entry: colour symmetry,
// tempo, rounding, the taper, the rule-50 damping, clamping and the use of
// the material and pawn tables.
#include <gtest/gtest.h>

#include <iterator>
#include <string>
#include <vector>

#include "board/movegen.h"
#include "board/position.h"
#include "eval_position.h"

namespace {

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
    // Opposite bishops, rook endings, a lone queen, space with many pieces.
    "2b1k3/8/8/1P4P1/8/8/3B4/4K3 w - - 0 1",
    "r7/6kp/6p1/8/8/8/5PPP/R5K1 w - - 0 1",
    "rnb1kbnr/pppppppp/8/8/8/8/PPPPPPPP/RNBQKBNR w KQkq - 0 1",
    "r1bq1rk1/pp1nbppp/2p1pn2/3p4/2PP4/2NBPN2/PP3PPP/R1BQ1RK1 w - - 0 8",
    "2r3k1/1q3ppp/p3p3/1p1nP3/3P4/P2Q1N2/1P3PPP/2R3K1 b - - 0 25",
    "6k1/5ppp/8/8/3q4/8/5PPP/6K1 w - - 0 1",
    // Chess960-style corner bishop behind its pawn, kings in the centre.
    "bn2k3/pp6/8/8/8/8/PP6/BN2K3 w - - 0 1",
};

// One position for every specialised endgame and every scaling rule of the
// material table, each with either colour as the strong side.
constexpr const char* EndgameFens[] = {
    "8/8/8/4k3/8/8/3P4/4K3 w - - 0 1",        // KPK
    "8/8/8/4k3/8/8/3NN3/4K3 b - - 0 1",       // KNNK
    "8/4p3/8/4k3/8/8/3NN3/4K3 w - - 0 1",     // KNNKP
    "8/8/8/3k4/8/8/8/2B1KN2 w - - 0 1",       // KBNK
    "8/8/8/3k4/3p4/8/8/R3K3 w - - 0 1",       // KRKP
    "8/8/8/3k1b2/8/8/8/R3K3 b - - 0 1",       // KRKB
    "8/8/8/3k1n2/8/8/8/R3K3 w - - 0 1",       // KRKN
    "8/8/8/8/8/3k4/2p5/4K2Q w - - 0 1",       // KQKP
    "8/8/3k4/8/3r4/8/8/4K2Q w - - 0 1",       // KQKR
    "8/8/3k4/8/8/8/8/R1Q1K3 b - - 0 1",        // KXK
    "1r6/8/3k4/8/4P3/8/4K3/7R w - - 0 1",     // KRPKR
    "8/2b5/3k4/8/4P3/8/4K3/7R w - - 0 1",     // KRPKB
    "8/2b5/3k4/8/4P3/3B4/4K3/8 w - - 0 1",    // KBPKB
    "8/2n5/3k4/8/4P3/3B4/4K3/8 b - - 0 1",    // KBPKN
    "8/2b5/3k4/8/4PP2/3B4/4K3/8 w - - 0 1",   // KBPPKB
    "1r6/4p3/3k4/8/4PP2/8/4K3/7R w - - 0 1",  // KRPPKRP
    "8/8/3k4/8/P7/8/P3K3/2B5 w - - 0 1",      // KBPsK
    "8/8/8/2k5/2r5/2p5/4K3/7Q w - - 0 1",    // KQKRPs
    "8/8/3k4/8/P7/8/P3K3/8 b - - 0 1",        // KPsK
    "8/8/3k4/3p4/8/3P4/4K3/8 w - - 0 1",      // KPKP
};

TEST(EvaluateSymmetry, MirroredPositionsAgree) {
  std::vector<std::string> fens(std::begin(VariedFens), std::end(VariedFens));
  fens.insert(fens.end(), std::begin(EndgameFens), std::end(EndgameFens));
  for (const std::string& fen : fens) {
    EvalPosition a(fen);
    EvalPosition b(flip_fen(fen));
    // From the side to move's view the two are the same position; from
    // white's view they are exact negatives.
    EXPECT_EQ(evaluate_classical(&a.pos), evaluate_classical(&b.pos)) << fen;
    EXPECT_EQ(evaluate(&a.pos), evaluate(&b.pos)) << fen;
    // Chess960 adds the cornered-bishop term.
    EvalPosition a960(fen, true);
    EvalPosition b960(flip_fen(fen), true);
    EXPECT_EQ(evaluate_classical(&a960.pos), evaluate_classical(&b960.pos)) << fen;
  }
}

// The endgame positions above really reach the function they stand for.
TEST(EvaluateEndgames, PositionsSelectTheirFunctions) {
  const int expected[] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17, 18, 19, 20};
  for (size_t i = 0; i < std::size(EndgameFens); ++i) {
    for (const std::string& fen : {std::string(EndgameFens[i]), flip_fen(EndgameFens[i])}) {
      EvalPosition p(fen);
      const MaterialEntry* me = material_probe(&p.pos);
      const int index =
          me->evalFuncIndex ? me->evalFuncIndex
                            : me->scaleFuncIndex[WHITE] ? me->scaleFuncIndex[WHITE]
                                                        : me->scaleFuncIndex[BLACK];
      EXPECT_EQ(index, expected[i]) << fen;
    }
  }
}

// Positions from random games, each compared with its mirror.
void random_games_agree(int games, int plies, uint64_t seed) {
  EvalPosition game(StartFen);
  EvalPosition mirror(StartFen);
  std::vector<ScoredMove> moves(MAX_MOVES);
  uint64_t rng = seed;
  char fen[128];
  for (int g = 0; g < games; ++g) {
    game.set(StartFen);
    for (int ply = 0; ply < plies; ++ply) {
      int n = int(generate_legal(&game.pos, moves.data()) - moves.data());
      if (n == 0) break;
      rng ^= rng << 13, rng ^= rng >> 7, rng ^= rng << 17;
      Move m = moves[rng % n].move;
      do_move(&game.pos, m);
      pos_fen(&game.pos, fen);
      mirror.set(flip_fen(fen));
      ASSERT_EQ(evaluate_classical(&game.pos), evaluate_classical(&mirror.pos)) << fen;
    }
  }
}

TEST(EvaluateSymmetry, RandomGamePositionsAgree) { random_games_agree(20, 120, 0x9E3779B97F4A7C15ULL); }

TEST(EvaluateSymmetryDeep, ManyRandomGamePositionsAgree) {
  // Games stay within the test position's ply stack.
  random_games_agree(3000, 150, 0x2545F4914F6CDD1DULL);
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
    // A scaling function may depend on who moves (a pawn race, say).
    const MaterialEntry* me = material_probe(&w.pos);
    if (me->scaleFuncIndex[WHITE] || me->scaleFuncIndex[BLACK]) continue;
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

// Values worked out by hand from the piece-square table, the imbalance, the
// pawn weights and the terms of the full evaluation.
TEST(EvaluateFrame, HandComputedTaper) {
  struct Case {
    const char* fen;
    Value value;
  } cases[] = {
      // Queen d1 (2542, 2656), knights and kings cancel, imbalance 69 / 16 = 4:
      // (2546, 2660) exceeds 1400 + 4100 / 64, so the first lazy exit is taken.
      // Winnable: kings e1/e8 give outflanking 0 - 7, no pawns, so complexity
      // -63 - 43 - 110 = -216: mg 2546 - 166 = 2380, eg 2660 - 216 = 2444.
      // One queen against one knight scales 37 + 3 = 40. Phase 2:
      // (2380 x 2 + 126 x 2444 x 40 / 64) / 128 = 1540, rounded to 1536.
      {"1n2k3/8/8/8/8/8/8/1N1QK3 w - - 0 1", 1536 + 28},
      {"1n2k3/8/8/8/8/8/8/1N1QK3 b - - 0 1", 28 - 1536},
      // Pawn endgame, phase 0: d4 (146, 204), e2 and e7 cancel, the e7
      // isolani (5, 17), imbalance (152 - 38) / 16 = 7: end game 228. The
      // kings' shelters cancel (5 - 16 each), no piece, passer or threat
      // moves the end game. Complexity 36 - 63 + 21 + 51 - 110 = -65 gives
      // 163; two white pawns scale 36 + 14 = 50: 163 x 50 / 64 = 127 -> 112.
      {"4k3/4p3/8/8/3P4/8/4P3/4K3 w - - 0 1", 112 + 28},
      // A lone knight cannot win: draw scale 0 leaves only the tempo.
      {"4k3/8/8/8/8/8/8/1N2K3 w - - 0 1", 28},
      // Rook and knight against rook, phase 0, fallback scale 14. End game:
      // knight f1 (705, 805) and imbalance -2 give 803; knight mobility 4
      // (+5) and distance 1 from its king (-9); the rooks cancel; kings:
      // shelter 5 - 96 each, no pawns on the flank -95 each, danger 152 for
      // white (safe rook check a1, -873 without queen, -100 for the knight
      // next to the king) costs 152 / 16 = 9, danger 262 for black costs 16:
      // +7; threats cancel (rook attacks hanging rook, six restricted
      // squares, both sides). 806, complexity -216: 590 x 14 / 64 = 129 -> 128.
      {"r3k3/8/8/8/8/8/8/R3KN2 w - - 0 1", 128 + 28},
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
      {"1n2k3/8/8/8/8/8/8/1N1QK3 w - - 0 1", 1564},
      {"1n2k3/8/8/8/8/8/8/1N1QK3 w - - 1 1", 1548},  // 1564 x 99 / 100
      {"1n2k3/8/8/8/8/8/8/1N1QK3 w - - 50 1", 782},
      {"1n2k3/8/8/8/8/8/8/1N1QK3 w - - 100 1", 0},
      // Negative values move toward zero too.
      {"1n2k3/8/8/8/8/8/8/1N1QK3 b - - 1 1", -1492},  // -1508 x 99 / 100
      {"1n2k3/8/8/8/8/8/8/1N1QK3 b - - 50 1", -754},
      {"1n2k3/8/8/8/8/8/8/1N1QK3 b - - 100 1", 0},
      // A known win keeps its value: the mate must not look worse with every
      // quiet move.
      {"7k/8/8/8/8/8/8/R3K3 w - - 0 1", 11366},
      {"7k/8/8/8/8/8/8/R3K3 w - - 60 1", 11366},
      {"7k/8/8/8/8/8/8/R3K3 b - - 60 1", -11366},
  };
  for (const Case& c : cases) {
    EvalPosition p(c.fen);
    EXPECT_EQ(evaluate(&p.pos), c.value) << c.fen;
  }
}

TEST(EvaluateEntry, ClampsBelowTablebaseRange) {
  // A contempt near the edge of the Score range pushes the raw value past
  // the bound in both directions (with room left for the terms, which are
  // added to the packed Score one by one).
  EvalPosition w(StartFen);
  EvalPosition b("rnbqkbnr/pppppppp/8/8/8/8/PPPPPPPP/RNBQKBNR b KQkq - 0 1");
  w.pos.contempt = b.pos.contempt = make_score(32000, 32000);
  EXPECT_EQ(evaluate_classical(&w.pos), 32000 + 28);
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
