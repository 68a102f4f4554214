// Training data from self-play: worker processes each drive one engine over
// UCI, play games from varied starts and append the quiet positions of every
// finished game, with the search score and the game's result, to their own
// file (format in data_format.txt).
//
//   quelt-datagen --engine PATH --out DIR --positions N [options]
//
// Separate processes because the engine's search is one per process; one
// file per worker so that no two writers share a file. A game's records are
// written in one append when the game ends, so stopping (Ctrl-C, SIGTERM)
// loses at most the games in progress; a later run with the same DIR counts
// what is there and goes on until N positions exist in all.
#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "board/bitboard.h"
#include "board/movegen.h"
#include "board/notation.h"
#include "board/position.h"
#include "endgame/tables.h"
#include "training_data.h"

namespace {

struct Config {
  std::string engine;
  std::string out;
  long long positions = 0;
  int workers = 5;
  long long nodes = 5000;
  int depth = 0;
  int randomPlies = 8;
  std::string book;
  int scoreBound = 3000;    // centipawns; positions beyond are not recorded
  int openingBound = 300;   // a start position scored beyond this is not played
  int maxPlies = 400;
  int hash = 16;
  uint64_t seed = 0;
  int nice = 19;  // generation runs beside other work, so it yields the cores
  std::vector<std::string> options;  // NAME=VALUE
};

volatile sig_atomic_t stopRequested = 0;
void on_stop(int) { stopRequested = 1; }

int usage() {
  fputs(
      "usage: quelt-datagen --engine PATH --out DIR --positions N [--workers W]\n"
      "         [--nodes N | --depth D] [--random-plies R] [--book EPD] [--score-bound CP]\n"
      "         [--max-plies P] [--hash MB] [--seed S] [--nice N] [--option NAME=VALUE]...\n",
      stderr);
  return 2;
}

// --- one engine over pipes -----------------------------------------------------

struct Engine {
  pid_t pid = -1;
  FILE* in = nullptr;   // engine's stdin
  FILE* out = nullptr;  // engine's stdout

  bool start(const std::string& path) {
    int toEngine[2], fromEngine[2];
    if (pipe(toEngine) || pipe(fromEngine)) return false;
    pid = fork();
    if (pid < 0) return false;
    if (pid == 0) {
      // Stop requests reach the engine through its worker, which ends it.
      signal(SIGINT, SIG_IGN);
      dup2(toEngine[0], 0);
      dup2(fromEngine[1], 1);
      close(toEngine[0]);
      close(toEngine[1]);
      close(fromEngine[0]);
      close(fromEngine[1]);
      execl(path.c_str(), path.c_str(), (char*)nullptr);
      _exit(127);
    }
    close(toEngine[0]);
    close(fromEngine[1]);
    in = fdopen(toEngine[1], "w");
    out = fdopen(fromEngine[0], "r");
    return in && out;
  }
  void send(const std::string& line) {
    fputs(line.c_str(), in);
    fputc('\n', in);
    fflush(in);
  }
  // Reads lines until one starts with `prefix`; false at end of output.
  bool wait_for(const char* prefix, std::string* line) {
    char buffer[8192];
    while (fgets(buffer, sizeof buffer, out)) {
      *line = buffer;
      if (line->compare(0, strlen(prefix), prefix) == 0) return true;
    }
    return false;
  }
  void stop() {
    if (pid <= 0) return;
    if (in) {
      fputs("quit\n", in);
      fclose(in);
    }
    if (out) fclose(out);
    int status;
    waitpid(pid, &status, 0);
    pid = -1;
    in = out = nullptr;
  }
};

struct SearchResult {
  bool ok = false;
  bool mate = false;
  int score = 0;  // centipawns for the side to move; +-30000 for mates
  std::string best;
};

SearchResult search(Engine& engine, const Config& cfg, const std::string& positionCommand) {
  SearchResult r;
  engine.send(positionCommand);
  engine.send(cfg.depth ? "go depth " + std::to_string(cfg.depth)
                        : "go nodes " + std::to_string(cfg.nodes));
  char buffer[8192];
  while (fgets(buffer, sizeof buffer, engine.out)) {
    if (!strncmp(buffer, "bestmove ", 9)) {
      char move[16] = "";
      sscanf(buffer + 9, "%15s", move);
      r.best = move;
      r.ok = r.best != "(none)" && !r.best.empty();
      return r;
    }
    if (strncmp(buffer, "info ", 5)) continue;
    const char* s = strstr(buffer, " score ");
    if (!s) continue;
    int v;
    if (sscanf(s, " score cp %d", &v) == 1) {
      r.score = v;
      r.mate = false;
    } else if (sscanf(s, " score mate %d", &v) == 1) {
      r.score = v > 0 ? 30000 : -30000;
      r.mate = true;
    }
  }
  return r;
}

// --- games -------------------------------------------------------------------

bool insufficient_material(const Position* pos) {
  if (pieces_p(pos, PAWN) | pieces_p(pos, ROOK) | pieces_p(pos, QUEEN)) return false;
  return popcount(pieces(pos)) <= 3;
}

std::vector<std::string> read_book(const std::string& path) {
  std::vector<std::string> lines;
  FILE* f = fopen(path.c_str(), "r");
  if (!f) return lines;
  char buffer[512];
  while (fgets(buffer, sizeof buffer, f)) {
    // EPD: the first four fields are the position; the counters are implied.
    char fields[4][100];
    if (sscanf(buffer, "%99s %99s %99s %99s", fields[0], fields[1], fields[2], fields[3]) == 4)
      lines.push_back(std::string(fields[0]) + " " + fields[1] + " " + fields[2] + " " +
                      fields[3] + " 0 1");
  }
  fclose(f);
  return lines;
}

struct Worker {
  const Config& cfg;
  int index;
  long long target;  // records this worker's file should reach
  std::mt19937_64 rng;
  std::vector<std::string> book;
  Position* pos;
  Engine engine;
  int fd = -1;

  Worker(const Config& c, int i, long long t, uint64_t seed) : cfg(c), index(i), target(t), rng(seed) {}

  void reset(const std::string& fen) {
    pos_reset_root(pos);
    pos_set(pos, fen.c_str(), false);
  }

  void play(Move m) {
    do_move(pos, m, gives_check(pos, m));
    pos->gamePly++;  // as the command loop counts it
  }

  // Plays the random opening plies; false when the game ended among them.
  bool random_opening(std::string* fen) {
    const std::string start =
        book.empty() ? "rnbqkbnr/pppppppp/8/8/8/8/PPPPPPPP/RNBQKBNR w KQkq - 0 1"
                     : book[rng() % book.size()];
    reset(start);
    const int plies = cfg.randomPlies + int(rng() % 2);
    for (int i = 0; i < plies; i++) {
      ScoredMove list[MAX_MOVES];
      const ScoredMove* end = generate_legal(pos, list);
      if (end == list) return false;
      play(list[rng() % (end - list)].move);
    }
    ScoredMove list[MAX_MOVES];
    if (generate_legal(pos, list) == list) return false;
    char buffer[128];
    pos_fen(pos, buffer);
    *fen = buffer;
    reset(*fen);
    return true;
  }

  // One game; appends its records to `records` (raw bytes). False when the
  // engine failed or a stop was requested.
  bool play_game(std::vector<uint8_t>* records) {
    std::string startFen;
    while (!random_opening(&startFen))
      if (stopRequested) return false;

    engine.send("ucinewgame");
    engine.send("isready");
    std::string line;
    if (!engine.wait_for("readyok", &line)) return false;

    std::vector<PackedPosition> kept;
    std::string command = "position fen " + startFen + " moves";
    int whiteResult = 0;  // from white's view: 1, 0, -1
    int winRun = 0, winSign = 0, drawRun = 0;
    for (int ply = 0;; ply++) {
      if (stopRequested) return false;
      ScoredMove list[MAX_MOVES];
      const ScoredMove* end = generate_legal(pos, list);
      if (end == list) {
        whiteResult = checkers(pos) ? (stm(pos) == WHITE ? -1 : 1) : 0;
        break;
      }
      if (is_draw(pos) || insufficient_material(pos) || ply >= cfg.maxPlies) break;

      const SearchResult r = search(engine, cfg, command);
      if (!r.ok) return false;
      char text[8];
      strncpy(text, r.best.c_str(), sizeof text - 1);
      text[sizeof text - 1] = 0;
      const Move m = uci_to_move(pos, text);
      if (m == MOVE_NONE) {
        fprintf(stderr, "worker %d: engine played an illegal move %s\n", index, r.best.c_str());
        return false;
      }
      // A start the engine finds lopsided teaches only one side's moves.
      if (ply == 0 && std::abs(r.score) > cfg.openingBound) return true;

      if (!checkers(pos) && !is_capture_or_promotion(pos, m) && !r.mate &&
          std::abs(r.score) <= cfg.scoreBound)
        kept.push_back(pack_position(pos, r.score, 0));

      // Adjudication, on scores from white's view: both sides agree that one
      // is winning, or a long game stays level.
      const int white = stm(pos) == WHITE ? r.score : -r.score;
      if (std::abs(white) >= 1500) {
        const int sign = white > 0 ? 1 : -1;
        winRun = winRun && sign == winSign ? winRun + 1 : 1;
        winSign = sign;
      } else {
        winRun = 0;
      }
      if (winRun >= 4) {
        whiteResult = winSign;
        break;
      }
      drawRun = ply >= 80 && std::abs(white) <= 10 ? drawRun + 1 : 0;
      if (drawRun >= 10) break;

      play(m);
      command += " " + r.best;
    }
    for (PackedPosition& p : kept) {
      p.result = int8_t(p.stm == WHITE ? whiteResult : -whiteResult);
      uint8_t bytes[RecordSize];
      encode_record(p, bytes);
      records->insert(records->end(), bytes, bytes + RecordSize);
    }
    return true;
  }

  int run(long long have) {
    if (!engine.start(cfg.engine)) {
      fprintf(stderr, "worker %d: cannot start %s\n", index, cfg.engine.c_str());
      return 1;
    }
    engine.send("uci");
    std::string line;
    if (!engine.wait_for("uciok", &line)) {
      fprintf(stderr, "worker %d: %s does not speak UCI\n", index, cfg.engine.c_str());
      return 1;
    }
    engine.send("setoption name Threads value 1");
    engine.send("setoption name Hash value " + std::to_string(cfg.hash));
    for (const std::string& o : cfg.options) {
      const size_t eq = o.find('=');
      engine.send("setoption name " + o.substr(0, eq) + " value " + o.substr(eq + 1));
    }
    pos = root_position_alloc(RootEntry + cfg.maxPlies + 64, 10000);

    int status = 0;
    while (have < target && !stopRequested) {
      std::vector<uint8_t> records;
      if (!play_game(&records)) {
        if (!stopRequested) {
          fprintf(stderr, "worker %d: the engine stopped answering\n", index);
          status = 1;
        }
        break;
      }
      if (records.empty()) continue;
      // One append per game: a stop never leaves half a game behind, and a
      // write cut short (a full disk) is taken back whole.
      const ssize_t written = write(fd, records.data(), records.size());
      if (written != ssize_t(records.size())) {
        const int err = written < 0 ? errno : ENOSPC;
        const bool undone = ftruncate(fd, off_t(DataHeaderSize + have * RecordSize)) == 0;
        fprintf(stderr, "worker %d: write failed: %s; %s\n", index, strerror(err),
                undone ? "the unfinished game was taken out again"
                       : "could not take the unfinished game out (the next run cuts it off)");
        status = 1;
        break;
      }
      have += records.size() / RecordSize;
    }
    engine.stop();
    position_free(pos);
    close(fd);
    return status;
  }
};

std::string worker_file(const Config& cfg, int i) {
  return cfg.out + "/data-" + std::to_string(i) + ".bin";
}

// Opens (creating or checking) a worker file for appending and returns its
// record count, cutting off a torn last record left by a hard kill; -1 with
// a message when the file is not ours.
long long open_worker_file(const std::string& path, int* fd) {
  *fd = open(path.c_str(), O_RDWR | O_CREAT | O_APPEND, 0644);
  if (*fd < 0) {
    fprintf(stderr, "quelt-datagen: cannot open %s: %s\n", path.c_str(), strerror(errno));
    return -1;
  }
  struct stat st;
  fstat(*fd, &st);
  if (st.st_size == 0) {
    uint8_t header[DataHeaderSize];
    encode_header(header);
    if (write(*fd, header, sizeof header) != ssize_t(sizeof header)) {
      fprintf(stderr, "quelt-datagen: cannot write %s\n", path.c_str());
      return -1;
    }
    return 0;
  }
  uint8_t header[DataHeaderSize];
  const ssize_t got = pread(*fd, header, sizeof header, 0);
  const std::string error = check_header(header, got < 0 ? 0 : size_t(got));
  if (!error.empty()) {
    fprintf(stderr, "quelt-datagen: %s: %s; not touching it\n", path.c_str(), error.c_str());
    return -1;
  }
  const long long body = (long long)st.st_size - (long long)DataHeaderSize;
  if (body % RecordSize) {
    fprintf(stderr, "quelt-datagen: %s: dropping an incomplete last record (%lld bytes)\n",
            path.c_str(), body % (long long)RecordSize);
    if (ftruncate(*fd, st.st_size - body % RecordSize) != 0) return -1;
  }
  return body / (long long)RecordSize;
}

long long count_records(const Config& cfg, int workers) {
  long long total = 0;
  for (int i = 0; i < workers; i++) {
    struct stat st;
    if (stat(worker_file(cfg, i).c_str(), &st) == 0 && st.st_size >= (off_t)DataHeaderSize)
      total += (st.st_size - DataHeaderSize) / RecordSize;
  }
  return total;
}

std::string clock_text(double seconds) {
  char buffer[32];
  const long s = long(seconds);
  snprintf(buffer, sizeof buffer, "%ld:%02ld:%02ld", s / 3600, s / 60 % 60, s % 60);
  return buffer;
}

}  // namespace

int main(int argc, char** argv) {
  Config cfg;
  for (int i = 1; i < argc; i++) {
    const std::string a = argv[i];
    auto value = [&](const char** v) {
      if (i + 1 >= argc) return false;
      *v = argv[++i];
      return true;
    };
    const char* v = nullptr;
    if (a == "--engine" && value(&v)) cfg.engine = v;
    else if (a == "--out" && value(&v)) cfg.out = v;
    else if (a == "--positions" && value(&v)) cfg.positions = atoll(v);
    else if (a == "--workers" && value(&v)) cfg.workers = atoi(v);
    else if (a == "--nodes" && value(&v)) cfg.nodes = atoll(v), cfg.depth = 0;
    else if (a == "--depth" && value(&v)) cfg.depth = atoi(v);
    else if (a == "--random-plies" && value(&v)) cfg.randomPlies = atoi(v);
    else if (a == "--book" && value(&v)) cfg.book = v;
    else if (a == "--score-bound" && value(&v)) cfg.scoreBound = atoi(v);
    else if (a == "--max-plies" && value(&v)) cfg.maxPlies = atoi(v);
    else if (a == "--hash" && value(&v)) cfg.hash = atoi(v);
    else if (a == "--seed" && value(&v)) cfg.seed = strtoull(v, nullptr, 10);
    else if (a == "--nice" && value(&v)) cfg.nice = atoi(v);
    else if (a == "--option" && value(&v) && strchr(v, '=')) cfg.options.push_back(v);
    else return usage();
  }
  if (cfg.engine.empty() || cfg.out.empty() || cfg.positions <= 0 || cfg.workers < 1 ||
      cfg.workers > 64 || cfg.maxPlies < 1 || (cfg.depth <= 0 && cfg.nodes <= 0) ||
      cfg.nice < 0 || cfg.nice > 19)
    return usage();
  if (access(cfg.engine.c_str(), X_OK) != 0) {
    fprintf(stderr, "quelt-datagen: engine %s is not an executable file\n", cfg.engine.c_str());
    return 1;
  }
  struct stat st;
  if (stat(cfg.out.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) {
    fprintf(stderr, "quelt-datagen: output folder %s does not exist\n", cfg.out.c_str());
    return 1;
  }

  tables_init();

  std::vector<std::string> book;
  if (!cfg.book.empty()) {
    book = read_book(cfg.book);
    if (book.empty()) {
      fprintf(stderr, "quelt-datagen: no positions in book %s\n", cfg.book.c_str());
      return 1;
    }
  }

  // Each worker's share of what is still missing, on top of what its file holds.
  std::vector<int> fds(cfg.workers);
  std::vector<long long> have(cfg.workers);
  long long existing = 0;
  for (int i = 0; i < cfg.workers; i++) {
    have[i] = open_worker_file(worker_file(cfg, i), &fds[i]);
    if (have[i] < 0) return 1;
    existing += have[i];
  }
  const long long missing = std::max(0LL, cfg.positions - existing);
  if (existing) fprintf(stderr, "quelt-datagen: resuming with %lld positions\n", existing);
  if (!missing) {
    fprintf(stderr, "quelt-datagen: %lld positions already written\n", existing);
    return 0;
  }

  struct sigaction sa {};
  sa.sa_handler = on_stop;
  sigaction(SIGINT, &sa, nullptr);
  sigaction(SIGTERM, &sa, nullptr);
  signal(SIGPIPE, SIG_IGN);
  // Beyond a file-size limit a write fails with EFBIG instead of killing us.
  signal(SIGXFSZ, SIG_IGN);
  // Workers and their engines inherit the priority.
  if (cfg.nice && setpriority(PRIO_PROCESS, 0, cfg.nice) != 0)
    fprintf(stderr, "quelt-datagen: cannot lower the priority: %s\n", strerror(errno));

  // Different games on every run, also when resuming.
  const uint64_t baseSeed =
      cfg.seed ? cfg.seed : uint64_t(std::chrono::steady_clock::now().time_since_epoch().count());
  std::vector<pid_t> pids;
  for (int i = 0; i < cfg.workers; i++) {
    const long long share = missing / cfg.workers + (i < missing % cfg.workers);
    const pid_t pid = fork();
    if (pid == 0) {
      for (int j = 0; j < cfg.workers; j++)
        if (j != i) close(fds[j]);
      Worker w(cfg, i, have[i] + share, baseSeed * 1000003 + i);
      w.book = book;
      w.fd = fds[i];
      _exit(w.run(have[i]));
    }
    pids.push_back(pid);
  }
  for (int fd : fds) close(fd);

  const auto start = std::chrono::steady_clock::now();
  const bool tty = isatty(2);
  int running = cfg.workers;
  bool failed = false;
  double lastPrint = -1e9;
  while (running) {
    usleep(500000);
    int status;
    pid_t done;
    while ((done = waitpid(-1, &status, WNOHANG)) > 0) {
      running--;
      if (!WIFEXITED(status) || WEXITSTATUS(status)) failed = true;
    }
    if (stopRequested)
      for (pid_t p : pids) kill(p, SIGTERM);
    const double elapsed =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    if (elapsed - lastPrint < (tty ? 1 : 30) && running) continue;
    lastPrint = elapsed;
    const long long total = count_records(cfg, cfg.workers);
    const double rate = (total - existing) / std::max(elapsed, 1e-3);
    const double left = rate > 0 ? (cfg.positions - total) / rate : 0;
    fprintf(stderr, "%spositions %lld/%lld (%.1f%%)  %.0f/s  elapsed %s  left %s%s",
            tty ? "\r" : "", total, cfg.positions, 100.0 * total / cfg.positions, rate,
            clock_text(elapsed).c_str(), clock_text(std::max(left, 0.0)).c_str(),
            tty ? "   " : "\n");
  }
  if (tty) fputc('\n', stderr);
  const long long total = count_records(cfg, cfg.workers);
  fprintf(stderr, "quelt-datagen: %lld positions in %s%s\n", total, cfg.out.c_str(),
          stopRequested ? " (stopped; run again to continue)" : "");
  return failed ? 1 : 0;
}
