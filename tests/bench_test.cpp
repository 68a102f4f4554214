// The node count of the default benchmark with one thread is the engine's
// signature: it changes only when a change is meant to alter the search or
// the evaluation (then update it here and in the README).
#include <gtest/gtest.h>

#include <string>

#include "engine_process.h"

namespace {

constexpr unsigned long long BenchSignature = 4016151;

TEST(Bench, DefaultNodeCountIsTheSignature) {
  EngineRun run = run_engine("", {"bench"}, 120000);
  ASSERT_EQ(run.exitCode, 0) << run.err;
  const std::string key = "Nodes searched  : ";
  size_t at = run.err.find(key);
  ASSERT_NE(at, std::string::npos) << run.err;
  EXPECT_EQ(std::stoull(run.err.substr(at + key.size())), BenchSignature);
  EXPECT_NE(run.err.find("Position: 47/47"), std::string::npos);
}

}  // namespace
