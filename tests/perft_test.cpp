// Leaf counts of the legal move tree against published reference counts, and
// the exact per-move report of perft.
#include <gtest/gtest.h>

#include <string>

#include "board/movegen.h"
#include "test_position.h"

namespace {

constexpr const char* StartFen = "rnbqkbnr/pppppppp/8/8/8/8/PPPPPPPP/RNBQKBNR w KQkq - 0 1";
constexpr const char* Kiwipete = "r3k2r/p1ppqpb1/bn2pnp1/3PN3/1p2P3/2N2Q1p/PPPBBPPP/R3K2R w KQkq - 0 1";
constexpr const char* RookEnding = "8/2p5/3p4/KP5r/1R3p1k/8/4P1P1/8 w - - 0 1";
constexpr const char* Promotions = "r3k2r/Pppp1ppp/1b3nbN/nP6/BBP1P3/q4N2/Pp1P2PP/R2Q1RK1 w kq - 0 1";
// The same position with colours and sides exchanged: catches asymmetric
// handling of Black's pawns and castling.
constexpr const char* PromotionsMirrored =
    "r2q1rk1/pP1p2pp/Q4n2/bbp1p3/Np6/1B3NBn/pPPP1PPP/R3K2R b KQ - 0 1";
constexpr const char* Talkchess = "rnbq1k1r/pp1Pbppp/2p5/8/2B5/8/PPP1NnPP/RNBQK2R w KQ - 1 8";
constexpr const char* Middlegame =
    "r4rk1/1pp1qppp/p1np1n2/2b1p1B1/2B1P1b1/P1NP1N2/1PP1QPPP/R4RK1 w - - 0 10";
constexpr const char* Underpromotions = "n1n5/PPPk4/8/8/8/8/4Kppp/5N1N b - - 0 1";
constexpr const char* Chess960 = "bqnb1rkr/pp3ppp/3ppn2/2p5/5P2/P2P4/NPP1P1PP/BQ1BNRKR w HFhf - 2 9";

struct PerftCase {
  const char* fen;
  bool chess960;
  Depth depth;
  uint64_t nodes;
};

void PrintTo(const PerftCase& c, std::ostream* os) { *os << c.fen << " depth " << c.depth; }

uint64_t run_perft(const PerftCase& c) {
  TestPosition tp(c.fen, c.chess960);
  testing::internal::CaptureStdout();  // perft reports every root move
  uint64_t nodes = perft(tp.pos, c.depth);
  testing::internal::GetCapturedStdout();
  return nodes;
}

class PerftShallow : public testing::TestWithParam<PerftCase> {};

TEST_P(PerftShallow, MatchesReferenceCount) { EXPECT_EQ(run_perft(GetParam()), GetParam().nodes); }

// Every depth stays well below a second so that the default run stays fast.
INSTANTIATE_TEST_SUITE_P(
    Reference, PerftShallow,
    testing::Values(PerftCase{StartFen, false, 1, 20}, PerftCase{StartFen, false, 2, 400},
                    PerftCase{StartFen, false, 3, 8902}, PerftCase{StartFen, false, 4, 197281},
                    PerftCase{Kiwipete, false, 1, 48}, PerftCase{Kiwipete, false, 2, 2039},
                    PerftCase{Kiwipete, false, 3, 97862}, PerftCase{Kiwipete, false, 4, 4085603},
                    PerftCase{RookEnding, false, 1, 14}, PerftCase{RookEnding, false, 3, 2812},
                    PerftCase{RookEnding, false, 5, 674624},
                    PerftCase{Promotions, false, 1, 6}, PerftCase{Promotions, false, 2, 264},
                    PerftCase{Promotions, false, 3, 9467}, PerftCase{Promotions, false, 4, 422333},
                    PerftCase{PromotionsMirrored, false, 3, 9467},
                    PerftCase{PromotionsMirrored, false, 4, 422333},
                    PerftCase{Talkchess, false, 1, 44}, PerftCase{Talkchess, false, 2, 1486},
                    PerftCase{Talkchess, false, 3, 62379}, PerftCase{Talkchess, false, 4, 2103487},
                    PerftCase{Middlegame, false, 1, 46}, PerftCase{Middlegame, false, 2, 2079},
                    PerftCase{Middlegame, false, 3, 89890},
                    PerftCase{Underpromotions, false, 1, 24},
                    PerftCase{Underpromotions, false, 3, 9483},
                    PerftCase{Underpromotions, false, 4, 182838},
                    PerftCase{Chess960, true, 1, 21}, PerftCase{Chess960, true, 2, 528},
                    PerftCase{Chess960, true, 3, 12189}, PerftCase{Chess960, true, 4, 326672}));

// Small positions that isolate one rule each: en passant that would expose
// the king, castling rights lost or kept, promotions with and without check.
INSTANTIATE_TEST_SUITE_P(
    SpecialRules, PerftShallow,
    testing::Values(PerftCase{"8/8/1k6/2b5/2pP4/8/5K2/8 b - d3 0 1", false, 6, 1440467},
                    PerftCase{"3k4/3p4/8/K1P4r/8/8/8/8 b - - 0 1", false, 6, 1134888},
                    PerftCase{"8/8/4k3/8/2p5/8/B2P2K1/8 w - - 0 1", false, 6, 1015133},
                    PerftCase{"8/5bk1/8/2Pp4/8/1K6/8/8 w - d6 0 1", false, 6, 824064},
                    PerftCase{"5k2/8/8/8/8/8/8/4K2R w K - 0 1", false, 6, 661072},
                    PerftCase{"3k4/8/8/8/8/8/8/R3K3 w Q - 0 1", false, 6, 803711},
                    PerftCase{"r3k2r/1b4bq/8/8/8/8/7B/R3K2R w KQkq - 0 1", false, 4, 1274206},
                    PerftCase{"r3k2r/8/3Q4/8/8/5q2/8/R3K2R b KQkq - 0 1", false, 4, 1720476},
                    PerftCase{"2K2r2/4P3/8/8/8/8/8/3k4 w - - 0 1", false, 6, 3821001},
                    PerftCase{"8/8/1P2K3/8/2n5/1q6/8/5k2 b - - 0 1", false, 5, 1004658},
                    PerftCase{"4k3/1P6/8/8/8/8/K7/8 w - - 0 1", false, 6, 217342},
                    PerftCase{"8/P1k5/K7/8/8/8/8/8 w - - 0 1", false, 6, 92683},
                    PerftCase{"K1k5/8/P7/8/8/8/8/8 w - - 0 1", false, 6, 2217},
                    PerftCase{"8/k1P5/8/1K6/8/8/8/8 w - - 0 1", false, 7, 567584},
                    PerftCase{"8/8/2k5/5q2/5n2/8/5K2/8 b - - 0 1", false, 4, 23527}));

class PerftDeep : public testing::TestWithParam<PerftCase> {};

TEST_P(PerftDeep, MatchesReferenceCount) { EXPECT_EQ(run_perft(GetParam()), GetParam().nodes); }

INSTANTIATE_TEST_SUITE_P(
    Reference, PerftDeep,
    testing::Values(PerftCase{StartFen, false, 5, 4865609}, PerftCase{StartFen, false, 6, 119060324},
                    PerftCase{Kiwipete, false, 5, 193690690},
                    PerftCase{RookEnding, false, 7, 178633661},
                    PerftCase{Promotions, false, 6, 706045033},
                    PerftCase{Talkchess, false, 5, 89941194},
                    PerftCase{Middlegame, false, 5, 164075551},
                    PerftCase{Chess960, true, 5, 8146062}));

// One line per root move in generation order, each with the size of its
// subtree; the total is the return value.
TEST(PerftReport, StartPositionDepth3LinesInGenerationOrder) {
  TestPosition tp(StartFen);
  testing::internal::CaptureStdout();
  uint64_t nodes = perft(tp.pos, 3);
  std::string out = testing::internal::GetCapturedStdout();
  EXPECT_EQ(out,
            "a2a3: 380\nb2b3: 420\nc2c3: 420\nd2d3: 539\ne2e3: 599\nf2f3: 380\ng2g3: 420\n"
            "h2h3: 380\na2a4: 420\nb2b4: 421\nc2c4: 441\nd2d4: 560\ne2e4: 600\nf2f4: 401\n"
            "g2g4: 421\nh2h4: 420\nb1a3: 400\nb1c3: 440\ng1f3: 440\ng1h3: 400\n");
  EXPECT_EQ(nodes, 8902u);
}

// With a pinned piece every move is tested, and each illegal move is replaced
// by the last one of the list: b5b6 (pinned by h5) gives way to a5b6
// (attacked by c7), which gives way to a5a6.
TEST(PerftReport, IllegalMovesAreReplacedByTheLastOne) {
  TestPosition tp(RookEnding);
  testing::internal::CaptureStdout();
  uint64_t nodes = perft(tp.pos, 1);
  std::string out = testing::internal::GetCapturedStdout();
  EXPECT_EQ(out,
            "e2e3: 1\ng2g3: 1\na5a6: 1\ne2e4: 1\ng2g4: 1\nb4b1: 1\nb4b2: 1\nb4b3: 1\n"
            "b4a4: 1\nb4c4: 1\nb4d4: 1\nb4e4: 1\nb4f4: 1\na5a4: 1\n");
  EXPECT_EQ(nodes, 14u);
}

TEST(PerftReport, Chess960CastlingPrintedAsKingTakesRook) {
  // Castling both ways is legal, printed as the king moving onto its own
  // rook, king side first, after the plain king steps.
  TestPosition tp("4k3/8/8/8/8/8/8/1R2K1R1 w GB - 0 1", true);
  testing::internal::CaptureStdout();
  perft(tp.pos, 1);
  std::string out = testing::internal::GetCapturedStdout();
  EXPECT_TRUE(out.ends_with("e1d1: 1\ne1f1: 1\ne1d2: 1\ne1e2: 1\ne1f2: 1\ne1g1: 1\ne1b1: 1\n"))
      << out;
}

// perft leaves the position and the root list as it found them: the root's
// list end is recorded and every move made was unmade.
TEST(PerftReport, RestoresPositionAndRecordsRootListEnd) {
  TestPosition tp(Kiwipete);
  const Key key = tp.pos->st->key;
  PlyState* const root = tp.pos->st;
  testing::internal::CaptureStdout();
  perft(tp.pos, 3);
  testing::internal::GetCapturedStdout();
  EXPECT_EQ(tp.pos->st, root);
  EXPECT_EQ(tp.pos->st->key, key);
  EXPECT_EQ(tp.pos->st->pickEnd - tp.pos->moveBuffer, 48);
}

}  // namespace
