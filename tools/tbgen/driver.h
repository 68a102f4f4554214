// Building sets of tables: dependencies first, the solver's arrays kept in a
// cache folder so that later tables (and later runs) can look values up, the
// three files per table, and a progress line per table.
#pragma once

#include <cstdio>
#include <string>
#include <vector>

#include "solver.h"

struct GenOptions {
  std::string out;
  int threads = 6;
  bool dtm = true;
  bool keepCache = false;  // else five-piece cache entries go once nothing left needs them
  bool fullCache = false;  // cache the solver's arrays whole, so files can be written again
  FILE* log = stdout;  // progress lines; null for none
};

// Builds the named tables (registered names) and every table they depend on
// that is not finished yet. A table whose three files and cache exist is
// skipped. Cache entries of finished five-piece tables that no table still to
// build needs are deleted (unless keepCache). Returns false with a message on
// failure.
bool generate_tables(const std::vector<std::string>& names, const GenOptions& opt, Registry* reg,
                     std::string* error);

// Solves one table into memory only (the tables it depends on must be in reg).
std::unique_ptr<Table> solve_in_memory(const Material& m, const Registry& reg, int threads,
                                       bool dtm);

// Names of the tables that a capture or promotion of the material leads to.
std::vector<std::string> table_dependencies(const Material& m);

// Whether a table is finished in opt.out for later tables to read: each of its
// files whole and its cache entry there.
bool table_finished(const std::string& name, const GenOptions& opt);

// Peak resident memory of this process in MB.
long peak_rss_mb();
