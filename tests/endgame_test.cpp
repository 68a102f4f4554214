// Specialised endgame functions: hand-worked values for positions each one
// must win, draw or scale, each also checked with the colours exchanged and
// with the board mirrored left to right, which must not change the result.
#include <gtest/gtest.h>

#include <cctype>
#include <string>
#include <vector>

#include "endgame/bitbase.h"
#include "endgame/endgame.h"
#include "test_position.h"

namespace {

// Keeps empty fields, so the result has one more element than there are separators, and an empty
// string gives one empty field.
std::vector<std::string> split(const std::string& s, char sep) {
  std::vector<std::string> out;
  size_t start = 0;
  for (size_t at; (at = s.find(sep, start)) != std::string::npos; start = at + 1)
    out.push_back(s.substr(start, at - start));
  out.push_back(s.substr(start));
  return out;
}

// The board part of a FEN as eight rows of eight characters, rank 8 first.
std::vector<std::string> expand(const std::string& board) {
  std::vector<std::string> rows;
  for (const std::string& rank : split(board, '/')) {
    std::string row;
    // A digit becomes that many dots, so "4k3" turns into "....k...". The width is not checked
    // here; malformed input is left for pos_is_ok to catch.
    for (char ch : rank) row += isdigit(ch) ? std::string(ch - '0', '.') : std::string(1, ch);
    rows.push_back(row);
  }
  return rows;
}

// Inverse of expand. A run of dots is written as one digit, which works because a row holds at
// most eight squares.
std::string compress(const std::vector<std::string>& rows) {
  std::string out;
  for (size_t i = 0; i < rows.size(); ++i) {
    int empty = 0;
    for (char ch : rows[i]) {
      if (ch == '.') {
        ++empty;
        continue;
      }
      if (empty) out += char('0' + empty);
      empty = 0;
      out += ch;
    }
    // Flushes a run that reaches the end of the row; without this "4k3" would come back as "4k".
    if (empty) out += char('0' + empty);
    if (i + 1 < rows.size()) out += '/';
  }
  return out;
}

// Colours exchanged: ranks reversed, letters swapped, the other side to move.
// The test positions have no castling rights and no en passant square.
std::string flip_colors(const std::string& fen) {
  std::vector<std::string> fields = split(fen, ' ');
  std::vector<std::string> rows = expand(fields[0]);
  std::vector<std::string> flipped(rows.rbegin(), rows.rend());
  // toupper leaves the dots as they are, so only piece letters change.
  for (std::string& row : flipped)
    for (char& ch : row) ch = char(isupper(ch) ? tolower(ch) : toupper(ch));
  return compress(flipped) + (fields[1] == "w" ? " b" : " w") + " - - 0 1";
}

// The side to move and the piece colours stay. Each piece lands on a square of the other shade, so
// a dark-squared bishop becomes a light-squared one, and rules that depend on bishop colour are
// tried both ways.
std::string mirror_files(const std::string& fen) {
  std::vector<std::string> fields = split(fen, ' ');
  std::vector<std::string> rows = expand(fields[0]);
  for (std::string& row : rows) row = std::string(row.rbegin(), row.rend());
  return compress(rows) + " " + fields[1] + " - - 0 1";
}

struct Case {
  const char* fen;
  // The tables below pass WHITE; the flipped variants are what exercise BLACK.
  Color strongSide;
  // Evaluate functions return a score from the side to move's view, so it is negative when the
  // weak side moves. Scale functions return an unsigned factor: 0 for a draw, or ScaleNone when
  // they give no verdict.
  int expected;
  const char* why;
};

// Runs f on the position, its colour flip and its mirror image.
void check_cases(EndgameFunc f, const std::vector<Case>& cases) {
  // Done on each call so that a test also works when run alone through a filter.
  tables_init();
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.fen) + "  (" + c.why + ")");
    // The order matters: indices 1 and 3 are the colour-flipped ones, and the strong side below is
    // chosen by index.
    const std::string variants[] = {c.fen, flip_colors(c.fen), mirror_files(c.fen),
                                    flip_colors(mirror_files(c.fen))};
    for (int v = 0; v < 4; ++v) {
      TestPosition tp(variants[v].c_str());
      // A failed ASSERT returns from check_cases, skipping its remaining cases, while a failed
      // EXPECT below lets them go on.
      ASSERT_TRUE(pos_is_ok(tp.pos)) << variants[v];
      const Color strong = v == 1 || v == 3 ? c.strongSide ^ 1 : c.strongSide;
      // No sign change is needed for flipped variants, because the strong side and the side to
      // move are exchanged together.
      EXPECT_EQ(f(tp.pos, strong), c.expected) << variants[v];
    }
  }
}

TEST(EndgameRegistry, TableOrder) {
  // Pins each function to its index. With fewer initialisers than EndgameFuncCount the tail would
  // be null and the comparison would fail; with more it would not compile. Evaluation functions
  // take slots 1 to 10 and scaling functions 11 to 20.
  const EndgameFunc expected[EndgameFuncCount] = {
      nullptr,      EvaluateKPK,  EvaluateKNNK, EvaluateKNNKP, EvaluateKBNK, EvaluateKRKP,
      EvaluateKRKB, EvaluateKRKN, EvaluateKQKP, EvaluateKQKR,  EvaluateKXK,  ScaleKRPKR,
      ScaleKRPKB,   ScaleKBPKB,   ScaleKBPKN,   ScaleKBPPKB,   ScaleKRPPKRP, ScaleKBPsK,
      ScaleKQKRPs,  ScaleKPsK,    ScaleKPKP,
  };
  for (int i = 0; i < EndgameFuncCount; ++i) EXPECT_EQ(endgame_funcs[i], expected[i]) << i;
}

TEST(EndgameRegistry, KeysOfCodes) {
  tables_init();
  TestPosition white("4k3/8/8/8/8/8/4P3/4K3 w - - 0 1");
  TestPosition black("4k3/4p3/8/8/8/8/8/4K3 b - - 0 1");
  // Row 0 of the keys belongs to king and pawn against king, whose function sits in slot 1 of
  // endgame_funcs, so the two indices are not the same.
  EXPECT_EQ(endgame_keys[0][WHITE], white.pos->st->materialKey);
  EXPECT_EQ(endgame_keys[0][BLACK], black.pos->st->materialKey);
  EXPECT_EQ(calc_key("KPk", WHITE), white.pos->st->materialKey);
  // Letter order does not matter; colour 1 exchanges upper and lower case.
  EXPECT_EQ(calc_key("kKP", WHITE), calc_key("KPk", WHITE));
  EXPECT_EQ(calc_key("KRPPkrp", BLACK), calc_key("krppKRP", WHITE));
  // Same letters, but rook and pawn have changed owners, so the key must depend on which side
  // holds each piece.
  EXPECT_NE(calc_key("KRkp", WHITE), calc_key("KPkr", WHITE));
}

// The edge values fit 90 minus 7*d*d/2, rounded down, for the file and the rank, d being the
// distance to the nearer edge: c3 gives 90 - 14 - 14 = 62. The corner values fit 420 * |7 - file -
// rank| counted from 0: b2 gives 420 * 5 = 2100, and the a8-h1 diagonal gives 0. High corner
// values therefore mark a1 and h8 only.
TEST(EndgameTables, PushTables) {
  struct Entry {
    Square sq;
    int edges, corners;
  } entries[] = {
      {SQ_A1, 90, 2940}, {SQ_H8, 90, 2940}, {SQ_A8, 90, 0},   {SQ_H1, 90, 0},
      {27 /* d4 */, 28, 420}, {36 /* e5 */, 28, 420}, {9 /* b2 */, 84, 2100},
      {18 /* c3 */, 62, 1260}, {42 /* c6 */, 62, 0},  {49 /* b7 */, 84, 0},
      {24 /* a4 */, 59, 1680}, {1 /* b1 */, 87, 2520},
  };
  for (const Entry& e : entries) {
    EXPECT_EQ(PushToEdges[e.sq], e.edges) << e.sq;
    EXPECT_EQ(PushToCorners[e.sq], e.corners) << e.sq;
  }
  for (int d = 0; d < 8; ++d) {
    EXPECT_EQ(PushClose[d], 140 - 20 * d);
    EXPECT_EQ(PushAway[d], 20 * d - 20);
  }
}

// Two independent reflections: a black strong side flips the ranks (c8 to c1), and a strong pawn
// on files e to h mirrors the files (g1 to b1). The fourth row needs both, a8 to h1. In the last
// row each side has a pawn, and the strong side's h-pawn decides, not the a-pawn.
TEST(EndgameNormalize, PawnToQueensideMovingUp) {
  tables_init();
  struct Entry {
    const char* fen;
    Color strong;
    Square in, out;
  } entries[] = {
      {"4k3/8/8/8/8/8/1P6/4K3 w - - 0 1", WHITE, 6 /* g1 */, 6},
      {"4k3/8/8/8/8/8/4P3/4K3 w - - 0 1", WHITE, 6 /* g1 */, 1 /* b1 */},
      {"4k3/1p6/8/8/8/8/8/4K3 w - - 0 1", BLACK, 58 /* c8 */, 2 /* c1 */},
      {"4k3/6p1/8/8/8/8/8/4K3 w - - 0 1", BLACK, SQ_A8, SQ_H1},
      {"4k3/p7/8/8/8/8/7P/4K3 w - - 0 1", WHITE, 20 /* e3 */, 19 /* d3 */},
  };
  for (const Entry& e : entries) {
    TestPosition tp(e.fen);
    EXPECT_EQ(normalize(tp.pos, e.strong, e.in), e.out) << e.fen;
  }
}

// The score is material plus PushToEdges of the weak king plus PushClose of the king distance,
// with 10000 more when the material can force mate. For the queen on f7: 2538 + 90 + 100 + 10000 =
// 12728. Bishops of one colour score 0 without a pawn; with one they get 2 * 825 + 208 + 90 = 1948
// and no bonus. Nine queens would reach 32932, hence the cap.
TEST(EndgameEvaluate, KXK) {
  check_cases(EvaluateKXK, {
      {"7k/8/8/8/8/8/8/R3K3 w - - 0 1", WHITE, 11366, "1276 + corner 90, kings 7 apart"},
      {"7k/8/8/8/8/8/8/R3K3 b - - 0 1", WHITE, -11366, "the same for black to move"},
      {"7k/5Q2/6K1/8/8/8/8/8 b - - 0 1", WHITE, 0, "black stalemated"},
      {"7k/5Q2/6K1/8/8/8/8/8 w - - 0 1", WHITE, 12728, "2538 + 90 + close 100 + bonus"},
      {"8/8/8/3k4/8/8/PP6/R3K3 b - - 0 1", WHITE, -11780, "pawns count 208; centre 28"},
      {"7k/8/8/8/8/4B3/8/2B1K3 w - - 0 1", WHITE, 0, "two dark bishops cannot mate"},
      {"7k/8/8/8/8/4B3/8/2B1K3 b - - 0 1", WHITE, 0, "nor with black to move"},
      {"7k/8/8/3B4/8/1B6/8/4K2B w - - 0 1", WHITE, 0, "three light bishops"},
      {"7k/8/8/8/8/4B3/P7/2B1K3 w - - 0 1", WHITE, 1948, "a pawn can still promote"},
      {"7k/8/8/8/8/8/8/1NN1KN2 w - - 0 1", WHITE, 2433, "three knights keep their value: 3 x 781 + 90"},
      {"7k/8/8/8/8/8/8/2BBK3 w - - 0 1", WHITE, 11740, "bishops on both colours"},
      {"7k/8/8/8/8/8/P7/1N1BK3 w - - 0 1", WHITE, 11904, "bishop and knight"},
      {"7k/8/8/8/8/8/Q1QQQQQ1/1QQQK3 w - - 0 1", WHITE, 31507, "capped below the win range"},
  });
}

// The values are 13520 + PushClose + PushToCorners, with the weak king's square mirrored for a
// light bishop so that a8 and h1 become the good corners. With the kings two apart, the right
// corner gives 13520 + 100 + 2940 = 16560, the wrong one 13620 and d4 14040.
TEST(EndgameEvaluate, KBNK) {
  check_cases(EvaluateKBNK, {
      {"8/8/8/8/8/8/2K5/k3B1N1 w - - 0 1", WHITE, 16560, "dark bishop, king in a1"},
      {"8/8/8/8/8/8/2K5/k3B1N1 b - - 0 1", WHITE, -16560, "the same for black to move"},
      {"k7/8/2K5/8/8/8/8/4B1N1 w - - 0 1", WHITE, 13620, "dark bishop, king in the wrong corner"},
      {"k7/8/2K5/8/8/8/8/3B2N1 w - - 0 1", WHITE, 16560, "light bishop, king in a8"},
      {"7k/8/5K2/8/8/8/8/3B2N1 w - - 0 1", WHITE, 13620, "light bishop, king in h8"},
      {"8/8/4K3/8/3k4/8/8/4B1N1 w - - 0 1", WHITE, 14040, "king in the centre"},
  });
}

// A win scores 10000 + 208 + the pawn's rank counted from 0: 10212 on d5, 10211 on d4, 10209 on
// c2. A draw is exactly 0.
TEST(EndgameEvaluate, KPK) {
  check_cases(EvaluateKPK, {
      {"3k4/8/3K4/3P4/8/8/8/8 w - - 0 1", WHITE, 10212, "king on the sixth before its pawn"},
      {"3k4/8/3K4/3P4/8/8/8/8 b - - 0 1", WHITE, -10212, "won whoever moves"},
      {"8/3k4/8/3K4/3P4/8/8/8 w - - 0 1", WHITE, 0, "black keeps the opposition"},
      {"8/3k4/8/3K4/3P4/8/8/8 b - - 0 1", WHITE, -10211, "black must give way"},
      {"k7/8/1K6/P7/8/8/8/8 b - - 0 1", WHITE, 0, "rook pawn"},
      {"8/8/8/8/8/8/2P5/k6K w - - 0 1", WHITE, 10209, "the pawn outruns the king"},
  });
}

// Clear wins lose one point per step between strong king and pawn: d2 to d4 gives 1378, a1 to d4
// gives 1377. The last two rows are one position with the turn changed, where the extra tempo
// separates 192 from 56.
TEST(EndgameEvaluate, KRKP) {
  check_cases(EvaluateKRKP, {
      {"7k/R7/8/8/3p4/8/3K4/8 w - - 0 1", WHITE, 1378, "strong king in front of the pawn"},
      {"7k/R7/8/8/3p4/8/3K4/8 b - - 0 1", WHITE, -1378, "whoever is to move"},
      {"7k/R7/8/8/3p4/8/8/K7 b - - 0 1", WHITE, -1377, "weak king too far even with the move"},
      {"8/6k1/R7/8/3p4/8/8/K7 w - - 0 1", WHITE, 1377, "weak king three steps away"},
      {"8/6k1/R7/8/3p4/8/8/K7 b - - 0 1", WHITE, -232, "three steps but to move: a race"},
      {"R7/8/7K/8/8/3p4/2k5/8 w - - 0 1", WHITE, 48, "pawn escorted, strong king far"},
      {"R7/8/6K1/8/8/3p4/2k5/8 w - - 0 1", WHITE, 192, "the strong king in time with the move"},
      {"R7/8/6K1/8/8/3p4/2k5/8 b - - 0 1", WHITE, -56, "one step too slow"},
  });
}

TEST(EndgameEvaluate, RookAndQueenAgainstPieces) {
  // Only the weak king's PushToEdges value counts: 84 on b7, 62 on c6.
  check_cases(EvaluateKRKB, {
      {"8/1k6/8/8/8/8/8/R3K2b w - - 0 1", WHITE, 84, "near the corner"},
      {"8/8/2k5/8/8/8/8/R3K2b b - - 0 1", WHITE, -62, "nearer the centre"},
  });
  // PushToEdges of the weak king plus PushAway of its distance to the knight: 28 + 60 = 88 and 90
  // + 20 = 110.
  check_cases(EvaluateKRKN, {
      {"8/8/8/4k3/8/8/8/n3K2R w - - 0 1", WHITE, 88, "centre, knight four away"},
      {"k7/8/1n6/8/8/8/8/4K2R w - - 0 1", WHITE, 110, "corner, knight close"},
  });
  // PushClose of the king distance is the whole score in the drawish case: e4 to b1 is three
  // steps, giving 80. The other rows add 2474, so with the king on a1, four steps away, the result
  // is 60 + 2474 = 2534.
  check_cases(EvaluateKQKP, {
      {"8/7Q/8/8/4K3/8/2p5/1k6 w - - 0 1", WHITE, 80, "bishop pawn on the seventh, guarded"},
      {"8/7Q/8/8/4K3/8/2p5/1k6 b - - 0 1", WHITE, -80, "the same for black to move"},
      {"8/7Q/8/8/4K3/8/3p4/2k5 w - - 0 1", WHITE, 2554, "centre pawn: won"},
      {"8/7Q/8/8/4K3/8/2p5/k7 w - - 0 1", WHITE, 2534, "king not next to the pawn"},
      {"8/7Q/8/8/4K3/2p5/1k6/8 w - - 0 1", WHITE, 2554, "pawn only on the sixth"},
  });
  check_cases(EvaluateKQKR, {
      {"7k/r7/5K2/8/8/8/8/3Q4 w - - 0 1", WHITE, 1492, "1302 + corner + close"},
      {"7k/r7/5K2/8/8/8/8/3Q4 b - - 0 1", WHITE, -1492, "the same for black to move"},
  });
}

TEST(EndgameEvaluate, TwoKnights) {
  // The last term is the pawn's advance seen from its own side, counted from 0: a black pawn on a5
  // has 3 and one on h2 has 6.
  check_cases(EvaluateKNNKP, {
      {"7k/8/8/p7/8/8/8/NN2K3 w - - 0 1", WHITE, 358, "208 + 2 * 90 - 10 * 3"},
      {"8/8/8/3k4/8/8/7p/NN2K3 b - - 0 1", WHITE, -204, "208 + 2 * 28 - 10 * 6"},
  });
  check_cases(EvaluateKNNK, {
      {"7k/8/8/8/8/8/8/NN2K3 w - - 0 1", WHITE, 0, "no forced mate"},
      {"7k/8/8/8/8/8/8/NN2K3 b - - 0 1", WHITE, 0, "no forced mate"},
  });
}

// Several rows come in pairs that differ in one feature, such as the turn or the strong king's
// square, so they fix the edge of a rule. A change that widens a drawing rule should break the
// ScaleNone partner.
TEST(EndgameScale, KRPKR) {
  check_cases(ScaleKRPKR, {
      {"3k4/8/r7/3P4/4K3/8/8/7R w - - 0 1", WHITE, 0, "Philidor: rook on the sixth"},
      {"4k3/8/3P4/4K3/8/8/7R/r7 w - - 0 1", WHITE, 0, "pawn on the sixth, rook behind"},
      {"4k3/8/3P4/4K3/8/8/r6R/8 b - - 0 1", WHITE, 0, "rook checks from the side"},
      {"4k3/8/3P4/4K3/8/8/r6R/8 w - - 0 1", WHITE, ScaleNone, "with the move white gets on"},
      {"3k4/3P4/4K3/8/8/8/7R/r7 b - - 0 1", WHITE, 0, "king on the queening square"},
      {"3k4/3P4/4K3/8/8/8/7R/r7 w - - 0 1", WHITE, ScaleNone, "strong king next to the pawn"},
      {"R7/P6k/8/8/8/8/r7/1K6 w - - 0 1", WHITE, 0, "rook pawn, rook in front of it"},
      {"R7/P6k/1K6/r7/8/8/8/8 w - - 0 1", WHITE, ScaleNone, "the strong king shelters"},
      {"r6R/8/8/2k5/2P5/8/8/7K w - - 0 1", WHITE, 0, "king blocks, strong king far"},
      {"r6R/8/8/2k5/2P5/3K4/8/8 w - - 0 1", WHITE, 10, "king blocks, strong king near"},
      {"8/2PK4/8/7k/8/8/r7/2R5 w - - 0 1", WHITE, 126, "seventh rank, rook behind"},
      {"8/2PK4/8/7k/8/8/r7/2R5 b - - 0 1", WHITE, 126, "also without the move"},
      {"8/3K4/8/2P5/7k/8/r7/2R5 w - - 0 1", WHITE, 102, "rook behind, king ahead"},
      {"r7/8/3k4/8/2P5/8/7R/7K w - - 0 1", WHITE, 14, "defending king beside the path"},
      {"r7/8/3k4/8/2P1K3/8/7R/8 w - - 0 1", WHITE, ScaleNone, "strong king too near"},
  });
}

// The a5 rows need a bishop on the pawn's square colour and then depend on the weak king's
// distance from a8. On a6 the bishop must hold a7 from farther than the next file: d4 qualifies,
// b6 does not.
TEST(EndgameScale, KRPKB) {
  check_cases(ScaleKRPKB, {
      {"1k6/4b3/8/P7/8/8/8/4K1R1 w - - 0 1", WHITE, 24, "bishop of the pawn's colour, king near"},
      {"k7/4b3/K7/P7/8/8/8/6R1 w - - 0 1", WHITE, 48, "king in the corner, strong king ahead"},
      {"k7/4b3/1K6/P7/8/8/8/6R1 w - - 0 1", WHITE, 24, "king in the corner"},
      {"7k/4b3/8/P7/8/8/8/4K1R1 w - - 0 1", WHITE, 48, "king far"},
      {"1kb5/8/8/P7/8/8/8/4K2R w - - 0 1", WHITE, ScaleNone, "bishop of the other colour"},
      {"1k6/8/P7/8/3b4/8/8/4K2R w - - 0 1", WHITE, 8, "sixth rank, bishop holds a7"},
      {"1k6/8/Pb6/8/8/8/8/4K2R w - - 0 1", WHITE, ScaleNone, "bishop on the next file"},
      {"1k6/4b3/8/1P6/8/8/8/4K1R1 w - - 0 1", WHITE, ScaleNone, "not a rook pawn"},
  });
}

// The c1 bishop runs on dark squares. A blocking king on d7 stands on a light one and cannot be
// driven off by it; d8 is dark, so no draw is claimed. d6 is dark too, but there the rank alone is
// enough.
TEST(EndgameScale, BishopAndPawnAgainstMinor) {
  check_cases(ScaleKBPKB, {
      {"8/4b3/3k4/8/3P4/8/8/2B4K w - - 0 1", WHITE, 0, "king in front, sixth rank"},
      {"3k4/4b3/8/8/3P4/8/8/2B4K w - - 0 1", WHITE, ScaleNone, "king on the bishop's colour"},
      {"8/3kb3/8/8/3P4/8/8/2B4K w - - 0 1", WHITE, 0, "king on the other colour"},
      {"8/4b3/4k3/8/3P4/8/8/2B4K w - - 0 1", WHITE, ScaleNone, "king beside the path"},
      {"8/4b3/8/8/3P4/3k4/8/2B4K w - - 0 1", WHITE, ScaleNone, "king behind the pawn"},
      {"4b3/8/3P4/8/8/8/8/k1B4K w - - 0 1", WHITE, 0, "opposite bishops, advanced pawn"},
  });
  check_cases(ScaleKBPKN, {
      {"8/4n3/3k4/8/3P4/8/8/2B4K w - - 0 1", WHITE, 0, "king in front, sixth rank"},
      {"3k4/4n3/8/8/3P4/8/8/2B4K w - - 0 1", WHITE, ScaleNone, "king on the bishop's colour"},
      {"8/3kn3/8/8/3P4/8/8/2B4K w - - 0 1", WHITE, 0, "king on the other colour"},
      {"8/4n3/4k3/8/3P4/8/8/2B4K w - - 0 1", WHITE, ScaleNone, "king beside the path"},
  });
}

// With pawns on d5 and e4 the defender must control both d6 and e5: the king stands on one and the
// bishop guards the other. From h8 the bishop reaches e5; from a3 it does not. A king on e7 cuts
// the line from f8 to d6.
TEST(EndgameScale, KBPPKB) {
  check_cases(ScaleKBPPKB, {
      {"7b/8/3k4/3P4/3P4/8/8/5B1K w - - 0 1", WHITE, 0, "doubled pawns, king in front"},
      {"7b/3k4/8/3P4/3P4/8/8/5B1K w - - 0 1", WHITE, ScaleNone, "king on the bishop's colour"},
      {"7b/8/3k4/3P4/4P3/8/8/5B1K w - - 0 1", WHITE, 0, "bishop guards the other square"},
      {"8/8/3k4/3P4/4P3/b7/8/5B1K w - - 0 1", WHITE, ScaleNone, "bishop elsewhere"},
      {"8/8/3k4/3P4/8/b3P3/8/5B1K w - - 0 1", WHITE, 0, "pawns two ranks apart"},
      {"5b2/8/8/3Pk3/4P3/8/8/5B1K w - - 0 1", WHITE, 0, "king beside, bishop guards d6"},
      {"5b2/4K3/8/3Pk3/4P3/8/8/5B2 w - - 0 1", WHITE, ScaleNone, "the diagonal is blocked"},
      {"6b1/8/3k4/3P4/4P3/8/8/5B1K w - - 0 1", WHITE, ScaleNone, "bishops of one colour"},
      {"7b/8/3k4/1P6/3P4/8/8/5B1K w - - 0 1", WHITE, ScaleNone, "pawns two files apart"},
  });
}

// The weak king must be within one file of both pawns: d7 and e7 are, while f7 is two files from
// the d-pawn. The factor grows with the foremost pawn, 21 on the fourth rank and 28 on the fifth.
TEST(EndgameScale, KRPPKRP) {
  check_cases(ScaleKRPPKRP, {
      {"7r/4k3/4p3/8/3PP3/8/8/R3K3 w - - 0 1", WHITE, 21, "no passer, king in front"},
      {"7r/3k4/4p3/8/3PP3/8/8/R3K3 b - - 0 1", WHITE, 21, "either file in front"},
      {"7r/5k2/4p3/8/3PP3/8/8/R3K3 w - - 0 1", WHITE, ScaleNone, "king too far aside"},
      {"7r/4k3/4p3/8/P3P3/8/8/R3K3 w - - 0 1", WHITE, ScaleNone, "a passed pawn"},
      {"7r/4k3/4p3/3PP3/8/8/8/R3K3 w - - 0 1", WHITE, 28, "pawns on the fifth"},
  });
}

// In the first rows a8 is a light square, so the c1 bishop cannot control it and the d1 bishop
// can. The b-pawn rows compare king distances to b7: from a6 the strong king is one step away and
// the weak king on d8 two, so no draw is claimed.
TEST(EndgameScale, KBPsK) {
  check_cases(ScaleKBPsK, {
      {"8/1k6/8/P7/8/P7/8/2B1K3 w - - 0 1", WHITE, 0, "wrong bishop for the rook pawns"},
      {"8/1k6/8/P7/8/P7/8/3BK3 w - - 0 1", WHITE, ScaleNone, "right bishop"},
      {"8/2k5/8/P7/8/P7/8/2B1K3 w - - 0 1", WHITE, ScaleNone, "king too far from the corner"},
      {"8/1k6/8/P7/8/1P6/8/2B1K3 w - - 0 1", WHITE, ScaleNone, "not all rook pawns"},
      {"k7/1p6/1P6/8/8/8/8/2B1K3 w - - 0 1", WHITE, 0, "blocked knight pawns"},
      {"3k4/1p6/KP6/8/8/8/8/2B5 w - - 0 1", WHITE, ScaleNone, "strong king nearer"},
      {"k7/1p6/1P6/8/1P6/8/8/3BK3 w - - 0 1", WHITE, ScaleNone, "two pawns, bishop of b7's colour"},
      {"k7/1p6/1P6/8/1P6/8/8/2B1K3 w - - 0 1", WHITE, 0, "two pawns, bishop of the other colour"},
      {"k7/1p6/1P6/8/8/8/8/3BK3 w - - 0 1", WHITE, 0, "one pawn, any bishop"},
  });
}

// A black pawn on d7 guards e6, one on e7 does not. In the third row the strong king has reached
// a6, the rook's own rank, which is enough to drop the draw even though it is four files away.
TEST(EndgameScale, KQKRPs) {
  check_cases(ScaleKQKRPs, {
      {"4k3/3p4/4r3/8/8/8/8/3Q1K2 w - - 0 1", WHITE, 0, "rook guarded by the pawn"},
      {"4k3/4p3/4r3/8/8/8/8/3Q1K2 w - - 0 1", WHITE, ScaleNone, "pawn not guarding the rook"},
      {"4k3/3p4/K3r3/8/8/8/8/3Q4 w - - 0 1", WHITE, ScaleNone, "strong king too close"},
      {"4k3/3p4/8/4r3/8/8/8/3Q1K2 w - - 0 1", WHITE, ScaleNone, "rook too far forward"},
  });
}

TEST(EndgameScale, KPsK) {
  check_cases(ScaleKPsK, {
      {"k7/8/8/8/P7/8/P7/4K3 w - - 0 1", WHITE, 0, "rook pawns before the king"},
      {"8/1k6/8/P7/8/8/8/4K3 w - - 0 1", WHITE, 0, "king on the next file"},
      {"k7/8/8/8/8/8/P6P/4K3 w - - 0 1", WHITE, ScaleNone, "pawns on both wings"},
      {"k7/8/8/8/8/8/1P6/4K3 w - - 0 1", WHITE, ScaleNone, "not a rook pawn"},
      {"8/8/8/8/P7/k7/8/4K3 w - - 0 1", WHITE, ScaleNone, "king behind the pawn"},
  });
}

// The d4 rows are the drawn and won KPK positions from the test above with a pawn added on h7. The
// function ignores that pawn and probes the rest: a draw gives 0, a win gives ScaleNone because
// the extra pawn may change the outcome.
TEST(EndgameScale, KPKP) {
  check_cases(ScaleKPKP, {
      {"8/7p/1k6/1P6/8/8/8/7K w - - 0 1", WHITE, ScaleNone, "pawn on the fifth: no probe"},
      {"8/3k3p/8/3K4/3P4/8/8/8 w - - 0 1", WHITE, 0, "KPK draw"},
      {"8/3k3p/8/3K4/3P4/8/8/8 b - - 0 1", WHITE, ScaleNone, "KPK win"},
      {"8/1k5p/8/P7/8/8/8/7K w - - 0 1", WHITE, 0, "rook pawn on the fifth is probed"},
  });
}

}  // namespace
