// The generator's file orders: every order it may choose must number the
// positions exactly as the engine's encoders do, or the probes would read
// another position's value.
#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <string>

#include "board/bitboard.h"
#include "endgame/tables.h"
#include "fileorder.h"
#include "material.h"
#include "tablebase/tbindex.h"

namespace {

struct OrderCase {
  const char* name;
  int kind;  // 0 pawnless, 1 file slices (WDL, DTZ), 2 rank slices (DTM)
};

class TbgenOrder : public ::testing::TestWithParam<OrderCase> {
 protected:
  static void SetUpTestSuite() {
    tables_init();
    init_indices();
  }
  // The case's table: its material, entry, slices and candidate orders.
  void SetUp() override {
    c = GetParam();
    std::string err;
    ASSERT_TRUE(parse_material(c.name, &m, &err)) << err;
    tb_entry_from_name(&entry, m.name.c_str());
    both = m.has_pawns() && entry.pawnCounts[1] > 0;
    slices = c.kind == 0 ? 1 : c.kind == 1 ? 4 : 6;
    orders = candidate_orders(m, entry);
    ASSERT_FALSE(orders.empty());
  }
  OrderCase c{};
  Material m;
  TbEntry entry{};
  bool both = false;
  int slices = 0;
  std::vector<FileOrder> orders;
};

// Decoding a file index and encoding the squares again gives the index back,
// for every order the generator may pick and every slice.
TEST_P(TbgenOrder, DecodedIndicesEncodeBackToThemselves) {
  std::mt19937_64 rng(7);
  uint64_t decoded = 0;
  for (int sl = 0; sl < slices; sl++) {
    LeadTable lt = lead_table(entry, c.kind, sl);
    for (size_t o = 0; o < orders.size(); o += 1 + orders.size() / 24) {
      std::vector<uint8_t> h = slice_header(orders[o], both);
      TbEncoding enc{};
      uint64_t T = init_enc_info(&enc, &entry, h.data(), 0, sl, c.kind);
      ASSERT_GT(T, 0u) << "order " << o;
      IndexDecoder d(enc, entry, lt, T);
      for (int k = 0; k < 400; k++) {
        uint64_t idx = k < 4 ? (k < 2 ? uint64_t(k) : T - uint64_t(k - 1)) : rng() % T;
        int p[TB_PIECES];
        if (!d.decode(idx, p)) continue;
        decoded++;
        uint64_t back = c.kind == 0 ? encode_piece(p, &enc, &entry)
                        : c.kind == 1 ? encode_pawn_f(p, &enc, &entry)
                                      : encode_pawn_r(p, &enc, &entry);
        ASSERT_EQ(back, idx) << c.name << " slice " << sl << " order " << o;
      }
    }
  }
  EXPECT_GT(decoded, 0u);
}

// Decoding a run of consecutive numbers, digits counted up, gives what
// decoding each number on its own gives, across the carries of every digit.
TEST_P(TbgenOrder, RunsDecodeAsSingleNumbers) {
  std::mt19937_64 rng(11);
  for (int sl = 0; sl < slices; sl += 2) {
    LeadTable lt = lead_table(entry, c.kind, sl);
    for (size_t o = 0; o < orders.size(); o += 1 + orders.size() / 6) {
      std::vector<uint8_t> h = slice_header(orders[o], both);
      TbEncoding enc{};
      const uint64_t T = init_enc_info(&enc, &entry, h.data(), 0, sl, c.kind);
      IndexDecoder d(enc, entry, lt, T);
      for (uint64_t start : {uint64_t(0), rng() % T, T > 5000 ? T - 5000 : 0}) {
        const uint64_t n = std::min<uint64_t>(5000, T - start);
        uint64_t seen = 0;
        d.decode_run(start, n, [&](uint64_t k, const int* p) {
          int q[TB_PIECES];
          const bool valid = d.decode(start + k, q);
          ASSERT_EQ(p != nullptr, valid) << c.name << " number " << start + k;
          if (valid) {
            for (int i = 0; i < m.n; i++) ASSERT_EQ(p[i], q[i]) << c.name << " number " << start + k;
          }
          seen++;
        });
        EXPECT_EQ(seen, n);
      }
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Materials, TbgenOrder,
                         ::testing::Values(OrderCase{"KQvK", 0}, OrderCase{"KRRvK", 0},
                                           OrderCase{"KQRvKR", 0}, OrderCase{"KBBvKN", 0},
                                           OrderCase{"KRvKP", 1}, OrderCase{"KRvKP", 2},
                                           OrderCase{"KPvKP", 1}, OrderCase{"KPPvKP", 2},
                                           OrderCase{"KRPvKR", 1}, OrderCase{"KPPPvK", 1},
                                           OrderCase{"KQQQvK", 0}, OrderCase{"KRRvKR", 0}),
                         [](const auto& test) {
                           return std::string(test.param.name) + "_kind" + std::to_string(test.param.kind);
                         });

}  // namespace
