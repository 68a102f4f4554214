// The terms of the classical evaluation one at a time, on small positions
// whose values are worked out by hand from the weights: pieces and mobility,
// king danger, threats, passed pawns, space, the winnable adjustment and the
// scale factor. Every case is also run on the colour-flipped position, which
// must give the other colour the same value.
#include <gtest/gtest.h>

#include <string>

#include "eval_position.h"

namespace {

enum class Term { Pieces, Mobility, King, Passed, Threats, Space };

// Runs the terms in the evaluation's order and returns the one asked for.
Score term_value(const std::string& fen, bool chess960, Term term, Color c, PieceType pt) {
  EvalPosition p(fen, chess960);
  EvalContext ctx;
  eval_prepare(&p.pos, &ctx);
  Score pieces[2][8] = {};
  for (PieceType t = KNIGHT; t <= QUEEN; ++t)
    for (Color side = WHITE; side <= BLACK; ++side) pieces[side][t] = eval_pieces(&p.pos, &ctx, side, t);
  switch (term) {
    case Term::Pieces: return pieces[c][pt];
    case Term::Mobility: return ctx.mobility[c];
    case Term::King: return eval_king(&p.pos, &ctx, c);
    case Term::Passed: return eval_passed(&p.pos, &ctx, c);
    case Term::Threats: return eval_threats(&p.pos, &ctx, c);
    case Term::Space: return eval_space(&p.pos, &ctx, c);
  }
  return 0;
}

struct TermCase {
  const char* name;
  const char* fen;
  Term term;
  Color side;
  PieceType pt;  // for the piece terms
  int mg, eg;
  bool chess960 = false;
};

void check_cases(const TermCase* cases, size_t n) {
  for (size_t i = 0; i < n; ++i) {
    const TermCase& c = cases[i];
    SCOPED_TRACE(c.name);
    Score s = term_value(c.fen, c.chess960, c.term, c.side, c.pt);
    EXPECT_EQ(mg_value(s), c.mg);
    EXPECT_EQ(eg_value(s), c.eg);
    EXPECT_EQ(term_value(flip_fen(c.fen), c.chess960, c.term, c.side ^ 1, c.pt), s) << "mirrored";
  }
}

// King protector: (8, 9) per square for a knight, (6, 9) for a bishop.
constexpr TermCase PieceCases[] = {
    // Two squares, b3 and c2: mobility (-12, -31); four squares from e1.
    {"knight in the corner", "4k3/8/8/8/8/8/8/N3K3 w - - 0 1", Term::Pieces, WHITE, KNIGHT, -32, -36},
    {"knight in the corner, mobility", "4k3/8/8/8/8/8/8/N3K3 w - - 0 1", Term::Mobility, WHITE, KNIGHT,
     -12, -31},
    // Pinned on the e-file: no square at all.
    {"pinned knight", "k3r3/8/8/8/8/8/4N3/4K3 w - - 0 1", Term::Pieces, WHITE, KNIGHT, -8, -9},
    {"pinned knight, mobility", "k3r3/8/8/8/8/8/4N3/4K3 w - - 0 1", Term::Mobility, WHITE, KNIGHT, -62,
     -81},
    // d5 is covered by e4 and out of reach of enemy pawns: (56, 34).
    {"knight outpost", "4k3/8/8/3N4/4P3/8/8/4K3 w - - 0 1", Term::Pieces, WHITE, KNIGHT, 24, -2},
    // c7 may one day attack d5, so it is no outpost.
    {"outpost within a pawn's reach", "4k3/2p5/8/3N4/4P3/8/8/4K3 w - - 0 1", Term::Pieces, WHITE,
     KNIGHT, -32, -36},
    // b5 on a wing with nothing to attack: (-7, 36).
    {"bad outpost", "4k3/8/8/1N6/P7/8/8/4K3 w - - 0 1", Term::Pieces, WHITE, KNIGHT, -39, 0},
    // d5 and f5 are in reach (31, 22); the knight stands behind e4 (18, 3).
    {"reachable outpost", "4k3/8/8/8/4P3/4N3/8/4K3 w - - 0 1", Term::Pieces, WHITE, KNIGHT, 33, 7},
    // The long diagonal holds d4 and e5: (45, 0); seven squares of mobility.
    {"long diagonal", "k7/8/8/8/8/8/8/B3K3 w - - 0 1", Term::Pieces, WHITE, BISHOP, 21, -36},
    {"long diagonal, mobility", "k7/8/8/8/8/8/8/B3K3 w - - 0 1", Term::Mobility, WHITE, BISHOP, 63, 57},
    // c3 and f6 lie on the bishop's diagonal, blocked or not: 2 x (4, 5).
    // Only c3 counts for mobility (b2 is covered by the c3 pawn).
    {"x-ray pawns", "k7/8/5p2/8/8/2p5/8/B3K3 w - - 0 1", Term::Pieces, WHITE, BISHOP, -32, -46},
    {"x-ray pawns, mobility", "k7/8/5p2/8/8/2p5/8/B3K3 w - - 0 1", Term::Mobility, WHITE, BISHOP, -20,
     -23},
    // One own pawn on the bishop's colour, times (1 + two blocked centre
    // pawns): 3 x (3, 7); behind the d4 pawn (18, 3); three from the king.
    {"bad bishop", "6k1/8/8/3pp3/3PP3/3B4/8/6K1 w - - 0 1", Term::Pieces, WHITE, BISHOP, -9, -45},
    {"bad bishop, mobility", "6k1/8/8/3pp3/3PP3/3B4/8/6K1 w - - 0 1", Term::Mobility, WHITE, BISHOP, 55,
     54},
    // Behind its own b2 pawn in the corner: only Chess960 charges (50, 50),
    // doubled with a pawn on c3 too, four times with the b2 pawn blocked.
    {"corner bishop, standard", "k7/8/8/8/8/8/1P6/B3K3 w - - 0 1", Term::Pieces, WHITE, BISHOP, -27, -43},
    {"corner bishop, Chess960", "k7/8/8/8/8/8/1P6/B3K3 w - - 0 1", Term::Pieces, WHITE, BISHOP, -77, -93,
     true},
    {"corner bishop, two pawns", "k7/8/8/8/8/2P5/1P6/B3K3 w - - 0 1", Term::Pieces, WHITE, BISHOP, -130,
     -150, true},
    {"corner bishop, blocked pawn", "k7/8/8/8/8/1P6/1P6/B3K3 w - - 0 1", Term::Pieces, WHITE, BISHOP,
     -227, -243, true},
    // h1 rook with two squares, shut in by the e1 king: (55, 13), doubled
    // once castling is gone.
    {"trapped rook, castling kept", "4k3/8/8/8/8/8/7P/4K2R w K - 0 1", Term::Pieces, WHITE, ROOK, -55,
     -13},
    {"trapped rook, no castling", "4k3/8/8/8/8/8/7P/4K2R w - - 0 1", Term::Pieces, WHITE, ROOK, -110, -26},
    {"trapped rook, mobility", "4k3/8/8/8/8/8/7P/4K2R w - - 0 1", Term::Mobility, WHITE, ROOK, 2, 23},
    // The a1 rook is on the other side of the king: not trapped.
    {"queenside rook free", "4k3/8/8/8/8/8/P7/R3K3 w - - 0 1", Term::Pieces, WHITE, ROOK, 0, 0},
    // Open file (48, 27) with a queen on it (6, 11).
    {"open file with a queen", "3qk3/8/8/8/8/8/8/3RK3 w - - 0 1", Term::Pieces, WHITE, ROOK, 54, 38},
    {"semi-open file", "4k3/p7/8/8/8/8/8/R3K3 w - - 0 1", Term::Pieces, WHITE, ROOK, 19, 7},
    // Its own knight stops it short of the zone, the file still crosses it.
    {"rook on the king ring", "4k3/8/8/8/8/3N4/8/3RK3 w - - 0 1", Term::Pieces, WHITE, ROOK, 64, 27},
    {"queen behind a pinned knight", "k2r4/8/8/8/3N4/8/8/3QK3 w - - 0 1", Term::Pieces, WHITE, QUEEN, -56,
     -15},
    {"queen attacked directly", "k2r4/8/8/8/8/8/8/3QK3 w - - 0 1", Term::Pieces, WHITE, QUEEN, 0, 0},
    {"queen with 27 squares", "8/8/8/8/3Q4/8/7k/1K6 w - - 0 1", Term::Mobility, WHITE, QUEEN, 116, 219},
};

TEST(EvalPieces, HandComputedScores) { check_cases(PieceCases, std::size(PieceCases)); }

TEST(EvalPieces, PinnedPieceAddsNoAttacks) {
  EvalPosition p("k3r3/8/8/8/8/8/4N3/4K3 w - - 0 1");
  EvalContext ctx;
  eval_prepare(&p.pos, &ctx);
  eval_pieces(&p.pos, &ctx, WHITE, KNIGHT);
  EXPECT_EQ(ctx.attacked[WHITE][KNIGHT], 0u);
  EXPECT_EQ(ctx.attacked[WHITE][0], ctx.attacked[WHITE][KING]);
}

TEST(EvalPieces, KingZoneAttackers) {
  // The d1 rook sees d6, d7 and d8 of the zone; d7 and d8 touch the king.
  EvalPosition p("4k3/8/8/8/8/8/8/3RK3 w - - 0 1");
  EvalContext ctx;
  eval_prepare(&p.pos, &ctx);
  eval_pieces(&p.pos, &ctx, WHITE, ROOK);
  EXPECT_EQ(ctx.kingAttackerCount[WHITE], 1);
  EXPECT_EQ(ctx.kingAttackerWeight[WHITE], 44);
  EXPECT_EQ(ctx.kingAdjacentAttacks[WHITE], 2);
  EXPECT_EQ(ctx.kingAttackerCount[BLACK], 0);
}

constexpr TermCase KingCases[] = {
    // White: shelter (-47, -91); danger 1084 (safe rook check on a1) - 3
    // (mobility) - 28 (seven flank squares defended) - 873 (no queen) - 100
    // (knight beside the king) + 35 (shelter) + 37 = 152: -(5, 9); no pawn
    // on the flank -(17, 95).
    {"rook check, white", "r3k3/8/8/8/8/8/8/R3KN2 w - - 0 1", Term::King, WHITE, 0, -69, -195},
    // Black: 1084 + 3 - 24 - 873 + 35 + 37 = 262: -(16, 16).
    {"rook check, black", "r3k3/8/8/8/8/8/8/R3KN2 w - - 0 1", Term::King, BLACK, 0, -80, -202},
    // Shelter (97, -11). Danger: queen on the zone 1 x 10, weak f2 185, the
    // pinned f2 98, one adjacent attack 69, seven flank attacks 3 x 49 / 8 =
    // 18, mobility 114, defended flank -36, shelter -72, 37, and the safe
    // queen checks from a1 and d1 1119: 1542 costs (580, 96); the flank
    // attacks (56, 0).
    {"queen against the castled king", "6k1/8/8/8/3q4/8/5PPP/6K1 w - - 0 1", Term::King, WHITE, 0, -539,
     -107},
    // No own pawn: shelter 5 - 10 + 14 - 43 - 20 - 6 - 50 = -110, 5 - 96;
    // the danger is far below 100.
    {"pawnless black king", "6k1/8/8/8/3q4/8/5PPP/6K1 w - - 0 1", Term::King, BLACK, 0, -110, -91},
};

TEST(EvalKing, HandComputedScores) { check_cases(KingCases, std::size(KingCases)); }

TEST(EvalKing, UsesTheShelterCache) {
  EvalPosition p("6k1/8/8/8/3q4/8/5PPP/6K1 w - - 0 1");
  EvalContext ctx;
  eval_prepare(&p.pos, &ctx);
  for (PieceType t = KNIGHT; t <= QUEEN; ++t)
    for (Color side = WHITE; side <= BLACK; ++side) eval_pieces(&p.pos, &ctx, side, t);
  const Score first = eval_king(&p.pos, &ctx, WHITE);
  EXPECT_EQ(ctx.pawns->shelterKingSq[WHITE], SQ_G1);
  EXPECT_EQ(ctx.pawns->shelterScore[WHITE], make_score(97, -11));
  // A cached value for this king square and these rights is taken as it is
  // (its end game does not enter the danger sum).
  ctx.pawns->shelterScore[WHITE] = make_score(97, -11 - 40);
  EXPECT_EQ(eval_king(&p.pos, &ctx, WHITE), first - make_score(0, 40));
  // Another king square refreshes it.
  ctx.pawns->shelterKingSq[WHITE] = SQ_H1;
  EXPECT_EQ(eval_king(&p.pos, &ctx, WHITE), first);
}

constexpr TermCase ThreatCases[] = {
    // ThreatByMinor knight (55, 41) + Hanging (69, 36).
    {"hanging knight", "7k/8/8/8/5n2/8/8/K1B5 w - - 0 1", Term::Threats, WHITE, 0, 124, 77},
    // Defended by the h6 bishop: not hanging, f4 becomes restricted (7, 7).
    {"defended knight", "7k/8/7b/8/5n2/8/8/K1B5 w - - 0 1", Term::Threats, WHITE, 0, 62, 48},
    // Protected by d6: the bishop still counts, the rook does not.
    {"pawn-protected knight", "7k/8/3p4/4n3/8/2B5/8/K3R3 w - - 0 1", Term::Threats, WHITE, 0, 55, 41},
    // Unprotected: bishop (55, 41), rook (37, 68), hanging (69, 36).
    {"knight under bishop and rook", "7k/8/8/4n3/8/2B5/8/K3R3 w - - 0 1", Term::Threats, WHITE, 0, 161,
     145},
    // ThreatByKing (24, 89) once for two pawns, both hanging.
    {"king attacks two pawns", "7k/8/8/8/3pKp2/8/8/8 w - - 0 1", Term::Threats, WHITE, 0, 162, 161},
    // ThreatBySafePawn (173, 94) + Hanging.
    {"safe pawn attack", "7k/8/8/3n4/4P3/8/8/K7 w - - 0 1", Term::Threats, WHITE, 0, 242, 130},
    // e3-e4 would attack d5: (48, 39); f4 restricted (7, 7).
    {"pawn push threat", "7k/8/8/3n4/8/4P3/8/K7 w - - 0 1", Term::Threats, WHITE, 0, 55, 46},
    // e2-e4 in one move; e3 is covered by the knight.
    {"double push threat", "7k/8/8/3n4/8/8/4P3/K7 w - - 0 1", Term::Threats, WHITE, 0, 48, 39},
    // c3 and d2 hit the queen: (16, 11) x 2 squares x 2 (no own queen); b1
    // restricted.
    {"knight on the lone queen", "7k/8/8/8/4q3/8/8/KN6 w - - 0 1", Term::Threats, WHITE, 0, 71, 51},
    // Two restricted squares, e3 and f2.
    {"queen against the castled king", "6k1/8/8/8/3q4/8/5PPP/6K1 w - - 0 1", Term::Threats, WHITE, 0, 14,
     14},
    // f2 weak but defended by the king, and restricted.
    {"queen against the castled king, black", "6k1/8/8/8/3q4/8/5PPP/6K1 w - - 0 1", Term::Threats,
     BLACK, 0, 7, 7},
};

TEST(EvalThreats, HandComputedScores) { check_cases(ThreatCases, std::size(ThreatCases)); }

constexpr TermCase PassedCases[] = {
    // a7, w = 17: eg 260 + (23 - 10) x 17 and k = 35 on both halves.
    {"seventh rank, free path", "7k/P7/8/8/8/8/8/4K3 w - - 0 1", Term::Passed, WHITE, 0, 872, 1076},
    // The c7 king covers b8 only: k = 20; (9 - 10) x 17.
    {"seventh rank, defender near", "8/P1k5/8/8/8/8/8/4K3 w - - 0 1", Term::Passed, WHITE, 0, 617, 583},
    // Third rank: only PassedRank (15, 31) - PassedFile (33, 24).
    {"third rank", "7k/8/8/8/8/3P4/8/K7 w - - 0 1", Term::Passed, WHITE, 0, -18, 7},
    // e4, w = 2: eg 39 + (14 - 8) x 2 - 4 x 2; own rook behind: k = 35 + 5.
    {"own rook behind", "7k/8/8/8/4P3/8/K7/4R3 w - - 0 1", Term::Passed, WHITE, 0, 64, 99},
    // An enemy rook behind makes the whole span unsafe: k = 0.
    {"enemy rook behind", "7k/8/8/8/4P3/8/K7/4r3 w - - 0 1", Term::Passed, WHITE, 0, -16, 19},
    // e5 is blocked; d5, beside it, is attacked twice (e6, b6): dropped.
    {"blocked passer dropped", "7k/8/1n2p3/4P3/3P4/8/8/K7 w - - 0 1", Term::Passed, WHITE, 0, 0, 0},
    // Without the knight d5 supports it: w = 7, eg 70 + (14 - 10) x 7 - 35.
    {"blocked passer kept", "7k/8/4p3/4P3/3P4/8/8/K7 w - - 0 1", Term::Passed, WHITE, 0, 31, 39},
    // Three passers on the second rank: (9, 28) each less their files.
    {"second-rank passers", "6k1/8/8/8/3q4/8/5PPP/6K1 w - - 0 1", Term::Passed, WHITE, 0, -6, 60},
};

TEST(EvalPassed, HandComputedScores) { check_cases(PassedCases, std::size(PassedCases)); }

constexpr TermCase SpaceCases[] = {
    // Eight safe squares plus e2, e3 behind the e4 pawn; weight 16 - 3 = 13:
    // 10 x 169 / 16.
    {"space after e4", "rnbqkbnr/pppppppp/8/8/4P3/8/PPPP1PPP/RNBQKBNR b KQkq - 0 1", Term::Space, WHITE,
     0, 105, 0},
    // d5 and f5 are covered by e4: 6 x 169 / 16.
    {"space after e4, black", "rnbqkbnr/pppppppp/8/8/4P3/8/PPPP1PPP/RNBQKBNR b KQkq - 0 1", Term::Space,
     BLACK, 0, 63, 0},
    {"space without queens", "rnb1kbnr/pppppppp/8/8/4P3/8/PPPP1PPP/RNB1KBNR b KQkq - 0 1", Term::Space,
     WHITE, 0, 0, 0},
    // Weight 1 - 3 = -2, squared: 12 x 4 / 16.
    {"lone king", "qqqqkq2/8/8/8/8/8/8/4K3 w - - 0 1", Term::Space, WHITE, 0, 3, 0},
};

TEST(EvalSpace, HandComputedScores) { check_cases(SpaceCases, std::size(SpaceCases)); }

struct WinnableCase {
  const char* fen;
  int mg, eg;        // input
  int outMg, outEg;  // adjusted
};

constexpr WinnableCase WinnableCases[] = {
    // One flank, kings in opposition: 24 - 18 + 51 - 43 - 110 = -96.
    {"8/8/8/5kp1/6P1/5K2/8/8 w - - 0 1", 300, 500, 254, 404},
    {"8/8/8/5kp1/6P1/5K2/8/8 w - - 0 1", -300, -500, -254, -404},
    {"8/8/8/5kp1/6P1/5K2/8/8 w - - 0 1", 20, 50, 0, 0},
    {"8/8/8/5kp1/6P1/5K2/8/8 w - - 0 1", 0, 0, 0, 0},
    // Start position: 192 - 63 + 21 - 110 = 40 pushes the end game outward.
    {"rnbqkbnr/pppppppp/8/8/8/8/PPPPPPPP/RNBQKBNR w KQkq - 0 1", 100, 100, 100, 140},
    {"rnbqkbnr/pppppppp/8/8/8/8/PPPPPPPP/RNBQKBNR w KQkq - 0 1", -100, -100, -100, -140},
    // Bare kings: 51 - 110 = -59, the middle game loses 9.
    {"k7/8/8/8/4K3/8/8/8 w - - 0 1", 100, 100, 91, 41},
    // The white king on the fifth rank infiltrates: 9 + 24 + 51 - 110 = -26.
    {"k7/8/8/4K3/8/8/8/8 w - - 0 1", 100, 100, 100, 74},
};

TEST(EvalWinnable, HandComputedAdjustment) {
  for (const WinnableCase& c : WinnableCases) {
    for (bool flipped : {false, true}) {
      EvalPosition p(flipped ? flip_fen(c.fen) : std::string(c.fen));
      EvalContext ctx;
      eval_prepare(&p.pos, &ctx);
      const int sign = flipped ? -1 : 1;
      int mg, eg;
      eval_winnable(&p.pos, &ctx, make_score(sign * c.mg, sign * c.eg), &mg, &eg);
      EXPECT_EQ(mg, sign * c.outMg) << c.fen << (flipped ? " flipped" : "");
      EXPECT_EQ(eg, sign * c.outEg) << c.fen << (flipped ? " flipped" : "");
    }
  }
}

struct ScaleCase {
  const char* name;
  const char* fen;
  int eg;
  int scale;
};

constexpr ScaleCase ScaleCases[] = {
    // Bishops only, two passers: 18 + 4 x 2.
    {"opposite bishops", "2b1k3/8/8/1P4P1/8/8/3B4/4K3 w - - 0 1", 100, 26},
    // Seen from black, who has no passer: 18. (The material matches the
    // bishop and two pawns against bishop function, which leaves both
    // fallback factors at 64.)
    {"opposite bishops, weak side", "2b1k3/8/8/1P4P1/8/8/3B4/4K3 w - - 0 1", -100, 18},
    // With rooks: 22 + 3 x 5 white pieces.
    {"opposite bishops and rooks", "r1b1k3/8/8/1P4P1/8/8/3B4/R3K3 w - - 0 1", 100, 37},
    // 37 + 3 x (knight + bishop).
    {"lone queen", "1nb1k3/8/8/8/8/8/P7/3QK3 w - - 0 1", 100, 43},
    // The fallback of the material table; no further rule.
    {"rook and knight against rook", "r3k3/8/8/8/8/8/8/R3KN2 w - - 0 1", 100, 14},
    {"three pawns", "4k3/p7/8/8/8/8/PPP5/4K3 w - - 0 1", 100, 57},
    // eg 0 counts for black: 36 + 7 x 1.
    {"three pawns, even", "4k3/p7/8/8/8/8/PPP5/4K3 w - - 0 1", 0, 43},
    {"four pawns", "4k3/p7/8/8/8/8/PPPP4/4K3 w - - 0 1", 100, 64},
    // Rook ending, pawns on one flank, defender beside its pawns.
    {"rook ending", "r7/6kp/6p1/8/8/8/5PPP/R5K1 w - - 0 1", 100, 36},
    {"rook ending, king away", "r7/3k3p/6p1/8/8/8/5PPP/R5K1 w - - 0 1", 100, 57},
};

TEST(EvalScale, HandComputedFactors) {
  for (const ScaleCase& c : ScaleCases) {
    EvalPosition p(c.fen);
    EvalContext ctx;
    eval_prepare(&p.pos, &ctx);
    EXPECT_EQ(eval_scale_factor(&p.pos, &ctx, c.eg), c.scale) << c.name;
    // Mirrored, the other colour is strong; eg 0 still counts for black.
    if (c.eg == 0) continue;
    EvalPosition m(flip_fen(c.fen));
    eval_prepare(&m.pos, &ctx);
    EXPECT_EQ(eval_scale_factor(&m.pos, &ctx, -c.eg), c.scale) << c.name << " mirrored";
  }
}

}  // namespace
