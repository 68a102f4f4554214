// Reading a table file: its slice headers, decoders, value maps and the
// regions of main index, block lengths and blocks. The layout assumes a
// well-formed file; every size and offset is checked against the image here
// and at each lookup, so that a damaged file is refused, never read past.
#include "tablebase/tbfile.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "core/bytes.h"
#include "tablebase/tbregistry.h"

namespace {

// The number of separately stored sides to move, taken from bit 0 of byte 4; a DTZ table counts as
// one side whatever that bit says. The size check in init_table_image must come first, since this
// reads the fifth byte. With one side, the decoders of side 1 stay null.
int sides_of(const TbEntry* entry, int type, const uint8_t* data) {
  (void)entry;
  return type != TB_DTZ && (data[4] & 1) ? 2 : 1;
}

// The layout selector passed to init_enc_info: 0 without pawns, 2 for the six-slice DTM pawn
// tables, 1 for the four-slice WDL and DTZ ones. It has to agree with tb_slices.
int kind_of(const TbEntry* entry, int type) {
  return !entry->withPawns ? 0 : type == TB_DTM ? 2 : 1;
}

void corrupted() {
  fprintf(stderr, "Corrupted table.\n");
}

// The codes of an encoding must be the entry's material, with the leading
// group as the indexing expects it.
bool codes_fit(const TbEntry* entry, const TbEncoding* enc, const TbEncoding* first) {
  // The low three bits of a code are the piece type and bit 3 is the colour, so code ^ 8 is the
  // same piece in the other colour. Codes are range-checked before any key is computed from them.
  const int n = entry->totalPieces;
  uint8_t swapped[TB_PIECES];
  for (int i = 0; i < n; i++) {
    const int code = enc->pieceCodes[i];
    if ((code & 7) < PAWN || (code & 7) > KING) return false;
    swapped[i] = uint8_t(code ^ 8);
  }
  // A table may be written with the colours the other way round from the entry, so a match of
  // either key is accepted.
  if (calc_key_from_pieces(enc->pieceCodes, n) != entry->key &&
      calc_key_from_pieces(swapped, n) != entry->key)
    return false;
  if (!entry->withPawns) {
    if (entry->kingPairEncoding)
      return (enc->pieceCodes[0] & 7) == KING && (enc->pieceCodes[1] & 7) == KING;
    return true;
  }
  // The leading pawns must all equal the first code of slice 0, side 0, which ties every slice and
  // side to one leading colour. The pawns that follow must be that code with the colour flipped,
  // which makes them pawns too.
  const int lead = entry->pawnCounts[0];
  for (int i = 0; i < lead; i++)
    if (enc->pieceCodes[i] != first->pieceCodes[0] || (enc->pieceCodes[i] & 7) != PAWN) return false;
  for (int i = lead; i < lead + entry->pawnCounts[1]; i++)
    if (enc->pieceCodes[i] != (first->pieceCodes[0] ^ 8)) return false;
  return true;
}

}  // namespace

int tb_slices(const TbEntry* entry, int type) {
  return !entry->withPawns ? 1 : type == TB_DTM ? 6 : 4;
}

// Maps type, side and slice to a place in the entry's flat array. With pawns, WDL takes 0-7, DTM
// 8-19 and DTZ 20-23, so DTM side 1, slice 2 is 8 + 6 + 2 = 16. DTZ ignores side, and pawnless
// entries ignore slice.
TbEncoding* tb_encoding(TbEntry* entry, int type, int side, int slice) {
  if (!entry->withPawns) {
    auto* e = static_cast<TbNoPawnEntry*>(entry);
    return type == TB_WDL ? &e->enc[side] : type == TB_DTM ? &e->enc[2 + side] : &e->enc[4];
  }
  auto* e = static_cast<TbPawnEntry*>(entry);
  return type == TB_WDL   ? &e->enc[side * 4 + slice]
         : type == TB_DTM ? &e->enc[8 + side * 6 + slice]
                          : &e->enc[20 + slice];
}

// Computes symbolLength[sym], the number of values the symbol expands to, minus one. It recurses
// into both halves of a pair, and the shared `done` array means a finished symbol is not expanded
// again. False means a cycle, a child out of range or a length that does not fit a byte.
// numSymbols and symbolPairs must be set beforehand.
bool calc_symLen(TbDecoder* d, uint32_t sym, uint8_t* done) {
  // done: 0 not yet, 1 being expanded (a cycle if met again), 2 finished.
  if (done[sym] == 2) return true;
  if (done[sym] == 1) return false;
  done[sym] = 1;
  const uint8_t* w = d->symbolPairs + 3 * sym;
  // Three bytes hold two 12-bit numbers: bytes 34 12 56 (hex) give left 0x234 and right 0x561.
  const uint32_t left = w[0] | ((w[1] & 15) << 8);
  const uint32_t right = (w[1] >> 4) | (w[2] << 4);
  // 0xFFF marks a leaf. It cannot clash with a real symbol because setup_pairs allows at most 4095
  // of them, numbered up to 0xFFE.
  if (right == 0xFFF) {
    d->symbolLength[sym] = 0;
  } else {
    if (left >= d->numSymbols || right >= d->numSymbols) return false;
    if (!calc_symLen(d, left, done) || !calc_symLen(d, right, done)) return false;
    // Both lengths are stored minus one, hence the extra 1: two leaves give 0 + 0 + 1 = 1, meaning
    // two values.
    const int len = d->symbolLength[left] + d->symbolLength[right] + 1;
    if (len > 255) return false;
    d->symbolLength[sym] = uint8_t(len);
  }
  done[sym] = 2;
  return true;
}

// Parses one decoder header at *cursor, advances the cursor past it and reports in `sizes` the
// byte lengths of its main index, block lengths and blocks. Those regions lie further on, so their
// pointers are set later by init_table_image. The caller owns the result; null means the header
// was refused or memory ran out.
TbDecoder* setup_pairs(const uint8_t** cursor, const uint8_t* end, uint64_t tableSize,
                       uint64_t sizes[3], uint8_t* flags, int type) {
  const uint8_t* d = *cursor;
  if (end - d < 2) return nullptr;
  *flags = d[0];
  // A constant table is just two bytes, with no regions. mainIndexBits 0 is its mark, tested by
  // decompress_pairs and by the region passes.
  if (d[0] & 0x80) {
    auto* dec = static_cast<TbDecoder*>(calloc(1, sizeof(TbDecoder)));
    if (!dec) return nullptr;
    dec->mainIndexBits = 0;
    dec->constantValue[0] = type == TB_WDL ? d[1] : 0;
    dec->constantValue[1] = 0;
    dec->tableSize = tableSize;
    *cursor = d + 2;
    sizes[0] = sizes[1] = sizes[2] = 0;
    return dec;
  }
  if (end - d < 12) return nullptr;
  const int blockSizeLog2 = d[1], mainIndexBits = d[2], extra = d[3];
  const uint32_t realBlocks = read_le32(d + 4);
  const int maxLen = d[8], minLen = d[9];
  // Zero index bits would read as a constant table. Codes are limited to 32 bits because the
  // decoder's 64-bit window is refilled once 32 bits are used, so a longer code might not be
  // wholly in view.
  if (blockSizeLog2 < 3 || blockSizeLog2 > 24 || mainIndexBits < 1 || mainIndexBits > 31 ||
      minLen < 1 || maxLen > 32 || minLen > maxLen || realBlocks == 0)
    return nullptr;
  const int h = maxLen - minLen + 1;
  if (end - d < 12 + 2 * h) return nullptr;
  const uint32_t numSymbols = read_le16(d + 10 + 2 * h);
  if (numSymbols == 0 || numSymbols > 4095) return nullptr;
  // Ten header bytes, h offsets, the symbol count, three bytes per symbol, then a pad byte if the
  // count is odd. With h = 5 and 7 symbols: 12 + 10 + 21 + 1 = 44.
  const size_t defsEnd = 12 + 2 * size_t(h) + 3 * size_t(numSymbols) + (numSymbols & 1);
  if (size_t(end - d) < defsEnd) return nullptr;

  constexpr size_t prefixes = size_t(1) << TbLengthIndexBits;
  // One allocation holds the decoder and its three arrays, so a single free releases them all. The
  // 64-bit bases come first to keep them aligned.
  auto* dec = static_cast<TbDecoder*>(
      calloc(1, sizeof(TbDecoder) + h * sizeof(uint64_t) + prefixes + numSymbols));
  if (!dec) return nullptr;
  dec->codeBase = reinterpret_cast<uint64_t*>(dec + 1);
  dec->lengthStart = reinterpret_cast<uint8_t*>(dec->codeBase + h);
  dec->symbolLength = dec->lengthStart + prefixes;
  dec->blockSizeLog2 = uint8_t(blockSizeLog2);
  dec->mainIndexBits = uint8_t(mainIndexBits);
  dec->minCodeLength = uint8_t(minLen);
  dec->maxCodeLength = uint8_t(maxLen);
  dec->realBlocks = realBlocks;
  // The length table can run past the real blocks by `extra` entries. A lookup may step through
  // these but must not end in one.
  dec->lengthEntries = realBlocks + uint32_t(extra);
  dec->numSymbols = numSymbols;
  dec->tableSize = tableSize;
  dec->imageEnd = end;
  dec->lengthOffset = d + 10;
  dec->symbolPairs = d + 12 + 2 * h;
  *cursor = d + defsEnd;

  // Six bytes for each started span of 2^mainIndexBits positions: 1000 positions with 8 bits need
  // 4 entries, 24 bytes.
  sizes[0] = 6 * ((tableSize + (uint64_t(1) << mainIndexBits) - 1) >> mainIndexBits);
  sizes[1] = 2 * uint64_t(dec->lengthEntries);
  sizes[2] = uint64_t(realBlocks) << blockSizeLog2;

  uint8_t done[4096] = {};
  for (uint32_t s = 0; s < numSymbols; s++)
    if (!calc_symLen(dec, s, done)) {
      free(dec);
      return nullptr;
    }

  // Canonical code: the longest codes start at 0, each shorter length above.
  auto first = [&](int l) { return uint64_t(read_le16(dec->lengthOffset + 2 * (l - minLen))); };
  dec->codeBase[h - 1] = 0;
  for (int l = maxLen - 1; l >= minLen; l--) {
    // With lengths 2 and 3 and first symbols first(3) = 0 and first(2) = 2, the base for length 2
    // is (0 + 2 - 0) / 2 = 1: codes 000 and 001 are symbols 0 and 1, and two-bit codes start at
    // 01. The comparison below keeps the unsigned subtraction from wrapping.
    const uint64_t up = dec->codeBase[l + 1 - minLen] + first(l);
    if (up < first(l + 1)) {
      free(dec);
      return nullptr;
    }
    dec->codeBase[l - minLen] = (up - first(l + 1)) / 2;
  }
  for (int l = minLen; l <= maxLen; l++) {
    // A base must fit in its own l bits, or the shift that left-aligns it for comparison with the
    // window would drop its top bits.
    if (dec->codeBase[l - minLen] >= uint64_t(1) << l) {
      free(dec);
      return nullptr;
    }
    dec->codeBase[l - minLen] <<= 64 - l;
  }
  // A window's length is the shortest l with window >= codeBase[l]. No window
  // with a given prefix is above the prefix's largest, so no length shorter
  // than the one found for that largest window can fit any of them. This
  // holds whatever order the bases are in.
  const int rest = 64 - TbLengthIndexBits;
  for (size_t t = 0; t < prefixes; t++) {
    const uint64_t top = (uint64_t(t) << rest) | ((uint64_t(1) << rest) - 1);
    int l = minLen;
    while (top < dec->codeBase[l - minLen]) l++;  // stops at maxLen, whose base is 0
    dec->lengthStart[t] = uint8_t(l);
  }
  return dec;
}

// Finds the value at `index`: the main index gives a nearby block, the block lengths lead to the
// right one, and its codes are skipped symbol by symbol. The result points into the decoder or the
// mapped image, so it lasts only until free_table. Null means the data did not hold together.
const uint8_t* decompress_pairs(const TbDecoder* d, uint64_t index) {
  if (!d->mainIndexBits) return d->constantValue;
  if (index >= d->tableSize) return nullptr;

  const uint64_t mainIdx = index >> d->mainIndexBits;
  // An index entry describes the middle of its span, so `lit` starts as a signed distance from
  // there. With 8 bits, index 300 falls in span 1 at 44, giving 44 - 128 = -84. An entry offset of
  // 50 makes it -34, and stepping back over a block of 64 values gives position 30.
  int64_t lit = int64_t(index & ((uint64_t(1) << d->mainIndexBits) - 1)) -
                (int64_t(1) << (d->mainIndexBits - 1));
  int64_t block = read_le32(d->mainIndex + 6 * mainIdx);
  lit += read_le16(d->mainIndex + 6 * mainIdx + 4);
  if (block >= d->lengthEntries) return nullptr;

  if (lit < 0) {
    do {
      if (--block < 0) return nullptr;
      lit += read_le16(d->blockLengths + 2 * block) + 1;
    } while (lit < 0);
  } else {
    // Block lengths are stored minus one, so `lit` equal to the length is still the last value of
    // this block.
    while (lit > read_le16(d->blockLengths + 2 * block)) {
      lit -= read_le16(d->blockLengths + 2 * block) + 1;
      if (++block >= d->lengthEntries) return nullptr;
    }
  }
  if (block >= d->realBlocks) return nullptr;

  const uint8_t* ptr = d->blocks + (uint64_t(block) << d->blockSizeLog2);
  if (d->imageEnd - ptr < 8) return nullptr;
  uint64_t code = read_be64(ptr);
  ptr += 8;
  int bits = 0;
  const int m = d->minCodeLength, maxLen = d->maxCodeLength;
  uint32_t sym;
  for (;;) {
    int l = d->lengthStart[code >> (64 - TbLengthIndexBits)];
    while (l <= maxLen && code < d->codeBase[l - m]) l++;
    if (l > maxLen) return nullptr;
    // The offset above the base, cut to l bits, is the code's rank among codes of that length. In
    // the example from setup_pairs, a window starting 10 has rank 1 and gives symbol 2 + 1 = 3.
    sym = read_le16(d->lengthOffset + 2 * (l - m)) + uint32_t((code - d->codeBase[l - m]) >> (64 - l));
    if (sym >= d->numSymbols) return nullptr;
    if (lit < d->symbolLength[sym] + 1) break;
    lit -= d->symbolLength[sym] + 1;
    code <<= l;
    bits += l;
    // Fewer than 32 bits are used up at the top of the loop, so one refill is enough. With 35 bits
    // used, the new word is shifted by 3 and lands directly below the 29 bits still unread.
    if (bits >= 32) {
      bits -= 32;
      if (d->imageEnd - ptr < 4) return nullptr;
      code |= uint64_t(read_be32(ptr)) << bits;
      ptr += 4;
    }
  }
  // Descend the pair tree to the value; lengths were checked acyclic at set-up.
  while (d->symbolLength[sym]) {
    const uint8_t* w = d->symbolPairs + 3 * sym;
    const uint32_t left = w[0] | ((w[1] & 15) << 8);
    if (lit < d->symbolLength[left] + 1) {
      sym = left;
    } else {
      lit -= d->symbolLength[left] + 1;
      sym = (w[1] >> 4) | (w[2] << 4);
    }
  }
  return d->symbolPairs + 3 * sym;
}

// Releases one type's decoders and its mapping, and clears the pointers so that a second call
// finds no decoder to free. It also serves half-built tables, because init_table_image nulls the
// decoders before anything can fail.
void free_table(TbEntry* entry, int type) {
  const int slices = tb_slices(entry, type);
  for (int s = 0; s < slices; s++)
    for (int side = 0; side < (type == TB_DTZ ? 1 : 2); side++) {
      TbEncoding* enc = tb_encoding(entry, type, side, s);
      free(enc->decoder);
      enc->decoder = nullptr;
    }
  unmap_file(entry->fileData[type], entry->fileMapping[type]);
  entry->fileData[type] = nullptr;
  entry->fileMapping[type] = 0;
}

// Takes over the mapping at once: on failure it is already unmapped, and on success it must
// outlive the decoders, which point into it. Sections are read in file order through one cursor
// `p`, each starting where the last ended.
bool init_table_image(TbEntry* entry, int type, const uint8_t* data, map_t size) {
  entry->fileData[type] = data;
  entry->fileMapping[type] = size;
  const int slices = tb_slices(entry, type);
  for (int s = 0; s < slices; s++)
    for (int side = 0; side < 2; side++) tb_encoding(entry, type, side, s)->decoder = nullptr;

  auto fail = [&] {
    corrupted();
    free_table(entry, type);
    return false;
  };
  if (size < 5 || size % 64 != 16 || read_le32(data) != tbMagic[type]) return fail();

  const uint8_t* const end = data + size;
  const int sides = sides_of(entry, type, data);
  const int kind = kind_of(entry, type);
  const int n = entry->totalPieces;
  const bool both = entry->withPawns && entry->pawnCounts[1] > 0;
  if (type == TB_DTM) entry->lossOnlyDtm = data[4] & 4;

  // Slice headers and encodings.
  const uint8_t* p = data + 5;
  uint64_t tableSize[6][2] = {};
  const TbEncoding* first = tb_encoding(entry, type, 0, 0);
  for (int s = 0; s < slices; s++) {
    const size_t headerSize = 1 + both + size_t(n);
    if (size_t(end - p) < headerSize) return fail();
    for (int side = 0; side < sides; side++) {
      TbEncoding* enc = tb_encoding(entry, type, side, s);
      // Both sides share the same header bytes and differ only in the shift, 0 or 4, so `p` moves
      // on once per slice. A table size of zero counts as failure.
      tableSize[s][side] = init_enc_info(enc, entry, p, side ? 4 : 0, s, kind);
      if (!tableSize[s][side] || !codes_fit(entry, enc, first)) return fail();
    }
    p += headerSize;
  }
  // Padding is measured from the start of the image. Every decoder header has an even length, so
  // the cursor stays even from here up to the value maps.
  p += (p - data) & 1;

  // Decoder headers.
  uint64_t regionSize[6][2][3] = {};
  for (int s = 0; s < slices; s++)
    for (int side = 0; side < sides; side++) {
      uint8_t flags;
      TbEncoding* enc = tb_encoding(entry, type, side, s);
      enc->decoder = setup_pairs(&p, end, tableSize[s][side], regionSize[s][side], &flags, type);
      if (!enc->decoder) return fail();
      if (type == TB_DTZ) {
        if (entry->withPawns)
          static_cast<TbPawnEntry*>(entry)->dtzTableFlags[s] = flags;
        else
          static_cast<TbNoPawnEntry*>(entry)->dtzTableFlags = flags;
      }
    }

  // Value maps.
  if (type == TB_DTM && !entry->lossOnlyDtm) {
    const uint8_t* map = p;
    for (int s = 0; s < slices; s++)
      for (int side = 0; side < sides; side++)
        for (int won = 0; won < 2; won++) {
          if (end - p < 2) return fail();
          const size_t count = read_le16(p);
          // Positions are counted in 16-bit units from `map` and point past the count word. A
          // first list of 3 values starts at 1; the next count is at byte 8, so its values start
          // at 5.
          const size_t start = size_t(p - map) / 2 + 1;
          if (start > 0xFFFF || size_t(end - p) < 2 + 2 * count) return fail();
          if (entry->withPawns) {
            auto* e = static_cast<TbPawnEntry*>(entry);
            e->dtmValueMap = map;
            e->dtmMapStart[s][side][won] = uint16_t(start);
            e->dtmMapSize[s][side][won] = uint16_t(count);
          } else {
            auto* e = static_cast<TbNoPawnEntry*>(entry);
            e->dtmValueMap = map;
            e->dtmMapStart[side][won] = uint16_t(start);
            e->dtmMapSize[side][won] = uint16_t(count);
          }
          p += 2 + 2 * count;
        }
  }
  if (type == TB_DTZ) {
    const uint8_t* map = p;
    for (int s = 0; s < slices; s++) {
      uint8_t flags;
      uint16_t *start, *msize;
      if (entry->withPawns) {
        auto* e = static_cast<TbPawnEntry*>(entry);
        e->dtzValueMap = map;
        flags = e->dtzTableFlags[s];
        start = e->dtzMapStart[s];
        msize = e->dtzMapSize[s];
      } else {
        auto* e = static_cast<TbNoPawnEntry*>(entry);
        e->dtzValueMap = map;
        flags = e->dtzTableFlags;
        start = e->dtzMapStart;
        msize = e->dtzMapSize;
      }
      // A slice without a map keeps four empty lists.
      for (int i = 0; i < 4; i++) start[i] = msize[i] = 0;
      if (!(flags & 2)) continue;
      // Wide maps count positions in 16-bit units, narrow ones in bytes. A narrow map in an
      // earlier slice can leave the cursor odd, hence the realignment.
      if (flags & 16) {
        p += (p - data) & 1;
        for (int i = 0; i < 4; i++) {
          if (end - p < 2) return fail();
          const size_t count = read_le16(p);
          const size_t at = size_t(p - map) / 2 + 1;
          if (at > 0xFFFF || size_t(end - p) < 2 + 2 * count) return fail();
          start[i] = uint16_t(at);
          msize[i] = uint16_t(count);
          p += 2 + 2 * count;
        }
      } else {
        for (int i = 0; i < 4; i++) {
          if (end - p < 1) return fail();
          const size_t count = p[0];
          const size_t at = size_t(p - map) + 1;
          if (at > 0xFFFF || size_t(end - p) < 1 + count) return fail();
          start[i] = uint16_t(at);
          msize[i] = uint16_t(count);
          p += 1 + count;
        }
      }
    }
    p += (p - data) & 1;
  }

  // Main indexes, block lengths, blocks: three passes in the same order.
  for (int pass = 0; pass < 3; pass++)
    for (int s = 0; s < slices; s++)
      for (int side = 0; side < sides; side++) {
        TbDecoder* d = tb_encoding(entry, type, side, s)->decoder;
        const uint8_t** field = pass == 0 ? &d->mainIndex : pass == 1 ? &d->blockLengths : &d->blocks;
        const uint64_t len = regionSize[s][side][pass];
        // Constant tables own no bytes here and must be skipped before the alignment step, or
        // later regions would shift.
        if (!d->mainIndexBits) continue;
        // Blocks start on 64-byte boundaries: offset 200 moves up by 56 to 256, and 256 stays.
        // This can pass the end, so `p > end` is tested before the unsigned subtraction.
        if (pass == 2) p += (64 - (p - data) % 64) % 64;
        if (p > end || uint64_t(end - p) < len) return fail();
        *field = p;
        p += len;
      }

  // Every main index entry must name a real block.
  for (int s = 0; s < slices; s++)
    for (int side = 0; side < sides; side++) {
      const TbDecoder* d = tb_encoding(entry, type, side, s)->decoder;
      if (!d->mainIndexBits) continue;
      const uint64_t entries = (d->tableSize + (uint64_t(1) << d->mainIndexBits) - 1) >> d->mainIndexBits;
      for (uint64_t i = 0; i < entries; i++)
        if (read_le32(d->mainIndex + 6 * i) >= d->realBlocks) return fail();
    }

  if (type == TB_DTM && entry->withPawns) {
    auto* e = static_cast<TbPawnEntry*>(entry);
    // Element 8 is the first DTM encoding. Since codes_fit accepted it, a mismatch here means its
    // pieces match with colours exchanged.
    e->dtmColoursSwapped = calc_key_from_pieces(e->enc[8].pieceCodes, n) != entry->key;
  }
  return true;
}

// False covers both a file that could not be mapped, where the entry is left untouched, and one
// that was refused, where a message is printed.
bool init_table(TbEntry* entry, const char* name, int type) {
  map_t mapping = 0;
  const uint8_t* data = map_tb(name, tbSuffix[type], &mapping);
  if (!data) return false;
  return init_table_image(entry, type, data, mapping);
}
