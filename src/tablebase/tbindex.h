// Tablebase entries and position indexing: the symmetry tables, the encoding
// of a slice (piece order, groups, mixed-radix factors) and the encoders that
// turn a list of squares into the index of a table. The table generator
// (tools/tbgen) includes this header, so reader and writer number positions
// the same way.
#pragma once

#include <array>
#include <atomic>
#include <cstdint>

#include "board/position.h"
#include "core/platform.h"

struct TbDecoder;

// Table types, in the order of the suffixes.
enum TbType { TB_WDL = 0, TB_DTM = 1, TB_DTZ = 2 };
// File name suffix and first four bytes (read little-endian) of each type.
constexpr const char* tbSuffix[3] = {".rtbw", ".rtbm", ".rtbz"};
constexpr uint32_t tbMagic[3] = {0x5D23E871, 0x88AC504B, 0xA50C66D7};
// The DTZ value-map class of a WDL value (index WDL + 2): 0 win, 1 loss,
// 2 cursed win, 3 blessed loss; a draw has no map.
constexpr int WdlToMapClass[5] = {1, 3, 0, 2, 0};

// Pieces of the largest table this engine registers is 5; the arrays keep the
// format's room for 7.
constexpr int TB_PIECES = 7;

// One slice and side of a table file.
struct TbEncoding {
  TbDecoder* decoder;
  uint32_t groupFactor[TB_PIECES];
  uint8_t pieceCodes[TB_PIECES];
  uint8_t groupSize[TB_PIECES];
};

// The common head of both entry kinds.
struct TbEntry {
  Key key;  // material of the file's name, first colour listed as white
  const uint8_t* fileData[3];
  map_t fileMapping[3];
  std::atomic<bool> ready[3];
  uint8_t totalPieces;
  bool isSymmetric;
  bool withPawns;
  bool dtmPresent;
  bool dtzPresent;
  union {
    bool kingPairEncoding;  // pawnless: only the two kings are single pieces
    uint8_t pawnCounts[2];  // with pawns: leading colour's pawns, then the other's
  };
  bool lossOnlyDtm;
};

// --- static tables ---------------------------------------------------------------
// Squares: a1 = 0 .. h8 = 63; "row" is the rank counted from 0.
namespace tbdetail {
constexpr int row(int s) { return s >> 3; }
constexpr int col(int s) { return s & 7; }
constexpr int fold(int s) { return col(s) < 4 ? col(s) : 7 - col(s); }
constexpr bool touches(int a, int b) {
  int df = col(a) - col(b), dr = row(a) - row(b);
  return df >= -1 && df <= 1 && dr >= -1 && dr <= 1;
}
}  // namespace tbdetail

// 0 on the a1-h8 diagonal, -1 above it (file > row), +1 below it.
inline constexpr std::array<int8_t, 64> OffDiag = [] {
  std::array<int8_t, 64> t{};
  for (int s = 0; s < 64; s++)
    t[s] = int8_t(tbdetail::col(s) == tbdetail::row(s) ? 0 : tbdetail::col(s) > tbdetail::row(s) ? -1 : 1);
  return t;
}();

// The square mirrored in the a1-h8 diagonal.
inline constexpr std::array<uint8_t, 64> FlipDiag = [] {
  std::array<uint8_t, 64> t{};
  for (int s = 0; s < 64; s++) t[s] = uint8_t(tbdetail::col(s) * 8 + tbdetail::row(s));
  return t;
}();

// Number of the square's image in the triangle a1-d1-d4.
inline constexpr std::array<uint8_t, 64> Triangle = [] {
  // b1 c1 d1 c2 d2 d3 a1 b2 c3 d4
  constexpr int order[10] = {1, 2, 3, 10, 11, 19, 0, 9, 18, 27};
  std::array<uint8_t, 64> t{};
  for (int s = 0; s < 64; s++) {
    int f = tbdetail::col(s), r = tbdetail::row(s);
    if (f > 3) f = 7 - f;
    if (r > 3) r = 7 - r;
    if (r > f) { int x = r; r = f; f = x; }
    for (int i = 0; i < 10; i++)
      if (order[i] == r * 8 + f) t[s] = uint8_t(i);
  }
  return t;
}();

// Below the diagonal 0..27 file by file, the diagonal 28..35; squares above
// take their mirror image's number.
inline constexpr std::array<uint8_t, 64> Lower = [] {
  std::array<uint8_t, 64> t{};
  int n = 0;
  for (int f = 0; f < 8; f++)
    for (int r = f + 1; r < 8; r++) t[r * 8 + f] = uint8_t(n++);
  for (int f = 0; f < 8; f++) t[f * 9] = uint8_t(28 + f);
  for (int s = 0; s < 64; s++)
    if (tbdetail::col(s) > tbdetail::row(s)) t[s] = t[FlipDiag[s]];
  return t;
}();

// a1-h8 diagonal: its file; a8-h1 diagonal: 8 + row; others 0.
inline constexpr std::array<uint8_t, 64> Diag = [] {
  std::array<uint8_t, 64> t{};
  for (int s = 0; s < 64; s++) {
    int f = tbdetail::col(s), r = tbdetail::row(s);
    if (f == r) t[s] = uint8_t(f);
    else if (f + r == 7) t[s] = uint8_t(8 + r);
  }
  return t;
}();

// Position of a leading pawn among its placements: [0] file-sliced, [1] rank-sliced.
inline constexpr std::array<std::array<uint8_t, 64>, 2> Flap = [] {
  std::array<std::array<uint8_t, 64>, 2> t{};
  for (int s = 8; s < 56; s++) {
    int f = tbdetail::fold(s), r = tbdetail::row(s);
    t[0][s] = uint8_t(6 * f + (r - 1));
    t[1][s] = uint8_t(4 * (r - 1) + f);
  }
  return t;
}();

// Order of the other pawns relative to the leading one.
inline constexpr std::array<std::array<uint8_t, 64>, 2> PawnTwist = [] {
  std::array<std::array<uint8_t, 64>, 2> t{};
  for (int s = 8; s < 56; s++) {
    int file = tbdetail::col(s), f = tbdetail::fold(s), r = tbdetail::row(s);
    t[0][s] = uint8_t(12 * (3 - f) + 2 * (6 - r) + (file < 4 ? 1 : 0));
    t[1][s] = uint8_t(8 * (6 - r) + (file < 4 ? 2 * (3 - file) + 1 : 2 * (file - 4)));
  }
  return t;
}();

// Index of a king pair by the first king's Triangle number and the second
// king's square; -1 where impossible. 462 pairs.
inline constexpr std::array<std::array<int16_t, 64>, 10> KKIdx = [] {
  constexpr int first[10] = {1, 2, 3, 10, 11, 19, 0, 9, 18, 27};
  std::array<std::array<int16_t, 64>, 10> t{};
  int n = 0;
  for (int i = 0; i < 10; i++) {
    int k = first[i];
    for (int s = 0; s < 64; s++) {
      t[i][s] = -1;
      if (tbdetail::touches(k, s)) continue;
      if (i >= 6 && OffDiag[s] >= 0) continue;  // below or on the diagonal
      t[i][s] = int16_t(n++);
    }
  }
  for (int i = 6; i < 10; i++)
    for (int s = 0; s < 64; s++)
      if (OffDiag[s] == 0 && !tbdetail::touches(first[i], s)) t[i][s] = int16_t(n++);
  return t;
}();

// File a..h to file slice.
inline constexpr std::array<uint8_t, 8> FileToFile = {0, 1, 2, 3, 3, 2, 1, 0};

// --- computed tables (init_indices) ----------------------------------------------
extern int32_t Binomial[7][64];
extern int32_t PawnIdx[2][6][24];
extern int32_t PawnFactorFile[6][4];
extern int32_t PawnFactorRank[6][6];

void init_indices();

// binomial(n, k), the product divided once.
uint64_t subfactor(uint64_t k, uint64_t n);

// Material keys: counts by piece code (swap gives the colour-swapped key), or
// a list of piece codes (zeros skipped).
Key calc_key_from_pcs(const int counts[16], bool swap);
Key calc_key_from_pieces(const uint8_t* codes, int n);

// Fills the head of an entry from a name such as "KRPvKR": key, totalPieces,
// isSymmetric, withPawns and kingPairEncoding or pawnCounts; the ready flags
// are cleared. Returns the colour-swapped key, or 0 for a malformed name.
Key tb_entry_from_name(TbEntry* entry, const char* name);

// Fills pieceCodes, groupSize and groupFactor of one slice and side from the
// slice header bytes (order byte(s), then one byte per piece); shift is 0 for
// side 0 and 4 for side 1; kind 0 pawnless, 1 file-sliced, 2 rank-sliced.
// Returns the table size, or 0 for a header whose order nibbles name no place.
uint64_t init_enc_info(TbEncoding* enc, const TbEntry* entry, const uint8_t* header, int shift,
                       int slice, int kind);

// Encoders; p holds totalPieces squares in the order of the encoding's
// pieceCodes and is rearranged. encode_piece gives UINT64_MAX for a king pair
// that stands side by side, which no table holds.
uint64_t encode_piece(int* p, const TbEncoding* enc, const TbEntry* entry);
uint64_t encode_pawn_f(int* p, const TbEncoding* enc, const TbEntry* entry);
uint64_t encode_pawn_r(int* p, const TbEncoding* enc, const TbEntry* entry);

// --- square lists from a position ----------------------------------------------
// Stores the squares of the pieces of pieceCodes[from..n) at p[from..n): each
// code's pieces in ascending square order, colours exchanged and ranks
// mirrored when flip is set.
void tb_piece_squares(const Position* pos, const uint8_t* pieceCodes, int from, int n, bool flip,
                      int* p);
// For a pawn table: stores the leading pawns (code leadCode, count
// entry->pawnCounts[0]) at p[0..], the one with the smallest Flap[kind] first,
// and returns the slice: the file slice for kind 0 (file-sliced), the rank
// slice for kind 1 (rank-sliced).
int tb_leading_pawns(const Position* pos, const TbEntry* entry, uint8_t leadCode, bool flip,
                     int kind, int* p);
