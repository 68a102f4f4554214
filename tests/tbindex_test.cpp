// Tablebase position indexing: the symmetry tables, the slice encodings and
// the encoders, checked against a plain enumeration of placements.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <functional>
#include <vector>

#include "tablebase/tbindex.h"
#include "test_position.h"

namespace {

void init_tables() {
  tables_init();
  static const bool done = [] {
    init_indices();
    return true;
  }();
  (void)done;
}

TEST(TbIndexTables, KnownEntries) {
  init_tables();
  EXPECT_EQ(KKIdx[0][sq("d1")], 0);
  EXPECT_EQ(KKIdx[9][sq("h8")], 461);
  EXPECT_EQ(KKIdx[6][sq("c1")], 339);
  EXPECT_EQ(KKIdx[6][sq("c3")], 441);
  EXPECT_EQ(KKIdx[0][sq("a1")], -1);  // touches b1
  EXPECT_EQ(KKIdx[6][sq("a3")], -1);  // below the diagonal with the king on it
  EXPECT_EQ(Triangle[sq("e4")], 9);
  EXPECT_EQ(Triangle[sq("d4")], 9);
  EXPECT_EQ(Triangle[sq("h8")], 6);
  EXPECT_EQ(Triangle[sq("g1")], 0);  // b1 mirrored
  EXPECT_EQ(Lower[sq("h8")], 35);
  EXPECT_EQ(Lower[sq("a2")], 0);
  EXPECT_EQ(Lower[sq("g8")], 27);
  EXPECT_EQ(Lower[sq("b1")], 0);  // mirror of a2
  EXPECT_EQ(Diag[sq("a8")], 15);
  EXPECT_EQ(Diag[sq("h1")], 8);
  EXPECT_EQ(Diag[sq("c3")], 2);
  EXPECT_EQ(PawnTwist[0][sq("e7")], 0);
  EXPECT_EQ(PawnTwist[0][sq("a2")], 47);
  EXPECT_EQ(PawnTwist[1][sq("e7")], 0);
  EXPECT_EQ(PawnTwist[1][sq("a2")], 47);
  EXPECT_EQ(Flap[0][sq("h2")], 0);
  EXPECT_EQ(Flap[1][sq("d7")], 23);
  EXPECT_EQ(OffDiag[sq("b1")], -1);
  EXPECT_EQ(OffDiag[sq("a2")], 1);
  EXPECT_EQ(FlipDiag[sq("b1")], sq("a2"));

  // Every twist value occurs once per table: they order the 48 pawn squares.
  for (int k = 0; k < 2; k++) {
    std::vector<int> seen(48, 0);
    for (int s = 8; s < 56; s++) seen[PawnTwist[k][s]]++;
    EXPECT_EQ(std::count(seen.begin(), seen.end(), 1), 48);
  }
}

TEST(TbIndexTables, BinomialsAndPawnFactors) {
  init_tables();
  EXPECT_EQ(Binomial[0][0], 1);
  EXPECT_EQ(Binomial[3][2], 0);
  EXPECT_EQ(Binomial[2][62], 1891);
  EXPECT_EQ(Binomial[6][63], 67945521);
  EXPECT_EQ(subfactor(2, 62), 1891u);
  EXPECT_EQ(subfactor(3, 61), 35990u);
  EXPECT_EQ(subfactor(1, 47), 47u);
  for (int i = 0; i < 6; i++) {
    // File and rank slices are two ways of cutting the same pawn sets.
    int files = 0, ranks = 0;
    for (int f = 0; f < 4; f++) files += PawnFactorFile[i][f];
    for (int r = 0; r < 6; r++) ranks += PawnFactorRank[i][r];
    EXPECT_EQ(files, ranks) << i;
  }
  EXPECT_EQ(PawnFactorFile[0][0], 6);
  EXPECT_EQ(PawnFactorRank[0][5], 4);
}

TEST(TbIndexEntry, FromName) {
  init_tables();
  struct Case {
    const char* name;
    int total;
    bool symmetric, pawns, kingPair;
    int lead, other;
  } cases[] = {
      {"KQvK", 3, false, false, false, 0, 0},  {"KQQvK", 4, false, false, true, 0, 0},
      {"KRvKR", 4, true, false, false, 0, 0},  {"KRvKN", 4, false, false, false, 0, 0},
      {"KPvK", 3, false, true, false, 1, 0},   {"KvKP", 3, false, true, false, 1, 0},
      {"KPvKPP", 5, false, true, false, 1, 2}, {"KPPvKP", 5, false, true, false, 1, 2},
      {"KPvKP", 4, true, true, false, 1, 1},
  };
  for (const Case& c : cases) {
    TbEntry e;
    Key swapped = tb_entry_from_name(&e, c.name);
    ASSERT_NE(swapped, 0u) << c.name;
    EXPECT_EQ(e.totalPieces, c.total) << c.name;
    EXPECT_EQ(e.isSymmetric, c.symmetric) << c.name;
    EXPECT_EQ(e.withPawns, c.pawns) << c.name;
    if (c.pawns) {
      EXPECT_EQ(e.pawnCounts[0], c.lead) << c.name;
      EXPECT_EQ(e.pawnCounts[1], c.other) << c.name;
    } else {
      EXPECT_EQ(e.kingPairEncoding, c.kingPair) << c.name;
    }
  }
  TbEntry e;
  EXPECT_EQ(tb_entry_from_name(&e, "KQK"), 0u);
  EXPECT_EQ(tb_entry_from_name(&e, "KQvKvK"), 0u);
  EXPECT_EQ(tb_entry_from_name(&e, "QvK"), 0u);

  // The key of a name is the material key of a position with that material.
  TestPosition t("8/8/8/8/8/2k5/8/KQ1r4 w - - 0 1");
  TbEntry a, b;
  Key swappedA = tb_entry_from_name(&a, "KQvKR");
  Key swappedB = tb_entry_from_name(&b, "KRvKQ");
  EXPECT_EQ(a.key, t.pos->st->materialKey);
  EXPECT_EQ(swappedB, t.pos->st->materialKey);
  EXPECT_EQ(swappedA, b.key);
  const uint8_t codes[] = {W_KING, W_QUEEN, 0, B_KING, B_ROOK};
  EXPECT_EQ(calc_key_from_pieces(codes, 5), a.key);
}

// --- the encoders against an enumeration ------------------------------------

// One table slice to enumerate: a name, its slice header (order byte(s) and
// codes), the kind of encoding and the slice.
struct Layout {
  const char* name;
  std::vector<uint8_t> header;
  int kind;  // 0 pawnless, 1 file-sliced, 2 rank-sliced
};

int transform(int s, int t) {
  int f = s & 7, r = s >> 3;
  if (t & 1) f = 7 - f;
  if (t & 2) r = 7 - r;
  if (t & 4) std::swap(f, r);
  return r * 8 + f;
}

// Placements (squares in the order of the codes) up to the board's
// symmetries: the smallest image with every run of equal codes sorted.
std::array<int, TB_PIECES> canonical(const std::vector<int>& p, const uint8_t* codes, int n,
                                     int symmetries) {
  std::array<int, TB_PIECES> best;
  best.fill(99);
  for (int t = 0; t < symmetries; t++) {
    std::array<int, TB_PIECES> q;
    q.fill(0);
    for (int i = 0; i < n; i++) q[i] = transform(p[i], t);
    for (int i = 0; i < n;) {
      int j = i;
      while (j < n && codes[j] == codes[i]) j++;
      for (int a = i + 1; a < j; a++)  // insertion sort of the run
        for (int b = a; b > i && q[b - 1] > q[b]; b--) std::swap(q[b - 1], q[b]);
      i = j;
    }
    best = std::min(best, q);
  }
  return best;
}

bool touching(int a, int b) {
  return std::abs((a & 7) - (b & 7)) <= 1 && std::abs((a >> 3) - (b >> 3)) <= 1;
}

// Enumerates every placement of distinct squares (pawns on rows 1..6; the
// kings apart when they are encoded as a pair), and checks that each lands in
// [0, T) of its slice, that an index never stands for two different
// placements up to symmetry, and that every index of every slice is reached.
void check_bijection(const Layout& layout) {
  TbEntry entry;
  ASSERT_NE(tb_entry_from_name(&entry, layout.name), 0u);
  const int n = entry.totalPieces;
  const int slices = layout.kind == 0 ? 1 : layout.kind == 1 ? 4 : 6;
  std::vector<TbEncoding> enc(slices);
  std::vector<uint64_t> size(slices);
  std::vector<std::vector<std::array<int, TB_PIECES>>> owner(slices);
  for (int s = 0; s < slices; s++) {
    size[s] = init_enc_info(&enc[s], &entry, layout.header.data(), 0, s, layout.kind);
    owner[s].assign(size[s], std::array<int, TB_PIECES>{});
    for (auto& o : owner[s]) o.fill(-1);
  }
  const uint8_t* codes = enc[0].pieceCodes;
  const bool pair = layout.kind == 0 && entry.kingPairEncoding;
  const int symmetries = layout.kind == 0 ? 8 : 2;

  std::vector<int> p(n);
  uint64_t placements = 0, collisions = 0, outOfRange = 0;
  std::function<void(int)> place = [&](int i) {
    if (i == n) {
      placements++;
      int q[TB_PIECES];
      std::copy(p.begin(), p.end(), q);
      int slice = 0;
      if (layout.kind != 0) {
        const int k = layout.kind - 1;
        for (int j = 1; j < entry.pawnCounts[0]; j++)
          if (Flap[k][q[j]] < Flap[k][q[0]]) std::swap(q[0], q[j]);
        slice = k == 0 ? FileToFile[q[0] & 7] : (q[0] >> 3) - 1;
      }
      uint64_t idx = layout.kind == 0   ? encode_piece(q, &enc[slice], &entry)
                     : layout.kind == 1 ? encode_pawn_f(q, &enc[slice], &entry)
                                        : encode_pawn_r(q, &enc[slice], &entry);
      if (idx >= size[slice]) {
        outOfRange++;
        return;
      }
      auto c = canonical(p, codes, n, symmetries);
      auto& o = owner[slice][idx];
      if (o[0] == -1) o = c;
      else if (o != c) collisions++;
      return;
    }
    for (int s = 0; s < 64; s++) {
      if (std::find(p.begin(), p.begin() + i, s) != p.begin() + i) continue;
      if ((codes[i] & 7) == PAWN && (s < 8 || s >= 56)) continue;
      if (pair && i == 1 && touching(s, p[0])) continue;
      p[i] = s;
      place(i + 1);
    }
  };
  place(0);
  EXPECT_GT(placements, 0u);
  EXPECT_EQ(outOfRange, 0u) << layout.name;
  EXPECT_EQ(collisions, 0u) << layout.name;
  for (int s = 0; s < slices; s++) {
    uint64_t unreached = 0;
    for (const auto& o : owner[s]) unreached += o[0] == -1;
    EXPECT_EQ(unreached, 0u) << layout.name << " slice " << s << " of size " << size[s];
  }
}

TEST(TbIndexEncoders, EveryIndexOncePerClass) {
  init_tables();
  const Layout layouts[] = {
      {"KQvK", {0x00, W_KING, W_QUEEN, B_KING}, 0},
      {"KQvK", {0x00, W_QUEEN, B_KING, W_KING}, 0},
      // The kings as a pair and two equal pieces as one group.
      {"KQQvK", {0x00, W_KING, B_KING, W_QUEEN, W_QUEEN}, 0},
      // The leading group second in the mixed radix.
      {"KRvKN", {0x01, W_KING, W_ROOK, B_KING, B_KNIGHT}, 0},
      {"KPvK", {0x00, W_PAWN, W_KING, B_KING}, 1},
      {"KPvK", {0x02, W_PAWN, B_KING, W_KING}, 2},
      {"KPPvK", {0x00, W_PAWN, W_PAWN, W_KING, B_KING}, 1},
      {"KPvKP", {0x00, 0x01, W_PAWN, B_PAWN, W_KING, B_KING}, 1},
      {"KPvKP", {0x01, 0x00, W_PAWN, B_PAWN, B_KING, W_KING}, 2},
  };
  for (const Layout& l : layouts) check_bijection(l);
}

TEST(TbIndexEncoders, TableSizes) {
  init_tables();
  struct Case {
    const char* name;
    std::vector<uint8_t> header;
    int kind, slice;
    uint64_t size;
  } cases[] = {
      {"KQvK", {0x00, W_KING, W_QUEEN, B_KING}, 0, 0, 31332},
      {"KQQvK", {0x00, W_KING, B_KING, W_QUEEN, W_QUEEN}, 0, 0, 462 * 1891},
      {"KRvKN", {0x00, W_KING, W_ROOK, B_KING, B_KNIGHT}, 0, 0, 31332 * 61},
      {"KPvK", {0x00, W_PAWN, W_KING, B_KING}, 1, 2, 6 * 63 * 62},
      {"KPvK", {0x00, W_PAWN, W_KING, B_KING}, 2, 5, 4 * 63 * 62},
      {"KPvKP", {0x00, 0x01, W_PAWN, B_PAWN, W_KING, B_KING}, 1, 0, 6 * 47 * 62 * 61},
  };
  for (const Case& c : cases) {
    TbEntry e;
    tb_entry_from_name(&e, c.name);
    TbEncoding enc;
    EXPECT_EQ(init_enc_info(&enc, &e, c.header.data(), 0, c.slice, c.kind), c.size) << c.name;
  }
  // Side 1 reads the high nibbles.
  TbEntry e;
  tb_entry_from_name(&e, "KRvKN");
  const uint8_t header[] = {0x10, W_KING | (B_KING << 4), W_ROOK | (B_KNIGHT << 4),
                            B_KING | (W_KING << 4), B_KNIGHT | (W_ROOK << 4)};
  TbEncoding side1;
  EXPECT_EQ(init_enc_info(&side1, &e, header, 4, 0, 0), 31332u * 61);
  EXPECT_EQ(side1.pieceCodes[0], B_KING);
  EXPECT_EQ(side1.pieceCodes[3], W_ROOK);
  EXPECT_EQ(side1.groupFactor[3], 1u);
  EXPECT_EQ(side1.groupFactor[0], 61u);
}

TEST(TbIndexEncoders, PiecelessFormulas) {
  init_tables();
  TbEntry e;
  tb_entry_from_name(&e, "KQvK");
  const uint8_t header[] = {0x00, W_KING, W_QUEEN, B_KING};
  TbEncoding enc;
  init_enc_info(&enc, &e, header, 0, 0, 0);
  struct Case {
    const char* squares[3];
    uint64_t index;
  } cases[] = {
      // First piece on h8 is brought to a1: all three then lie on the diagonal.
      {{"h8", "g7", "f6"}, 31164 + 0 * 42 + 0 * 6 + 0},
      {{"a1", "b2", "c3"}, 31164 + 0 * 42 + 0 * 6 + 0},
      {{"a1", "h8", "b2"}, 31164 + 0 * 42 + 6 * 6 + 0},
      // First two on the diagonal, the third below it: mirrored above.
      {{"a1", "b2", "a3"}, 30380 + 0 * 196 + 0 * 28 + 1},
      {{"a1", "a2", "c1"}, 23436 + 0 * 1736 + 0 * 62 + (sq("a3") - 2)},
      {{"b1", "a1", "c1"}, 0},
  };
  for (const Case& c : cases) {
    int p[3] = {sq(c.squares[0]), sq(c.squares[1]), sq(c.squares[2])};
    EXPECT_EQ(encode_piece(p, &enc, &e), c.index) << c.squares[0] << c.squares[1] << c.squares[2];
  }
}

// --- square lists from a position -----------------------------------------------

TEST(TbIndexSquares, FromPosition) {
  init_tables();
  TestPosition t("8/1q6/8/8/3k4/8/8/K3Q2Q b - - 0 1");
  const uint8_t codes[] = {W_KING, W_QUEEN, W_QUEEN, B_KING, B_QUEEN};
  int p[5];
  tb_piece_squares(t.pos, codes, 0, 5, false, p);
  EXPECT_EQ(std::vector<int>(p, p + 5),
            (std::vector<int>{sq("a1"), sq("e1"), sq("h1"), sq("d4"), sq("b7")}));
  // Seen with colours exchanged: black's pieces play white's codes, ranks mirrored.
  const uint8_t swapped[] = {W_KING, W_QUEEN, B_KING, B_QUEEN, B_QUEEN};
  tb_piece_squares(t.pos, swapped, 0, 5, true, p);
  EXPECT_EQ(std::vector<int>(p, p + 5),
            (std::vector<int>{sq("d5"), sq("b2"), sq("a8"), sq("e8"), sq("h8")}));
}

TEST(TbIndexSquares, LeadingPawnAndSlice) {
  init_tables();
  TbEntry e;
  tb_entry_from_name(&e, "KPPPvK");
  TestPosition t("8/8/8/8/7P/1P3k2/6P1/K7 w - - 0 1");
  int p[5];
  // File kind: the pawn nearest the edge file leads (h4), then the lowest row.
  int slice = tb_leading_pawns(t.pos, &e, W_PAWN, false, 0, p);
  EXPECT_EQ(p[0], sq("h4"));
  EXPECT_EQ(slice, 0);
  // Rank kind: the lowest row wins, g2.
  slice = tb_leading_pawns(t.pos, &e, W_PAWN, false, 1, p);
  EXPECT_EQ(p[0], sq("g2"));
  EXPECT_EQ(slice, 0);
  // Flipped: the black pawn seen as white's on the mirrored rank.
  TbEntry f;
  tb_entry_from_name(&f, "KPvK");
  TestPosition u("8/8/2p5/8/8/8/8/K1k5 b - - 0 1");
  slice = tb_leading_pawns(u.pos, &f, W_PAWN, true, 1, p);
  EXPECT_EQ(p[0], sq("c3"));
  EXPECT_EQ(slice, 1);
  slice = tb_leading_pawns(u.pos, &f, W_PAWN, true, 0, p);
  EXPECT_EQ(slice, 2);
}

}  // namespace
