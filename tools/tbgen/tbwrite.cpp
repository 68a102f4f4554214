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
#include <mutex>

#include "compress.h"
#include "fileorder.h"
#include "parallel.h"
#include "tablebase/tbindex.h"

namespace {

constexpr uint32_t Magic[3] = {0x5D23E871, 0x88AC504B, 0xA50C66D7};
// DTZ value-map class by WDL + 2: 0 win, 1 loss, 2 spoilt win, 3 saved loss.
constexpr int WdlToMapClass[5] = {1, 3, 0, 2, 0};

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

// Everything of one file but its fixed head: slice headers, the compressed
// slices and sides, DTZ flags and maps.
struct Body {
  std::vector<std::vector<uint8_t>> sliceHeaders;
  std::vector<std::vector<SliceSide>> ss;
  std::vector<uint8_t> dtzFlags, maps;
  std::vector<std::vector<int>> chosen;  // piece order of each slice and side
  uint64_t bytes = 0;
};

uint64_t pairs_bytes(const PairsData& p) {
  return p.header.size() + p.mainIndex.size() + p.blockLengths.size() + p.blocks.size();
}

// Positions the piece-order search compresses per slice and side, in windows
// spread over the slice (a quarter of it for the first round), and the orders
// kept for the second round.
constexpr uint64_t OrderSample = 1 << 20, OrderWindows = 64, OrderFinalists = 6;

// Lays out the constraints of the layout in the file's index order, builds
// the DTZ maps, picks a piece order per slice and side and compresses. With
// estimateOnly, stops after the order search: bytes is then the sum of the
// best sampled sizes. With known, takes its orders instead of searching.
Body build_body(const Table& t, const std::vector<uint16_t>* cons, const TbEntry& entry, FileType type,
                int sides, int dtzSide, int threads, bool estimateOnly, const Body* known = nullptr) {
  const Material& m = t.mat;
  const bool pawns = m.has_pawns();
  const int numSlices = !pawns ? 1 : type == FILE_DTM ? 6 : 4;
  const int kind = !pawns ? 0 : type == FILE_DTM ? 2 : 1;
  const bool both = pawns && entry.pawnCounts[1] > 0;
  // File sides: DTZ keeps one, its side 0 then being the layout's dtzSide.
  const int fileSides = type == FILE_DTZ ? 1 : sides;
  const std::vector<FileOrder> orders = candidate_orders(m, entry);
  Body body;
  body.dtzFlags.assign(numSlices, 0);

  // Slice of each layout position (pawn tables: by the leading pawn).
  auto slice_of = [&](const int* sq) {
    if (!pawns) return 0;
    int p[TB_PIECES], from = 0;
    uint8_t lc = orders[0].codes[0];
    for (int i = 0; i < m.n; i++)
      if (m.code[i] == lc) p[from++] = sq[i];
    for (int i = 1; i < from; i++)
      for (int j = i; j > 0 && p[j - 1] > p[j]; j--) std::swap(p[j - 1], p[j]);
    int fk = kind == 2 ? 1 : 0;
    for (int i = 1; i < from; i++)
      if (Flap[fk][p[i]] < Flap[fk][p[0]]) std::swap(p[0], p[i]);
    return kind == 2 ? (p[0] >> 3) - 1 : int(FileToFile[p[0] & 7]);
  };

  // DTZ value maps per slice and outcome class, most frequent value first, so
  // that the common values of all classes share the same small numbers.
  std::vector<std::vector<uint16_t>> toIndex;
  auto& maps = body.maps;
  if (type == FILE_DTZ) {
    std::vector<std::vector<uint64_t>> freq(numSlices, std::vector<uint64_t>(1 << 14, 0));
    std::mutex mu;
    const auto& C = cons[dtzSide];
    parallel_for(t.size, threads, [&](uint64_t b, uint64_t e) {
      std::vector<std::vector<uint64_t>> f(numSlices, std::vector<uint64_t>(1 << 14, 0));
      for (uint64_t idx = b; idx < e; idx++) {
        if (C[idx] == C_ANY) continue;
        int sq[TBGEN_MAX_PIECES];
        t.squares(idx, sq);
        f[slice_of(sq)][C[idx]]++;
      }
      std::lock_guard<std::mutex> lock(mu);
      for (int sl = 0; sl < numSlices; sl++)
        for (int x = 0; x < (1 << 14); x++) freq[sl][x] += f[sl][x];
    }, 1 << 20);
    toIndex.assign(numSlices, std::vector<uint16_t>(1 << 14, 0));
    for (int sl = 0; sl < numSlices; sl++) {
      std::vector<std::pair<uint64_t, uint16_t>> byClass[4];
      bool wide = false;
      for (int x = 0; x < (1 << 14); x++)
        if (freq[sl][x]) {
          byClass[x >> 12].push_back({freq[sl][x], uint16_t(x & 0xFFF)});
          wide |= (x & 0xFFF) > 255;
        }
      for (int c = 0; c < 4; c++) {
        std::stable_sort(byClass[c].begin(), byClass[c].end(),
                         [](auto& a, auto& b) { return a.first > b.first; });
        wide |= byClass[c].size() > 255;
        for (size_t i = 0; i < byClass[c].size(); i++) toIndex[sl][c << 12 | byClass[c][i].second] = uint16_t(i);
      }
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

  // The constraint of file position fi of a slice and side under a decoder.
  auto value_at = [&](const IndexDecoder& d, const uint8_t* codes, int sl, int s, uint64_t fi) -> uint16_t {
    int p[TB_PIECES];
    if (!d.decode(fi, p)) return C_ANY;
    int sq[TBGEN_MAX_PIECES];
    bool used[TBGEN_MAX_PIECES] = {};
    for (int i = 0; i < m.n; i++)
      for (int j = 0; j < m.n; j++)
        if (!used[j] && uint8_t(m.code[j]) == codes[i]) {
          used[j] = true;
          sq[j] = p[i];
          break;
        }
    uint16_t c = cons[s][t.index(sq)];
    if (!toIndex.empty() && c != C_ANY) c = toIndex[sl][c];
    return c;
  };

  // Largest block: WDL is probed in the search, so its blocks stay short.
  const int blockLog2 = type == FILE_WDL ? 6 : 10;
  auto& ss = body.ss;
  ss.assign(numSlices, std::vector<SliceSide>(fileSides));
  auto& chosen = body.chosen;
  chosen.assign(numSlices, std::vector<int>(fileSides, 0));
  for (int sl = 0; sl < numSlices; sl++) {
    LeadTable lt = lead_table(entry, kind, sl);
    for (int fs = 0; fs < fileSides; fs++) {
      const int s = type == FILE_DTZ ? dtzSide : fs;
      const uint8_t flags = type == FILE_DTZ ? body.dtzFlags[sl] : 0;
      auto encoding = [&](int o, TbEncoding* enc) {
        std::vector<uint8_t> h = slice_header(orders[o], both);
        return init_enc_info(enc, &entry, h.data(), 0, sl, kind);
      };
      // The order whose sample compresses best: all orders on a small sample,
      // the best few on a larger one.
      int best = known ? known->chosen[sl][fs] : 0;
      if (!known && (orders.size() > 1 || estimateOnly)) {
        TbEncoding enc0;
        const uint64_t T = encoding(0, &enc0);
        auto sampled_sizes = [&](const std::vector<int>& which, uint64_t sample) {
          const uint64_t W = T <= sample ? 1 : OrderWindows;
          const uint64_t wlen = std::min(T, sample) / W;
          std::vector<uint64_t> size(which.size(), 0);
          parallel_for(which.size(), threads, [&](uint64_t ob, uint64_t oe) {
            for (uint64_t k = ob; k < oe; k++) {
              TbEncoding enc;
              encoding(which[k], &enc);
              IndexDecoder d(enc, entry, lt, T);
              std::vector<uint16_t> v;
              v.reserve(W * wlen);
              for (uint64_t w = 0; w < W; w++) {
                uint64_t start = T / W * w;
                for (uint64_t i = start; i < start + wlen; i++) v.push_back(value_at(d, enc.pieceCodes, sl, s, i));
              }
              size[k] = pairs_bytes(compress_values(v, flags, type == FILE_WDL, blockLog2, 1));
            }
          }, 1);
          return size;
        };
        std::vector<int> all(orders.size());
        for (size_t o = 0; o < orders.size(); o++) all[o] = int(o);
        std::vector<uint64_t> size = sampled_sizes(all, OrderSample / 4);
        // Stable: the default order wins ties.
        std::stable_sort(all.begin(), all.end(), [&](int a, int b) { return size[a] < size[b]; });
        if (T > OrderSample / 4) {
          all.resize(std::min<size_t>(all.size(), OrderFinalists));
          size = sampled_sizes(all, OrderSample);
          int k = 0;
          for (size_t i = 1; i < all.size(); i++)
            if (size[i] < size[k]) k = int(i);
          best = all[k];
          if (estimateOnly) body.bytes += size[k];
        } else {
          best = all[0];
          if (estimateOnly) body.bytes += size[best];
        }
      }
      chosen[sl][fs] = best;
      if (estimateOnly) continue;
      SliceSide& x = ss[sl][fs];
      x.size = encoding(best, &x.enc);
      IndexDecoder d(x.enc, entry, lt, x.size);
      x.values.assign(x.size, C_ANY);
      parallel_for(x.size, threads, [&](uint64_t b, uint64_t e) {
        for (uint64_t i = b; i < e; i++) x.values[i] = value_at(d, x.enc.pieceCodes, sl, s, i);
      });
      x.pairs = compress_values(x.values, flags, type == FILE_WDL, blockLog2, threads);
      std::vector<uint16_t>().swap(x.values);
      body.bytes += pairs_bytes(x.pairs);
    }
  }
  // Slice headers: side 0's order in the low nibbles, side 1's in the high.
  for (int sl = 0; sl < numSlices; sl++) {
    const FileOrder& a = orders[chosen[sl][0]];
    const FileOrder& b = orders[chosen[sl][fileSides - 1]];
    std::vector<uint8_t> h;
    h.push_back(uint8_t(a.order | b.order << 4));
    if (both) h.push_back(uint8_t(a.order2 | b.order2 << 4));
    for (size_t i = 0; i < a.codes.size(); i++) h.push_back(uint8_t(a.codes[i] | b.codes[i] << 4));
    body.bytes += h.size();
    body.sliceHeaders.push_back(std::move(h));
  }
  body.bytes += maps.size();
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

  // DTZ: keep the side whose samples compress smaller; the final pass takes
  // the orders found for it.
  int dtzSide = 0;
  Body est[2];
  const bool chooseSide = type == FILE_DTZ && sides == 2;
  if (chooseSide) {
    for (int s = 0; s < 2; s++) est[s] = build_body(t, cons, entry, type, sides, s, threads, true);
    dtzSide = est[1].bytes < est[0].bytes ? 1 : 0;
  }
  if (stats) stats->dtzSide = dtzSide;

  const bool pawns = m.has_pawns();
  const int numSlices = !pawns ? 1 : type == FILE_DTM ? 6 : 4;
  Body best = build_body(t, cons, entry, type, sides, dtzSide, threads, false,
                         chooseSide ? &est[dtzSide] : nullptr);
  for (auto& c : cons) std::vector<uint16_t>().swap(c);
  auto& ss = best.ss;
  const auto& maps = best.maps;

  std::vector<uint8_t> f;
  auto put32 = [&](uint32_t v) { put16(f, v & 0xFFFF), put16(f, v >> 16); };
  put32(Magic[type]);
  const bool split = type != FILE_DTZ && sides == 2;
  f.push_back(uint8_t((split ? 1 : 0) | (type == FILE_DTM ? 4 : 0)));
  for (auto& h : best.sliceHeaders) f.insert(f.end(), h.begin(), h.end());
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
