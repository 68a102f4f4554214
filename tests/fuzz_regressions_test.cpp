// Replays every kept fuzz input through its target's entry point: the seed
// corpora (valid inputs) and every input that ever made a target fail. A
// fault shows as a crash, a sanitizer report (in a sanitizer build) or a
// failed property inside the target, and an input that hangs ends the run.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "fuzz_targets.h"
#include "watchdog.h"

namespace {

namespace fs = std::filesystem;

struct Target {
  const char* name;
  int (*entry)(const uint8_t*, size_t);
};

constexpr Target Targets[] = {
    {"command", fuzz_command},
    {"position", fuzz_position},
    {"book", fuzz_book},
    {"network", fuzz_network},
    {"table", fuzz_table},
};

std::vector<fs::path> inputs_of(const char* target) {
  std::vector<fs::path> files;
  const fs::path source(QUELT_SOURCE_DIR);
  for (const fs::path& root :
       {source / "tests/fuzz_regressions", source / "fuzz/corpus", fs::path(QUELT_FUZZ_SEEDS)}) {
    const fs::path dir = root / target;
    if (!fs::is_directory(dir)) continue;
    for (const auto& e : fs::directory_iterator(dir))
      if (e.is_regular_file() && e.path().filename().string()[0] != '.') files.push_back(e.path());
  }
  std::sort(files.begin(), files.end());
  return files;
}

class FuzzRegression : public ::testing::TestWithParam<Target> {};

TEST_P(FuzzRegression, KeptInputsRunClean) {
  const Target& t = GetParam();
  const std::vector<fs::path> files = inputs_of(t.name);
  ASSERT_FALSE(files.empty()) << "no seed inputs for " << t.name;
  for (const fs::path& file : files) {
    SCOPED_TRACE(file.string());
    std::ifstream in(file, std::ios::binary);
    ASSERT_TRUE(in) << "cannot read " << file;
    const std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(in)),
                                     std::istreambuf_iterator<char>());
    int result = -1;
    within(file.c_str(), [&] { result = t.entry(bytes.data(), bytes.size()); });
    EXPECT_EQ(result, 0);
  }
}

INSTANTIATE_TEST_SUITE_P(Targets, FuzzRegression, ::testing::ValuesIn(Targets),
                         [](const auto& test) { return std::string(test.param.name); });

}  // namespace
