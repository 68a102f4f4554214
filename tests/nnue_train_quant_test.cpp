// Training data records, float networks and their export to the engine's
// integer network: the engine must evaluate an exported network as the
// float network does, within the rounding of the quantisation.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <random>
#include <string>
#include <vector>

#include "../tools/nnue/float_net.h"
#include "../tools/nnue/quant_check.h"
#include "../tools/nnue/training_data.h"
#include "board/movegen.h"
#include "test_position.h"

namespace {

// Positions from random games: varied material, both sides to move.
std::vector<PackedPosition> random_positions(int count, uint64_t seed) {
  tables_init();
  std::mt19937_64 rng(seed);
  std::vector<PackedPosition> out;
  Position* pos = root_position_alloc(RootEntry + 256, 4096);
  while (int(out.size()) < count) {
    pos_reset_root(pos);
    pos_set(pos, "rnbqkbnr/pppppppp/8/8/8/8/PPPPPPPP/RNBQKBNR w KQkq - 0 1", false);
    const int length = 10 + int(rng() % 150);
    for (int ply = 0; ply < length; ply++) {
      ScoredMove list[MAX_MOVES];
      const ScoredMove* end = generate_legal(pos, list);
      if (end == list) break;
      const Move m = list[rng() % (end - list)].move;
      do_move(pos, m);
      pos->gamePly++;
      if (ply % 7 == 3 && int(out.size()) < count)
        out.push_back(pack_position(pos, int(rng() % 601) - 300, int(rng() % 3) - 1));
    }
  }
  position_free(pos);
  return out;
}

// A float network with weights spread like a trained one's: accumulators
// both inside and outside 0..1, hidden units neither all dead nor all on.
FloatNet* trained_like_network(uint64_t seed) {
  FloatNet* net = new FloatNet;
  init_random(net, seed);
  std::mt19937_64 rng(seed + 1);
  std::normal_distribution<float> d(0, 0.02f);
  for (float& w : net->ftWeights) w = d(rng);
  std::normal_distribution<float> o(0, 0.25f);
  for (float& w : net->outWeights) w = o(rng);
  net->outBias = 0.1f;
  snap_weights(net);  // as the trainer leaves them
  return net;
}

TEST(NnueTrainQuantisation, EngineFollowsTheFloatNetwork) {
  const std::vector<PackedPosition> records = random_positions(3000, 7);
  FloatNet* net = trained_like_network(11);
  const QuantCheck r = check_quantisation(*net, records);
  ASSERT_TRUE(r.loaded);
  ASSERT_EQ(r.positions, records.size());

  // The evaluations must actually vary, or agreement would prove nothing.
  double sum = 0, sq = 0;
  for (const PackedPosition& p : records) {
    RecordFeatures f;
    record_features(p, &f);
    const double v = float_evaluate(*net, f);
    sum += v;
    sq += v * v;
  }
  const double mean = sum / records.size();
  EXPECT_GT(std::sqrt(sq / records.size() - mean * mean), 30.0);

  // Engine value units (a pawn is 208 in the endgame).
  EXPECT_LE(r.meanAbs, 3.0);
  EXPECT_LE(r.maxAbs, 16.0);
  delete net;
  nnue_free();
}

TEST(NnueTrainQuantisation, ExportedNetworkReadsBackUnchanged) {
  // Going on from a shipped network starts from exactly its weights.
  FloatNet* net = trained_like_network(5);
  const std::vector<uint8_t> image = export_image(*net, "round trip");
  ASSERT_TRUE(verify_net(image.data(), image.size()));
  FloatNet* back = new FloatNet;
  dequantise_network(network_from_image(image.data()), back);
  EXPECT_EQ(export_image(*back, "round trip"), image);
  delete back;
  delete net;
}

// The FEN with every rank read backwards: the a file becomes the h file.
static std::string mirrored_fen(const std::string& fen) {
  const size_t space = fen.find(' ');
  std::string out, rank;
  for (const char c : fen.substr(0, space)) {
    if (c == '/') {
      out.append(rank.rbegin(), rank.rend());
      out += '/';
      rank.clear();
    } else {
      rank += c;
    }
  }
  out.append(rank.rbegin(), rank.rend());
  return out + fen.substr(space);
}

TEST(NnueTrainData, RecordsKeepTheBoardAndTheFeatures) {
  tables_init();
  const std::vector<PackedPosition> records = random_positions(300, 3);
  Position* pos = root_position_alloc(RootEntry + 16, 1024);
  for (const PackedPosition& p : records) {
    uint8_t bytes[RecordSize];
    encode_record(p, bytes);
    const PackedPosition r = decode_record(bytes);
    ASSERT_TRUE(record_is_sane(r));
    EXPECT_EQ(r.score, p.score);
    EXPECT_EQ(r.result, p.result);
    EXPECT_EQ(r.ply, p.ply);

    // The board rebuilt from the record, and the engine's own feature lists
    // of it, against the trainer's features of the record.
    pos_reset_root(pos);
    pos_set(pos, record_fen(r).c_str(), false);
    EXPECT_EQ(pieces(pos), p.occupied);
    EXPECT_EQ(stm(pos), p.stm);
    // The reflected features are the engine's features of the board
    // reflected left to right.
    for (const bool mirror : {false, true}) {
      const std::string fen = mirror ? mirrored_fen(record_fen(r)) : record_fen(r);
      pos_reset_root(pos);
      pos_set(pos, fen.c_str(), false);
      RecordFeatures f;
      record_features(r, &f, mirror);
      for (int side = 0; side < 2; side++) {
        FeatureList list;
        list.size = 0;
        half_kp_append_active_indices(pos, side == 0 ? stm(pos) : stm(pos) ^ 1, &list);
        std::vector<int32_t> engine(list.values, list.values + list.size);
        std::vector<int32_t> ours(f.index[side], f.index[side] + f.count[side]);
        std::sort(engine.begin(), engine.end());
        std::sort(ours.begin(), ours.end());
        EXPECT_EQ(ours, engine) << fen;
      }
    }
  }
  position_free(pos);
}

TEST(NnueTrainData, BadFilesAreRejectedWithAReason) {
  const std::vector<PackedPosition> records = random_positions(4, 9);
  std::vector<uint8_t> good(DataHeaderSize);
  encode_header(good.data());
  for (const PackedPosition& p : records) {
    uint8_t bytes[RecordSize];
    encode_record(p, bytes);
    good.insert(good.end(), bytes, bytes + RecordSize);
  }
  std::vector<uint8_t> truncated(good.begin(), good.end() - 7);
  std::vector<uint8_t> foreign(good.size(), 'x');
  std::vector<uint8_t> newer = good;
  newer[8] = 2;
  std::vector<uint8_t> corrupt = good;
  corrupt[DataHeaderSize + RecordSize + 27] = 5;  // a game result of 5
  struct Case {
    const char* name;
    std::vector<uint8_t> bytes;
    const char* message;  // empty: accepted
  } cases[] = {
      {"good", good, ""},
      {"truncated", truncated, "truncated"},
      {"foreign", foreign, "not a Quelt training-data file"},
      {"newer", newer, "version 2"},
      {"corrupt", corrupt, "not a valid position"},
  };
  char dir[] = "/tmp/quelt_data_XXXXXX";
  ASSERT_TRUE(mkdtemp(dir));
  for (const Case& c : cases) {
    const std::string path = std::string(dir) + "/" + c.name + ".bin";
    FILE* f = fopen(path.c_str(), "wb");
    ASSERT_TRUE(f);
    fwrite(c.bytes.data(), 1, c.bytes.size(), f);
    fclose(f);
    std::vector<uint8_t> loaded;
    const std::string error = read_data_file(path, &loaded);
    if (!*c.message) {
      EXPECT_EQ(error, "") << c.name;
      EXPECT_EQ(loaded.size(), records.size() * RecordSize);
    } else {
      EXPECT_NE(error.find(c.message), std::string::npos) << c.name << ": " << error;
      EXPECT_TRUE(loaded.empty()) << c.name;
    }
    unlink(path.c_str());
  }
  rmdir(dir);
}

}  // namespace
