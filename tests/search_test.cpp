// The search end to end, in-process with the real thread pool: mates, limits,
// root restrictions, MultiPV, repetitions, the result printing of the main
// thread, and the small helpers (draw value, root sort, reduction table).
// A search that does not end in time fails the whole run instead of hanging.

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <future>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "board/bitboard.h"
#include "board/movegen.h"
#include "board/notation.h"
#include "board/position.h"
#include "core/platform.h"
#include "frontend/engine.h"
#include "frontend/settings.h"
#include "frontend/uci.h"
#include "frontend/ucioption.h"
#include "search/movepick.h"
#include "search/node.h"
#include "search/search.h"
#include "search/thread.h"
#include "search/tt.h"
#include "watchdog.h"

namespace {

using namespace std::chrono_literals;

// --- engine set-up -----------------------------------------------------------

void engine_init_once() {
  static const bool done = [] {
    engine_init();
    process_delayed_settings();
    return true;
  }();
  (void)done;
}

// Waits for a condition that the search must reach by itself.
void eventually(const char* what, const std::function<bool()>& cond, std::chrono::seconds limit = 60s) {
  auto deadline = std::chrono::steady_clock::now() + limit;
  while (!cond()) {
    if (std::chrono::steady_clock::now() > deadline) {
      std::fprintf(stderr, "FAILED: %s did not happen within %lld s\n", what, (long long)limit.count());
      std::fflush(stderr);
      std::_Exit(1);
    }
    std::this_thread::sleep_for(1ms);
  }
}

// What the command loop does for "stop".
void send_stop() {
  Threads.stop = true;
  std::lock_guard<std::mutex> lock(Threads.sleepLock);
  if (Threads.sleeping) {
    thread_wake_up(Threads.threadPositions[0], ACTION_WAKE);
    Threads.sleeping = false;
  }
}

void wait_for_search_end() {
  within("the search", [] { thread_wait_until_sleeping(Threads.threadPositions[0]); });
}

// The command loop's position: its stack keeps up to 100 entries of history
// below the root.
struct GamePosition {
  GamePosition() = default;
  ~GamePosition() { position_free(&pos); }
  GamePosition(const GamePosition&) = delete;
  GamePosition& operator=(const GamePosition&) = delete;
  // Same text as after "position ".
  void set(const std::string& args) {
    std::vector<char> text(args.begin(), args.end());
    text.push_back(0);
    position(&pos, text.data());
  }
  Position& pos = *root_position_alloc(215, 1000);
};

struct SearchResult {
  std::string output;
  std::vector<std::string> lines;
  std::string bestmove, ponder;
  int bestmoveCount = 0;
  int maxDepth = -1;  // deepest "info depth" line with a score
  std::string lastScore;  // "cp 12" or "mate 2" of the last scored line
};

SearchResult parse(const std::string& out) {
  SearchResult r;
  r.output = out;
  std::istringstream in(out);
  std::string line;
  while (std::getline(in, line)) {
    r.lines.push_back(line);
    std::istringstream words(line);
    std::string w;
    words >> w;
    if (w == "bestmove") {
      r.bestmoveCount++;
      words >> r.bestmove;
      if (words >> w && w == "ponder") words >> r.ponder;
    } else if (w == "info" && line.find(" score ") != std::string::npos) {
      int depth = std::atoi(line.c_str() + line.find("depth ") + 6);
      r.maxDepth = std::max(r.maxDepth, depth);
      size_t s = line.find(" score ") + 7;
      size_t e = line.find(' ', line.find(' ', s) + 1);
      r.lastScore = line.substr(s, e == std::string::npos ? std::string::npos : e - s);
    }
  }
  return r;
}

struct Go {
  int depth = 0;
  int64_t nodes = 0;
  int moveTime = 0;
  int mate = 0;
  bool infinite = false;
  bool ponder = false;
  std::vector<std::string> searchMoves;
};

void set_limits(GamePosition& game, const Go& go) {
  std::memset(&Limits, 0, sizeof(Limits));
  Limits.startTime = now_ms();
  Limits.depth = go.depth;
  Limits.nodes = go.nodes;
  Limits.moveTime = go.moveTime;
  Limits.mate = go.mate;
  Limits.infinite = go.infinite;
  for (const std::string& m : go.searchMoves) {
    std::vector<char> text(m.begin(), m.end());
    text.push_back(0);
    Limits.searchMoves[Limits.searchMovesCount++] = uci_to_move(&game.pos, text.data());
  }
}

class SearchTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { engine_init_once(); }
  void SetUp() override {
    engine_init_once();
    if (Threads.threadCount == 0) within("creating the pool", [] { threads_set_number(1); });
    set_option("MultiPV", "1");
    set_option("Threads", "1");
    process_delayed_settings();
    search_clear();
  }
  void TearDown() override {
    set_option("MultiPV", "1");
    set_option("Threads", "1");
    process_delayed_settings();
  }
  static void set_option(const char* name, const char* value) {
    ASSERT_TRUE(option_set_by_name(name, value)) << name;
  }

  // Runs a search that must end by itself and returns its output.
  SearchResult run(const std::string& positionArgs, const Go& go) {
    game.set(positionArgs);
    set_limits(game, go);
    testing::internal::CaptureStdout();
    start_thinking(&game.pos, go.ponder);
    wait_for_search_end();
    return parse(testing::internal::GetCapturedStdout());
  }

  GamePosition game;
};

// --- a brute-force mate check, independent of the search ----------------------

bool has_legal_move(Position* pos, ScoredMove* buffer) {
  return generate_legal(pos, buffer) != buffer;
}

// Can the side to move force mate within `moves` of its own moves?
bool forces_mate(Position* pos, int moves, ScoredMove* buffer) {
  if (moves == 0) return false;
  ScoredMove* end = generate_legal(pos, buffer);
  for (ScoredMove* m = buffer; m < end; m++) {
    do_move(pos, m->move);
    bool mates;
    ScoredMove* replies = end;
    ScoredMove* replyEnd = generate_legal(pos, replies);
    if (replyEnd == replies) {
      mates = checkers(pos) != 0;
    } else {
      mates = true;
      for (ScoredMove* r = replies; r < replyEnd && mates; r++) {
        do_move(pos, r->move);
        mates = forces_mate(pos, moves - 1, replyEnd);
        undo_move(pos, r->move);
      }
    }
    undo_move(pos, m->move);
    if (mates) return true;
  }
  return false;
}

// --- mates and terminal roots ----------------------------------------------------

struct MateCase {
  const char* name;
  const char* fen;
  int mateIn;
};

const MateCase MateCases[] = {
    {"BackRankMateInOne", "6k1/5ppp/8/8/8/8/8/R5K1 w - - 0 1", 1},
    {"BlackMatesInOne", "r5k1/8/8/8/8/8/5PPP/6K1 b - - 0 1", 1},
    {"LegalStyleMateInTwo", "r2qkb1r/pp2nppp/3p4/2pNN1B1/2BnP3/3P4/PPP2PPP/R2bK2R w KQkq - 1 1", 2},
    {"RookLadderMateInTwo", "7k/8/8/8/8/8/R7/1R4K1 w - - 0 1", 2},
};

TEST_F(SearchTest, FindsForcedMatesWithTheMateScore) {
  for (const MateCase& c : MateCases) {
    SCOPED_TRACE(c.name);
    SearchResult r = run(std::string("fen ") + c.fen, Go{.depth = 2 * c.mateIn + 4});
    EXPECT_EQ(r.lastScore, "mate " + std::to_string(c.mateIn)) << r.output;
    ASSERT_EQ(r.bestmoveCount, 1) << r.output;

    // The chosen move really forces mate in the announced number of moves,
    // and the position has no quicker one.
    std::vector<char> text(r.bestmove.begin(), r.bestmove.end());
    text.push_back(0);
    Move best = uci_to_move(&game.pos, text.data());
    ASSERT_NE(best, MOVE_NONE) << r.bestmove;
    Position& p = game.pos;
    std::vector<ScoredMove> scratch(4 * c.mateIn * MAX_MOVES);
    ScoredMove* buffer = scratch.data();
    if (c.mateIn > 1) {
      EXPECT_FALSE(forces_mate(&p, c.mateIn - 1, buffer));
    }
    do_move(&p, best);
    bool mated;
    if (c.mateIn == 1) {
      mated = checkers(&p) && !has_legal_move(&p, buffer);
    } else {
      mated = true;
      ScoredMove* end = generate_legal(&p, buffer);
      for (ScoredMove* m = buffer; m < end && mated; m++) {
        do_move(&p, m->move);
        mated = forces_mate(&p, c.mateIn - 1, end);
        undo_move(&p, m->move);
      }
    }
    undo_move(&p, best);
    EXPECT_TRUE(mated) << r.bestmove;
  }
}

TEST_F(SearchTest, MatedSideReportsNegativeMate) {
  // White's only move Kb1 runs into Qb2 mate: mated in 1 is "mate -1".
  SearchResult r = run("fen 8/8/8/8/8/2k5/7q/K7 w - - 0 1", Go{.depth = 6});
  EXPECT_EQ(r.lastScore, "mate -1") << r.output;
  EXPECT_EQ(r.bestmoveCount, 1);
}

TEST_F(SearchTest, RootWithoutMovesPrintsDepthZeroAndNone) {
  struct Case {
    const char* fen;
    const char* info;
  } cases[] = {
      {"7k/5Q2/6K1/8/8/8/8/8 b - - 0 1", "info depth 0 score cp 0"},     // stalemate
      {"R5k1/5ppp/8/8/8/8/8/6K1 b - - 0 1", "info depth 0 score mate 0"},  // checkmate
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.fen);
    SearchResult r = run(std::string("fen ") + c.fen, Go{.depth = 5});
    ASSERT_GE(r.lines.size(), 2u) << r.output;
    EXPECT_EQ(r.lines[r.lines.size() - 2], c.info);
    EXPECT_EQ(r.lines.back(), "bestmove (none)");
    EXPECT_EQ(r.bestmoveCount, 1);
  }
}

// --- limits -------------------------------------------------------------------------

TEST_F(SearchTest, DepthLimitStopsAfterThatIteration) {
  for (int depth : {1, 4, 7}) {
    SCOPED_TRACE(depth);
    SearchResult r = run("startpos", Go{.depth = depth});
    EXPECT_EQ(r.maxDepth, depth) << r.output;
    EXPECT_EQ(r.bestmoveCount, 1);
    EXPECT_NE(r.bestmove, "(none)");
  }
}

TEST_F(SearchTest, NodeLimitStopsCloseToTheLimit) {
  for (int64_t nodes : {500, 20000}) {
    SCOPED_TRACE(nodes);
    SearchResult r = run("startpos", Go{.nodes = nodes});
    EXPECT_EQ(r.bestmoveCount, 1);
    // Clock checks come every min(nodes / 1024, 1024) full-width nodes, after
    // a first check that may still use the previous search's countdown.
    EXPECT_LE(threads_nodes_searched(), uint64_t(2 * nodes + 4096));
    EXPECT_GE(threads_nodes_searched(), uint64_t(nodes));
  }
}

TEST_F(SearchTest, MoveTimeAndMateLimitsEndTheSearch) {
  SearchResult timed = run("startpos", Go{.moveTime = 100});
  EXPECT_EQ(timed.bestmoveCount, 1);

  // Without any other limit, "mate 1" ends as soon as the mate is seen.
  SearchResult mate = run("fen 6k1/5ppp/8/8/8/8/8/R5K1 w - - 0 1", Go{.mate = 1});
  EXPECT_EQ(mate.bestmove, "a1a8");
  EXPECT_EQ(mate.lastScore, "mate 1");
}

TEST_F(SearchTest, SearchMovesRestrictTheRoot) {
  SearchResult r = run("startpos", Go{.depth = 5, .searchMoves = {"a2a3", "h2h3"}});
  EXPECT_TRUE(r.bestmove == "a2a3" || r.bestmove == "h2h3") << r.bestmove;
  for (const std::string& line : r.lines) {
    size_t pv = line.find(" pv ");
    if (pv == std::string::npos) continue;
    std::string first = line.substr(pv + 4, 4);
    EXPECT_TRUE(first == "a2a3" || first == "h2h3") << line;
  }
  // A single allowed move is searched and played even when it is poor.
  SearchResult one = run("startpos", Go{.depth = 4, .searchMoves = {"g2g4"}});
  EXPECT_EQ(one.bestmove, "g2g4");
}

// --- MultiPV ---------------------------------------------------------------------------

// The lines of the last iteration, by their multipv number.
std::vector<std::string> last_lines(const SearchResult& r, int depth) {
  std::vector<std::string> found;
  for (const std::string& line : r.lines)
    if (line.rfind("info depth " + std::to_string(depth) + " ", 0) == 0 &&
        line.find(" multipv ") != std::string::npos)
      found.push_back(line);
  return found;
}

std::string first_pv_move(const std::string& line) {
  size_t pv = line.find(" pv ");
  if (pv == std::string::npos) return "";
  std::istringstream in(line.substr(pv + 4));
  std::string m;
  in >> m;
  return m;
}

TEST_F(SearchTest, MultiPvGivesDistinctLinesInOrder) {
  set_option("MultiPV", "3");
  SearchResult r = run("startpos", Go{.depth = 6});
  std::vector<std::string> lines = last_lines(r, 6);
  ASSERT_EQ(lines.size(), 3u) << r.output;
  std::vector<std::string> firsts;
  for (int i = 0; i < 3; i++) {
    EXPECT_NE(lines[i].find(" multipv " + std::to_string(i + 1) + " "), std::string::npos) << lines[i];
    firsts.push_back(first_pv_move(lines[i]));
  }
  EXPECT_NE(firsts[0], firsts[1]);
  EXPECT_NE(firsts[0], firsts[2]);
  EXPECT_NE(firsts[1], firsts[2]);
  EXPECT_EQ(r.bestmove, firsts[0]);
}

TEST_F(SearchTest, MultiPvIsCappedByTheLegalMoves) {
  set_option("MultiPV", "5");
  // The black king has exactly two moves, d8 and f8.
  SearchResult r = run("fen 4k3/R7/8/8/8/8/8/6K1 b - - 0 1", Go{.depth = 4});
  std::vector<std::string> lines = last_lines(r, 4);
  ASSERT_EQ(lines.size(), 2u) << r.output;
  EXPECT_NE(first_pv_move(lines[0]), first_pv_move(lines[1]));
}

// --- repetitions and draws -------------------------------------------------------------

TEST_F(SearchTest, ReturningToATwiceSeenPositionIsADraw) {
  // White has a whole queen more. The start position has occurred twice, so
  // after d2d1 Black can answer f8e8 for the third occurrence.
  const std::string game_so_far =
      "fen 4k3/8/8/8/8/8/8/3QK3 w - - 0 1 moves d1d2 e8f8 d2d1 f8e8 d1d2 e8f8";
  SearchResult forced = run(game_so_far, Go{.depth = 6, .searchMoves = {"d2d1"}});
  EXPECT_EQ(forced.bestmove, "d2d1");
  EXPECT_EQ(forced.lastScore, "cp 0") << forced.output;

  SearchResult free = run(game_so_far, Go{.depth = 6});
  EXPECT_NE(free.bestmove, "d2d1");
  EXPECT_NE(free.lastScore, "cp 0") << free.output;
  if (free.lastScore.rfind("cp ", 0) == 0) {
    EXPECT_GT(std::atoi(free.lastScore.c_str() + 3), 300);
  }
}

TEST(SearchHelpers, ValueDrawAlternatesWithTheNodeCount) {
  Position pos;
  std::memset(&pos, 0, sizeof(pos));
  const struct {
    uint64_t nodes;
    Value expected;
  } cases[] = {{0, -1}, {1, 1}, {2, -1}, {12345, 1}, {~0ULL, 1}};
  for (const auto& c : cases) {
    pos.nodeCount = c.nodes;
    EXPECT_EQ(value_draw(&pos), c.expected) << c.nodes;
  }
}

// --- the main thread's hand-over ---------------------------------------------------

TEST_F(SearchTest, FinishedInfiniteOrPonderSearchWaitsForStop) {
  for (bool ponder : {false, true}) {
    SCOPED_TRACE(ponder ? "ponder" : "infinite");
    game.set("startpos");
    set_limits(game, Go{.depth = 3, .infinite = !ponder});
    testing::internal::CaptureStdout();
    start_thinking(&game.pos, ponder);
    // The depth-3 search ends quickly; the main thread must then wait, and
    // only the stop may produce the one bestmove line.
    eventually("the main thread going to sleep", [] { return Threads.sleeping.load(); });
    std::this_thread::sleep_for(20ms);
    send_stop();
    wait_for_search_end();
    SearchResult r = parse(testing::internal::GetCapturedStdout());
    EXPECT_EQ(r.bestmoveCount, 1) << r.output;
    EXPECT_EQ(r.lines.back().rfind("bestmove ", 0), 0u);
    EXPECT_FALSE(Threads.sleeping);
  }
}

TEST_F(SearchTest, StopEndsAnInfiniteSearchWhileItRuns) {
  game.set("startpos");
  set_limits(game, Go{.infinite = true});
  testing::internal::CaptureStdout();
  start_thinking(&game.pos, false);
  eventually("some nodes searched", [] { return threads_nodes_searched() > 20000; });
  send_stop();
  wait_for_search_end();
  SearchResult r = parse(testing::internal::GetCapturedStdout());
  EXPECT_EQ(r.bestmoveCount, 1) << r.output;
  EXPECT_NE(r.bestmove, "(none)");
}

TEST_F(SearchTest, SeveralThreadsAgreeOnTheMate) {
  set_option("Threads", "4");
  process_delayed_settings();
  ASSERT_EQ(Threads.threadCount, 4);
  SearchResult r = run("fen 6k1/5ppp/8/8/8/8/8/R5K1 w - - 0 1", Go{.nodes = 200000});
  EXPECT_EQ(r.bestmoveCount, 1) << r.output;
  EXPECT_EQ(r.bestmove, "a1a8");
  // A depth-limited search always reports the main thread's move.
  SearchResult d = run("startpos", Go{.depth = 6});
  EXPECT_EQ(d.bestmoveCount, 1);
  EXPECT_EQ(d.maxDepth, 6);
}

TEST_F(SearchTest, PonderMoveIsLegalAfterTheBestMove) {
  SearchResult r = run("startpos", Go{.depth = 6});
  ASSERT_FALSE(r.ponder.empty()) << r.output;
  std::vector<char> best(r.bestmove.begin(), r.bestmove.end());
  best.push_back(0);
  Move m = uci_to_move(&game.pos, best.data());
  ASSERT_NE(m, MOVE_NONE);
  do_move(&game.pos, m);
  std::vector<char> reply(r.ponder.begin(), r.ponder.end());
  reply.push_back(0);
  EXPECT_NE(uci_to_move(&game.pos, reply.data()), MOVE_NONE) << r.ponder;
  undo_move(&game.pos, m);
}

TEST_F(SearchTest, OneThreadRepeatsTheSameNodeCount) {
  // Everything the search learns is cleared in between.
  run("startpos", Go{.depth = 5});  // leaves non-empty statistics
  const char* fen = "fen r1bqkbnr/pppp1ppp/2n5/4p3/4P3/5N2/PPPP1PPP/RNBQKB1R w KQkq - 2 3";
  uint64_t counts[2];
  std::string moves[2];
  for (int i = 0; i < 2; i++) {
    search_clear();
    moves[i] = run(fen, Go{.depth = 9}).bestmove;
    counts[i] = threads_nodes_searched();
  }
  EXPECT_EQ(counts[0], counts[1]);
  EXPECT_EQ(moves[0], moves[1]);
}

// --- continuation statistics ------------------------------------------------------

bool all_zero(const PieceToHistory& t) {
  for (const auto& row : t)
    for (int16_t v : row)
      if (v) return false;
  return true;
}

// Each ply's statistics go to the table of the move it made, so they depend
// on that move; the table behind null moves and the plies before the root
// is never written.
TEST_F(SearchTest, ContinuationStatisticsFollowTheMove) {
  run("startpos", Go{.depth = 10});
  PieceToHistory(*const tables)[64] = Threads.threadPositions[0]->continuationTables;
  EXPECT_TRUE(all_zero(NullPieceToHistory));

  int written = 0;
  for (int pc = 0; pc < 16; pc++)
    for (int to = 0; to < 64; to++) written += !all_zero(tables[pc][to]);
  EXPECT_GT(written, 100);

  // The same Black replies, rewarded behind 1.e4 and behind 1.d4.
  const PieceToHistory& e4 = tables[W_PAWN][28];
  const PieceToHistory& d4 = tables[W_PAWN][27];
  int differing = 0;
  for (int pc = 0; pc < 16; pc++)
    for (int to = 0; to < 64; to++) differing += e4[pc][to] && d4[pc][to] && e4[pc][to] != d4[pc][to];
  EXPECT_GT(differing, 0);

  // One position, reached by 1.Nf3 Nf6 2.Nc3 or by 1.Nc3 Nf6 2.Nf3: the picker
  // scores Black's quiet moves by what White played last.
  game.set("startpos moves g1f3 g8f6 b1c3");
  Position* pos = &game.pos;
  ScoredMove list[MAX_MOVES];
  ScoredMove* end = generate_quiets(pos, list);
  auto scores = [&](PieceToHistory* last) {
    for (int k = 1; k <= 6; k++) (pos->st - k)->pieceToTable = &NullPieceToHistory;
    (pos->st - 1)->pieceToTable = last;
    pos->st->pickPly = 10;
    pos->st->pickDepth = 5;
    pos->st->pickCursor = list;
    pos->st->pickEnd = end;
    score_quiets(pos);
    std::vector<int> v;
    for (ScoredMove* m = list; m < end; m++) v.push_back(m->value);
    return v;
  };
  static int16_t noHistory[2][4096];
  pos->fromToHistory = noHistory;
  const std::vector<int> afterNc3 = scores(&tables[W_KNIGHT][18]);
  const std::vector<int> afterNf3 = scores(&tables[W_KNIGHT][21]);
  EXPECT_NE(afterNc3, afterNf3);
}

// The start position is roughly level at every depth; with one shared
// continuation table the search pruned nearly every quiet move and reported
// several pawns for White at depth 13 (cp 769).
TEST_F(SearchTest, StartPositionStaysLevelAtEveryDepth) {
  const SearchResult r = run("startpos", Go{.depth = 13});
  EXPECT_EQ(r.maxDepth, 13);
  for (const std::string& line : r.lines) {
    const size_t at = line.find(" score cp ");
    if (line.rfind("info depth ", 0) != 0 || at == std::string::npos || line.find("bound") != std::string::npos)
      continue;
    EXPECT_LT(std::abs(std::atoi(line.c_str() + at + 10)), 250) << line;
  }
}

// --- known wins are won ------------------------------------------------------------

// The engine plays both sides of a won ending with a small node budget per
// move, keeping its table from move to move as in a game; the strong side
// must mate within 50 of its own moves. The fifty-move damping of known wins
// made the mating side drift until the rule drew the game.
TEST_F(SearchTest, KnownWinsEndInMateWithinFiftyMoves) {
  const struct {
    const char* name;
    const char* fen;
  } cases[] = {
      {"KBNK, dark bishop, king in the centre", "8/8/8/3k4/8/8/8/2B1KN2 w - - 0 1"},
      {"KBNK, light bishop, king in a dark corner", "7k/8/8/8/8/8/8/KBN5 w - - 0 1"},
      {"KBNK, black mates", "5bnk/8/8/8/8/8/8/K7 b - - 0 1"},
      {"KBNK, king on the wrong side", "8/8/8/8/8/k7/8/4K1NB w - - 0 1"},
      {"KRK from a late move", "8/8/k7/4K3/8/1r6/8/8 b - - 0 70"},
      {"KRK, king in the centre", "8/8/8/4k3/8/8/8/R3K3 w - - 0 1"},
      {"KBBK, opposite colours", "8/8/8/4k3/8/8/8/2B1KB2 w - - 0 1"},
  };
  for (const auto& c : cases) {
    search_clear();
    std::string moves;
    bool mated = false;
    for (int plies = 0; plies <= 100 && !mated; plies++) {
      const SearchResult r =
          run(std::string("fen ") + c.fen + (moves.empty() ? "" : " moves" + moves), Go{.nodes = 20000});
      if (r.bestmove == "(none)") {
        mated = checkers(&game.pos) != 0;
        break;
      }
      moves += " " + r.bestmove;
    }
    EXPECT_TRUE(mated) << c.name << ":" << moves;
  }
}

// --- root sort and reductions ------------------------------------------------------

RootMove root_move(Move m, int rank, Value score, Value lastScore) {
  RootMove rm{};
  rm.line[0] = m;
  rm.lineLength = 1;
  rm.tablebaseRank = rank;
  rm.score = score;
  rm.lastScore = lastScore;
  return rm;
}

TEST(SearchHelpers, StableSortOrdersByRankScoreLastScoreAndKeepsTies) {
  static RootMove moves[6];
  moves[0] = root_move(1, 0, 10, 0);
  moves[1] = root_move(2, 0, 50, 5);
  moves[2] = root_move(3, 0, 10, 0);   // ties with the first: stays behind it
  moves[3] = root_move(4, 1, -500, 0); // a better tablebase rank wins over score
  moves[4] = root_move(5, 0, 50, 7);   // same score, better last score
  moves[5] = root_move(6, 0, -VALUE_INFINITE, 100);  // failed low: last
  stable_sort(moves, 6);
  const Move expected[] = {4, 5, 2, 1, 3, 6};
  for (int i = 0; i < 6; i++) EXPECT_EQ(moves[i].line[0], expected[i]) << i;

  // Only the given range is touched.
  moves[0] = root_move(1, 0, 0, 0);
  moves[1] = root_move(2, 0, 5, 0);
  moves[2] = root_move(3, 0, 9, 0);
  stable_sort(moves + 1, 1);
  EXPECT_EQ(moves[1].line[0], 2u);
  stable_sort(moves, 3);
  EXPECT_EQ(moves[0].line[0], 3u);
  EXPECT_EQ(moves[2].line[0], 1u);
}

TEST(SearchHelpers, ReductionsFollowTheThreadCount) {
  engine_init_once();
  const int saved = Threads.threadCount;
  struct Case {
    int threads;
    int index;
    int expected;  // (int)((22 + 2 ln threads) * ln index)
  } cases[] = {
      {1, 1, 0}, {1, 2, 15}, {1, 10, 50}, {1, 255, 121},
      {4, 2, 17}, {4, 10, 57}, {4, 255, 137},
  };
  for (const Case& c : cases) {
    within("resizing the pool", [n = c.threads] { threads_set_number(n); });
    EXPECT_EQ(Reductions[0], 0);
    EXPECT_EQ(Reductions[c.index], c.expected) << c.threads << " threads, entry " << c.index;
  }
  within("restoring the pool", [saved] { threads_set_number(saved); });
}

}  // namespace

