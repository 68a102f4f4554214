// Pair compression of one slice and side of a table: don't-care positions
// filled, frequent neighbouring symbols merged into pair symbols, a canonical
// prefix code, fixed-size blocks, block lengths and the main index.
#pragma once

#include <cstdint>
#include <utility>
#include <vector>

#include "parallel.h"

// Per-position constraints handed to the compressor: an exact value below
// 4095, any value, or any value from 0 up to k.
constexpr uint16_t C_ANY = 0xFFFF;
constexpr uint16_t C_UPTO = 0x8000;
inline uint16_t c_upto(int k) { return uint16_t(C_UPTO | k); }

struct PairsData {
  std::vector<uint8_t> header;  // decoder header, including the flags byte
  std::vector<uint8_t> mainIndex, blockLengths, blocks;
};

inline uint64_t pairs_bytes(const PairsData& p) {
  return p.header.size() + p.mainIndex.size() + p.blockLengths.size() + p.blocks.size();
}

// Compresses the values (constraints on input, replaced by the chosen values).
// flags is the decoder header's flags byte; wdl says that a constant table may
// hold any value (other types only 0). Blocks are of 32 bytes up to
// 2^maxBlockLog2, whichever is smallest. Each parallel loop takes the
// threads' share at that time. refine
// is the number of passes after the first that choose the free values to fit
// the symbols found (each a few times the first's time): 1 fits them to the
// first pass's symbols, each further one builds the symbols anew from the
// values chosen before. 0 for the samples that rank piece orders. Those
// passes parse the constraints from the left, weighing at each position the
// longest `candidates` symbols the constraints allow by how far the symbol
// after each reaches (1: the longest, at a fraction of the time).
PairsData compress_values(std::vector<uint16_t>& values, uint8_t flags, bool wdl,
                          int maxBlockLog2, const ThreadShare& threads, int refine, int candidates);

// The pair symbols of values as the compressor builds them: each symbol's
// (left, right), right -1 for a leaf holding the value left, and the values
// in symbols. Once the sequence is counted whole, each round adjusts the pair
// counts by the replacements; with recount, every round counts them anew,
// which must give the same symbols (for tests).
struct PairSymbols {
  std::vector<std::pair<int, int>> syms;
  std::vector<uint16_t> seq;
};
PairSymbols build_pair_symbols(const std::vector<uint16_t>& values, int threads, bool recount);

// For each position of cons, the length of the longest of the strings that
// the constraints allow from there (0 if none), as the passes after the
// first find it to weigh a step's candidates (for tests).
std::vector<int> longest_allowed(const std::vector<std::vector<uint16_t>>& strings,
                                 const std::vector<uint16_t>& cons);

// The don't-care filling alone (used before building value maps).
void fill_dont_care(std::vector<uint16_t>& values);

// A quick stand-in for the size compress_values would give, to rank piece
// orders before compressing the best few: the don't-cares filled the same
// way, then the deflated size of the values. Pair symbols and deflate both
// live on repeated stretches, so the two rank orders alike.
uint64_t estimate_size(std::vector<uint16_t>& values);
