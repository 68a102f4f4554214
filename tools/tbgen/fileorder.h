// Index orders of a table file. The format lets every slice and side name its
// own piece order (which pieces lead, how the other groups follow, where the
// leading group stands among the digits of the index); the order decides how
// long the runs of equal values are and so the file's size. This module lists
// the orders a material allows, turns a file index back into squares (so that
// any stretch of a slice can be laid out without a pass over the whole table)
// and picks, per slice and side, the order whose sample compresses best.
#pragma once

#include <array>
#include <cstdint>
#include <utility>
#include <vector>

#include "material.h"
#include "tablebase/tbindex.h"

struct FileOrder {
  std::vector<uint8_t> codes;  // piece code per place of the encoding
  int order = 0, order2 = 15;  // digit place of the leading group, of the second pawn group
};

// Every piece order the layout allows for the material (the default first).
std::vector<FileOrder> candidate_orders(const Material& m, const TbEntry& e);

// Positions of one side of a file of the material, summed over its slices,
// as the engine's encoding counts them; kind as for init_enc_info (0
// pawnless, 1 file-sliced WDL and DTZ, 2 rank-sliced DTM).
uint64_t file_positions(const Material& m, int kind);

// The slice header bytes of one order: order byte(s) and piece codes, both
// nibbles the same.
std::vector<uint8_t> slice_header(const FileOrder& fo, bool bothPawnColours);

// Squares of the leading group by its digit, for one kind and slice: the
// inverse of the leading part of the encoders. Entries with sq[0] < 0 are
// numbers no position has.
struct LeadTable {
  std::vector<std::array<int8_t, 4>> sq;
};
// kind as for init_enc_info: 0 pawnless, 1 file-sliced, 2 rank-sliced.
LeadTable lead_table(const TbEntry& e, int kind, int slice);

// File index -> squares of one slice and side.
struct IndexDecoder {
  struct Group {
    int start, size;
    uint64_t factor, radix;
  };
  const LeadTable* lead = nullptr;
  int n = 0, leadSize = 0, pawns2 = 0;  // pawns2: size of the second pawn group
  std::vector<Group> groups;            // after the leading group, in place order
  uint64_t leadFactor = 1, size = 0;
  IndexDecoder(const TbEncoding& enc, const TbEntry& e, const LeadTable& lt, uint64_t tableSize);
  // Squares in the encoding's piece order; false for a number that no
  // position has.
  bool decode(uint64_t idx, int* p) const;
  // Decodes first .. first + count - 1 in turn, fn(k, p) with p the squares of
  // number first + k, or null for a number no position has. Counts the
  // digits up instead of dividing, and redoes only the groups whose digit
  // changed and those after them.
  template <class F>
  void decode_run(uint64_t first, uint64_t count, F&& fn) const;

 private:
  // Squares of the groups from gi on (-1: the leading group too), the digits
  // given; false when the leading digit names no position.
  bool fill_from(int gi, const uint64_t* digit, int* p) const;
};

template <class F>
void IndexDecoder::decode_run(uint64_t first, uint64_t count, F&& fn) const {
  const int G = int(groups.size());
  // digit[0] is the leading group's, digit[1 + g] group g's; `up` lists
  // them from the least significant on.
  uint64_t digit[TB_PIECES + 1], radix[TB_PIECES + 1];
  int up[TB_PIECES + 1];
  radix[0] = lead->sq.size();
  digit[0] = (first / leadFactor) % radix[0];
  for (int g = 0; g < G; g++) radix[1 + g] = groups[g].radix, digit[1 + g] = (first / groups[g].factor) % radix[1 + g];
  for (int i = 0; i <= G; i++) up[i] = i;
  auto factor = [&](int i) { return i == 0 ? leadFactor : groups[i - 1].factor; };
  for (int i = 1; i <= G; i++)
    for (int j = i; j > 0 && factor(up[j]) < factor(up[j - 1]); j--) std::swap(up[j], up[j - 1]);
  int p[TB_PIECES];
  bool valid = fill_from(-1, digit, p);
  for (uint64_t k = 0;;) {
    fn(k, valid ? p : nullptr);
    if (++k == count) return;
    int changed = G + 1;  // earliest digit (in piece order) that moved
    for (int i = 0; i <= G; i++) {
      const int d = up[i];
      changed = std::min(changed, d);
      if (++digit[d] < radix[d]) break;
      digit[d] = 0;
    }
    valid = fill_from(changed - 1, digit, p) ;
  }
}
