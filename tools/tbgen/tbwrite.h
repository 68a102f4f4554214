// Writing the .rtbw, .rtbz and .rtbm files of a solved table: positions in
// the file's index order, the values the probes read (the others free for
// compression), value maps, slices, sides and the byte layout.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "solver.h"
#include "tablebase/tbindex.h"

struct WriteStats {
  uint64_t bytes = 0;
  int dtzSide = 0;            // side stored in the DTZ file
  uint64_t cursedWins = 0;    // legal positions up to symmetry, both sides
  uint64_t blessedLosses = 0;
};

// Writes DIR/NAME + suffix through a temporary name, synced and renamed.
// The table must have its DTZ-scale values, and for DTM its distances to
// mate. Returns false with a message on failure.
// constraintsDone, if given, runs once the arrays of t's dependencies are no
// longer read (they may be dropped then).
bool write_table_file(const Table& t, const Registry& reg, TbType type, const std::string& dir,
                      int threads, WriteStats* stats, std::string* error,
                      const std::function<void()>& constraintsDone = {});

// Writes bytes to path through path.tmp, fsync and rename.
bool write_file_atomically(const std::string& path, const std::vector<uint8_t>& bytes,
                           std::string* error);
