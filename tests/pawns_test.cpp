// Pawn table: the structure terms on small positions worked out by hand, the
// pawn bitboards and counts, colour symmetry, the table lookup, and the king
// shelter with its cache keys.
#include <gtest/gtest.h>

#include <initializer_list>
#include <memory>
#include <string>
#include <vector>

#include "board/position.h"
#include "eval/pawns.h"
#include "eval_position.h"
#include "test_position.h"

namespace {

// A test position with its own pawn table.
struct PawnPosition {
  TestPosition base;
  Position& pos = base.position;
  std::unique_ptr<PawnEntry[]> table{new PawnEntry[PawnTableSize]()};

  explicit PawnPosition(const char* fen) : base(fen) { pos.pawnTable = table.get(); }
  const PawnEntry& entry() { return *pawn_probe(&pos); }
};

Bitboard squares(std::initializer_list<const char*> names) {
  Bitboard b = 0;
  for (const char* n : names) b |= sq_bb(make_square(n[0] - 'a', n[1] - '1'));
  return b;
}

// Bitboard turned over, for comparing the two colours' fields.
Bitboard flip_bb(Bitboard b) { return __builtin_bswap64(b); }

struct StructureCase {
  const char* name;
  const char* fen;
  int mg, eg;
};

// Kings stand on a1 and h8 (no pawn term reads them). Expected totals are
// white's sum minus black's, worked out from the weights.
constexpr StructureCase StructureCases[] = {
    {"no pawns", "7k/8/8/8/8/8/8/K7 w - - 0 1", 0, 0},
    // Isolated (5, 17) plus unopposed (15, 25).
    {"lone white pawn", "7k/8/8/8/4P3/8/8/K7 w - - 0 1", -20, -42},
    {"lone black pawn", "7k/8/8/4p3/8/8/8/K7 w - - 0 1", 20, 42},
    // Phalanx on the fourth rank: 11 x 3 = 33 each, end game 33 x 1 / 4 = 8.
    {"phalanx", "7k/8/8/8/3PP3/8/8/K7 w - - 0 1", 66, 16},
    // Phalanx on the second rank: 7 x 3 = 21, end game -21 / 4 = -5 (not -6).
    {"phalanx on the start rank", "7k/8/8/8/8/8/PP6/K7 w - - 0 1", 42, -10},
    // Both isolated and unopposed; e4 also pays Doubled (11, 55).
    {"doubled", "7k/8/8/8/4P3/4P3/8/K7 w - - 0 1", -51, -139},
    // e4 opposed, own pawn behind, no enemy pawn beside: Doubled instead of
    // Isolated; e2 and e6 are opposed isolani and cancel.
    {"doubled and opposed", "7k/8/4p3/8/4P3/8/4P3/K7 w - - 0 1", -11, -55},
    // e3 is opposed by e4 with no own pawn behind it: an isolani, not
    // doubled. e5 is an unopposed isolani; e4 an isolani blocked on its fifth.
    {"own pawn ahead is not doubling", "7k/8/8/4P3/4p3/4P3/8/K7 w - - 0 1", -25 + 18, -59 + 21},
    // d3 is backward (its advance meets the lever e5) and unopposed: -(23, 52);
    // c4 is supported by d3: 11 x 2 + 21 = 43, end game 10; e5 an isolani.
    {"backward", "7k/8/8/4p3/2P5/3P4/8/K7 w - - 0 1", 40, 0},
    // e4 against d5 and f5 pays WeakLever (2, 54) on top of its isolani;
    // the two black isolani are unopposed too.
    {"weak lever", "7k/8/8/3p1p2/4P3/8/8/K7 w - - 0 1", 18, -12},
    // Blocked on the fifth rank: BlockedPawn (-13, -4); the isolani cancel.
    {"blocked fifth rank", "7k/8/4p3/4P3/8/8/8/K7 w - - 0 1", -13, -4},
    {"blocked sixth rank", "7k/4p3/4P3/8/8/8/8/K7 w - - 0 1", -4, 3},
    // d5, supported by c4, opposed and blocked by d6: 24 x (2 - 1) + 21 = 45,
    // end game 45 x 2 / 4 = 22, plus BlockedPawn (-13, -4). c4 is backward
    // (its push meets the lever d6) and unopposed: -(23, 52). d6 an isolani.
    {"supported and opposed", "7k/8/3p4/3P4/2P5/8/8/K7 w - - 0 1", 32 - 23 + 5, 18 - 52 + 17},
};

TEST(PawnStructure, HandComputedScores) {
  for (const StructureCase& c : StructureCases) {
    PawnPosition p(c.fen);
    Score s = p.entry().structureScore;
    EXPECT_EQ(mg_value(s), c.mg) << c.name;
    EXPECT_EQ(eg_value(s), c.eg) << c.name;
  }
}

TEST(PawnStructure, MirroredPositionNegates) {
  const char* fens[] = {
      "rnbqkbnr/pppppppp/8/8/8/8/PPPPPPPP/RNBQKBNR w KQkq - 0 1",
      "7k/pp3p1p/2p1p3/3pP1p1/1P1P4/P1P3P1/5P1P/K7 w - - 0 1",
      "7k/1p4p1/p2p3p/2pPp3/2P1P3/1P3P2/P5PP/K7 w - - 0 1",
      "7k/8/1p1p4/1PpP4/2P2pp1/5P1p/7P/K7 w - - 0 1",
      "7k/3p4/2pP4/2P5/5p2/4pP2/4P3/K7 w - - 0 1",
  };
  for (const char* fen : fens) {
    PawnPosition a(fen);
    PawnPosition b(flip_fen(fen).c_str());
    const PawnEntry& ea = a.entry();
    const PawnEntry& eb = b.entry();
    SCOPED_TRACE(fen);
    EXPECT_EQ(eb.structureScore, -ea.structureScore);
    for (Color c = WHITE; c <= BLACK; ++c) {
      EXPECT_EQ(eb.passedBB[c ^ 1], flip_bb(ea.passedBB[c]));
      EXPECT_EQ(eb.pawnAttackBB[c ^ 1], flip_bb(ea.pawnAttackBB[c]));
      EXPECT_EQ(eb.attackSpanBB[c ^ 1], flip_bb(ea.attackSpanBB[c]));
      EXPECT_EQ(eb.halfOpenFiles[c ^ 1], ea.halfOpenFiles[c]);
    }
    EXPECT_EQ(eb.blockedPawns, ea.blockedPawns);
    EXPECT_EQ(eb.passedTotal, ea.passedTotal);
  }
}

TEST(PawnPassed, PassedPawnRules) {
  struct Case {
    const char* name;
    const char* fen;
    Bitboard white, black;
  } cases[] = {
      // No stoppers at all; e3 has an own pawn in front.
      {"own pawn in front", "7k/8/8/8/4P3/4P3/8/K7 w - - 0 1", squares({"e4"}), 0},
      // Stoppers equal to levers: e4 can capture its way through, and so can d5/f5.
      {"levers", "7k/8/8/3p1p2/4P3/8/8/K7 w - - 0 1", squares({"e4"}), squares({"d5", "f5"})},
      // The f7 stopper is outnumbered by the phalanx d5-e5.
      {"phalanx beats the lever push", "7k/5p2/8/3PP3/8/8/8/K7 w - - 0 1", squares({"d5", "e5"}), 0},
      {"lever push alone", "7k/5p2/8/4P3/8/8/8/K7 w - - 0 1", 0, 0},
      // Blocked on the fifth rank, but the supporting d4 can advance.
      {"blocked with a free supporter", "7k/8/4p3/4P3/3P4/8/8/K7 w - - 0 1", squares({"e5"}), 0},
      // The same supporter blocked: no longer passed.
      // Blocked on the fourth rank: too far back to count.
      {"blocked on the fourth", "7k/8/8/4p3/4P3/3P4/8/K7 w - - 0 1", 0, 0},
      // The supporter's path d5 is attacked twice by c6 and e6.
      {"supporter's path covered", "7k/8/2p1p3/4P3/3P4/8/8/K7 w - - 0 1", 0, 0},
      {"blocked supporter", "7k/8/4p3/3pP3/3P4/8/8/K7 w - - 0 1", 0, 0},
  };
  for (const Case& c : cases) {
    PawnPosition p(c.fen);
    const PawnEntry& e = p.entry();
    EXPECT_EQ(e.passedBB[WHITE], c.white) << c.name;
    EXPECT_EQ(e.passedBB[BLACK], c.black) << c.name;
    EXPECT_EQ(e.passedTotal, popcount(c.white | c.black)) << c.name;
  }
}

TEST(PawnEntryFields, NoPawns) {
  PawnPosition p("7k/8/8/8/8/8/8/K7 w - - 0 1");
  const PawnEntry& e = p.entry();
  EXPECT_EQ(e.structureScore, 0);
  EXPECT_EQ(e.halfOpenFiles[WHITE], 0xFF);
  EXPECT_EQ(e.halfOpenFiles[BLACK], 0xFF);
  EXPECT_EQ(e.openFileCount, 8);
  EXPECT_EQ(e.passedTotal, 0);
  EXPECT_EQ(e.blockedPawns, 0);
  EXPECT_EQ(e.shelterKingSq[WHITE], SQ_NONE);
  EXPECT_EQ(e.shelterKingSq[BLACK], SQ_NONE);
}

TEST(PawnEntryFields, FilesColoursAndAttacks) {
  // White a2 c3 e4 (light, dark, light), black c6 h7 (both light).
  PawnPosition p("7k/7p/2p5/8/4P3/2P5/P7/K7 w - - 0 1");
  const PawnEntry& e = p.entry();
  EXPECT_EQ(e.halfOpenFiles[WHITE], 0xFF & ~(1 << 0 | 1 << 2 | 1 << 4));
  EXPECT_EQ(e.halfOpenFiles[BLACK], 0xFF & ~(1 << 2 | 1 << 7));
  EXPECT_EQ(e.openFileCount, 4);  // b, d, f, g
  EXPECT_EQ(e.pawnsOnColour[WHITE][1], 1);
  EXPECT_EQ(e.pawnsOnColour[WHITE][0], 2);
  EXPECT_EQ(e.pawnsOnColour[BLACK][1], 0);
  EXPECT_EQ(e.pawnsOnColour[BLACK][0], 2);
  EXPECT_EQ(e.pawnAttackBB[WHITE], squares({"b3", "b4", "d4", "d5", "f5"}));
  EXPECT_EQ(e.pawnAttackBB[BLACK], squares({"b5", "d5", "g6"}));
}

TEST(PawnEntryFields, AttackSpan) {
  // A free pawn may come to attack everything ahead on the adjacent files.
  PawnPosition free("7k/8/8/8/8/8/4P3/K7 w - - 0 1");
  EXPECT_EQ(free.entry().attackSpanBB[WHITE], PawnAttackSpan[WHITE][make_square(4, 1)]);
  // A blocked pawn attacks only what it attacks now.
  PawnPosition blocked("7k/8/8/4p3/4P3/8/8/K7 w - - 0 1");
  EXPECT_EQ(blocked.entry().attackSpanBB[WHITE], squares({"d5", "f5"}));
  EXPECT_EQ(blocked.entry().attackSpanBB[BLACK], squares({"d4", "f4"}));
  // A backward pawn too: d3 with its lever push into e5.
  PawnPosition backward("7k/8/8/4p3/2P5/3P4/8/K7 w - - 0 1");
  EXPECT_EQ(backward.entry().attackSpanBB[WHITE],
            squares({"c4", "e4"}) | PawnAttackSpan[WHITE][make_square(2, 3)]);
}

TEST(PawnEntryFields, BlockedCount) {
  struct Case {
    const char* fen;
    int blocked;
  } cases[] = {
      {"7k/8/8/4p3/4P3/8/8/K7 w - - 0 1", 2},  // rammed pair counts for both
      // e4's front square is attacked twice by d6 and f6; d6 and f6 stand free.
      {"7k/8/3p1p2/8/4P3/8/8/K7 w - - 0 1", 1},
      {"7k/8/8/8/4P3/8/8/K7 w - - 0 1", 0},
  };
  for (const Case& c : cases) {
    PawnPosition p(c.fen);
    EXPECT_EQ(p.entry().blockedPawns, c.blocked) << c.fen;
  }
}

TEST(PawnTable, HitReturnsTheStoredEntry) {
  PawnPosition p("7k/8/8/4p3/4P3/8/8/K7 w - - 0 1");
  const Key key = p.pos.st->pawnKey;
  PawnEntry* first = pawn_probe(&p.pos);
  EXPECT_EQ(first, &p.table[key & (PawnTableSize - 1)]);
  EXPECT_EQ(first->key, key);
  first->structureScore = make_score(7, 7);
  EXPECT_EQ(pawn_probe(&p.pos), first);
  EXPECT_EQ(first->structureScore, make_score(7, 7));
  // The shelter cache is marked invalid by a fill and left for the king term.
  first->key ^= 1;
  first->shelterKingSq[WHITE] = 3;
  pawn_probe(&p.pos);
  EXPECT_EQ(first->key, key);
  EXPECT_EQ(first->shelterKingSq[WHITE], SQ_NONE);
  EXPECT_EQ(first->structureScore, 0);
}

struct ShelterCase {
  const char* name;
  const char* fen;
  Color side;
  int mg, eg;
};

// Middle game: 5 plus, over the three files around the king, the shelter of
// the rearmost own pawn minus the storm of the nearest enemy pawn. End game:
// 5, less a blocked storm, less 16 per square to the nearest own pawn.
constexpr ShelterCase ShelterCases[] = {
    // Files f, g, h each with a pawn on the second rank: 75 + 61 + 81, no
    // storm: -(-6 + 46 + 85).
    {"castled king", "k7/8/8/8/8/8/5PPP/7K w - - 0 1", WHITE, 97, -11},
    {"castled king, black", "7k/5ppp/8/8/8/8/8/K7 w - - 0 1", BLACK, 97, -11},
    // Files d, e, f empty: (-39 - 39 - 10) + (15 + 15 + 6); distance 6.
    {"no pawns", "4k3/8/8/8/8/8/8/4K3 w - - 0 1", WHITE, -47, -91},
    // On e1 the shelter is -24 - 24 + 81; the short castle reaches the 97.
    {"short castling possible", "4k3/8/8/8/8/8/5PPP/4K2R w K - 0 1", WHITE, 97, -11},
    {"no castling", "4k3/8/8/8/8/8/5PPP/4K2R w - - 0 1", WHITE, 38, -11},
    // The c1 shelter, 5 - 89 - 4 - 24 = -112, is worse than staying.
    {"long castling worse", "4k3/8/8/8/8/8/5PPP/R3K3 w Q - 0 1", WHITE, 38, -11},
    // g3 is attacked by h4, so the g-file counts as empty (-43 - 46), and h4
    // storms the h2 pawn unblocked (81 - 97).
    {"attacked pawn ignored", "k7/8/8/8/7p/6P1/5P1P/6K1 w - - 0 1", WHITE, -19, -11},
    // h4 rams h3: 93 - (-10) in the middle game, -15 in the end game.
    {"blocked storm", "k7/8/8/8/7p/7P/5PP1/6K1 w - - 0 1", WHITE, 204, -26},
    {"blocked storm, black", "6k1/5pp1/7p/7P/8/8/8/K7 w - - 0 1", BLACK, 204, -26},
    // Pawns behind the king's rank shelter nothing: -4 - 89 - 91.
    {"pawns behind the king", "k7/8/8/8/8/6K1/5PPP/8 w - - 0 1", WHITE, -179, -11},
    // Files a, b, c empty: -91 - 89 - 4. Distances 4, 5, and 7 counted as 6.
    {"pawn four away", "7k/8/8/4P3/8/8/8/K7 w - - 0 1", WHITE, -179, 5 - 64},
    {"pawn five away", "7k/8/5P2/8/8/8/8/K7 w - - 0 1", WHITE, -179, 5 - 80},
    {"pawn seven away", "7k/7P/8/8/8/8/8/K7 w - - 0 1", WHITE, -179, 5 - 96},
};

Score king_safety(PawnPosition& p, Color c) {
  PawnEntry* e = pawn_probe(&p.pos);
  Square ksq = king_square(&p.pos, c);
  return c == WHITE ? do_king_safety_white(e, &p.pos, ksq) : do_king_safety_black(e, &p.pos, ksq);
}

TEST(PawnShelter, HandComputedScores) {
  for (const ShelterCase& c : ShelterCases) {
    PawnPosition p(c.fen);
    Score s = king_safety(p, c.side);
    EXPECT_EQ(mg_value(s), c.mg) << c.name;
    EXPECT_EQ(eg_value(s), c.eg) << c.name;
    // The mirrored position gives the other colour the same shelter.
    PawnPosition m(flip_fen(c.fen).c_str());
    EXPECT_EQ(king_safety(m, c.side ^ 1), s) << c.name;
  }
}

TEST(PawnShelter, RecordsCacheKeys) {
  PawnPosition p("r3k2r/8/8/8/8/8/5PPP/4K2R w Kkq - 0 1");
  PawnEntry* e = pawn_probe(&p.pos);
  king_safety(p, WHITE);
  EXPECT_EQ(e->shelterKingSq[WHITE], SQ_E1);
  EXPECT_EQ(e->shelterCastling[WHITE], 1);  // white's short castle only
  EXPECT_EQ(e->shelterKingSq[BLACK], SQ_NONE);
  king_safety(p, BLACK);
  EXPECT_EQ(e->shelterKingSq[BLACK], sq("e8"));
  EXPECT_EQ(e->shelterCastling[BLACK], 4 | 8);
}

}  // namespace
