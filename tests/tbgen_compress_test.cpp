// The generator's compressor: whatever it chooses for the free positions, the
// engine's own decoder must read back, at every index, a value the
// constraints allow, and the very values the compressor reports.
#include <gtest/gtest.h>

#include <cstdlib>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "compress.h"
#include "tablebase/tbfile.h"

namespace {

struct CompressCase {
  const char* name;
  uint64_t size;
  int values;       // values drawn from 0 .. values - 1
  int freePercent;  // positions free to any value
  int rangePercent; // positions free up to a bound
  int period;       // > 0: fixed values repeat with this period
  int maxBlockLog2;
  int type;         // TB_WDL, TB_DTZ, TB_DTM
};

// Runs of values, or a repeating pattern, with free positions strewn over
// them, alone and in stretches.
std::vector<uint16_t> make_constraints(const CompressCase& c) {
  std::mt19937_64 rng(c.size * 31 + uint64_t(c.values));
  std::vector<uint16_t> v(c.size);
  std::vector<uint16_t> pattern(std::max(1, c.period));
  for (auto& p : pattern) p = uint16_t(rng() % uint64_t(c.values));
  uint16_t run = 0;
  for (uint64_t i = 0; i < c.size; i++) {
    if (c.period > 0) v[i] = pattern[i % uint64_t(c.period)];
    else {
      if (rng() % 12 == 0) run = uint16_t(rng() % uint64_t(c.values));
      v[i] = run;
    }
  }
  for (uint64_t i = 0; i < c.size;) {
    const int roll = int(rng() % 100);
    const uint64_t len = rng() % 4 == 0 ? 1 + rng() % 40 : 1;
    for (uint64_t k = i; k < std::min(c.size, i + len); k++) {
      if (roll < c.freePercent) v[k] = C_ANY;
      else if (roll < c.freePercent + c.rangePercent) v[k] = c_upto(std::max<int>(v[k], int(rng() % uint64_t(c.values))));
    }
    i += len;
  }
  return v;
}

bool allowed(uint16_t c, uint16_t v) {
  if (c == C_ANY) return true;
  if (c & C_UPTO) return v <= (c & 0x7FFF);
  return v == c;
}

class TbgenCompress : public ::testing::TestWithParam<CompressCase> {};

TEST_P(TbgenCompress, EngineDecoderReadsWhatTheConstraintsAllow) {
  const CompressCase c = GetParam();
  const std::vector<uint16_t> cons = make_constraints(c);
  // As the writer runs it: the first pass alone (order samples), a second
  // fitting the free values to its symbols by the longest symbol (DTM), and
  // symbols built anew, the longest four weighed by what follows (WDL, DTZ),
  // and five passes weighing eight (DTZ of five pieces).
  const std::pair<int, int> runs[] = {{0, 1}, {1, 1}, {3, 4}, {5, 8}};
  for (auto [refine, candidates] : runs) {
    SCOPED_TRACE("passes after the first: " + std::to_string(refine) +
                 ", candidates: " + std::to_string(candidates));
    std::vector<uint16_t> chosen = cons;
    const bool wdl = c.type == TB_WDL;
    PairsData p = compress_values(chosen, 0, wdl, c.maxBlockLog2, ThreadShare{3}, refine, candidates);
    ASSERT_EQ(chosen.size(), cons.size());

    // One image: header, main index, block lengths, blocks on a 64-byte
    // boundary, a few bytes the decoder may read past the last block.
    std::vector<uint8_t> image = p.header;
    const size_t indexAt = image.size();
    image.insert(image.end(), p.mainIndex.begin(), p.mainIndex.end());
    const size_t lengthsAt = image.size();
    image.insert(image.end(), p.blockLengths.begin(), p.blockLengths.end());
    while (image.size() % 64) image.push_back(0);
    const size_t blocksAt = image.size();
    image.insert(image.end(), p.blocks.begin(), p.blocks.end());
    image.resize(image.size() + 8, 0);

    const uint8_t* cursor = image.data();
    uint64_t sizes[3];
    uint8_t flags = 0;
    TbDecoder* d = setup_pairs(&cursor, image.data() + image.size(), c.size, sizes, &flags, c.type);
    ASSERT_NE(d, nullptr);
    ASSERT_EQ(sizes[0], p.mainIndex.size());
    ASSERT_EQ(sizes[1], p.blockLengths.size());
    ASSERT_EQ(sizes[2], p.blocks.size());
    d->mainIndex = image.data() + indexAt;
    d->blockLengths = image.data() + lengthsAt;
    d->blocks = image.data() + blocksAt;
    uint64_t bad = 0, firstBad = 0;
    for (uint64_t i = 0; i < c.size; i++) {
      const uint8_t* w = decompress_pairs(d, i);
      uint16_t v = 0xFFFF;
      if (w) v = wdl ? w[0] : uint16_t(w[0] | (w[1] & 15) << 8);
      if (!w || v != chosen[i] || !allowed(cons[i], v)) {
        if (!bad++) firstBad = i;
      }
    }
    free(d);
    EXPECT_EQ(bad, 0u) << "first at index " << firstBad << " of " << c.size;
  }
}

INSTANTIATE_TEST_SUITE_P(
    Sequences, TbgenCompress,
    ::testing::Values(CompressCase{"WdlRuns", 300000, 5, 25, 10, 0, 6, TB_WDL},
                      CompressCase{"WdlMostlyFree", 200000, 5, 70, 10, 0, 6, TB_WDL},
                      CompressCase{"DtzSparseWide", 250000, 300, 75, 0, 0, 10, TB_DTZ},
                      CompressCase{"DtzPattern", 200000, 20, 50, 0, 7, 10, TB_DTZ},
                      CompressCase{"DtmRanges", 150000, 60, 40, 20, 0, 10, TB_DTM},
                      CompressCase{"Short", 700, 5, 30, 20, 0, 6, TB_WDL},
                      // Thousands of values per block: main index entries
                      // more than 2^16 values apart, the last one's middle
                      // past the end.
                      CompressCase{"WdlNearlyConstant", 2200000, 2, 97, 0, 0, 6, TB_WDL}),
    [](const auto& test) { return std::string(test.param.name); });

// Once a sequence is counted whole, each merging round adjusts the pair
// counts by what its replacements break and make, inside chunks and across
// their ends: any slip changes which pairs later rounds merge. A recount in
// every round must give the very same symbols and sequence.
TEST(TbgenPairSymbols, AdjustedCountsGiveTheSymbolsOfARecount) {
  struct Case {
    const char* name;
    int values;  // values drawn from 0 .. values - 1
    int runEnd;  // a run ends with probability 1 / runEnd
    int period;  // > 0: a pattern of this period, with one value in 50 changed
  };
  const Case cases[] = {
      {"long runs of one value (overlapping pairs)", 3, 200, 0},
      {"short runs", 12, 4, 0},
      {"noise over many values", 60, 1, 0},
      {"a repeating pattern", 8, 0, 37},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::mt19937_64 rng(uint64_t(c.values) * 7 + uint64_t(c.period));
    // Several replacement chunks of 65,536, and an end inside one.
    std::vector<uint16_t> v(700001);
    std::vector<uint16_t> pattern(size_t(std::max(1, c.period)));
    for (auto& p : pattern) p = uint16_t(rng() % uint64_t(c.values));
    uint16_t run = 0;
    for (size_t i = 0; i < v.size(); i++) {
      if (c.period > 0) {
        v[i] = rng() % 50 == 0 ? uint16_t(rng() % uint64_t(c.values)) : pattern[i % pattern.size()];
      } else {
        if (rng() % uint64_t(c.runEnd) == 0) run = uint16_t(rng() % uint64_t(c.values));
        v[i] = run;
      }
    }
    const PairSymbols recounted = build_pair_symbols(v, 1, true);
    ASSERT_GT(recounted.syms.size(), size_t(c.values) + 8) << "too few merges to show anything";
    for (int threads : {1, 4}) {
      const PairSymbols adjusted = build_pair_symbols(v, threads, false);
      EXPECT_EQ(adjusted.syms, recounted.syms) << threads << " threads";
      EXPECT_EQ(adjusted.seq, recounted.seq) << threads << " threads";
    }
  }
}

// The look-ahead that weighs a step's candidates crosses stretches of free
// positions in one step instead of branch by branch; checked against trying
// every string at every position.
TEST(TbgenLookAhead, LongestAllowedStringIsTheLongestThatFits) {
  struct Case {
    const char* name;
    int values;       // values drawn from 0 .. values - 1
    int strings;      // besides one leaf per value (when leaves)
    int maxLen;
    int freePercent;  // positions free, alone or in stretches of up to 300
    int uptoPercent;  // positions free up to a bound
    bool leaves;
  };
  const Case cases[] = {
      {"few values, long free stretches", 3, 60, 40, 50, 0, true},
      {"many values, bounds", 40, 300, 12, 30, 30, true},
      {"strings of up to 256, mostly free", 4, 80, 256, 85, 5, true},
      {"no leaves: often nothing fits", 6, 40, 8, 20, 10, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::mt19937_64 rng(uint64_t(c.values) * 131 + uint64_t(c.maxLen));
    std::vector<std::vector<uint16_t>> strings;
    if (c.leaves)
      for (int v = 0; v < c.values; v++) strings.push_back({uint16_t(v)});
    for (int s = 0; s < c.strings; s++) {
      // Often an extension of one before, as pair symbols are.
      std::vector<uint16_t> str;
      if (!strings.empty() && rng() % 2) str = strings[rng() % strings.size()];
      const size_t len = std::min<size_t>(size_t(c.maxLen), str.size() + 1 + rng() % uint64_t(c.maxLen));
      while (str.size() < len) str.push_back(uint16_t(rng() % uint64_t(c.values)));
      strings.push_back(str);
    }
    std::vector<uint16_t> cons(6000);
    for (size_t i = 0; i < cons.size();) {
      const int roll = int(rng() % 100);
      const size_t len = roll < c.freePercent && rng() % 3 == 0 ? 1 + rng() % 300 : 1;
      for (size_t k = i; k < std::min(cons.size(), i + len); k++) {
        const uint16_t v = uint16_t(rng() % uint64_t(c.values));
        cons[k] = roll < c.freePercent ? C_ANY : roll < c.freePercent + c.uptoPercent ? c_upto(v) : v;
      }
      i += len;
    }
    const std::vector<int> got = longest_allowed(strings, cons);
    ASSERT_EQ(got.size(), cons.size());
    int wrong = 0;
    for (size_t i = 0; i < cons.size(); i++) {
      int want = 0;
      for (const auto& str : strings) {
        if (i + str.size() > cons.size() || int(str.size()) <= want) continue;
        bool fits = true;
        for (size_t k = 0; k < str.size() && fits; k++) fits = allowed(cons[i + k], str[k]);
        if (fits) want = int(str.size());
      }
      if (got[i] != want && wrong++ < 5) ADD_FAILURE() << "at " << i << ": " << got[i] << ", expected " << want;
    }
    EXPECT_EQ(wrong, 0);
  }
}

}  // namespace
