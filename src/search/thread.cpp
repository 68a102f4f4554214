// The pool of search threads: creation with per-thread memory, the idle loop
// and the sleep/wake handshakes.

#include "search/thread.h"

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <thread>

#include "eval/material.h"
#include "eval/pawns.h"
#include "search/search.h"
#include "search/tt.h"

ThreadPool Threads;

// The platform part of a pool thread. The condition variable serves both
// directions: the thread waits on it for an action, others wait on it for the
// thread to go back to sleep or for a flag.
struct ThreadSync {
  std::thread handle;
  std::mutex mutex;
  std::condition_variable wake;
};

namespace {

constexpr int MaxThreads = 512;
constexpr size_t PlyStackEntries = 356;
constexpr size_t MoveBufferEntries = 10000;
constexpr size_t CacheLine = 64;

[[noreturn]] void out_of_memory(int index) {
  std::fprintf(stderr, "Failed to allocate memory for search thread %d.\n", index);
  std::fflush(stderr);
  std::exit(20);
}

// Zero-filled block for count objects of T, aligned as T needs.
template <typename T>
T* zero_alloc(size_t count, int index) {
  void* p;
  if constexpr (alignof(T) > alignof(std::max_align_t)) {
    size_t bytes = (count * sizeof(T) + alignof(T) - 1) / alignof(T) * alignof(T);
    p = std::aligned_alloc(alignof(T), bytes);
    if (p) std::memset(p, 0, bytes);
  } else {
    p = std::calloc(count, sizeof(T));
  }
  if (!p) out_of_memory(index);
  return static_cast<T*>(p);
}

// Allocated on the new thread itself, so that its memory is local to it.
Position* allocate_thread_data(int index) {
  Position* pos = zero_alloc<Position>(1, index);
  pos->pawnTable = zero_alloc<PawnEntry>(PawnTableSize, index);
  pos->materialTable = zero_alloc<MaterialEntry>(MaterialTableSize, index);
  pos->counterMoveTable = reinterpret_cast<Move(*)[64]>(zero_alloc<Move>(16 * 64, index));
  pos->fromToHistory = reinterpret_cast<int16_t(*)[4096]>(zero_alloc<int16_t>(2 * 4096, index));
  pos->captureStats = reinterpret_cast<int16_t(*)[64][8]>(zero_alloc<int16_t>(16 * 64 * 8, index));
  pos->nearRootHistory = reinterpret_cast<int16_t(*)[4096]>(zero_alloc<int16_t>(4 * 4096, index));
  pos->continuationTables =
      reinterpret_cast<PieceToHistory(*)[64]>(zero_alloc<PieceToHistory>(16 * 64, index));
  pos->rootMoveList = zero_alloc<RootMoves>(1, index);

  // The ply stack is over-allocated so that its start can sit on a cache line.
  size_t stackBytes = PlyStackEntries * sizeof(PlyState) + CacheLine - 1;
  pos->plyStackBlock = std::calloc(1, stackBytes);
  if (!pos->plyStackBlock) out_of_memory(index);
  uintptr_t start = reinterpret_cast<uintptr_t>(pos->plyStackBlock);
  pos->plyStack = reinterpret_cast<PlyState*>((start + CacheLine - 1) & ~uintptr_t(CacheLine - 1));

  pos->moveBuffer = zero_alloc<ScoredMove>(MoveBufferEntries, index);
  return pos;
}

void free_thread_data(Position* pos) {
  std::free(pos->moveBuffer);
  std::free(pos->plyStackBlock);
  std::free(pos->rootMoveList);
  std::free(pos->continuationTables);
  std::free(pos->nearRootHistory);
  std::free(pos->captureStats);
  std::free(pos->fromToHistory);
  std::free(pos->counterMoveTable);
  std::free(pos->materialTable);
  std::free(pos->pawnTable);
  std::free(pos);
}

// Entry point of a new pool thread.
void thread_init(int index) {
  Position* pos = allocate_thread_data(index);
  pos->threadIndex = index;
  pos->timeCheckReset = false;
  std::atomic_thread_fence(std::memory_order_seq_cst);
  pos->nodesToTimeCheck = 0;
  pos->maxPlyReached = 0;
  pos->sync = new ThreadSync();
  Threads.threadPositions[index] = pos;

  {
    std::lock_guard<std::mutex> lock(Threads.createLock);
    Threads.creating = false;
    Threads.createSignal.notify_all();
  }

  thread_idle_loop(pos);
}

}  // namespace

Position* thread_create(int index) {
  std::unique_lock<std::mutex> lock(Threads.createLock);
  Threads.creating = true;
  std::thread handle(thread_init, index);
  Threads.createSignal.wait(lock, [] { return !Threads.creating; });
  Position* pos = Threads.threadPositions[index];
  // The new thread never touches its own handle, so it can be stored now.
  pos->sync->handle = std::move(handle);
  return pos;
}

void thread_destroy(Position* pos) {
  ThreadSync* sync = pos->sync;
  {
    std::lock_guard<std::mutex> lock(sync->mutex);
    pos->threadAction = ACTION_EXIT;
    sync->wake.notify_all();
  }
  sync->handle.join();
  delete sync;
  free_thread_data(pos);
}

void thread_idle_loop(Position* pos) {
  ThreadSync* sync = pos->sync;
  std::unique_lock<std::mutex> lock(sync->mutex);
  for (;;) {
    while (pos->threadAction == ACTION_SLEEP) {
      // Lets a waiter in thread_wait_until_sleeping see that we sleep.
      sync->wake.notify_all();
      sync->wake.wait(lock);
    }
    int action = pos->threadAction;
    if (action == ACTION_EXIT) break;

    lock.unlock();
    if (action == ACTION_CLEAR) {
      tt_clear_worker(pos->threadIndex);
    } else if (action == ACTION_SEARCH) {
      if (pos->threadIndex == 0)
        mainthread_search();
      else
        thread_search(pos);
    }
    lock.lock();

    // An exit requested while the action ran must not be lost.
    if (pos->threadAction == action) pos->threadAction = ACTION_SLEEP;
  }
}

void thread_wake_up(Position* pos, int action) {
  ThreadSync* sync = pos->sync;
  std::lock_guard<std::mutex> lock(sync->mutex);
  if (action != ACTION_WAKE) pos->threadAction = action;
  // Several parties may wait on this condition with different predicates (the
  // thread for an action, the command loop for the sleep, the main thread for
  // a flag), so wake them all and let each re-check its own.
  sync->wake.notify_all();
}

void thread_wait_until_sleeping(Position* pos) {
  ThreadSync* sync = pos->sync;
  {
    std::unique_lock<std::mutex> lock(sync->mutex);
    while (pos->threadAction != ACTION_SLEEP) sync->wake.wait(lock);
  }
  if (pos->threadIndex == 0) Threads.searching = false;
}

bool threads_search_running() {
  if (!Threads.searching) return false;
  Position* main = Threads.threadPositions[0];
  {
    std::lock_guard<std::mutex> lock(main->sync->mutex);
    if (main->threadAction != ACTION_SLEEP) return true;
  }
  // The search has ended on its own and nobody has waited for it yet.
  thread_wait_until_sleeping(main);
  return false;
}

void thread_wait(Position* pos, const std::atomic<bool>* flag) {
  ThreadSync* sync = pos->sync;
  std::unique_lock<std::mutex> lock(sync->mutex);
  while (!flag->load()) sync->wake.wait(lock);
}

void threads_init() {
  Threads.threadCount = 1;
  thread_create(0);
}

void threads_exit() { threads_set_number(0); }

void threads_set_number(int n) {
  if (n < 0) n = 0;
  if (n > MaxThreads) n = MaxThreads;
  // The main thread of a search that nobody has waited for yet may still be
  // on its way back to sleep: wait for it before freeing the records it used.
  if (Threads.searching && Threads.threadCount > 0) thread_wait_until_sleeping(Threads.threadPositions[0]);
  while (Threads.threadCount < n) {
    int index = Threads.threadCount++;
    thread_create(index);
  }
  while (Threads.threadCount > n) {
    int index = --Threads.threadCount;
    thread_destroy(Threads.threadPositions[index]);
    Threads.threadPositions[index] = nullptr;
  }
  // The reduction table depends on the logarithm of the thread count, which an
  // empty pool (shut-down) does not have.
  if (n > 0) search_init();
  if (n == 0) Threads.searching = false;
}

namespace {

// The counters are written only by their own thread; a relaxed atomic read
// keeps the sum free of torn values without slowing the writers.
uint64_t sum_over_threads(uint64_t Position::*counter) {
  uint64_t total = 0;
  for (int i = 0; i < Threads.threadCount; i++)
    if (Position* pos = Threads.threadPositions[i])
      total += std::atomic_ref<uint64_t>(pos->*counter).load(std::memory_order_relaxed);
  return total;
}

}  // namespace

uint64_t threads_nodes_searched() { return sum_over_threads(&Position::nodeCount); }
uint64_t threads_tb_hits() { return sum_over_threads(&Position::tbHitCount); }

