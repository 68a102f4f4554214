// The table generator's command line and file handling: bad input gives a
// message and a non-zero exit, files appear only complete under their names.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <map>
#include <set>
#include <sstream>
#include <vector>
#include <cstdlib>
#include <string>

#include "material.h"
#include "tbwrite.h"

namespace {

struct RunResult {
  int status;
  std::string output;
};

RunResult run_tbgen(const std::string& args) {
  std::string cmd = std::string(QUELT_TBGEN) + " " + args + " 2>&1";
  FILE* p = popen(cmd.c_str(), "r");
  std::string out;
  char buf[512];
  while (p && fgets(buf, sizeof buf, p)) out += buf;
  int st = p ? pclose(p) : -1;
  return {WIFEXITED(st) ? WEXITSTATUS(st) : -1, out};
}

std::string temp_dir() {
  char tmpl[] = "/tmp/tbgen_tool_XXXXXX";
  return mkdtemp(tmpl);
}

TEST(TbgenTool, BadInputIsRefusedWithAMessage) {
  const std::string dir = temp_dir();
  struct Case {
    std::string args, message;
  } cases[] = {
      {"KXvK --out " + dir, "unknown piece letter 'X'"},
      {"KQRBNvK --out " + dir, "at most 5 pieces"},
      {"KQvKR", "no output folder"},
      {"--pieces 6 --out " + dir, "six or more pieces"},
      {"KQK --out " + dir, "exactly one 'v'"},
      {"KQvKR --out /proc/tbgen-cannot-write-here", "cannot write to folder"},
      {"--frobnicate --out " + dir, "unknown option"},
  };
  for (const Case& c : cases) {
    RunResult r = run_tbgen(c.args);
    EXPECT_NE(r.status, 0) << c.args;
    EXPECT_NE(r.output.find(c.message), std::string::npos) << c.args << " said: " << r.output;
  }
  EXPECT_EQ(system(("rm -rf " + dir).c_str()), 0);
}

TEST(TbgenTool, NamesAreTakenInTheRegisteredOrientation) {
  Material m;
  std::string err;
  ASSERT_TRUE(parse_material("KvKQ", &m, &err)) << err;
  EXPECT_EQ(m.name, "KQvK");
  ASSERT_TRUE(parse_material("KRvKRP", &m, &err)) << err;
  EXPECT_EQ(m.name, "KRPvKR");
  EXPECT_FALSE(parse_material("KvK", &m, &err));
}

TEST(TbgenTool, FilesAreWrittenWholeOrNotAtAll) {
  const std::string dir = temp_dir();
  std::string err;
  ASSERT_TRUE(write_file_atomically(dir + "/A.rtbw", std::vector<uint8_t>(80, 7), &err)) << err;
  struct stat st;
  ASSERT_EQ(stat((dir + "/A.rtbw").c_str(), &st), 0);
  EXPECT_EQ(st.st_size, 80);
  EXPECT_NE(stat((dir + "/A.rtbw.tmp").c_str(), &st), 0);
  // A target that cannot be replaced leaves neither it nor the temporary.
  ASSERT_EQ(mkdir((dir + "/B.rtbw").c_str(), 0755), 0);
  EXPECT_FALSE(write_file_atomically(dir + "/B.rtbw", std::vector<uint8_t>(80, 7), &err));
  EXPECT_NE(stat((dir + "/B.rtbw.tmp").c_str(), &st), 0);
  EXPECT_EQ(system(("rm -rf " + dir).c_str()), 0);
}

// The DTZ file is compressed on a thread of its own while the rest of the
// table is solved: its failure must still stop the run, naming the file.
TEST(TbgenTool, AFileThatCannotBeWrittenStopsTheRun) {
  const std::string dir = temp_dir();
  ASSERT_EQ(mkdir((dir + "/KPvK.rtbz").c_str(), 0755), 0);
  RunResult r = run_tbgen("KPvK --threads 3 --out " + dir);
  EXPECT_NE(r.status, 0) << r.output;
  EXPECT_NE(r.output.find("KPvK.rtbz"), std::string::npos) << r.output;
  struct stat st;
  EXPECT_NE(stat((dir + "/KPvK.rtbz.tmp").c_str(), &st), 0);
  EXPECT_NE(stat((dir + "/KPvK.rtbw").c_str(), &st), 0) << "the run went on after the failure";
  EXPECT_EQ(system(("rm -rf " + dir).c_str()), 0);
}

TEST(TbgenTool, ASecondRunSkipsFinishedTables) {
  const std::string dir = temp_dir();
  RunResult a = run_tbgen("KQvK --threads 2 --out " + dir);
  ASSERT_EQ(a.status, 0) << a.output;
  RunResult b = run_tbgen("KQvK --threads 2 --out " + dir);
  ASSERT_EQ(b.status, 0) << b.output;
  EXPECT_NE(b.output.find("KQvK     already built"), std::string::npos) << b.output;
  RunResult v = run_tbgen("--verify KQvK --sample 2000 --threads 2 --out " + dir);
  EXPECT_EQ(v.status, 0) << v.output;
  EXPECT_EQ(system(("rm -rf " + dir).c_str()), 0);
}

// Distances read one ply high are accepted from tables stored in moves; the
// verifier must still see wrong ones. KRvK's distances under KQvK's name
// decode (same layout) but are far too long for a queen.
TEST(TbgenTool, TheVerifierFindsWrongDistances) {
  const std::string dir = temp_dir();
  ASSERT_EQ(run_tbgen("KQvK KRvK --no-dtm --threads 2 --out " + dir).status, 0);
  ASSERT_EQ(system(("cp " + dir + "/KRvK.rtbz " + dir + "/KQvK.rtbz").c_str()), 0);
  RunResult v = run_tbgen("--verify KQvK --no-dtm --sample 2000 --threads 2 --out " + dir);
  EXPECT_NE(v.status, 0) << v.output;
  EXPECT_NE(v.output.find("KQvK     FAIL"), std::string::npos) << v.output;
  EXPECT_NE(v.output.find("DTZ "), std::string::npos) << v.output;
  EXPECT_EQ(system(("rm -rf " + dir).c_str()), 0);
}

// A table whose cache entry is gone (a later table may still need its
// values) is solved again, and its files read back right.
TEST(TbgenTool, ATableWhoseCacheEntryIsGoneIsSolvedAgain) {
  const std::string dir = temp_dir();
  ASSERT_EQ(run_tbgen("KRvK --threads 2 --out " + dir).status, 0);
  ASSERT_EQ(unlink((dir + "/.tbgen-cache/KRvK.raw").c_str()), 0);
  RunResult b = run_tbgen("KRvKN --threads 2 --no-dtm --out " + dir);
  ASSERT_EQ(b.status, 0) << b.output;
  EXPECT_EQ(b.output.find("KRvK     already built"), std::string::npos) << b.output;
  struct stat st;
  EXPECT_EQ(stat((dir + "/.tbgen-cache/KRvK.raw").c_str(), &st), 0);
  RunResult v = run_tbgen("--verify KRvK KRvKN --no-dtm --sample 3000 --threads 2 --out " + dir);
  EXPECT_EQ(v.status, 0) << v.output;
  EXPECT_EQ(system(("rm -rf " + dir).c_str()), 0);
}

std::string file_text(const std::string& path) {
  FILE* f = fopen(path.c_str(), "rb");
  std::string s;
  char buf[65536];
  for (size_t n; f && (n = fread(buf, 1, sizeof buf, f)) > 0;) s.append(buf, n);
  if (f) fclose(f);
  return s;
}

// A set built as a graph of jobs, each building exactly its table from the
// tables finished before it, gives the files of one run; a job whose tables
// needed are not finished stops with a message and writes nothing.
TEST(TbgenTool, ExactRunsBuildTheFilesOfOneRun) {
  const std::string one = temp_dir(), jobs = temp_dir();
  ASSERT_EQ(run_tbgen("KRvKN --threads 2 --no-dtm --out " + one).status, 0);
  RunResult r = run_tbgen("--exact KRvKN --threads 2 --no-dtm --out " + jobs);
  EXPECT_EQ(r.status, 1) << r.output;
  EXPECT_NE(r.output.find("KRvKN needs KNvK, which is not finished"), std::string::npos) << r.output;
  struct stat st;
  EXPECT_NE(stat((jobs + "/KRvKN.rtbw").c_str(), &st), 0);
  EXPECT_NE(stat((jobs + "/KNvK.rtbw").c_str(), &st), 0);
  for (const char* job : {"KNvK", "KRvK", "KRvKN"}) {
    r = run_tbgen(std::string("--exact ") + job + " --threads 2 --no-dtm --out " + jobs);
    ASSERT_EQ(r.status, 0) << job << ": " << r.output;
  }
  for (const char* name : {"KNvK", "KRvK", "KRvKN"})
    for (const char* suffix : {".rtbw", ".rtbz"}) {
      const std::string a = file_text(one + "/" + name + suffix);
      EXPECT_FALSE(a.empty()) << name << suffix;
      EXPECT_TRUE(a == file_text(jobs + "/" + name + suffix)) << name << suffix;
    }
  EXPECT_EQ(system(("rm -rf " + one + " " + jobs).c_str()), 0);
}

// The graph lists every table of the set once, each after the tables it needs.
TEST(TbgenTool, TheGraphListsEachTableAfterThoseItNeeds) {
  RunResult r = run_tbgen("--print-graph --pieces 4");
  ASSERT_EQ(r.status, 0) << r.output;
  std::istringstream in(r.output);
  std::set<std::string> listed;
  std::string line;
  while (std::getline(in, line)) {
    if (line[0] == '#') continue;
    std::istringstream words(line);
    std::string name, dep;
    words >> name;
    Material m;
    std::string err;
    ASSERT_TRUE(parse_material(name, &m, &err)) << line;
    while (words >> dep) {
      EXPECT_TRUE(listed.count(dep)) << dep << " is needed by " << name << " before it is listed";
      // What a table needs has fewer pieces, or as many and fewer pawns.
      Material d;
      ASSERT_TRUE(parse_material(dep, &d, &err)) << dep;
      EXPECT_TRUE(d.n < m.n || (d.n == m.n && d.wp + d.bp < m.wp + m.bp)) << line;
    }
    EXPECT_TRUE(listed.insert(name).second) << name << " listed twice";
  }
  const std::vector<std::string> all = all_material_names(4);
  EXPECT_EQ(listed, std::set<std::string>(all.begin(), all.end()));
  EXPECT_TRUE(listed.count("KPvKP") && listed.count("KQvK"));
}

// A run finds its finished tables whole and skips them; a file that is
// damaged (cut short, or its head overwritten) is written again, and reads
// back right. (KQvK and KRvK, which do not read each other, are built side
// by side.)
TEST(TbgenTool, ARunSkipsWholeTablesAndRedoesDamagedOnes) {
  const std::string dir = temp_dir();
  ASSERT_EQ(run_tbgen("KQvK KRvK KPvK --threads 2 --out " + dir).status, 0);
  RunResult again = run_tbgen("KQvK KRvK KPvK --threads 2 --out " + dir);
  ASSERT_EQ(again.status, 0) << again.output;
  EXPECT_NE(again.output.find("KRvK     already built"), std::string::npos) << again.output;
  EXPECT_NE(again.output.find("KPvK     already built"), std::string::npos) << again.output;
  EXPECT_NE(again.output.find("3/3 tables done"), std::string::npos) << again.output;
  struct Damage {
    const char* file;
    bool cut;  // else the magic is overwritten
  } damages[] = {{"KRvK.rtbz", true}, {"KPvK.rtbw", false}};
  for (const Damage& d : damages) {
    const std::string path = dir + "/" + d.file;
    if (d.cut) {
      struct stat st;
      ASSERT_EQ(stat(path.c_str(), &st), 0);
      ASSERT_EQ(truncate(path.c_str(), st.st_size - 64), 0);
    } else {
      FILE* f = fopen(path.c_str(), "r+b");
      ASSERT_TRUE(f);
      fputs("XXXX", f);
      fclose(f);
    }
  }
  // The whole files of those tables are kept, not written again (a new file
  // would be a new inode: files are written under a temporary name).
  const char* whole[] = {"KRvK.rtbw", "KRvK.rtbm", "KPvK.rtbz", "KPvK.rtbm"};
  std::map<std::string, ino_t> inodes;
  for (const char* f : whole) {
    struct stat st;
    ASSERT_EQ(stat((dir + "/" + f).c_str(), &st), 0) << f;
    inodes[f] = st.st_ino;
  }
  RunResult redo = run_tbgen("KRvK KPvK --threads 2 --out " + dir);
  ASSERT_EQ(redo.status, 0) << redo.output;
  for (const char* f : whole) {
    struct stat st;
    ASSERT_EQ(stat((dir + "/" + f).c_str(), &st), 0) << f;
    EXPECT_EQ(st.st_ino, inodes[f]) << f << " was written again";
  }
  {
    struct stat st;
    ASSERT_EQ(stat((dir + "/KPvK.rtbz").c_str(), &st), 0);
    EXPECT_NE(redo.output.find("dtz " + std::to_string(st.st_size) + " B (kept)"), std::string::npos)
        << redo.output;
  }
  EXPECT_NE(redo.output.find("KRvK     .rtbz is damaged"), std::string::npos) << redo.output;
  EXPECT_NE(redo.output.find("KPvK     .rtbw is damaged"), std::string::npos) << redo.output;
  EXPECT_EQ(redo.output.find("KRvK     already built"), std::string::npos) << redo.output;
  EXPECT_EQ(redo.output.find("KPvK     already built"), std::string::npos) << redo.output;
  EXPECT_NE(redo.output.find("1/2 tables done"), std::string::npos) << redo.output;
  EXPECT_EQ(redo.output.find("1/2 tables done, 0 min 00 s so far, none left"), std::string::npos) << redo.output;
  RunResult v = run_tbgen("--verify KQvK KRvK KPvK --sample 3000 --threads 2 --out " + dir);
  EXPECT_EQ(v.status, 0) << v.output;
  EXPECT_EQ(system(("rm -rf " + dir).c_str()), 0);
}

// Tables built side by side start as soon as the tables they read are
// solved: KPvK promotes into the four others, which it must find in place
// (a missing one would read as no value at all). The verifier checks it
// through their files.
TEST(TbgenTool, TablesBuiltSideBySideReadWhatTheyDependOn) {
  const std::string dir = temp_dir();
  RunResult r = run_tbgen("KNvK KBvK KRvK KQvK KPvK --threads 4 --out " + dir);
  ASSERT_EQ(r.status, 0) << r.output;
  // The run's overall line follows every table, not only the whole graph.
  for (int k = 1; k <= 5; k++)
    EXPECT_NE(r.output.find("-- " + std::to_string(k) + "/5 tables done"), std::string::npos) << r.output;
  RunResult v = run_tbgen("--verify KQvK KRvK KPvK --sample 0 --threads 2 --out " + dir);
  EXPECT_EQ(v.status, 0) << v.output;
  EXPECT_EQ(system(("rm -rf " + dir).c_str()), 0);
}

// Positions per file side, counted independently: the leading group's
// placements (the format's 31,332 triples or 462 king pairs; leading pawn
// sets counted as the encoder brings them to files a-d), then each further
// group over the squares left.
uint64_t binomial(uint64_t n, uint64_t k) {
  uint64_t r = 1;
  for (uint64_t i = 0; i < k; i++) r = r * (n - i) / (i + 1);
  return r;
}
uint64_t leading_pawn_sets(int L) {
  auto flap = [](int s) { return 6 * std::min(s & 7, 7 - (s & 7)) + (s >> 3) - 1; };
  std::set<std::vector<int>> sets;
  std::vector<int> pick(L);
  auto rec = [&](auto&& self, int i, int from) -> void {
    if (i == L) {
      std::vector<int> p = pick;
      for (int j = 1; j < L; j++)
        if (flap(p[j]) < flap(p[0])) std::swap(p[0], p[j]);
      if (p[0] & 4)
        for (int& x : p) x ^= 7;
      std::sort(p.begin() + 1, p.end());
      sets.insert(p);
      return;
    }
    for (int q = from; q < 56; q++) pick[i] = q, self(self, i + 1, q + 1);
  };
  rec(rec, 0, 8);
  return sets.size();
}
uint64_t expected_positions(const std::string& name) {
  std::map<char, int> white, black;
  const size_t v = name.find('v');
  for (size_t i = 1; i < v; i++) white[name[i]]++;
  for (size_t i = v + 2; i < name.size(); i++) black[name[i]]++;
  const int wp = white['P'], bp = black['P'];
  white.erase('P'), black.erase('P');
  std::vector<int> groups = {1, 1};  // the kings
  for (auto* side : {&white, &black})
    for (auto& [c, n] : *side)
      if (n) groups.push_back(n);
  uint64_t t;
  int free = 64;
  if (wp + bp == 0) {
    const int singles = int(std::count(groups.begin(), groups.end(), 1));
    // Three single pieces lead unless the kings are the only ones.
    const int leadSingles = singles == 2 ? 2 : 3;
    t = singles == 2 ? 462 : 31332;
    free -= leadSingles;
    for (int i = 0, taken = 0; i < int(groups.size()); i++)
      if (groups[i] == 1 && taken < leadSingles) groups[i] = 0, taken++;
  } else {
    const bool blackLeads = bp > 0 && (wp == 0 || bp < wp);
    const int lead = blackLeads ? bp : wp, second = blackLeads ? wp : bp;
    t = leading_pawn_sets(lead) * binomial(48 - uint64_t(lead), uint64_t(second));
    free -= lead + second;
  }
  for (int g : groups)
    if (g) t *= binomial(uint64_t(free), uint64_t(g)), free -= g;
  return t;
}

TEST(TbgenTool, SizesAgreeWithTheFileIndex) {
  const std::vector<std::string> names = {"KQvK", "KRvKR", "KPvK", "KRRvKR", "KBBvKN", "KQQQvK", "KRBPvK",
                                          "KPPPvK", "KPPvKR", "KRPvKR", "KPPvKP", "KRPvKP"};
  std::string args = "--sizes";
  for (auto& n : names) args += " " + n;
  RunResult r = run_tbgen(args);
  ASSERT_EQ(r.status, 0) << r.output;
  std::map<std::string, std::vector<uint64_t>> got;
  char line[256];
  std::istringstream in(r.output);
  for (std::string l; std::getline(in, l);) {
    uint64_t pieces, sides, file, dtm, layout;
    if (l.empty() || l[0] == '#' ||
        sscanf(l.c_str(), "%255s %lu %lu %lu %lu %lu", line, &pieces, &sides, &file, &dtm, &layout) != 6)
      continue;
    got[line] = {pieces, sides, file, dtm};
  }
  for (auto& n : names) {
    ASSERT_TRUE(got.count(n)) << n << " missing in: " << r.output;
    const uint64_t want = expected_positions(n);
    EXPECT_EQ(got[n][0], n.size() - 1) << n;
    EXPECT_EQ(got[n][1], n == "KRvKR" ? 1u : 2u) << n;
    EXPECT_EQ(got[n][2], want) << n;  // file slices (WDL, DTZ)
    EXPECT_EQ(got[n][3], want) << n;  // rank slices (DTM) hold the same positions
  }
}

}  // namespace
