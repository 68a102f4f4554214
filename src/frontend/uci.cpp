#include "frontend/uci.h"

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <mutex>

#include "board/movegen.h"
#include "board/notation.h"
#include "core/platform.h"
#include "frontend/benchmark.h"
#include "frontend/build_id.h"  // written by the build: version and commit
#include "frontend/display.h"
#include "frontend/settings.h"
#include "frontend/ucioption.h"
#include "search/search.h"
#include "search/thread.h"

// --- "position", "go", "setoption" -------------------------------------------

namespace {

constexpr const char* StartFen = "rnbqkbnr/pppppppp/8/8/8/8/PPPPPPPP/RNBQKBNR w KQkq - 0 1";
constexpr int FoldEvery = 100;

inline bool is_blank(char c) { return c == ' ' || c == '\t'; }

// The next token of *cursor up to one of seps, terminated in place; nullptr at the end.
char* next_token(char** cursor, const char* seps) {
  char* s = *cursor + strspn(*cursor, seps);
  if (!*s) {
    *cursor = s;
    return nullptr;
  }
  char* e = s + strcspn(s, seps);
  if (*e) *e++ = 0;
  *cursor = e;
  return s;
}

// A decimal integer as atoi reads it, saturating instead of overflowing;
// a missing token reads as 0.
int to_int(const char* text) {
  if (!text) return 0;
  long long v = strtoll(text, nullptr, 10);
  return v > INT32_MAX ? INT32_MAX : v < INT32_MIN ? INT32_MIN : int(v);
}

inline void copy_board_state(PlyState* dst, const PlyState* src) { memcpy(dst, src, PlyBoardSize); }

// Plays the move list after the root has been set: stops at the first token
// that is no legal move, and folds the stack every 100 moves so that the
// current entry stays within entries 100 to 199 whatever the game's length.
void play_moves(Position* pos, char* moves) {
  PlyState* const base = pos->plyStack + RootEntry;
  int sinceFold = 0;
  // Bench file entries keep their line ends, so those separate moves too.
  for (char* tok; moves && (tok = next_token(&moves, " \t\r\n"));) {
    Move m = uci_to_move(pos, tok);
    if (m == MOVE_NONE) break;
    do_move(pos, m);
    pos->gamePly++;
    if (++sinceFold == FoldEvery) {
      copy_board_state(pos->st - FoldEvery, pos->st);
      pos->st -= FoldEvery;
      pos_set_check_info(pos);
      sinceFold = 0;
    }
  }

  PlyState* st = pos->st;
  if (st->pliesSinceNull > 99) st->pliesSinceNull = 99;
  const int psn = st->pliesSinceNull;

  // The part of the game below entry 100 was above it before the last fold.
  const int n = int(st - base);
  for (int i = 1; i <= std::max(psn, 7) - n; i++) copy_board_state(base - i, base - i + FoldEvery);

  pos->rootKeyFlip = st->key;
  (st - 1)->pickEnd = pos->moveBuffer;

  // Keep only the keys of positions that occurred twice in the window, so that
  // the search scores a return to the game as a draw only on the third time,
  // while repetitions inside its own tree count at once.
  for (int i = 0; i <= psn; i++) {
    bool found = false;
    for (int b = i + 4; b <= psn && !found; b += 2) found = (st - b)->key == (st - i)->key;
    if (found)
      pos->hasRepeated = 1;
    else
      (st - i)->key = 0;
  }
  pos->rootKeyFlip ^= st->key;
  st->key ^= pos->rootKeyFlip;
}

}  // namespace

bool position_set(Position* pos, char* args, bool quiet) {
  char* moves = strstr(args, "moves");
  if (moves) {
    if (moves > args) moves[-1] = 0;
    moves += 5;
  }

  char fen[128];
  if (strncmp(args, "fen", 3) == 0) {
    const char* text = args[3] ? args + 4 : args + 3;
    snprintf(fen, sizeof fen, "%s", text);
  } else if (strncmp(args, "startpos", 8) == 0) {
    snprintf(fen, sizeof fen, "%s", StartFen);
  } else {
    return false;
  }

  const bool chess960 = option_value(OPT_CHESS960) != 0;

  // Try the FEN on a scratch record first: a position the engine cannot
  // search safely must not replace the current one.
  {
    PlyState scratchState{};
    Position scratch;
    memset(&scratch, 0, sizeof scratch);
    scratch.st = &scratchState;
    pos_set(&scratch, fen, chess960);
    if (!pos_is_ok(&scratch)) {
      if (!quiet) {
        printf("info string Invalid position: %s\n", fen);
        fflush(stdout);
      }
      return false;
    }
  }

  pos_reset_root(pos);
  pos_set(pos, fen, chess960);
  play_moves(pos, moves);
  return true;
}

void position(Position* pos, char* args) { position_set(pos, args, false); }

void go(Position* pos, char* args) {
  // The search would wait for its predecessor anyway; waiting before the
  // settings are applied keeps a finishing search off a table being replaced.
  if (Threads.searching) thread_wait_until_sleeping(Threads.threadPositions[0]);
  process_delayed_settings();
  memset(&Limits, 0, sizeof Limits);
  Limits.startTime = now_ms();
  bool ponder = false;

  constexpr const char* seps = " \t";
  char* cursor = args;
  for (char* tok; (tok = next_token(&cursor, seps));) {
    if (strcmp(tok, "searchmoves") == 0) {
      // Every remaining token is a move; beyond the list's room they are dropped.
      while ((tok = next_token(&cursor, seps)) && Limits.searchMovesCount < 256)
        Limits.searchMoves[Limits.searchMovesCount++] = uci_to_move(pos, tok);
      break;
    }
    if (strcmp(tok, "wtime") == 0)
      Limits.time[WHITE] = to_int(next_token(&cursor, seps));
    else if (strcmp(tok, "btime") == 0)
      Limits.time[BLACK] = to_int(next_token(&cursor, seps));
    else if (strcmp(tok, "winc") == 0)
      Limits.inc[WHITE] = to_int(next_token(&cursor, seps));
    else if (strcmp(tok, "binc") == 0)
      Limits.inc[BLACK] = to_int(next_token(&cursor, seps));
    else if (strcmp(tok, "movestogo") == 0)
      Limits.movesToGo = to_int(next_token(&cursor, seps));
    else if (strcmp(tok, "depth") == 0)
      Limits.depth = to_int(next_token(&cursor, seps));
    else if (strcmp(tok, "nodes") == 0)
      Limits.nodes = to_int(next_token(&cursor, seps));
    else if (strcmp(tok, "movetime") == 0)
      Limits.moveTime = to_int(next_token(&cursor, seps));
    else if (strcmp(tok, "mate") == 0)
      Limits.mate = to_int(next_token(&cursor, seps));
    else if (strcmp(tok, "infinite") == 0)
      Limits.infinite = 1;
    else if (strcmp(tok, "ponder") == 0)
      ponder = true;
    else if (strcmp(tok, "perft") == 0) {
      char text[64];
      snprintf(text, sizeof text, "%d %d %d current perft", option_value(OPT_HASH),
               option_value(OPT_THREADS), to_int(next_token(&cursor, seps)));
      benchmark(pos, text);
      return;
    }
  }

  start_thinking(pos, ponder);
}

void setoption(char* args) {
  char* name = strstr(args, "name");
  if (!name) {
    fprintf(stderr, "No such option: \n");
    return;
  }
  name += 4;
  while (is_blank(*name)) name++;

  char empty[] = "<empty>";
  char* value = empty;
  if (char* v = strstr(name, "value")) {
    char* end = v;
    while (end > name && is_blank(end[-1])) end--;
    *end = 0;
    v += 5;
    while (is_blank(*v)) v++;
    if (*v) value = v;
  }

  if (!option_set_by_name(name, value)) fprintf(stderr, "No such option: %s\n", name);
}

// --- the command loop --------------------------------------------------------

void print_engine_info(bool uci) {
  printf("Quelt AROS NNUE");
  puts(uci ? "\nid author The Kalvenor developers" : " by Draxel based on Kalvenor");
  fflush(stdout);
}

#ifndef QUELT_BUILD_FLAGS
#define QUELT_BUILD_FLAGS "unknown flags"
#endif
#ifndef QUELT_BUILD_TYPE
#define QUELT_BUILD_TYPE "unknown build type"
#endif

void print_compiler_info() {
#if defined(__clang__)
  const char* compiler = "clang++ (clang)";
#else
  const char* compiler = "g++ (GNUC)";
#endif
#if defined(__linux__)
  const char* system = "Linux";
#else
  const char* system = "unknown system";
#endif
  printf("\nCompiled by %s %s on %s\nCompilation settings include: %s %s %s\n"
         "__VERSION__ macro expands to: %s\nVersion %s, commit %s%s\n\n",
         compiler, __VERSION__, system, sizeof(void*) == 8 ? "64bit" : "32bit", QUELT_BUILD_FLAGS,
         QUELT_BUILD_TYPE, __VERSION__, QUELT_VERSION, QUELT_COMMIT,
         QUELT_COMMIT_MODIFIED ? " with local changes" : "");
  fflush(stdout);
}

size_t read_line(char** buffer, size_t* size, FILE* stream) {
  if (*size == 0 || !*buffer) {
    char* fresh = static_cast<char*>(realloc(*buffer, 100));
    if (!fresh) {
      fputs("Out of memory reading a command.\n", stderr);
      return 0;
    }
    *buffer = fresh;
    *size = 100;
  }

  size_t n = 0;
  for (int c; (c = getc(stream)) != EOF;) {
    // Room for this character and the string end.
    if (n + 2 > *size) {
      char* grown = static_cast<char*>(realloc(*buffer, *size + 100));
      if (!grown) {
        // The line cannot be held: end the input rather than cut the command.
        fputs("Out of memory reading a command.\n", stderr);
        (*buffer)[0] = 0;
        return 0;
      }
      *buffer = grown;
      *size += 100;
    }
    (*buffer)[n++] = char(c);
    if (c == '\n') break;
  }
  (*buffer)[n] = 0;
  return n;
}

namespace {

Position* main_thread() { return Threads.threadPositions[0]; }

// "stop", and the stop that end of input implies: a main thread that holds
// the result of a finished ponder or infinite search is woken to report it.
void stop_search() {
  Threads.stop = true;
  std::lock_guard<std::mutex> lock(Threads.sleepLock);
  if (Threads.sleeping) {
    thread_wake_up(main_thread(), ACTION_WAKE);
    Threads.sleeping = false;
  }
}

bool unbounded_search() {
  return Limits.infinite || Threads.ponder ||
         (Limits.mate && !Limits.depth && !Limits.nodes && !Limits.moveTime && !Limits.time[0] &&
          !Limits.time[1]);
}

void cmd_stop(Position*, char*) {
  if (Threads.searching) stop_search();
}

void cmd_ponderhit(Position*, char*) {
  Threads.ponder = false;
  if (Threads.stopOnPonderhit) Threads.stop = true;
  std::lock_guard<std::mutex> lock(Threads.sleepLock);
  if (Threads.sleeping) {
    Threads.stop = true;
    thread_wake_up(main_thread(), ACTION_WAKE);
    Threads.sleeping = false;
  }
}

void cmd_uci(Position*, char*) {
  io_lock();
  printf("id name ");
  print_engine_info(true);
  printf("\n");
  print_options();
  printf("uciok\n");
  fflush(stdout);
  io_unlock();
}

void cmd_ucinewgame(Position*, char*) {
  process_delayed_settings();
  clear_when_idle();
}

void cmd_isready(Position*, char*) {
  process_delayed_settings();
  printf("readyok\n");
  fflush(stdout);
}

void cmd_setoption(Position*, char* args) { setoption(args); }
void cmd_bench(Position* pos, char* args) { benchmark(pos, args); }
void cmd_d(Position* pos, char*) { print_pos(pos); }
void cmd_compiler(Position*, char*) { print_compiler_info(); }

void cmd_perft(Position* pos, char* args) {
  char text[64];
  snprintf(text, sizeof text, "%d %d %d current perft", option_value(OPT_HASH),
           option_value(OPT_THREADS), to_int(args));
  benchmark(pos, text);
}

struct Command {
  const char* word;
  void (*run)(Position* pos, char* args);
};

constexpr Command Commands[] = {
    {"quit", cmd_stop},          {"stop", cmd_stop},   {"ponderhit", cmd_ponderhit},
    {"uci", cmd_uci},            {"ucinewgame", cmd_ucinewgame},
    {"isready", cmd_isready},    {"go", go},           {"position", position},
    {"setoption", cmd_setoption}, {"bench", cmd_bench}, {"d", cmd_d},
    {"perft", cmd_perft},        {"compiler", cmd_compiler},
};

}  // namespace

void uci_loop(int argc, char** argv) {
  Threads.searching = false;
  Threads.sleeping = false;

  // Entries 0-99 of the stack hold game history, the root sits at 100.
  Position* pos = root_position_alloc(215, 10000);

  size_t size = 1;
  for (int i = 1; i < argc; i++) size += strlen(argv[i]) + 1;
  size = std::max<size_t>(size, 1024);
  char* cmd = static_cast<char*>(malloc(size));
  if (!cmd) {
    fputs("Out of memory for the command buffer.\n", stderr);
    exit(20);
  }
  cmd[0] = 0;
  for (int i = 1, n = 0; i < argc; i++) {
    size_t len = strlen(argv[i]);
    memcpy(cmd + n, argv[i], len);
    n += int(len);
    cmd[n++] = ' ';
    cmd[n] = 0;
  }

  pos_set(pos, StartFen, false);
  pos->rootKeyFlip = pos->st->key;

  for (;;) {
    if (argc == 1 && read_line(&cmd, &size, stdin) == 0) {
      if (Threads.searching) {
        // A ponder or infinite search would never end on its own, nor would a
        // mate search with only the mate limit in a position without that mate.
        if (unbounded_search()) stop_search();
        thread_wait_until_sleeping(main_thread());
      }
      snprintf(cmd, size, "quit");
    }

    size_t len = strlen(cmd);
    if (len && cmd[len - 1] == '\n') cmd[--len] = 0;
    // Lines from Windows front ends end in CR LF.
    if (len && cmd[len - 1] == '\r') cmd[--len] = 0;

    char* word = cmd;
    while (is_blank(*word)) word++;
    char* args = word;
    while (*args && !is_blank(*args)) args++;
    if (*args) {
      *args++ = 0;
      while (is_blank(*args)) args++;
    }

    const Command* found = nullptr;
    for (const Command& c : Commands)
      if (strcmp(word, c.word) == 0) {
        found = &c;
        break;
      }
    if (found) {
      found->run(pos, args);
    } else {
      printf("Unknown command: %s %s\n", word, args);
      fflush(stdout);
    }

    if (argc > 1 || strcmp(word, "quit") == 0) break;
  }

  if (Threads.searching) {
    // Only a command-line "go infinite" or "go ponder" gets here unstopped.
    if (unbounded_search()) stop_search();
    thread_wait_until_sleeping(main_thread());
  }
  free(cmd);
  position_free(pos);
}
