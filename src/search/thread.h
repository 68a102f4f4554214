// The pool of search threads.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <mutex>

#include "board/position.h"

struct ThreadPool {
  Position* threadPositions[512];
  int32_t threadCount;
  std::mutex createLock;                 // guards `creating`
  std::condition_variable createSignal;  // a new thread is ready
  bool creating;
  std::atomic<bool> searching;
  std::atomic<bool> sleeping;
  std::atomic<bool> stopOnPonderhit;
  std::atomic<bool> ponder;
  std::atomic<bool> stop;
  std::atomic<bool> advanceDepth;
  std::mutex sleepLock;  // guards the hand-over of `sleeping`
};

extern ThreadPool Threads;

enum ThreadActionKind { ACTION_SLEEP = 0, ACTION_SEARCH = 1, ACTION_CLEAR = 2, ACTION_EXIT = 3,
                        ACTION_WAKE = 4 };

void threads_init();
void threads_exit();
void threads_set_number(int n);
void thread_wake_up(Position* pos, int action);
void thread_wait_until_sleeping(Position* pos);
// Whether the main thread is still busy with a search; a search that has ended
// on its own is waited for (which clears `searching`) and reports false.
bool threads_search_running();
// Starts thread `index` and returns its position once the thread is ready.
Position* thread_create(int index);
// Stops and joins one thread and frees everything it owns.
void thread_destroy(Position* pos);
// Waits on pos's own wake-up condition until *flag is set; a wake-up with
// ACTION_WAKE makes the waiter look at the flag again.
void thread_wait(Position* pos, const std::atomic<bool>* flag);
// The life of a pool thread: sleep, run the action it is woken with, repeat.
void thread_idle_loop(Position* pos);
uint64_t threads_nodes_searched();
uint64_t threads_tb_hits();

// Thread 0 manages time, probes the book and prints.
inline bool is_main(const Position* pos) { return pos->threadIndex == 0; }
