// The table generator's command line and file handling: bad input gives a
// message and a non-zero exit, files appear only complete under their names.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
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

}  // namespace
