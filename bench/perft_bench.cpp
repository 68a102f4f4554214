// Perft speed in leaf nodes per second, one thread, without the root report.
//   cmake -S . -B build -DCMAKE_BUILD_TYPE=Release -DQUELT_BENCHMARKS=ON
//   cmake --build build --target perft_bench && build/bench/perft_bench
#include <benchmark/benchmark.h>

#include "board/movegen.h"
#include "test_position.h"

namespace {

void perft_speed(benchmark::State& state, const char* fen, Depth depth) {
  TestPosition tp(fen);
  uint64_t nodes = 0;
  for (auto _ : state) {
    uint64_t n = perft_helper(tp.pos, depth);
    benchmark::DoNotOptimize(n);
    nodes += n;
  }
  state.counters["nps"] = benchmark::Counter(double(nodes), benchmark::Counter::kIsRate);
  state.counters["leaves"] = double(nodes / state.iterations());
}

BENCHMARK_CAPTURE(perft_speed, startpos_6, "rnbqkbnr/pppppppp/8/8/8/8/PPPPPPPP/RNBQKBNR w KQkq - 0 1",
                  6)
    ->Unit(benchmark::kMillisecond)
    ->MinTime(3.0);
BENCHMARK_CAPTURE(perft_speed, kiwipete_5,
                  "r3k2r/p1ppqpb1/bn2pnp1/3PN3/1p2P3/2N2Q1p/PPPBBPPP/R3K2R w KQkq - 0 1", 5)
    ->Unit(benchmark::kMillisecond)
    ->MinTime(3.0);

}  // namespace

BENCHMARK_MAIN();
