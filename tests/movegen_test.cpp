// Move generation: the fixed emission order of each kind, the special cases
// of evasions and castling, and a cross-check of the kinds against each other
// and against legality found by making the moves, over random games.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "board/movegen.h"
#include "board/notation.h"
#include "test_position.h"

namespace {

using Generator = ScoredMove* (*)(const Position*, ScoredMove*);

// The generator writes from the start of the buffer and returns one past its last move. Copying in
// that order keeps the emission order, which the order tests compare; the scores are dropped.
std::vector<Move> generate(const Position* pos, Generator gen) {
  ScoredMove buffer[512];
  ScoredMove* end = gen(pos, buffer);
  std::vector<Move> moves;
  for (ScoredMove* m = buffer; m != end; ++m) moves.push_back(m->move);
  return moves;
}

// The returned text is copied into a string before the local buffer goes away. A promotion such as
// e7e8q needs five characters and a terminator, so eight are enough. The Chess960 flag is passed
// on because castling is written differently there.
std::string name(const Position* pos, Move m) {
  char buffer[8];
  return uci_move(buffer, m, pos->chess960);
}

// The moves in UCI notation, optionally only those starting on one square.
std::vector<std::string> names(const Position* pos, const std::vector<Move>& moves,
                               const char* from = nullptr) {
  std::vector<std::string> out;
  for (Move m : moves) {
    std::string s = name(pos, m);
    // Only the first two characters, the origin square, are compared, so "e7" keeps e7e8q and
    // e7d8n but drops e1e2. The filter must be a full two-character square.
    if (!from || s.compare(0, 2, from) == 0) out.push_back(s);
  }
  return out;
}

// Turns lower-case text into a square without any range check: "d6" gives file 3 and rank 5, both
// counted from zero.
Square square(const char* s) { return make_square(s[0] - 'a', s[1] - '1'); }

// Compares the whole move encoding, not just its squares. A castling or en passant move must
// therefore be built with make_special to be found.
bool contains(const std::vector<Move>& moves, Move m) {
  return std::find(moves.begin(), moves.end(), m) != moves.end();
}

// --- emission order --------------------------------------------------------------

struct OrderCase {
  const char* what;
  const char* fen;
  bool chess960;
  Generator gen;
  const char* from;  // only moves from this square, or all
  // The exact list, in order. An empty list means that the generator must emit nothing from the
  // chosen square.
  std::vector<std::string> expected;
};

// GoogleTest finds this overload by argument type and prints the label for a failing case instead
// of the raw bytes of the struct.
void PrintTo(const OrderCase& c, std::ostream* os) { *os << c.what; }

class GenerationOrder : public testing::TestWithParam<OrderCase> {};

// Vector equality makes a missing, extra or swapped move fail alike. The text form is compared so
// that a failure prints readable moves.
TEST_P(GenerationOrder, EmitsMovesInFixedOrder) {
  const OrderCase& c = GetParam();
  TestPosition tp(c.fen, c.chess960);
  EXPECT_EQ(names(tp.pos, generate(tp.pos, c.gen), c.from), c.expected);
}

// Knight on e8 misses a8 but attacks g7; the promotion kinds split on that.
constexpr const char* PromoKingA8 = "k7/4P3/8/8/8/8/8/4K3 w - - 0 1";
constexpr const char* PromoKingG7 = "8/4P1k1/8/8/8/8/8/4K3 w - - 0 1";
// The rooks on d8 and f8 give the e7 pawn two captures besides the push. The black king on a1 is
// out of reach of a knight on any of the three squares, so the knight stays among the quiet
// promotions.
constexpr const char* PromoCaptures = "3r1r2/4P3/8/8/8/8/8/k3K3 w - - 0 1";

// The lists hold pseudo-legal moves unless the generator is generate_legal. In both knight-check
// rows e8f7 is expected although the knight on d6 attacks f7. "Ascending" runs rank by rank from
// White's side and from a to h within a rank, so a knight on g8 gives f6, h6, then e7.
INSTANTIATE_TEST_SUITE_P(
    Cases, GenerationOrder,
    testing::Values(
        OrderCase{"start position: pushes, double pushes, knights in list order",
                  "rnbqkbnr/pppppppp/8/8/8/8/PPPPPPPP/RNBQKBNR w KQkq - 0 1", false,
                  generate_legal, nullptr,
                  {"a2a3", "b2b3", "c2c3", "d2d3", "e2e3", "f2f3", "g2g3", "h2h3", "a2a4", "b2b4",
                   "c2c4", "d2d4", "e2e4", "f2f4", "g2g4", "h2h4", "b1a3", "b1c3", "g1f3",
                   "g1h3"}},
        OrderCase{"non-checking knight promotion: captures get the queen only", PromoKingA8,
                  false, generate_captures, "e7", {"e7e8q"}},
        OrderCase{"non-checking knight promotion: quiets get rook, bishop, knight", PromoKingA8,
                  false, generate_quiets, "e7", {"e7e8r", "e7e8b", "e7e8n"}},
        OrderCase{"non-checking knight promotion: non-evasions get all, knight last",
                  PromoKingA8, false, generate_non_evasions, "e7",
                  {"e7e8q", "e7e8r", "e7e8b", "e7e8n"}},
        OrderCase{"checking knight promotion: captures get queen and knight", PromoKingG7, false,
                  generate_captures, "e7", {"e7e8q", "e7e8n"}},
        OrderCase{"checking knight promotion: quiets get rook and bishop", PromoKingG7, false,
                  generate_quiets, "e7", {"e7e8r", "e7e8b"}},
        OrderCase{"checking knight promotion: non-evasions put the knight second", PromoKingG7,
                  false, generate_non_evasions, "e7", {"e7e8q", "e7e8n", "e7e8r", "e7e8b"}},
        OrderCase{"no promotions among quiet checks", PromoKingG7, false, generate_quiet_checks,
                  "e7", {}},
        OrderCase{"promotion blocking a check", "r6K/4P3/8/8/8/8/8/k7 w - - 0 1", false,
                  generate_evasions, "e7", {"e7e8q", "e7e8r", "e7e8b", "e7e8n"}},
        OrderCase{"promotion captures +9, then +7, then the push", PromoCaptures, false,
                  generate_captures, "e7", {"e7f8q", "e7d8q", "e7e8q"}},
        OrderCase{"quiet promotions grouped per destination", PromoCaptures, false,
                  generate_quiets, "e7",
                  {"e7f8r", "e7f8b", "e7f8n", "e7d8r", "e7d8b", "e7d8n", "e7e8r", "e7e8b",
                   "e7e8n"}},
        OrderCase{"black promotion captures -9, then -7, then the push",
                  "k3K3/8/8/8/8/8/3p4/2R1R3 b - - 0 1", false, generate_captures, "d2",
                  {"d2c1q", "d2e1q", "d2d1q"}},
        OrderCase{"black pawns: pushes, double pushes, captures -9, -7, en passant",
                  "4k3/1p4p1/N1N5/8/3pP3/8/8/4K3 b - e3 0 1", false, generate_non_evasions,
                  nullptr,
                  {"d4d3", "b7b6", "g7g6", "b7b5", "g7g5", "b7a6", "b7c6", "d4e3", "e8d7", "e8e7",
                   "e8f7", "e8d8", "e8f8"}},
        OrderCase{"pieces in piece-list order, each piece's moves ascending",
                  "6N1/8/8/8/8/8/k7/1N2K3 w - - 0 1", false, generate_quiets, nullptr,
                  {"g8f6", "g8h6", "g8e7", "b1d2", "b1a3", "b1c3", "e1d1", "e1f1", "e1d2", "e1e2",
                   "e1f2"}},
        OrderCase{"double check: king moves only, not back along the rook's file",
                  "4k3/8/q2N4/8/8/8/8/4R2K b - - 0 1", false, generate_evasions, nullptr,
                  {"e8d7", "e8f7", "e8d8", "e8f8"}},
        OrderCase{"single check: king moves first, then captures of the checker",
                  "4k3/8/q2N4/8/8/8/8/7K b - - 0 1", false, generate_evasions, nullptr,
                  {"e8d7", "e8e7", "e8f7", "e8d8", "e8f8", "a6d6"}},
        OrderCase{"quiet checks: a pawn discovering check along a diagonal",
                  "7k/8/8/8/3P4/8/1B6/K7 w - - 0 1", false, generate_quiet_checks, nullptr,
                  {"d4d5"}},
        OrderCase{"quiet checks: a pawn discovering check with single and double push",
                  "8/8/8/8/8/8/R1P4k/K7 w - - 0 1", false, generate_quiet_checks, nullptr,
                  {"c2c3", "c2c4"}},
        OrderCase{"quiet checks: a shielding king must leave the enemy king's lines",
                  "k7/8/8/8/8/8/K7/R7 w - - 0 1", false, generate_quiet_checks, nullptr,
                  {"a2b1", "a2b2", "a2b3"}},
        OrderCase{"quiet checks: shielding pieces first, then direct checks",
                  "4k3/8/8/4N3/8/8/8/3BR1K1 w - - 0 1", false, generate_quiet_checks, nullptr,
                  {"e5d3", "e5f3", "e5c4", "e5g4", "e5c6", "e5g6", "e5d7", "e5f7", "d1a4",
                   "d1h5"}}));

// --- evasions and castling ----------------------------------------------------------

TEST(Evasions, EnPassantOnlyWhenTheDoublePushedPawnChecks) {
  // The pawn on d5 gives the check itself: taking it en passant answers it.
  TestPosition direct("4k3/8/8/3pP3/4K3/8/8/8 w - d6 0 1");
  // Stops the test at once if the en passant square was not taken over from the FEN, since the
  // expectations below would then say nothing about evasions.
  ASSERT_EQ(direct.pos->st->epSquare, square("d6"));
  // The capture lands on d6 while the checker stands on d5. A generator that looked only for moves
  // to the checker's square or to squares between it and the king would miss this answer.
  EXPECT_TRUE(contains(generate(direct.pos, generate_evasions),
                       make_special(EN_PASSANT, square("e5"), square("d6"))));
  EXPECT_TRUE(contains(generate(direct.pos, generate_legal),
                       make_special(EN_PASSANT, square("e5"), square("d6"))));

  // The push uncovered the bishop on c8; taking on d6 leaves that check.
  TestPosition discovered("2b1k3/8/8/3pP3/6K1/8/8/8 w - d6 0 1");
  // Without this check the loop below would pass for the wrong reason: with no en passant square
  // there is no such capture to leave out. The open line is c8, d7, e6, f5, g4, and a pawn
  // arriving on d6 does not block it.
  ASSERT_EQ(discovered.pos->st->epSquare, square("d6"));
  for (Move m : generate(discovered.pos, generate_evasions))
    EXPECT_NE(type_of_move(m), EN_PASSANT) << name(discovered.pos, m);
}

// has_legal_move stops at the first legal move; positions where the only
// pseudo-legal moves are illegal ones, or only one survives, are where an
// early stop could go wrong.
TEST(HasLegalMove, AgreesWithTheLegalList) {
  const struct {
    const char* fen;
    bool expected;
  } cases[] = {
      {"rnbqkbnr/pppppppp/8/8/8/8/PPPPPPPP/RNBQKBNR w KQkq - 0 1", true},
      {"7k/5Q2/6K1/8/8/8/8/8 b - - 0 1", false},         // stalemate
      {"7k/6Q1/6K1/8/8/8/8/8 b - - 0 1", false},         // mate, king in a corner
      {"4k3/8/8/8/8/8/2r5/r3K3 w - - 0 1", false},       // mate by two rooks
      {"4k3/8/8/8/b7/8/3P4/r3K3 w - - 0 1", true},       // only Kf2 or Ke2: pinned pawn
      {"k7/8/8/8/8/8/1q6/K7 w - - 0 1", true},           // only the capture Kxb2
      {"8/8/8/8/k2Pp2Q/8/8/3K4 b - d3 0 1", true},       // en passant exposes the king; Kb5 etc.
      {"8/8/8/8/8/5k2/6q1/7K w - - 0 1", false},         // mate by the queen
  };
  // The first comparison ties the early-exit search to the full list. The second uses the known
  // answer, so an error shared by both routes still shows.
  for (const auto& c : cases) {
    TestPosition tp(c.fen);
    EXPECT_EQ(has_legal_move(tp.pos), !generate(tp.pos, generate_legal).empty()) << c.fen;
    EXPECT_EQ(has_legal_move(tp.pos), c.expected) << c.fen;
  }
}

struct CastlingCase {
  const char* what;
  const char* fen;
  bool chess960;
  // Castling is encoded as the king moving to its own rook's square, so these are e1 and h1 for
  // the standard king side, not e1 and g1.
  const char* king;
  const char* rook;
  bool expected;  // castling among the legal moves
};

void PrintTo(const CastlingCase& c, std::ostream* os) { *os << c.what; }

class Castling : public testing::TestWithParam<CastlingCase> {};

// The same expected value serves the legal list and the pseudo-legal quiets. That works because no
// case has the king crossing or reaching an attacked square; a new case of that sort would need
// separate values.
TEST_P(Castling, GeneratedExactlyWhenPathIsClearAndNotInCheck) {
  const CastlingCase& c = GetParam();
  TestPosition tp(c.fen, c.chess960);
  const Move castle = make_special(CASTLING, square(c.king), square(c.rook));
  EXPECT_EQ(contains(generate(tp.pos, generate_legal), castle), c.expected);
  if (!checkers(tp.pos)) {
    // Generated among the quiets whenever the path is empty; castling is
    // always the last quiet move of its side.
    std::vector<Move> quiets = generate(tp.pos, generate_quiets);
    EXPECT_EQ(contains(quiets, castle), c.expected);
    EXPECT_FALSE(contains(generate(tp.pos, generate_captures), castle));
  } else {
    // In check, castling must be absent from the evasions themselves, not merely removed later by
    // the legality filter.
    EXPECT_FALSE(contains(generate(tp.pos, generate_evasions), castle));
  }
}

// In the Chess960 cases the castling letter names the rook's file. With the king on g1 and the
// rook on h1 the king stays put and only the rook travels, to f1, so a bishop on f1 is enough to
// forbid the move.
INSTANTIATE_TEST_SUITE_P(
    Cases, Castling,
    testing::Values(
        CastlingCase{"standard king side", "6k1/8/8/8/8/8/8/4K2R w K - 0 1", false, "e1", "h1",
                     true},
        CastlingCase{"not while in check", "4r1k1/8/8/8/8/8/8/4K2R w K - 0 1", false, "e1", "h1",
                     false},
        CastlingCase{"path blocked", "6k1/8/8/8/8/8/8/4K1NR w K - 0 1", false, "e1", "h1", false},
        CastlingCase{"black queen side", "r3k3/8/8/8/8/8/8/4K3 b q - 0 1", false, "e8", "a8",
                     true},
        CastlingCase{"Chess960 king already on its destination", "6k1/8/8/8/8/8/8/6KR w H - 0 1",
                     true, "g1", "h1", true},
        CastlingCase{"Chess960 king on its destination, rook's square blocked",
                     "6k1/8/8/8/8/8/8/5BKR w H - 0 1", true, "g1", "h1", false},
        CastlingCase{"Chess960 queen side with the king on c1", "6k1/8/8/8/8/8/8/R1K5 w A - 0 1",
                     true, "c1", "a1", true}));

// --- cross-check over random games -------------------------------------------------

// Legality decided by making the move, independent of is_legal.
bool legal_by_making(Position* pos, Move m) {
  // Read before the move is made, because do_move passes the turn to the other side.
  const Color us = stm(pos);
  // The test after do_move sees only the king's final square, so castling needs its path examined
  // first. The start square is covered by the check test, the others by the loop.
  if (type_of_move(m) == CASTLING) {
    if (checkers(pos)) return false;
    const Square kfrom = from_sq(m);
    // The target is the rook's square, so its side of the king selects the g or c file, and
    // relative_square puts it on the mover's back rank. From e1 with a rook on h1, kto is g1 and
    // the loop tests f1 and g1.
    const Square kto = relative_square(us, to_sq(m) > kfrom ? SQ_G1 : SQ_C1);
    const int step = kto > kfrom ? 1 : -1;
    // Stepping before testing skips the start square and includes the destination. A Chess960 king
    // already on its destination runs no iteration.
    for (Square s = kfrom; s != kto;) {
      s += step;
      if (attackers_to(pos, s) & pieces_c(pos, us ^ 1)) return false;
    }
  }
  do_move(pos, m);
  // king_square is looked up after the move, so a king move is judged on its new square.
  // attackers_to is masked with the enemy's pieces because the king's own defenders do not matter.
  const bool safe = !(attackers_to(pos, king_square(pos, us)) & pieces_c(pos, us ^ 1));
  // The position must be restored before returning, since callers go on testing further moves from
  // it.
  undo_move(pos, m);
  return safe;
}

// Works on its own copy, leaving the caller's emission order alone. Sorting lets lists from
// different generators be compared as sets while still counting repeats.
std::vector<Move> sorted(std::vector<Move> v) {
  std::sort(v.begin(), v.end());
  return v;
}

// Keeps the input order. The position is changed while each move is tried, hence the non-const
// pointer, but is back in its first state on return.
std::vector<Move> legal_only(Position* pos, const std::vector<Move>& moves) {
  std::vector<Move> out;
  for (Move m : moves)
    if (legal_by_making(pos, m)) out.push_back(m);
  return out;
}

// One direction only, ignoring order and repeats; an empty first list passes. Callers needing
// equality compare sorted lists.
bool is_subset(const std::vector<Move>& a, const std::vector<Move>& b) {
  for (Move m : a)
    if (!contains(b, m)) return false;
  return true;
}

// Runs all generators on one position and compares them with a reference made by playing each
// non-evasion move. Moves are made and undone on the way, so the position is unchanged at the end.
// The FEN is taken on entry and labels every failure below.
void check_generators(Position* pos) {
  SCOPED_TRACE([&] {
    char fen[128];
    pos_fen(pos, fen);
    return std::string(fen);
  }());

  const std::vector<Move> legal = generate(pos, generate_legal);
  // Every pseudo-legal move of the position, check or not.
  const std::vector<Move> all = generate(pos, generate_non_evasions);
  const std::vector<Move> allSorted = sorted(all);
  // Sorting brings equal moves together, so one pass over neighbours finds a repeat. The failure
  // is fatal and leaves only this function; the caller has to look for it.
  ASSERT_TRUE(std::adjacent_find(allSorted.begin(), allSorted.end()) == allSorted.end())
      << "duplicate move";

  // The reference list uses neither is_legal nor generate_legal, so an error in those cannot hide
  // itself.
  std::vector<Move> expectedLegal = legal_only(pos, all);
  if (checkers(pos)) {
    const std::vector<Move> evasions = generate(pos, generate_evasions);
    // Evasions may still include illegal moves, so equality would be too strict. They are bounded
    // from both sides instead: every legal move must be there, and nothing outside the
    // non-evasions.
    EXPECT_TRUE(is_subset(expectedLegal, evasions)) << "an evasion is missing";
    EXPECT_TRUE(is_subset(evasions, all));
    // One move cannot capture or block two checkers, so only the king may move.
    if (more_than_one(checkers(pos))) {
      for (Move m : evasions) EXPECT_EQ(from_sq(m), king_square(pos, stm(pos))) << name(pos, m);
    }
  } else {
    const std::vector<Move> captures = generate(pos, generate_captures);
    const std::vector<Move> quiets = generate(pos, generate_quiets);
    std::vector<Move> both = captures;
    both.insert(both.end(), quiets.begin(), quiets.end());
    // As the full list has no repeats, this also fails if a move turns up both as a capture and as
    // a quiet.
    EXPECT_EQ(sorted(both), sorted(all)) << "captures + quiets differ from non-evasions";

    std::vector<Move> checks;
    // Only normal moves count: promotions and castling may give check too, but
    // generate_quiet_checks is not expected to list them. The legality filter runs first, so
    // gives_check sees only legal moves.
    for (Move m : legal_only(pos, quiets))
      if (type_of_move(m) == NORMAL && gives_check(pos, m)) checks.push_back(m);
    const std::vector<Move> quietChecks = generate(pos, generate_quiet_checks);
    EXPECT_TRUE(is_subset(quietChecks, quiets));
    // Both sides are reduced to legal moves, since the generator may also emit illegal ones, such
    // as a pinned piece giving check.
    EXPECT_EQ(sorted(legal_only(pos, quietChecks)), sorted(checks));
  }
  EXPECT_EQ(sorted(legal), sorted(expectedLegal));
  // Tests acceptance only: is_pseudo_legal must say yes to each legal move. Moves it should reject
  // are not tried here.
  for (Move m : legal) EXPECT_TRUE(is_pseudo_legal(pos, m)) << name(pos, m);

  // perft counts the replies on its last ply without listing them; the
  // count must match the lists.
  uint64_t listed = 0;
  for (Move m : legal) {
    do_move(pos, m);
    // Adds up the replies to each move. From the start position 20 moves with 20 replies each give
    // 400, the number perft must return at depth two. With no legal move the sum stays zero.
    listed += generate(pos, generate_legal).size();
    undo_move(pos, m);
  }
  (pos->st - 1)->pickEnd = pos->moveBuffer;
  EXPECT_EQ(perft_helper(pos, 2), listed);
}

struct Seed {
  const char* fen;
  bool chess960;
};

void PrintTo(const Seed& s, std::ostream* os) { *os << s.fen; }

class GeneratorCrossCheck : public testing::TestWithParam<Seed> {};

TEST_P(GeneratorCrossCheck, KindsAgreeOnRandomGames) {
  uint64_t rng;
  // Seeded once, outside the game loop: the games differ from each other because the generator
  // runs on, yet each run of the test repeats them exactly.
  prng_init(&rng, 20240611);
  constexpr int Games = 6, MaxPlies = 120;  // the test stack has room for 150
  for (int game = 0; game < Games; ++game) {
    TestPosition tp(GetParam().fen, GetParam().chess960);
    std::vector<Move> played;
    for (int ply = 0; ply < MaxPlies; ++ply) {
      // Checked before looking for an end of the game, so mates and stalemates go through the
      // comparison as well.
      check_generators(tp.pos);
      // A fatal failure in the helper does not stop this function by itself. Without this line the
      // game would play on and repeat the report.
      if (testing::Test::HasFatalFailure()) return;
      const std::vector<Move> legal = generate(tp.pos, generate_legal);
      if (legal.empty()) break;
      // The empty list has been ruled out above, so the remainder is always a valid index: with 20
      // moves it lies between 0 and 19.
      const Move m = legal[prng_rand(&rng) % legal.size()];
      do_move(tp.pos, m);
      played.push_back(m);
    }
    // Moves have to be taken back last first, each undo getting the move that led to the current
    // position.
    while (!played.empty()) {
      undo_move(tp.pos, played.back());
      played.pop_back();
    }
  }
}

// Each seed yields at most 6 * 120 = 720 checked positions, fewer when games end early. The last
// two seeds switch on Chess960 rules and name castling rights by rook file.
INSTANTIATE_TEST_SUITE_P(
    Seeds, GeneratorCrossCheck,
    testing::Values(
        Seed{"rnbqkbnr/pppppppp/8/8/8/8/PPPPPPPP/RNBQKBNR w KQkq - 0 1", false},
        Seed{"r3k2r/p1ppqpb1/bn2pnp1/3PN3/1p2P3/2N2Q1p/PPPBBPPP/R3K2R w KQkq - 0 1", false},
        Seed{"8/2p5/3p4/KP5r/1R3p1k/8/4P1P1/8 w - - 0 1", false},
        Seed{"r3k2r/Pppp1ppp/1b3nbN/nP6/BBP1P3/q4N2/Pp1P2PP/R2Q1RK1 w kq - 0 1", false},
        Seed{"rnbq1k1r/pp1Pbppp/2p5/8/2B5/8/PPP1NnPP/RNBQK2R w KQ - 1 8", false},
        Seed{"r4rk1/1pp1qppp/p1np1n2/2b1p1B1/2B1P1b1/P1NP1N2/1PP1QPPP/R4RK1 w - - 0 10", false},
        // Sliders lined up on both kings: pins and discovered checks.
        Seed{"1k1r3q/1ppn3p/p4b2/4p3/8/P2N2P1/1PP1R1BP/2K1Q3 w - - 0 1", false},
        // Pawns close to promotion on both sides.
        Seed{"n1n5/PPPk4/8/8/8/8/4Kppp/5N1N b - - 0 1", false},
        // Qh8 / Qh1 pins a pawn that may still capture-promote along the pin.
        Seed{"4k3/6P1/5K2/8/8/8/8/7q b - - 0 1", false},
        Seed{"7Q/8/8/8/8/5k2/6p1/4K3 w - - 0 1", false},
        Seed{"bqnb1rkr/pp3ppp/3ppn2/2p5/5P2/P2P4/NPP1P1PP/BQ1BNRKR w HFhf - 2 9", true},
        Seed{"2r1kr2/8/8/8/8/8/8/1R2K1R1 w GBfc - 0 1", true}));

}  // namespace
