// Table files: decoders against the values written, the layout's regions,
// and damaged files, which are refused without being read past their end.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <random>
#include <vector>

#include "core/bytes.h"
#include "core/platform.h"
#include "tablebase/tbfile.h"
#include "tb_files.h"
#include "test_position.h"

namespace {

// Prepares the shared tables for the tests that load an image by name. The two tests that set a
// TbDecoder's pointers by hand do without it.
void init_tables() {
  tables_init();
  init_indices();
}

// An image as map_file would give it: 4096-aligned, owned by the entry.
const uint8_t* image_of(const std::vector<uint8_t>& bytes, map_t* mapping) {
  // Callers read the returned bytes after the descriptor is closed and dir has gone out of scope,
  // so they depend on the mapping alone.
  TbTempDir dir;
  dir.write("f", bytes);
  FD fd = open_file((dir.path + "/f").c_str());
  const void* data = map_file(fd, mapping);
  close_file(fd);
  return static_cast<const uint8_t*>(data);
}

// One order byte, then a byte per piece. With split, the low nibbles list side 0's pieces (W, Q,
// B) and the high nibbles side 1's (B, W, Q), so the two sides number the same positions
// differently.
std::vector<uint8_t> kqvk_header(bool split) {
  const uint8_t W = W_KING, Q = W_QUEEN, B = B_KING;
  if (!split) return {0x00, W, Q, B};
  return {0x00, uint8_t(W | (B << 4)), uint8_t(Q | (W << 4)), uint8_t(B | (Q << 4))};
}

struct DecodeCase {
  int blockSizeLog2, mainIndexBits;
  bool pairs;
  int alphabet;  // values 0 .. alphabet - 1
  int runs;      // mean run length of equal values
};

TEST(TbFileDecoder, ValuesComeBackAsWritten) {
  init_tables();
  const DecodeCase cases[] = {
      {6, 3, true, 5, 3},   {6, 8, true, 5, 1},   {5, 10, false, 2, 4},
      {8, 2, true, 300, 2}, {7, 6, false, 3, 1},  {10, 12, true, 1, 1},
      {6, 5, false, 4, 1},  // 4 leaves: an even symbol count, no padding byte
      {10, 7, true, 5, 5},
  };
  std::mt19937 rng(7);
  for (const DecodeCase& c : cases) {
    TbNoPawnEntry e{};
    tb_entry_from_name(&e, "KQvK");
    TbTestFile f;
    f.magic = tbMagic[TB_WDL];
    f.flags = 1;
    f.sides = 2;
    f.blockSizeLog2 = c.blockSizeLog2;
    f.mainIndexBits = c.mainIndexBits;
    f.pairs = c.pairs;
    TbTestSlice slice;
    slice.header = kqvk_header(true);
    std::vector<uint16_t> values[2];
    for (int side = 0; side < 2; side++) {
      uint16_t v = 0;
      for (int i = 0; i < 31332; i++) {
        // A new value is drawn with probability 1 / runs, so runs = 1 draws afresh at each index
        // and a larger number gives longer stretches for pair symbols to join.
        if (int(rng() % c.runs) == 0) v = uint16_t(rng() % c.alphabet);
        values[side].push_back(v);
      }
      // With 300 values this puts 299 (0x12B) at index 0, which does not fit in one byte.
      values[side][0] = uint16_t(c.alphabet - 1);  // the largest value occurs
      slice.side[side].values = values[side];
    }
    f.slices.push_back(slice);
    map_t mapping;
    const uint8_t* data = image_of(tb_write(f), &mapping);
    ASSERT_TRUE(init_table_image(&e, TB_WDL, data, mapping)) << c.blockSizeLog2 << " " << c.mainIndexBits;
    int wrong = 0;
    for (int side = 0; side < 2; side++) {
      const TbDecoder* d = e.enc[side].decoder;
      ASSERT_NE(d, nullptr);
      for (uint64_t i = 0; i < 31332; i++) {
        const uint8_t* w = decompress_pairs(d, i);
        // A value has 12 bits: 299 comes back as w[0] = 0x2B and a low nibble of 1 in w[1]. The
        // high nibble belongs to the definition's right half and must be masked off.
        if (!w || (w[0] | ((w[1] & 15) << 8)) != values[side][i]) wrong++;
      }
      EXPECT_EQ(decompress_pairs(d, 31332), nullptr);  // past the table
    }
    EXPECT_EQ(wrong, 0) << c.blockSizeLog2 << " " << c.mainIndexBits;
    free_table(&e, TB_WDL);
  }
}

TEST(TbFileDecoder, ConstantSlices) {
  init_tables();
  TbNoPawnEntry e{};
  tb_entry_from_name(&e, "KQvK");
  TbTestFile f;
  f.magic = tbMagic[TB_WDL];
  f.flags = 1;
  f.sides = 2;
  TbTestSlice slice;
  slice.header = kqvk_header(true);
  slice.side[0].constant = true;
  slice.side[0].constValue = 4;
  slice.side[1].constant = true;
  slice.side[1].constValue = 0;
  f.slices.push_back(slice);
  map_t mapping;
  const uint8_t* data = image_of(tb_write(f), &mapping);
  ASSERT_TRUE(init_table_image(&e, TB_WDL, data, mapping));
  // The first, an inner and the last index must all give the side's constant.
  for (uint64_t i : {0ull, 12345ull, 31331ull}) {
    EXPECT_EQ(decompress_pairs(e.enc[0].decoder, i)[0], 4);
    EXPECT_EQ(decompress_pairs(e.enc[1].decoder, i)[0], 0);
  }
  free_table(&e, TB_WDL);

  // A one-sided file leaves side 1 without a decoder.
  TbTestFile one = f;
  // The copy keeps the constant values. With one side the header must be the unsplit one, whose
  // high nibbles are empty.
  one.flags = 0;
  one.sides = 1;
  one.slices[0].header = kqvk_header(false);
  data = image_of(tb_write(one), &mapping);
  // The same entry is loaded again, so the check below also shows that side 1's decoder from the
  // two-sided load does not linger.
  ASSERT_TRUE(init_table_image(&e, TB_WDL, data, mapping));
  EXPECT_NE(e.enc[0].decoder, nullptr);
  EXPECT_EQ(e.enc[1].decoder, nullptr);
  free_table(&e, TB_WDL);
}

TEST(TbFileDecoder, SymbolLengthsAndCycles) {
  // Symbols: 0 and 1 leaves, 2 = (0 1), 3 = (2 2) defined before use is not
  // required; 4 refers to itself.
  uint8_t defs[5 * 3];
  // Packs two 12-bit numbers into three bytes, the middle byte shared by left's top and right's
  // bottom nibble: (3, 0xFFF) becomes 03 F0 FF.
  auto def = [&](int s, unsigned left, unsigned right) {
    defs[3 * s] = uint8_t(left);
    defs[3 * s + 1] = uint8_t((left >> 8) | (right << 4));
    defs[3 * s + 2] = uint8_t(right >> 4);
  };
  // A right half of 0xFFF marks a leaf. Here 0 and 3 are leaves, 2 joins them, and 1 is 2 twice.
  def(0, 3, 0xFFF);
  def(1, 2, 2);  // forward reference to symbol 2
  def(2, 0, 3);
  def(3, 7, 0xFFF);
  def(4, 4, 0);
  uint8_t lengths[5] = {};
  TbDecoder d{};
  d.symbolPairs = defs;
  d.symbolLength = lengths;
  // Keeps symbol 4, the self-reference, out of the first round.
  d.numSymbols = 4;
  uint8_t done[5] = {};
  for (uint32_t s = 0; s < 4; s++) EXPECT_TRUE(calc_symLen(&d, s, done));
  EXPECT_EQ(lengths[0], 0);
  // Lengths are stored as the number of values less one: a leaf is 0, symbol 2 with two values is
  // 1.
  EXPECT_EQ(lengths[2], 1);
  EXPECT_EQ(lengths[1], 3);  // four values
  // Brings symbol 4 into range. Its left half is itself, so the call must return false instead of
  // recursing without end. The done array is fresh, so no earlier mark can settle the answer.
  d.numSymbols = 5;
  uint8_t done2[5] = {};
  EXPECT_FALSE(calc_symLen(&d, 4, done2));
  def(4, 9, 0);  // out of range
  uint8_t done3[5] = {};
  EXPECT_FALSE(calc_symLen(&d, 4, done3));
}

// --- damaged files --------------------------------------------------------------

std::vector<uint8_t> good_kqvk() {
  TbTestFile f;
  f.magic = tbMagic[TB_WDL];
  f.flags = 1;
  f.sides = 2;
  TbTestSlice slice;
  slice.header = kqvk_header(true);
  // Runs of seven equal values cycling through 0 to 4, with side 1 one step ahead: indices 0 to 6
  // hold 0 on side 0 and 1 on side 1. Nothing is random, so the offsets used for damage stay the
  // same from run to run.
  for (int side = 0; side < 2; side++)
    for (int i = 0; i < 31332; i++) slice.side[side].values.push_back(uint16_t((i / 7 + side) % 5));
  f.slices.push_back(slice);
  return tb_write(f);
}

TEST(TbFileDamaged, RefusedAsCorrupted) {
  init_tables();
  const std::vector<uint8_t> good = good_kqvk();
  // Offsets of the first decoder header: magic, flags, slice header, padding.
  const size_t dec = 5 + 4 + 1;
  struct Case {
    const char* what;
    std::vector<uint8_t> bytes;
  };
  std::vector<Case> cases;
  // Works on a fresh copy of the good file, so a case carries its own damage and no other.
  auto with = [&](const char* what, auto change) {
    std::vector<uint8_t> b = good;
    change(b);
    cases.push_back({what, b});
  };
  with("wrong magic", [](auto& b) { b[0] ^= 1; });
  with("magic of another type", [](auto& b) { memcpy(b.data(), &tbMagic[TB_DTZ], 4); });
  // Taking off 64 bytes leaves the length's remainder modulo 64 as it was, so a test of that
  // remainder alone would not notice.
  with("truncated", [](auto& b) { b.resize(b.size() - 64); });
  with("cut to the header", [](auto& b) { b.resize(80); });
  with("wrong size", [](auto& b) { b.resize(b.size() + 1); });
  with("empty", [](auto& b) { b.clear(); });
  // Offset 5 is the order byte and 6 the first piece byte. Side 0's white king becomes a rook
  // while side 1's nibble stays right.
  with("piece codes of other material", [](auto& b) { b[6] = uint8_t(W_ROOK | (B_KING << 4)); });
  with("order nibble beyond the groups", [](auto& b) { b[5] = 0x0E; });
  // Bytes 4 to 7 of the decoder header are the block count, lowest byte first, so this asks for
  // more than two billion blocks.
  with("huge block count", [&](auto& b) { b[dec + 7] = 0x7F; });
  with("block size too small", [&](auto& b) { b[dec + 1] = 1; });
  // Bytes 8 and 9 are the longest and shortest code length; swapped, the range between them turns
  // negative.
  with("code lengths reversed", [&](auto& b) { std::swap(b[dec + 8], b[dec + 9]); });
  with("code length 0", [&](auto& b) { b[dec + 9] = 0; });
  with("symbol count beyond the file", [&](auto& b) {
    // h is the number of code lengths. That many 2-byte entries start at dec + 10, followed by the
    // symbol count and then the definitions. A count of 65,535 would need 196,605 bytes of
    // definitions.
    const size_t h = b[dec + 8] - b[dec + 9] + 1;
    b[dec + 10 + 2 * h] = 0xFF;
    b[dec + 11 + 2 * h] = 0xFF;
  });
  with("symbol refers to itself", [&](auto& b) {
    const size_t h = b[dec + 8] - b[dec + 9] + 1;
    // Symbol 0 becomes the pair (0 0): its right half is no longer 0xFFF, so expanding it would
    // never reach a leaf.
    uint8_t* def = &b[dec + 12 + 2 * h];
    def[0] = 0;
    def[1] = 0;
    def[2] = 0;
  });

  for (const Case& c : cases) {
    TbNoPawnEntry e{};
    tb_entry_from_name(&e, "KQvK");
    map_t mapping;
    const uint8_t* data = image_of(c.bytes, &mapping);
    ASSERT_NE(data, nullptr) << c.what;
    // The message is compared whole, so a second complaint or other output on stderr fails the
    // case too.
    testing::internal::CaptureStderr();
    EXPECT_FALSE(init_table_image(&e, TB_WDL, data, mapping)) << c.what;
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "Corrupted table.\n") << c.what;
    // A refused load must leave nothing behind in the entry, which is why the tests below can skip
    // free_table when loading fails.
    EXPECT_EQ(e.fileData[TB_WDL], nullptr);
    EXPECT_EQ(e.enc[0].decoder, nullptr);
  }
}

// Random bytes after a valid header: whatever the stream says, lookups stay
// inside the image (the sanitizer build checks that) and either fail or give
// some value.
TEST(TbFileDamaged, RandomBlocksStayInsideTheImage) {
  init_tables();
  std::vector<uint8_t> good = good_kqvk();
  size_t blocksAt, indexAt;
  {
    TbNoPawnEntry e{};
    tb_entry_from_name(&e, "KQvK");
    map_t mapping;
    const uint8_t* data = image_of(good, &mapping);
    ASSERT_TRUE(init_table_image(&e, TB_WDL, data, mapping));
    // Pointer differences are turned into offsets because the next images are mapped elsewhere.
    // They hold for the copies, which keep the good file's size and the headers before the blocks.
    blocksAt = size_t(e.enc[0].decoder->blocks - data);
    indexAt = size_t(e.enc[0].decoder->blockLengths - data);
    free_table(&e, TB_WDL);
  }
  std::mt19937 rng(11);
  int accepted = 0;
  for (int round = 0; round < 20; round++) {
    std::vector<uint8_t> b = good;
    // Keep everything before the blocks, or before the block lengths in odd rounds.
    const size_t from = round & 1 ? indexAt : blocksAt;
    for (size_t i = from; i < b.size(); i++) b[i] = uint8_t(rng());
    TbNoPawnEntry e{};
    tb_entry_from_name(&e, "KQvK");
    map_t mapping;
    const uint8_t* data = image_of(b, &mapping);
    testing::internal::CaptureStderr();
    const bool ok = init_table_image(&e, TB_WDL, data, mapping);
    testing::internal::GetCapturedStderr();
    if (!ok) continue;
    accepted++;
    for (int side = 0; side < 2; side++)
      for (uint64_t i = 0; i < 31332; i += 13) {
        const uint8_t* w = decompress_pairs(e.enc[side].decoder, i);
        if (w) {
          // map_t is used as a byte count here, so data + mapping is the end of the image.
          EXPECT_TRUE(w >= data && w < data + mapping);
        }
      }
    free_table(&e, TB_WDL);
  }
  EXPECT_GT(accepted, 0);  // the even rounds keep every header
}

// Any single byte changed anywhere: refused, or read without leaving the image.
TEST(TbFileDamaged, SingleBytesChangedAnywhere) {
  init_tables();
  const std::vector<uint8_t> good = good_kqvk();
  std::mt19937 rng(5);
  // Two rounds in three change one of the first 200 bytes, the rest any byte of the file. The new
  // byte may equal the old one, which leaves a good file that loads.
  for (int round = 0; round < 300; round++) {
    std::vector<uint8_t> b = good;
    // Mostly the headers and indexes, where a change moves everything after it.
    const size_t at = round % 3 ? rng() % 200 : rng() % b.size();
    b[at] = uint8_t(rng());
    TbNoPawnEntry e{};
    tb_entry_from_name(&e, "KQvK");
    map_t mapping;
    const uint8_t* data = image_of(b, &mapping);
    testing::internal::CaptureStderr();
    const bool ok = init_table_image(&e, TB_WDL, data, mapping);
    testing::internal::GetCapturedStderr();
    if (!ok) continue;
    for (int side = 0; side < 2; side++) {
      const TbDecoder* d = e.enc[side].decoder;
      // A changed flags byte can turn the file into a one-sided one, where side 1 has no decoder.
      if (!d) continue;
      for (uint64_t i = 0; i < 31332; i += 7) {
        const uint8_t* w = decompress_pairs(d, i);
        // With mainIndexBits at 0 the result is not required to lie in the image. Otherwise the
        // whole three-byte definition must fit, not just its first byte.
        if (w && d->mainIndexBits) {
          EXPECT_TRUE(w >= data && w + 3 <= data + mapping) << at;
        }
      }
    }
    free_table(&e, TB_WDL);
  }
}

// --- codes of chosen lengths ---------------------------------------------------

// A decoder header, index and blocks for symbols of the given code lengths
// (longest first, as the canonical numbering has them), holding a random
// stream of those symbols. Symbol n is a leaf of value n, except that every
// third one is the pair of the two before it.
struct ChosenCode {
  std::vector<uint8_t> image;
  // Offsets into image, not pointers, so they survive the vector growing or being copied.
  size_t indexAt, lengthsAt, blocksAt;
  std::vector<uint16_t> values;  // as written
};

// These two undo the packing of a definition: 03 F0 FF gives left 3 and right 0xFFF.
unsigned left_of(const uint8_t* def) { return def[0] | ((def[1] & 15) << 8); }
unsigned right_of(const uint8_t* def) { return (def[1] >> 4) | (def[2] << 4); }

// Numbers the codes, writes the header, fills blocks with random symbols, then appends index,
// block lengths and blocks. The lengths must be non-empty, sorted longest first, and form a code
// whose halvings below come out even.
ChosenCode chosen_code(const std::vector<int>& len, int blockSizeLog2, int mainIndexBits, uint32_t seed) {
  using namespace tbfiles;
  const int numSym = int(len.size());
  const int minLen = len.back(), maxLen = len.front();
  std::vector<int> count(maxLen + 2, 0), first(maxLen + 2, 0);
  for (int l : len) count[l]++;
  // Longer codes have the lower symbol numbers. With 4 codes of 13 bits, 94 of 12 and 2000 of 11,
  // the first symbols are 0, 4 and 98.
  for (int l = maxLen - 1; l >= minLen; l--) first[l] = first[l + 1] + count[l + 1];
  std::vector<uint64_t> base(maxLen + 2, 0);
  // The first code of a length is what the longer codes leave free, shortened by one bit. In the
  // same example base is 0, then (0 + 4) / 2 = 2, then (2 + 94) / 2 = 48, and 48 + 2000 fills the
  // 2048 codes of 11 bits.
  for (int l = maxLen - 1; l >= minLen; l--) base[l] = (base[l + 1] + count[l + 1]) / 2;

  ChosenCode c;
  std::vector<uint8_t>& b = c.image;
  // Bytes 4 to 7 are left zero for the block count, which is known only after the stream has been
  // cut into blocks.
  b = {0, uint8_t(blockSizeLog2), uint8_t(mainIndexBits), 0, 0, 0, 0, 0, uint8_t(maxLen), uint8_t(minLen)};
  for (int l = minLen; l <= maxLen; l++) put16(b, unsigned(first[l]));
  put16(b, unsigned(numSym));
  for (int n = 0; n < numSym; n++) {
    // For n % 3 == 2 the two symbols before n are both leaves, so a pair always stands for exactly
    // two values.
    const bool pair = n % 3 == 2;
    const unsigned left = pair ? n - 1 : n, right = pair ? n - 2 : 0xFFF;
    b.push_back(uint8_t(left));
    b.push_back(uint8_t((left >> 8) | (right << 4)));
    b.push_back(uint8_t(right >> 4));
  }
  // Definitions take three bytes, so an odd number of them needs one more byte to bring the index
  // to an even offset.
  if (numSym & 1) b.push_back(0);

  // Whole codes per block, each symbol as likely as any other.
  std::mt19937 rng(seed);
  const size_t blockBits = size_t(8) << blockSizeLog2;
  std::vector<uint8_t> blocks, lengths, block(size_t(1) << blockSizeLog2, 0);
  std::vector<uint64_t> blockStart = {0};
  size_t bits = 0, inBlock = 0;
  // The stored length is the number of values less one, so an empty block must never be closed.
  // Both calls come after at least one symbol has gone in.
  auto close_block = [&] {
    blocks.insert(blocks.end(), block.begin(), block.end());
    std::fill(block.begin(), block.end(), 0);
    put16(lengths, unsigned(inBlock - 1));
    bits = inBlock = 0;
  };
  while (c.values.size() < 20000) {
    const int n = int(rng() % numSym);
    // A code is never split between blocks: if it does not fit, the remaining bits stay zero and
    // the next block starts with it.
    if (bits + len[n] > blockBits) {
      close_block();
      blockStart.push_back(c.values.size());
    }
    // The code is the length's base plus the symbol's place among codes of that length: symbol 100
    // in the example gets 48 + (100 - 98) = 50.
    const uint64_t code = base[len[n]] + uint64_t(n - first[len[n]]);
    for (int i = len[n] - 1; i >= 0; i--, bits++)
      if ((code >> i) & 1) block[bits / 8] |= uint8_t(0x80 >> (bits % 8));
    const bool pair = n % 3 == 2;
    // Left half first, matching the definition above: symbol 5 writes the values 4 and 3.
    for (int v : pair ? std::vector<int>{n - 1, n - 2} : std::vector<int>{n}) c.values.push_back(uint16_t(v));
    inBlock += pair ? 2 : 1;
  }
  close_block();
  const uint32_t realBlocks = uint32_t(blockStart.size());
  for (int i = 0; i < 4; i++) b[4 + i] = uint8_t(realBlocks >> (8 * i));

  c.indexAt = b.size();
  const uint64_t run = uint64_t(1) << mainIndexBits;
  for (uint64_t i = 0; i * run < c.values.size(); i++) {
    // An entry describes the middle of its run, not the start. With 8 index bits entry 78 points
    // at value 20,096, past the end, and its offset is then counted on from the last block's
    // start.
    const uint64_t mid = i * run + run / 2;
    // The last block starting at or before mid.
    const auto at = std::upper_bound(blockStart.begin(), blockStart.end(), mid) - blockStart.begin() - 1;
    put32(b, uint32_t(at));
    put16(b, unsigned(mid - blockStart[size_t(at)]));
  }
  c.lengthsAt = b.size();
  b.insert(b.end(), lengths.begin(), lengths.end());
  pad_to(b, 64);
  c.blocksAt = b.size();
  b.insert(b.end(), blocks.begin(), blocks.end());
  b.resize(b.size() + 16, 0);  // look-ahead past the last block
  return c;
}

// The stream read bit by bit from the header alone: a code of length l is
// one of the count(l) numbers from base(l), the lengths tried shortest first.
std::vector<uint16_t> reference_decode(const ChosenCode& c) {
  const uint8_t* h = c.image.data();
  const int blockSizeLog2 = h[1], maxLen = h[8], minLen = h[9];
  const uint32_t realBlocks = read_le32(h + 4);
  const int numSym = read_le16(h + 10 + 2 * (maxLen - minLen + 1));
  const uint8_t* defs = h + 12 + 2 * (maxLen - minLen + 1);
  // The first-symbol entries are stored from the shortest length up, hence l - minLen.
  auto first = [&](int l) { return int(read_le16(h + 10 + 2 * (l - minLen))); };
  // A length's symbols end where the next shorter length's begin: 98 - 4 = 94 codes of 12 bits.
  // The shortest length runs to numSym.
  auto count = [&](int l) { return (l == minLen ? numSym : first(l - 1)) - first(l); };
  std::vector<uint64_t> base(maxLen + 1, 0);
  for (int l = maxLen - 1; l >= minLen; l--) base[l] = (base[l + 1] + uint64_t(count(l + 1))) / 2;

  std::vector<uint16_t> out;
  auto expand = [&](auto&& self, unsigned sym) -> void {
    const uint8_t* def = defs + 3 * sym;
    if (right_of(def) == 0xFFF) {
      out.push_back(uint16_t(left_of(def)));
      return;
    }
    self(self, left_of(def));
    self(self, right_of(def));
  };
  for (uint32_t blk = 0; blk < realBlocks; blk++) {
    const uint8_t* bits = h + c.blocksAt + (size_t(blk) << blockSizeLog2);
    const size_t wanted = out.size() + read_le16(h + c.lengthsAt + 2 * blk) + 1;
    size_t at = 0;
    while (out.size() < wanted) {
      uint64_t code = 0;
      int sym = -1;
      for (int l = 1; l <= maxLen && sym < 0; l++) {
        code = code << 1 | ((bits[at / 8] >> (7 - at % 8)) & 1);
        at++;
        // The prefix of a longer code lies below base[l]: the 12-bit codes 2 to 95 start with 1 to
        // 47 in 11 bits, under 48. Comparing first also keeps the unsigned subtraction from
        // wrapping.
        if (l >= minLen && code >= base[l] && code - base[l] < uint64_t(count(l))) sym = first(l) + int(code - base[l]);
      }
      // The empty result differs from the written values, so the caller's comparison fails.
      if (sym < 0) return {};  // not a code
      expand(expand, unsigned(sym));
    }
  }
  return out;
}

TEST(TbFileDecoder, CodesOfChosenLengthsAgainstAReference) {
  std::vector<int> everyLength;  // 1, 2, ..., 31, 32, 32: a complete code
  for (int l = 32; l >= 1; l--) everyLength.push_back(l);
  everyLength.insert(everyLength.begin(), 32);
  std::vector<int> allLong(4, 13);  // 2000 of 11 bits, 94 of 12, 4 of 13
  allLong.insert(allLong.end(), 94, 12);
  allLong.insert(allLong.end(), 2000, 11);
  struct Case {
    const char* what;
    std::vector<int> lengths;  // longest first
    int blockSizeLog2, mainIndexBits;
  };
  const Case cases[] = {
      {"lengths 1 to 32", everyLength, 6, 5},
      {"lengths 1 to 32, long blocks", everyLength, 7, 8},
      {"all codes longer than the index bits", allLong, 7, 6},
      {"one symbol", {1}, 6, 4},
      {"short codes only", {3, 3, 2, 2, 2}, 6, 3},
  };
  // Should the index bits grow to 11 or more, this case would no longer exercise longer codes; the
  // build stops instead of the coverage being lost silently.
  static_assert(TbLengthIndexBits < 11, "the long case must lie beyond the index bits");
  for (const Case& k : cases) {
    const ChosenCode c = chosen_code(k.lengths, k.blockSizeLog2, k.mainIndexBits, 3);
    const std::vector<uint16_t> reference = reference_decode(c);
    ASSERT_EQ(reference, c.values) << k.what;  // the writer above and the reference agree

    const uint8_t* cursor = c.image.data();
    const uint8_t* end = c.image.data() + c.image.size();
    uint64_t sizes[3];
    uint8_t flags;
    TbDecoder* d = setup_pairs(&cursor, end, reference.size(), sizes, &flags, TB_WDL);
    ASSERT_NE(d, nullptr) << k.what;
    // The cursor must stop right after the definitions and their padding byte, where the main
    // index begins.
    EXPECT_EQ(cursor - c.image.data(), ptrdiff_t(c.indexAt)) << k.what;
    EXPECT_EQ(sizes[0], c.lengthsAt - c.indexAt) << k.what;
    // setup_pairs has read the header; the three data pointers are set here from the writer's
    // offsets before the first lookup.
    d->mainIndex = c.image.data() + c.indexAt;
    d->blockLengths = c.image.data() + c.lengthsAt;
    d->blocks = c.image.data() + c.blocksAt;
    int wrong = 0;
    for (uint64_t i = 0; i < reference.size(); i++) {
      const uint8_t* w = decompress_pairs(d, i);
      wrong += !w || left_of(w) != reference[i];
    }
    EXPECT_EQ(wrong, 0) << k.what;
    // Frees the decoder alone; the bytes it points into belong to c.
    free(d);
  }
}

}  // namespace
