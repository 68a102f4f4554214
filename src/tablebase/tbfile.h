// Tablebase files: the entries with their slices and value maps, the
// decoders of the compressed value streams, and the reading of a file's
// layout when it is first needed.
#pragma once

#include <cstdint>

#include "tablebase/tbindex.h"

// The top bits of the bit window that index a decoder's length table.
constexpr int TbLengthIndexBits = 8;

// The decoder of one slice and side.
struct TbDecoder {
  const uint8_t* mainIndex;     // 6 bytes per entry: uint32 block, uint16 offset
  const uint8_t* blockLengths;  // uint16 per block: values in it minus one
  const uint8_t* blocks;        // 64-byte aligned
  const uint8_t* lengthOffset;  // uint16 per code length from minCodeLength: first symbol
  uint8_t* symbolLength;        // values a symbol expands to, minus one
  const uint8_t* symbolPairs;   // 3 bytes per symbol
  uint8_t blockSizeLog2;
  uint8_t mainIndexBits;        // 0: a constant table
  uint8_t minCodeLength;
  uint8_t maxCodeLength;
  uint8_t constantValue[2];
  // Limits checked by every lookup, so that a damaged file is never read
  // past its image.
  uint32_t realBlocks;
  uint32_t lengthEntries;
  uint32_t numSymbols;
  uint64_t tableSize;
  const uint8_t* imageEnd;
  uint64_t* codeBase;  // by code length from minCodeLength, left-aligned
  // By the window's top TbLengthIndexBits bits: the shortest code length any
  // window with those bits can have, where the search for its length starts.
  uint8_t* lengthStart;
};

struct TbNoPawnEntry : TbEntry {
  TbEncoding enc[5];  // WDL side 0, side 1, DTM side 0, side 1, DTZ
  const uint8_t* dtmValueMap;
  uint16_t dtmMapStart[2][2];
  uint16_t dtmMapSize[2][2];
  const uint8_t* dtzValueMap;
  uint16_t dtzMapStart[4];
  uint16_t dtzMapSize[4];
  uint8_t dtzTableFlags;
};

struct TbPawnEntry : TbEntry {
  TbEncoding enc[24];  // WDL 2 sides x 4 files, DTM 2 sides x 6 ranks, DTZ 4 files
  const uint8_t* dtmValueMap;
  uint16_t dtmMapStart[6][2][2];
  uint16_t dtmMapSize[6][2][2];
  const uint8_t* dtzValueMap;
  uint16_t dtzMapStart[4][4];
  uint16_t dtzMapSize[4][4];
  uint8_t dtzTableFlags[4];
  bool dtmColoursSwapped;
};

// Slices of a table type, and the encoding of one slice and side.
int tb_slices(const TbEntry* entry, int type);
TbEncoding* tb_encoding(TbEntry* entry, int type, int side, int slice);

// Reads name + suffix of the type (map_tb), checks it and builds its
// encodings and decoders. Run under tbMutex. A damaged file gives
// "Corrupted table." and false.
bool init_table(TbEntry* entry, const char* name, int type);
// The same on an image already in memory (the entry takes it over, also on
// failure, when it is released); used by init_table and by tests.
bool init_table_image(TbEntry* entry, int type, const uint8_t* data, map_t mapping);
// Releases the image and decoders of one type.
void free_table(TbEntry* entry, int type);

// Parses one decoder header at *cursor (not past end), advancing the cursor;
// sizes receive the lengths of the main index, the block lengths and the
// blocks. None when the header is damaged.
TbDecoder* setup_pairs(const uint8_t** cursor, const uint8_t* end, uint64_t tableSize,
                       uint64_t sizes[3], uint8_t* flags, int type);
// Fills symbolLength for sym and what it expands to; false for a definition
// that refers outside the symbols, to itself, or expands too far.
bool calc_symLen(TbDecoder* d, uint32_t sym, uint8_t* done);
// The stored value of position number index (two bytes; see the probes), or
// none when the stream is damaged.
const uint8_t* decompress_pairs(const TbDecoder* d, uint64_t index);
