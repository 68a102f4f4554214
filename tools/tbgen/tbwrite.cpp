// Table files from solved tables.
#include "tbwrite.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>

#include "compress.h"
#include "parallel.h"
#include "tablebase/tbindex.h"

namespace {

constexpr uint32_t Magic[3] = {0x5D23E871, 0x88AC504B, 0xA50C66D7};
// DTZ value-map class by WDL + 2: 0 win, 1 loss, 2 spoilt win, 3 saved loss.
constexpr int WdlToMapClass[5] = {1, 3, 0, 2, 0};

// The file's piece order (the same for every slice and side) and order
// nibbles. Pawnless: the leading group is the two kings, or three pieces that
// are alone of their kind; with pawns, the leading colour's pawns, then the
// other colour's; the rest grouped by kind. The leading group is made the
// most significant digit of the index.
struct FileOrder {
  std::vector<uint8_t> codes;
  int order = 0, order2 = 15;
};

FileOrder file_order(const Material& m, const TbEntry& e) {
  FileOrder fo;
  std::vector<int> used(m.n, 0);
  auto take = [&](Piece pc) {
    for (int i = 0; i < m.n; i++)
      if (!used[i] && m.code[i] == pc) {
        used[i] = 1;
        fo.codes.push_back(uint8_t(pc));
        return;
      }
  };
  auto countOf = [&](Piece pc) { return int(std::count(m.code, m.code + m.n, pc)); };
  int lead;
  if (!m.has_pawns()) {
    if (e.kingPairEncoding) {
      take(W_KING), take(B_KING);
      lead = 2;
    } else {
      take(W_KING), take(B_KING);
      for (int i = 2; i < m.n && int(fo.codes.size()) < 3; i++)
        if (!used[i] && countOf(m.code[i]) == 1) take(m.code[i]);
      lead = 3;
    }
  } else {
    // The colour with fewer pawns (but some) leads, as the entry counts them.
    Color leadColour = m.bp > 0 && (m.wp == 0 || m.bp < m.wp) ? BLACK : WHITE;
    for (int i = 0; i < e.pawnCounts[0]; i++) take(make_piece(leadColour, PAWN));
    lead = 1;
    if (e.pawnCounts[1]) {
      for (int i = 0; i < e.pawnCounts[1]; i++) take(make_piece(leadColour ^ 1, PAWN));
      lead = 2;
    }
  }
  int groups = 0;
  for (int i = 0; i < m.n; i++)
    if (!used[i]) {
      Piece pc = m.code[i];
      groups++;
      while (true) {
        int before = int(fo.codes.size());
        take(pc);
        if (int(fo.codes.size()) == before) break;
      }
    }
  if (lead == 2 && m.has_pawns()) fo.order2 = groups, fo.order = groups + 1;
  else fo.order = groups;
  return fo;
}

// Square of an image of a pawnless position (bit 0 files, 1 ranks, 2 diagonal).
inline int image(int s, int t) {
  if (t & 1) s ^= 7;
  if (t & 2) s ^= 56;
  if (t & 4) s = ((s & 7) << 3) | (s >> 3);
  return s;
}

// Ascending sort of a few squares.
inline void sort_squares(int* b, int* e) {
  for (int* i = b + 1; i < e; i++)
    for (int* j = i; j > b && j[-1] > j[0]; j--) std::swap(j[-1], j[0]);
}

void put16(std::vector<uint8_t>& o, uint32_t v) {
  o.push_back(uint8_t(v));
  o.push_back(uint8_t(v >> 8));
}

struct SliceSide {
  TbEncoding enc;
  uint64_t size = 0;
  std::vector<uint16_t> values;  // constraints, then values
  PairsData pairs;
};

}  // namespace

const char* file_suffix(FileType type) {
  static const char* s[3] = {".rtbw", ".rtbm", ".rtbz"};
  return s[type];
}

bool write_file_atomically(const std::string& path, const std::vector<uint8_t>& bytes,
                           std::string* error) {
  std::string tmp = path + ".tmp";
  int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  if (fd < 0) {
    *error = "cannot create " + tmp + ": " + std::strerror(errno);
    return false;
  }
  size_t done = 0;
  while (done < bytes.size()) {
    ssize_t w = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (w < 0) {
      if (errno == EINTR) continue;
      *error = "cannot write " + tmp + ": " + std::strerror(errno);
      ::close(fd);
      ::unlink(tmp.c_str());
      return false;
    }
    done += size_t(w);
  }
  if (::fsync(fd) != 0 || ::close(fd) != 0) {
    *error = "cannot sync " + tmp + ": " + std::strerror(errno);
    ::unlink(tmp.c_str());
    return false;
  }
  if (::rename(tmp.c_str(), path.c_str()) != 0) {
    *error = "cannot rename " + tmp + " to " + path + ": " + std::strerror(errno);
    ::unlink(tmp.c_str());
    return false;
  }
  return true;
}

namespace {

// Everything of one file but its fixed head: slice header, the compressed
// slices and sides, DTZ flags and maps.
struct Body {
  std::vector<uint8_t> sliceHeader;
  std::vector<std::vector<SliceSide>> ss;
  std::vector<uint8_t> dtzFlags, maps;
  uint64_t bytes = 0;
};

// Maps the constraints of the layout to the file's index order with the
// given piece order, builds the DTZ maps and compresses.
Body build_body(const Table& t, const std::vector<uint16_t>* cons, const TbEntry& entry,
                const FileOrder& fo, FileType type, int sides, int dtzSide, int threads) {
  const Material& m = t.mat;
  const bool pawns = m.has_pawns();
  const int numSlices = !pawns ? 1 : type == FILE_DTM ? 6 : 4;
  const int kind = !pawns ? 0 : type == FILE_DTM ? 2 : 1;
  const bool both = pawns && entry.pawnCounts[1] > 0;
  Body body;
  auto& sliceHeader = body.sliceHeader;
  sliceHeader.push_back(uint8_t(fo.order | fo.order << 4));
  if (both) sliceHeader.push_back(uint8_t(fo.order2 | fo.order2 << 4));
  for (uint8_t c : fo.codes) sliceHeader.push_back(uint8_t(c | c << 4));
  // File sides: DTZ keeps one, its side 0 then being the layout's dtzSide.
  const int fileSides = type == FILE_DTZ ? 1 : sides;
  auto& ss = body.ss;
  ss.assign(numSlices, std::vector<SliceSide>(fileSides));
  for (int sl = 0; sl < numSlices; sl++)
    for (int s = 0; s < fileSides; s++) {
      ss[sl][s].size = init_enc_info(&ss[sl][s].enc, &entry, sliceHeader.data(), s ? 4 : 0, sl, kind);
      ss[sl][s].values.assign(ss[sl][s].size, C_ANY);
    }
  for (int fs = 0; fs < fileSides; fs++) {
    const int s = type == FILE_DTZ ? dtzSide : fs;
    const auto& C = cons[s];
    parallel_for(t.size, threads, [&](uint64_t b, uint64_t e) {
      for (uint64_t idx = b; idx < e; idx++) {
        uint16_t c = C[idx];
        if (c == C_ANY) continue;
        int sq[TBGEN_MAX_PIECES];
        t.squares(idx, sq);
        // Images: all 8 symmetries without pawns, the file mirror with pawns
        // (the encoders keep some of them apart).
        int nimg = pawns ? 2 : 8;
        for (int img = 0; img < nimg; img++) {
          int isq[TBGEN_MAX_PIECES];
          for (int i = 0; i < m.n; i++) isq[i] = pawns ? (img ? sq[i] ^ 7 : sq[i]) : image(sq[i], img);
          int p[TB_PIECES];
          int slice = 0, from = 0;
          if (pawns) {
            uint8_t lc = fo.codes[0];
            for (int i = 0; i < m.n; i++)
              if (m.code[i] == lc) p[from++] = isq[i];
            sort_squares(p, p + from);
            int fk = kind == 2 ? 1 : 0;
            for (int i = 1; i < from; i++)
              if (Flap[fk][p[i]] < Flap[fk][p[0]]) std::swap(p[0], p[i]);
            slice = kind == 2 ? (p[0] >> 3) - 1 : FileToFile[p[0] & 7];
          }
          SliceSide& dst = ss[slice][fs];
          for (int i = from; i < m.n;) {
            uint8_t code = dst.enc.pieceCodes[i];
            int start = i;
            for (int j = 0; j < m.n; j++)
              if (m.code[j] == code) p[i++] = isq[j];
            sort_squares(p + start, p + i);
          }
          uint64_t fi = !pawns ? encode_piece(p, &dst.enc, &entry)
                        : kind == 2 ? encode_pawn_r(p, &dst.enc, &entry)
                                    : encode_pawn_f(p, &dst.enc, &entry);
          std::atomic_ref<uint16_t>(dst.values[fi]).store(c, std::memory_order_relaxed);
        }
      }
    });
  }
  body.dtzFlags.assign(numSlices, 0);
  auto& maps = body.maps;
  if (type == FILE_DTZ) {
    // Value maps per slice and outcome class, most frequent value first, so
    // that the common values of all classes share the same small numbers.
    for (int sl = 0; sl < numSlices; sl++) {
      auto& vals = ss[sl][0].values;
      std::map<uint16_t, uint64_t> freq;
      for (uint16_t x : vals)
        if (x != C_ANY) freq[x]++;
      std::vector<std::pair<uint64_t, uint16_t>> byClass[4];
      bool wide = false;
      for (auto& [x, n] : freq) {
        byClass[x >> 12].push_back({n, uint16_t(x & 0xFFF)});
        wide |= (x & 0xFFF) > 255;
      }
      std::vector<uint16_t> toIndex(1 << 14, 0);
      for (int c = 0; c < 4; c++) {
        std::stable_sort(byClass[c].begin(), byClass[c].end(),
                         [](auto& a, auto& b) { return a.first > b.first; });
        wide |= byClass[c].size() > 255;
        for (size_t i = 0; i < byClass[c].size(); i++) toIndex[c << 12 | byClass[c][i].second] = uint16_t(i);
      }
      for (auto& x : vals)
        if (x != C_ANY) x = toIndex[x];
      body.dtzFlags[sl] = uint8_t(dtzSide | 2 | 4 | 8 | (wide ? 16 : 0));
      if (wide && (maps.size() & 1)) maps.push_back(0);
      for (int c = 0; c < 4; c++) {
        if (wide) put16(maps, uint32_t(byClass[c].size()));
        else maps.push_back(uint8_t(byClass[c].size()));
        for (auto& [n, d] : byClass[c]) {
          if (wide) put16(maps, d);
          else maps.push_back(uint8_t(d));
        }
      }
    }
    if (maps.size() & 1) maps.push_back(0);
  }
  const int blockLog2 = type == FILE_WDL ? 6 : 10;
  body.bytes = maps.size() + sliceHeader.size() * numSlices;
  for (int sl = 0; sl < numSlices; sl++)
    for (auto& x : ss[sl]) {
      uint8_t flags = type == FILE_DTZ ? body.dtzFlags[sl] : 0;
      x.pairs = compress_values(x.values, flags, type == FILE_WDL, blockLog2, threads);
      std::vector<uint16_t>().swap(x.values);
      body.bytes += x.pairs.header.size() + x.pairs.mainIndex.size() + x.pairs.blockLengths.size() +
                    x.pairs.blocks.size();
    }
  return body;
}

}  // namespace

bool write_table_file(const Table& t, const Registry& reg, FileType type, const std::string& dir,
                      int threads, WriteStats* stats, std::string* error) {
  const Material& m = t.mat;
  TbEntry entry{};
  tb_entry_from_name(&entry, m.name.c_str());
  const bool sym = m.symmetric();
  const int sides = sym ? 1 : 2;

  // What the probes read of every legal position, in the layout's order.
  std::vector<uint16_t> cons[2];
  std::atomic<uint64_t> cursed{0}, blessed{0};
  for (int s = 0; s < sides; s++) {
    const auto& V = t.dtz[s];
    cons[s].assign(t.size, C_ANY);
    parallel_for(t.size, threads, [&](uint64_t b, uint64_t e) {
      uint64_t cw = 0, bl = 0;
      for (uint64_t idx = b; idx < e; idx++) {
        uint16_t v = V[idx];
        if (v == V_ILLEGAL) continue;
        int sq[TBGEN_MAX_PIECES];
        t.squares(idx, sq);
        int wdl = v_wdl(v);
        // Counted once per position up to symmetry: like pieces in order.
        bool first = true;
        for (int i = 1; i < m.n; i++) first &= m.code[i] != m.code[i - 1] || sq[i] > sq[i - 1];
        cw += first && wdl == 1;
        bl += first && wdl == -1;
        uint16_t c;
        if (type == FILE_WDL) {
          uint16_t cap = best_zeroing(&t, reg, METRIC_DTZ, sq, s, true);
          c = cap != V_UNKNOWN && v_wdl(cap) == wdl ? c_upto(wdl + 2) : uint16_t(wdl + 2);
        } else if (type == FILE_DTZ) {
          if (wdl == 0) continue;
          if (wdl > 0 && v_wdl(best_zeroing(&t, reg, METRIC_DTZ, sq, s, false)) == wdl) continue;
          int d = v_dist(v);
          // Wins and losses in plies; the spoilt ones in moves, never below
          // the true distance. The class rides in bits 12-13 until mapped.
          int cls = WdlToMapClass[wdl + 2];
          c = uint16_t(cls << 12 | (wdl == 2 ? d - 1 : wdl == -2 ? std::max(d - 1, 0) : (d - 100) / 2));
        } else {
          uint16_t dv = t.dtm[s][idx];
          if (!v_loss(dv)) continue;
          int plies = v_dist(dv);
          uint16_t cap = best_zeroing(&t, reg, METRIC_DTM, sq, s, true);
          c = v_loss(cap) && v_dist(cap) == plies ? c_upto(plies / 2) : uint16_t(plies / 2);
        }
        cons[s][idx] = c;
      }
      cursed += cw;
      blessed += bl;
    });
  }
  if (stats) stats->cursedWins = cursed, stats->blessedLosses = blessed;

  // DTZ: keep the side with fewer values that the probe reads.
  int dtzSide = 0;
  if (type == FILE_DTZ && sides == 2) {
    uint64_t need[2] = {0, 0};
    for (int s = 0; s < 2; s++)
      for (uint16_t x : cons[s]) need[s] += x != C_ANY;
    dtzSide = need[1] < need[0] ? 1 : 0;
  }
  if (stats) stats->dtzSide = dtzSide;

  // The leading group as the most and as the least significant digit of the
  // index; the smaller file wins.
  const bool pawns = m.has_pawns();
  const int numSlices = !pawns ? 1 : type == FILE_DTM ? 6 : 4;
  FileOrder fo = file_order(m, entry);
  Body best = build_body(t, cons, entry, fo, type, sides, dtzSide, threads);
  FileOrder fo0 = fo;
  fo0.order = 0;
  if (fo.order2 != 15) fo0.order2 = 1;
  if (fo0.order != fo.order) {
    Body other = build_body(t, cons, entry, fo0, type, sides, dtzSide, threads);
    if (other.bytes < best.bytes) best = std::move(other);
  }
  for (auto& c : cons) std::vector<uint16_t>().swap(c);
  const auto& sliceHeader = best.sliceHeader;
  auto& ss = best.ss;
  const auto& maps = best.maps;

  std::vector<uint8_t> f;
  auto put32 = [&](uint32_t v) { put16(f, v & 0xFFFF), put16(f, v >> 16); };
  put32(Magic[type]);
  const bool split = type != FILE_DTZ && sides == 2;
  f.push_back(uint8_t((split ? 1 : 0) | (type == FILE_DTM ? 4 : 0)));
  for (int sl = 0; sl < numSlices; sl++) f.insert(f.end(), sliceHeader.begin(), sliceHeader.end());
  if (f.size() & 1) f.push_back(0);
  for (int sl = 0; sl < numSlices; sl++)
    for (auto& x : ss[sl]) f.insert(f.end(), x.pairs.header.begin(), x.pairs.header.end());
  f.insert(f.end(), maps.begin(), maps.end());
  for (int sl = 0; sl < numSlices; sl++)
    for (auto& x : ss[sl]) f.insert(f.end(), x.pairs.mainIndex.begin(), x.pairs.mainIndex.end());
  for (int sl = 0; sl < numSlices; sl++)
    for (auto& x : ss[sl]) f.insert(f.end(), x.pairs.blockLengths.begin(), x.pairs.blockLengths.end());
  for (int sl = 0; sl < numSlices; sl++)
    for (auto& x : ss[sl]) {
      if (x.pairs.blocks.empty()) continue;
      while (f.size() % 64) f.push_back(0);
      f.insert(f.end(), x.pairs.blocks.begin(), x.pairs.blocks.end());
    }
  // The decoder may read a few bytes past a block's last symbol.
  for (int i = 0; i < 8; i++) f.push_back(0);
  while (f.size() % 64 != 16) f.push_back(0);
  if (stats) stats->bytes = f.size();
  return write_file_atomically(dir + "/" + m.name + file_suffix(type), f, error);
}
