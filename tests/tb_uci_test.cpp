// Tablebases through the engine's protocol, on the 3-piece tables written by
// the generator (built in the same tree; the tests are skipped without it):
// mate scores and lines, draws, the longest defence, the probing options, no
// root probing with castling rights, the board printout and tbhits.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <sstream>
#include <string>

#include "board/movegen.h"
#include "board/notation.h"
#include "board/rootmoves.h"
#include "engine_process.h"
#include "frontend/engine.h"
#include "tablebase/tbprobe.h"
#include "test_position.h"

namespace {

// The generated 3-piece set, made once per test binary.
const std::string& table_dir() {
  // The lambda runs on the first call only and its result is kept, so a failure is not tried
  // again. An empty string stands for each way it can fail: no generator, no directory, or a
  // generator run that ends with an error.
  static const std::string dir = [] {
    const std::string gen = QUELT_TBGEN;
    struct stat st;
    if (stat(gen.c_str(), &st) != 0) return std::string();
    char tmpl[] = "/tmp/quelt-tb3-XXXXXX";
    if (!mkdtemp(tmpl)) return std::string();
    const std::string out = tmpl;
    const std::string cmd = gen + " --pieces 3 --threads 2 --out " + out + " > " + out + "/log 2>&1";
    // The exit handler is a plain function pointer and cannot capture the path, so the path is
    // copied to static storage that still exists at exit. It is registered before the generator
    // runs, so that the directory of a failed run is removed too.
    static char made[64];
    snprintf(made, sizeof made, "%s", tmpl);
    std::atexit([] { std::filesystem::remove_all(made); });
    if (std::system(cmd.c_str()) != 0) return std::string();
    return out;
  }();
  return dir;
}

// Has to be a macro: GTEST_SKIP returns from the function it stands in, so inside a helper it
// would leave the helper and the test would carry on.
#define NEED_TABLES()                                                     \
  if (table_dir().empty()) GTEST_SKIP() << "table generator not built"; \
  (void)0

struct Search {
  std::string score;  // "mate 6", "cp 0"
  std::vector<std::string> pv;
  // Stays -1 when no line reported a count, which fails both the "> 0" and the "== 0" checks of
  // the tests.
  long tbhits = -1;
  std::string bestmove;
};

// Runs one search and reads its last info line.
Search search(const std::string& fen, int depth, const std::string& options = "") {
  // The options are pasted in unchanged between the path and the position, so each one must bring
  // its own newline.
  const std::string input = "setoption name DraxelPath value " + table_dir() + "\n" + options +
                            "position fen " + fen + "\ngo depth " + std::to_string(depth) +
                            "\nisready\n";
  const EngineRun run = run_engine(input);
  Search s;
  for (const std::string& line : lines_of(run.out)) {
    if (line.rfind("bestmove ", 0) == 0) {
      std::istringstream in(line.substr(9));
      in >> s.bestmove;
    }
    // Later lines overwrite the score and line of earlier ones, so what remains belongs to the
    // last info line that carried a pv.
    if (line.rfind("info depth", 0) != 0 || line.find(" pv ") == std::string::npos) continue;
    std::istringstream in(line);
    std::string word;
    s.pv.clear();
    bool inPv = false;
    while (in >> word) {
      // Once "pv" has been seen every further word is taken as a move; the fields read here must
      // therefore come before it.
      if (inPv) {
        s.pv.push_back(word);
      } else if (word == "score") {
        std::string kind, value;
        in >> kind >> value;
        s.score = kind + " " + value;
      } else if (word == "tbhits") {
        in >> s.tbhits;
      } else if (word == "pv") {
        inPv = true;
      }
    }
  }
  return s;
}

// The tables read in this process, for the expected values.
struct InProcess {
  InProcess() {
    tables_init();
    testing::internal::CaptureStdout();
    TB_init(table_dir().c_str());
    testing::internal::GetCapturedStdout();
  }
  ~InProcess() { TB_init(""); }
  // The value for the side to move, or 0 for a draw, where the distance table is not asked. Both
  // probes must report 1, so a position whose win is decided by a capture, flagged 2 by the WDL
  // probe, does not fit here.
  Value dtm(const char* fen) {
    TestPosition t(fen);
    int success;
    const int wdl = TB_probe_wdl(t.pos, &success);
    EXPECT_EQ(success, 1) << fen;
    if (wdl == 0) return 0;
    const Value v = TB_probe_dtm(t.pos, wdl, &success);
    EXPECT_EQ(success, 1) << fen;
    return v;
  }
};

// Plays the line from the position; true when every move is legal and the
// last position is checkmate.
bool ends_in_mate(const char* fen, const std::vector<std::string>& pv) {
  TestPosition t(fen);
  for (const std::string& text : pv) {
    std::vector<char> buf(text.begin(), text.end());
    buf.push_back(0);
    const Move m = uci_to_move(t.pos, buf.data());
    if (m == MOVE_NONE) return false;
    do_move(t.pos, m);
  }
  ScoredMove list[MAX_MOVES];
  // generate_legal returns the end of the list, so an end equal to the start means no legal move;
  // the check tells mate from stalemate.
  return checkers(t.pos) && generate_legal(t.pos, list) == list;
}

// Turns plies to mate into moves, negative for the side being mated. VALUE_MATE - 11 gives (11 +
// 1) / 2 = 6, and -VALUE_MATE + 10 gives -10 / 2 = -5. A draw must be sorted out beforehand, as 0
// would come out as a huge negative count.
int mate_moves(Value v) { return v > 0 ? (VALUE_MATE - v + 1) / 2 : -(VALUE_MATE + v) / 2; }

TEST(TbUci, WonPositionsMateAlongTheTables) {
  NEED_TABLES();
  InProcess tables;
  for (const char* fen : {"8/8/8/8/8/2k5/8/KQ6 w - - 0 1", "4k3/8/8/8/8/8/8/4K2R w - - 0 1",
                          "8/8/8/8/3k4/8/8/R3K3 w - - 0 1", "8/8/1k6/8/8/8/4P3/4K3 w - - 0 1",
                          "k7/8/1K6/8/8/8/7Q/8 w - - 0 1"}) {
    const int n = mate_moves(tables.dtm(fen));
    ASSERT_GT(n, 0) << fen;
    const Search s = search(fen, 4);
    EXPECT_EQ(s.score, "mate " + std::to_string(n)) << fen;
    // The winner makes the first and the last move: mate in 6 is 11 plies, well beyond the nominal
    // depth of 4.
    EXPECT_EQ(int(s.pv.size()), 2 * n - 1) << fen;
    EXPECT_TRUE(ends_in_mate(fen, s.pv)) << fen;
    EXPECT_GT(s.tbhits, 0) << fen;
  }
}

TEST(TbUci, LostPositionsDefendLongest) {
  NEED_TABLES();
  InProcess tables;
  for (const char* fen : {"8/8/8/8/8/2k5/8/KQ6 b - - 0 1", "8/8/8/8/3k4/8/8/R3K3 b - - 0 1"}) {
    const Value v = tables.dtm(fen);
    const int n = mate_moves(v);
    ASSERT_LT(n, 0) << fen;
    const Search s = search(fen, 4);
    EXPECT_EQ(s.score, "mate " + std::to_string(n)) << fen;
    // The loser moves first and the winner last, so the count is even: mate -5 is 10 plies.
    EXPECT_EQ(int(s.pv.size()), -2 * n) << fen;
    EXPECT_TRUE(ends_in_mate(fen, s.pv)) << fen;
    // No reply lasts longer than the one played.
    TestPosition t(fen);
    ScoredMove list[MAX_MOVES];
    ScoredMove* end = generate_legal(t.pos, list);
    // After a reply the opponent is to move and winning, so a later mate is a smaller value and
    // the minimum marks the longest defence.
    Value longest = VALUE_MATE;
    for (ScoredMove* m = list; m < end; m++) {
      t.pos->st->pickEnd = (t.pos->st - 1)->pickEnd;  // probes list their moves after the root's
      do_move(t.pos, m->move);
      int success;
      // The 2 states that the side now to move wins, which holds after every reply from a lost
      // position.
      longest = std::min(longest, TB_probe_dtm(t.pos, 2, &success));
      undo_move(t.pos, m->move);
    }
    // Back at the root the sign flips and the mate is one ply further off: VALUE_MATE - 9 after
    // the reply becomes -VALUE_MATE + 10 here.
    EXPECT_EQ(-longest + 1, v) << fen;
  }
}

TEST(TbUci, DrawsScoreZero) {
  NEED_TABLES();
  for (const char* fen : {"8/8/8/4k3/8/8/4P3/4K3 w - - 0 1", "7k/8/8/8/8/8/8/KN6 w - - 0 1",
                          "7k/8/8/8/8/8/8/KB6 b - - 0 1",
                          // The queen hangs: taking it draws.
                          "K7/8/8/8/8/8/3Q4/2k5 b - - 0 1"}) {
    const Search s = search(fen, 6);
    EXPECT_EQ(s.score, "cp 0") << fen;
    EXPECT_GT(s.tbhits, 0) << fen;
  }
}

TEST(TbUci, ProbingOptions) {
  NEED_TABLES();
  const char* kqk = "8/8/8/8/8/2k5/8/KQ6 w - - 0 1";
  // The mate takes 11 plies and 95 + 11 passes 100, so the fifty-move rule makes this a draw
  // unless the counter is ignored.
  const char* late = "8/8/8/8/8/2k5/8/KQ6 w - - 95 1";  // the counter spoils the win
  struct Case {
    const char* what;
    const char* fen;
    std::string options;
    // A trailing "*" asks only for the text before it; other non-empty text must match exactly.
    std::string score;  // empty: anything but a table score
    bool probes;
  } cases[] = {
      {"defaults", kqk, "", "mate 6", true},
      {"no probing", kqk, "setoption name DraxelProbeLimit value 0\n", "", false},
      {"without DTM a table win", kqk, "setoption name DraxelUseDTM value false\n", "cp 15265", true},
      {"counter spoils the win", late, "", "cp 0", true},
      {"counter spoils the win, no DTM", late, "setoption name DraxelUseDTM value false\n", "cp 46",
       true},
      {"counter ignored", late, "setoption name Draxel50MoveRule value false\n", "mate 6", true},
      {"counter ignored, no DTM", late,
       "setoption name Draxel50MoveRule value false\nsetoption name DraxelUseDTM value false\n",
       "cp 15265", true},
      // Four pieces: only the search probes, after a capture; the depth
      // limit applies at the largest probed size.
      {"search probes", "8/8/8/8/8/2k5/8/KQ1n4 w - - 0 1",
       "setoption name DraxelProbeLimit value 3\nsetoption name DraxelProbeDepth value 1\n", "mate*",
       true},
      {"search too shallow to probe", "8/8/8/8/8/2k5/8/KQ1n4 w - - 0 1",
       "setoption name DraxelProbeLimit value 3\nsetoption name DraxelProbeDepth value 100\n", "",
       false},
      // With castling rights the root is not ranked.
      {"castling rights", "4k3/8/8/8/8/8/8/4K2R w K - 0 1", "", "", false},
  };
  for (const Case& c : cases) {
    const Search s = search(c.fen, 6, c.options);
    if (!c.score.empty() && c.score.back() == '*') {
      EXPECT_EQ(s.score.rfind(c.score.substr(0, c.score.size() - 1), 0), 0u) << c.what << ": " << s.score;
    } else if (!c.score.empty()) {
      EXPECT_EQ(s.score, c.score) << c.what;
    } else {
      // Rules out both forms a table win takes in these cases: a mate score with DTM, and the
      // fixed centipawn score without it.
      EXPECT_EQ(s.score.rfind("mate", 0), std::string::npos) << c.what << ": " << s.score;
      EXPECT_NE(s.score, "cp 15265") << c.what;
    }
    if (c.probes)
      EXPECT_GT(s.tbhits, 0) << c.what;
    else
      EXPECT_EQ(s.tbhits, 0) << c.what;
  }
}

// quelt-tbprobe names as best the first move of the engine's own root
// ranking, which weighs the fifty-move counter and the side's outcome.
TEST(TbProbeTool, BestMoveIsTheFirstOfTheEnginesRootRanking) {
  NEED_TABLES();
  engine_init();
  InProcess tables;
  for (const char* fen : {"8/8/8/8/8/2k5/8/KQ6 w - - 0 1", "8/8/8/8/8/2k5/8/KQ6 w - - 95 1",
                          "8/8/8/8/8/2k5/8/KQ6 b - - 0 1", "8/8/8/4k3/8/8/4P3/4K3 w - - 0 1",
                          "8/8/3k4/8/8/3K4/3P4/8 w - - 0 1", "8/8/8/8/3k4/8/8/R3K3 b - - 0 1"}) {
    TestPosition t(fen);
    auto rootMoves = std::make_unique<RootMoves>();
    root_moves_set(t.pos, rootMoves.get());
    // The ranking must have used DTM, since the tool's line is expected to end in "(by DTM)".
    ASSERT_EQ(TB_rank_root_moves(t.pos, rootMoves.get()), TB_RANKED_DTM) << fen;
    char move[8];
    uci_move(move, rootMoves->moves[0].line[0], false);

    // The quotes keep the FEN, which contains spaces, a single shell argument.
    const std::string cmd = std::string(QUELT_TBPROBE) + " --path " + table_dir() + " '" + fen + "'";
    FILE* out = popen(cmd.c_str(), "r");
    ASSERT_NE(out, nullptr);
    std::string text;
    char buffer[256];
    while (fgets(buffer, sizeof buffer, out)) text += buffer;
    // The output has been read to its end by now; pclose waits for the tool and returns its exit
    // status.
    EXPECT_EQ(pclose(out), 0) << text;
    EXPECT_NE(text.find(std::string("  best: ") + move + " (by DTM)\n"), std::string::npos)
        << fen << "\n" << text;
  }
}

TEST(TbUci, BoardPrintout) {
  NEED_TABLES();
  const std::string prefix = "setoption name DraxelPath value " + table_dir() + "\n";
  const EngineRun won = run_engine(prefix + "position fen 8/8/8/8/8/2k5/8/KQ6 w - - 0 1\nd\n");
  // One search string across three lines, so they must follow each other directly. DTZ equals the
  // 11 plies of mate in 6, as no capture or pawn move comes before the mate.
  EXPECT_NE(won.out.find("\nTablebases WDL:    2 (1)\nTablebases DTZ:   11 (1)\nTablebases DTM: mate 6 (1)\n"),
            std::string::npos)
      << won.out;
  const EngineRun draw = run_engine(prefix + "position fen 8/8/8/4k3/8/8/4P3/4K3 w - - 0 1\nd\n");
  EXPECT_NE(draw.out.find("\nTablebases WDL:    0 (1)\nTablebases DTZ:    0 (1)\n"), std::string::npos);
  // A draw has no distance to mate, so the DTM line is left out altogether.
  EXPECT_EQ(draw.out.find("Tablebases DTM"), std::string::npos);
  const EngineRun castling = run_engine(prefix + "position fen 4k3/8/8/8/8/8/8/4K2R w K - 0 1\nd\n");
  EXPECT_EQ(castling.out.find("Tablebases"), std::string::npos);
  // Run without the prefix, so no table path is set and the printout must not mention tables.
  const EngineRun none = run_engine("position fen 8/8/8/8/8/2k5/8/KQ6 w - - 0 1\nd\n");
  EXPECT_EQ(none.out.find("Tablebases"), std::string::npos);
}

}  // namespace
