// quelt-tbgen: builds endgame tables (.rtbw, .rtbz, .rtbm) by retrograde
// analysis, and checks finished ones.
//
//   quelt-tbgen --pieces N --out DIR [--threads T] [--no-dtm] [--keep-cache]
//   quelt-tbgen NAME... --out DIR [--threads T] [--no-dtm] [--keep-cache]
//   quelt-tbgen --verify NAME...|--verify-pieces N --out DIR [--sample K] [--threads T]
//   quelt-tbgen --sizes [--pieces N]
//   quelt-tbgen --print-graph [--pieces N] [NAME...]
//   quelt-tbgen --exact NAME... --out DIR [--threads T] [--no-dtm]
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <set>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "board/position.h"
#include "driver.h"
#include "endgame/tables.h"
#include "fileorder.h"
#include "tablebase/tbindex.h"
#include "tablebase/tbprobe.h"
#include "tbwrite.h"
#include "verify.h"

namespace {

// Returns 2, so a caller can end the run with `return usage(...)` and give the exit status of a
// bad command line; --help drops that value and exits with 0. The format holds six program names,
// one for each usage line, so a line added there needs another `prog` argument.
int usage(const char* prog) {
  fprintf(stderr,
          "usage: %s --pieces N --out DIR [--threads T] [--no-dtm] [--keep-cache]\n"
          "       %s NAME... --out DIR [--threads T] [--no-dtm] [--keep-cache]\n"
          "       %s --verify [NAME...] [--verify-pieces N] --out DIR [--sample K] [--threads T]\n"
          "       %s --sizes [--pieces N] [NAME...]\n"
          "       %s --print-graph [--pieces N] [NAME...]\n"
          "       %s --exact NAME... --out DIR [--threads T] [--no-dtm]\n"
          "NAME is a material such as KRPvKR; N is 3 to 5.\n"
          "--print-graph lists the tables to build, in build order, each followed by the\n"
          "tables it needs; --exact builds only the named tables, reading the tables they\n"
          "need from DIR (one job of a set built as a graph of jobs).\n"
          "--full-cache keeps the solved arrays whole in the cache (with --keep-cache, the\n"
          "files can then be written again without solving).\n",
          prog, prog, prog, prog, prog, prog);
  return 2;
}

// Tells whether files can be created in dir by creating one and removing it again. The result of
// mkdir is ignored on purpose of the flow: a folder that exists already makes it fail harmlessly,
// and a real failure shows up when the probe file cannot be opened. Only the last part of the path
// is created, so its parent must exist.
bool check_folder(const std::string& dir, std::string* error) {
  ::mkdir(dir.c_str(), 0755);
  std::string probe = dir + "/.tbgen-write-test";
  FILE* f = fopen(probe.c_str(), "w");
  if (!f) {
    *error = "cannot write to folder " + dir + ": " + strerror(errno);
    return false;
  }
  fclose(f);
  ::unlink(probe.c_str());
  return true;
}

// The tables of `names` and all they need, each after the tables it needs.
std::vector<std::string> build_order(const std::vector<std::string>& names) {
  // Filled in post-order by a depth-first walk: a name is appended only once the walk over its
  // dependencies has returned. This works because captures and promotions cannot be undone, so no
  // table needs itself through others.
  std::vector<std::string> order;
  std::set<std::string> placed;
  std::function<void(const std::string&)> place = [&](const std::string& n) {
    if (placed.count(n)) return;
    // Marked on entry, while the name joins `order` only at the end; a table that several others
    // need is therefore listed once, at its first use.
    placed.insert(n);
    Material m;
    std::string err;
    parse_material(n, &m, &err);
    for (const auto& d : table_dependencies(m)) place(d);
    order.push_back(n);
  };
  for (const auto& n : names) place(n);
  return order;
}

}  // namespace

// Reads and checks the whole command line, then runs a single mode. The modes are tested in the
// order --print-graph, --sizes, --verify, build, and each returns, so the first of them wins when
// several are given. The exit status is 2 for a command line that cannot be used and 1 for work
// that failed.
int main(int argc, char** argv) {
  std::string out;
  int pieces = 0, verifyPieces = 0, threads = 6;
  uint64_t sample = 200000;
  bool verify = false, dtm = true, keepCache = false, fullCache = false, sizes = false;
  bool printGraph = false, exact = false;
  std::vector<std::string> names;
  for (int i = 1; i < argc; i++) {
    std::string a = argv[i];
    // Takes the next argument as the value of option `a` and moves the loop's own `i` past it, so
    // it must be called once per option. The argument is taken whatever it looks like: `--out
    // --verify` names a folder called --verify.
    auto value = [&]() -> const char* {
      if (i + 1 >= argc) {
        fprintf(stderr, "quelt-tbgen: %s needs a value\n", a.c_str());
        exit(2);
      }
      return argv[++i];
    };
    if (a == "--out") out = value();
    else if (a == "--pieces") pieces = atoi(value());
    else if (a == "--verify-pieces") verifyPieces = atoi(value()), verify = true;
    else if (a == "--threads") threads = atoi(value());
    else if (a == "--sample") sample = strtoull(value(), nullptr, 10);
    else if (a == "--verify") verify = true;
    else if (a == "--no-dtm") dtm = false;
    else if (a == "--keep-cache") keepCache = true;
    else if (a == "--full-cache") fullCache = true;
    else if (a == "--sizes") sizes = true;
    else if (a == "--print-graph") printGraph = true;
    else if (a == "--exact") exact = true;
    else if (a == "--help" || a == "-h") return usage(argv[0]), 0;
    else if (!a.empty() && a[0] == '-') {
      fprintf(stderr, "quelt-tbgen: unknown option %s\n", a.c_str());
      return usage(argv[0]);
    } else names.push_back(a);
  }
  // --sizes and --print-graph only print, so they need no folder. --verify does need one, as the
  // place of the files to check.
  if (out.empty() && !sizes && !printGraph) {
    fprintf(stderr, "quelt-tbgen: no output folder given (--out DIR)\n");
    return usage(argv[0]);
  }
  // atoi gives 0 for text that is not a number, which this range refuses too.
  if (threads < 1 || threads > 256) {
    fprintf(stderr, "quelt-tbgen: --threads must be 1 to 256\n");
    return 2;
  }
  // Zero stands for an option not given and passes.
  for (int p : {pieces, verifyPieces})
    if (p && (p < 3 || p > 5)) {
      fprintf(stderr, "quelt-tbgen: --pieces must be 3, 4 or 5 (tables of six or more pieces are not supported)\n");
      return 2;
    }
  // Every name is parsed before any mode starts, so a bad one ends the run before anything is
  // written. Later calls of parse_material on these names can therefore ignore its result.
  std::vector<Material> mats;
  std::string err;
  for (const auto& n : names) {
    Material m;
    if (!parse_material(n, &m, &err)) {
      fprintf(stderr, "quelt-tbgen: %s\n", err.c_str());
      return 2;
    }
    mats.push_back(m);
  }
  if (exact && (pieces || mats.empty())) {
    fprintf(stderr, "quelt-tbgen: --exact builds the tables named, and only those (no --pieces)\n");
    return 2;
  }
  // --verify has its own check for an empty list, and --sizes falls back to a default.
  // --print-graph is not excepted and needs --pieces or a name.
  if (!verify && !sizes && !pieces && mats.empty()) {
    fprintf(stderr, "quelt-tbgen: nothing to build (give --pieces N or table names)\n");
    return usage(argv[0]);
  }

  // Works on material names alone and returns before the index tables are set up below.
  if (printGraph) {
    std::vector<std::string> list;
    if (pieces) list = all_material_names(pieces);
    for (auto& m : mats) list.push_back(m.name);
    printf("# table, then the tables it needs (each listed before it)\n");
    for (const auto& n : build_order(list)) {
      Material m;
      parse_material(n, &m, &err);
      printf("%s", n.c_str());
      for (const auto& d : table_dependencies(m)) printf(" %s", d.c_str());
      printf("\n");
    }
    return 0;
  }

  tables_init();
  init_indices();

  if (sizes) {
    // Positions per file side as the engine's encoding counts them (the WDL
    // and DTZ files slice by file, the DTM files by rank), and the solver's
    // positions per side to move.
    std::vector<std::string> list;
    // With neither --pieces nor names, the list is that for 5 pieces; names given alone are listed
    // alone.
    if (pieces || mats.empty()) list = all_material_names(pieces ? pieces : 5);
    for (auto& m : mats) list.push_back(m.name);
    printf("# table pieces sides file-positions dtm-file-positions layout-positions\n");
    for (const auto& n : list) {
      Material m;
      parse_material(n, &m, &err);
      Table t;
      table_layout(&t, m);
      // A symmetric material such as KRvKR counts one side, since exchanging the colours turns one
      // side to move into the other; KRvK counts two. The last column is per side to move, at two
      // bytes a value in the solver's arrays.
      printf("%s %d %d %llu %llu %llu\n", m.name.c_str(), m.n, m.symmetric() ? 1 : 2,
             (unsigned long long)file_positions(m, 1), (unsigned long long)file_positions(m, 2),
             (unsigned long long)t.size);
    }
    return 0;
  }

  if (verify) {
    // Names and --verify-pieces add up here, while --pieces is not read in this mode.
    std::vector<std::string> list = names;
    if (verifyPieces)
      for (auto& n : all_material_names(verifyPieces)) list.push_back(n);
    if (list.empty()) {
      fprintf(stderr, "quelt-tbgen: nothing to verify\n");
      return 2;
    }
    // Must come before the loop, as it points the probing code at the folder to check.
    TB_init(out.c_str());
    bool ok = true;
    for (const auto& n : list) {
      Material m;
      parse_material(n, &m, &err);
      auto t0 = std::chrono::steady_clock::now();
      VerifyResult r;
      bool good = verify_table(m, sample, threads, dtm, &r);
      double s = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
      printf("%-8s %s  %llu positions checked in %.1f s, %llu failures, cursed wins %llu, blessed losses %llu%s%s\n",
             m.name.c_str(), good ? "OK  " : "FAIL", (unsigned long long)r.checked, s,
             (unsigned long long)r.failures, (unsigned long long)r.cursedWins,
             (unsigned long long)r.blessedLosses, good ? "" : "\n  first: ", r.firstFailure.c_str());
      // Shows each result as soon as its table is done, even when the output goes to a file or
      // pipe and would be held in a buffer.
      fflush(stdout);
      // A failed table does not end the loop: the rest are still checked, and one failure is
      // enough for exit status 1.
      ok &= good;
    }
    return ok ? 0 : 1;
  }

  if (!check_folder(out, &err)) {
    fprintf(stderr, "quelt-tbgen: %s\n", err.c_str());
    return 1;
  }
  std::vector<std::string> list;
  if (pieces) list = all_material_names(pieces);
  for (auto& m : mats) list.push_back(m.name);
  GenOptions opt;
  opt.out = out;
  opt.threads = threads;
  opt.dtm = dtm;
  opt.keepCache = keepCache;
  opt.fullCache = fullCache;
  if (exact) {
    // The tables needed come from the folder, never built here: other jobs
    // build them, and read the cache entries this run must not delete.
    opt.keepCache = true;
    // The order of the names matters. With `KRvK KRPvK`, KRvK comes earlier and so meets the need
    // of KRPvK, which reaches it when the pawn is captured; with the names exchanged, KRvK must
    // already be finished in the folder.
    for (size_t i = 0; i < list.size(); i++) {
      Material m;
      parse_material(list[i], &m, &err);
      for (const auto& d : table_dependencies(m)) {
        bool earlier = false;
        for (size_t j = 0; j < i; j++) earlier |= list[j] == d;
        if (earlier || table_finished(d, opt)) continue;
        fprintf(stderr,
                "quelt-tbgen: %s needs %s, which is not finished in %s (its files and its cache "
                "entry in .tbgen-cache); build it first\n",
                list[i].c_str(), d.c_str(), out.c_str());
        return 1;
      }
    }
  }
  // Owns the tables added to it, so those still held are freed when main returns.
  Registry reg;
  auto t0 = std::chrono::steady_clock::now();
  if (!generate_tables(list, opt, &reg, &err)) {
    fprintf(stderr, "quelt-tbgen: %s\n", err.c_str());
    return 1;
  }
  printf("done in %.1f s, peak memory %ld MB\n",
         std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count(), peak_rss_mb());
  return 0;
}
