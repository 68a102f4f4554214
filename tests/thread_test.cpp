// Thread pool: growing and shrinking, per-thread memory, the sleep/wake
// handshakes and the table-clear action. A hang ends the run with a failure.

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <future>
#include <memory>
#include <thread>

#include "board/bitboard.h"
#include "endgame/tables.h"
#include "eval/material.h"
#include "eval/pawns.h"
#include "search/search.h"
#include "search/thread.h"
#include "search/tt.h"
#include "watchdog.h"

namespace {

using namespace std::chrono_literals;

// Namespace-scope initialisation runs this before any test body here; the comma expression lets a
// call with no useful result serve as an initialiser.
const bool tablesReady = (tables_init(), true);

// Looks at raw bytes, so padding inside a struct must be zero too. A length of 0 gives true.
bool all_zero(const void* p, size_t bytes) {
  const unsigned char* c = static_cast<const unsigned char*>(p);
  for (size_t i = 0; i < bytes; i++)
    if (c[i]) return false;
  return true;
}

// Records the pool size before a test and returns to that size afterwards. Only the count is
// restored: a test that went through zero leaves newly created threads behind, so no Position
// pointer may be kept across tests.
class ThreadPoolTest : public ::testing::Test {
 protected:
  void SetUp() override { savedCount = Threads.threadCount; }
  void TearDown() override {
    // Copied to a local so that the lambda holds its own int instead of capturing this.
    int n = savedCount;
    within("restoring the pool", [n] { threads_set_number(n); });
  }
  static void resize(int n) {
    within("resizing the pool", [n] { threads_set_number(n); });
  }
  int savedCount = 0;
};

TEST_F(ThreadPoolTest, GrowingGivesEveryThreadItsOwnZeroedMemory) {
  // Emptying the pool first makes the next call create all four threads. Threads kept from an
  // earlier test could carry used history tables and fail the zero checks.
  resize(0);
  resize(4);
  ASSERT_EQ(Threads.threadCount, 4);
  for (int i = 0; i < 4; i++) {
    SCOPED_TRACE(i);
    Position* pos = Threads.threadPositions[i];
    ASSERT_NE(pos, nullptr);
    EXPECT_EQ(pos->threadIndex, i);
    EXPECT_EQ(pos->threadAction, ACTION_SLEEP);
    ASSERT_NE(pos->sync, nullptr);
    ASSERT_TRUE(pos->moveBuffer && pos->rootMoveList && pos->plyStack && pos->counterMoveTable &&
                pos->fromToHistory && pos->nearRootHistory && pos->captureStats &&
                pos->pawnTable && pos->materialTable);
    // The usable stack is the raw block rounded up to the next multiple of 64: a block at 0x1010
    // would give a stack at 0x1040, 48 bytes in. Both pointers are kept because the aligned one
    // need not be the address that was allocated.
    uintptr_t stack = reinterpret_cast<uintptr_t>(pos->plyStack);
    uintptr_t block = reinterpret_cast<uintptr_t>(pos->plyStackBlock);
    EXPECT_EQ(stack % 64, 0u) << "the ply stack starts on a cache line";
    EXPECT_LT(stack - block, 64u);
    EXPECT_GE(stack, block);
    // The lengths from here on are spelled out by hand and must follow the pool's allocations. A
    // length larger than the real block would make all_zero read past its end.
    EXPECT_TRUE(all_zero(pos->counterMoveTable, sizeof(Move) * 16 * 64));
    EXPECT_TRUE(all_zero(pos->fromToHistory, sizeof(int16_t) * 2 * 4096));
    EXPECT_TRUE(all_zero(pos->nearRootHistory, sizeof(int16_t) * 4 * 4096));
    EXPECT_TRUE(all_zero(pos->captureStats, sizeof(int16_t) * 16 * 64 * 8));
    EXPECT_TRUE(all_zero(pos->pawnTable, sizeof(PawnEntry) * PawnTableSize));
    EXPECT_TRUE(all_zero(pos->materialTable, sizeof(MaterialEntry) * MaterialTableSize));
    EXPECT_TRUE(all_zero(pos->rootMoveList, sizeof(RootMoves)));
    EXPECT_TRUE(all_zero(pos->plyStack, sizeof(PlyState) * 356));
    EXPECT_TRUE(all_zero(pos->moveBuffer, sizeof(ScoredMove) * 10000));
    EXPECT_EQ(pos->nodeCount, 0u);
    // Comparing with lower indices only is enough: over four threads it covers all 6 pairs once.
    for (int j = 0; j < i; j++) {
      const Position* other = Threads.threadPositions[j];
      EXPECT_NE(other, pos);
      EXPECT_NE(other->fromToHistory, pos->fromToHistory);
      EXPECT_NE(other->plyStack, pos->plyStack);
      EXPECT_NE(other->moveBuffer, pos->moveBuffer);
    }
  }
}

// Goes 4, 1, 3, 0 and then below zero. Slot 0 must hold the same Position until the pool is
// emptied, vacated slots must become null, and new threads must take the next free indices.
TEST_F(ThreadPoolTest, ShrinkingKeepsTheMainThreadUntilEmpty) {
  resize(4);
  Position* main = Threads.threadPositions[0];
  resize(1);
  EXPECT_EQ(Threads.threadCount, 1);
  EXPECT_EQ(Threads.threadPositions[0], main);
  for (int i = 1; i < 4; i++) EXPECT_EQ(Threads.threadPositions[i], nullptr);

  resize(3);
  EXPECT_EQ(Threads.threadPositions[0], main);
  EXPECT_EQ(Threads.threadPositions[2]->threadIndex, 2);

  // Set by hand with no search running, so the check below shows that emptying the pool itself
  // resets the flag.
  Threads.searching = true;
  resize(0);
  EXPECT_EQ(Threads.threadCount, 0);
  EXPECT_FALSE(Threads.searching) << "an empty pool has no search running";
  for (int i = 0; i < 3; i++) EXPECT_EQ(Threads.threadPositions[i], nullptr);

  resize(-5);
  EXPECT_EQ(Threads.threadCount, 0) << "a negative count means an empty pool";
}

TEST_F(ThreadPoolTest, ClearActionRunsOnEveryThread) {
  resize(4);
  // This copy keeps the pointers of the earlier table. It goes back into TT only after tt_free has
  // released the table allocated here, otherwise the wrong memory would be freed.
  TranspositionTable saved = TT;
  // 8 MB on four threads: every thread owns one 2 MB slice.
  within("allocating the table", [] { tt_allocate(8); });
  ASSERT_NE(TT.block, nullptr);
  // A non-zero fill is needed because a freshly allocated table may already be zero, which would
  // hide a slice that no thread cleared.
  std::memset(TT.block, 0xA5, TT.byteSize);
  within("clearing the table", [] { tt_clear(); });
  // The table size doubles as "nothing found". Otherwise the offset names the thread at fault:
  // byte 5000000 / 2097152 gives slice 2.
  size_t firstDirty = TT.byteSize;
  const unsigned char* bytes = static_cast<const unsigned char*>(TT.block);
  for (size_t i = 0; i < TT.byteSize; i++)
    if (bytes[i]) {
      firstDirty = i;
      break;
    }
  EXPECT_EQ(firstDirty, size_t(TT.byteSize)) << "slice of thread " << firstDirty / (2u << 20)
                                             << " was not cleared";
  for (int i = 0; i < 4; i++) EXPECT_EQ(Threads.threadPositions[i]->threadAction, ACTION_SLEEP);
  tt_free();
  TT = saved;
}

TEST_F(ThreadPoolTest, WakeWithoutActionStartsNothing) {
  resize(2);
  bool started = false;
  within("waking sleepers without an action", [&started] {
    // A wrongly started action would depend on timing, hence many rounds. Both threads are woken
    // before either is waited for, and the action is read only once its thread is asleep again.
    for (int round = 0; round < 1000 && !started; round++) {
      for (int i = 0; i < 2; i++) thread_wake_up(Threads.threadPositions[i], ACTION_WAKE);
      for (int i = 0; i < 2; i++) {
        thread_wait_until_sleeping(Threads.threadPositions[i]);
        started |= Threads.threadPositions[i]->threadAction != ACTION_SLEEP;
      }
    }
  });
  EXPECT_FALSE(started);
}

// Both threads are idle, so each wait can return at once and the only difference between the two
// calls is the thread index.
TEST_F(ThreadPoolTest, WaitUntilSleepingClearsSearchingOnlyForTheMainThread) {
  resize(2);
  Threads.searching = true;
  within("waiting for thread 1", [] { thread_wait_until_sleeping(Threads.threadPositions[1]); });
  EXPECT_TRUE(Threads.searching);
  within("waiting for thread 0", [] { thread_wait_until_sleeping(Threads.threadPositions[0]); });
  EXPECT_FALSE(Threads.searching);
}

// The main thread waits for "stop" on its own condition variable; the command
// loop sets the flag and wakes it without changing its action.
TEST_F(ThreadPoolTest, WakeLetsAFlagWaiterLookAgain) {
  resize(1);
  Position* main = Threads.threadPositions[0];

  std::atomic<bool> set{true};
  // Nobody sends a wake-up here, so the wait must test the flag before it sleeps.
  within("waiting on a flag that is already set", [main, &set] { thread_wait(main, &set); });

  for (int round = 0; round < 20; round++) {
    // The waiter holds references to these two locals, so it has to be joined before the round
    // ends.
    std::atomic<bool> flag{false}, returned{false};
    std::thread waiter([&] {
      thread_wait(main, &flag);
      returned = true;
    });
    for (int i = 0; i < 20; i++) {
      thread_wake_up(main, ACTION_WAKE);
      std::this_thread::yield();
    }
    // One pause is enough to expose a waiter that returns too early. Later rounds skip it, so the
    // flag may also be set before the waiter has begun to wait.
    if (round == 0) {
      std::this_thread::sleep_for(20ms);
      EXPECT_FALSE(returned) << "a wake-up with the flag clear must not end the wait";
    }
    // The flag must be set before the wake-up. In the other order the waiter could wake, see it
    // clear and go back to sleep with no further signal coming.
    flag = true;
    thread_wake_up(main, ACTION_WAKE);
    auto deadline = std::chrono::steady_clock::now() + 20s;
    while (!returned && std::chrono::steady_clock::now() < deadline) std::this_thread::sleep_for(1ms);
    if (!returned) {
      std::fprintf(stderr, "FAILED: the flag waiter missed its wake-up\n");
      // A stuck waiter cannot be joined, and destroying a joinable std::thread would call
      // std::terminate, so the process leaves without running destructors.
      std::_Exit(1);
    }
    waiter.join();
    EXPECT_EQ(main->threadAction, ACTION_SLEEP) << "the sleeping thread was not started";
  }
}

// Destroying a thread while it is still busy with an action must not leave it
// asleep with the exit request overwritten.
TEST_F(ThreadPoolTest, ExitRequestedWhileBusyIsHonoured) {
  resize(2);
  TranspositionTable saved = TT;
  within("allocating the table", [] { tt_allocate(64); });
  ASSERT_NE(TT.block, nullptr);
  for (int round = 0; round < 3; round++) {
    std::memset(TT.block, 0xFF, TT.byteSize);
    Position* pos = Threads.threadPositions[1];
    // Thread 1 clears 32 MB: give it time to wake up and get busy with that.
    thread_wake_up(pos, ACTION_CLEAR);
    // The pause makes a busy thread likely, not certain. A round in which the thread is still
    // waking or already done must pass as well.
    std::this_thread::sleep_for(1ms);
    within("destroying a busy thread", [pos] { thread_destroy(pos); });
    // thread_destroy is called directly here, so the count and the slot are corrected by hand.
    // With the count still at 2, the resize would have no missing thread to create. The new thread
    // has a new Position, which is why pos is read again each round.
    Threads.threadCount = 1;
    Threads.threadPositions[1] = nullptr;
    resize(2);
  }
  tt_free();
  TT = saved;
}

// A resize right after a search must not free records the main thread may
// still be using on its way back to sleep.
TEST_F(ThreadPoolTest, ResizingWaitsForTheMainThreadOfTheLastSearch) {
  resize(2);
  TranspositionTable saved = TT;
  within("allocating the table", [] { tt_allocate(64); });
  ASSERT_NE(TT.block, nullptr);
  std::memset(TT.block, 0xFF, TT.byteSize);
  // Thread 0 busy with its 32 MB, standing in for a search that is ending.
  Threads.searching = true;
  thread_wake_up(Threads.threadPositions[0], ACTION_CLEAR);
  resize(1);
  EXPECT_FALSE(Threads.searching);
  EXPECT_EQ(Threads.threadPositions[0]->threadAction, ACTION_SLEEP);
  // Only the first half is checked: thread 0 owns 32 of the 64 MB, and thread 1 was never told to
  // clear the rest.
  EXPECT_TRUE(all_zero(TT.block, TT.byteSize / 2)) << "the resize did not wait for thread 0";
  tt_free();
  TT = saved;
}

TEST_F(ThreadPoolTest, CountersAreSummedOverTheThreads) {
  resize(3);
  for (int i = 0; i < 3; i++) {
    // Each count lies above 32 bits, so a sum kept in a narrower type would lose the 2^40 parts.
    // The small parts add up to 1000 + 2000 + 3000 = 6000.
    Threads.threadPositions[i]->nodeCount = 1000u * (i + 1) + (uint64_t(1) << 40);
    Threads.threadPositions[i]->tbHitCount = uint64_t(i) + 7;
  }
  EXPECT_EQ(threads_nodes_searched(), 6000u + 3 * (uint64_t(1) << 40));
  EXPECT_EQ(threads_tb_hits(), 7u + 8u + 9u);
  for (int i = 0; i < 3; i++) Threads.threadPositions[i]->nodeCount = Threads.threadPositions[i]->tbHitCount = 0;
}

}  // namespace

