// Network evaluation speed, on a random network of the engine's format:
// one incremental update plus inference, inference alone, a full refresh,
// and the classical evaluation for comparison; then the "bench" command's
// nodes per second in the Classical, Hybrid and Pure modes, one thread.
//   cmake -S . -B build -DCMAKE_BUILD_TYPE=Release -DQUELT_BENCHMARKS=ON
//   cmake --build build --target nnue_bench quelt && build/bench/nnue_bench
#include <benchmark/benchmark.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "network_file.h"
#include "board/movegen.h"
#include "eval/evaluate.h"
#include "eval/material.h"
#include "eval/pawns.h"
#include "nnue/nnue.h"
#include "test_position.h"

namespace {

// Middle-game positions, where most of a search's evaluations happen.
constexpr const char* Fens[] = {
    "r3k2r/p1ppqpb1/bn2pnp1/3PN3/1p2P3/2N2Q1p/PPPBBPPP/R3K2R w KQkq - 0 10",
    "r1bq1rk1/pp2bppp/2n1pn2/3p4/2PP4/2N1PN2/PP3PPP/R2QKB1R w KQ - 0 8",
    "2rq1rk1/pb1nbppp/1p2pn2/3p4/2PP4/1PNBPN2/PB3PPP/2RQ1RK1 b - - 4 12",
    "r2qr1k1/1p1b1pbp/p2p1np1/2pP4/P1P1P3/2N2N1P/1P2BPP1/R2QR1K1 w - - 1 15",
};

// A random network in a scratch directory that goes when the program ends.
struct ScratchNetwork {
  std::string dir, path;
  ScratchNetwork() {
    char name[] = "/tmp/quelt_nnue_bench_XXXXXX";
    dir = mkdtemp(name) ? name : "";
    path = dir + "/random.nnue";
    if (dir.empty() || !write_network(path, random_network(1)))
      fprintf(stderr, "cannot write %s\n", path.c_str());
  }
  ~ScratchNetwork() {
    for (const char* suffix : {"", ".in", ".err"}) unlink((path + suffix).c_str());
    if (!dir.empty()) rmdir(dir.c_str());
  }
};

const std::string& network_path() {
  static const ScratchNetwork network;
  return network.path;
}

void setup() {
  static const bool done = [] {
    tables_init();
    if (!load_eval_file(network_path().c_str())) fprintf(stderr, "cannot load the network\n");
    return true;
  }();
  (void)done;
}

// The positions with their legal moves, accumulators computed at the root.
struct Positions {
  std::vector<std::unique_ptr<TestPosition>> boards;
  std::vector<std::vector<Move>> moves;
  std::unique_ptr<PawnEntry[]> pawns{new PawnEntry[PawnTableSize]()};
  std::unique_ptr<MaterialEntry[]> material{new MaterialEntry[MaterialTableSize]()};
  Positions() {
    setup();
    for (const char* fen : Fens) {
      boards.push_back(std::make_unique<TestPosition>(fen));
      Position* pos = boards.back()->pos;
      pos->pawnTable = pawns.get();
      pos->materialTable = material.get();
      (pos->st - 1)->accumulator.computed = false;
      nnue_evaluate(pos);
      ScoredMove list[MAX_MOVES];
      ScoredMove* end = generate_legal(pos, list);
      moves.emplace_back();
      for (ScoredMove* m = list; m < end; m++) moves.back().push_back(m->move);
    }
  }
};

// Runs work(pos) between making and unmaking each move of the sample games
// in turn, so that every iteration starts from a position whose parent holds
// a valid accumulator.
template <typename Work>
void over_moves(benchmark::State& state, Work work) {
  Positions p;
  size_t b = 0, i = 0;
  for (auto _ : state) {
    Position* pos = p.boards[b]->pos;
    const Move m = p.moves[b][i];
    do_move(pos, m);
    work(pos);
    undo_move(pos, m);
    if (++i == p.moves[b].size()) i = 0, b = (b + 1) % p.boards.size();
  }
  state.SetItemsProcessed(int64_t(state.iterations()));
}

// Make a move, evaluate it (an incremental update from the parent, then the
// inference), take it back. The move making alone is measured below.
void BM_IncrementalUpdateAndInference(benchmark::State& state) {
  over_moves(state, [](Position* pos) { benchmark::DoNotOptimize(nnue_evaluate(pos)); });
}
BENCHMARK(BM_IncrementalUpdateAndInference);

void BM_MakeUnmakeOnly(benchmark::State& state) {
  over_moves(state, [](Position* pos) { benchmark::DoNotOptimize(pos->st->key); });
}
BENCHMARK(BM_MakeUnmakeOnly);

void BM_InferenceOnly(benchmark::State& state) {
  Positions p;
  size_t b = 0;
  for (auto _ : state) {
    benchmark::DoNotOptimize(nnue_evaluate(p.boards[b]->pos));
    b = (b + 1) % p.boards.size();
  }
  state.SetItemsProcessed(int64_t(state.iterations()));
}
BENCHMARK(BM_InferenceOnly);

void BM_RefreshAndInference(benchmark::State& state) {
  Positions p;
  size_t b = 0;
  for (auto _ : state) {
    Position* pos = p.boards[b]->pos;
    (pos->st - 1)->accumulator.computed = false;
    pos->st->accumulator.computed = false;
    benchmark::DoNotOptimize(nnue_evaluate(pos));
    b = (b + 1) % p.boards.size();
  }
  state.SetItemsProcessed(int64_t(state.iterations()));
}
BENCHMARK(BM_RefreshAndInference);

void BM_ClassicalEvaluation(benchmark::State& state) {
  over_moves(state, [](Position* pos) { benchmark::DoNotOptimize(evaluate_classical(pos)); });
}
BENCHMARK(BM_ClassicalEvaluation);

// The engine's "bench" (default positions, depth 13, 16 MB, one thread) in
// one evaluation mode, run as a separate process; reports its nodes/second.
void BM_BenchCommand(benchmark::State& state, const char* mode) {
  const std::string input = "setoption name EvalFile value " + network_path() +
                            "\nsetoption name Use NNUE value Hybrid\nbench 16 1 13 default depth " +
                            mode + "\nquit\n";
  double nps = 0, nodes = 0;
  for (auto _ : state) {
    const std::string inPath = network_path() + ".in", errPath = network_path() + ".err";
    FILE* f = fopen(inPath.c_str(), "w");
    if (!f) {
      state.SkipWithError("cannot write the input");
      return;
    }
    fputs(input.c_str(), f);
    fclose(f);
    const std::string command =
        std::string("'") + QUELT_BINARY + "' < '" + inPath + "' > /dev/null 2> '" + errPath + "'";
    if (system(command.c_str()) != 0) {
      state.SkipWithError("the engine failed");
      return;
    }
    FILE* err = fopen(errPath.c_str(), "r");
    char line[256];
    while (err && fgets(line, sizeof line, err)) {
      unsigned long long v;
      if (sscanf(line, "Nodes/second : %llu", &v) == 1) nps = double(v);
      if (sscanf(line, "Nodes searched : %llu", &v) == 1) nodes = double(v);
    }
    if (err) fclose(err);
  }
  state.counters["nps"] = nps;
  state.counters["nodes"] = nodes;
}
BENCHMARK_CAPTURE(BM_BenchCommand, classical, "classical")
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_BenchCommand, hybrid, "nnue")->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_BenchCommand, pure, "pure")->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
