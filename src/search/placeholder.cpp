// Stand-in for the search and its thread pool until the real ones are
// switched on: no threads are started, "go" answers with the first legal move,
// and a ponder or infinite search holds that answer until "stop" or
// "ponderhit" wakes the main thread, as the protocol requires.
#ifndef QUELT_REAL_SEARCH

#include <cstdio>
#include <cstdlib>
#include <thread>

#include "board/movegen.h"
#include "frontend/misc.h"
#include "frontend/settings.h"
#include "frontend/uci.h"
#include "search/search.h"
#include "search/thread.h"
#include "search/tt.h"

ThreadPool Threads;
MainThreadInfo mainThread = {1.0, VALUE_INFINITE, {0, 0, 0, 0}};
int Reductions[256];
int base_ct;
std::atomic<uint64_t> breadcrumbs[1024];

namespace {

// The answer of a ponder or infinite search, printed when the main thread is woken.
struct PendingResult {
  bool pending;
  bool chess960;
  Move move;
};
PendingResult pendingResult;

void print_bestmove(Move m, bool chess960) {
  char buffer[8];
  io_lock();
  printf("bestmove %s\n", uci_move(buffer, m, chess960));
  fflush(stdout);
  io_unlock();
}

void flush_pending() {
  if (!pendingResult.pending) return;
  pendingResult.pending = false;
  print_bestmove(pendingResult.move, pendingResult.chess960);
}

}  // namespace

// --- thread pool -------------------------------------------------------------

// Records only: the placeholder runs every action synchronously on the caller.
Position* thread_create(int index) {
  Position* pos = static_cast<Position*>(calloc(1, sizeof(Position)));
  if (!pos) {
    fprintf(stderr, "Failed to allocate memory for search thread %d.\n", index);
    exit(20);
  }
  pos->threadIndex = index;
  Threads.threadPositions[index] = pos;
  return pos;
}

void thread_destroy(Position* pos) { free(pos); }

void threads_init() {
  Threads.threadCount = 1;
  thread_create(0);
}

void threads_exit() { threads_set_number(0); }

// One record per requested thread, so that a table clear is split as it will be.
void threads_set_number(int n) {
  if (n < 0) n = 0;
  if (n > 512) n = 512;
  while (Threads.threadCount < n) thread_create(Threads.threadCount++);
  while (Threads.threadCount > n) {
    int index = --Threads.threadCount;
    thread_destroy(Threads.threadPositions[index]);
    Threads.threadPositions[index] = nullptr;
  }
  if (n == 0) Threads.searching = false;
}

void thread_wake_up(Position* pos, int action) {
  if (action == ACTION_CLEAR)
    tt_clear_worker(pos->threadIndex);
  else if (action == ACTION_WAKE && pos->threadIndex == 0)
    flush_pending();
}

// Nothing runs in the background; only a held answer keeps the search alive.
void thread_wait_until_sleeping(Position* pos) {
  if (pos->threadIndex == 0 && !pendingResult.pending) Threads.searching = false;
}

void thread_wait(Position*, const std::atomic<bool>* flag) {
  while (!flag->load()) std::this_thread::yield();
}

void thread_idle_loop(Position*) {}

uint64_t threads_nodes_searched() { return 0; }

uint64_t threads_tb_hits() { return 0; }

// --- search --------------------------------------------------------------------

void start_thinking(Position* pos, bool ponderMode) {
  // A new "go" ends a held search, as "stop" would have.
  flush_pending();
  Threads.searching = false;
  Threads.sleeping = false;

  Threads.stopOnPonderhit = false;
  Threads.stop = false;
  Threads.ponder = ponderMode;

  ScoredMove list[MAX_MOVES];
  const ScoredMove* end = generate_legal(pos, list);
  const int count = Limits.searchMovesCount < 0     ? 0
                    : Limits.searchMovesCount > 256 ? 256
                                                    : Limits.searchMovesCount;
  Move best = MOVE_NONE;
  for (const ScoredMove* m = list; m < end && !best; m++) {
    bool allowed = count == 0;
    for (int i = 0; i < count && !allowed; i++) allowed = Limits.searchMoves[i] == m->move;
    if (allowed) best = m->move;
  }

  if (!Limits.infinite && !ponderMode) {
    print_bestmove(best, pos->chess960);
    return;
  }

  pendingResult = {true, pos->chess960 != 0, best};
  Threads.searching = true;
  Threads.sleeping = true;
}

void search_clear() {
  if (settings.hashSize == 0) {
    delayedSettings.clear = 1;
    return;
  }
  tt_clear();
}

void search_init() {}

void mainthread_search() {}

void thread_search(Position*) {}

void stable_sort(RootMove* first, int count) {
  auto less = [](const RootMove& a, const RootMove& b) {
    if (a.tablebaseRank != b.tablebaseRank) return a.tablebaseRank < b.tablebaseRank;
    if (a.score != b.score) return a.score < b.score;
    return a.lastScore < b.lastScore;
  };
  for (int i = 1; i < count; i++) {
    RootMove moving = first[i];
    int j = i;
    for (; j > 0 && less(first[j - 1], moving); j--) first[j] = first[j - 1];
    first[j] = moving;
  }
}

void uci_print_pv(Position*, int, Value, Value) {}

bool extract_ponder_from_tt(RootMove*, Position*) { return false; }

#endif  // !QUELT_REAL_SEARCH
