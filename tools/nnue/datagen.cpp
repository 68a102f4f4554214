// Training data from self-play: worker processes each drive one engine over
// UCI, play games from varied starts and append the quiet positions of every
// finished game, with the search score and the game's result, to their own
// file (format in data_format.txt).
//
//   quelt-datagen --engine PATH --out DIR --positions N [options]
//   quelt-datagen --engine PATH --out DIR --positions N --shard T --seed S [options]
//
// Separate processes because the engine's search is one per process; one
// file per shard (a worker's file, DIR/data-<shard>.bin) so that no two
// writers share a file. A game's records are written in one append when the
// game ends, then the shard's progress (DIR/data-<shard>.progress: seed,
// games played, records), so stopping (Ctrl-C, SIGTERM, a hard kill) loses
// at most the games in progress; a later run with the same DIR goes on from
// the last whole game until every shard has its share of the N positions.
//
// Game g of shard T is seeded from (seed, T, g) alone and the engine is
// cleared before each game, searching on one thread to a node or depth
// limit: a shard is the same bytes however often it was stopped and resumed,
// and a worker's shard is the same as a "--shard" run of its share (one
// task of a job array, say, each writing its own shard into a shared DIR).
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
#include "mix.h"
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
  bool seedGiven = false;
  int shard = -1;  // >= 0: this run writes only that shard, of --positions positions
  int nice = 19;  // generation runs beside other work, so it yields the cores
  std::vector<std::string> options;  // NAME=VALUE
};

volatile sig_atomic_t stopRequested = 0;
void on_stop(int) { stopRequested = 1; }

int usage() {
  fputs(
      "usage: quelt-datagen --engine PATH --out DIR --positions N [--workers W]\n"
      "         [--nodes N | --depth D] [--random-plies R] [--book EPD] [--score-bound CP]\n"
      "         [--max-plies P] [--hash MB] [--seed S] [--nice N] [--option NAME=VALUE]...\n"
      "         [--shard T (one shard of N positions, in place of --workers)]\n",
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

// A game's seed from (seed, shard, game) alone.
uint64_t game_seed(uint64_t seed, int shard, long long game) {
  return mix64(mix64(mix64(seed) ^ uint64_t(shard)) ^ uint64_t(game));
}

// Where a shard stands after its last whole game.
struct Progress {
  uint64_t seed = 0;
  long long games = 0;
  long long records = 0;
};

std::string shard_file(const Config& cfg, int shard) {
  return cfg.out + "/data-" + std::to_string(shard) + ".bin";
}
std::string progress_file(const Config& cfg, int shard) {
  return cfg.out + "/data-" + std::to_string(shard) + ".progress";
}

// 0: no progress file; 1: read; -1: unreadable (message given).
int read_progress(const std::string& path, Progress* p) {
  FILE* f = fopen(path.c_str(), "r");
  if (!f) return 0;
  unsigned long long seed = 0;
  long long games = -1, records = -1;
  const int got = fscanf(f, "quelt-datagen progress 1 seed %llu games %lld records %lld", &seed,
                         &games, &records);
  fclose(f);
  if (got != 3 || games < 0 || records < 0) {
    fprintf(stderr, "quelt-datagen: %s is not a progress file of ours; not touching the shard\n",
            path.c_str());
    return -1;
  }
  p->seed = seed;
  p->games = games;
  p->records = records;
  return 1;
}

// Written under a temporary name and renamed, so that it is whole or the
// previous one.
bool write_progress(const std::string& path, const Progress& p) {
  const std::string tmp = path + ".tmp";
  FILE* f = fopen(tmp.c_str(), "w");
  if (!f) return false;
  fprintf(f, "quelt-datagen progress 1\nseed %llu\ngames %lld\nrecords %lld\n",
          (unsigned long long)p.seed, p.games, p.records);
  const bool ok = fflush(f) == 0 && fsync(fileno(f)) == 0;
  return fclose(f) == 0 && ok && rename(tmp.c_str(), path.c_str()) == 0;
}

struct Worker {
  const Config& cfg;
  int shard;
  long long target;  // records this shard's file should reach
  Progress progress;
  std::mt19937_64 rng;
  std::vector<std::string> book;
  Position* pos;
  Engine engine;
  int fd = -1;

  Worker(const Config& c, int s, long long t, const Progress& p)
      : cfg(c), shard(s), target(t), progress(p) {}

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
        fprintf(stderr, "shard %d: engine played an illegal move %s\n", shard, r.best.c_str());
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

  int run() {
    if (!engine.start(cfg.engine)) {
      fprintf(stderr, "shard %d: cannot start %s\n", shard, cfg.engine.c_str());
      return 1;
    }
    engine.send("uci");
    std::string line;
    if (!engine.wait_for("uciok", &line)) {
      fprintf(stderr, "shard %d: %s does not speak UCI\n", shard, cfg.engine.c_str());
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
    const std::string progressPath = progress_file(cfg, shard);
    while (progress.records < target && !stopRequested) {
      rng.seed(game_seed(progress.seed, shard, progress.games));
      std::vector<uint8_t> records;
      if (!play_game(&records)) {
        if (!stopRequested) {
          fprintf(stderr, "shard %d: the engine stopped answering\n", shard);
          status = 1;
        }
        break;
      }
      // One append per game: a stop never leaves half a game behind, and a
      // write cut short (a full disk) is taken back whole. The records are
      // on disk before the progress names them.
      const long long have = progress.records;
      const ssize_t written = records.empty() ? 0 : write(fd, records.data(), records.size());
      if (written != ssize_t(records.size()) || fdatasync(fd) != 0) {
        const int err = written < 0 || written == ssize_t(records.size()) ? errno : ENOSPC;
        const bool undone = ftruncate(fd, off_t(DataHeaderSize + have * RecordSize)) == 0;
        fprintf(stderr, "shard %d: write failed: %s; %s\n", shard, strerror(err),
                undone ? "the unfinished game was taken out again"
                       : "could not take the unfinished game out (the next run cuts it off)");
        status = 1;
        break;
      }
      progress.records += (long long)(records.size() / RecordSize);
      progress.games++;
      if (!write_progress(progressPath, progress)) {
        fprintf(stderr, "shard %d: cannot write %s: %s\n", shard, progressPath.c_str(),
                strerror(errno));
        status = 1;
        break;
      }
    }
    engine.stop();
    position_free(pos);
    close(fd);
    return status;
  }
};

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

long long count_records(const Config& cfg, const std::vector<int>& shards) {
  long long total = 0;
  for (int i : shards) {
    struct stat st;
    if (stat(shard_file(cfg, i).c_str(), &st) == 0 && st.st_size >= (off_t)DataHeaderSize)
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
  bool workersGiven = false;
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
    else if (a == "--workers" && value(&v)) cfg.workers = atoi(v), workersGiven = true;
    else if (a == "--shard" && value(&v)) cfg.shard = atoi(v) < 0 ? -2 : atoi(v), cfg.workers = 1;
    else if (a == "--nodes" && value(&v)) cfg.nodes = atoll(v), cfg.depth = 0;
    else if (a == "--depth" && value(&v)) cfg.depth = atoi(v);
    else if (a == "--random-plies" && value(&v)) cfg.randomPlies = atoi(v);
    else if (a == "--book" && value(&v)) cfg.book = v;
    else if (a == "--score-bound" && value(&v)) cfg.scoreBound = atoi(v);
    else if (a == "--max-plies" && value(&v)) cfg.maxPlies = atoi(v);
    else if (a == "--hash" && value(&v)) cfg.hash = atoi(v);
    else if (a == "--seed" && value(&v)) cfg.seed = strtoull(v, nullptr, 10), cfg.seedGiven = true;
    else if (a == "--nice" && value(&v)) cfg.nice = atoi(v);
    else if (a == "--option" && value(&v) && strchr(v, '=')) cfg.options.push_back(v);
    else return usage();
  }
  if (cfg.engine.empty() || cfg.out.empty() || cfg.positions <= 0 || cfg.workers < 1 ||
      cfg.workers > 64 || cfg.maxPlies < 1 || (cfg.depth <= 0 && cfg.nodes <= 0) ||
      cfg.nice < 0 || cfg.nice > 19)
    return usage();
  if (cfg.shard == -2) return usage();  // a negative shard number
  if (cfg.shard >= 0 && (workersGiven || !cfg.seedGiven)) {
    fprintf(stderr, "quelt-datagen: --shard writes one shard: give it a --seed (the same for "
                    "every shard of a set) and no --workers\n");
    return 2;
  }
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

  // The shards of this run and each one's share of the positions; a share
  // depends on N and the worker count only, so that every shard is the same
  // whether or not the run was resumed.
  std::vector<int> shards;
  std::vector<long long> targets;
  for (int i = 0; i < cfg.workers; i++) {
    shards.push_back(cfg.shard >= 0 ? cfg.shard : i);
    targets.push_back(cfg.shard >= 0 ? cfg.positions
                                     : cfg.positions / cfg.workers + (i < cfg.positions % cfg.workers));
  }
  // Without --seed a new set takes the clock's; a resumed shard keeps its own.
  const uint64_t newSeed =
      cfg.seedGiven ? cfg.seed
                    : uint64_t(std::chrono::steady_clock::now().time_since_epoch().count());
  std::vector<int> fds(cfg.workers);
  std::vector<Progress> progress(cfg.workers);
  long long existing = 0, missing = 0;
  for (int i = 0; i < cfg.workers; i++) {
    const std::string data = shard_file(cfg, shards[i]);
    const long long have = open_worker_file(data, &fds[i]);
    if (have < 0) return 1;
    Progress& p = progress[i];
    const int got = read_progress(progress_file(cfg, shards[i]), &p);
    if (got < 0) return 1;
    if (got == 0) {
      // A file from before progress records: kept, its games not replayed.
      if (have)
        fprintf(stderr, "quelt-datagen: %s has no progress record; keeping its %lld positions\n",
                data.c_str(), have);
      p.seed = newSeed;
      p.records = have;
    } else if (cfg.seedGiven && p.seed != cfg.seed) {
      fprintf(stderr, "quelt-datagen: %s was started with --seed %llu, not %llu; not touching it\n",
              data.c_str(), (unsigned long long)p.seed, (unsigned long long)cfg.seed);
      return 1;
    } else if (have < p.records) {
      fprintf(stderr, "quelt-datagen: %s holds %lld positions, fewer than the %lld its progress "
                      "record names (the file was cut or replaced); not touching it\n",
              data.c_str(), have, p.records);
      return 1;
    } else if (have > p.records) {
      // Killed between a game's append and its progress record: that game is
      // played again, the same.
      fprintf(stderr, "quelt-datagen: %s: taking out %lld positions of a game not recorded as "
                      "finished\n",
              data.c_str(), have - p.records);
      if (ftruncate(fds[i], off_t(DataHeaderSize + p.records * RecordSize)) != 0) {
        fprintf(stderr, "quelt-datagen: cannot cut %s: %s\n", data.c_str(), strerror(errno));
        return 1;
      }
    }
    existing += p.records;
    missing += std::max(0LL, targets[i] - p.records);
  }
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

  std::vector<pid_t> pids;
  for (int i = 0; i < cfg.workers; i++) {
    if (progress[i].records >= targets[i]) continue;  // this shard is complete
    const pid_t pid = fork();
    if (pid == 0) {
      for (int j = 0; j < cfg.workers; j++)
        if (j != i) close(fds[j]);
      Worker w(cfg, shards[i], targets[i], progress[i]);
      w.book = book;
      w.fd = fds[i];
      _exit(w.run());
    }
    pids.push_back(pid);
  }
  for (int fd : fds) close(fd);

  const auto start = std::chrono::steady_clock::now();
  const bool tty = isatty(2);
  int running = int(pids.size());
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
    const long long total = count_records(cfg, shards);
    const double rate = (total - existing) / std::max(elapsed, 1e-3);
    const double left = rate > 0 ? (cfg.positions - total) / rate : 0;
    fprintf(stderr, "%spositions %lld/%lld (%.1f%%)  %.0f/s  elapsed %s  left %s%s",
            tty ? "\r" : "", total, cfg.positions, 100.0 * total / cfg.positions, rate,
            clock_text(elapsed).c_str(), clock_text(std::max(left, 0.0)).c_str(),
            tty ? "   " : "\n");
  }
  if (tty) fputc('\n', stderr);
  const long long total = count_records(cfg, shards);
  fprintf(stderr, "quelt-datagen: %lld positions in %s%s\n", total, cfg.out.c_str(),
          stopRequested ? " (stopped; run again to continue)" : "");
  return failed ? 1 : 0;
}
