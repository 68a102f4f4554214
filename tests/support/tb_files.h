// Small table files written by the tests: the values of each slice and side
// are given as they are, and stored with a Huffman code over single values
// and pairs of equal values, in the engine's table layout.
#pragma once

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <queue>
#include <string>
#include <vector>

struct TbTestSide {
  bool constant = false;
  uint8_t constValue = 0;  // of a constant WDL slice
  uint8_t flags = 0;       // extra decoder flag bits (DTZ: side, maps, plies)
  std::vector<uint16_t> values;
};

struct TbTestSlice {
  std::vector<uint8_t> header;  // order byte(s), then one code byte per piece
  TbTestSide side[2];
};

struct TbTestFile {
  uint32_t magic;
  uint8_t flags = 0;  // byte 4: bit 0 split, bit 2 DTM without maps
  int sides = 1;
  std::vector<TbTestSlice> slices;
  std::vector<std::vector<uint16_t>> dtmMaps;  // slice by slice, side, outcome
  struct DtzMaps {
    bool wide = false;
    std::vector<uint16_t> map[4];
  };
  std::vector<DtzMaps> dtzMaps;  // one per slice whose side 0 flags have bit 1
  int blockSizeLog2 = 6;
  int mainIndexBits = 3;
  bool pairs = true;
};

namespace tbfiles {

inline void put16(std::vector<uint8_t>& b, unsigned v) {
  b.push_back(uint8_t(v));
  b.push_back(uint8_t(v >> 8));
}
inline void put32(std::vector<uint8_t>& b, uint32_t v) {
  for (int i = 0; i < 4; i++) b.push_back(uint8_t(v >> (8 * i)));
}
inline void pad_to(std::vector<uint8_t>& b, size_t m) {
  while (b.size() % m) b.push_back(0);
}

// One side's compressed form.
struct Coded {
  std::vector<uint8_t> header;  // decoder header
  std::vector<uint8_t> mainIndex, lengths, blocks;
};

inline Coded code_side(const TbTestSide& s, const TbTestFile& f) {
  Coded c;
  if (s.constant) {
    c.header = {uint8_t(0x80 | s.flags), s.constValue};
    return c;
  }
  // Symbols: a leaf per value, and with pairs a pair symbol "v v" per value.
  const uint16_t maxValue = *std::max_element(s.values.begin(), s.values.end());
  const int leaves = maxValue + 1;
  const int numSym = f.pairs ? 2 * leaves : leaves;
  // The stream: a pair where two equal values follow each other.
  std::vector<int> stream;
  std::vector<int> span;
  for (size_t i = 0; i < s.values.size();) {
    if (f.pairs && i + 1 < s.values.size() && s.values[i] == s.values[i + 1]) {
      stream.push_back(leaves + s.values[i]);
      i += 2;
    } else {
      stream.push_back(s.values[i]);
      i += 1;
    }
  }
  // Huffman code lengths from the symbol counts (every symbol counts once more).
  std::vector<uint64_t> freq(numSym, 1);
  for (int x : stream) freq[x]++;
  std::vector<int> len(numSym, 0);
  if (numSym == 1) {
    len[0] = 1;
  } else {
    using Node = std::pair<uint64_t, std::vector<int>>;
    auto cmp = [](const Node& a, const Node& b) { return a.first > b.first; };
    std::priority_queue<Node, std::vector<Node>, decltype(cmp)> q(cmp);
    for (int i = 0; i < numSym; i++) q.push({freq[i], {i}});
    while (q.size() > 1) {
      Node a = q.top();
      q.pop();
      Node b = q.top();
      q.pop();
      for (int x : a.second) len[x]++;
      for (int x : b.second) len[x]++;
      a.second.insert(a.second.end(), b.second.begin(), b.second.end());
      q.push({a.first + b.first, a.second});
    }
  }
  const int minLen = *std::min_element(len.begin(), len.end());
  const int maxLen = *std::max_element(len.begin(), len.end());
  // Canonical numbering: longest codes first, which get the smallest codes.
  std::vector<int> order(numSym);
  for (int i = 0; i < numSym; i++) order[i] = i;
  std::stable_sort(order.begin(), order.end(), [&](int a, int b) { return len[a] > len[b]; });
  std::vector<int> number(numSym);
  for (int i = 0; i < numSym; i++) number[order[i]] = i;
  std::vector<int> count(maxLen + 2, 0), first(maxLen + 2, 0);
  for (int i = 0; i < numSym; i++) count[len[i]]++;
  first[maxLen] = 0;
  for (int l = maxLen - 1; l >= minLen; l--) first[l] = first[l + 1] + count[l + 1];
  std::vector<uint64_t> base(maxLen + 2, 0);
  for (int l = maxLen - 1; l >= minLen; l--) base[l] = (base[l + 1] + count[l + 1]) / 2;
  std::vector<uint64_t> code(numSym);
  for (int i = 0; i < numSym; i++) code[i] = base[len[i]] + (number[i] - first[len[i]]);

  // Decoder header.
  std::vector<uint8_t>& h = c.header;
  h.push_back(s.flags);
  h.push_back(uint8_t(f.blockSizeLog2));
  h.push_back(uint8_t(f.mainIndexBits));
  h.push_back(0);
  const size_t headerBlocksAt = h.size();
  put32(h, 0);  // real blocks, filled below
  h.push_back(uint8_t(maxLen));
  h.push_back(uint8_t(minLen));
  for (int l = minLen; l <= maxLen; l++) put16(h, first[l]);
  put16(h, numSym);
  for (int n = 0; n < numSym; n++) {
    const int sym = order[n];
    unsigned left, right;
    if (sym < leaves) {
      left = sym;
      right = 0xFFF;
    } else {
      left = right = number[sym - leaves];
    }
    h.push_back(uint8_t(left));
    h.push_back(uint8_t((left >> 8) | (right << 4)));
    h.push_back(uint8_t(right >> 4));
  }
  if (numSym & 1) h.push_back(0);

  // Blocks: whole codes only; a block ends when the next code does not fit.
  const size_t blockBits = size_t(8) << f.blockSizeLog2;
  std::vector<uint64_t> blockStart;
  std::vector<uint8_t> block;
  size_t bits = 0;
  uint64_t valuesInBlock = 0, at = 0;
  auto close_block = [&] {
    block.resize(size_t(1) << f.blockSizeLog2, 0);
    c.blocks.insert(c.blocks.end(), block.begin(), block.end());
    put16(c.lengths, unsigned(valuesInBlock - 1));
    block.clear();
    bits = 0;
    valuesInBlock = 0;
  };
  blockStart.push_back(0);
  for (int x : stream) {
    if (bits + len[x] > blockBits) {
      close_block();
      blockStart.push_back(at);
    }
    for (int i = len[x] - 1; i >= 0; i--) {
      if (bits % 8 == 0) block.push_back(0);
      if ((code[x] >> i) & 1) block.back() |= uint8_t(0x80 >> (bits % 8));
      bits++;
    }
    const int n = x < leaves ? 1 : 2;
    valuesInBlock += n;
    at += n;
  }
  close_block();
  const uint32_t realBlocks = uint32_t(blockStart.size());
  for (int i = 0; i < 4; i++) h[headerBlocksAt + i] = uint8_t(realBlocks >> (8 * i));

  // Main index: block and offset of the middle position of each run.
  const uint64_t T = s.values.size();
  const uint64_t run = uint64_t(1) << f.mainIndexBits;
  for (uint64_t i = 0; i * run < T; i++) {
    const uint64_t mid = i * run + run / 2;
    uint32_t b = uint32_t(std::upper_bound(blockStart.begin(), blockStart.end(), mid) - blockStart.begin() - 1);
    put32(c.mainIndex, b);
    put16(c.mainIndex, unsigned(mid - blockStart[b]));
  }
  return c;
}

}  // namespace tbfiles

inline std::vector<uint8_t> tb_write(const TbTestFile& f) {
  using namespace tbfiles;
  std::vector<uint8_t> b;
  put32(b, f.magic);
  b.push_back(f.flags);
  for (const TbTestSlice& s : f.slices) b.insert(b.end(), s.header.begin(), s.header.end());
  pad_to(b, 2);
  std::vector<Coded> coded;
  for (const TbTestSlice& s : f.slices)
    for (int side = 0; side < f.sides; side++) {
      coded.push_back(code_side(s.side[side], f));
      b.insert(b.end(), coded.back().header.begin(), coded.back().header.end());
    }
  for (const auto& m : f.dtmMaps) {
    put16(b, unsigned(m.size()));
    for (uint16_t v : m) put16(b, v);
  }
  for (const auto& d : f.dtzMaps) {
    if (d.wide) pad_to(b, 2);
    for (const auto& m : d.map) {
      if (d.wide) {
        put16(b, unsigned(m.size()));
        for (uint16_t v : m) put16(b, v);
      } else {
        b.push_back(uint8_t(m.size()));
        for (uint16_t v : m) b.push_back(uint8_t(v));
      }
    }
  }
  if (!f.dtzMaps.empty()) pad_to(b, 2);
  for (const Coded& c : coded) b.insert(b.end(), c.mainIndex.begin(), c.mainIndex.end());
  for (const Coded& c : coded) b.insert(b.end(), c.lengths.begin(), c.lengths.end());
  for (const Coded& c : coded) {
    if (c.blocks.empty()) continue;
    pad_to(b, 64);
    b.insert(b.end(), c.blocks.begin(), c.blocks.end());
  }
  // The size is 16 more than a multiple of 64, with at least 16 bytes after
  // the last block for the decoder's look-ahead.
  pad_to(b, 64);
  b.resize(b.size() + 16, 0);
  return b;
}

// A fresh directory under /tmp, removed with its files at the end.
struct TbTempDir {
  std::string path;
  std::vector<std::string> files;
  TbTempDir() {
    char tmpl[] = "/tmp/quelt-tb-XXXXXX";
    path = mkdtemp(tmpl);
  }
  ~TbTempDir() {
    for (const std::string& f : files) remove((path + "/" + f).c_str());
    rmdir(path.c_str());
  }
  void write(const std::string& name, const std::vector<uint8_t>& data) {
    FILE* fp = fopen((path + "/" + name).c_str(), "wb");
    if (fp) {
      if (!data.empty()) fwrite(data.data(), 1, data.size(), fp);
      fclose(fp);
    }
    if (std::find(files.begin(), files.end(), name) == files.end()) files.push_back(name);
  }
  void forget(const std::string& name) {
    remove((path + "/" + name).c_str());
    rmdir((path + "/" + name).c_str());
  }
};
