// Index orders of a table file.
#include "fileorder.h"

#include <algorithm>

namespace {

int count_of(const Material& m, uint8_t code) {
  return int(std::count(m.code, m.code + m.n, Piece(code)));
}

// The distinct codes of the material not in `taken`, in slot order.
std::vector<uint8_t> other_groups(const Material& m, const std::vector<uint8_t>& taken) {
  std::vector<uint8_t> g;
  for (int i = 0; i < m.n; i++) {
    uint8_t c = uint8_t(m.code[i]);
    if (std::find(taken.begin(), taken.end(), c) == taken.end() &&
        std::find(g.begin(), g.end(), c) == g.end())
      g.push_back(c);
  }
  return g;
}

// Combinations of up to three of the numbers 0..63 by their colex rank
// (the sum of Binomial[i + 1][e[i]]), elements ascending: decoding a group
// by lookup instead of a search per element.
constexpr int MaxUnrankSize = 3;
const uint8_t* unrank_table(int size) {
  static const std::array<std::vector<uint8_t>, MaxUnrankSize + 1> tables = [] {
    std::array<std::vector<uint8_t>, MaxUnrankSize + 1> t;
    for (int g = 1; g <= MaxUnrankSize; g++) {
      uint64_t n = 1;
      for (int i = 0; i < g; i++) n = n * uint64_t(64 - i) / uint64_t(i + 1);
      t[g].resize(n * uint64_t(g));
      auto put = [&](const int* e) {
        uint64_t r = 0;
        for (int j = 0; j < g; j++) r += subfactor(uint64_t(j + 1), uint64_t(e[j]));
        for (int j = 0; j < g; j++) t[g][r * uint64_t(g) + uint64_t(j)] = uint8_t(e[j]);
      };
      for (int a = 0; a < 64; a++) {
        if (g == 1) {
          const int e[3] = {a, 0, 0};
          put(e);
          continue;
        }
        for (int b = a + 1; b < 64; b++) {
          if (g == 2) {
            const int e[3] = {a, b, 0};
            put(e);
            continue;
          }
          for (int c = b + 1; c < 64; c++) {
            const int e[3] = {a, b, c};
            put(e);
          }
        }
      }
    }
    return t;
  }();
  return tables[size].data();
}

}  // namespace

std::vector<FileOrder> candidate_orders(const Material& m, const TbEntry& e) {
  std::vector<std::vector<uint8_t>> leads;
  if (!m.has_pawns()) {
    if (e.kingPairEncoding) {
      leads = {{uint8_t(W_KING), uint8_t(B_KING)}, {uint8_t(B_KING), uint8_t(W_KING)}};
    } else {
      std::vector<uint8_t> singles;
      for (int i = 0; i < m.n; i++)
        if (count_of(m, uint8_t(m.code[i])) == 1) singles.push_back(uint8_t(m.code[i]));
      // Kings first, the rest by slot: the first triple is the usual one.
      for (uint8_t a : singles)
        for (uint8_t b : singles)
          for (uint8_t c : singles)
            if (a != b && a != c && b != c) leads.push_back({a, b, c});
    }
  } else {
    Color leadColour = m.bp > 0 && (m.wp == 0 || m.bp < m.wp) ? BLACK : WHITE;
    std::vector<uint8_t> l(e.pawnCounts[0], uint8_t(make_piece(leadColour, PAWN)));
    for (int i = 0; i < e.pawnCounts[1]; i++) l.push_back(uint8_t(make_piece(leadColour ^ 1, PAWN)));
    leads = {l};
  }
  const bool both = m.has_pawns() && e.pawnCounts[1] > 0;
  std::vector<FileOrder> out;
  for (auto& lead : leads) {
    std::vector<uint8_t> distinctLead;
    for (uint8_t c : lead)
      if (std::find(distinctLead.begin(), distinctLead.end(), c) == distinctLead.end()) distinctLead.push_back(c);
    std::vector<uint8_t> groups = other_groups(m, distinctLead);
    const int G = int(groups.size());
    std::vector<int> perm(G);
    for (int i = 0; i < G; i++) perm[i] = i;
    do {
      FileOrder fo;
      fo.codes = lead;
      for (int gi : perm)
        for (int j = 0; j < count_of(m, groups[gi]); j++) fo.codes.push_back(groups[gi]);
      // The leading group (and the second pawn group) at every digit place,
      // most significant first.
      if (!both) {
        for (int o = G; o >= 0; o--) fo.order = o, out.push_back(fo);
      } else {
        for (int o = G + 1; o >= 0; o--)
          for (int o2 = G + 1; o2 >= 0; o2--)
            if (o != o2) fo.order = o, fo.order2 = o2, out.push_back(fo);
      }
    } while (std::next_permutation(perm.begin(), perm.end()));
  }
  return out;
}

uint64_t file_positions(const Material& m, int kind) {
  TbEntry entry{};
  tb_entry_from_name(&entry, m.name.c_str());
  const bool pawns = m.has_pawns();
  const std::vector<uint8_t> h = slice_header(candidate_orders(m, entry)[0], pawns && entry.pawnCounts[1] > 0);
  const int slices = !pawns ? 1 : kind == 2 ? 6 : 4;
  uint64_t total = 0;
  for (int sl = 0; sl < slices; sl++) {
    TbEncoding enc{};
    total += init_enc_info(&enc, &entry, h.data(), 0, sl, pawns ? kind : 0);
  }
  return total;
}

std::vector<uint8_t> slice_header(const FileOrder& fo, bool bothPawnColours) {
  std::vector<uint8_t> h;
  h.push_back(uint8_t(fo.order | fo.order << 4));
  if (bothPawnColours) h.push_back(uint8_t(fo.order2 | fo.order2 << 4));
  for (uint8_t c : fo.codes) h.push_back(uint8_t(c | c << 4));
  return h;
}

LeadTable lead_table(const TbEntry& e, int kind, int slice) {
  LeadTable lt;
  TbEntry fake{};
  TbEncoding enc{};
  enc.groupFactor[0] = 1;
  fake.withPawns = kind != 0;
  auto record = [&](uint64_t idx, const int* p, int n) {
    if (idx >= lt.sq.size() || lt.sq[idx][0] >= 0) return;
    for (int i = 0; i < n; i++) lt.sq[idx][i] = int8_t(p[i]);
  };
  if (kind == 0) {
    const int n = e.kingPairEncoding ? 2 : 3;
    fake.totalPieces = uint8_t(n);
    fake.kingPairEncoding = e.kingPairEncoding;
    enc.groupSize[0] = uint8_t(n);
    lt.sq.assign(n == 2 ? 462 : 31332, {-1, -1, -1, -1});
    for (int a = 0; a < 64; a++)
      for (int b = 0; b < 64; b++) {
        if (a == b) continue;
        for (int c = 0; c < (n == 3 ? 64 : 1); c++) {
          if (n == 3 && (c == a || c == b)) continue;
          int p[TB_PIECES] = {a, b, c};
          uint64_t idx = encode_piece(p, &enc, &fake);
          if (idx != UINT64_MAX) record(idx, p, n);
        }
      }
    return lt;
  }
  const int L = e.pawnCounts[0], fk = kind == 2 ? 1 : 0;
  fake.totalPieces = uint8_t(L);
  fake.pawnCounts[0] = uint8_t(L);
  fake.pawnCounts[1] = 0;
  enc.groupSize[0] = uint8_t(L);
  lt.sq.assign(kind == 2 ? PawnFactorRank[L - 1][slice] : PawnFactorFile[L - 1][slice], {-1, -1, -1, -1});
  int s[TB_PIECES];
  auto rec = [&](auto&& self, int i, int from) -> void {
    if (i == L) {
      int p[TB_PIECES];
      std::copy(s, s + L, p);
      for (int j = 1; j < L; j++)
        if (Flap[fk][p[j]] < Flap[fk][p[0]]) std::swap(p[0], p[j]);
      int sl = kind == 2 ? (p[0] >> 3) - 1 : FileToFile[p[0] & 7];
      if (sl != slice) return;
      uint64_t idx = kind == 2 ? encode_pawn_r(p, &enc, &fake) : encode_pawn_f(p, &enc, &fake);
      record(idx, p, L);
      return;
    }
    for (int q = from; q < 56; q++) s[i] = q, self(self, i + 1, q + 1);
  };
  rec(rec, 0, 8);
  return lt;
}

IndexDecoder::IndexDecoder(const TbEncoding& enc, const TbEntry& e, const LeadTable& lt, uint64_t tableSize)
    : lead(&lt), n(e.totalPieces), size(tableSize) {
  leadSize = e.withPawns ? e.pawnCounts[0] : e.kingPairEncoding ? 2 : 3;
  leadFactor = enc.groupFactor[0];
  int k = leadSize;
  if (e.withPawns && e.pawnCounts[1]) {
    pawns2 = e.pawnCounts[1];
    groups.push_back({k, pawns2, enc.groupFactor[k], subfactor(uint64_t(pawns2), uint64_t(48 - leadSize))});
    k += pawns2;
  }
  int freeSq = 64 - k;
  while (k < n) {
    int s = enc.groupSize[k];
    groups.push_back({k, s, enc.groupFactor[k], subfactor(uint64_t(s), uint64_t(freeSq))});
    freeSq -= s;
    k += s;
  }
}

bool IndexDecoder::decode(uint64_t idx, int* p) const {
  uint64_t digit[TB_PIECES + 1];
  digit[0] = (idx / leadFactor) % lead->sq.size();
  for (size_t g = 0; g < groups.size(); g++) digit[1 + g] = (idx / groups[g].factor) % groups[g].radix;
  return fill_from(-1, digit, p);
}

bool IndexDecoder::fill_from(int gi, const uint64_t* digit, int* p) const {
  const auto& ls = lead->sq[digit[0]];
  if (ls[0] < 0) return false;
  int k = leadSize;
  if (gi < 0) {
    for (int i = 0; i < leadSize; i++) p[i] = ls[i];
    gi = 0;
  }
  for (int g = 0; g < gi; g++) k += groups[g].size;
  // Squares so far, as a set: the writer decodes every position of a file
  // several times over, and a sorted list kept by insertion cost KRPvK's
  // files 7 % of their writing.
  uint64_t occ = 0;
  for (int i = 0; i < k; i++) occ |= uint64_t(1) << p[i];
  for (int gix = gi; gix < int(groups.size()); gix++) {
    const Group& g = groups[gix];
    uint64_t s = digit[1 + gix];
    // The group as a combination (colex rank), its elements ascending. A
    // single piece is its own rank: skipping the table for it took another
    // 6 % off KRPvK's files.
    int e[TB_PIECES];
    if (g.size == 1) {
      e[0] = int(s);
    } else if (g.size <= MaxUnrankSize) {
      const uint8_t* c = unrank_table(g.size) + s * uint64_t(g.size);
      for (int i = 0; i < g.size; i++) e[i] = c[i];
    } else {
      for (int i = g.size, top = 63; i >= 1; i--) {
        int x = top;
        while (x > 0 && uint64_t(Binomial[i][x]) > s) x--;
        e[i - 1] = x;
        s -= uint64_t(Binomial[i][x]);
        top = x - 1;
      }
    }
    // Elements count the squares that earlier groups leave free (the second
    // pawn group: of the ranks 2 to 7).
    const int base = gix == 0 && pawns2 ? 8 : 0;
    uint64_t taken = 0;
    for (int j = 0; j < g.size; j++) {
      int q = e[j] + base;
      for (uint64_t o = occ; o; o &= o - 1) {  // taken squares, ascending
        if (__builtin_ctzll(o) > q) break;
        q++;
      }
      p[k + j] = q;
      taken |= uint64_t(1) << q;
    }
    occ |= taken;
    k += g.size;
  }
  return true;
}
