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
#include <vector>

#include "material.h"
#include "tablebase/tbindex.h"

struct FileOrder {
  std::vector<uint8_t> codes;  // piece code per place of the encoding
  int order = 0, order2 = 15;  // digit place of the leading group, of the second pawn group
};

// Every piece order the layout allows for the material (the default first).
std::vector<FileOrder> candidate_orders(const Material& m, const TbEntry& e);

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
};
