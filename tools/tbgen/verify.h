// Checking finished table files against the rules of the game, whatever
// solved them: every position (or a random sample) is probed through the
// engine's tablebase code and compared with one ply of legal moves over the
// probed values of its successors.
#pragma once

#include <cstdint>
#include <string>

#include "material.h"

struct VerifyResult {
  uint64_t checked = 0, failures = 0;
  uint64_t cursedWins = 0, blessedLosses = 0;
  std::string firstFailure;
};

// The engine's tables must be set up on a folder holding this table and the
// ones it leads to (TB_init). sample 0 checks every position; otherwise that
// many random legal positions.
bool verify_table(const Material& m, uint64_t sample, int threads, bool dtm, VerifyResult* r);
