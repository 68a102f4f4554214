// The trainer's parts: the data stream from disk, the learning-rate
// schedule, the worker pool, the targets and the loss picture.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdio>
#include <map>
#include <set>
#include <string>
#include <vector>

#include <zlib.h>

#include "../tools/nnue/data_stream.h"
#include "../tools/nnue/loss_plot.h"
#include "../tools/nnue/lr_schedule.h"
#include "../tools/nnue/train_core.h"
#include "../tools/nnue/training_data.h"
#include "../tools/nnue/worker_pool.h"
#include "eval/evaluate.h"
#include "temp_dir.h"
#include "test_position.h"

namespace {

// A valid record (two bare kings) that carries a number in its score and
// ply fields, so that a test can tell every record apart.
void id_record(uint32_t id, uint8_t* out) {
  PackedPosition r{};
  // Bits 4 and 60 are e1 and e8. The piece codes take four bits each in the order of the set bits,
  // so the white king goes in the low half of the first byte and the black king in the high half.
  r.occupied = (1ull << 4) | (1ull << 60);
  r.pieces[0] = uint8_t(W_KING | B_KING << 4);
  // The low 16 bits of the id go into the signed score and the high 16 into ply: 70000 is 0x11170,
  // so score becomes 0x1170 = 4464 and ply 1.
  r.score = int16_t(id & 0xFFFF);
  r.ply = uint16_t(id >> 16);
  encode_record(r, out);
}
// The inverse of id_record. Score goes through uint16_t before it is widened, because id 40000 is
// stored as -25536 and sign extension would fill the upper half with ones and destroy the ply
// part.
uint32_t record_id(const uint8_t* in) {
  const PackedPosition r = decode_record(in);
  return uint32_t(uint16_t(r.score)) | uint32_t(r.ply) << 16;
}

// Writes files of the given sizes with consecutive ids; returns their paths.
std::vector<std::string> write_files(const TempDir& d, const std::vector<int>& sizes) {
  std::vector<std::string> paths;
  // The count runs on across files, so an id is also the record's index in the whole set. The
  // tests rely on that when they pass ids to is_validation.
  uint32_t id = 0;
  for (size_t f = 0; f < sizes.size(); f++) {
    paths.push_back(d.file("data-" + std::to_string(f) + ".bin"));
    std::vector<uint8_t> bytes(DataHeaderSize);
    encode_header(bytes.data());
    for (int i = 0; i < sizes[f]; i++) {
      uint8_t r[RecordSize];
      id_record(id++, r);
      bytes.insert(bytes.end(), r, r + RecordSize);
    }
    FILE* out = fopen(paths.back().c_str(), "wb");
    fwrite(bytes.data(), 1, bytes.size(), out);
    fclose(out);
  }
  return paths;
}

TEST(NnueTrainStream, AnEpochVisitsEveryTrainingRecordOnceAndNoValidationRecord) {
  TempDir d;
  const std::vector<int> sizes = {0, 1, 100, 1000, 777};
  const std::vector<std::string> paths = write_files(d, sizes);
  const uint32_t total = 1878;
  // The cases vary how the set is cut up: spans of 7 or 13 leave a remainder in the file of 1000,
  // a span of 65536 is longer than any file, and a batch of 10000 takes the whole epoch at once.
  struct Case {
    uint64_t span;
    int spansPerBlock;
    size_t batch;
    int threads;
  } cases[] = {{7, 3, 1, 1}, {7, 3, 64, 2}, {64, 1, 5, 3}, {1 << 16, 64, 10000, 4}, {13, 2, 333, 2}};
  for (const Case& c : cases) {
    StreamConfig cfg;
    cfg.valFraction = 0.2;
    cfg.spanRecords = c.span;
    cfg.spansPerBlock = c.spansPerBlock;
    DataSet set;
    ASSERT_EQ(open_data_set(paths, cfg, c.threads, &set), "");
    ASSERT_EQ(set.records, total);

    std::set<uint32_t> validation, expected;
    for (uint32_t i = 0; i < total; i++) (is_validation(i, cfg) ? validation : expected).insert(i);
    ASSERT_GT(validation.size(), 0u);
    std::set<uint32_t> held;
    for (size_t at = 0; at < set.validation.size(); at += RecordSize)
      held.insert(record_id(&set.validation[at]));
    EXPECT_EQ(held, validation);
    EXPECT_EQ(set.training, expected.size());

    std::vector<uint32_t> orders[2];
    for (int epoch = 0; epoch < 2; epoch++) {
      EpochStream stream(set, cfg, 100 + epoch);
      std::map<uint32_t, int> seen;
      size_t batches = 0;
      const uint8_t* records;
      for (size_t n; (n = stream.next(c.batch, &records)) > 0; batches++) {
        // Seen does not yet hold this batch. If records are still due after it, it must be full.
        // With 1500 training records and batches of 333, four full batches make 1332; the fifth
        // brings 168 and reaches 1500, so its size is not checked.
        if (seen.size() + n < expected.size()) {
          EXPECT_EQ(n, c.batch) << "a short batch mid-epoch";
        }
        for (size_t i = 0; i < n; i++) {
          seen[record_id(records + i * RecordSize)]++;
          orders[epoch].push_back(record_id(records + i * RecordSize));
        }
      }
      EXPECT_EQ(stream.error(), "");
      EXPECT_EQ(batches, (expected.size() + c.batch - 1) / c.batch);
      ASSERT_EQ(seen.size(), expected.size());
      for (const auto& [id, times] : seen) {
        EXPECT_TRUE(expected.count(id)) << id << " is not a training record";
        EXPECT_EQ(times, 1) << id;
      }
    }
    EXPECT_NE(orders[0], orders[1]) << "every epoch has its own order";
  }
}

TEST(NnueTrainStream, CapsOnPositionsAndValidation) {
  TempDir d;
  const std::vector<std::string> paths = write_files(d, {300, 300});
  StreamConfig cfg;
  cfg.valFraction = 0.3;
  cfg.maxPositions = 450;
  cfg.maxValidation = 10;
  DataSet set;
  ASSERT_EQ(open_data_set(paths, cfg, 2, &set), "");
  EXPECT_EQ(set.records, 450u);
  EXPECT_EQ(set.validation.size(), 10 * RecordSize);
  uint64_t training = 0;
  // Counts over all 450 records with no regard to the cap of 10. If the rule held out 128 of them,
  // 10 would be kept for validation, 118 dropped and 322 trained on.
  for (uint32_t i = 0; i < 450; i++) training += !is_validation(i, cfg);
  EXPECT_EQ(set.training, training) << "held-out records beyond the cap are not trained on";
  EpochStream stream(set, cfg, 1);
  const uint8_t* records;
  for (size_t n; (n = stream.next(64, &records)) > 0;)
    for (size_t i = 0; i < n; i++) EXPECT_LT(record_id(records + i * RecordSize), 450u);
}

TEST(NnueTrainStream, ASetTooSmallForValidationBlocksHoldsOutItsLastRecord) {
  TempDir d;
  // The last record has index 3 + 2 - 1 = 4, in the second file. It moves from training to
  // validation, which leaves ids 0 to 3 for the stream.
  const std::vector<std::string> paths = write_files(d, {3, 2});
  StreamConfig cfg;
  cfg.valFraction = 1e-9;  // no block of 64 is held out
  DataSet set;
  ASSERT_EQ(open_data_set(paths, cfg, 2, &set), "");
  EXPECT_EQ(set.records, 5u) << "the held-out record still counts as in use";
  EXPECT_EQ(set.training, 4u);
  ASSERT_EQ(set.validation.size(), RecordSize);
  EXPECT_EQ(record_id(set.validation.data()), 4u);
  EpochStream stream(set, cfg, 1);
  const uint8_t* records;
  std::set<uint32_t> seen;
  for (size_t n; (n = stream.next(2, &records)) > 0;)
    for (size_t i = 0; i < n; i++) seen.insert(record_id(records + i * RecordSize));
  EXPECT_EQ(seen, (std::set<uint32_t>{0, 1, 2, 3}));
}

TEST(NnueTrainStream, BadFilesAreNamedWithTheFault) {
  TempDir d;
  std::vector<std::string> paths = write_files(d, {50, 80});
  {
    // Record 37 of the second file gets a pawn on the first rank.
    FILE* f = fopen(paths[1].c_str(), "r+b");
    PackedPosition r{};
    r.occupied = (1ull << 4) | (1ull << 60) | 1ull;
    r.pieces[0] = uint8_t(W_PAWN | W_KING << 4);
    r.pieces[1] = uint8_t(B_KING);
    uint8_t bytes[RecordSize];
    encode_record(r, bytes);
    // Records have a fixed size, so this lands on number 37 counted from zero. The expected
    // message uses the number within the file, not 50 + 37 = 87 across the set.
    fseek(f, long(DataHeaderSize + 37 * RecordSize), SEEK_SET);
    fwrite(bytes, 1, RecordSize, f);
    fclose(f);
    FILE* t = fopen(d.file("short.bin").c_str(), "wb");
    uint8_t header[DataHeaderSize];
    encode_header(header);
    fwrite(header, 1, sizeof header, t);
    fwrite(bytes, 1, 20, t);
    fclose(t);
  }
  {
    FILE* f = fopen(d.file("one.bin").c_str(), "wb");
    uint8_t header[DataHeaderSize], bytes[RecordSize];
    encode_header(header);
    id_record(1, bytes);
    fwrite(header, 1, sizeof header, f);
    fwrite(bytes, 1, sizeof bytes, f);
    fclose(f);
  }
  struct Case {
    std::vector<std::string> files;
    std::string message;
  } cases[] = {
      {{paths[0], paths[1]}, paths[1] + ": record 37 is not a valid position"},
      {{paths[0], d.file("short.bin")}, "truncated: 20 bytes"},
      {{d.file("missing.bin")}, "cannot open"},
      {{d.file("one.bin")}, "too few positions"},
  };
  for (const Case& c : cases) {
    DataSet set;
    const std::string error = open_data_set(c.files, StreamConfig{}, 2, &set);
    EXPECT_NE(error.find(c.message), std::string::npos) << error;
  }
}

TEST(NnueTrainSchedule, HoldsThenFallsSmoothlyToTheEnd) {
  const LrSchedule s{1e-3, 1e-5, 0.25};
  const long long steps = 1000;
  // Starting from the first rate makes the first ratio 1. The later fall by a factor of 100 in
  // about 750 steps is about 0.994 a step when spread evenly, so the bound of 0.98 leaves room for
  // a curve.
  double previous = s.start;
  for (long long t = 0; t < steps; t++) {
    const double lr = scheduled_lr(s, t, steps);
    if (t <= 250) {
      EXPECT_DOUBLE_EQ(lr, s.start) << t;
    }
    EXPECT_LE(lr, previous) << t;
    // No jump: each step changes the rate by the same small factor at most.
    EXPECT_GT(lr / previous, 0.98) << t;
    previous = lr;
  }
  EXPECT_NEAR(scheduled_lr(s, steps - 1, steps), s.end, 1e-12);
  EXPECT_DOUBLE_EQ(scheduled_lr({1e-3, 1e-5, 1.0}, 999, 1000), 1e-3) << "held throughout";
  EXPECT_DOUBLE_EQ(scheduled_lr(s, 0, 1), s.start) << "a single step";
}

TEST(NnueTrainPool, EveryIndexRunsOncePerJobAndTheCallerWaits) {
  for (int threads : {1, 2, 7}) {
    WorkerPool pool(threads);
    std::vector<int> counts(threads);
    for (int job = 0; job < 500; job++) {
      // The counters live for one job only and the lambda refers to them. If run returned before
      // every worker was done, the check below could read 0, and a late worker would write to a
      // destroyed vector.
      std::vector<std::atomic<int>> hits(threads);
      pool.run([&](int t) { hits[t]++; });
      for (int t = 0; t < threads; t++) {
        ASSERT_EQ(hits[t].load(), 1) << "thread " << t << " of " << threads << ", job " << job;
        counts[t]++;
      }
    }
  }
}

// The targets in the two network modes: the engine's scaled network output
// that a target asks for is the search score, in engine units.
TEST(NnueTrainTarget, TargetsUndoEachModesScaling) {
  tables_init();
  Position* pos = root_position_alloc(RootEntry + 16, 1024);
  const char* fens[] = {
      "4k3/8/8/8/8/8/8/4K3 w - - 0 1",
      "rnbqkbnr/pppppppp/8/8/8/8/PPPPPPPP/RNBQKBNR w - - 0 1",
      "4k3/8/3q4/8/8/2N5/1B6/R3K3 b - - 0 1",
  };
  for (const char* fen : fens) {
    pos_reset_root(pos);
    pos_set(pos, fen, false);
    for (int score : {-250, 0, 73, 900}) {
      // The final 1 is the game result, a win. It has no effect at weight 1.0 and supplies the
      // 0.25 at weight 0.75: score 0 gives 0.75 x 0.5 + 0.25 = 0.625.
      const PackedPosition r = pack_position(pos, score, 1);
      // A score of 100 becomes PawnValueEg engine units. The sign is kept as given even when Black
      // is to move, as in the third position.
      const double engineUnits = score * double(PawnValueEg) / 100;
      const double hybrid = engineUnits * HybridScaleDen / hybrid_scale_num(non_pawn_material(pos));
      const double pure = engineUnits * PureScaleDen / PureScaleNum;
      auto p = [](double v) { return 1 / (1 + std::exp(-v / SigmoidScale)); };
      EXPECT_NEAR(training_target(r, 1.0f, TargetScale::Hybrid), p(hybrid), 1e-6) << fen;
      EXPECT_NEAR(training_target(r, 1.0f, TargetScale::Pure), p(pure), 1e-6) << fen;
      EXPECT_NEAR(training_target(r, 1.0f, TargetScale::None), p(engineUnits), 1e-6) << fen;
      // The game result blends in: a win pulls the target toward 1.
      EXPECT_NEAR(training_target(r, 0.75f, TargetScale::None), 0.75 * p(engineUnits) + 0.25, 1e-6);
    }
  }
  position_free(pos);
}

// The picture is a valid PNG: chunk by chunk, each CRC computed bit by bit
// here, and the image data inflated back to the scanlines.
TEST(NnueTrainPlot, LossPictureIsAValidPng) {
  auto be32 = [](const unsigned char* p) { return uint32_t(p[0]) << 24 | p[1] << 16 | p[2] << 8 | p[3]; };
  auto crc = [](const unsigned char* p, size_t n) {
    uint32_t c = 0xFFFFFFFFu;
    for (size_t i = 0; i < n; i++) {
      c ^= p[i];
      // The term 0u - (c & 1) is all ones when the low bit is set and zero otherwise, so the
      // polynomial is applied without a branch.
      for (int k = 0; k < 8; k++) c = (c >> 1) ^ (0xEDB88320u & (0u - (c & 1)));
    }
    return ~c;
  };
  // Height is 4666 and a scanline takes 1 + 5 x 3 = 16 bytes, so there are 74656 bytes to pack.
  // That is more than the 65535 a stored deflate block can hold, so one such block cannot carry
  // the image.
  const int w = 5, h = 70000 / 15;
  std::vector<unsigned char> rgb(size_t(w) * h * 3);
  for (size_t i = 0; i < rgb.size(); i++) rgb[i] = (unsigned char)(i * 7);
  const std::vector<unsigned char> png = encode_png(w, h, rgb);
  ASSERT_EQ(memcmp(png.data(), "\x89PNG\r\n\x1a\n", 8), 0);
  std::vector<unsigned char> z;
  size_t at = 8;
  std::vector<std::string> types;
  while (at + 12 <= png.size()) {
    const uint32_t n = be32(&png[at]);
    types.emplace_back(reinterpret_cast<const char*>(&png[at + 4]), 4);
    // The CRC covers the four type bytes and the data but not the length, hence n + 4 bytes from
    // at + 4.
    EXPECT_EQ(crc(&png[at + 4], n + 4), be32(&png[at + 8 + n])) << types.back();
    if (types.back() == "IHDR") {
      EXPECT_EQ(be32(&png[at + 8]), uint32_t(w));
      EXPECT_EQ(be32(&png[at + 12]), uint32_t(h));
    }
    if (types.back() == "IDAT") z.insert(z.end(), &png[at + 8], &png[at + 8] + n);
    at += 12 + n;
  }
  EXPECT_EQ(at, png.size());
  EXPECT_EQ(types, (std::vector<std::string>{"IHDR", "IDAT", "IEND"}));
  // One spare byte lets a stream that is one byte too long still inflate, and the size check then
  // reports it.
  std::vector<unsigned char> raw(size_t(h) * (1 + w * 3) + 1);
  uLongf size = uLongf(raw.size());
  ASSERT_EQ(uncompress(raw.data(), &size, z.data(), uLong(z.size())), Z_OK);
  ASSERT_EQ(size, size_t(h) * (1 + w * 3));
  for (int y = 0; y < h; y++) {
    // Filter byte 0 means the row is stored unfiltered, so it can be compared with rgb directly.
    ASSERT_EQ(raw[size_t(y) * (1 + w * 3)], 0);
    ASSERT_EQ(memcmp(&raw[size_t(y) * (1 + w * 3) + 1], &rgb[size_t(y) * w * 3], w * 3), 0) << y;
  }
}

}  // namespace
