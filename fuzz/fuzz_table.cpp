// Table files from anywhere: one file of a small set of real tables is
// replaced by the input (its size rounded up to what the registry accepts),
// then positions of that material are probed directly and searched with the
// tables on. Bad files must be refused or give some value, never a fault.
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include <sys/stat.h>

#include "board/movegen.h"
#include "fuzz_support.h"
#include "fuzz_targets.h"
#include "tablebase/tbprobe.h"

#ifndef QUELT_FUZZ_TABLES
#define QUELT_FUZZ_TABLES "."
#endif

namespace {

constexpr const char* Materials[] = {"KQvK", "KRvK", "KPvK"};
constexpr const char* Suffixes[] = {".rtbw", ".rtbz", ".rtbm"};

// Positions of each material, either side to move, some with a capture or a
// promotion at hand.
constexpr const char* Positions[3][4] = {
    {"8/8/8/8/8/2k5/8/KQ6 w - - 0 1", "8/8/8/8/8/2k5/8/KQ6 b - - 0 1",
     "8/8/8/8/8/8/1kQ5/7K b - - 0 1", "3k4/8/3K4/8/8/8/8/7Q w - - 10 40"},
    {"8/8/8/8/8/2k5/8/KR6 w - - 0 1", "8/8/8/8/8/2k5/8/KR6 b - - 0 1",
     "8/8/8/8/8/8/1kR5/7K b - - 0 1", "4k3/8/4K3/8/8/8/8/R7 w - - 90 80"},
    {"8/8/8/8/8/2k5/4P3/4K3 w - - 0 1", "8/8/8/8/8/2k5/4P3/4K3 b - - 0 1",
     "8/4P3/8/8/8/8/k7/4K3 w - - 0 1", "8/8/8/8/8/8/3kP3/7K b - - 0 1"},
};

std::vector<uint8_t> read_file(const std::string& path) {
  std::vector<uint8_t> bytes;
  if (FILE* f = fopen(path.c_str(), "rb")) {
    for (int c; (c = getc(f)) != EOF;) bytes.push_back(uint8_t(c));
    fclose(f);
  }
  return bytes;
}

void write_file(const std::string& path, const std::vector<uint8_t>& bytes) {
  FILE* f = fopen(path.c_str(), "wb");
  if (!f || fwrite(bytes.data(), 1, bytes.size(), f) != bytes.size() || fclose(f) != 0)
    fuzz_fail("cannot write a table file");
}

struct Tables {
  std::string dir;
  std::vector<uint8_t> valid[3][3];
};

// A private folder with the real tables, made once per process.
const Tables& tables() {
  static const Tables made = [] {
    Tables t;
    char name[] = "/tmp/quelt-fuzz-tb-XXXXXX";
    if (!mkdtemp(name)) fuzz_fail("no temporary folder for the tables");
    t.dir = name;
    for (int m = 0; m < 3; m++)
      for (int s = 0; s < 3; s++) {
        const std::string file = std::string(Materials[m]) + Suffixes[s];
        t.valid[m][s] = read_file(std::string(QUELT_FUZZ_TABLES) + "/" + file);
        if (t.valid[m][s].empty()) fuzz_fail("a fixture table is missing");
        write_file(t.dir + "/" + file, t.valid[m][s]);
      }
    return t;
  }();
  return made;
}

void probe(Position* pos) {
  int success;
  const int wdl = TB_probe_wdl(pos, &success);
  if (!success) return;
  if (wdl < -2 || wdl > 2) fuzz_fail("WDL value out of range");
  (void)TB_probe_dtz(pos, &success);
  if (wdl != 0) (void)TB_probe_dtm(pos, wdl, &success);
}

}  // namespace

int fuzz_table(const uint8_t* data, size_t size) {
  fuzz_engine_init();
  const Tables& t = tables();
  if (size == 0) return 0;
  const int m = data[0] % 3, s = data[0] / 3 % 3;
  const std::string file = t.dir + "/" + Materials[m] + Suffixes[s];

  // The registry takes only sizes of 16 more than a multiple of 64.
  std::vector<uint8_t> image(data + 1, data + size);
  image.resize(image.size() <= 16 ? 16 : 16 + (image.size() - 16 + 63) / 64 * 64, 0);
  write_file(file, image);
  {
    QuietStdout quiet;
    TB_init(t.dir.c_str());
  }

  for (const char* fen : Positions[m]) {
    FuzzPosition fp;
    if (!fp.set((std::string("fen ") + fen).c_str())) fuzz_fail("a fixed position was refused");
    probe(fp.pos);
    ScoredMove list[MAX_MOVES];
    const ScoredMove* end = generate_legal(fp.pos, list);
    for (const ScoredMove* mv = list; mv < end; mv++) {
      do_move(fp.pos, mv->move);
      probe(fp.pos);
      undo_move(fp.pos, mv->move);
    }
  }
  // Root ranking and the probes inside the search, in one of the positions
  // (the selector's high bits choose which).
  const char* fen = Positions[m][data[0] / 9 % 4];
  run_command_stream(std::string("position fen ") + fen + "\ngo depth 3 nodes 200\nd\n");

  TB_init("<empty>");
  write_file(file, t.valid[m][s]);
  return 0;
}
