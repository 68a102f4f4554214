// Tablebase WDL probes per second on random positions of a 5-piece table
// whose file is already in memory, one thread.
//   cmake -S . -B build -DCMAKE_BUILD_TYPE=Release -DQUELT_BENCHMARKS=ON
//   cmake --build build --target tb_bench && build/bench/tb_bench [--tbpath=DIR]
// With --tbpath the files of DIR are used (KRRRvK, KRRvK, KRvK there, as the
// generator writes them, or those of --pieces=KRPkr, say, and the tables its
// captures lead to); without it the bench writes tables of that material
// whose values change in short runs, a harder case for the decoder than real
// tables. --positions=N probes 2^N positions in turn (default 10: all in the
// cache; larger sets, up to 14, miss it, as a search does; each position
// holds its own move buffer, so more would not fit in memory).
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "tablebase/tbprobe.h"
#include "tablebase/tbregistry.h"
#include "tb_files.h"
#include "test_position.h"

namespace {

std::string tbPath, material = "KRRRk";
size_t positionCount = 1024;  // a power of two
std::unique_ptr<TbTempDir> written;

// Split WDL table of a kings-pair or three-piece-lead pawnless name with
// values in runs of a few positions.
std::vector<uint8_t> synthetic(const char* name) {
  TbEntry e;
  tb_entry_from_name(&e, name);
  std::vector<uint8_t> codes = {W_KING, B_KING};
  for (const char* s = name + 1; *s != 'v'; s++)
    codes.push_back(uint8_t(make_piece(WHITE, int(strchr(PieceToChar, *s) - PieceToChar))));
  TbTestFile f;
  f.magic = tbMagic[TB_WDL];
  f.flags = 1;
  f.sides = 2;
  f.blockSizeLog2 = 6;  // short blocks, as a writer tuned for probing speed uses
  f.mainIndexBits = 6;
  TbTestSlice slice;
  slice.header.push_back(0);
  for (uint8_t c : codes) slice.header.push_back(uint8_t(c | (c << 4)));
  TbEncoding enc;
  const uint64_t size = init_enc_info(&enc, &e, slice.header.data(), 0, 0, 0);
  uint32_t x = 5;
  for (int side = 0; side < 2; side++) {
    uint16_t v = 4;
    slice.side[side].values.reserve(size);
    for (uint64_t i = 0; i < size; i++) {
      x = x * 1103515245 + 12345;
      if ((x >> 16) % 8 == 0) v = uint16_t((x >> 8) % 5);
      slice.side[side].values.push_back(v);
    }
  }
  f.slices.push_back(std::move(slice));
  return tb_write(f);
}

// A position of its own for each benchmarked FEN.
struct LightPosition {
  TestPosition root{"8/8/8/8/8/8/8/K1k5 w - - 0 1"};
  Position& pos = root.position;
  void set(const std::string& fen) { root.set(fen.c_str()); }
};

std::vector<std::unique_ptr<LightPosition>>& positions() {
  static std::vector<std::unique_ptr<LightPosition>> list;
  if (!list.empty()) return list;
  tables_init();
  if (tbPath.empty()) {
    written = std::make_unique<TbTempDir>();
    for (const char* name : {"KRRRvK", "KRRvK", "KRvK"}) written->write(std::string(name) + ".rtbw", synthetic(name));
    tbPath = written->path;
  }
  TB_init(tbPath.c_str());

  uint32_t x = 17;
  int success;
  while (list.size() < positionCount) {
    const std::string fen = random_placement_fen(material.c_str(), x);
    if (fen.empty()) continue;
    auto p = std::make_unique<LightPosition>();
    p->set(fen);
    if (!pos_is_ok(&p->pos)) continue;
    // Read the files into memory before timing.
    TB_probe_wdl(&p->pos, &success);
    if (success) list.push_back(std::move(p));
  }
  return list;
}

// The stored value only.
void wdl_table(benchmark::State& state) {
  auto& list = positions();
  size_t i = 0;
  int failed = 0;
  for (auto _ : state) {
    int success = 1;
    benchmark::DoNotOptimize(probe_wdl_table(&list[i++ & (positionCount - 1)]->pos, &success));
    failed += success == 0;
  }
  state.counters["probes/s"] = benchmark::Counter(double(state.iterations()), benchmark::Counter::kIsRate);
  state.counters["failed"] = failed;
}

// The full probe: captures resolved first.
void wdl_probe(benchmark::State& state) {
  auto& list = positions();
  size_t i = 0;
  int failed = 0;
  for (auto _ : state) {
    int success;
    benchmark::DoNotOptimize(TB_probe_wdl(&list[i++ & (positionCount - 1)]->pos, &success));
    failed += success == 0;
  }
  state.counters["probes/s"] = benchmark::Counter(double(state.iterations()), benchmark::Counter::kIsRate);
  state.counters["failed"] = failed;
}

BENCHMARK(wdl_table)->MinTime(2.0);
BENCHMARK(wdl_probe)->MinTime(2.0);

}  // namespace

int main(int argc, char** argv) {
  for (int i = 1; i < argc;) {
    std::string a = argv[i];
    if (!a.compare(0, 9, "--tbpath=")) tbPath = a.substr(9);
    else if (!a.compare(0, 9, "--pieces=")) material = a.substr(9);
    else if (!a.compare(0, 12, "--positions=")) positionCount = size_t(1) << std::clamp(std::stoi(a.substr(12)), 0, 14);
    else {
      i++;
      continue;
    }
    for (int j = i; j + 1 < argc; j++) argv[j] = argv[j + 1];
    argc--;
  }
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  TB_free();
  return 0;
}
