#include <gtest/gtest.h>

#include <sys/resource.h>
#include <unistd.h>

#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "search/thread.h"
#include "search/tt.h"

namespace {

constexpr size_t MiB = size_t(1) << 20;

// Gives each test a fresh table of its own and puts back whatever table and
// pool size the rest of the suite had.
class TTTest : public ::testing::Test {
 protected:
  void SetUp() override {
    saved = TT;
    savedThreadCount = Threads.threadCount;
    TT = TranspositionTable{};
    TT.age = 0;
  }
  void TearDown() override {
    tt_free();
    TT = saved;
    Threads.threadCount = savedThreadCount;
  }

  // A table that needs no pool threads: the worker is run directly.
  void make_table(size_t mb) {
    const int threads = Threads.threadCount;
    Threads.threadCount = 0;
    tt_allocate(mb);
    Threads.threadCount = threads;
    ASSERT_NE(TT.clusters, nullptr);
  }

  // Keys that share one cluster: only the low 16 bits (the tag) differ.
  static Key key_with_tag(Key base, uint16_t tag) { return (base & ~Key(0xFFFF)) | tag; }

  static void put(TableEntry& e, uint16_t tag, Depth depth, uint8_t age, int bound = BOUND_LOWER) {
    e = TableEntry{};
    e.tag = tag;
    e.depthPlus7 = uint8_t(depth + 7);
    e.ageBound = uint8_t(age | bound);
  }

  TranspositionTable saved;
  int savedThreadCount = 0;
};

TEST(TTLayout, FieldsSitWhereTheProbeExpectsThem) {
  EXPECT_EQ(sizeof(TableEntry), 10u);
  EXPECT_EQ(sizeof(TableCluster), 32u);
  EXPECT_EQ(offsetof(TableEntry, tag), 0u);
  EXPECT_EQ(offsetof(TableEntry, depthPlus7), 2u);
  EXPECT_EQ(offsetof(TableEntry, ageBound), 3u);
  EXPECT_EQ(offsetof(TableEntry, move), 4u);
  EXPECT_EQ(offsetof(TableEntry, value), 6u);
  EXPECT_EQ(offsetof(TableEntry, eval), 8u);
  EXPECT_EQ(offsetof(TableCluster, entry), 0u);
}

TEST_F(TTTest, AllocationSizesTheTableAndZeroesIt) {
  make_table(3);
  EXPECT_EQ(TT.numClusters, 3u * 32768);
  EXPECT_EQ(TT.byteSize, 3u * MiB);
  EXPECT_EQ(static_cast<void*>(TT.clusters), TT.block);
  // Two clusters per cache line only if the table starts on a line.
  EXPECT_EQ(reinterpret_cast<uintptr_t>(TT.block) % 64, 0u);
  const auto* bytes = reinterpret_cast<const unsigned char*>(TT.block);
  for (size_t i = 0; i < TT.byteSize; i++) ASSERT_EQ(bytes[i], 0) << "byte " << i;

  tt_free();
  EXPECT_EQ(TT.block, nullptr);
  EXPECT_EQ(TT.clusters, nullptr);
  tt_clear();  // no table: nothing to do, no crash
  EXPECT_EQ(tt_hashfull(), 0);
}

TEST_F(TTTest, ReallocationKeepsTheAge) {
  TT.age = 72;
  make_table(1);
  tt_free();
  make_table(2);
  EXPECT_EQ(TT.age, 72);
}

TEST_F(TTTest, ClusterIndexIsTheHighHalfOfTheProduct) {
  make_table(1);
  const uint32_t n = TT.numClusters;
  struct Case {
    Key key;
    uint64_t index;
  };
  const Case cases[] = {
      {0, 0},
      {0xFFFF, 0},                    // tag bits alone do not move the cluster
      {Key(1) << 63, n / 2},
      {~Key(0), n - 1},
      {0x0123456789ABCDEFull, uint64_t((unsigned __int128)0x0123456789ABCDEFull * n >> 64)},
  };
  for (const Case& c : cases)
    EXPECT_EQ(tt_cluster(c.key) - TT.clusters, ptrdiff_t(c.index)) << std::hex << c.key;
}

TEST_F(TTTest, StoreThenProbeGivesBackEveryField) {
  make_table(1);
  struct Case {
    Key key;
    Value value;
    bool pv;
    int bound;
    Depth depth;
    Move move;
    Value eval;
  };
  const Case cases[] = {
      {0x9E3779B97F4A7C15ull, -31990, true, BOUND_EXACT, 245, 0xFFFF, -32000},
      {0x2545F4914F6CDD1Dull, 31990, false, BOUND_UPPER, -6, 0x0ABC, VALUE_NONE},
      {0xD1B54A32D192ED03ull, 0, true, BOUND_LOWER, 0, make_move(SQ_E1, SQ_H1) | CASTLING, 1},
      {0x8CB92BA72F3D8DD7ull, -1, false, BOUND_NONE, -1, 1, -1},
  };
  TT.age = 40;
  for (const Case& c : cases) {
    bool found = true;
    TableEntry* e = tt_probe(c.key, &found);
    ASSERT_FALSE(found);
    tt_store(e, c.key, c.value, c.pv, c.bound, c.depth, c.move, c.eval);

    TableEntry* again = tt_probe(c.key, &found);
    ASSERT_TRUE(found);
    EXPECT_EQ(again, e);
    EXPECT_EQ(again->tag, uint16_t(c.key));
    EXPECT_EQ(tte_value(again), c.value);
    EXPECT_EQ(tte_is_pv(again), c.pv);
    EXPECT_EQ(tte_bound(again), c.bound);
    EXPECT_EQ(tte_depth(again), c.depth);
    EXPECT_EQ(tte_move(again), c.move);
    EXPECT_EQ(tte_eval(again), c.eval);
    EXPECT_EQ(again->ageBound & 0xF8, 40);
  }
}

TEST_F(TTTest, ProbeStopsAtTheFirstEmptySlot) {
  make_table(1);
  const Key key = 0x7777000000001234ull;
  TableEntry* slots = tt_cluster(key)->entry;
  put(slots[1], uint16_t(key), 5, 0);

  bool found = true;
  EXPECT_EQ(tt_probe(key, &found), &slots[0]);
  EXPECT_FALSE(found);
}

TEST_F(TTTest, HitRefreshesTheAgeButKeepsBoundAndPvFlag) {
  make_table(1);
  const Key key = 0x5555000000000042ull;
  TableEntry* slots = tt_cluster(key)->entry;
  put(slots[0], 0x1111, 3, 8);
  put(slots[1], uint16_t(key), 9, 16, BOUND_UPPER);
  slots[1].ageBound |= 4;  // pv

  TT.age = 48;
  bool found = false;
  TableEntry* e = tt_probe(key, &found);
  EXPECT_TRUE(found);
  EXPECT_EQ(e, &slots[1]);
  EXPECT_EQ(e->ageBound, 48 | 4 | BOUND_UPPER);
  EXPECT_EQ(slots[0].ageBound, 8 | BOUND_LOWER);  // the slot passed over is untouched
}

// With all three slots taken by other positions the probe names the victim:
// the least depth after 8 plies are taken off for every search of age.
TEST_F(TTTest, FullClusterGivesUpTheSlotOfLeastWorth) {
  make_table(1);
  struct Case {
    const char* name;
    uint8_t age;
    Depth depth[3];
    uint8_t slotAge[3];
    int victim;
  };
  const Case cases[] = {
      {"shallowest", 0, {10, 5, 8}, {0, 0, 0}, 1},
      {"ties keep the earlier slot", 0, {5, 5, 5}, {0, 0, 0}, 0},
      {"tie between the later slots", 0, {9, 4, 4}, {0, 0, 0}, 1},
      {"last slot", 0, {9, 8, 7}, {0, 0, 0}, 2},
      {"one search old costs eight plies", 16, {10, 17, 10}, {16, 8, 16}, 1},
      {"eight plies deeper make up for one search", 16, {10, 18, 10}, {16, 8, 16}, 0},
      {"age wraps past 255", 0, {20, 5, 20}, {248, 0, 240}, 2},
      {"a future age counts as 31 searches old", 0, {245, 1, 1}, {8, 0, 0}, 0},
  };
  const Key base = 0x3333000000000000ull;
  ASSERT_EQ(tt_cluster(key_with_tag(base, 0x0042)), tt_cluster(base));
  for (const Case& c : cases) {
    TT.age = c.age;
    TableEntry* slots = tt_cluster(base)->entry;
    for (int i = 0; i < 3; i++) put(slots[i], uint16_t(0x100 + i), c.depth[i], c.slotAge[i]);
    bool found = true;
    TableEntry* e = tt_probe(key_with_tag(base, 0x0042), &found);
    EXPECT_FALSE(found) << c.name;
    EXPECT_EQ(e - slots, c.victim) << c.name;
    // A miss leaves every slot as it was until the caller stores.
    for (int i = 0; i < 3; i++) EXPECT_EQ(slots[i].ageBound & 0xF8, c.slotAge[i]) << c.name;
  }
}

TEST_F(TTTest, StoreOverwritesOnlyWhenTheResultIsWorthIt) {
  make_table(1);
  struct Case {
    const char* name;
    bool samePosition;
    Depth newDepth;
    int newBound;
    Move newMove;
    bool replaced;
    Move resultMove;
  };
  // The slot holds depth 14, a lower bound and move 100.
  const Case cases[] = {
      {"four plies shallower keeps the entry", true, 10, BOUND_LOWER, 200, false, 200},
      {"three plies shallower replaces", true, 11, BOUND_UPPER, 200, true, 200},
      {"no move keeps the old one", true, 20, BOUND_LOWER, 0, true, 100},
      {"no move and too shallow changes nothing", true, 3, BOUND_UPPER, 0, false, 100},
      {"exact always replaces", true, -6, BOUND_EXACT, 0, true, 100},
      {"another position always replaces", false, -6, BOUND_UPPER, 0, true, 0},
  };
  const Key key = 0x4444000000000777ull;
  const Key other = key_with_tag(key, 0x0778);
  ASSERT_EQ(tt_cluster(other), tt_cluster(key));
  for (const Case& c : cases) {
    TT.age = 8;
    TableEntry* e = &tt_cluster(key)->entry[0];
    *e = TableEntry{};
    tt_store(e, key, 50, false, BOUND_LOWER, 14, 100, 60);
    TT.age = 16;
    tt_store(e, c.samePosition ? key : other, -70, true, c.newBound, c.newDepth, c.newMove, -80);

    EXPECT_EQ(tte_move(e), c.resultMove) << c.name;
    if (c.replaced) {
      EXPECT_EQ(e->tag, uint16_t(c.samePosition ? key : other)) << c.name;
      EXPECT_EQ(tte_depth(e), c.newDepth) << c.name;
      EXPECT_EQ(tte_bound(e), c.newBound) << c.name;
      EXPECT_TRUE(tte_is_pv(e)) << c.name;
      EXPECT_EQ(e->ageBound & 0xF8, 16) << c.name;
      EXPECT_EQ(tte_value(e), -70) << c.name;
      EXPECT_EQ(tte_eval(e), -80) << c.name;
    } else {
      EXPECT_EQ(tte_depth(e), 14) << c.name;
      EXPECT_EQ(tte_bound(e), BOUND_LOWER) << c.name;
      EXPECT_FALSE(tte_is_pv(e)) << c.name;
      EXPECT_EQ(e->ageBound & 0xF8, 8) << c.name;
      EXPECT_EQ(tte_value(e), 50) << c.name;
      EXPECT_EQ(tte_eval(e), 60) << c.name;
    }
  }
}

TEST(TTValues, MateAndTablebaseScoresCountFromTheNode) {
  struct Case {
    Value v;
    int ply;
    Value stored;
  };
  const Case cases[] = {
      {0, 7, 0},           {1234, 7, 1234},     {-1234, 7, -1234},
      {31507, 9, 31507},   {-31507, 9, -31507},  // largest ordinary values
      {31508, 9, 31517},   {-31508, 9, -31517},  // smallest tablebase values
      {31990, 3, 31993},   {-31990, 3, -31993},  // mates
  };
  for (const Case& c : cases) {
    EXPECT_EQ(value_to_tt(c.v, c.ply), c.stored) << c.v << " at ply " << c.ply;
    EXPECT_EQ(value_from_tt(c.stored, c.ply, 0), c.v) << c.v << " at ply " << c.ply;
  }
}

TEST(TTValues, MatesTheFiftyMoveRuleWouldCutOffAreCapped) {
  struct Case {
    Value stored;
    int ply;
    int rule50;
    Value result;
  };
  const Case cases[] = {
      {VALUE_NONE, 5, 0, VALUE_NONE},
      {31990, 5, 95, 31753},  // mate in 10 plies, only 4 left
      {31990, 5, 80, 31985},
      {31990, 5, 89, 31985},  // exactly enough plies left
      {31990, 5, 90, 31753},
      {-31990, 5, 95, -31753},
      {-31990, 5, 80, -31985},
      {-31990, 5, 89, -31985},
      {-31990, 5, 90, -31753},
      {31754, 0, 0, 31753},    // longest mate: 246 plies never fit
      {-31754, 0, 0, -31753},
      {31753, 5, 99, 31748},   // tablebase scores are not capped
      {-31753, 5, 99, -31748},
      {31600, 5, 99, 31595},
      {31507, 5, 99, 31507},
      {-31507, 5, 99, -31507},
  };
  for (const Case& c : cases)
    EXPECT_EQ(value_from_tt(c.stored, c.ply, c.rule50), c.result)
        << c.stored << " ply " << c.ply << " rule50 " << c.rule50;
}

TEST_F(TTTest, HashfullCountsOnlyEntriesOfThisSearch) {
  make_table(1);
  TT.age = 24;
  EXPECT_EQ(tt_hashfull(), 0);

  // Probing marks empty slots with the age; they must still not count.
  for (uint32_t i = 0; i < 400; i++) {
    bool found;
    tt_probe(Key((uint64_t(i) << 32) / TT.numClusters) << 32, &found);
  }
  EXPECT_EQ(tt_hashfull(), 0);

  for (uint32_t c = 0; c < 333; c++)
    for (TableEntry& e : TT.clusters[c].entry) put(e, 1, 3, 24);
  EXPECT_EQ(tt_hashfull(), 1000);

  // Only the first 333 clusters are sampled.
  for (TableEntry& e : TT.clusters[333].entry) put(e, 1, 3, 16);
  EXPECT_EQ(tt_hashfull(), 1000);

  // Half of the sample from an older search, one entry in another.
  for (uint32_t c = 0; c < 333; c++) {
    TT.clusters[c].entry[0].ageBound = 16 | BOUND_EXACT;
    if (c % 2) TT.clusters[c].entry[1].ageBound = 16 | BOUND_EXACT;
  }
  TT.clusters[0].entry[2].ageBound = 232;
  EXPECT_EQ(tt_hashfull(), (999 - 333 - 166 - 1) * 1000 / 999);

  TT.age = 16;  // the older ones now count, and the pv bit does not disturb
  TT.clusters[0].entry[0].ageBound |= 4;
  EXPECT_EQ(tt_hashfull(), (333 + 166) * 1000 / 999);
}

// Each thread clears whole 2 MiB blocks of a ceil(size / threads) slice.
TEST_F(TTTest, ClearWorkerZeroesExactlyItsSlice) {
  struct Case {
    size_t mb;
    int threads;
    size_t range[8][2];  // [start, end) in MiB per thread index
  };
  const Case cases[] = {
      {1, 1, {{0, 1}}},
      {1, 8, {{0, 1}, {1, 1}, {1, 1}, {1, 1}, {1, 1}, {1, 1}, {1, 1}, {1, 1}}},
      {5, 2, {{0, 4}, {4, 5}}},
      {6, 3, {{0, 2}, {2, 4}, {4, 6}}},
      {8, 3, {{0, 4}, {4, 8}, {8, 8}}},
      {9, 4, {{0, 4}, {4, 8}, {8, 9}, {9, 9}}},
  };
  for (const Case& c : cases) {
    make_table(c.mb);
    Threads.threadCount = c.threads;
    auto* bytes = reinterpret_cast<unsigned char*>(TT.block);
    for (int t = 0; t < c.threads; t++) {
      std::memset(bytes, 0xA5, TT.byteSize);
      tt_clear_worker(t);
      const size_t start = c.range[t][0] * MiB, end = c.range[t][1] * MiB;
      for (size_t i = 0; i < TT.byteSize; i += 4096) {
        const bool inside = i >= start && i < end;
        ASSERT_EQ(bytes[i], inside ? 0 : 0xA5)
            << c.mb << " MB, " << c.threads << " threads, thread " << t << ", byte " << i;
      }
      // The edges exactly.
      if (end > start) {
        EXPECT_EQ(bytes[start], 0);
        EXPECT_EQ(bytes[end - 1], 0);
      }
      if (start > 0) {
        EXPECT_EQ(bytes[start - 1], 0xA5);
      }
      if (end < TT.byteSize) {
        EXPECT_EQ(bytes[end], 0xA5);
      }
    }
    tt_free();
  }
}

// Runs the real pool: every thread must take part and the call returns only
// when all of them are done.
TEST_F(TTTest, ClearUsesEveryPoolThread) {
  const bool ownPool = Threads.threadCount == 0;
  if (ownPool) threads_init();
  const int before = Threads.threadCount;
  threads_set_number(3);
  ASSERT_EQ(Threads.threadCount, 3);

  make_table(5);  // slices of 2, 2 and 1 MiB
  auto* bytes = reinterpret_cast<unsigned char*>(TT.block);
  std::memset(bytes, 0x5A, TT.byteSize);
  tt_clear();
  size_t dirty = 0;
  for (size_t i = 0; i < TT.byteSize; i++) dirty += bytes[i] != 0;
  EXPECT_EQ(dirty, 0u);

  tt_free();
  if (ownPool)
    threads_exit();
  else
    threads_set_number(before);
  savedThreadCount = Threads.threadCount;
}

#if !defined(__SANITIZE_ADDRESS__)
// Caps the address space of the (forked) death-test child at its current
// size plus `spare` bytes, so that large allocations fail there for real.
void limit_address_space(size_t spare) {
  long pages = 0;
  if (FILE* f = std::fopen("/proc/self/statm", "r")) {
    if (std::fscanf(f, "%ld", &pages) != 1) pages = 0;
    std::fclose(f);
  }
  if (pages <= 0) std::exit(99);
  const rlim_t limit = rlim_t(pages) * rlim_t(sysconf(_SC_PAGESIZE)) + spare;
  const rlimit rl = {limit, limit};
  if (setrlimit(RLIMIT_AS, &rl) != 0) std::exit(98);
}

TEST(TTAllocationDeathTest, FailedAllocationHalvesTheRequest) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        Threads.threadCount = 0;  // the pool threads do not exist in the child
        tt_free();
        limit_address_space(12 * MiB);
        tt_allocate(32);
        std::fprintf(stderr, "table of %u MB\n", unsigned(TT.byteSize / MiB));
        std::exit(TT.numClusters == 8u * 32768 ? 0 : 1);
      },
      ::testing::ExitedWithCode(0),
      "Failed to allocate 32MB for the transposition table - retrying with 16MB\\.\n"
      "info string WARNING: Failed to allocate 16MB for the transposition table - retrying with "
      "8MB\\.\ntable of 8 MB");
}

TEST(TTAllocationDeathTest, NotEvenOneMegabyteIsFatal) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        Threads.threadCount = 0;
        tt_free();
        limit_address_space(256 * 1024);
        tt_allocate(2);
        std::exit(0);
      },
      ::testing::ExitedWithCode(20),
      "retrying with 1MB\\.\nFailed to allocate even the minimum 1MB for transposition table\\.\n");
}
#endif

}  // namespace
