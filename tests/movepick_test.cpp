// Move picker stages, ordering helpers and the history statistics updates.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "board/bitboard.h"
#include "board/movegen.h"
#include "board/position.h"
#include "board/psqt.h"
#include "search/movepick.h"

#include "test_position.h"

namespace {

const bool tablesReady = (tables_init(), true);

Move mv(const char* s) {
  Square from = sq(s), to = sq(s + 2);
  switch (s[4]) {
    case 'n': return make_promotion(from, to, KNIGHT);
    case 'b': return make_promotion(from, to, BISHOP);
    case 'r': return make_promotion(from, to, ROOK);
    case 'q': return make_promotion(from, to, QUEEN);
    default: return make_move(from, to);
  }
}

std::string name(Move m) {
  if (m == MOVE_NONE) return "none";
  std::string s;
  for (Square q : {from_sq(m), to_sq(m)}) {
    s += char('a' + file_of(q));
    s += char('1' + rank_of(q));
  }
  if (type_of_move(m) == PROMOTION) s += " nbrq"[promotion_type(m) - 1];
  if (type_of_move(m) == EN_PASSANT) s += "ep";
  return s;
}

std::string names(const std::vector<Move>& moves) {
  std::string s;
  for (Move m : moves) s += name(m) + " ";
  return s;
}

std::vector<Move> parse(std::initializer_list<const char*> list) {
  std::vector<Move> v;
  for (const char* s : list) v.push_back(mv(s));
  return v;
}

// A searchable position with its own statistics tables. Every ply above the
// node has a piece-to table of its own, so that a test can see which plies a
// lookup or update went to.
constexpr int NodeIndex = 8;
constexpr int ParentListOffset = 40;  // entries the parent's list already uses

struct Board {
  PlyState stack[16];
  ScoredMove buffer[1024];
  Move counter[16][64];
  int16_t fromTo[2][4096];
  int16_t nearRoot[4][4096];
  int16_t capture[16][64][8];
  PieceToHistory cont[8];  // cont[k]: the table of the ply k above the node
  Position pos;

  PlyState* node() { return &stack[NodeIndex]; }
  PlyState* above(int k) { return &stack[NodeIndex - k]; }
  ScoredMove* list_start() { return buffer + ParentListOffset; }
};

constexpr uint32_t Sentinel = 0xDEADu;

std::unique_ptr<Board> make_board(const char* fen, Move previous = MOVE_NONE, int ply = 5) {
  auto b = std::make_unique<Board>();
  Position& pos = b->pos;
  pos.st = b->node();
  pos_set(&pos, fen, false);
  pos.moveBuffer = b->buffer;
  pos.counterMoveTable = b->counter;
  pos.fromToHistory = b->fromTo;
  pos.nearRootHistory = b->nearRoot;
  pos.captureStats = b->capture;
  for (int k = 0; k <= 7; k++) b->above(k)->pieceToTable = &b->cont[k];
  b->above(1)->playedMove = previous;
  b->above(1)->pickEnd = b->list_start();
  b->node()->ply = uint8_t(ply);
  // The parent's list must survive everything the node does.
  for (int i = 0; i < ParentListOffset; i++) b->buffer[i] = {Sentinel, int32_t(i)};
  return b;
}

bool parent_list_intact(const Board& b) {
  for (int i = 0; i < ParentListOffset; i++)
    if (b.buffer[i].move != Sentinel || b.buffer[i].value != i) return false;
  return true;
}

std::vector<Move> drain(Position* pos, bool skipQuiets = false) {
  std::vector<Move> out;
  for (Move m; (m = next_move(pos, skipQuiets)) != MOVE_NONE && out.size() < 300;) out.push_back(m);
  return out;
}

std::vector<Move> generated(const Position* pos, ScoredMove* (*gen)(const Position*, ScoredMove*)) {
  ScoredMove list[MAX_MOVES];
  ScoredMove* end = gen(pos, list);
  std::vector<Move> v;
  for (ScoredMove* m = list; m < end; m++) v.push_back(m->move);
  return v;
}

std::vector<Move> sorted(std::vector<Move> v) {
  std::sort(v.begin(), v.end());
  return v;
}

bool contains(const std::vector<Move>& v, Move m) { return std::find(v.begin(), v.end(), m) != v.end(); }

// --- main search sequence -------------------------------------------------
//
// White: Ka1 Nc3 Pe4. Black: Kh8 Qd5 Pa6 Pb5, the queen having just come from d8.
// Captures: exd5 and Nxd5 win the queen; Nxb5 loses the knight to the a6 pawn.
// Quiets: Ka2 Kb1 Kb2, Na2 Na4 Nb1 Nd1 Ne2, e5.
const char* const MainFen = "7k/8/p7/1p1q4/4P3/2N5/8/K7 w - - 0 1";

struct MainSetup {
  const char* tt;
  const char* killer0;
  const char* killer1;
  const char* counter;
};

std::unique_ptr<Board> main_board(const MainSetup& s, Depth depth = 5) {
  auto b = make_board(MainFen, mv("d8d5"));
  auto m = [](const char* t) { return t ? mv(t) : MOVE_NONE; };
  b->node()->killerMoves[0] = m(s.killer0);
  b->node()->killerMoves[1] = m(s.killer1);
  b->counter[B_QUEEN][sq("d5")] = m(s.counter);
  b->capture[W_PAWN][sq("d5")][QUEEN] = 100;  // exd5 before Nxd5
  b->fromTo[WHITE][from_to(mv("c3d1"))] = 500;
  b->fromTo[WHITE][from_to(mv("a1b1"))] = 300;
  picker_init_main(&b->pos, m(s.tt), depth);
  return b;
}

TEST(MovePickerMain, StagesComeInOrder) {
  auto b = main_board({"a1b2", "c3e2", "c3a4", "e4e5"});
  Position* pos = &b->pos;

  EXPECT_EQ(next_move(pos, false), mv("a1b2"));
  // The table move's child lists start where this node's list starts.
  EXPECT_EQ(b->node()->pickEnd, b->list_start());

  std::vector<Move> rest = drain(pos);
  std::vector<Move> head(rest.begin(), rest.begin() + std::min<size_t>(rest.size(), 7));
  EXPECT_EQ(names(head), names(parse({"e4d5", "c3d5", "c3e2", "c3a4", "e4e5", "c3d1", "a1b1"})));
  ASSERT_EQ(rest.size(), 11u) << names(rest);
  std::vector<Move> plainQuiets(rest.begin() + 7, rest.begin() + 10);
  EXPECT_EQ(sorted(plainQuiets), sorted(parse({"a1a2", "c3a2", "c3b1"})));
  EXPECT_EQ(rest.back(), mv("c3b5")) << "the losing capture comes last";
  EXPECT_EQ(next_move(pos, false), MOVE_NONE) << "an exhausted picker stays exhausted";
  EXPECT_TRUE(parent_list_intact(*b));
}

// The slots tried between the captures and the quiets.
TEST(MovePickerMain, KillersAndCounterAreFilteredAndNeverRepeated) {
  struct Case {
    const char* what;
    MainSetup setup;
    std::vector<Move> afterCaptures;
  };
  const Case cases[] = {
      {"all three usable", {nullptr, "c3e2", "c3a4", "e4e5"}, parse({"c3e2", "c3a4", "e4e5"})},
      {"killer 0 is the table move", {"c3e2", "c3e2", "c3a4", "e4e5"}, parse({"c3a4", "e4e5"})},
      {"killer 1 is the table move", {"c3a4", "c3e2", "c3a4", "e4e5"}, parse({"c3e2", "e4e5"})},
      {"killer 0 is a capture", {nullptr, "c3b5", "c3a4", "e4e5"}, parse({"c3a4", "e4e5"})},
      {"killer 1 is not pseudo-legal", {nullptr, "c3e2", "c3c5", "e4e5"}, parse({"c3e2", "e4e5"})},
      {"counter equals killer 0", {nullptr, "c3e2", "c3a4", "c3e2"}, parse({"c3e2", "c3a4"})},
      {"counter equals killer 1", {nullptr, "c3e2", "c3a4", "c3a4"}, parse({"c3e2", "c3a4"})},
      {"counter is the table move", {"e4e5", "c3e2", "c3a4", "e4e5"}, parse({"c3e2", "c3a4"})},
      {"counter is a capture", {nullptr, "c3e2", "c3a4", "e4d5"}, parse({"c3e2", "c3a4"})},
      {"no slots", {nullptr, nullptr, nullptr, nullptr}, parse({"c3d1", "a1b1"})},
  };
  std::vector<Move> all = generated(&make_board(MainFen)->pos, generate_captures);
  for (Move m : generated(&make_board(MainFen)->pos, generate_quiets)) all.push_back(m);

  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    auto b = main_board(c.setup);
    std::vector<Move> seq = drain(&b->pos);
    // Every pseudo-legal move exactly once.
    EXPECT_EQ(sorted(seq), sorted(all)) << names(seq);
    size_t first = c.setup.tt ? 3 : 2;  // after the table move and the two good captures
    ASSERT_GE(seq.size(), first + c.afterCaptures.size());
    std::vector<Move> slots(seq.begin() + first, seq.begin() + first + c.afterCaptures.size());
    EXPECT_EQ(names(slots), names(c.afterCaptures));
  }
}

TEST(MovePickerMain, SkipQuietsLeavesOnlyBadCaptures) {
  // Skipping from the start still tries the killer and counter slots.
  {
    auto b = main_board({"a1b2", "c3e2", "c3a4", "e4e5"});
    EXPECT_EQ(names(drain(&b->pos, true)),
              names(parse({"a1b2", "e4d5", "c3d5", "c3e2", "c3a4", "e4e5", "c3b5"})));
  }
  // Switching to skipping once the counter move is out goes straight to the bad captures.
  {
    auto b = main_board({nullptr, "c3e2", "c3a4", "e4e5"});
    std::vector<Move> seq;
    for (int i = 0; i < 5; i++) seq.push_back(next_move(&b->pos, false));
    EXPECT_EQ(seq.back(), mv("e4e5"));
    EXPECT_EQ(next_move(&b->pos, true), mv("c3b5"));
    EXPECT_EQ(next_move(&b->pos, true), MOVE_NONE);
  }
  // Skipping after the quiets were generated must not lose the bad captures.
  {
    auto b = main_board({nullptr, nullptr, nullptr, nullptr});
    for (int i = 0; i < 3; i++) next_move(&b->pos, false);  // two captures, first quiet
    EXPECT_EQ(next_move(&b->pos, true), mv("c3b5"));
    EXPECT_TRUE(parent_list_intact(*b));
  }
}

TEST(MovePickerMain, UnusableTableMoveIsSkipped) {
  const char* const unusable[] = {"c3c5", "h8g8", "a6a5"};  // not a move, not ours, not ours
  for (const char* tt : unusable) {
    SCOPED_TRACE(tt);
    auto b = main_board({tt, nullptr, nullptr, nullptr});
    EXPECT_EQ(b->node()->pickStage, STAGE_CAPTURES_INIT);
    EXPECT_EQ(next_move(&b->pos, false), mv("e4d5"));
  }
}

// A capture with score v is good when see_test(move, -69 * v / 1024) holds,
// the division truncating toward zero.
TEST(MovePickerMain, GoodCaptureThreshold) {
  struct Case {
    const char* what;
    const char* fen;
    const char* move;
    Piece moved;
    int capturedType;
    int stats;
    bool good;
  };
  // Nxb5 loses 655 (score 756 + stats): good from score 9721, where the
  // threshold reaches -655. The promotion a8=Q counts as an exchange of 0
  // (score = stats): good while the threshold stays at 0.
  const Case cases[] = {
      {"losing capture, plain score", MainFen, "c3b5", W_KNIGHT, PAWN, 0, false},
      {"losing capture, score 9720", MainFen, "c3b5", W_KNIGHT, PAWN, 8964, false},
      {"losing capture, score 9721", MainFen, "c3b5", W_KNIGHT, PAWN, 8965, true},
      {"promotion, score 0", "8/P7/8/8/8/7k/8/K7 w - - 0 1", "a7a8q", W_PAWN, 0, 0, true},
      {"promotion, score -14", "8/P7/8/8/8/7k/8/K7 w - - 0 1", "a7a8q", W_PAWN, 0, -14, true},
      {"promotion, score -15", "8/P7/8/8/8/7k/8/K7 w - - 0 1", "a7a8q", W_PAWN, 0, -15, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    auto b = make_board(c.fen);
    b->capture[c.moved][to_sq(mv(c.move))][c.capturedType] = int16_t(c.stats);
    picker_init_main(&b->pos, MOVE_NONE, 5);
    std::vector<Move> seq = drain(&b->pos);
    std::vector<Move> quiets = generated(&b->pos, generate_quiets);
    ASSERT_FALSE(quiets.empty());
    auto at = [&](Move m) { return std::find(seq.begin(), seq.end(), m) - seq.begin(); };
    long capture = at(mv(c.move));
    ASSERT_LT(capture, long(seq.size())) << names(seq);
    long firstQuiet = seq.size(), lastQuiet = -1;
    for (Move q : quiets) {
      firstQuiet = std::min(firstQuiet, at(q));
      lastQuiet = std::max(lastQuiet, at(q));
    }
    if (c.good)
      EXPECT_LT(capture, firstQuiet) << names(seq);
    else
      EXPECT_GT(capture, lastQuiet) << names(seq);
  }
}

TEST(MovePickerMain, QuietOrderFollowsHistoryWithinTheSortLimit) {
  // Depth 1 sorts only quiets scoring at least -3000; the others keep the
  // generation order behind them.
  auto b = make_board(MainFen, mv("d8d5"));
  b->fromTo[WHITE][from_to(mv("c3d1"))] = -2000;
  b->fromTo[WHITE][from_to(mv("a1b1"))] = -2999;
  b->fromTo[WHITE][from_to(mv("e4e5"))] = 40;
  for (const char* low : {"a1a2", "a1b2", "c3a2", "c3a4", "c3b1", "c3e2"})
    b->fromTo[WHITE][from_to(mv(low))] = -3001;
  picker_init_main(&b->pos, MOVE_NONE, 1);
  std::vector<Move> seq = drain(&b->pos);
  ASSERT_EQ(seq.size(), 12u) << names(seq);
  std::vector<Move> quiets(seq.begin() + 2, seq.begin() + 11);
  std::vector<Move> top(quiets.begin(), quiets.begin() + 3);
  EXPECT_EQ(names(top), names(parse({"e4e5", "c3d1", "a1b1"})));
  // Deeper, everything is sorted.
  auto d = make_board(MainFen, mv("d8d5"));
  std::memcpy(d->fromTo, b->fromTo, sizeof d->fromTo);
  d->fromTo[WHITE][from_to(mv("c3e2"))] = -3500;
  picker_init_main(&d->pos, MOVE_NONE, 2);
  seq = drain(&d->pos);
  ASSERT_EQ(seq.size(), 12u);
  for (int i = 3; i < 11; i++)
    EXPECT_GE(d->fromTo[WHITE][from_to(seq[i - 1])], d->fromTo[WHITE][from_to(seq[i])]) << names(seq);
  EXPECT_EQ(seq[10], mv("c3e2")) << names(seq);
}

// --- evasions -------------------------------------------------------------------

TEST(MovePickerEvasions, CapturesFirstThenQuietsByHistory) {
  // The rook on e5 checks; dxe5 and Nxe5 take it, Ne3 blocks, the king steps aside.
  auto b = make_board("7k/8/8/4r3/2NP4/8/8/4K3 w - - 0 1", mv("e8e5"));
  b->fromTo[WHITE][from_to(mv("e1f2"))] = 100;
  b->fromTo[WHITE][from_to(mv("c4e3"))] = 50;
  b->cont[1][W_KING][sq("d1")] = 200;  // the reply statistics of the check count too
  b->fromTo[WHITE][from_to(mv("e1f1"))] = 30000;  // still below every capture
  picker_init_main(&b->pos, mv("e1d2"), 5);
  EXPECT_EQ(b->node()->pickStage, STAGE_EVASION_TT);
  std::vector<Move> seq = drain(&b->pos);
  EXPECT_EQ(names(seq), names(parse({"e1d2", "d4e5", "c4e5", "e1f1", "e1d1", "e1f2", "c4e3"})));
  EXPECT_TRUE(parent_list_intact(*b));
}

TEST(MovePickerEvasions, EnPassantCaptureOfTheCheckerIsACapture) {
  // d7-d5 checks the king on e4; exd6 e.p. takes the checker with a pawn.
  auto b = make_board("7k/8/8/3pP3/4K3/8/8/8 w - d6 0 1", mv("d7d5"));
  picker_init_main(&b->pos, MOVE_NONE, 5);
  std::vector<Move> seq = drain(&b->pos);
  ASSERT_GE(seq.size(), 2u);
  EXPECT_EQ(seq[0], make_special(EN_PASSANT, sq("e5"), sq("d6"))) << names(seq);
  EXPECT_EQ(seq[1], mv("e4d5")) << names(seq);
}

// --- quiescence -------------------------------------------------------------------
//
// White: Kg1 Qd1 Pe4. Black: Kh8 Nd5 (just arrived from f6) Pe6 Rb3.
// Captures: Qxb3, exd5, Qxd5. Quiet checks: Qd4+ and Qh5+.
const char* const QuietFen = "7k/8/4p3/3n4/4P3/1r6/8/3Q2K1 w - - 0 1";

std::unique_ptr<Board> quiet_board(Depth depth, const char* tt) {
  auto b = make_board(QuietFen, mv("f6d5"));
  b->capture[W_PAWN][sq("d5")][KNIGHT] = 10;  // exd5 before Qxd5
  picker_init_qsearch(&b->pos, tt ? mv(tt) : MOVE_NONE, depth);
  return b;
}

TEST(MovePickerQuiescence, DepthDecidesRecapturesAndChecks) {
  std::vector<Move> checks = generated(&make_board(QuietFen)->pos, generate_quiet_checks);
  ASSERT_TRUE(contains(checks, mv("d1d4")));
  ASSERT_TRUE(contains(checks, mv("d1h5")));
  auto without = [&](Move skip) {
    std::vector<Move> v;
    for (Move m : checks)
      if (m != skip) v.push_back(m);
    return v;
  };
  auto join = [](std::vector<Move> a, const std::vector<Move>& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
  };
  struct Case {
    Depth depth;
    const char* tt;
    std::vector<Move> expected;
  };
  const std::vector<Move> captures = parse({"d1b3", "e4d5", "d1d5"});
  const Case cases[] = {
      {0, nullptr, join(captures, checks)},
      {-1, nullptr, captures},
      {-4, nullptr, captures},
      {-5, nullptr, parse({"e4d5", "d1d5"})},
      {-9, nullptr, parse({"e4d5", "d1d5"})},
      {-5, "d1b3", parse({"e4d5", "d1d5"})},  // not a recapture: not usable, not returned
      {-5, "d1d5", parse({"d1d5", "e4d5"})},
      {-1, "e4d5", parse({"e4d5", "d1b3", "d1d5"})},
      {0, "d1d4", join(join(parse({"d1d4"}), captures), without(mv("d1d4")))},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE("depth " + std::to_string(c.depth) + " tt " + (c.tt ? c.tt : "none"));
    auto b = quiet_board(c.depth, c.tt);
    EXPECT_EQ(names(drain(&b->pos)), names(c.expected));
    EXPECT_TRUE(parent_list_intact(*b));
  }
}

TEST(MovePickerQuiescence, InCheckEveryEvasionIsTriedAtAnyDepth) {
  const char* const fen = "7k/8/8/4r3/2NP4/8/8/4K3 w - - 0 1";
  std::vector<Move> evasions = generated(&make_board(fen)->pos, generate_evasions);
  for (Depth depth : {0, -4, -5, -8}) {
    SCOPED_TRACE(depth);
    // The previous move did not land on any evasion square, so no evasion is a recapture.
    auto b = make_board(fen, mv("a7a6"));
    picker_init_qsearch(&b->pos, mv("e1d2"), depth);
    std::vector<Move> seq = drain(&b->pos);
    ASSERT_FALSE(seq.empty());
    EXPECT_EQ(seq[0], mv("e1d2"));
    EXPECT_EQ(sorted(seq), sorted(evasions)) << names(seq);
  }
}

// --- ProbCut ------------------------------------------------------------------

TEST(MovePickerProbCut, OnlyCapturesPassingTheThreshold) {
  // Exchange values: Qxb3 +1276, exd5 +781 (e6xd5 is met by Qxd5), Qxd5 -1631.
  struct Case {
    Value threshold;
    const char* tt;
    std::vector<Move> expected;
  };
  const Case cases[] = {
      {1277, nullptr, {}},
      {1276, nullptr, parse({"d1b3"})},
      {782, nullptr, parse({"d1b3"})},
      {781, nullptr, parse({"d1b3", "e4d5"})},
      {0, nullptr, parse({"d1b3", "e4d5"})},
      {-2000, nullptr, parse({"d1b3", "e4d5", "d1d5"})},
      {781, "e4d5", parse({"e4d5", "d1b3"})},
      {782, "e4d5", parse({"d1b3"})},    // table move below the threshold
      {0, "d1d4", parse({"d1b3", "e4d5"})},  // a quiet table move is never used
  };
  for (const Case& c : cases) {
    SCOPED_TRACE("threshold " + std::to_string(c.threshold) + " tt " + (c.tt ? c.tt : "none"));
    auto b = make_board(QuietFen, mv("f6d5"));
    picker_init_probcut(&b->pos, c.tt ? mv(c.tt) : MOVE_NONE, c.threshold);
    EXPECT_EQ(names(drain(&b->pos)), names(c.expected));
  }
}

// --- selection and sorting ------------------------------------------------------

TEST(MovePickerSort, PickBestTakesTheFirstOfEqualBest) {
  ScoredMove list[] = {{1, 5}, {2, 7}, {3, 7}, {4, -1}};
  EXPECT_EQ(pick_best(list, list + 4), 2u);
  EXPECT_EQ(list[0].value, 7);
  EXPECT_EQ(list[1].move, 1u) << "the first entry moves to the best one's place";
  EXPECT_EQ(list[1].value, 5);
  EXPECT_EQ(pick_best(list + 1, list + 4), 3u);
  EXPECT_EQ(list[1].value, 7);
  EXPECT_EQ(list[2].move, 1u);
  EXPECT_EQ(pick_best(list + 3, list + 4), 4u) << "a single entry is its own best";
}

TEST(MovePickerSort, PartialInsertionSort) {
  struct Case {
    int limit;
    std::vector<int> values;    // move i has value values[i]
    std::vector<Move> expected;  // moves afterwards
  };
  const Case cases[] = {
      {0, {5, -10, 7, 3, -20, 7}, {2, 5, 0, 3, 4, 1}},
      {-3000, {-5000, 10}, {1, 0}},
      {-3000, {-5000, -6000, 10}, {2, 0, 1}},
      {-3000, {-4000, -3000, -3001}, {1, 0, 2}},  // the limit itself is sorted in
      {100, {1, 2, 3}, {0, 1, 2}},                 // nothing reaches the limit
      {-100000, {3, 1, 2, 3, 1}, {0, 3, 2, 1, 4}},  // equal values keep their order
      {0, {}, {}},
  };
  for (const Case& c : cases) {
    std::vector<ScoredMove> list;
    list.reserve(8);
    for (size_t i = 0; i < c.values.size(); i++) list.push_back({Move(i), c.values[i]});
    partial_insertion_sort(list.data(), list.data() + list.size(), c.limit);
    std::vector<Move> got;
    for (const ScoredMove& m : list) {
      got.push_back(m.move);
      EXPECT_EQ(m.value, c.values[m.move]) << "values travel with their moves";
    }
    EXPECT_EQ(got, c.expected) << "limit " << c.limit;
  }
}

// --- scoring --------------------------------------------------------------------

TEST(MovePickerScore, CapturesByVictimAndStatistics) {
  auto b = make_board(MainFen);
  b->capture[W_KNIGHT][sq("d5")][QUEEN] = 33;
  b->capture[W_KNIGHT][sq("b5")][PAWN] = -700;
  ScoredMove list[] = {{mv("c3d5"), 0}, {mv("c3b5"), 0}};
  b->node()->pickCursor = list;
  b->node()->pickEnd = list + 2;
  score_captures(&b->pos);
  EXPECT_EQ(list[0].value, 6 * QueenValueMg + 33);
  EXPECT_EQ(list[1].value, 6 * PawnValueMg - 700);

  auto p = make_board("8/P7/8/8/8/7k/8/K7 w - - 0 1");
  p->capture[W_PAWN][sq("a8")][0] = 77;
  ScoredMove promo[] = {{mv("a7a8q"), 0}};
  p->node()->pickCursor = promo;
  p->node()->pickEnd = promo + 1;
  score_captures(&p->pos);
  EXPECT_EQ(promo[0].value, 77);
}

TEST(MovePickerScore, QuietsWeighContinuationPliesAndNearRootHistory) {
  struct Case {
    int ply;
    Depth depth;
    int expected;
  };
  // history 10; plies 1..6 above hold 100..600: 10 + 2 * (100 + 200 + 400) + 600.
  const int base = 10 + 2 * (100 + 200 + 400) + 600;
  const Case cases[] = {
      {2, 9, base + 3 * 7}, {2, 15, base + 4 * 7}, {0, 2, base}, {3, 12, base + 4 * 7},
      {4, 12, base},
  };
  for (const Case& c : cases) {
    auto b = make_board(MainFen, MOVE_NONE, c.ply);
    Move m = mv("c3e2");
    b->fromTo[WHITE][from_to(m)] = 10;
    for (int k = 1; k <= 6; k++) b->cont[k][W_KNIGHT][sq("e2")] = int16_t(100 * k);
    for (int row = 0; row < 4; row++) b->nearRoot[row][from_to(m)] = int16_t(row == c.ply ? 7 : 1000);
    ScoredMove list[] = {{m, 0}};
    PlyState* st = b->node();
    st->pickPly = uint8_t(c.ply);
    st->pickDepth = c.depth;
    st->pickCursor = list;
    st->pickEnd = list + 1;
    score_quiets(&b->pos);
    EXPECT_EQ(list[0].value, c.expected) << "ply " << c.ply << " depth " << c.depth;
  }
}

// --- statistics -------------------------------------------------------------------

TEST(HistoryStats, StatBonus) {
  const std::pair<Depth, int> cases[] = {{1, 17}, {2, 202}, {13, 4481}, {14, 29},
                                         {40, 29}, {0, -134}, {-1, -251}};
  for (auto [d, v] : cases) EXPECT_EQ(stat_bonus(d), v) << "depth " << d;
}

TEST(HistoryStats, GravityArithmetic) {
  struct Case {
    int entry, bonus, d, expected;
  };
  const Case cases[] = {
      {1000, 500, HistoryGravity, 1454},     // 1500 - 46
      {-1000, 500, HistoryGravity, -454},    // the product's division truncates toward zero
      {1000, -500, HistoryGravity, 454},
      {0, -4481, HistoryGravity, -4481},
      {HistoryGravity, HistoryGravity, HistoryGravity, HistoryGravity},
      {-PieceToGravity, -PieceToGravity, PieceToGravity, -PieceToGravity},
      {29000, 29952, PieceToGravity, 29952},
  };
  for (const Case& c : cases) {
    int16_t e = int16_t(c.entry);
    gravity_update(e, c.bonus, c.d);
    EXPECT_EQ(e, c.expected) << c.entry << " + " << c.bonus << " / " << c.d;
  }
}

TEST(HistoryStats, GravityKeepsEntriesBounded) {
  uint64_t seed = 12345;
  for (int d : {HistoryGravity, PieceToGravity}) {
    int16_t e = 0;
    int lo = 0, hi = 0;
    for (int i = 0; i < 200000; i++) {
      seed = seed * 6364136223846793005ULL + 1442695040888963407ULL;
      int r = int(seed >> 33) % (2 * d + 1) - d;  // any bonus within the bound
      if (i % 1000 < 300) r = (i & 1000) ? d : -d;  // long runs at the extremes
      gravity_update(e, r, d);
      lo = std::min<int>(lo, e);
      hi = std::max<int>(hi, e);
    }
    EXPECT_LE(hi, d);
    EXPECT_GE(lo, -d);
    EXPECT_EQ(hi, d) << "runs of maximal bonuses reach the bound";
  }
}

TEST(HistoryStats, CmStatsReachPliesOneTwoFourSixAndOnlyOneTwoInCheck) {
  for (bool inCheck : {false, true}) {
    SCOPED_TRACE(inCheck ? "in check" : "not in check");
    auto b = make_board(MainFen);
    for (int k = 1; k <= 7; k++) b->above(k)->playedMove = mv("a2a3");
    b->node()->checkersBB = inCheck ? sq_bb(sq("a1")) : 0;
    update_cm_stats(b->node(), W_KNIGHT, sq("e2"), 1000);
    for (int k = 0; k <= 7; k++) {
      bool reached = k == 1 || k == 2 || (!inCheck && (k == 4 || k == 6));
      EXPECT_EQ(b->cont[k][W_KNIGHT][sq("e2")], reached ? 1000 : 0) << "ply " << k << " above";
    }
  }
  // Plies without a real move (none, null move) take no update.
  auto b = make_board(MainFen);
  b->above(1)->playedMove = MOVE_NULL;
  b->above(2)->playedMove = MOVE_NONE;
  b->above(4)->playedMove = mv("a2a3");
  b->above(6)->playedMove = MOVE_NULL;
  update_cm_stats(b->node(), W_KNIGHT, sq("e2"), -300);
  EXPECT_EQ(b->cont[1][W_KNIGHT][sq("e2")], 0);
  EXPECT_EQ(b->cont[2][W_KNIGHT][sq("e2")], 0);
  EXPECT_EQ(b->cont[4][W_KNIGHT][sq("e2")], -300);
  EXPECT_EQ(b->cont[6][W_KNIGHT][sq("e2")], 0);
}

TEST(HistoryStats, QuietStats) {
  auto b = make_board(MainFen, mv("d8d5"), 3);
  PlyState* ss = b->node();
  ss->killerMoves[0] = mv("a1b1");
  ss->killerMoves[1] = mv("a1a2");

  Move knight = mv("c3e2");
  update_quiet_stats(&b->pos, ss, knight, 400, 11);
  EXPECT_EQ(ss->killerMoves[0], knight);
  EXPECT_EQ(ss->killerMoves[1], mv("a1b1"));
  EXPECT_EQ(b->fromTo[WHITE][from_to(knight)], 400);
  EXPECT_EQ(b->fromTo[WHITE][sq("e2") * 64 + sq("c3")], -400) << "the way back is penalised";
  EXPECT_EQ(b->fromTo[BLACK][from_to(knight)], 0);
  EXPECT_EQ(b->cont[1][W_KNIGHT][sq("e2")], 400);
  EXPECT_EQ(b->cont[2][W_KNIGHT][sq("e2")], 0) << "ply 2 above has no real move";
  EXPECT_EQ(b->counter[B_QUEEN][sq("d5")], knight);
  EXPECT_EQ(b->nearRoot[3][from_to(knight)], 0) << "depth 11 is not enough";

  // The same move again keeps killer 1.
  update_quiet_stats(&b->pos, ss, knight, 400, 12);
  EXPECT_EQ(ss->killerMoves[1], mv("a1b1"));
  EXPECT_EQ(b->nearRoot[3][from_to(knight)], stat_bonus(5));

  // Pawns cannot go back, so no reverse penalty.
  Move pawn = mv("e4e5");
  update_quiet_stats(&b->pos, ss, pawn, 400, 3);
  EXPECT_EQ(b->fromTo[WHITE][sq("e5") * 64 + sq("e4")], 0);
  EXPECT_EQ(ss->killerMoves[0], pawn);
  EXPECT_EQ(ss->killerMoves[1], knight);
}

TEST(HistoryStats, QuietStatsNeedARealPreviousMoveAndANearRootPly) {
  for (Move previous : {MOVE_NONE, MOVE_NULL}) {
    auto b = make_board(MainFen, previous, 4);
    Move counterBefore[16][64];
    std::memcpy(counterBefore, b->counter, sizeof counterBefore);
    update_quiet_stats(&b->pos, b->node(), mv("c3e2"), 400, 20);
    EXPECT_EQ(std::memcmp(counterBefore, b->counter, sizeof counterBefore), 0);
    for (int row = 0; row < 4; row++) EXPECT_EQ(b->nearRoot[row][from_to(mv("c3e2"))], 0);
  }
}

TEST(HistoryStats, CaptureStats) {
  auto b = make_board("r3k3/1P6/8/8/8/8/8/R3K2R w KQq - 0 1");
  auto entry = [&](Piece pc, const char* to, int type) -> int16_t& {
    return b->capture[pc][sq(to)][type];
  };
  // The best move is rewarded, the other captures tried at the node penalised.
  const Move tried[] = {mv("a1a8"), mv("b7a8q")};
  update_capture_stats(&b->pos, mv("b7b8q"), tried, 2, 300);
  EXPECT_EQ(entry(W_PAWN, "b8", 0), 300) << "a promotion counts";
  EXPECT_EQ(entry(W_ROOK, "a8", ROOK), -300);
  EXPECT_EQ(entry(W_PAWN, "a8", ROOK), -300);

  // Castling is the king taking its own rook, but no capture.
  update_capture_stats(&b->pos, make_special(CASTLING, sq("e1"), sq("h1")), nullptr, 0, 300);
  EXPECT_EQ(entry(W_KING, "h1", ROOK), 0);
  // A quiet best move leaves its own entry alone but still penalises the captures.
  update_capture_stats(&b->pos, mv("e1f1"), tried, 1, 300);
  EXPECT_EQ(entry(W_KING, "f1", 0), 0);
  EXPECT_EQ(entry(W_ROOK, "a8", ROOK), -300 - 300 - (-300 * 300) / HistoryGravity);
  EXPECT_EQ(entry(W_PAWN, "a8", ROOK), -300);
}

}  // namespace
