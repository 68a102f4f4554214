// The command loop end to end (the engine binary on a given input) and the
// "position" and "go" commands in-process.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <string>
#include <vector>

#include "board/bitboard.h"
#include "board/movegen.h"
#include "board/notation.h"
#include "board/position.h"
#include "core/platform.h"
#include "engine_process.h"
#include "endgame/tables.h"
#include "frontend/engine.h"
#include "frontend/settings.h"
#include "frontend/uci.h"
#include "frontend/ucioption.h"
#include "nnue/default_network.h"
#include "search/search.h"
#include "search/thread.h"

namespace {

// The engine prints this line before it handles any command. Exact comparisons put it in front,
// and line counts and indexes below allow for it.
constexpr const char* Banner = "Quelt AROS NNUE by Draxel based on Kalvenor\n";
constexpr const char* StartFen = "rnbqkbnr/pppppppp/8/8/8/8/PPPPPPPP/RNBQKBNR w KQkq - 0 1";

int count_prefix(const std::string& text, const std::string& prefix) {
  // rfind with start position 0 can match only at the beginning of the line, so text in the middle
  // of a line does not count. Each match adds 1.
  int n = 0;
  for (const std::string& line : lines_of(text)) n += line.rfind(prefix, 0) == 0;
  return n;
}

void expect_clean_exit(const EngineRun& run) {
  // These are EXPECT checks, so the caller goes on after a failure and still shows what the engine
  // printed.
  EXPECT_FALSE(run.timedOut);
  EXPECT_EQ(run.signal, 0);
  EXPECT_EQ(run.exitCode, 0) << run.err;
}

// --- the command loop, end to end --------------------------------------------------

TEST(UciLoop, UciReplyIsIdentityEmptyLineOptionsAndUciok) {
  // The order is part of the test, because the whole output is compared as one string. A new,
  // moved or changed option has to be changed here too.
  const std::string options[] = {
      "option name Contempt type spin default 24 min -100 max 100",
      "option name Analysis Contempt type combo default Off var Off var White var Black",
      "option name Threads type spin default 1 min 1 max 512",
      "option name Hash type spin default 2 min 1 max 2048",
      "option name Clear Hash type button",
      "option name Ponder type check default false",
      "option name MultiPV type spin default 1 min 1 max 500",
      "option name Move Overhead type spin default 10 min 0 max 5000",
      "option name Slow Mover type spin default 100 min 10 max 1000",
      "option name nodestime type spin default 0 min 0 max 10000",
      "option name UCI_AnalyseMode type check default false",
      "option name UCI_Chess960 type check default false",
      "option name DraxelPath type string default <empty>",
      "option name DraxelProbeDepth type spin default 1 min 1 max 100",
      "option name Draxel50MoveRule type check default true",
      "option name DraxelProbeLimit type spin default 5 min 0 max 5",
      "option name DraxelUseDTM type check default true",
      "option name BookFile type string default <empty>",
      "option name BookFile2 type string default <empty>",
      "option name BestBookMove type check default true",
      "option name BookDepth type spin default 255 min 1 max 255",
      "option name EvalFile type string default " + std::string(DefaultNetworkName),
      "option name Use NNUE type combo default Classical var Hybrid var Pure var Classical",
      "option name LargePages type check default true",
  };
  std::string expected = std::string(Banner) +
                         "id name Quelt AROS NNUE\nid author The Kalvenor developers\n\n";
  for (const std::string& line : options) expected += line + "\n";
  expected += "uciok\n";

  EngineRun run = run_engine("uci\n");
  expect_clean_exit(run);
  EXPECT_EQ(run.out, expected);
  EXPECT_EQ(run.err, "");
}

TEST(UciLoop, UnknownWordsAreReportedAndOnlyExactQuitEndsTheLoop) {
  struct Case {
    const char* input;
    const char* output;
  };
  // The report is the word, one blank, then the arguments. Without arguments the blank stays,
  // hence "foo " with a blank at the end and two blanks for the empty line. Blanks before the word
  // and between it and its arguments are dropped, and a carriage return counts as a blank.
  const Case cases[] = {
      {"foo", "Unknown command: foo "},
      {"foo bar baz", "Unknown command: foo bar baz"},
      {" \t foo \t  bar", "Unknown command: foo bar"},
      {"quitx", "Unknown command: quitx "},
      {"Quit", "Unknown command: Quit "},
      {"QUIT now", "Unknown command: QUIT now"},
      {"isreadyy", "Unknown command: isreadyy "},
      {"", "Unknown command:  "},
      {"isready", "readyok"},
      {"stop", nullptr},       // no search: nothing to stop
      {"ponderhit", nullptr},  // no search: only clears the ponder flag
      {"isready\r", "readyok"},
  };
  std::string input, expected = Banner;
  for (const Case& c : cases) {
    input += std::string(c.input) + "\n";
    if (c.output) expected += std::string(c.output) + "\n";
  }
  // The comparison below is exact, so a second "readyok" from the line after quit would make it
  // fail.
  input += "quit\nisready\n";  // nothing after quit is read

  EngineRun run = run_engine(input);
  expect_clean_exit(run);
  EXPECT_EQ(run.out, expected);
}

TEST(UciLoop, ArgumentsAfterTheCommandWordLoseTheirLeadingBlanks) {
  EngineRun run = run_engine("position \t  startpos moves  e2e4\t e7e5\nd\n");
  expect_clean_exit(run);
  // The FEN can only come out like this if both moves were played: White is to move again and the
  // move number has gone up to 2.
  EXPECT_NE(run.out.find("Fen: rnbqkbnr/pppp1ppp/8/4p3/4P3/8/PPPP1PPP/RNBQKBNR w KQkq - 0 2\n"),
            std::string::npos)
      << run.out;
}

TEST(UciLoop, BoardPrintoutOfTheStartPosition) {
  tables_init();
  std::vector<PlyState> stack(2);
  Position pos{};
  pos.st = &stack[1];
  pos_set(&pos, StartFen, false);
  char key[32];
  // The key is computed here instead of written down, so a change of the hash keys needs no change
  // in this test. The width of 16 pads a shorter key with blanks, as the engine's printout does.
  snprintf(key, sizeof key, "Key: %16llX", (unsigned long long)pos.st->key);

  const std::string frame = " +---+---+---+---+---+---+---+---+";
  std::vector<std::string> expected = {"", frame};
  const char* ranks[] = {"r | n | b | q | k | b | n | r", "p | p | p | p | p | p | p | p",
                         "  |   |   |   |   |   |   |  ", "  |   |   |   |   |   |   |  ",
                         "  |   |   |   |   |   |   |  ", "  |   |   |   |   |   |   |  ",
                         "P | P | P | P | P | P | P | P", "R | N | B | Q | K | B | N | R"};
  for (int r = 0; r < 8; r++) {
    // Row 0 is the eighth rank, so the label is 8 - r, from 8 at the top to 1 at the bottom.
    expected.push_back(" | " + std::string(ranks[r]) + " | " + std::to_string(8 - r));
    expected.push_back(frame);
  }
  expected.push_back("   a   b   c   d   e   f   g   h");
  expected.push_back("");
  expected.push_back("Fen: " + std::string(StartFen));
  expected.push_back(key);
  expected.push_back("Checkers: ");

  EngineRun run = run_engine("d\n");
  expect_clean_exit(run);
  std::vector<std::string> lines = lines_of(run.out);
  // Stops the test when there is no output, since erasing the first element of an empty vector is
  // undefined.
  ASSERT_FALSE(lines.empty());
  lines.erase(lines.begin());  // the banner
  EXPECT_EQ(lines, expected);
}

TEST(UciLoop, InvalidFenIsReportedAndKeepsThePosition) {
  EngineRun run = run_engine(
      "position startpos moves e2e4\n"
      "position fen 8/8/8/8/8/8/8/8 w - - 0 1\n"
      "position fen 4k3/8/8/8/8/8/8/4R1K1 w - - 0 1\n"  // side not to move in check
      "d\n");
  expect_clean_exit(run);
  EXPECT_NE(run.out.find("info string Invalid position: 8/8/8/8/8/8/8/8 w - - 0 1\n"),
            std::string::npos);
  // Both bad FENs have to be reported, and the board printed afterwards is still the one after
  // e2e4, with Black to move.
  EXPECT_EQ(count_prefix(run.out, "info string Invalid position: "), 2) << run.out;
  EXPECT_NE(run.out.find("Fen: rnbqkbnr/pppppppp/8/8/4P3/8/PPPP1PPP/RNBQKBNR b KQkq - 0 1\n"),
            std::string::npos)
      << run.out;
}

TEST(UciLoop, PerftCommandPrintsRootMovesAndTotal) {
  EngineRun run = run_engine("perft 2\n");
  expect_clean_exit(run);
  std::vector<std::string> lines = lines_of(run.out);
  // The banner, the position line and the 20 first moves make 22 lines. ASSERT is needed because
  // fixed indexes are used next.
  ASSERT_EQ(lines.size(), 22u) << run.out;
  EXPECT_EQ(lines[1], "position fen " + std::string(StartFen));
  // A start position move has four characters and no promotion letter, so the count follows at
  // index 4. Each of the 20 moves has 20 replies, which gives the 400 nodes checked below.
  for (size_t i = 2; i < lines.size(); i++) EXPECT_EQ(lines[i].substr(4), ": 20") << lines[i];
  // The summary goes to the error stream, and the comparison at offset 0 requires that nothing
  // comes before it. The time and speed differ from run to run, so the text stops short of them.
  EXPECT_EQ(run.err.rfind("\nPosition: 1/1\n\n===========================\nTotal time (ms) : ", 0), 0u)
      << run.err;
  EXPECT_NE(run.err.find("\nNodes searched  : 400\nNodes/second    : "), std::string::npos);
}

TEST(UciLoop, GoPerftRunsPerftOnTheCurrentPosition) {
  EngineRun run = run_engine("position startpos moves e2e4\ngo perft 3\n");
  expect_clean_exit(run);
  // "go perft" counts nodes instead of searching, so a front end gets no move from it.
  EXPECT_EQ(count_prefix(run.out, "bestmove"), 0);
  // 1. e4: 20 replies, 600 positions after two more plies.
  EXPECT_NE(run.err.find("Nodes searched  : 13160\n"), std::string::npos) << run.err;
}

// What git says about the source folder, asked directly: the commit (empty
// when the sources are not a checkout of their own) and whether tracked files
// differ from it.
struct SourceState {
  std::string commit;
  bool modified = false;
};

// Returns what the command printed, or an empty string if it could not be started or ended with a
// nonzero status. Partial output of a failed command is dropped, so callers need to check only for
// empty.
std::string command_output(const std::string& command) {
  std::string text;
  FILE* p = popen(command.c_str(), "r");
  if (!p) return text;
  char buffer[256];
  for (size_t n; (n = fread(buffer, 1, sizeof buffer, p)) > 0;) text.append(buffer, n);
  return pclose(p) == 0 ? text : std::string();
}

SourceState source_state() {
  const std::string git = std::string("git -C '") + QUELT_SOURCE_DIR + "' ";
  SourceState state;
  std::string top = command_output(git + "rev-parse --show-toplevel 2>/dev/null");
  char* real = realpath(QUELT_SOURCE_DIR, nullptr);
  // git also answers from a folder inside some other checkout and then names that one's top
  // folder. Only if the top is the source folder itself does the commit belong to these sources.
  // realpath resolves symbolic links before the comparison, and the newline is the one git prints.
  const bool own = !top.empty() && real && top == std::string(real) + "\n";
  // realpath allocated the string, and the comparison above has finished with it. Freeing a null
  // pointer is allowed, so a failed call needs no special case.
  free(real);
  if (!own) return state;
  state.commit = command_output(git + "rev-parse --short=12 HEAD 2>/dev/null");
  // Takes off the newline at the end. The check comes first because pop_back on an empty string is
  // undefined.
  if (!state.commit.empty()) state.commit.pop_back();
  // With --porcelain git prints one line per changed file and nothing for an unchanged tree, so
  // any output means local changes.
  state.modified = !command_output(git + "status --porcelain --untracked-files=no").empty();
  return state;
}

TEST(UciLoop, CompilerReportsThisBuild) {
  EngineRun run = run_engine("compiler\n");
  expect_clean_exit(run);
  // git is asked when the test runs, while the engine carries what was true when it was built. The
  // two agree only if the binary was built from the current state of the sources.
  const SourceState source = source_state();
  const std::string version =
      std::string("Version ") + QUELT_PROJECT_VERSION + ", commit " +
      (source.commit.empty() ? "unknown" : source.commit) +
      (source.modified ? " with local changes" : "");
  const std::string head = std::string(Banner) + "\nCompiled by g++ (GNUC) " + __VERSION__ +
                           " on Linux\nCompilation settings include: 64bit ";
  const std::string tail =
      std::string("\n__VERSION__ macro expands to: ") + __VERSION__ + "\n" + version + "\n\n";
  // Only the beginning and end of the output are known exactly; the settings in between depend on
  // the build. The size check makes sure that the two parts do not overlap and that the
  // subtraction below cannot wrap around.
  ASSERT_GT(run.out.size(), head.size() + tail.size());
  EXPECT_EQ(run.out.substr(0, head.size()), head);
  EXPECT_EQ(run.out.substr(run.out.size() - tail.size()), tail);
  EXPECT_NE(run.out.find("-march="), std::string::npos);
}

TEST(UciLoop, CommandLineRunsOneCommandWithoutReadingInput) {
  EngineRun run = run_engine("isready\n", {"perft", "1"});
  expect_clean_exit(run);
  // The "isready" waiting on the input must get no answer, which shows that the engine did not
  // read it.
  EXPECT_EQ(count_prefix(run.out, "readyok"), 0);
  EXPECT_EQ(lines_of(run.out).size(), 22u) << run.out;  // banner, position line, 20 moves
  EXPECT_NE(run.err.find("Nodes searched  : 20\n"), std::string::npos);

  run = run_engine("isready\n", {"go", "depth", "1"});
  expect_clean_exit(run);
  EXPECT_EQ(count_prefix(run.out, "readyok"), 0);
  EXPECT_EQ(count_prefix(run.out, "bestmove "), 1) << run.out;
}

TEST(UciLoop, EndOfInputEndsEverySearchWithOneBestmove) {
  struct Case {
    const char* input;
    int bestmoves;
  };
  // Apart from the one with "quit", these inputs simply stop. A search that would run on must then
  // be ended by the end of input and still give its result, exactly once. With stalemate there is
  // no move to play, but the line is due all the same.
  const Case cases[] = {
      {"", 0},
      {"stop\nponderhit\n", 0},
      {"go depth 2\n", 1},
      {"go infinite\n", 1},
      {"go ponder\n", 1},
      {"go mate 2\n", 1},  // no mate in 2 from the start: would run on unstopped
      {"go infinite\nstop\n", 1},
      {"go infinite\nquit\n", 1},
      {"go ponder wtime 200 btime 200\nponderhit\n", 1},
      {"position fen 7k/5Q2/6K1/8/8/8/8/8 b - - 0 1\ngo infinite\n", 1},  // stalemate
  };
  for (const Case& c : cases) {
    EngineRun run = run_engine(c.input);
    expect_clean_exit(run);
    EXPECT_EQ(count_prefix(run.out, "bestmove "), c.bestmoves) << c.input << run.out;
  }
}

TEST(UciLoop, InfiniteAndPonderSearchesReportOnlyAfterStopOrPonderhit) {
  for (const char* input : {"go infinite\nisready\nstop\n",
                            "go ponder wtime 200 btime 200\nisready\nponderhit\n"}) {
    EngineRun run = run_engine(input);
    expect_clean_exit(run);
    std::vector<std::string> lines = lines_of(run.out);
    auto ready = std::find(lines.begin(), lines.end(), "readyok");
    auto best = std::find_if(lines.begin(), lines.end(),
                             [](const std::string& l) { return l.rfind("bestmove ", 0) == 0; });
    // Both lines must exist before their order is compared; a missing "bestmove" would give the
    // end iterator, and "readyok" would seem to come first.
    ASSERT_NE(ready, lines.end()) << input;
    ASSERT_NE(best, lines.end()) << input;
    // "isready" was sent during the search, so "readyok" has to come first. A "bestmove" ahead of
    // it would mean that the search had reported before it was told to.
    EXPECT_LT(ready, best) << input << run.out;
  }
}

// Commands that would clear the table or resize the pool must not take the
// threads away from a running search: each "go" still gets one bestmove.
TEST(UciLoop, ClearsAndSettingsSentDuringASearchWaitForIt) {
  for (const char* input :
       {"go depth 1\nucinewgame\n",
        "go infinite\nsetoption name Clear Hash\nucinewgame\nisready\nstop\n",
        "go infinite\nsetoption name Threads value 3\nsetoption name Hash value 8\nisready\n"
        "stop\nisready\ngo depth 4\n"}) {
    EngineRun run = run_engine(input);
    expect_clean_exit(run);
    int gos = 0;
    // Counts the searches in the input itself, so a new case needs no expected number. The step of
    // 3 moves past the "go " just found; the inputs above give 1, 1 and 2.
    for (const char* p = input; (p = strstr(p, "go ")); p += 3) gos++;
    EXPECT_EQ(count_prefix(run.out, "bestmove "), gos) << input << run.out;
  }
}

// A new table path named during a search is read once the search has ended:
// the search may be probing the old tables.
TEST(UciLoop, TablePathSetDuringASearchIsReadAfterIt) {
  // Any existing folder without tablebase files will do: the message with the zero counts is
  // enough to show when the path was read.
  const char* dir = P_tmpdir;
  EngineRun run = run_engine(std::string("go infinite\nsetoption name DraxelPath value ") + dir +
                             "\nisready\nstop\ngo depth 1\n");
  expect_clean_exit(run);
  const size_t best = run.out.find("bestmove ");
  const size_t found = run.out.find("info string Found 0 WDL, 0 DTM and 0 DTZ tablebase files.");
  ASSERT_NE(best, std::string::npos) << run.out;
  ASSERT_NE(found, std::string::npos) << run.out;
  // find returns the first "bestmove", that of the infinite search. The message must come after
  // it; the second search then runs with the new path already read.
  EXPECT_LT(best, found) << run.out;
  EXPECT_EQ(count_prefix(run.out, "bestmove "), 2) << run.out;
}

TEST(UciLoop, LongLinesAreReadWhole) {
  std::string word(5000, 'x');
  std::string moves;
  // The four knight moves lead back to the start position, so 500 rounds make 2000 plies without
  // changing the board. That is 1000 full moves, so e2e4 is played on move 1001, the number in the
  // FEN below. A line cut short would show another number or lack the pawn move.
  for (int i = 0; i < 500; i++) moves += " g1f3 g8f6 f3g1 f6g8";
  EngineRun run = run_engine(word + " tail\nposition startpos moves" + moves + " e2e4\nd\n");
  expect_clean_exit(run);
  EXPECT_NE(run.out.find("Unknown command: " + word + " tail\n"), std::string::npos);
  EXPECT_NE(run.out.find("Fen: rnbqkbnr/pppppppp/8/8/4P3/8/PPPP1PPP/RNBQKBNR b KQkq - 0 1001\n"),
            std::string::npos)
      << run.out.substr(run.out.size() > 2000 ? run.out.size() - 2000 : 0);
}

TEST(UciLoop, BenchSearchesTheDefaultPositionsAndRestoresChess960) {
  EngineRun run = run_engine(
      "bench 16 1 1\n"
      "position fen r3k2r/8/8/8/8/8/8/R3K2R w KQkq - 0 1 moves e1g1\nd\n");
  expect_clean_exit(run);
  std::string expected;
  // The headings go to the error stream and the search output to standard output, so the 47
  // headings stand there one after another and can be compared as one block.
  for (int i = 1; i <= 47; i++) expected += "\nPosition: " + std::to_string(i) + "/47\n";
  EXPECT_EQ(run.err.substr(0, expected.size()), expected);
  EXPECT_NE(run.err.find("\n===========================\nTotal time (ms) : "), std::string::npos);
  EXPECT_EQ(count_prefix(run.out, "position fen "), 47);
  EXPECT_EQ(count_prefix(run.out, "bestmove "), 47);
  EXPECT_NE(run.out.find("position fen bbqnnrkr/pppppppp/8/8/8/8/PPPPPPPP/BBQNNRKR w HFhf - 0 1 "
                         "moves g2g3 d7d5 d2d4 c8h3 c1g5 e8d6 g5e7 f7f6\n"),
            std::string::npos);
  // The list ends by switching Chess960 off again: e1g1 is standard castling.
  EXPECT_NE(run.out.find("Fen: r3k2r/8/8/8/8/8/8/R4RK1 b kq - 1 1\n"), std::string::npos);
}

TEST(UciLoop, BenchFileSkipsUnsoundPositions) {
  // mkstemp writes the real name over the X characters, so this has to be an array that can be
  // changed, not a pointer to a literal.
  char path[] = "/tmp/quelt_bench_XXXXXX";
  int fd = mkstemp(path);
  ASSERT_GE(fd, 0);
  // Six lines, of which the blank one is not counted, leaving five. The empty board, the setoption
  // line and the garbage are skipped, so an option line in a file is treated as an unsound
  // position. The two start positions remain.
  const std::string file = std::string(StartFen) +
                           "\n"
                           "\n"
                           "8/8/8/8/8/8/8/8 w - - 0 1\n"
                           "setoption name UCI_Chess960 value false\n"
                           "garbage in the file\n" +
                           StartFen + " moves e2e4\n";
  ASSERT_EQ(write(fd, file.data(), file.size()), ssize_t(file.size()));
  close(fd);

  EngineRun run = run_engine(std::string("bench 16 1 1 ") + path + " perft\n");
  // Done before the checks, so that a failing check does not leave the file behind.
  unlink(path);
  expect_clean_exit(run);
  for (int i = 1; i <= 5; i++)
    EXPECT_NE(run.err.find("\nPosition: " + std::to_string(i) + "/5\n"), std::string::npos);
  EXPECT_EQ(count_prefix(run.err, "Invalid position skipped: "), 3) << run.err;
  EXPECT_EQ(count_prefix(run.out, "position fen "), 2);
  // The depth is 1, and both remaining positions, the start and the one after e2e4, have 20 moves:
  // 20 + 20 = 40.
  EXPECT_NE(run.err.find("Nodes searched  : 40\n"), std::string::npos) << run.err;

  run = run_engine("bench 16 1 1 /nonexistent/positions.epd\nisready\n");
  expect_clean_exit(run);
  EXPECT_NE(run.err.find("Unable to open file /nonexistent/positions.epd\n"), std::string::npos);
  // A file that cannot be opened must not fall back to other positions, nor end the command loop:
  // the "isready" is still answered.
  EXPECT_EQ(count_prefix(run.err, "Position: "), 0);
  EXPECT_EQ(count_prefix(run.out, "readyok"), 1);
}

// --- in-process: "position" and "go" -------------------------------------------------

void engine_init_once() {
  static std::once_flag once;
  // Every fixture's SetUp comes through here, but thread pool and table are shared by the whole
  // process. call_once runs both steps a single time, engine_init first.
  std::call_once(once, [] {
    engine_init();
    process_delayed_settings();
  });
}

// What the command loop does for "stop", then the wait for the result.
void stop_and_wait() {
  // The flag is raised before the lock is taken, so a search that is still running sees it without
  // waiting for this function.
  Threads.stop = true;
  {
    std::lock_guard<std::mutex> lock(Threads.sleepLock);
    // A search told to wait for "stop" may have finished its work and be asleep, where it no
    // longer looks at the flag; it has to be woken to report. The check and the change of sleeping
    // are made under the lock, because the search thread may be about to go to sleep at that
    // moment.
    if (Threads.sleeping) {
      thread_wake_up(Threads.threadPositions[0], ACTION_WAKE);
      Threads.sleeping = false;
    }
  }
  // Waits with the lock released, so that the search thread can take it on its way to the end.
  thread_wait_until_sleeping(Threads.threadPositions[0]);
}

// The key of a position set up directly from its FEN, without any game before it. It serves as the
// reference for keys that were updated move by move.
Key fresh_key(const char* fen, bool chess960 = false) {
  std::vector<PlyState> stack(2);
  Position p{};
  p.st = &stack[1];
  pos_set(&p, fen, chess960);
  return p.st->key;
}

std::string fen_of(const Position* pos) {
  char buffer[128];
  pos_fen(pos, buffer);
  return buffer;
}

// Calls position() directly, without the command loop, so that the fields of the Position can be
// checked as well as the output. Each test gets a newly allocated root position, while the engine
// behind it is set up once and shared.
class PositionCommand : public ::testing::Test {
 protected:
  void SetUp() override {
    engine_init_once();
    pos = root_position_alloc(215, 1000);
    set("startpos");
  }
  void TearDown() override {
    // Options belong to the process, not to the test. Without this, a test that switched Chess960
    // on would change how later tests read castling moves.
    option_set_by_name("UCI_Chess960", "false");
    position_free(pos);
  }
  // The text after "position ", as the command loop passes it.
  void set(const std::string& args) {
    // position() takes a pointer to writable characters ending in a zero, so the text is copied
    // and the end added by hand.
    std::vector<char> text(args.begin(), args.end());
    text.push_back(0);
    position(pos, text.data());
  }
  // The root's place in the ply stack. It is 100 for a position without moves and goes up by one
  // per ply until the stack is folded.
  int stack_index() const { return int(pos->st - pos->plyStack); }

  Position* pos = nullptr;
};

TEST_F(PositionCommand, PawnMovesCountPliesAndResetTheNullDistance) {
  set("startpos moves e2e4 e7e5");
  EXPECT_EQ(pos->gamePly, 2);
  // Both moves are pawn moves, which cannot be taken back, so no earlier position can occur again
  // and the count restarts at 0. The stack still moves on by two entries, from 100 to 102.
  EXPECT_EQ(pos->st->pliesSinceNull, 0);
  EXPECT_EQ(stack_index(), 102);
  EXPECT_EQ((pos->st - 1)->pickEnd, pos->moveBuffer);
  EXPECT_EQ(fen_of(pos), "rnbqkbnr/pppp1ppp/8/4p3/4P3/8/PPPP1PPP/RNBQKBNR w KQkq - 0 2");
}

TEST_F(PositionCommand, ReturnToAnEarlierPositionKeepsTheKeyAndClearsTheFlip) {
  set("startpos moves g1f3 g8f6 f3g1 f6g8");
  EXPECT_EQ(pos->st->key, fresh_key(StartFen));
  // After four knight moves the start position is on the board a second time, so the flip is 0. In
  // the shorter game below the root is new, and the flip equals its key.
  EXPECT_EQ(pos->rootKeyFlip, 0u);
  EXPECT_TRUE(pos->hasRepeated);
  EXPECT_EQ(pos->st->pliesSinceNull, 4);
  // Below the root only positions seen twice keep their keys: here none.
  for (int i = 1; i <= 4; i++) EXPECT_EQ((pos->st - i)->key, 0u) << i;

  set("startpos moves g1f3 g8f6");
  EXPECT_EQ(pos->rootKeyFlip, pos->st->key);
  EXPECT_FALSE(pos->hasRepeated);
}

TEST_F(PositionCommand, FreshFenClearsTheHistoryOfThePreviousGame) {
  set("startpos moves g1f3 g8f6 f3g1 f6g8");
  set("startpos");
  EXPECT_EQ(pos->gamePly, 0);
  // The new root has the same key as positions of the game before. Had the old history been kept,
  // it would count as a repetition and the flip would be 0.
  EXPECT_EQ(pos->rootKeyFlip, pos->st->key);
  EXPECT_FALSE(pos->hasRepeated);
  EXPECT_EQ(stack_index(), 100);
}

TEST_F(PositionCommand, CastlingNotationFollowsTheChess960Option) {
  // Kings and rooks stand on the same squares in both modes, so only the notation differs.
  // Standard castling names the square the king goes to; Chess960 names the square of its own
  // rook. The FEN follows: the rights read kq in the first mode and ha, the rook files, in the
  // second.
  const char* fen = "fen r3k2r/8/8/8/8/8/8/R3K2R w KQkq - 0 1 moves ";
  struct Case {
    bool chess960;
    const char* move;
    const char* after;  // nullptr: the move is rejected
  };
  const Case cases[] = {
      {false, "e1g1", "r3k2r/8/8/8/8/8/8/R4RK1 b kq - 1 1"},
      {false, "e1c1", "r3k2r/8/8/8/8/8/8/2KR3R b kq - 1 1"},
      {false, "e1h1", nullptr},
      {true, "e1h1", "r3k2r/8/8/8/8/8/8/R4RK1 b ha - 1 1"},
      {true, "e1a1", "r3k2r/8/8/8/8/8/8/2KR3R b ha - 1 1"},
      {true, "e1g1", nullptr},
  };
  for (const Case& c : cases) {
    // The option has to be set before the position command, which reads the moves according to it.
    option_set_by_name("UCI_Chess960", c.chess960 ? "true" : "false");
    set(std::string(fen) + c.move);
    if (c.after) {
      EXPECT_EQ(fen_of(pos), c.after) << c.move;
      EXPECT_EQ(pos->gamePly, 1) << c.move;
    } else {
      // No ply was played, so the move was refused and not taken for some other king move.
      EXPECT_EQ(pos->gamePly, 0) << c.move;
    }
  }
}

TEST_F(PositionCommand, MoveListEndsAtTheFirstMoveThatIsNotLegal) {
  struct Case {
    const char* args;
    const char* fen;
  };
  // What comes after the bad move is legal in some cases, such as d7d5 after the repeated e2e4,
  // and still must not be played. A promotion needs its piece letter, in either case: e7e8Q and
  // e7e8n are played, e7e8 and e7e8x are not.
  const Case cases[] = {
      {"startpos moves e2e4 e2e4 d7d5", "rnbqkbnr/pppppppp/8/8/4P3/8/PPPP1PPP/RNBQKBNR b KQkq - 0 1"},
      {"startpos moves e2e4 xyz e7e5", "rnbqkbnr/pppppppp/8/8/4P3/8/PPPP1PPP/RNBQKBNR b KQkq - 0 1"},
      {"startpos moves e7e5", StartFen},
      {"startpos moves", StartFen},
      {"startpos moves 0000 e2e4", StartFen},
      {"fen 8/4P3/8/8/8/8/k7/4K3 w - - 0 1 moves e7e8Q", "4Q3/8/8/8/8/8/k7/4K3 b - - 0 1"},
      {"fen 8/4P3/8/8/8/8/k7/4K3 w - - 0 1 moves e7e8n", "4N3/8/8/8/8/8/k7/4K3 b - - 0 1"},
      {"fen 8/4P3/8/8/8/8/k7/4K3 w - - 0 1 moves e7e8", "8/4P3/8/8/8/8/k7/4K3 w - - 0 1"},
      {"fen 8/4P3/8/8/8/8/k7/4K3 w - - 0 1 moves e7e8x", "8/4P3/8/8/8/8/k7/4K3 w - - 0 1"},
  };
  for (const Case& c : cases) {
    set(c.args);
    EXPECT_EQ(fen_of(pos), c.fen) << c.args;
  }
}

TEST_F(PositionCommand, TextWithoutStartposOrFenIsIgnored) {
  set("startpos moves e2e4");
  const std::string before = fen_of(pos);
  // The keyword must be complete, in lower case and at the very start. "  fen" fails here because
  // the command loop removes leading blanks before it calls position().
  for (const char* args : {"", "moves e7e5", "start", "Fen 8/8/8/8/8/8/8/8 w - - 0 1", "  fen"}) {
    testing::internal::CaptureStdout();
    set(args);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "") << args;
    EXPECT_EQ(fen_of(pos), before) << args;
  }
}

TEST_F(PositionCommand, UnsoundFenIsReportedAndLeavesThePositionAlone) {
  set("startpos moves e2e4");
  const std::string before = fen_of(pos);
  const char* fens[] = {
      "8/8/8/8/8/8/8/8 w - - 0 1",                               // no kings
      "4k3/8/8/8/8/8/8/8 w - - 0 1",                             // one king
      "4k3/8/8/8/8/8/8/3KK3 w - - 0 1",                          // two white kings
      "P3k3/8/8/8/8/8/8/4K3 w - - 0 1",                          // pawn on the last rank
      "4k3/8/8/8/8/8/8/4R1K1 w - - 0 1",                         // black king in check, white to move
      "",
  };
  for (const char* fen : fens) {
    testing::internal::CaptureStdout();
    set(std::string("fen ") + fen);
    // The report repeats the FEN as it was given, so an empty FEN leaves nothing after the colon
    // and blank.
    EXPECT_EQ(testing::internal::GetCapturedStdout(),
              std::string("info string Invalid position: ") + fen + "\n");
    EXPECT_EQ(fen_of(pos), before) << fen;
  }
}

TEST_F(PositionCommand, MalformedFenTextsNeverLeaveTheBoard) {
  const char* texts[] = {
      "fen rnbqkbnr/pppppppp/8/8/8/8/PPPPPPPP/RNBQKBNRRRRRRRRR w KQkq - 0 1",
      "fen 99999999/8/8/8/8/8/8/4K2k w - - 0 1",
      "fen k7/8/8/8/8/8/8/8/8/8/8/8/K7 w - - 0 1",
      "fen 4k3/8/8/8/8/8/8/4K3 w KQkqABCDEFGHabcdefgh - 0 1",
      "fen 4k3/8/8/8/8/8/8/4K3 w - z9 999999999 99999999999",
      "fen 4k3/8/8/8/8/8/8/4K3 w - e3",
      "fen 4k3/8/8/8/8/8/8/4K3",
      "fen",
      "fen ////////",
      "fenmoves",
  };
  for (const char* text : texts) {
    testing::internal::CaptureStdout();
    set(text);
    testing::internal::GetCapturedStdout();
    // Some of these texts may be accepted and others refused, so the output is thrown away. What
    // has to hold either way is a consistent position at index 100, with no move played on it.
    EXPECT_TRUE(pos_is_ok(pos)) << text;
    EXPECT_EQ(stack_index(), 100) << text;
  }
}

TEST_F(PositionCommand, OverlongFenIsCutAt127Characters) {
  // The start FEN has 56 characters, so "trailing" begins after 256 and lies beyond the cut. What
  // remains is the FEN and blanks, which must be accepted without a message.
  std::string fen = std::string(StartFen) + std::string(200, ' ') + "trailing";
  testing::internal::CaptureStdout();
  set("fen " + fen);
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
  EXPECT_EQ(fen_of(pos), StartFen);
}

// A shuffle of knights keeps every move reversible, so the whole game stays
// inside the repetition window and the folds of the stack must keep it intact.
TEST_F(PositionCommand, LongGamesFoldTheStackWithoutLosingHistory) {
  const char* shuffle[] = {"g1f3", "g8f6", "f3g1", "f6g8"};
  // The root starts at index 100 and must stay below 200. 99 plies still fit, ending at 199; 100
  // is the first length that needs a fold, and the longer games go further past it.
  for (int plies : {99, 100, 101, 150, 207, 300}) {
    std::string args = "startpos moves";
    for (int i = 0; i < plies; i++) args += std::string(" ") + shuffle[i % 4];

    // The same game on a stack long enough never to fold.
    std::vector<PlyState> stack(plies + 2);
    Position ref{};
    ref.st = &stack[0];
    pos_set(&ref, StartFen, false);
    // keys[n] is the key after n plies, with the start position at 0. These are the true keys that
    // the folded stack is compared with.
    std::vector<Key> keys = {ref.st->key};
    for (int i = 0; i < plies; i++) {
      char move[8];
      // uci_to_move gets a copy in a writable buffer, since the words of the shuffle are literals.
      snprintf(move, sizeof move, "%s", shuffle[i % 4]);
      Move m = uci_to_move(&ref, move);
      ASSERT_NE(m, MOVE_NONE);
      do_move(&ref, m);
      keys.push_back(ref.st->key);
    }

    set(args);
    ASSERT_EQ(pos->gamePly, plies);
    ASSERT_GE(stack_index(), 100);
    ASSERT_LT(stack_index(), 200);
    const int psn = pos->st->pliesSinceNull;
    // The knight moves never reset this count, so in a long game it would pass 99 if the fold did
    // not limit it. At 300 plies only the most recent part of the game is still on the stack.
    ASSERT_LE(psn, 99);
    EXPECT_EQ(pos->st->key, keys[plies]) << plies;
    EXPECT_EQ(pos->st->key, fresh_key(fen_of(pos).c_str())) << plies;
    // Within the window a position keeps its key only if it occurred four
    // plies earlier as well (the shuffle's period).
    for (int i = 1; i <= psn; i++)
      EXPECT_EQ((pos->st - i)->key, i + 4 <= psn ? keys[plies - i] : 0) << plies << " " << i;
    EXPECT_EQ(pos->rootKeyFlip, psn >= 4 ? 0 : keys[plies]) << plies;
  }
}

// --- in-process: "go" parsing -------------------------------------------------------

class GoCommand : public PositionCommand {
 protected:
  // Runs "go" with args, ends the search and returns Limits as "go" left them.
  LimitsType go_with(const std::string& args, std::string* output = nullptr) {
    std::vector<char> text(args.begin(), args.end());
    text.push_back(0);
    testing::internal::CaptureStdout();
    go(pos, text.data());
    // Copied as soon as go() returns, while the search may still be running, so the values are
    // those the parser left.
    LimitsType limits = Limits;
    // Capturing ends only after the search thread sleeps again. Otherwise its last lines could be
    // missing here, and the next go() would find the threads busy.
    stop_and_wait();
    std::string out = testing::internal::GetCapturedStdout();
    if (output) *output = out;
    return limits;
  }
};

// Compares field by field and leaves out startTime, which differs on each call and is checked by
// the caller.
void expect_same_limits(const LimitsType& a, const LimitsType& b, const char* label) {
  EXPECT_EQ(a.time[WHITE], b.time[WHITE]) << label;
  EXPECT_EQ(a.time[BLACK], b.time[BLACK]) << label;
  EXPECT_EQ(a.inc[WHITE], b.inc[WHITE]) << label;
  EXPECT_EQ(a.inc[BLACK], b.inc[BLACK]) << label;
  EXPECT_EQ(a.movesToGo, b.movesToGo) << label;
  EXPECT_EQ(a.depth, b.depth) << label;
  EXPECT_EQ(a.moveTime, b.moveTime) << label;
  EXPECT_EQ(a.mate, b.mate) << label;
  EXPECT_EQ(a.infinite, b.infinite) << label;
  EXPECT_EQ(a.nodes, b.nodes) << label;
  // ASSERT leaves this function on a mismatch, so the loop below never compares entries that only
  // one side has filled.
  ASSERT_EQ(a.searchMovesCount, b.searchMovesCount) << label;
  for (int i = 0; i < a.searchMovesCount; i++) EXPECT_EQ(a.searchMoves[i], b.searchMoves[i]) << label;
}

Move move_of(const char* text) {
  // Turns letters and digits into numbers from 0: "e2e4" gives file 4, rank 1 and file 4, rank 3.
  // Nothing is checked, so the text must hold two real squares; promotions and castling are not
  // covered.
  Square from = make_square(text[0] - 'a', text[1] - '1');
  Square to = make_square(text[2] - 'a', text[3] - '1');
  return make_move(from, to);
}

TEST_F(GoCommand, KeywordsFillTheirFieldsAndNothingElse) {
  struct Case {
    const char* args;
    LimitsType expected;
  };
  // Starts from a Limits with all fields zero and lets the case fill in its own. Every field a
  // case does not name is therefore expected to be zero, which catches a keyword that writes to
  // the wrong place.
  auto limits = [](auto fill) {
    LimitsType l{};
    fill(l);
    return l;
  };
  // Unknown words are skipped, and keywords must be in lower case. A keyword whose number is
  // missing or unreadable leaves its field at 0, and a depth too large for 32 bits becomes the
  // largest one.
  const Case cases[] = {
      {"wtime 1000 btime 1000", limits([](LimitsType& l) { l.time[WHITE] = l.time[BLACK] = 1000; })},
      {"winc 10 binc 20 movestogo 30", limits([](LimitsType& l) {
         l.inc[WHITE] = 10;
         l.inc[BLACK] = 20;
         l.movesToGo = 30;
       })},
      {"depth 5", limits([](LimitsType& l) { l.depth = 5; })},
      {"movetime 50", limits([](LimitsType& l) { l.moveTime = 50; })},
      {"mate 3", limits([](LimitsType& l) { l.mate = 3; })},
      {"nodes 123456", limits([](LimitsType& l) { l.nodes = 123456; })},
      {"nodes -5", limits([](LimitsType& l) { l.nodes = -5; })},
      {"infinite", limits([](LimitsType& l) { l.infinite = 1; })},
      {"  depth\t\t7  ", limits([](LimitsType& l) { l.depth = 7; })},
      {"foo depth 3 bar", limits([](LimitsType& l) { l.depth = 3; })},
      {"depth abc", limits([](LimitsType&) {})},
      {"depth", limits([](LimitsType&) {})},
      {"infinite depth", limits([](LimitsType& l) { l.infinite = 1; })},
      {"Depth 5", limits([](LimitsType&) {})},
      {"depth 99999999999", limits([](LimitsType& l) { l.depth = INT32_MAX; })},
      {"depth 5 searchmoves e2e4 d2d4", limits([](LimitsType& l) {
         l.depth = 5;
         l.searchMovesCount = 2;
         l.searchMoves[0] = move_of("e2e4");
         l.searchMoves[1] = move_of("d2d4");
       })},
      {"searchmoves e2e4 depth 5", limits([](LimitsType& l) {
         // Everything after searchmoves is read as a move, so "depth" and "5" count as well,
         // making three entries. The last two are no moves and stay 0, and the depth is not set.
         l.searchMovesCount = 3;
         l.searchMoves[0] = move_of("e2e4");
       })},
  };
  for (const Case& c : cases) {
    // The start time cannot be known in advance, so it is held between a clock reading before the
    // call and one after it.
    const uint64_t before = now_ms();
    LimitsType got = go_with(c.args);
    EXPECT_GE(got.startTime, before) << c.args;
    EXPECT_LE(got.startTime, now_ms()) << c.args;
    expect_same_limits(got, c.expected, c.args);
  }
}

TEST_F(GoCommand, SearchmovesKeepsAtMost256Moves) {
  std::string args = "searchmoves";
  for (int i = 0; i < 300; i++) args += i % 2 ? " d2d4" : " e2e4";
  LimitsType got = go_with(args);
  EXPECT_EQ(got.searchMovesCount, 256);
  // Words with an even index are e2e4, those with an odd one d2d4. Index 255 is the last one kept,
  // so the list holds the first 256 words in their order.
  EXPECT_EQ(got.searchMoves[255], move_of("d2d4"));
}

TEST_F(GoCommand, AnswersWithALegalRootMove) {
  std::string out;
  go_with("depth 1 searchmoves g1f3", &out);
  // The newline is left out of the text because a ponder move may follow on the same line.
  EXPECT_NE(out.find("bestmove g1f3"), std::string::npos) << out;

  set("fen 7k/5Q2/6K1/8/8/8/8/8 b - - 0 1");  // stalemate: no root move
  go_with("depth 1", &out);
  EXPECT_NE(out.find("bestmove (none)\n"), std::string::npos) << out;
}

TEST_F(GoCommand, PonderModeIsPassedToTheSearch) {
  std::vector<char> text = {'p', 'o', 'n', 'd', 'e', 'r', 0};
  testing::internal::CaptureStdout();
  // go_with() is not used here, as it returns only after the search has ended. The two flags have
  // to be read while the search is still on, and a ponder search does not end before it is
  // stopped.
  go(pos, text.data());
  EXPECT_TRUE(Threads.ponder);
  EXPECT_TRUE(Threads.searching);
  stop_and_wait();
  std::string out = testing::internal::GetCapturedStdout();
  EXPECT_EQ(count_prefix(out, "bestmove "), 1) << out;
  EXPECT_FALSE(Threads.searching);
}

// --- the line reader ------------------------------------------------------------------

TEST(ReadLine, GrowsInStepsOf100AndKeepsTheNewline) {
  std::string first(5000, 'a');
  std::string input = first + "\nsecond\nlast";
  // The stream reads straight from the string's memory, so the string must stay unchanged until
  // fclose.
  FILE* f = fmemopen(input.data(), input.size(), "r");
  ASSERT_NE(f, nullptr);
  // Starting with no buffer at all makes read_line allocate the first one. The same buffer is then
  // used for all lines and belongs to the caller, who frees it at the end.
  char* buffer = nullptr;
  size_t size = 0;

  EXPECT_EQ(read_line(&buffer, &size, f), 5001u);
  EXPECT_EQ(std::string(buffer), first + "\n");
  EXPECT_EQ(size % 100, 0u);
  // 5000 characters, the newline and the ending zero need 5002 bytes.
  EXPECT_GE(size, 5002u);

  const size_t grown = size;
  EXPECT_EQ(read_line(&buffer, &size, f), 7u);
  EXPECT_STREQ(buffer, "second\n");
  EXPECT_EQ(size, grown);  // never shrinks

  EXPECT_EQ(read_line(&buffer, &size, f), 4u);
  EXPECT_STREQ(buffer, "last");
  // The newline is part of the length, so an empty line would return 1. A 0 can only mean the end
  // of the input, and the buffer then holds an empty string.
  EXPECT_EQ(read_line(&buffer, &size, f), 0u);
  EXPECT_STREQ(buffer, "");
  free(buffer);
  fclose(f);
}

TEST(ReadLine, ExactFitLinesStillGetTheirStringEnd) {
  // The lengths lie around the multiples of 100. 99 characters and the ending zero just fill the
  // first 100 bytes, while 100 characters need a larger buffer for the zero alone; 199 and 200 do
  // the same one step later.
  for (size_t len : {97u, 98u, 99u, 100u, 101u, 199u, 200u}) {
    std::string input(len, 'z');
    FILE* f = fmemopen(input.data(), input.size(), "r");
    ASSERT_NE(f, nullptr);
    // Allocated with malloc because read_line may have to enlarge it, and the pointer can be a
    // different one afterwards.
    char* buffer = static_cast<char*>(malloc(100));
    size_t size = 100;
    EXPECT_EQ(read_line(&buffer, &size, f), len);
    EXPECT_EQ(std::string(buffer), input);
    EXPECT_GT(size, len);
    free(buffer);
    fclose(f);
  }
}

}  // namespace
