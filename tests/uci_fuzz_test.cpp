// Randomised command streams against the engine binary: valid commands with
// garbage arguments, random bytes, overlong lines, malformed FENs and illegal
// moves. The engine must always exit with status 0, without crashing and
// without hanging; built with -DQUELT_SANITIZE=ON the same streams run under
// AddressSanitizer and UndefinedBehaviorSanitizer.
//
// Every "go" is followed by "stop", as a front end would send it, so that the
// streams stay short with a real search behind them; the table size and the
// thread count change only before the first search.
#include <gtest/gtest.h>

#include <cstdio>
#include <random>
#include <string>
#include <vector>

#include "board/bitboard.h"
#include "endgame/tables.h"
#include "board/movegen.h"
#include "board/notation.h"
#include "board/position.h"
#include "engine_process.h"
#include "frontend/uci.h"

namespace {

// Positions the engine must accept, used as they stand and as raw material for mutate(). The order
// matters: game() treats index 3, the entry with castling field HFhf, as the Chess960 one.
constexpr const char* SoundFens[] = {
    "rnbqkbnr/pppppppp/8/8/8/8/PPPPPPPP/RNBQKBNR w KQkq - 0 1",
    "r3k2r/p1ppqpb1/bn2pnp1/3PN3/1p2P3/2N2Q1p/PPPBBPPP/R3K2R w KQkq - 0 10",
    "8/2p5/3p4/KP5r/1R3p1k/8/4P1P1/8 w - - 0 11",
    "bbqnnrkr/pppppppp/8/8/8/8/PPPPPPPP/BBQNNRKR w HFhf - 0 1",
    "rnbqkbnr/ppp1p1pp/8/3pPp2/8/8/PPPP1PPP/RNBQKBNR w KQkq f6 0 3",
    "8/4P3/8/8/8/8/k7/4K3 w - - 0 1",
    "7k/5Q2/6K1/8/8/8/8/8 b - - 0 1",
};

// Texts that a careless front end or a corrupted file might send as a FEN.
constexpr const char* BrokenFens[] = {
    "rnbqkbnr/pppppppp/8/8/8/8/PPPPPPPP/RNBQKBNRRRRRRRRRRRRRRRRR w KQkq - 0 1",
    "rnbqkbnr/pppppppp/9/9/9/9/PPPPPPPP/RNBQKBNR w KQkq - 0 1",
    "k7/8/8/8/8/8/8/8/8/8/8/8/8/8/8/8/K7 w - - 0 1",
    "8/8/8/8/8/8/8/8 w - - 0 1",
    "4k3/8/8/8/8/8/8/8 b - - 0 1",
    "4K3/8/8/8/8/8/8/8 w KQkq - 0 1",
    "4k3/8/8/8/8/8/8/4K3 w KQkqABCDEFGHabcdefgh e3 0 1",
    "r3k2r/8/8/8/8/8/8/4K3 w KQkq - 0 1",
    "4k3/8/8/8/8/8/8/4K3 w - h9 -5 -7",
    "4k3/8/8/8/8/8/8/4K3 w - - 99999999999999999999 99999999999999999999",
    "PPPPPPPP/PPPPPPPP/PPPPPPPP/PPPPPPPP/pppppppp/pppppppp/pppppppp/ppppkppK w - - 0 1",
    "QQQQQQQQ/QQQQQQQQ/QQQQQQQQ/QQQQkQQQ/QQQQQQQQ/QQQQQQQQ/QQQQQQQQ/QQQQQQQK b - - 0 1",
    "qqqqqqqq/qqqqqqqq/qqqqqqqq/qqqqkqqq/8/8/8/7K w - - 0 1",
    "4k3/4P3/4K3/8/8/8/8/8 x - - 0 1",
    "////////",
    "",
    " ",
    "rnbqkbnr",
    "4k3/8/8/8/8/8/8/4K3 w - - 0 1 moves",
};

// Not all of these are legal in a given position, and some are not moves at all. The empty entry
// leaves two separators in a row when moves() appends it.
constexpr const char* MoveWords[] = {
    "e2e4", "e7e5", "g1f3", "g8f6", "f3g1", "f6g8", "e1g1", "e1h1", "e1c1", "e1a1", "e8g8",
    "e7e8q", "e7e8Q", "e7e8k", "e5f6", "d2d4", "a7a8n", "0000", "(none)", "e2", "e2e4e6",
    "h1h9", "i2i4", "E2E4", "",
};

// Hash and Threads are left out on purpose: any option named here may be set in mid-stream, after
// searches have run. The last entries test an unknown name, an empty name and other letter cases.
constexpr const char* OptionNames[] = {
    "Contempt", "Analysis Contempt", "Clear Hash", "Ponder", "MultiPV", "Move Overhead",
    "Slow Mover", "nodestime", "UCI_AnalyseMode", "UCI_Chess960", "DraxelPath",
    "DraxelProbeDepth", "Draxel50MoveRule", "DraxelProbeLimit", "DraxelUseDTM", "BookFile",
    "BookFile2", "BestBookMove", "BookDepth", "EvalFile", "Use NNUE", "LargePages", "Nonsense",
    "", "use nnue", "uci_chess960",
};

constexpr const char* GoWords[] = {
    "depth", "nodes", "movetime", "mate", "wtime", "btime", "winc", "binc", "movestogo",
    "infinite", "ponder", "searchmoves", "perft", "-1", "0", "1", "2", "99999999999", "x",
};

// Builds text only and never talks to the engine. The small methods make words and numbers, the
// larger ones make commands from them, and stream() joins the commands into a whole input. Several
// methods return more than one line, so a caller that needs a single command has to cut at the
// first newline.
class Generator {
 public:
  explicit Generator(uint64_t seed) : rng(seed) {}

  // Returns 0 to n - 1. n must be above 0, since the remainder of a division by 0 is undefined;
  // callers with a possibly empty range add 1 first.
  int below(int n) { return int(rng() % uint64_t(n)); }
  bool chance(int percent) { return below(100) < percent; }
  template <typename T, size_t N>
  const char* pick(const T (&list)[N]) {
    // The array is taken by reference, so its length N is known at compile time and a list can
    // grow without any count to update.
    return list[below(int(N))];
  }

  std::string number() {
    switch (below(4)) {
      case 0: return std::to_string(below(10));
      case 1: return std::to_string(below(2000) - 1000);
      // Gives -1000 to 999, so that negative values turn up about half the time.
      case 2: return std::to_string(int64_t(rng()));
      // One digit repeated 1 to 30 times. From 20 digits on, a nonzero digit gives a value that no
      // longer fits in 64 bits.
      default: return std::string(below(30) + 1, char('0' + below(10)));
    }
  }

  std::string bytes(int n) {
    std::string s;
    for (int i = 0; i < n; i++) {
      char c = char(below(255) + 1);
      // Drawing from 1 to 255 leaves out the zero byte, and a newline becomes a blank, so the
      // result stays one line of n bytes.
      s += c == '\n' ? ' ' : c;
    }
    return s;
  }

  std::string garbage_word() {
    const std::string alphabet = "abcdefgh12345678pnbrqkPNBRQK/-_ \t0x";
    std::string s;
    // The loop runs down to 0 inclusive, which gives 1 to 12 characters. Blank and tab are in the
    // alphabet, so one "word" can reach the engine as several.
    for (int i = below(12); i >= 0; i--) s += alphabet[size_t(below(int(alphabet.size())))];
    return s;
  }

  // Replace, insert, delete or duplicate a few characters.
  std::string mutate(std::string s) {
    const std::string alphabet = "pnbrqkPNBRQK123456789/ -wbKQkqAHah0e3";
    for (int k = below(4) + 1; k > 0; k--) {
      // An earlier round may have deleted the last character. Position 0 then keeps below() from
      // getting a 0, and the replace and erase cases check for the empty string again.
      size_t at = s.empty() ? 0 : size_t(below(int(s.size())));
      char c = alphabet[size_t(below(int(alphabet.size())))];
      switch (below(4)) {
        case 0: if (!s.empty()) s[at] = c; break;
        case 1: s.insert(at, 1, c); break;
        case 2: if (!s.empty()) s.erase(at, 1); break;
        // Duplicates up to 9 characters in place: with "e2e4", position 1 and length 2, the piece
        // "2e" is inserted again and the text becomes "e2e2e4".
        default: s.insert(at, s.substr(at, size_t(below(10)))); break;
      }
    }
    return s;
  }

  std::string fen() {
    switch (below(3)) {
      case 0: return pick(SoundFens);
      case 1: return pick(BrokenFens);
      default: return mutate(chance(50) ? pick(SoundFens) : pick(BrokenFens));
    }
  }

  std::string moves(int n) {
    // Each token brings its own separator in front, so callers append the result straight after
    // "moves" or "searchmoves". With n = 0 the result is empty.
    std::string s;
    for (int i = 0; i < n; i++) {
      s += chance(90) ? " " : "\t";
      s += chance(85) ? pick(MoveWords) : garbage_word();
    }
    return s;
  }

  // A random legal game from a sound FEN, so that long move lists with
  // captures, castling, en passant and promotions reach the engine, perhaps
  // with a bad token somewhere in it.
  std::string game() {
    // The game is played with the board code linked into this test, not in the engine's process,
    // so the tables have to be set up here as well.
    tables_init();
    const int fenIndex = below(int(std::size(SoundFens)));
    const bool chess960 = fenIndex == 3;
    // One game in five may run to 399 plies, the others to 39. The stack gets an entry for the
    // root and for each ply, plus a spare one.
    const int plies = chance(20) ? below(400) : below(40);
    std::vector<PlyState> stack(size_t(plies) + 2);
    Position pos{};
    pos.st = &stack[0];
    pos_set(&pos, SoundFens[fenIndex], chess960);

    std::string s = std::string("position fen ") + SoundFens[fenIndex] + " moves";
    // The range includes plies itself, which the loop never reaches; such a game stays clean. It
    // also keeps the argument of below() above 0 when plies is 0.
    const int badAt = chance(30) ? below(plies + 1) : -1;
    for (int i = 0; i < plies; i++) {
      if (i == badAt) {
        s += ' ';
        s += chance(50) ? std::string(pick(MoveWords)) : garbage_word();
      }
      ScoredMove list[MAX_MOVES];
      ScoredMove* end = generate_legal(&pos, list);
      // Mate or stalemate ends the game early. Without this check below() would be called with 0;
      // the stalemate FEN gets here on its first pass.
      if (end == list) break;
      Move m = list[below(int(end - list))].move;
      char buffer[8];
      s += ' ';
      s += uci_move(buffer, m, chess960);
      do_move(&pos, m);
    }
    // The moves were written in Chess960 notation, so the option has to be on while the engine
    // reads them. It is switched off afterwards for the commands that follow. This makes the
    // result three lines long.
    if (chess960)
      s = "setoption name UCI_Chess960 value true\n" + s + "\nsetoption name UCI_Chess960 value false";
    return s;
  }

  std::string position() {
    if (chance(40)) return game();
    std::string s = "position ";
    switch (below(4)) {
      case 0: s += "startpos"; break;
      case 1: s += "fen " + fen(); break;
      case 2: s += "fen " + fen(); break;
      default: s += garbage_word(); break;
    }
    if (chance(70)) s += " moves" + moves(below(12));
    return s;
  }

  // A "go" line and the "stop" that follows it.
  std::string go() {
    std::string s = "go";
    switch (below(4)) {
      case 0: s += " depth " + std::to_string(below(3) + 1); break;
      case 1: s += chance(50) ? " infinite" : " ponder"; break;
      case 2: s += " searchmoves" + moves(below(6)); break;
      default:
        for (int i = below(6); i >= 0; i--) {
          const char* w = pick(GoWords);
          // A bare "perft" would take the next random word as its depth, perhaps a huge one. The
          // fixed depth 1 keeps the node count small.
          if (std::string(w) == "perft") w = "perft 1";
          s += std::string(" ") + (chance(80) ? w : garbage_word().c_str());
        }
        break;
    }
    // The infinite and ponder forms do not end by themselves, so the "stop" is added to every form
    // alike.
    return s + "\nstop";
  }

  std::string setoption() {
    std::string s = "setoption";
    // One line in ten lacks the name part and one in five the value part. The last case below
    // writes "value" with nothing after it.
    if (chance(90)) s += " name " + std::string(chance(90) ? pick(OptionNames) : garbage_word());
    if (chance(80)) {
      s += " value ";
      switch (below(4)) {
        case 0: s += number(); break;
        case 1: s += chance(50) ? "true" : "false"; break;
        case 2: s += garbage_word(); break;
        default: break;
      }
    }
    return s;
  }

  std::string overlong() {
    switch (below(5)) {
      case 0: return std::string(size_t(below(60000) + 1024), 'x');
      case 4: return "position fen " + mutate(std::string(size_t(below(3000) + 100), '8')) + " moves e2e4";
      case 1: return "position startpos moves" + moves(below(3000) + 200);
      case 2: return "setoption name EvalFile value " + std::string(size_t(below(20000) + 1024), 'n');
      // At least 257 words, one more than the 256 moves that "go" keeps, so the limit is passed
      // every time.
      default: return "go searchmoves" + moves(below(1000) + 257) + "\nstop";
    }
  }

  std::string line() {
    const char* fixed[] = {"uci", "isready", "ucinewgame", "d", "compiler", "stop", "ponderhit",
                           "perft 1", "perft 2", "perft -3", "perft x", "bench 1 1 1 current perft",
                           "bench 16 1 1 current depth", "bench 1 1 2 nofile.epd", "quitx"};
    // The case labels act as weights out of 12: three for "position", two for "go", one for each
    // other kind. An overlong line comes up in only 15 percent of its case, as such lines are
    // costly.
    switch (below(12)) {
      case 0: return pick(fixed);
      case 1: case 2: case 3: return position();
      case 4: case 5: return go();
      case 6: return setoption();
      case 7: return bytes(below(200));
      case 8: return chance(15) ? overlong() : "d";
      case 9: {
        // A mutated command; never one that would start an unbounded search
        // or resize the table after the first search.
        std::string base = chance(50) ? position() : setoption();
        // Keeps one command. For a Chess960 game() the first line is the setoption that switches
        // the mode on, so the moves are dropped and only that line is mutated.
        base = base.substr(0, base.find('\n'));
        std::string m = mutate(base);
        std::string word = m.substr(0, m.find_first_of(" \t"));
        bool risky = word == "go" || word == "perft" || word == "bench";
        for (const char* w : {"hash", "Hash", "HASH", "threads", "Threads", "THREADS"})
          risky = risky || m.find(w) != std::string::npos;
        // A risky mutation is replaced by the unmutated base, not drawn again, so this case always
        // takes a bounded amount of work.
        return risky ? base : m;
      }
      case 10: return "   \t" + std::string(pick(fixed)) + " \t ";
      default: return garbage_word() + " " + garbage_word();
    }
  }

  std::string stream() {
    std::string s;
    // The only place where the generator names Threads and Hash, ahead of all other commands.
    if (chance(30)) s += "setoption name Threads value 2\nsetoption name Hash value 4\nisready\n";
    // Writes 20 to 139 entries, some of several lines. A few end in CR LF, as from a front end
    // that writes Windows line ends.
    for (int i = below(120) + 20; i > 0; i--) s += line() + (chance(3) ? "\r\n" : "\n");
    // Three ways to finish: an explicit quit, end of input while an unbounded search is running,
    // or plain end of input, half the time with the last newline removed.
    switch (below(3)) {
      case 0: s += "quit\n"; break;
      case 1: s += chance(50) ? "go infinite\n" : "go ponder\n"; break;  // then end of input
      default: if (chance(50) && !s.empty()) s.pop_back(); break;  // no final newline
    }
    return s;
  }

 private:
  // The seed alone decides the whole sequence, so a failing stream number fails again on the next
  // run. Adding or removing a single draw changes everything generated after it.
  std::mt19937_64 rng;
};

void expect_survives(const EngineRun& run, const std::string& input, const std::string& what) {
  // A network mode without a loadable network ends the engine on purpose,
  // with status 20 after its error lines; anything else must end with 0.
  const bool networkFailure =
      run.exitCode == 20 && run.out.find("info string ERROR: ") != std::string::npos;
  const bool ok = !run.timedOut && run.signal == 0 && (run.exitCode == 0 || networkFailure);
  if (!ok) {
    // Keep the stream for reproducing: quelt < file.
    std::string path = "/tmp/quelt_fuzz_" + what + ".txt";
    if (FILE* f = fopen(path.c_str(), "wb")) {
      fwrite(input.data(), 1, input.size(), f);
      fclose(f);
    }
    // ADD_FAILURE does not leave the test, so the remaining streams still run. The error text is
    // cut to 4000 characters because a sanitizer report can be long.
    ADD_FAILURE() << what << ": timed out " << run.timedOut << ", signal " << run.signal
                  << ", exit " << run.exitCode << "; input saved to " << path << "\n"
                  << run.err.substr(0, 4000);
  }
}

TEST(UciFuzz, RandomCommandStreamsEndCleanly) {
  Generator gen(0x5eed'0001);
  for (int i = 0; i < 40; i++) {
    const std::string input = gen.stream();
    EngineRun run = run_engine(input, {}, 60000);
    expect_survives(run, input, "stream" + std::to_string(i));
  }
}

TEST(UciFuzz, RandomCommandLinesRunOnceAndExit) {
  Generator gen(0x5eed'0002);
  for (int i = 0; i < 15; i++) {
    std::string line = gen.line();
    line = line.substr(0, line.find('\n'));  // one command; a "go" without its "stop"
    // Puts a depth in front of whatever else the line asks for: "go infinite" becomes "go depth 1
    // infinite".
    if (line.rfind("go", 0) == 0) line = "go depth 1" + line.substr(2);
    std::vector<std::string> args;
    // Splits at every single blank and keeps empty pieces: "a  b" gives "a", "" and "b". The <=
    // makes an empty line yield one empty argument and a trailing blank a final empty one.
    for (size_t start = 0; start <= line.size();) {
      size_t end = line.find(' ', start);
      if (end == std::string::npos) end = line.size();
      std::string arg = line.substr(start, end - start);
      // A program argument ends at its first zero byte, so one inside would silently shorten the
      // argument.
      for (char& c : arg)
        if (c == 0) c = '?';
      args.push_back(arg);
      start = end + 1;
    }
    EngineRun run = run_engine("isready\n", args, 60000);
    expect_survives(run, line, "args" + std::to_string(i));
    // The input offers an "isready" that must stay unread; a "readyok" would mean the engine went
    // on to the command loop after its arguments.
    EXPECT_EQ(run.out.find("readyok"), std::string::npos) << line;
  }
}

}  // namespace
