// Table files from solved tables.
#include "tbwrite.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <mutex>
#include <thread>

#include "bigarray.h"
#include "compress.h"
#include "core/bytes.h"
#include "fileorder.h"
#include "parallel.h"
#include "tablebase/tbindex.h"

namespace {

struct SliceSide {
  TbEncoding enc;
  uint64_t size = 0;
  std::vector<uint16_t> values;  // constraints, then values
  PairsData pairs;
};

}  // namespace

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

// The stored ply value (distance - 1) of a win or loss at exactly 100 plies:
// in moves it would read as 101, spoilt by the 50-move rule.
constexpr int DtzPlyLine = 99;

// Everything of one file but its fixed head: slice headers, the compressed
// slices and sides, DTZ flags and maps.
struct Body {
  std::vector<std::vector<uint8_t>> sliceHeaders;
  std::vector<std::vector<SliceSide>> ss;
  std::vector<uint8_t> dtzFlags, maps;
  std::vector<std::vector<int>> chosen;  // piece order of each slice and side
  uint64_t bytes = 0;
};

// Positions the piece-order search looks at per slice and side, in windows
// spread over the slice: a quick estimate of every order on a small sample,
// then the best few compressed on a larger one (8M: KRNvKB's DTZ 3 % smaller
// than with 1M, whose windows of 16K were short beside its rows; 32M chose
// the same). A slice of at most 1M positions is compressed whole for the
// best few, the smallest result being the file's; a file no larger is built
// whole for both DTZ sides.
// Large slices get a larger sample for the estimate (64 windows of 4K
// positions): their rows are longer.
constexpr uint64_t EstimateSample = 1 << 16, LargeEstimateSample = 1 << 18, LargeSlice = 1 << 22;
constexpr uint64_t OrderSample = 1 << 23, OrderWindows = 64, OrderFinalists = 6;
constexpr uint64_t WholeSlice = 1 << 20, SmallFile = 1 << 20;

// Lays out the constraints of the layout in the file's index order, builds
// the DTZ maps, picks a piece order per slice and side and compresses. With
// estimateOnly, stops after the order search: bytes is then the sum of the
// best sampled sizes. With known, takes its orders instead of searching.
Body build_body(const Table& t, const std::vector<uint16_t>* cons, const TbEntry& entry, TbType type,
                int sides, int dtzSide, int threads, bool estimateOnly, const Body* known = nullptr) {
  const Material& m = t.mat;
  const bool pawns = m.has_pawns();
  const int numSlices = !pawns ? 1 : type == TB_DTM ? 6 : 4;
  const int kind = !pawns ? 0 : type == TB_DTM ? 2 : 1;
  const bool both = pawns && entry.pawnCounts[1] > 0;
  // File sides: DTZ keeps one, its side 0 then being the layout's dtzSide.
  const int fileSides = type == TB_DTZ ? 1 : sides;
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
  if (type == TB_DTZ) {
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
      // Wins and losses are stored in moves (half the values to code; the
      // probe doubles them, so an answer may be one ply high) unless that
      // would push a distance of exactly 100 plies over the 50-move line.
      const bool plies[2] = {freq[sl][0 << 12 | DtzPlyLine] != 0, freq[sl][1 << 12 | DtzPlyLine] != 0};
      auto stored = [&](int x) {
        const int c = x >> 12, v = x & 0xFFF;
        return c < 2 && !plies[c] ? (v + 1) / 2 : v;
      };
      std::vector<std::pair<uint64_t, uint16_t>> byClass[4];
      std::vector<uint64_t> merged(1 << 14, 0);
      bool wide = false;
      for (int x = 0; x < (1 << 14); x++)
        if (freq[sl][x]) merged[(x & 0x3000) | stored(x)] += freq[sl][x];
      for (int x = 0; x < (1 << 14); x++)
        if (merged[x]) {
          byClass[x >> 12].push_back({merged[x], uint16_t(x & 0xFFF)});
          wide |= (x & 0xFFF) > 255;
        }
      std::vector<uint16_t> rank(1 << 14, 0);
      for (int c = 0; c < 4; c++) {
        std::stable_sort(byClass[c].begin(), byClass[c].end(),
                         [](auto& a, auto& b) { return a.first > b.first; });
        wide |= byClass[c].size() > 255;
        for (size_t i = 0; i < byClass[c].size(); i++) rank[c << 12 | byClass[c][i].second] = uint16_t(i);
      }
      for (int x = 0; x < (1 << 14); x++)
        if (freq[sl][x]) toIndex[sl][x] = rank[(x & 0x3000) | stored(x)];
      body.dtzFlags[sl] = uint8_t(dtzSide | 2 | (plies[0] ? 4 : 0) | (plies[1] ? 8 : 0) | (wide ? 16 : 0));
      if (wide && (maps.size() & 1)) maps.push_back(0);
      for (int c = 0; c < 4; c++) {
        if (wide) append_le16(maps, uint32_t(byClass[c].size()));
        else maps.push_back(uint8_t(byClass[c].size()));
        for (auto& [n, d] : byClass[c]) {
          if (wide) append_le16(maps, d);
          else maps.push_back(uint8_t(d));
        }
      }
    }
    if (maps.size() & 1) maps.push_back(0);
  }

  // Layout slot of each piece of an encoding.
  auto slot_map = [&](const uint8_t* codes, std::array<int, TB_PIECES>* slot) {
    bool used[TBGEN_MAX_PIECES] = {};
    for (int i = 0; i < m.n; i++)
      for (int j = 0; j < m.n; j++)
        if (!used[j] && uint8_t(m.code[j]) == codes[i]) {
          used[j] = true;
          (*slot)[i] = j;
          break;
        }
  };
  // The constraints of file positions [b, e) of a slice and side under a
  // decoder. The layout is read in another order than the file's: its
  // entries are fetched ahead, a batch at a time.
  auto values_at = [&](const IndexDecoder& d, const std::array<int, TB_PIECES>& slot, int sl, int s,
                       uint64_t b, uint64_t e, uint16_t* out) {
    constexpr uint64_t Batch = 16;
    const uint16_t* C = cons[s].data();
    uint64_t li[Batch];
    for (uint64_t i = b; i < e; i += Batch) {
      const uint64_t n = std::min(Batch, e - i);
      d.decode_run(i, n, [&](uint64_t k, const int* p) {
        if (!p) {
          li[k] = UINT64_MAX;
          return;
        }
        int sq[TBGEN_MAX_PIECES];
        for (int j = 0; j < m.n; j++) sq[slot[j]] = p[j];
        li[k] = t.index(sq);
        __builtin_prefetch(C + li[k]);
      });
      for (uint64_t k = 0; k < n; k++) {
        uint16_t c = li[k] == UINT64_MAX ? C_ANY : C[li[k]];
        if (!toIndex.empty() && c != C_ANY) c = toIndex[sl][c];
        out[i - b + k] = c;
      }
    }
  };

  // Largest block: WDL is probed in the search, so its blocks stay short
  // (128 bytes: 2 % smaller files than 64, probed about as fast as 64 were
  // before the decoder found code lengths by table).
  const int blockLog2 = type == TB_WDL ? 7 : 10;
  // Passes after the first that choose the free values (see compress_values):
  // WDL and DTZ up to three, the symbols built anew twice (KRPvKR: WDL -2.4 %,
  // DTZ -1.0 %); DTM, the largest files, one, since rebuilding gains them
  // little (-0.3 %) for the time.
  // Symbols weighed at each step of those passes: WDL and DTZ the longest
  // four, each by the reach of the symbol after it (KRPvKR: WDL -4.0 %, DTZ
  // -2.3 %, for about twice the write time); DTM the longest alone.
  // DTZ files of five pieces, which hold nearly all of a set's DTZ bytes, get
  // up to five passes weighing the longest eight: KRPvKR, KRRvKR and KQRvKR
  // 0.52 % smaller for twice their DTZ writing.
  const bool largeDtz = type == TB_DTZ && m.n == TBGEN_MAX_PIECES;
  const int refine = type == TB_DTM ? 1 : largeDtz ? 5 : 3;
  const int candidates = type == TB_DTM ? 1 : largeDtz ? 8 : 4;
  auto& ss = body.ss;
  ss.assign(numSlices, std::vector<SliceSide>(fileSides));
  auto& chosen = body.chosen;
  chosen.assign(numSlices, std::vector<int>(fileSides, 0));
  std::vector<LeadTable> leads(numSlices);
  for (int sl = 0; sl < numSlices; sl++) leads[sl] = lead_table(entry, kind, sl);
  // Slices and sides are independent: run them side by side, each with its
  // share of the threads, taken anew at every parallel loop (slices differ
  // much in size: the last ones running get the threads of the others).
  const int jobs = numSlices * fileSides;
  std::atomic<int> running{0};
  const ThreadShare inner{threads, &running};
  std::vector<uint64_t> jobBytes(jobs, 0);
  parallel_for(uint64_t(jobs), std::min(threads, jobs), [&](uint64_t jb, uint64_t je) {
    for (uint64_t job = jb; job < je; job++) {
      running++;
      struct Leave {
        std::atomic<int>& r;
        ~Leave() { r--; }
      } leave{running};
      const int sl = int(job) / fileSides, fs = int(job) % fileSides;
      const LeadTable& lt = leads[sl];
      const int s = type == TB_DTZ ? dtzSide : fs;
      const uint8_t flags = type == TB_DTZ ? body.dtzFlags[sl] : 0;
      auto encoding = [&](int o, TbEncoding* enc) {
        std::vector<uint8_t> h = slice_header(orders[o], both);
        return init_enc_info(enc, &entry, h.data(), 0, sl, kind);
      };
      // The values of a sample of the slice under an order: windows spread
      // over it, or all of it when it is small.
      auto sample_values = [&](int o, uint64_t T, uint64_t sample) {
        TbEncoding enc;
        encoding(o, &enc);
        IndexDecoder d(enc, entry, lt, T);
        std::array<int, TB_PIECES> slot;
        slot_map(enc.pieceCodes, &slot);
        const uint64_t W = T <= sample ? 1 : OrderWindows;
        const uint64_t wlen = std::min(T, sample) / W;
        std::vector<uint16_t> v(W * wlen);
        for (uint64_t w = 0; w < W; w++) values_at(d, slot, sl, s, T / W * w, T / W * w + wlen, &v[w * wlen]);
        return v;
      };
      // The order whose sample compresses best: all orders ranked by a quick
      // estimate, the best few compressed.
      int best = known ? known->chosen[sl][fs] : 0;
      if (!known && (orders.size() > 1 || estimateOnly)) {
        TbEncoding enc0;
        const uint64_t T = encoding(0, &enc0);
        std::vector<int> all(orders.size());
        for (size_t o = 0; o < orders.size(); o++) all[o] = int(o);
        if (all.size() > OrderFinalists) {
          std::vector<uint64_t> est(orders.size(), 0);
          parallel_for(all.size(), inner.now(), [&](uint64_t ob, uint64_t oe) {
            for (uint64_t k = ob; k < oe; k++) {
              std::vector<uint16_t> v = sample_values(int(k), T, T > LargeSlice ? LargeEstimateSample : EstimateSample);
              est[k] = estimate_size(v);
            }
          }, 1);
          // Stable: the default order wins ties.
          std::stable_sort(all.begin(), all.end(), [&](int a, int b) { return est[a] < est[b]; });
          all.resize(OrderFinalists);
        }
        // A small slice is compressed whole for each of the best few; the
        // smallest is compressed again, with the second pass, for the file.
        const bool whole = T <= WholeSlice;
        std::vector<uint64_t> size(all.size(), 0);
        parallel_for(all.size(), inner.now(), [&](uint64_t ob, uint64_t oe) {
          for (uint64_t k = ob; k < oe; k++) {
            std::vector<uint16_t> v = sample_values(all[k], T, whole ? T : OrderSample);
            PairsData p = compress_values(v, flags, type == TB_WDL, blockLog2, ThreadShare{}, 0, 1);
            size[k] = pairs_bytes(p);
          }
        }, 1);
        int k = 0;
        for (size_t i = 1; i < all.size(); i++)
          if (size[i] < size[k]) k = int(i);
        best = all[k];
        jobBytes[job] = size[k];
        if (whole && !estimateOnly) {
          // The winner compressed again with the second pass.
          chosen[sl][fs] = best;
          SliceSide& x = ss[sl][fs];
          x.size = encoding(best, &x.enc);
          std::vector<uint16_t> v = sample_values(best, T, T);
          x.pairs = compress_values(v, flags, type == TB_WDL, blockLog2, inner, refine, candidates);
          jobBytes[job] = pairs_bytes(x.pairs);
          continue;
        }
      }
      chosen[sl][fs] = best;
      if (estimateOnly) continue;
      SliceSide& x = ss[sl][fs];
      x.size = encoding(best, &x.enc);
      IndexDecoder d(x.enc, entry, lt, x.size);
      std::array<int, TB_PIECES> slot;
      slot_map(x.enc.pieceCodes, &slot);
      assign_large(x.values, x.size, C_ANY);
      parallel_for(x.size, inner.now(), [&](uint64_t b, uint64_t e) { values_at(d, slot, sl, s, b, e, &x.values[b]); });
      x.pairs = compress_values(x.values, flags, type == TB_WDL, blockLog2, inner, refine, candidates);
      std::vector<uint16_t>().swap(x.values);
      jobBytes[job] = pairs_bytes(x.pairs);
    }
  }, 1);
  for (uint64_t b : jobBytes) body.bytes += b;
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

bool write_table_file(const Table& t, const Registry& reg, TbType type, const std::string& dir,
                      int threads, WriteStats* stats, std::string* error,
                      const std::function<void()>& constraintsDone) {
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
    assign_large(cons[s], t.size, C_ANY);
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
        if (type == TB_WDL) {
          uint16_t cap = best_zeroing(&t, reg, METRIC_DTZ, sq, s, true);
          c = cap != V_UNKNOWN && v_wdl(cap) == wdl ? c_upto(wdl + 2) : uint16_t(wdl + 2);
        } else if (type == TB_DTZ) {
          if (wdl == 0) continue;
          if (wdl > 0 && v_wdl(best_zeroing(&t, reg, METRIC_DTZ, sq, s, false)) == wdl) continue;
          int d = v_dist(v);
          // Wins and losses in plies until the maps are built (which may
          // halve them); the spoilt ones in moves, never below the true
          // distance. The class rides in bits 12-13 until mapped.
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
  if (constraintsDone) constraintsDone();

  // DTZ: keep the side whose samples compress smaller; the final pass takes
  // the orders found for it.
  int dtzSide = 0;
  Body est[2];
  const bool chooseSide = type == TB_DTZ && sides == 2;
  // A small file is built whole for both sides, the smaller kept.
  const bool small = file_positions(m, 1) <= SmallFile;
  if (chooseSide) {
    // Both sides side by side, on half the threads each.
    std::thread other([&] { est[1] = build_body(t, cons, entry, type, sides, 1, (threads + 1) / 2, !small); });
    est[0] = build_body(t, cons, entry, type, sides, 0, (threads + 1) / 2, !small);
    other.join();
    dtzSide = est[1].bytes < est[0].bytes ? 1 : 0;
    std::vector<uint16_t>().swap(cons[1 - dtzSide]);
  }
  if (stats) stats->dtzSide = dtzSide;

  const bool pawns = m.has_pawns();
  const int numSlices = !pawns ? 1 : type == TB_DTM ? 6 : 4;
  Body best = chooseSide && small ? std::move(est[dtzSide])
                                  : build_body(t, cons, entry, type, sides, dtzSide, threads, false,
                                               chooseSide ? &est[dtzSide] : nullptr);
  for (auto& c : cons) std::vector<uint16_t>().swap(c);
  auto& ss = best.ss;
  const auto& maps = best.maps;

  std::vector<uint8_t> f;
  append_le32(f, tbMagic[type]);
  const bool split = type != TB_DTZ && sides == 2;
  f.push_back(uint8_t((split ? 1 : 0) | (type == TB_DTM ? 4 : 0)));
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
  return write_file_atomically(dir + "/" + m.name + tbSuffix[type], f, error);
}
