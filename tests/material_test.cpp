// Material table: phase, imbalance, the choice of endgame functions and the
// fallback scale factors, and the table lookup itself.
#include <gtest/gtest.h>

#include <cctype>
#include <memory>
#include <string>

#include "board/position.h"
#include "endgame/endgame.h"
#include "eval/material.h"
#include "test_position.h"

namespace {

// A test position with its own material table.
struct MaterialPosition {
  TestPosition base;
  Position& pos = base.position;
  std::unique_ptr<MaterialEntry[]> table{new MaterialEntry[MaterialTableSize]()};

  explicit MaterialPosition(const char* fen) : base(fen) { pos.materialTable = table.get(); }
  const MaterialEntry& entry() { return *material_probe(&pos); }
};

constexpr const char* StartFen = "rnbqkbnr/pppppppp/8/8/8/8/PPPPPPPP/RNBQKBNR w KQkq - 0 1";

TEST(MaterialPhase, FollowsNonPawnMaterial) {
  struct Case {
    const char* fen;
    int phase;
  } cases[] = {
      {StartFen, 128},
      {"4k3/8/8/8/8/8/8/4K3 w - - 0 1", 0},
      // Queen and rook each: (2 * 3814 - 3915) * 128 / 11343 = 41.9.
      {"r2qk3/8/8/8/8/8/8/R2QK3 w - - 0 1", 41},
      // Rook and knight against rook, 3333, is below the lower limit.
      {"r3k3/8/8/8/8/8/8/RN2K3 w - - 0 1", 0},
      // Eight queens a side are far beyond the upper limit.
      {"qqqqkqqq/qqqqqqqq/8/8/8/8/QQQQQQQQ/QQQQKQQQ w - - 0 1", 128},
  };
  for (const Case& c : cases) {
    MaterialPosition p(c.fen);
    EXPECT_EQ(p.entry().phase, c.phase) << c.fen;
  }
}

TEST(MaterialImbalance, StartPositionCancels) {
  MaterialPosition p(StartFen);
  const MaterialEntry& e = p.entry();
  EXPECT_EQ(e.imbalanceValue, 0);
  EXPECT_EQ(e.evalFuncIndex, 0);
  EXPECT_EQ(e.scaleFuncIndex[WHITE], 0);
  EXPECT_EQ(e.scaleFuncIndex[BLACK], 0);
  EXPECT_EQ(e.defaultScale[WHITE], 64);
  EXPECT_EQ(e.defaultScale[BLACK], 64);
}

// Values worked out by hand from the two coefficient tables.
TEST(MaterialImbalance, HandComputedSets) {
  struct Case {
    const char* fen;
    int value;
  } cases[] = {
      // Bishop pair against a single bishop, the rest as at the start:
      // white 13964, black 11239, (13964 - 11239) / 16 = 170.
      {"rn1qkbnr/pppppppp/8/8/8/8/PPPPPPPP/RNBQKBNR w KQkq - 0 1", 170},
      // The same with the colours exchanged.
      {"rnbqkbnr/pppppppp/8/8/8/8/PPPPPPPP/RN1QKBNR w KQkq - 0 1", -170},
      // Knight against pawn: white 63 - 62 = 1, black 38: -37 / 16 rounds
      // toward zero to -2.
      {"4k3/4p3/8/8/8/8/8/1N2K3 w - - 0 1", -2},
      // Rook and two pawns against knight, bishop and two pawns: white
      // 152 - 134 = 18, black 152 + 574 + 342 = 1068: -1050 / 16 = -65.
      {"1nb1k3/pp6/8/8/8/8/PP6/R3K3 w - - 0 1", -65},
  };
  for (const Case& c : cases) {
    MaterialPosition p(c.fen);
    EXPECT_EQ(p.entry().imbalanceValue, c.value) << c.fen;
  }
}

TEST(MaterialImbalance, FunctionSumsOwnAndTheirTerms) {
  // One white knight against one black pawn, straight from the tables.
  const int counts[2][8] = {{0, 0, 1, 0, 0, 0}, {0, 1, 0, 0, 0, 0}};
  EXPECT_EQ(imbalance(WHITE, counts), QuadraticOurs[2][2] + QuadraticTheirs[2][1]);
  EXPECT_EQ(imbalance(BLACK, counts), QuadraticOurs[1][1]);
  // The bishop-pair flag pairs with the other kinds of both colours.
  const int pair[2][8] = {{1, 0, 0, 2, 0, 0}, {0, 0, 0, 0, 1, 0}};
  // White: the pair term 1438; its bishop row sums to zero.
  EXPECT_EQ(imbalance(WHITE, pair), 1438);
  // Black's rook: 46 for the enemy pair, -24 per enemy bishop, -208 for itself.
  EXPECT_EQ(imbalance(BLACK, pair), 46 - 2 * 24 - 208);
}

// Which endgame functions and fallback scales a material set selects.
TEST(MaterialRules, EndgameFunctionsAndScales) {
  struct Case {
    const char* fen;
    int evalFunc, strongSide, scaleWhite, scaleBlack, defaultWhite, defaultBlack;
  } cases[] = {
      // Exact codes: king and pawn against king, either colour strong.
      {"4k3/8/8/8/8/8/4P3/4K3 w - - 0 1", 1, WHITE, 0, 0, 64, 64},
      {"4k3/4p3/8/8/8/8/8/4K3 w - - 0 1", 1, BLACK, 0, 0, 64, 64},
      {"4k3/8/8/8/8/8/8/2B1KN2 w - - 0 1", 4, WHITE, 0, 0, 64, 64},
      {"4k2b/8/8/8/8/8/8/R3K3 w - - 0 1", 6, WHITE, 0, 0, 64, 64},
      {"3qk3/8/8/8/8/8/8/3RK3 w - - 0 1", 9, BLACK, 0, 0, 64, 64},
      // A lone king against a rook, with or without pawns for the rook side.
      {"4k3/8/8/8/8/8/PP6/R3K3 w - - 0 1", 10, WHITE, 0, 0, 64, 64},
      {"r3k3/8/8/8/8/8/8/4K3 w - - 0 1", 10, BLACK, 0, 0, 64, 64},
      {"4k3/8/8/8/8/8/8/Q3K3 b - - 0 1", 10, WHITE, 0, 0, 64, 64},
      // King and bishop against king: below a rook's worth, no function, and
      // neither side can win without pawns.
      {"4k3/8/8/8/8/8/8/2B1K3 w - - 0 1", 0, 0, 0, 0, 0, 0},
      // Rook and pawn against rook: the scaling code for the pawn side only.
      {"r3k3/8/8/8/8/8/4P3/R3K3 w - - 0 1", 0, 0, 11, 0, 64, 64},
      {"r3k3/4p3/8/8/8/8/8/R3K3 w - - 0 1", 0, 0, 0, 11, 64, 64},
      // Bishop and pawns against a lone king are below a rook: generic bishop scaling.
      {"4k3/8/8/8/8/8/4P3/2B1K3 w - - 0 1", 0, 0, 17, 0, 64, 0},
      // Queen against rook and pawn.
      {"r3k3/4p3/8/8/8/8/8/3QK3 w - - 0 1", 0, 0, 18, 0, 64, 64},
      // Pawns only.
      {"4k3/8/8/8/8/8/3PP3/4K3 w - - 0 1", 0, 0, 19, 0, 64, 0},
      {"4k3/3pp3/8/8/8/8/8/4K3 w - - 0 1", 0, 0, 0, 19, 0, 64},
      {"4k3/4p3/8/8/8/8/4P3/4K3 w - - 0 1", 0, 0, 20, 20, 64, 64},
      {"4k3/3pp3/8/8/8/8/4P3/4K3 w - - 0 1", 0, 0, 0, 0, 64, 64},
      // Rook against bishop and pawn: 1276 - 825 is at most a bishop, and the
      // opponent has no more than a bishop.
      {"4kb2/4p3/8/8/8/8/8/R3K3 w - - 0 1", 0, 0, 0, 17, 4, 64},
      // Rook and knight against rook: enough material only for a small scale.
      {"r3k3/8/8/8/8/8/8/R3KN2 w - - 0 1", 0, 0, 0, 0, 14, 14},
  };
  for (const Case& c : cases) {
    MaterialPosition p(c.fen);
    const MaterialEntry& e = p.entry();
    SCOPED_TRACE(c.fen);
    EXPECT_EQ(e.evalFuncIndex, c.evalFunc);
    if (c.evalFunc) {
      EXPECT_EQ(e.evalStrongSide, c.strongSide);
    }
    EXPECT_EQ(e.scaleFuncIndex[WHITE], c.scaleWhite);
    EXPECT_EQ(e.scaleFuncIndex[BLACK], c.scaleBlack);
    EXPECT_EQ(e.defaultScale[WHITE], c.defaultWhite);
    EXPECT_EQ(e.defaultScale[BLACK], c.defaultBlack);
    // A matched code or a lone king stops before the imbalance.
    if (c.evalFunc || c.scaleWhite == 11 || c.scaleBlack == 11) {
      EXPECT_EQ(e.imbalanceValue, 0);
    }
  }
}

// A position holding exactly the pieces of an endgame code, colour c strong:
// the strong side's pieces along the third rank, the weak side's along the
// sixth.
std::string code_fen(const char* code, Color c) {
  std::string rank3, rank6;
  for (const char* l = code; *l; ++l) {
    const bool strong = isupper(*l);
    const char piece = char(strong == (c == WHITE) ? toupper(*l) : tolower(*l));
    (strong ? rank3 : rank6) += piece;
  }
  auto pad = [](std::string r) { return r.size() < 8 ? r + char('0' + 8 - r.size()) : r; };
  return "8/8/" + pad(rank6) + "/8/8/" + pad(rank3) + "/8/8 w - - 0 1";
}

TEST(MaterialRules, EveryCodeForBothColours) {
  tables_init();
  for (int code = 0; code < EndgameCodeCount; ++code)
    for (Color c = WHITE; c <= BLACK; ++c) {
      const std::string fen = code_fen(endgame_codes[code], c);
      SCOPED_TRACE(fen);
      MaterialPosition p(fen.c_str());
      EXPECT_EQ(endgame_keys[code][c], p.pos.st->materialKey);
      const MaterialEntry& e = p.entry();
      if (code < FirstScalingCode) {
        EXPECT_EQ(e.evalFuncIndex, code + 1);
        EXPECT_EQ(e.evalStrongSide, c);
        EXPECT_EQ(e.scaleFuncIndex[WHITE], 0);
        EXPECT_EQ(e.scaleFuncIndex[BLACK], 0);
      } else {
        EXPECT_EQ(e.evalFuncIndex, 0);
        EXPECT_EQ(e.scaleFuncIndex[c], code + 2);
        EXPECT_EQ(e.scaleFuncIndex[c ^ 1], 0);
      }
      // Matched codes return before the imbalance and the fallback scales.
      EXPECT_EQ(e.imbalanceValue, 0);
      EXPECT_EQ(e.defaultScale[WHITE], 64);
      EXPECT_EQ(e.defaultScale[BLACK], 64);
    }
}

TEST(MaterialTable, HitReturnsTheStoredEntry) {
  MaterialPosition p(StartFen);
  const Key key = p.pos.st->materialKey;
  MaterialEntry* first = material_probe(&p.pos);
  EXPECT_EQ(first, &p.table[key >> 51]);
  EXPECT_EQ(first->key, key);
  // A hit must not refill: a marker written into the entry survives.
  first->phase = 77;
  EXPECT_EQ(material_probe(&p.pos), first);
  EXPECT_EQ(first->phase, 77);
}

TEST(MaterialTable, MissOverwritesTheSlot) {
  MaterialPosition p(StartFen);
  const Key key = p.pos.st->materialKey;
  MaterialEntry* slot = &p.table[key >> 51];
  *slot = MaterialEntry{};
  slot->key = key ^ 1;  // same slot, different material
  slot->phase = 3;
  material_probe(&p.pos);
  EXPECT_EQ(slot->key, key);
  EXPECT_EQ(slot->phase, 128);
}

}  // namespace
