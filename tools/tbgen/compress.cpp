// Pair compression.
#include "compress.h"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <memory>
#include <mutex>
#include <queue>

#include <zlib.h>

#include "core/bytes.h"
#include "parallel.h"

namespace {

constexpr int MaxSymbols = 4095;  // 12-bit symbol numbers, 0xFFF marks a leaf
constexpr int MaxSymbolValues = 256;
constexpr int MaxCodeLength = 32;  // the decoder refills its 64-bit window by 32 bits
constexpr int MinBlockLog2 = 5;
// A pair symbol costs 3 bytes of header; one seen this often saves more
// (each use saves about one code).
constexpr double MinPairCount = 4;
// Pairs merged per round: up to a 32nd of the symbols so far, each seen at
// least a quarter as often as the most frequent one (counts change as pairs
// merge; smaller rounds follow them more closely).
constexpr int BatchDiv = 32, TopDiv = 4;
// One main index entry per this many blocks' worth of values (at most 2^20
// values): the probe walks over at most half as many block lengths.
constexpr uint64_t SpanBlocks = 16;
constexpr int MaxIndexBits = 20;
// Values a block holds at most: 65,536 (16-bit lengths), and near the end of
// a slice half that, so that a main index entry whose middle lies past the
// end still reaches it from the last block.
constexpr uint64_t BlockValues = 65536, EndBlockValues = BlockValues / 2;
// Trie nodes the second pass looks at per symbol at most (it is bounded far
// below this by cutting branches that cannot reach deeper).
constexpr int MaxRefillVisits = 1 << 16;
// Chunks that a long sequence is cut into to be worked on side by side: their
// number is fixed by the length alone, so the result is the same for any
// thread count.
uint64_t chunk_count(uint64_t length) { return std::max<uint64_t>(1, std::min<uint64_t>(length / 65536, 256)); }

struct Sym {
  int left, right;  // right < 0: leaf holding value left
  int len;          // values it expands to
};

// Huffman code lengths (complete code) of frequencies, at most MaxCodeLength.
std::vector<int> code_lengths(std::vector<uint64_t> f) {
  int n = int(f.size());
  std::vector<int> len(n, 0);
  if (n == 1) return {1};
  for (;;) {
    using Node = std::pair<uint64_t, int>;
    std::priority_queue<Node, std::vector<Node>, std::greater<Node>> q;
    std::vector<int> parent(2 * n, -1);
    for (int i = 0; i < n; i++) q.push({f[i], i});
    int next = n;
    while (q.size() > 1) {
      auto a = q.top(); q.pop();
      auto b = q.top(); q.pop();
      parent[a.second] = parent[b.second] = next;
      q.push({a.first + b.first, next++});
    }
    int maxLen = 0;
    for (int i = 0; i < n; i++) {
      int l = 0;
      for (int x = i; parent[x] >= 0; x = parent[x]) l++;
      len[i] = l;
      maxLen = std::max(maxLen, l);
    }
    if (maxLen <= MaxCodeLength) return len;
    for (auto& x : f) x = (x >> 1) | 1;
  }
}

// Pair counts indexed by both symbols, and which pairs are on the list of
// those counted.
struct PairTables {
  std::vector<uint32_t> cnt = std::vector<uint32_t>(size_t(4096) * 4096, 0);
  std::vector<uint64_t> listed = std::vector<uint64_t>(size_t(4096) * 4096 / 64, 0);
};
std::mutex poolMutex;
std::vector<std::unique_ptr<PairTables>> pool;

PairTables* acquire_pair_tables() {
  std::lock_guard<std::mutex> lock(poolMutex);
  if (pool.empty()) return new PairTables;
  PairTables* t = pool.back().release();
  pool.pop_back();
  return t;
}
void release_pair_tables(PairTables* t) {
  std::lock_guard<std::mutex> lock(poolMutex);
  pool.emplace_back(t);
}

}  // namespace

void fill_dont_care(std::vector<uint16_t>& v) {
  // A free value continues the run before it; where that is not allowed, the
  // value after the gap (one change instead of two), else the largest allowed.
  const size_t n = v.size();
  std::vector<uint16_t> next(n);
  uint16_t nx = 0xFFFF;
  for (size_t i = n; i-- > 0;) {
    if (!(v[i] & C_UPTO)) nx = v[i];
    next[i] = nx;
  }
  uint16_t prev = next.empty() ? 0 : next[0];
  if (prev == 0xFFFF) prev = 0;
  for (size_t i = 0; i < n; i++) {
    uint16_t& x = v[i];
    if (x == C_ANY) x = prev;
    else if (x & C_UPTO) {
      uint16_t k = x & 0x7FFF;
      x = prev <= k ? prev : next[i] <= k ? next[i] : k;
    }
    prev = x;
  }
}

namespace {

void merge_pairs(const ThreadShare& threads, std::vector<Sym>& syms, std::vector<uint16_t>& seq,
                 bool recount = false);

// The symbols of a filled sequence: its values as leaves, then pairs merged
// round by round; seq is the sequence in symbols.
void build_symbols(const std::vector<uint16_t>& values, const ThreadShare& threads, std::vector<Sym>& syms,
                   std::vector<uint16_t>& seq, bool recount = false) {
  const uint64_t T = values.size();
  // Leaves: the values present.
  std::vector<int> leafOf(4096, -1);
  for (uint16_t x : values)
    if (leafOf[x] < 0) leafOf[x] = int(syms.size()), syms.push_back({x, -1, 1});
  seq.assign(T, 0);
  parallel_for(T, threads.now(), [&](uint64_t b, uint64_t e) {
    for (uint64_t i = b; i < e; i++) seq[i] = uint16_t(leafOf[values[i]]);
  });
  merge_pairs(threads, syms, seq, recount);
}

// Merges frequent pairs of neighbouring symbols of seq into new symbols.
void merge_pairs(const ThreadShare& threads, std::vector<Sym>& syms, std::vector<uint16_t>& seq,
                 bool recount) {
  // Pair merging, a batch of the most frequent pairs per round, counted on a
  // sample of the sequence when it is long.
  // Pair tables indexed by both symbols, taken from a pool (they are large,
  // and cleared by the entries touched, so they are kept for the next call).
  PairTables* tables = acquire_pair_tables();
  struct Release {
    PairTables* t;
    ~Release() { release_pair_tables(t); }
  } release{tables};
  std::vector<uint32_t>& cnt = tables->cnt;
  std::vector<uint64_t>& listed = tables->listed;
  std::mutex touchedMutex;
  // The pairs with a count, and whether the counts are those of the whole
  // sequence as it stands: once the sequence is short enough to be counted
  // whole, it is counted once, and each replacement then adjusts the counts
  // of the pairs it breaks and makes (the same counts as a recount).
  std::vector<uint32_t> touched;
  bool exact = false;
  // The pairs found lie all over the large table: fetched well ahead.
  constexpr size_t Ahead = 16;
  auto clear_counts = [&] {
    for (size_t i = 0; i < touched.size(); i++) {
      if (i + Ahead < touched.size()) __builtin_prefetch(&cnt[touched[i + Ahead]], 1);
      cnt[touched[i]] = 0;
      listed[touched[i] >> 6] = 0;
    }
    touched.clear();
  };
  struct Clear {
    const decltype(clear_counts)& clear;
    ~Clear() { clear(); }
  } clearAtEnd{clear_counts};
  auto key_of = [](uint32_t a, uint32_t b) { return a << 12 | b; };
  for (int round = 0; round < 200 && int(syms.size()) < MaxSymbols && seq.size() > 1; round++) {
    const uint64_t L = seq.size();
    const uint64_t sample = 1 << 24, pieces = 64;
    const bool sampled = L > sample;
    if (!exact) {
      // Counted by pieces side by side: a piece's pairs grouped by their
      // first symbol (the second symbols put in that order), each group's
      // second symbols tallied in a small table, then each distinct pair
      // added once to the large table, row by row. Pairs spread thinly over
      // the 4096^2 table, so adding them one by one missed the cache on
      // nearly every pair. Who finds a pair first varies with the threads:
      // the ranking below breaks ties by the pair.
      const uint64_t units = sampled ? pieces : std::clamp<uint64_t>(L >> 18, 1, pieces);
      parallel_for(units, threads.now(), [&](uint64_t ub, uint64_t ue) {
        std::vector<uint32_t> found, start(4097), tally(4096, 0);
        std::vector<uint16_t> second, seen;
        for (uint64_t u = ub; u < ue; u++) {
          const uint64_t b = sampled ? L / pieces * u : L * u / units;
          const uint64_t e = sampled ? std::min(L, b + sample / pieces) : L * (u + 1) / units;
          // A piece's pairs run to the first symbol of the next piece.
          const uint64_t end = sampled ? e : std::min(L, e + 1);
          if (end < b + 2) continue;
          std::fill(start.begin(), start.end(), 0);
          for (uint64_t i = b; i + 1 < end; i++) start[seq[i] + 1u]++;
          for (int x = 0; x < 4096; x++) start[size_t(x) + 1] += start[size_t(x)];
          second.resize(end - b - 1);
          for (uint64_t i = b; i + 1 < end; i++) second[start[seq[i]]++] = seq[i + 1];
          // start[x] is now where the group of x ends.
          for (uint32_t x = 0, from = 0; x < 4096; from = start[x++]) {
            seen.clear();
            for (uint32_t j = from; j < start[x]; j++)
              if (!tally[second[j]]++) seen.push_back(second[j]);
            for (uint16_t y : seen) {
              const uint32_t key = key_of(x, y);
              if (!std::atomic_ref<uint32_t>(cnt[key]).fetch_add(tally[y], std::memory_order_relaxed))
                found.push_back(key);
              tally[y] = 0;
            }
          }
        }
        std::lock_guard<std::mutex> lock(touchedMutex);
        touched.insert(touched.end(), found.begin(), found.end());
      }, 1);
      exact = !sampled && !recount;
      if (exact)
        for (uint32_t key : touched) listed[key >> 6] |= uint64_t(1) << (key & 63);
    }
    // Pairs too long for a symbol never merge: they set no threshold.
    auto mergeable = [&](uint32_t key) {
      return syms[key >> 12].len + syms[key & 0xFFF].len <= MaxSymbolValues;
    };
    // The candidates: mergeable pairs seen at least a quarter as often as
    // the most frequent one, gathered with their counts (one look at the
    // large table each); of those only the batch's worth is ranked. Pairs
    // whose count fell to nothing leave the list.
    std::vector<std::pair<uint32_t, uint32_t>> ranked;  // count, pair
    uint32_t top = 0;
    size_t kept = 0;
    for (size_t i = 0; i < touched.size(); i++) {
      if (i + Ahead < touched.size()) __builtin_prefetch(&cnt[touched[i + Ahead]]);
      const uint32_t key = touched[i], n = cnt[key];
      if (n == 0) {
        listed[key >> 6] &= ~(uint64_t(1) << (key & 63));
        continue;
      }
      touched[kept++] = key;
      if (n >= top / TopDiv && mergeable(key)) {
        ranked.push_back({n, key});
        top = std::max(top, n);
      }
    }
    touched.resize(kept);
    if (top == 0) break;
    const double scale = sampled ? double(L) / double(sample) : 1.0;
    if (top * scale < MinPairCount) break;
    std::erase_if(ranked, [&](const auto& r) { return r.first < top / TopDiv || r.first * scale < MinPairCount; });
    const int batch = std::min({std::max(8, int(syms.size()) / BatchDiv), MaxSymbols - int(syms.size()), int(ranked.size())});
    // The most frequent first, ties by the pair.
    std::partial_sort(ranked.begin(), ranked.begin() + batch, ranked.end(),
                      [](const auto& x, const auto& y) { return x.first != y.first ? x.first > y.first : x.second < y.second; });
    // The chosen pairs in a small open-addressed table, their first symbols
    // flagged: the replacement below then rarely looks further than a flag.
    constexpr int ChosenBits = 10;  // room for every batch at most a quarter full
    static_assert((MaxSymbols / BatchDiv) * 4 <= (1 << ChosenBits));
    std::vector<uint32_t> chosenKey(size_t(1) << ChosenBits, UINT32_MAX);
    std::vector<uint16_t> chosenSym(size_t(1) << ChosenBits, 0);
    std::vector<uint8_t> leftChosen(4096, 0);
    auto slot = [&](uint32_t key) {
      uint32_t h = (key * 2654435761u) >> (32 - ChosenBits);
      while (chosenKey[h] != UINT32_MAX && chosenKey[h] != key) h = (h + 1) & ((1u << ChosenBits) - 1);
      return h;
    };
    for (int k = 0; k < batch; k++) {
      const uint32_t key = ranked[size_t(k)].second;
      const int a = int(key >> 12), b = int(key & 0xFFF);
      const uint32_t h = slot(key);
      chosenKey[h] = key, chosenSym[h] = uint16_t(syms.size());
      leftChosen[a] = 1;
      syms.push_back({a, b, syms[a].len + syms[b].len});
    }
    if (batch <= 0) break;
    // Replace greedily from the left, chunk by chunk, then close the gaps.
    // With exact counts, each pair that a replacement breaks or makes inside
    // a chunk is counted off or on once; the pairs across chunk ends after.
    const uint64_t chunks = chunk_count(L);
    auto chunk_begin = [&](uint64_t c) { return L * c / chunks; };
    std::vector<uint64_t> newLen(chunks);
    std::vector<uint16_t> firstOld(chunks), lastOld(chunks);
    for (uint64_t c = 0; c < chunks; c++) firstOld[c] = seq[chunk_begin(c)], lastOld[c] = seq[chunk_begin(c + 1) - 1];
    auto count_off = [&](uint32_t key) { std::atomic_ref<uint32_t>(cnt[key]).fetch_sub(1, std::memory_order_relaxed); };
    auto count_on = [&](uint32_t key, std::vector<uint32_t>& found) {
      if (std::atomic_ref<uint32_t>(cnt[key]).fetch_add(1, std::memory_order_relaxed)) return;
      const uint64_t bit = uint64_t(1) << (key & 63);
      if (!(std::atomic_ref<uint64_t>(listed[key >> 6]).fetch_or(bit, std::memory_order_relaxed) & bit))
        found.push_back(key);
    };
    parallel_for(chunks, threads.now(), [&](uint64_t cb, uint64_t ce) {
      std::vector<uint32_t> found;
      for (uint64_t c = cb; c < ce; c++) {
        uint64_t b = chunk_begin(c), e = chunk_begin(c + 1), w = b;
        // The last symbol written, and whether it is a new one (then the old
        // symbol before i went into it).
        uint16_t last = 0;
        bool lastMerged = false;
        for (uint64_t i = b; i < e;) {
          if (leftChosen[seq[i]] && i + 1 < e) {
            const uint32_t h = slot(key_of(seq[i], seq[i + 1]));
            if (chosenKey[h] != UINT32_MAX) {
              const uint16_t x = chosenSym[h];
              if (exact) {
                if (i > b && !lastMerged) count_off(key_of(last, seq[i]));
                count_off(chosenKey[h]);
                if (i + 2 < e) count_off(key_of(seq[i + 1], seq[i + 2]));
                if (w > b) count_on(key_of(last, x), found);
              }
              seq[w++] = last = x;
              lastMerged = true;
              i += 2;
              continue;
            }
          }
          const uint16_t x = seq[i++];
          if (exact && lastMerged) count_on(key_of(last, x), found);
          seq[w++] = last = x;
          lastMerged = false;
        }
        newLen[c] = w - b;
      }
      std::lock_guard<std::mutex> lock(touchedMutex);
      touched.insert(touched.end(), found.begin(), found.end());
    }, 1);
    if (exact) {
      std::vector<uint32_t> found;
      for (uint64_t c = 0; c + 1 < chunks; c++) {
        count_off(key_of(lastOld[c], firstOld[c + 1]));
        count_on(key_of(seq[chunk_begin(c) + newLen[c] - 1], seq[chunk_begin(c + 1)]), found);
      }
      touched.insert(touched.end(), found.begin(), found.end());
    } else {
      clear_counts();  // a sample is counted anew each round
    }
    uint64_t w = 0;
    for (uint64_t c = 0; c < chunks; c++) {
      const uint64_t b = chunk_begin(c);
      if (w != b) std::memmove(&seq[w], &seq[b], newLen[c] * sizeof(uint16_t));
      w += newLen[c];
    }
    seq.resize(w);
  }
}

// Canonical code, blocks, index and header of a sequence of symbols of T values.
PairsData encode(const std::vector<Sym>& syms, const std::vector<uint16_t>& seq, uint64_t T,
                 uint8_t flags, int maxBlockLog2) {
  PairsData out;
  // Canonical code: symbols numbered from the longest code to the shortest.
  const int S = int(syms.size());
  std::vector<uint64_t> freq(S, 0);
  for (uint16_t s : seq) freq[s]++;
  for (auto& f : freq) f = f * 4 + 1;  // component-only symbols still need a code
  std::vector<int> len = code_lengths(freq);
  std::vector<int> order(S);
  for (int i = 0; i < S; i++) order[i] = i;
  std::stable_sort(order.begin(), order.end(), [&](int a, int b) { return len[a] > len[b]; });
  std::vector<int> number(S);
  for (int i = 0; i < S; i++) number[order[i]] = i;
  int maxL = len[order[0]], minL = len[order[S - 1]];
  std::vector<int> first(MaxCodeLength + 2, 0), count(MaxCodeLength + 2, 0);
  for (int i = 0; i < S; i++) count[len[i]]++;
  // first(L) = 0, first(l) = first(l + 1) + count(l + 1)
  first[maxL] = 0;
  for (int l = maxL - 1; l >= minL; l--) first[l] = first[l + 1] + count[l + 1];
  std::vector<uint64_t> base(MaxCodeLength + 2, 0);
  base[maxL] = 0;
  for (int l = maxL - 1; l >= minL; l--) base[l] = (base[l + 1] + uint64_t(count[l + 1])) / 2;
  std::vector<uint64_t> code(S);
  for (int i = 0; i < S; i++) {
    int s = order[i];
    code[s] = base[len[s]] + uint64_t(i - first[len[s]]);
  }

  // Blocks: whole symbols, at most 65536 values each, of the size (up to
  // the largest allowed) that gives the smallest file part: a very regular
  // slice fills small blocks better, having to cut them at 65536 values.
  // With dry, only the number of blocks is found (for the file part's size).
  auto pack = [&](int log2, bool dry, int* idxBitsOut, uint64_t* bytesOut) {
    PairsData o;
    const uint64_t blockBytes = uint64_t(1) << log2, blockBits = blockBytes * 8;
    std::vector<uint32_t> blockValues;
    std::vector<uint64_t> blockStart;  // first value of each block
    {
      uint64_t bits = 0, vals = 0, pos = 0;
      // Bits not yet stored, most significant first; at the byte `at`.
      uint64_t acc = 0, at = 0;
      int accBits = 0;
      auto flush = [&] {
        if (!dry) {
          if (accBits) o.blocks[at] = uint8_t(acc << (8 - accBits));
          o.blocks.resize(o.blocks.size() + blockBytes, 0);
          at = o.blocks.size() - blockBytes;
          acc = 0, accBits = 0;
        }
        blockStart.push_back(pos - vals);
        blockValues.push_back(uint32_t(vals));
        bits = vals = 0;
      };
      if (!dry) o.blocks.resize(blockBytes, 0);
      for (uint16_t s : seq) {
        int l = len[s];
        // Blocks near the end hold at most EndBlockValues, so that the last main
        // index entry can point past the end from the last block.
        uint64_t cap = T - (pos - vals) <= 2 * BlockValues ? EndBlockValues : BlockValues;
        if (bits + l > blockBits || vals + syms[s].len > cap) flush();
        if (!dry) {
          acc = acc << l | code[s];
          accBits += l;
          while (accBits >= 8) {
            accBits -= 8;
            o.blocks[at++] = uint8_t(acc >> accBits);
          }
          acc &= (uint64_t(1) << accBits) - 1;
        }
        bits += uint64_t(l);
        vals += syms[s].len;
        pos += syms[s].len;
      }
      if (vals) flush();
      if (!dry) o.blocks.resize(o.blocks.size() - blockBytes);  // the block begun by the last flush
    }
    const uint32_t numBlocks = uint32_t(blockValues.size());
    // Main index: one entry per 2^bits positions, pointing at its middle.
    // Beyond 16 bits, the last entry's middle may lie too far past the end
    // for its 16-bit offset from the last block (which holds at most
    // EndBlockValues): fewer bits then.
    auto reaches = [&](int bits) {
      const uint64_t span = uint64_t(1) << bits, rest = T - (T - 1) / span * span;
      return bits <= 16 || rest + (BlockValues - 1 - EndBlockValues) >= span / 2;
    };
    int idxBits = 1;
    while (idxBits < MaxIndexBits && (uint64_t(1) << idxBits) < SpanBlocks * (T / numBlocks + 1)) idxBits++;
    while (!reaches(idxBits)) idxBits--;
    const uint64_t span = uint64_t(1) << idxBits, entries = (T + span - 1) / span;
    *idxBitsOut = idxBits;
    *bytesOut = numBlocks * blockBytes + 2 * (uint64_t(numBlocks) + 1) + 6 * entries;
    if (dry) return o;
    for (uint32_t v : blockValues) append_le16(o.blockLengths, v - 1);
    append_le16(o.blockLengths, 0);  // one extra entry past the last block
    for (uint64_t i = 0, b = 0; i < entries; i++) {
      uint64_t p = i * span + span / 2;
      if (p >= T) {
        append_le32(o.mainIndex, numBlocks - 1);
        append_le16(o.mainIndex, uint32_t(p - blockStart[numBlocks - 1]));
        continue;
      }
      while (blockStart[b] + blockValues[b] <= p) b++;
      append_le32(o.mainIndex, uint32_t(b));
      append_le16(o.mainIndex, uint32_t(p - blockStart[b]));
    }
    return o;
  };
  int blockSizeLog2 = std::min(MinBlockLog2, maxBlockLog2), idxBits = 0;
  {
    uint64_t bestBytes = UINT64_MAX;
    for (int log2 = std::min(MinBlockLog2, maxBlockLog2); log2 <= maxBlockLog2; log2++) {
      int ib;
      uint64_t bytes;
      pack(log2, true, &ib, &bytes);
      if (bytes < bestBytes) bestBytes = bytes, blockSizeLog2 = log2;
    }
    uint64_t bytes;
    PairsData o = pack(blockSizeLog2, false, &idxBits, &bytes);
    out.blocks.swap(o.blocks), out.blockLengths.swap(o.blockLengths), out.mainIndex.swap(o.mainIndex);
  }
  const uint32_t numBlocks = uint32_t(out.blockLengths.size() / 2 - 1);

  // Header.
  auto& h = out.header;
  h.push_back(flags);
  h.push_back(uint8_t(blockSizeLog2));
  h.push_back(uint8_t(idxBits));
  h.push_back(1);  // extra block-length entries
  append_le32(h, numBlocks);
  h.push_back(uint8_t(maxL));
  h.push_back(uint8_t(minL));
  for (int l = minL; l <= maxL; l++) append_le16(h, uint32_t(first[l]));
  append_le16(h, uint32_t(S));
  for (int i = 0; i < S; i++) {
    const Sym& s = syms[order[i]];
    uint32_t left = s.right < 0 ? uint32_t(s.left) : uint32_t(number[s.left]);
    uint32_t right = s.right < 0 ? 0xFFF : uint32_t(number[s.right]);
    h.push_back(uint8_t(left));
    h.push_back(uint8_t((left >> 8) | (right << 4)));
    h.push_back(uint8_t(right >> 4));
  }
  if (S & 1) h.push_back(0);
  return out;
}

bool allows(uint16_t c, uint16_t v) { return c == C_ANY || ((c & C_UPTO) ? v <= (c & 0x7FFF) : v == c); }

// The symbols' values as a trie, laid out breadth first with each node's
// children side by side and what a walk reads of them in one place (the
// walks spend their time going through children).
struct TrieNode {
  int first = 0;  // where its children begin
  // In breadth-first order a node's descendants at any one depth lie side
  // by side: how many nodes before this one end a symbol finds whether one
  // of such a range does (kept in the node, whose line the walk reads).
  uint32_t symsBefore = 0;
  int16_t sym = -1;
  uint16_t children = 0, value = 0;
  // Depth of the deepest symbol end below, itself included: the walks cut
  // the branches that cannot beat the best found.
  int16_t deepest = -1;
};
static_assert(sizeof(TrieNode) == 16 && MaxSymbols < 32768);
struct ValueTrie {
  // One node more than the trie has, ending no symbol and reached by no
  // walk: the symbol count after a range that ends with the last node.
  std::vector<TrieNode> nodes;
  // The nodes of each value in ascending order, to find those of a range
  // that hold a given value.
  std::vector<uint32_t> valueStart, byValue;
};

// strings[s]: the values of symbol s. A string given twice keeps the first
// symbol's number.
ValueTrie build_trie(const std::vector<std::vector<uint16_t>>& strings) {
  // Built with children as sibling lists, then laid out.
  struct Node {
    int child = -1, sibling = -1, sym = -1;
    uint16_t value = 0;
  };
  std::vector<Node> trie(1);
  for (int s = 0; s < int(strings.size()); s++) {
    int n = 0;
    for (uint16_t v : strings[size_t(s)]) {
      int c = trie[size_t(n)].child;
      while (c >= 0 && trie[size_t(c)].value != v) c = trie[size_t(c)].sibling;
      if (c < 0) {
        c = int(trie.size());
        Node leaf;
        leaf.value = v;
        leaf.sibling = trie[size_t(n)].child;
        trie.push_back(leaf);
        trie[size_t(n)].child = c;
      }
      n = c;
    }
    if (trie[size_t(n)].sym < 0) trie[size_t(n)].sym = s;
  }
  // Children come after their parent.
  std::vector<int> depth(trie.size(), 0), deepest(trie.size(), -1);
  for (size_t n = 0; n < trie.size(); n++)
    for (int c = trie[n].child; c >= 0; c = trie[size_t(c)].sibling) depth[size_t(c)] = depth[n] + 1;
  for (size_t n = trie.size(); n-- > 0;) {
    if (trie[n].sym >= 0) deepest[n] = std::max(deepest[n], depth[n]);
    for (int c = trie[n].child; c >= 0; c = trie[size_t(c)].sibling) deepest[n] = std::max(deepest[n], deepest[size_t(c)]);
  }
  ValueTrie t;
  t.nodes.resize(trie.size() + 1);
  std::vector<int> queue(1, 0);
  queue.reserve(trie.size());
  for (size_t q = 0; q < queue.size(); q++) {
    const int n = queue[q];
    TrieNode& f = t.nodes[q];
    f.sym = int16_t(trie[size_t(n)].sym), f.value = trie[size_t(n)].value, f.deepest = int16_t(deepest[size_t(n)]);
    f.first = int(queue.size());
    for (int c = trie[size_t(n)].child; c >= 0; c = trie[size_t(c)].sibling) queue.push_back(c), f.children++;
  }
  const size_t N = trie.size();
  for (size_t n = 0; n < N; n++) t.nodes[n + 1].symsBefore = t.nodes[n].symsBefore + (t.nodes[n].sym >= 0);
  t.valueStart.assign(4097, 0);
  t.byValue.resize(N - 1);
  for (size_t n = 1; n < N; n++) t.valueStart[t.nodes[n].value + 1u]++;
  for (int v = 0; v < 4096; v++) t.valueStart[size_t(v) + 1] += t.valueStart[size_t(v)];
  std::vector<uint32_t> at(t.valueStart.begin(), t.valueStart.end() - 1);
  for (size_t n = 1; n < N; n++) t.byValue[at[t.nodes[n].value]++] = uint32_t(n);
  return t;
}

// The length of the longest symbol that the constraints allow from a
// position of a stretch [begin, end) of them. A stretch of free positions
// is crossed in one step instead of branch by branch: the look-ahead of the
// parse spent most of its time going through every branch across them.
struct Reach {
  const ValueTrie& t;
  const uint16_t* cons = nullptr;
  uint64_t begin = 0, end = 0;
  // How many free positions start at each position of the stretch (at most
  // a symbol's length).
  std::vector<uint16_t> freeRun;
  std::vector<std::pair<int, int>> open;  // node, depth

  void set_stretch(const uint16_t* c, uint64_t b, uint64_t e) {
    cons = c, begin = b, end = e;
    freeRun.assign(e - b + 1, 0);
    for (uint64_t j = e; j-- > b;)
      if (c[j] == C_ANY) freeRun[j - b] = uint16_t(std::min<int>(freeRun[j - b + 1] + 1, MaxSymbolValues));
  }

  // From position i; floor when no symbol is longer.
  int longest(uint64_t i, int floor) {
    const std::vector<TrieNode>& nodes = t.nodes;
    int bestLen = floor, budget = MaxRefillVisits;
    open.assign(1, {0, 0});
    while (!open.empty() && budget-- > 0) {
      auto [n, d] = open.back();
      open.pop_back();
      const TrieNode& node = nodes[size_t(n)];
      if (node.deepest <= bestLen) continue;
      const uint64_t at = i + uint64_t(d);
      const int run = freeRun[at - begin];
      if (run >= node.deepest - d) {  // the whole subtree lies on free positions
        bestLen = node.deepest;
        continue;
      }
      if (node.sym >= 0 && d > bestLen) bestLen = d;
      if (at >= end) continue;
      // The descendants [lo, hi) at depth d + k: across the free stretch
      // all are reachable; those below it must fit the value after it.
      int lo = node.first, hi = node.first + node.children, k = 1;
      for (; k <= run && lo < hi; k++) {
        if (nodes[size_t(hi)].symsBefore != nodes[size_t(lo)].symsBefore) bestLen = std::max(bestLen, d + k);
        if (at + uint64_t(k) >= end) {
          hi = lo;
          break;
        }
        const TrieNode& last = nodes[size_t(hi - 1)];
        lo = nodes[size_t(lo)].first, hi = last.first + last.children;
      }
      if (lo >= hi) continue;
      const uint16_t cn = cons[at + uint64_t(run)];
      // A few are looked at one by one (the nodes of one value can be a
      // large part of the trie, to search in).
      if ((cn & C_UPTO) || hi - lo <= 32) {
        for (int m = lo; m < hi; m++)
          if (allows(cn, nodes[size_t(m)].value) && nodes[size_t(m)].deepest > bestLen) open.push_back({m, d + k});
        continue;
      }
      const uint32_t* last = t.byValue.data() + t.valueStart[cn + 1u];
      for (const uint32_t* m = std::lower_bound(t.byValue.data() + t.valueStart[cn], last, uint32_t(lo));
           m < last && *m < uint32_t(hi); m++)
        if (nodes[*m].deepest > bestLen) open.push_back({int(*m), d + k});
    }
    return bestLen;
  }
};

// Chooses the free values anew with the symbols of a first pass: the
// constraints are parsed from the left, each step taking a symbol whose
// values they allow, the free positions taking the symbol's values. Of the
// longest `candidates` symbols at a step, the one after which the next
// symbol reaches furthest is taken (a longest symbol may leave the next one
// a poor start). A free stretch so follows the patterns the symbols hold
// instead of only continuing the run before it. Writes the chosen values
// and the parse.
void refill(const std::vector<Sym>& syms, const std::vector<uint16_t>& cons, const ThreadShare& threads,
            int candidates, std::vector<uint16_t>& values, std::vector<uint16_t>& seq) {
  ValueTrie trie;
  {
    std::vector<std::vector<uint16_t>> strings(syms.size());
    std::vector<int> stack;
    for (size_t s = 0; s < syms.size(); s++) {
      stack.assign(1, int(s));
      while (!stack.empty()) {
        const Sym& x = syms[size_t(stack.back())];
        stack.pop_back();
        if (x.right < 0) strings[s].push_back(uint16_t(x.left));
        else stack.push_back(x.right), stack.push_back(x.left);
      }
    }
    trie = build_trie(strings);
  }
  const std::vector<TrieNode>& flat = trie.nodes;

  // Chunks parsed independently.
  const uint64_t T = cons.size();
  const uint64_t chunks = chunk_count(T);
  std::vector<std::vector<uint16_t>> parts(chunks);
  parallel_for(chunks, threads.now(), [&](uint64_t cb, uint64_t ce) {
    std::vector<std::pair<int, int>> open;  // node, depth
    Reach reach{trie};
    std::vector<int> path(MaxSymbolValues + 1);
    // The longest few symbols found at a position (their trie paths), the
    // longest last.
    struct Found {
      int sym = -1, len = 0;
      std::vector<int> path = std::vector<int>(MaxSymbolValues + 1);
    };
    struct Walk {
      std::vector<Found> found;
      int num = 0;
    };
    Walk here{std::vector<Found>(size_t(std::max(1, candidates)))}, ahead = here;
    // Depth first along what the constraints allow from position i, the
    // child that continues the previous value first, keeping in w the
    // symbols found longer than those before (every value present has a
    // leaf, so one is found), the last few of them. Their order matters:
    // they are the candidates.
    auto longest = [&](uint64_t i, uint64_t e, uint16_t prev, Walk& w) {
      int bestLen = 0, budget = MaxRefillVisits;
      w.num = 0;
      open.assign(1, {0, 0});
      while (!open.empty() && budget-- > 0) {
        auto [n, d] = open.back();
        open.pop_back();
        const TrieNode& node = flat[size_t(n)];
        if (node.deepest <= bestLen) continue;
        if (d > 0) path[size_t(d - 1)] = n;
        if (node.sym >= 0 && d > bestLen) {
          bestLen = d;
          if (w.num == int(w.found.size())) std::rotate(w.found.begin(), w.found.begin() + 1, w.found.end());
          else w.num++;
          Found& f = w.found[size_t(w.num - 1)];
          f.sym = node.sym, f.len = d;
          std::copy(path.begin(), path.begin() + d, f.path.begin());
        }
        if (i + uint64_t(d) >= e) continue;
        const uint16_t cn = cons[i + uint64_t(d)], want = d == 0 ? prev : node.value;
        int preferred = -1;
        for (int ch = node.first, end = node.first + node.children; ch < end; ch++) {
          const TrieNode& c = flat[size_t(ch)];
          if (!allows(cn, c.value) || c.deepest <= bestLen) continue;
          if (c.value == want) preferred = ch;
          else open.push_back({ch, d + 1});
        }
        if (preferred >= 0) open.push_back({preferred, d + 1});
      }
    };
    for (uint64_t c = cb; c < ce; c++) {
      const uint64_t b = T * c / chunks, e = T * (c + 1) / chunks;
      auto& out = parts[c];
      reach.set_stretch(cons.data(), b, e);
      uint16_t prev = 0;
      bool known = false;  // `here` already holds the walk from i
      for (uint64_t i = b; i < e;) {
        if (!known) longest(i, e, prev, here);
        known = false;
        // Of the longest few, the one after which the next symbol reaches
        // furthest (the longest on a tie). The longest one's walk ahead is
        // kept: taken, it is the next step's. A shorter one need only beat
        // the reach so far.
        const int top = here.num - 1;
        int pick = top, best = -1;
        if (here.num > 1)
          for (int k = top; k >= 0; k--) {
            const Found& f = here.found[size_t(k)];
            const uint64_t next = i + uint64_t(f.len);
            const uint16_t last = flat[size_t(f.path[size_t(f.len - 1)])].value;
            int r = f.len;
            if (next < e && k == top) {
              longest(next, e, last, ahead);
              r += ahead.num ? ahead.found[size_t(ahead.num - 1)].len : 0;
            } else if (next < e) {
              r += reach.longest(next, std::max(0, best - f.len));
            }
            if (r > best) best = r, pick = k;
          }
        const Found& f = here.found[size_t(pick)];
        for (int k = 0; k < f.len; k++) values[i + uint64_t(k)] = flat[size_t(f.path[size_t(k)])].value;
        out.push_back(uint16_t(f.sym));
        prev = values[i + uint64_t(f.len) - 1];
        i += uint64_t(f.len);
        if (pick == top && here.num > 1 && i < e) {
          std::swap(here, ahead);
          known = true;
        }
      }
    }
  }, 1);
  uint64_t total = 0;
  for (auto& p : parts) total += p.size();
  seq.clear();
  seq.reserve(total);
  for (auto& p : parts) {
    seq.insert(seq.end(), p.begin(), p.end());
    std::vector<uint16_t>().swap(p);
  }
}

}  // namespace

PairsData compress_values(std::vector<uint16_t>& values, uint8_t flags, bool wdl, int maxBlockLog2,
                          const ThreadShare& threads, int refine, int candidates) {
  std::vector<uint16_t> cons;
  if (refine > 0) cons = values;
  fill_dont_care(values);
  const uint64_t T = values.size();
  bool constant = std::all_of(values.begin(), values.end(), [&](uint16_t x) { return x == values[0]; });
  if (constant && (wdl || values[0] == 0)) {
    PairsData out;
    out.header = {uint8_t(flags | 0x80), uint8_t(wdl ? values[0] : 0)};
    return out;
  }
  std::vector<Sym> syms;
  std::vector<uint16_t> seq;
  build_symbols(values, threads, syms, seq);
  PairsData out = encode(syms, seq, T, flags, maxBlockLog2);
  if (refine <= 0) return out;
  // Later passes: the free values chosen to fit the symbols found, then pairs
  // of the new sequence merged while there is room. From the third pass on,
  // the symbols are built anew from the values the pass before chose: they
  // then fit those values, not the first pass's crude filling. Passes stop
  // when one gains nothing; the smallest result wins, with its values.
  // The first pass's values are not kept: should it win, they are filled
  // again from the constraints.
  std::vector<uint16_t>().swap(values);
  std::vector<uint16_t> best;  // the values of `out` once a later pass won
  std::vector<uint16_t> chosen(T);
  for (int pass = 1; pass <= refine; pass++) {
    if (pass > 1) {
      syms.clear();
      build_symbols(best, threads, syms, seq);
    }
    std::vector<uint16_t>().swap(seq);
    refill(syms, cons, threads, candidates, chosen, seq);
    merge_pairs(threads, syms, seq);
    PairsData next = encode(syms, seq, T, flags, maxBlockLog2);
    if (pairs_bytes(next) >= pairs_bytes(out)) break;
    out = std::move(next);
    best.swap(chosen);
    if (chosen.size() != T) chosen.assign(T, 0);
  }
  if (best.empty()) {
    values.swap(cons);
    fill_dont_care(values);
  } else {
    values.swap(best);
  }
  return out;
}

PairSymbols build_pair_symbols(const std::vector<uint16_t>& values, int threads, bool recount) {
  std::vector<Sym> syms;
  PairSymbols out;
  build_symbols(values, ThreadShare{threads}, syms, out.seq, recount);
  for (const Sym& s : syms) out.syms.push_back({s.left, s.right});
  return out;
}

uint64_t estimate_size(std::vector<uint16_t>& values) {
  fill_dont_care(values);
  const bool wide = std::any_of(values.begin(), values.end(), [](uint16_t x) { return x > 255; });
  std::vector<uint8_t> bytes;
  bytes.reserve(values.size() * (wide ? 2 : 1));
  for (uint16_t x : values) {
    bytes.push_back(uint8_t(x));
    if (wide) bytes.push_back(uint8_t(x >> 8));
  }
  uLongf len = compressBound(uLong(bytes.size()));
  std::vector<uint8_t> out(len);
  compress2(out.data(), &len, bytes.data(), uLong(bytes.size()), 1);
  return len;
}

std::vector<int> longest_allowed(const std::vector<std::vector<uint16_t>>& strings,
                                 const std::vector<uint16_t>& cons) {
  const ValueTrie trie = build_trie(strings);
  Reach reach{trie};
  reach.set_stretch(cons.data(), 0, cons.size());
  std::vector<int> out(cons.size());
  for (uint64_t i = 0; i < cons.size(); i++) out[i] = reach.longest(i, 0);
  return out;
}
