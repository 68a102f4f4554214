// Network evaluation: feature numbering, the per-ply accumulator against a
// full refresh and against a plain reference computation, the integer
// arithmetic of the inference at its edges, the network file check with its
// messages and exit status, and where the engine finds its network (the
// shipped one is built into the binary).
#include <gtest/gtest.h>
#include <dirent.h>
#include <stdlib.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <memory>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "network_file.h"
#include "board/movegen.h"
#include "board/notation.h"
#include "core/bytes.h"
#include "endgame/endgame.h"
#include "engine_process.h"
#include "temp_dir.h"
#include "eval/evaluate.h"
#include "eval/material.h"
#include "eval/pawns.h"
#include "frontend/engine.h"
#include "frontend/ucioption.h"
#include "nnue/default_network.h"
#include "nnue/nnue.h"
#include "test_position.h"

namespace {

constexpr const char* StartFen = "rnbqkbnr/pppppppp/8/8/8/8/PPPPPPPP/RNBQKBNR w KQkq - 0 1";

Square sq(const char* s) { return make_square(s[0] - 'a', s[1] - '1'); }

// A scratch directory removed with everything in it at the end of the run.
TempDir& temp_dir() {
  static TempDir dir;
  return dir;
}

// --- the reference: the arithmetic written out plainly, on file-order weights --

struct RefAccumulator {
  int16_t values[2][FtOutputs];
};

int ref_feature(Color perspective, Square ownKing, Piece pc, Square s) {
  const bool flip = perspective == BLACK;
  const int pieceBase = color_of(pc) == perspective ? 1 : 65;
  const Square rs = flip ? 63 - s : s, rk = flip ? 63 - ownKing : ownKing;
  return rs + pieceBase + 128 * (type_of_piece(pc) - PAWN) + 641 * rk;
}

RefAccumulator ref_accumulator(const NetworkWeights& net, const Position* pos) {
  RefAccumulator acc;
  for (Color c = WHITE; c <= BLACK; c++) {
    Square king = SQ_NONE;
    for (Square s = 0; s < 64; s++)
      if (pos->board[s] == make_piece(c, KING)) king = s;
    int32_t sum[FtOutputs];
    for (int j = 0; j < FtOutputs; j++) sum[j] = net.ftBiases[j];
    for (Square s = 0; s < 64; s++) {
      const Piece pc = pos->board[s];
      if (pc == NO_PIECE || type_of_piece(pc) == KING) continue;
      const size_t f = size_t(ref_feature(c, king, pc, s));
      for (int j = 0; j < FtOutputs; j++) sum[j] += net.ftWeights[f * FtOutputs + j];
    }
    for (int j = 0; j < FtOutputs; j++) acc.values[c][j] = int16_t(uint16_t(uint32_t(sum[j])));
  }
  return acc;
}

int clamp127(int64_t v) { return v < 0 ? 0 : v > 127 ? 127 : int(v); }
int64_t floor_div64(int64_t v) { return v >= 0 ? v / 64 : -((-v + 63) / 64); }

int ref_output(const NetworkWeights& net, const RefAccumulator& acc, Color us) {
  int input[L1Inputs];
  for (int j = 0; j < FtOutputs; j++) {
    input[j] = clamp127(acc.values[us][j]);
    input[FtOutputs + j] = clamp127(acc.values[us ^ 1][j]);
  }
  int h1[L1Outputs], h2[L2Outputs];
  for (int k = 0; k < L1Outputs; k++) {
    int64_t s = net.h1Biases[k];
    for (int i = 0; i < L1Inputs; i++) s += int64_t(net.h1Weights[k * L1Inputs + i]) * input[i];
    h1[k] = clamp127(floor_div64(s));
  }
  for (int k = 0; k < L2Outputs; k++) {
    int64_t s = net.h2Biases[k];
    for (int i = 0; i < L1Outputs; i++) s += int64_t(net.h2Weights[k * L1Outputs + i]) * h1[i];
    h2[k] = clamp127(floor_div64(s));
  }
  int64_t s = net.outBias;
  for (int k = 0; k < L2Outputs; k++) s += int64_t(net.outWeights[k]) * h2[k];
  return int(s / 16);
}

// A random network written to the scratch directory and kept for the run.
struct SavedNetwork {
  NetworkWeights weights;
  std::string path;
};

const SavedNetwork& saved_network(bool extreme) {
  static std::unique_ptr<SavedNetwork> nets[2];
  auto& net = nets[extreme];
  if (!net) {
    net = std::make_unique<SavedNetwork>();
    net->weights = random_network(extreme ? 2 : 1, extreme ? extreme_ranges() : RandomRanges());
    net->path = temp_dir().file(extreme ? "extreme.nnue" : "typical.nnue");
    EXPECT_TRUE(write_network(net->path, net->weights));
  }
  return *net;
}

void install(const SavedNetwork& net) { ASSERT_TRUE(load_eval_file(net.path.c_str())) << net.path; }

std::string accumulator_mismatch(const Accumulator& acc, const RefAccumulator& ref) {
  for (int c = 0; c < 2; c++)
    for (int j = 0; j < FtOutputs; j++)
      if (acc.values[c][j] != ref.values[c][j])
        return "perspective " + std::to_string(c) + " neuron " + std::to_string(j) + ": " +
               std::to_string(acc.values[c][j]) + " instead of " + std::to_string(ref.values[c][j]);
  return "";
}

// --- feature numbering ---------------------------------------------------------------

TEST(NnueFeatures, IndicesOfSinglePieces) {
  struct Case {
    const char* fen;
    Color perspective;
    int32_t index;
  };
  const Case cases[] = {
      // Black pawn e7, black king e8, seen by Black: 11 + 1 + 641 * 3.
      {"4k3/4p3/8/8/8/8/8/4K3 w - - 0 1", BLACK, 1935},
      // White pawn e2, white king e1, seen by White: 12 + 1 + 641 * 4.
      {"4k3/8/8/8/8/8/4P3/4K3 w - - 0 1", WHITE, 2577},
      // The opponent's queen: d8 seen by White with its king on a1.
      {"3q3k/8/8/8/8/8/8/K7 b - - 0 1", WHITE, 59 + 577},
      // A white knight g1 seen by Black (king h8, turned to a1): 57 + 193.
      {"7k/8/8/8/8/8/8/K5N1 w - - 0 1", BLACK, 57 + 193},
      // Own rook h8 seen by Black with its king on h1: 0 + 385 + 641 * 56.
      {"7r/8/8/8/8/8/8/K6k w - - 0 1", BLACK, 385 + 641 * 56},
  };
  for (const Case& c : cases) {
    TestPosition tp(c.fen);
    FeatureList list{};
    half_kp_append_active_indices(tp.pos, c.perspective, &list);
    ASSERT_EQ(list.size, 1) << c.fen;
    EXPECT_EQ(list.values[0], c.index) << c.fen;
  }
}

TEST(NnueFeatures, ActiveListsFollowTheBoard) {
  TestPosition kings("8/8/3k4/8/8/4K3/8/8 w - - 0 1");
  FeatureList bare[2] = {};
  append_active_indices(kings.pos, bare);
  EXPECT_EQ(bare[0].size, 0);
  EXPECT_EQ(bare[1].size, 0);

  // Every piece but the kings, in the order of their squares from a1 up.
  TestPosition tp("r3k2r/p1ppqpb1/bn2pnp1/3PN3/1p2P3/2N2Q1p/PPPBBPPP/R3K2R w KQkq - 0 1");
  FeatureList full[2] = {};
  append_active_indices(tp.pos, full);
  for (Color c = WHITE; c <= BLACK; c++) {
    std::vector<int32_t> expected;
    for (Square s = 0; s < 64; s++) {
      const Piece pc = tp.pos->board[s];
      if (pc != NO_PIECE && type_of_piece(pc) != KING)
        expected.push_back(ref_feature(c, king_square(tp.pos, c), pc, s));
    }
    EXPECT_EQ(std::vector<int32_t>(full[c].values, full[c].values + full[c].size), expected)
        << "perspective " << c;
  }
}

// Which features one move removes and adds, per perspective, and when a
// perspective must start again from the biases.
TEST(NnueFeatures, ChangedIndicesByMoveKind) {
  struct Case {
    const char* fen;
    const char* from;
    const char* to;
    Move type;
    PieceType promotion;
    bool reset[2];
    int removed[2], added[2];  // list sizes; a reset perspective lists all its pieces as added
  };
  const Case cases[] = {
      {StartFen, "g1", "f3", NORMAL, 0, {false, false}, {1, 1}, {1, 1}},
      {"r3k2r/8/8/8/8/8/8/R3K2R w KQkq -", "e1", "h1", CASTLING, 0, {true, false}, {0, 1}, {4, 1}},
      {"r3k2r/8/8/8/8/8/8/R3K2R b KQkq -", "e8", "a8", CASTLING, 0, {false, true}, {1, 0}, {1, 4}},
      {"4k3/8/8/8/8/8/4q3/4K3 w - -", "e1", "e2", NORMAL, 0, {true, false}, {0, 1}, {0, 0}},
      {"4k3/8/8/3pP3/8/8/8/4K3 w - d6", "e5", "d6", EN_PASSANT, 0, {false, false}, {2, 2}, {1, 1}},
      {"1r2k3/P7/8/8/8/8/8/4K3 w", "a7", "b8", PROMOTION, QUEEN, {false, false}, {2, 2}, {1, 1}},
      {"4k3/8/8/8/8/8/p7/4K3 b - -", "a2", "a1", PROMOTION, KNIGHT, {false, false}, {1, 1}, {1, 1}},
  };
  for (const Case& c : cases) {
    TestPosition tp(c.fen);
    Move m = c.type == PROMOTION ? make_promotion(sq(c.from), sq(c.to), c.promotion)
                                 : make_special(c.type, sq(c.from), sq(c.to));
    ASSERT_TRUE(is_pseudo_legal(tp.pos, m) && is_legal(tp.pos, m))
        << c.fen << " " << c.from << c.to;
    do_move(tp.pos, m);
    FeatureList removed[2] = {}, added[2] = {};
    bool reset[2];
    append_changed_indices(tp.pos, removed, added, reset);
    for (int p = 0; p < 2; p++) {
      EXPECT_EQ(reset[p], c.reset[p]) << c.fen << " perspective " << p;
      EXPECT_EQ(removed[p].size, c.removed[p]) << c.fen << " perspective " << p;
      EXPECT_EQ(added[p].size, c.added[p]) << c.fen << " perspective " << p;
    }
  }
}

// --- loading ---------------------------------------------------------------------------

TEST(NnueLoad, WeightsLandWhereTheFileSaysAndHiddenRowsAreTransposed) {
  const SavedNetwork& net = saved_network(false);
  install(net);
  ASSERT_TRUE(nnue_ready());
  EXPECT_EQ(uintptr_t(ft_biases) % 64, 0u);
  EXPECT_EQ(uintptr_t(ft_weights) % 64, 0u);
  EXPECT_EQ(uintptr_t(hidden1_weights) % 64, 0u);

  const std::vector<uint8_t> image = network_image(net.weights);
  EXPECT_EQ(0, memcmp(ft_biases, net.weights.ftBiases.data(), 2 * FtOutputs));
  EXPECT_EQ(0, memcmp(ft_weights, net.weights.ftWeights.data(), net.weights.ftWeights.size() * 2));
  for (int k = 0; k < L1Outputs; k++)
    for (int i = 0; i < L1Inputs; i++)
      ASSERT_EQ(uint8_t(hidden1_weights[i * 32 + k]), image[21005125 + size_t(k) * 512 + i])
          << "input " << i << " neuron " << k;
  for (int k = 0; k < L2Outputs; k++)
    for (int i = 0; i < L1Outputs; i++)
      ASSERT_EQ(hidden2_weights[i * 32 + k], net.weights.h2Weights[k * 32 + i]);
  for (int k = 0; k < 32; k++) {
    EXPECT_EQ(hidden1_biases[k], net.weights.h1Biases[k]);
    EXPECT_EQ(hidden2_biases[k], net.weights.h2Biases[k]);
    EXPECT_EQ(output_weights[k], net.weights.outWeights[k]);
  }
  EXPECT_EQ(output_biases[0], net.weights.outBias);
}

// Every corruption is refused and leaves the installed network in place.
TEST(NnueLoad, DamagedFilesAreRefusedAndNothingIsInstalled) {
  const SavedNetwork& good = saved_network(false);
  const SavedNetwork& other = saved_network(true);
  install(good);
  const int16_t* weightsBefore = ft_weights;
  const int32_t outBefore = output_biases[0];
  const int8_t h1Before = hidden1_weights[5];

  struct Damage {
    const char* name;
    void (*apply)(std::vector<uint8_t>&);
  };
  const Damage damages[] = {
      {"one byte short", [](std::vector<uint8_t>& b) { b.pop_back(); }},
      {"one byte long", [](std::vector<uint8_t>& b) { b.push_back(0); }},
      {"empty", [](std::vector<uint8_t>& b) { b.clear(); }},
      {"version", [](std::vector<uint8_t>& b) { b[0] ^= 1; }},
      {"network hash", [](std::vector<uint8_t>& b) { b[7] ^= 0x80; }},
      {"description length 176", [](std::vector<uint8_t>& b) { b[8] = 176; }},
      {"description length 177 + 2^8", [](std::vector<uint8_t>& b) { b[9] = 1; }},
      {"transformer hash", [](std::vector<uint8_t>& b) { b[189] ^= 4; }},
      {"hidden-layer hash", [](std::vector<uint8_t>& b) { b[21004993 + 3] ^= 0x10; }},
  };
  // Damaged copies of a different network, so that an install would show.
  const std::vector<uint8_t> image = network_image(other.weights);
  for (const Damage& d : damages) {
    std::vector<uint8_t> bytes = image;
    d.apply(bytes);
    EXPECT_FALSE(verify_net(bytes.data(), bytes.size())) << d.name;
    const std::string path = temp_dir().file("damaged.nnue");
    ASSERT_TRUE(write_file(path, bytes));
    EXPECT_FALSE(load_eval_file(path.c_str())) << d.name;
    EXPECT_EQ(ft_weights, weightsBefore) << d.name;
    EXPECT_EQ(output_biases[0], outBefore) << d.name;
    EXPECT_EQ(hidden1_weights[5], h1Before) << d.name;
  }
  EXPECT_TRUE(verify_net(image.data(), image.size()));
  EXPECT_FALSE(load_eval_file(temp_dir().file("missing.nnue").c_str()));
  EXPECT_FALSE(load_eval_file(temp_dir().path.c_str()));  // a directory
  EXPECT_TRUE(nnue_ready());
}

// The options as the command loop applies them: the path is compared, not
// the file, and the classical mode touches no file at all.
TEST(NnueLoad, OptionsSelectModeAndReloadOnlyOnANewPath) {
  engine_init();
  const SavedNetwork& a = saved_network(false);
  const SavedNetwork& b = saved_network(true);
  const std::string path = temp_dir().file("current.nnue");
  ASSERT_TRUE(write_network(path, a.weights));
  ASSERT_TRUE(option_set_by_name("EvalFile", path.c_str()));
  ASSERT_TRUE(option_set_by_name("Use NNUE", "Pure"));
  free(loadedFile);
  loadedFile = nullptr;
  nnue_init();
  EXPECT_EQ(useNNUE, 1);
  ASSERT_STREQ(loadedFile, path.c_str());
  EXPECT_EQ(output_biases[0], a.weights.outBias);

  // Same path, new content: not read again.
  ASSERT_TRUE(write_network(path, b.weights));
  ASSERT_TRUE(option_set_by_name("Use NNUE", "Hybrid"));
  nnue_init();
  EXPECT_EQ(useNNUE, 0);
  EXPECT_EQ(output_biases[0], a.weights.outBias);

  // Classical with a path that does not exist: no error, network kept.
  const std::string missing = temp_dir().file("no-such.nnue");
  ASSERT_TRUE(option_set_by_name("EvalFile", missing.c_str()));
  ASSERT_TRUE(option_set_by_name("Use NNUE", "Classical"));
  nnue_init();
  EXPECT_EQ(useNNUE, 2);
  EXPECT_TRUE(nnue_ready());
  EXPECT_STREQ(loadedFile, path.c_str());

  // A different spelling of the same file is a new path: read again.
  const std::string respelled = temp_dir().path + "/./current.nnue";
  ASSERT_TRUE(option_set_by_name("EvalFile", respelled.c_str()));
  ASSERT_TRUE(option_set_by_name("Use NNUE", "pure"));
  nnue_init();
  EXPECT_EQ(useNNUE, 1);
  EXPECT_STREQ(loadedFile, respelled.c_str());
  EXPECT_EQ(output_biases[0], b.weights.outBias);

  ASSERT_TRUE(option_set_by_name("Use NNUE", "Classical"));
  ASSERT_TRUE(option_set_by_name("EvalFile", option_default_string_value(OPT_EVAL_FILE)));
  nnue_init();
  EXPECT_EQ(useNNUE, 2);
}

// --- exactness of the accumulator and the inference -----------------------------------

// Random games that favour the moves with the most involved feature changes.
struct GameStats {
  int evaluations = 0, refreshes = 0, captures = 0, enPassant = 0, promotionCaptures = 0,
      promotions = 0, kingSide = 0, queenSide = 0, kingMoves = 0, nullMoves = 0;
};

Move pick_move(const Position* pos, ScoredMove* begin, ScoredMove* end, std::mt19937_64& rng) {
  std::vector<Move> special, captures, all;
  for (ScoredMove* m = begin; m < end; m++) {
    all.push_back(m->move);
    if (type_of_move(m->move) != NORMAL)
      special.push_back(m->move);
    else if (is_capture(pos, m->move))
      captures.push_back(m->move);
  }
  const int roll = int(rng() % 8);
  const std::vector<Move>& from = roll < 5 && !special.empty()    ? special
                                  : roll < 7 && !captures.empty() ? captures
                                                                  : all;
  return from[rng() % from.size()];
}

void check_games(const SavedNetwork& net, const char* fen, bool chess960, int games, int plies,
                 uint64_t seed, GameStats* stats) {
  std::mt19937_64 rng(seed);
  for (int g = 0; g < games; g++) {
    TestPosition tp(fen, chess960);
    Position* pos = tp.pos;
    (pos->st - 1)->accumulator.computed = false;
    for (int ply = 0; ply < plies; ply++) {
      // Most plies are evaluated, so most updates are incremental; the rest
      // leave a gap that forces a full refresh later.
      const bool previousComputed = (pos->st - 1)->accumulator.computed;
      if (rng() % 6 != 0) {
        const Value v = nnue_evaluate(pos);
        const RefAccumulator ref = ref_accumulator(net.weights, pos);
        ASSERT_EQ(accumulator_mismatch(pos->st->accumulator, ref), "")
            << fen_of(*pos) << (previousComputed ? " (incremental)" : " (refresh)");
        ASSERT_EQ(v, ref_output(net.weights, ref, stm(pos))) << fen_of(*pos);

        // The same position set up afresh is refreshed in full.
        TestPosition fresh(fen_of(*pos).c_str(), chess960);
        (fresh.pos->st - 1)->accumulator.computed = false;
        ASSERT_EQ(nnue_evaluate(fresh.pos), v) << fen_of(*pos);
        ASSERT_EQ(0, memcmp(fresh.pos->st->accumulator.values, pos->st->accumulator.values,
                            sizeof(Accumulator::values)));
        stats->evaluations++;
        stats->refreshes += !previousComputed;
      }

      ScoredMove moves[MAX_MOVES];
      ScoredMove* end = generate_legal(pos, moves);
      if (end == moves) break;
      if (!checkers(pos) && rng() % 16 == 0) {
        // A null move keeps the accumulator; the reply must still be right.
        do_null_move(pos);
        stats->nullMoves++;
        continue;
      }
      const Move m = pick_move(pos, moves, end, rng);
      const Piece moving = piece_on(pos, from_sq(m));
      if (type_of_move(m) == CASTLING)
        (to_sq(m) > from_sq(m) ? stats->kingSide : stats->queenSide)++;
      else if (type_of_piece(moving) == KING)
        stats->kingMoves++;
      if (type_of_move(m) == EN_PASSANT) stats->enPassant++;
      if (type_of_move(m) == PROMOTION) {
        stats->promotions++;
        stats->promotionCaptures += !is_empty(pos, to_sq(m));
      }
      if (is_capture(pos, m)) stats->captures++;
      do_move(pos, m);
    }
  }
}

struct GameStart {
  const char* fen;
  bool chess960;
};
constexpr GameStart GameStarts[] = {
    {StartFen, false},
    {"r3k2r/p1ppqpb1/bn2pnp1/3PN3/1p2P3/2N2Q1p/PPPBBPPP/R3K2R w KQkq - 0 1", false},
    {"rnbqkbnr/ppp1p1pp/8/3pPp2/8/8/PPPP1PPP/RNBQKBNR w KQkq f6 0 3", false},
    {"r1b1k2r/1P3ppp/8/8/8/8/1p3PPP/R1B1K2R w KQkq - 0 1", false},
    {"2r1k2r/1P3pPp/8/3pP3/8/8/1p2P1P1/R3K1R1 w Qk d6 0 1", false},
    {"bqnb1rkr/pp3ppp/3ppn2/2p5/5P2/P2P4/NPP1P1PP/BQ1BNRKR w HFhf - 2 9", true},
};

void check_network(bool extreme, int gamesPerStart, int plies) {
  const SavedNetwork& net = saved_network(extreme);
  install(net);
  GameStats stats;
  uint64_t seed = extreme ? 1000 : 1;
  for (const GameStart& s : GameStarts) {
    check_games(net, s.fen, s.chess960, gamesPerStart, plies, seed++, &stats);
    if (testing::Test::HasFatalFailure()) return;
  }
  // The games really went through every kind of feature change.
  EXPECT_GT(stats.evaluations, 200);
  EXPECT_GT(stats.refreshes, 20);
  EXPECT_GT(stats.captures, 20);
  EXPECT_GT(stats.enPassant, 0);
  EXPECT_GT(stats.promotionCaptures, 0);
  EXPECT_GT(stats.promotions, stats.promotionCaptures);
  EXPECT_GT(stats.kingSide, 0);
  EXPECT_GT(stats.queenSide, 0);
  EXPECT_GT(stats.kingMoves, 0);
  EXPECT_GT(stats.nullMoves, 0);
}

TEST(NnueExactness, RandomGamesMatchRefreshAndReference) { check_network(false, 3, 60); }

// Full-range weights: the 16-bit sums wrap and the hidden sums saturate.
TEST(NnueExactness, FullRangeWeightsMatchRefreshAndReference) { check_network(true, 3, 60); }

TEST(NnueExactness, DeepManyGames) {
  check_network(false, 30, 120);
  check_network(true, 30, 120);
}

TEST(NnueExactness, TwoKingsGiveTheBiases) {
  const SavedNetwork& net = saved_network(true);
  install(net);
  TestPosition tp("8/8/3k4/8/8/4K3/8/8 b - - 0 1");
  (tp.pos->st - 1)->accumulator.computed = false;
  nnue_evaluate(tp.pos);
  for (int c = 0; c < 2; c++)
    EXPECT_EQ(0, memcmp(tp.pos->st->accumulator.values[c], net.weights.ftBiases.data(),
                        2 * FtOutputs));
}

// --- the arithmetic at its edges ---------------------------------------------------------

// A network that passes one value along a single path: feature-transformer
// bias 0 -> input 0 -> hidden-1 neuron 0 (weight 1) -> hidden-2 neuron 0
// (weight 64, an exact copy) -> output (weight 16, an exact copy). Evaluated
// on two bare kings, so the accumulator is the biases.
struct PathNetwork {
  int ftBias0 = 0;
  int h1Bias0 = 0;
  int outBias = 0;
  int outWeight0 = 16;
};

int evaluate_path(const PathNetwork& p) {
  static std::vector<uint8_t> image = [] {
    NetworkWeights net;
    std::fill(net.ftWeights.begin(), net.ftWeights.end(), int16_t(0));
    net.h1Weights[0 * L1Inputs + 0] = 1;
    net.h2Weights[0 * L1Outputs + 0] = 64;
    return network_image(net);
  }();
  // Only the few words of the path change from case to case.
  write_le16(&image[NnueOffsetFtBiases], uint16_t(p.ftBias0));
  write_le32(&image[NnueOffsetH1Biases], uint32_t(p.h1Bias0));
  write_le32(&image[NnueOffsetOutBias], uint32_t(p.outBias));
  image[NnueOffsetOutWeights] = uint8_t(p.outWeight0);
  EXPECT_TRUE(verify_net(image.data(), image.size()));
  EXPECT_TRUE(init_weights(image.data()));
  TestPosition tp("8/8/3k4/8/8/4K3/8/8 w - - 0 1");
  (tp.pos->st - 1)->accumulator.computed = false;
  return nnue_evaluate(tp.pos);
}

TEST(NnueArithmetic, ClampsShiftsAndDivisions) {
  struct Case {
    const char* what;
    PathNetwork net;
    int expected;
  };
  const Case cases[] = {
      // Accumulator value -> input byte, read through a hidden bias of 640
      // (input x gives (x + 640) >> 6).
      {"accumulator -5 enters as 0", {-5, 640}, 10},
      {"accumulator 130 enters as 127", {130, 640}, 11},
      {"accumulator 300 enters as 127", {300, 640}, 11},
      {"accumulator -32768 enters as 0", {-32768, 640}, 10},
      {"accumulator 127 enters as 127", {127, 640}, 11},
      {"accumulator 1 enters as 1", {1, 63}, 1},
      // Hidden sum -> byte.
      {"hidden sum -1 gives 0", {0, -1}, 0},
      {"hidden sum 63 gives 0", {0, 63}, 0},
      {"hidden sum 64 gives 1", {0, 64}, 1},
      {"hidden sum 8127 gives 126", {0, 8127}, 126},
      {"hidden sum 8191 gives 127", {0, 8191}, 127},
      {"hidden sum 8192 gives 127", {0, 8192}, 127},
      {"hidden sum 2^30 gives 127", {0, 1 << 30}, 127},
      {"hidden sum -2^30 gives 0", {0, -(1 << 30)}, 0},
      // Output sum -> value, truncated toward zero.
      {"output 31 gives 1", {0, 0, 31, 0}, 1},
      {"output -31 gives -1", {0, 0, -31, 0}, -1},
      {"output 15 gives 0", {0, 0, 15, 0}, 0},
      {"output -17 gives -1", {0, 0, -17, 0}, -1},
      {"output -16 gives -1", {0, 0, -16, 0}, -1},
      {"output weight -128 on 127", {0, 8191, 0, -128}, -1016},
  };
  for (const Case& c : cases) EXPECT_EQ(evaluate_path(c.net), c.expected) << c.what;
}

// --- the evaluation entry in the network modes -------------------------------------------

// A position with the tables the classical evaluation needs.
struct EvalBoard {
  TestPosition tp;
  std::unique_ptr<PawnEntry[]> pawns{new PawnEntry[PawnTableSize]()};
  std::unique_ptr<MaterialEntry[]> material{new MaterialEntry[MaterialTableSize]()};
  explicit EvalBoard(const char* fen) : tp(fen) {
    tp.pos->pawnTable = pawns.get();
    tp.pos->materialTable = material.get();
  }
  // The value of evaluate() in a mode at a node count, on a fresh accumulator.
  Value evaluate_in(int mode, uint64_t nodes) {
    useNNUE = mode;
    tp.pos->nodeCount = nodes;
    tp.pos->st->accumulator.computed = false;
    const Value v = evaluate(tp.pos);
    useNNUE = 2;
    return v;
  }
};

// A network whose output is `value` on every position: all layers but the
// output bias are silent.
void install_constant_network(int value) { ASSERT_EQ(evaluate_path({0, 0, value * 16, 0}), value); }

TEST(NnueEvaluate, PureModeScalesDampsAndClamps) {
  struct Case {
    const char* fen;
    int network;
    Value expected;
  };
  const Case cases[] = {
      {StartFen, -3, -3 * 5 / 4 + 28},  // -3 * 5 / 4 truncates to -3
      {StartFen, 100, 153},
      {StartFen, -100, -97},
      {"rnbqkbnr/pppppppp/8/8/8/8/PPPPPPPP/RNBQKBNR w KQkq - 50 40", 100, 76},
      {"rnbqkbnr/pppppppp/8/8/8/8/PPPPPPPP/RNBQKBNR w KQkq - 50 40", -100, -48},
      {"rnbqkbnr/pppppppp/8/8/8/8/PPPPPPPP/RNBQKBNR w KQkq - 100 80", 5000, 0},
      {StartFen, 1 << 26, 31507},
      {StartFen, -(1 << 26), -31507},
  };
  for (const Case& c : cases) {
    install_constant_network(c.network);
    EvalBoard board(c.fen);
    EXPECT_EQ(board.evaluate_in(1, 0), c.expected) << c.fen << " network " << c.network;
  }
}

// Which evaluation the hybrid mode takes, for all sixteen low node-count
// patterns; the network answers 777 (before its material scaling) everywhere,
// far from any classical value of these positions.
TEST(NnueEvaluate, HybridModeChoosesByMaterialAndNodeSample) {
  // SAMPLED_*: that evaluation at the sampled nodes, the other one elsewhere.
  enum Source { NETWORK, CLASSICAL, SAMPLED_CLASSICAL, SAMPLED_NETWORK };
  struct Case {
    const char* what;
    const char* fen;
    Source source;
  };
  const Case cases[] = {
      {"balanced opening", StartFen, NETWORK},
      {"a pawn up", "rnbqkbnr/1ppppppp/8/8/8/8/PPPPPPPP/RNBQKBNR w KQkq - 0 1", SAMPLED_CLASSICAL},
      {"queen up", "4k3/8/8/8/8/8/8/3QK3 w - - 0 1", CLASSICAL},
      {"two knights cannot win", "8/8/8/4k3/8/8/8/2NNK3 b - - 0 1", NETWORK},
      {"opposite bishops, three pawns up", "8/8/4k3/8/2PPP3/8/3BK3/5b2 w - - 0 1", SAMPLED_NETWORK},
      {"same bishops, three pawns up", "8/8/4k3/8/2PPP3/8/3BK3/4b3 w - - 0 1", CLASSICAL},
  };
  install_constant_network(777);
  for (const Case& c : cases) {
    EvalBoard board(c.fen);
    Position* pos = board.tp.pos;
    const int npm = non_pawn_material(pos);
    const Value network = Value(777 * (npm / 32 + 1024) / 1024 + 28);
    const Value classical = evaluate_classical(pos);
    const int damp = 100 - rule50_count(pos);
    ASSERT_NE(classical, network) << c.what;
    for (uint64_t nodes = 0; nodes < 16; nodes++) {
      const bool sampled = (nodes & 0xB) == 0;
      const bool expectClassical = c.source == CLASSICAL ||
                                   (c.source == SAMPLED_CLASSICAL && sampled) ||
                                   (c.source == SAMPLED_NETWORK && !sampled);
      const Value expected = (expectClassical ? classical : network) * damp / 100;
      EXPECT_EQ(board.evaluate_in(0, 1000 * 16 + nodes), expected)
          << c.what << ", node count ending in " << nodes << ", classical " << classical;
    }
  }
}

// --- the engine process: messages, exit status, one network per process ----------------

std::string eval_file_commands(const std::string& path, const char* mode) {
  return "setoption name EvalFile value " + path + "\nsetoption name Use NNUE value " + mode + "\n";
}

// A run that could not load the network named by the "EvalFile" value
// `evalFile`: the three error lines, exit status 20, nothing after them.
void expect_failed_load(const EngineRun& run, const std::string& evalFile) {
  EXPECT_EQ(run.exitCode, 20) << evalFile;
  const std::string expected = "info string ERROR: The network file " + evalFile +
                               " was not loaded successfully.\n"
                               "info string ERROR: The default net can be downloaded from:\n"
                               "info string ERROR: https://networks.invalid/api/nn/" +
                               std::string(DefaultNetworkName) + "\n";
  EXPECT_NE(run.out.find(expected), std::string::npos) << run.out;
  EXPECT_EQ(run.out.find("readyok"), std::string::npos) << run.out;
}

void expect_load_failure(const std::string& path, const char* mode) {
  expect_failed_load(run_engine(eval_file_commands(path, mode) + "isready\n"), path);
}

TEST(NnueEngine, UnloadableNetworkEndsTheProgram) {
  expect_load_failure(temp_dir().file("missing.nnue"), "Pure");

  std::vector<uint8_t> bytes = network_image(saved_network(false).weights);
  bytes.pop_back();
  const std::string shortFile = temp_dir().file("short.nnue");
  ASSERT_TRUE(write_file(shortFile, bytes));
  expect_load_failure(shortFile, "Hybrid");

  bytes.push_back(0);
  bytes[21004993] ^= 1;  // hidden-layer hash
  const std::string badHash = temp_dir().file("badhash.nnue");
  ASSERT_TRUE(write_file(badHash, bytes));
  expect_load_failure(badHash, "Hybrid");
}

TEST(NnueEngine, ModesAndTheirReports) {
  const std::string path = saved_network(false).path;
  // Classical never touches the file, missing or not.
  EngineRun classical =
      run_engine(eval_file_commands(temp_dir().file("missing.nnue"), "Classical") +
                 "isready\ngo depth 2\nisready\n");
  EXPECT_EQ(classical.exitCode, 0);
  EXPECT_NE(classical.out.find("info string Classical evaluation enabled.\n"), std::string::npos);
  EXPECT_EQ(classical.out.find("ERROR"), std::string::npos) << classical.out;

  for (const char* mode : {"Pure", "Hybrid"}) {
    EngineRun run = run_engine(eval_file_commands(path, mode) + "isready\ngo depth 6\nisready\n");
    EXPECT_EQ(run.exitCode, 0) << mode;
    EXPECT_NE(run.out.find("info string " + std::string(mode) + " NNUE evaluation using " + path +
                           " enabled.\n"),
              std::string::npos)
        << run.out;
    EXPECT_NE(run.out.find("bestmove"), std::string::npos) << run.out;
  }
}

// The network in nets/ is the "EvalFile" default, is named by its SHA-256 as
// the format's convention has it, and the engine finds it with no set-up:
// the binary carries it.
TEST(NnueEngine, ShippedNetworkIsTheDefaultAndLoadsWithNoSetUp) {
  std::vector<std::string> shipped;
  if (DIR* d = opendir(QUELT_SOURCE_DIR "/nets")) {
    while (dirent* e = readdir(d)) {
      const std::string n = e->d_name;
      if (n.rfind("nn-", 0) == 0 && n.size() == 20 && n.compare(15, 5, ".nnue") == 0)
        shipped.push_back(n);
    }
    closedir(d);
  }
  ASSERT_EQ(shipped.size(), 1u) << "exactly one network ships";
  const std::string name = shipped[0];

  FILE* sum = popen(("sha256sum '" QUELT_SOURCE_DIR "/nets/" + name + "'").c_str(), "r");
  ASSERT_TRUE(sum);
  char digest[13] = {};
  ASSERT_EQ(fread(digest, 1, 12, sum), 12u);
  pclose(sum);
  EXPECT_EQ(name, "nn-" + std::string(digest) + ".nnue");
  EXPECT_EQ(name, DefaultNetworkName);

  EngineRun uci = run_engine("uci\n");
  EXPECT_NE(uci.out.find("option name EvalFile type string default " + name + "\n"),
            std::string::npos)
      << uci.out;
  EngineRun hybrid = run_engine("setoption name Use NNUE value Hybrid\nisready\ngo depth 4\n");
  EXPECT_EQ(hybrid.exitCode, 0) << hybrid.out;
  EXPECT_NE(hybrid.out.find("info string Hybrid NNUE evaluation using " + name + " enabled.\n"),
            std::string::npos)
      << hybrid.out;
  EXPECT_NE(hybrid.out.find("bestmove"), std::string::npos) << hybrid.out;
}

// --- the shipped network built into the binary ------------------------------------------

std::string shipped_network_path() {
  return QUELT_SOURCE_DIR "/nets/" + std::string(DefaultNetworkName);
}

TEST(NnueDefaultNetwork, BuiltInCopyIsTheFileInNets) {
  FILE* f = fopen(shipped_network_path().c_str(), "rb");
  ASSERT_TRUE(f) << shipped_network_path();
  std::vector<uint8_t> file(NnueFileSize + 1);
  file.resize(fread(file.data(), 1, file.size(), f));
  fclose(f);
  ASSERT_EQ(file.size(), NnueFileSize);
  ASSERT_EQ(quelt_default_network_size, file.size());
  EXPECT_EQ(memcmp(quelt_default_network, file.data(), file.size()), 0);
}

// The "info depth" lines without what depends on the clock (speed, time,
// hash fill), and the "bestmove" line: equal only when the same network
// evaluated every node.
std::string search_lines(const std::string& out) {
  std::string kept;
  for (const std::string& line : lines_of(out)) {
    if (line.rfind("info depth ", 0) != 0 && line.rfind("bestmove ", 0) != 0) continue;
    std::istringstream words(line);
    std::string text;
    for (std::string word, skipped; words >> word;) {
      if (word == "nps" || word == "time" || word == "hashfull")
        words >> skipped;
      else
        text += (text.empty() ? "" : " ") + word;
    }
    kept += text + "\n";
  }
  return kept;
}

constexpr const char* SearchCommands = "isready\ngo depth 7\n";

void copy_as(const std::string& from, const std::string& to) {
  std::error_code error;
  std::filesystem::copy_file(from, to, error);
  ASSERT_FALSE(error) << from << " -> " << to << ": " << error.message();
}

// A copy of the engine's binary alone in a folder of its own, started from
// another empty folder: no network file lies where the engine looks.
struct LoneEngine {
  TempDir binDir, workDir;
  std::string binary = binDir.file("quelt");
  LoneEngine() { copy_as(QUELT_BINARY, binary); }
  EngineRun run(const std::string& input) const {
    return run_engine_at(binary, workDir.path, input);
  }
};

TEST(NnueDefaultNetwork, BuiltInCopyStandsInWhenNoFileIsFound) {
  const LoneEngine engine;
  TestPosition start(StartFen);
  ScoredMove legal[MAX_MOVES];
  const ScoredMove* legalEnd = generate_legal(start.pos, legal);
  for (const char* mode : {"Hybrid", "Pure"}) {
    SCOPED_TRACE(mode);
    const EngineRun run =
        engine.run("setoption name Use NNUE value " + std::string(mode) + "\n" + SearchCommands);
    EXPECT_EQ(run.exitCode, 0) << run.out;
    EXPECT_NE(run.out.find("info string " + std::string(mode) + " NNUE evaluation using " +
                           DefaultNetworkName + " enabled.\n"),
              std::string::npos)
        << run.out;

    // The same search, node for node, as with the file in nets/.
    const EngineRun fromFile =
        run_engine(eval_file_commands(shipped_network_path(), mode) + SearchCommands);
    ASSERT_EQ(fromFile.exitCode, 0) << fromFile.out;
    EXPECT_EQ(search_lines(run.out), search_lines(fromFile.out));

    const size_t at = run.out.find("bestmove ");
    ASSERT_NE(at, std::string::npos) << run.out;
    const std::string best = run.out.substr(at + 9, run.out.find_first_of(" \n", at + 9) - at - 9);
    EXPECT_TRUE(std::any_of(static_cast<const ScoredMove*>(legal), legalEnd,
                            [&](const ScoredMove& m) {
                              char text[8];
                              return best == uci_move(text, m.move, false);
                            }))
        << best;
  }
}

// Which file a run loads, by where the files lie and what "EvalFile" says.
// The three networks search differently, so the search shows which one ran.
TEST(NnueDefaultNetwork, AFileFoundByNameComesFirst) {
  const std::string name = DefaultNetworkName;
  const std::string netA = saved_network(false).path;
  const std::string netB = temp_dir().file("seed3.nnue");
  ASSERT_TRUE(write_network(netB, random_network(3)));
  const std::string broken = temp_dir().file("broken.nnue");
  ASSERT_TRUE(write_file(broken, std::vector<uint8_t>(1000, 7)));

  enum Source { SHIPPED, NET_A, NET_B, FAILS };
  auto search_with = [](const std::string& path) {
    const EngineRun run = run_engine(eval_file_commands(path, "Pure") + SearchCommands);
    EXPECT_EQ(run.exitCode, 0) << run.out;
    return search_lines(run.out);
  };
  const std::string searches[] = {search_with(shipped_network_path()), search_with(netA),
                                  search_with(netB)};
  ASSERT_NE(searches[SHIPPED], searches[NET_A]);
  ASSERT_NE(searches[SHIPPED], searches[NET_B]);
  ASSERT_NE(searches[NET_A], searches[NET_B]);

  // Files are put in place under the default name; "@other" in "EvalFile"
  // stands for a third folder, and an empty "EvalFile" leaves the default.
  struct Case {
    const char* what;
    std::string inWorkFolder, besideBinary, inOtherFolder, evalFile;
    Source expected;
  };
  const Case cases[] = {
      {"no file anywhere, the default set by name", "", "", "", name, SHIPPED},
      {"the default name in the working folder", netA, "", "", "", NET_A},
      {"the default name beside the binary", "", netB, "", "", NET_B},
      {"the working folder before the binary's", netA, netB, "", "", NET_A},
      {"a path to a file of the default name", "", "", netA, "@other/" + name, NET_A},
      {"a broken file in the working folder", broken, netB, "", "", FAILS},
      {"a broken file beside the binary", "", broken, "", "", FAILS},
      {"a path is taken as given, even to the default name", "", netB, "", "./" + name, FAILS},
      {"a missing path elsewhere", "", "", "", "@other/" + name, FAILS},
      {"another bare name found nowhere", netA, netB, "", "nn-000000000000.nnue", FAILS},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const LoneEngine engine;
    const TempDir other;
    if (!c.inWorkFolder.empty()) copy_as(c.inWorkFolder, engine.workDir.file(name));
    if (!c.besideBinary.empty()) copy_as(c.besideBinary, engine.binDir.file(name));
    if (!c.inOtherFolder.empty()) copy_as(c.inOtherFolder, other.file(name));
    std::string evalFile = c.evalFile;
    if (evalFile.rfind("@other", 0) == 0) evalFile.replace(0, 6, other.path);

    const EngineRun run =
        engine.run((evalFile.empty() ? "" : "setoption name EvalFile value " + evalFile + "\n") +
                   "setoption name Use NNUE value Pure\n" + SearchCommands);
    if (c.expected == FAILS) {
      expect_failed_load(run, evalFile.empty() ? name : evalFile);
      continue;
    }
    EXPECT_EQ(run.exitCode, 0) << run.out;
    EXPECT_NE(run.out.find("info string Pure NNUE evaluation using " +
                           (evalFile.empty() ? name : evalFile) + " enabled.\n"),
              std::string::npos)
        << run.out;
    EXPECT_EQ(search_lines(run.out), searches[c.expected]);
  }
}

// Peak memory of one engine run, in kilobytes.
long engine_peak_kb(const std::string& input) {
  const std::string inPath = temp_dir().file("input.txt");
  FILE* f = fopen(inPath.c_str(), "w");
  if (!f) return -1;
  fputs(input.c_str(), f);
  fclose(f);
  pid_t pid = fork();
  if (pid == 0) {
    if (!freopen(inPath.c_str(), "r", stdin) || !freopen("/dev/null", "w", stdout)) _exit(127);
    execl(QUELT_BINARY, QUELT_BINARY, static_cast<char*>(nullptr));
    _exit(127);
  }
  int status = 0;
  rusage usage{};
  if (pid < 0 || wait4(pid, &status, 0, &usage) != pid || !WIFEXITED(status) || WEXITSTATUS(status))
    return -1;
  return usage.ru_maxrss;
}

TEST(NnueEngine, OneNetworkPerProcessWhateverTheThreadCount) {
  const std::string path = saved_network(false).path;
  auto run = [&](int threads) {
    return engine_peak_kb("setoption name Threads value " + std::to_string(threads) + "\n" +
                          eval_file_commands(path, "Pure") + "isready\ngo depth 8\nisready\n");
  };
  const long one = run(1), eight = run(8);
  ASSERT_GT(one, 0);
  ASSERT_GT(eight, 0);
  const long networkKb = long(NnueFileSize / 1024);
  // The network is in memory once ...
  EXPECT_GT(one, networkKb);
  // ... and seven more threads add less than one more copy of it.
  EXPECT_LT(eight - one, networkKb)
      << "1 thread: " << one << " KB, 8 threads: " << eight << " KB";
}

}  // namespace
