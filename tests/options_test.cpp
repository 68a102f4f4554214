// The option table: setting by name, the "setoption" parser and the settings
// that wait for the engine to be idle.
#include <gtest/gtest.h>

#include <cstring>
#include <mutex>
#include <string>
#include <vector>

#include "board/bitboard.h"
#include "board/position.h"
#include "frontend/engine.h"
#include "frontend/settings.h"
#include "frontend/uci.h"
#include "frontend/ucioption.h"
#include "nnue/default_network.h"
#include "search/search.h"
#include "search/thread.h"
#include "search/tt.h"

namespace {

// Drives the option table by name and through the setoption parser, then checks the stored values,
// the text on stderr and the engine state behind them. That state is global, so the fixture starts
// the engine once and puts the defaults back after each test. Hash size and thread count go from
// the option to delayedSettings, and reach settings, TT and Threads when process_delayed_settings
// runs. A test that looks at live state must therefore make that call first.
class Options : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    // A suite's set-up can run again in the same process, as with repeated test runs, and the flag
    // keeps engine_init to one call.
    static std::once_flag once;
    std::call_once(once, engine_init);
  }
  // Back to the defaults, and settings that match them.
  void TearDown() override {
    // The order matters: options_init puts the defaults into delayedSettings, and the next call
    // applies them. Swapped, the test's own sizes would still be live in the next test.
    options_init();
    process_delayed_settings();
  }
  static void setoption_text(const std::string& args) {
    std::vector<char> text(args.begin(), args.end());
    text.push_back(0);
    setoption(text.data());
  }
  static std::string setoption_errors(const std::string& args) {
    testing::internal::CaptureStderr();
    setoption_text(args);
    return testing::internal::GetCapturedStderr();
  }
};

TEST_F(Options, DefaultsAfterStartUp) {
  options_init();
  EXPECT_EQ(option_value(OPT_CONTEMPT), 24);
  EXPECT_EQ(option_value(OPT_THREADS), 1);
  EXPECT_EQ(option_value(OPT_HASH), 2);
  EXPECT_EQ(option_value(OPT_PONDER), 0);
  EXPECT_EQ(option_value(OPT_TB_50_MOVE_RULE), 1);
  EXPECT_EQ(option_value(OPT_BOOK_DEPTH), 255);
  EXPECT_EQ(option_value(OPT_LARGE_PAGES), 1);
  EXPECT_STREQ(option_string_value(OPT_ANALYSIS_CONTEMPT), "off");
  EXPECT_STREQ(option_string_value(OPT_USE_NNUE), "classical");
  EXPECT_STREQ(option_string_value(OPT_EVAL_FILE), DefaultNetworkName);
  EXPECT_STREQ(option_string_value(OPT_TB_PATH), "<empty>");
  // The default text keeps its capitals and the list of choices; the current value is just the
  // first word in lower case.
  EXPECT_STREQ(option_default_string_value(OPT_USE_NNUE),
               "Classical var Hybrid var Pure var Classical");
  // The handlers ran once: the defaults are the requested settings.
  EXPECT_EQ(delayedSettings.hashSize, 2);
  EXPECT_EQ(delayedSettings.numThreads, 1);
  EXPECT_EQ(delayedSettings.largePages, 1);
}

TEST_F(Options, ValuesAreCheckedByType) {
  struct Case {
    const char* name;
    const char* value;
    int index;
    int expected;  // the value afterwards
  };
  const Case cases[] = {
      {"Threads", "0", OPT_THREADS, 1},
      {"Threads", "513", OPT_THREADS, 1},
      {"Threads", "512", OPT_THREADS, 512},
      {"threads", "7", OPT_THREADS, 7},
      {"Contempt", "-100", OPT_CONTEMPT, -100},
      {"Contempt", "-101", OPT_CONTEMPT, 24},
      {"Contempt", "99999999999", OPT_CONTEMPT, 24},
      {"Contempt", "abc", OPT_CONTEMPT, 0},  // not a number reads as 0, which is in range
      {"Contempt", "12abc", OPT_CONTEMPT, 12},
      {"Move Overhead", "<empty>", OPT_MOVE_OVERHEAD, 0},
      {"Slow Mover", "<empty>", OPT_SLOW_MOVER, 100},  // 0 is below the minimum
      {"Ponder", "yes", OPT_PONDER, 0},
      {"Ponder", "TRUE", OPT_PONDER, 0},
      {"Ponder", "true", OPT_PONDER, 1},
      {"PONDER", "true", OPT_PONDER, 1},
      {"DraxelUseDTM", "false", OPT_TB_USE_DTM, 0},
      {"DraxelUseDTM", "0", OPT_TB_USE_DTM, 1},
  };
  for (const Case& c : cases) {
    options_init();
    // True means that the name was found, not that the value was taken: Threads at 513 returns
    // true and stays at its default of 1. The reset before each row keeps one row's value out of
    // the next.
    EXPECT_TRUE(option_set_by_name(c.name, c.value)) << c.name;
    EXPECT_EQ(option_value(c.index), c.expected) << c.name << " = " << c.value;
  }
}

TEST_F(Options, TextOptionsKeepACopyAndCombosAreLowerCased) {
  std::string text = "Pure";
  EXPECT_TRUE(option_set_by_name("Use NNUE", text.c_str()));
  // Reusing the caller's string would change the stored text if the table had kept only the
  // pointer.
  text = "Hybrid";
  EXPECT_STREQ(option_string_value(OPT_USE_NNUE), "pure");
  // Combos are not checked against their allowed values.
  EXPECT_TRUE(option_set_by_name("Analysis Contempt", "BLACK Magic"));
  EXPECT_STREQ(option_string_value(OPT_ANALYSIS_CONTEMPT), "black magic");
  EXPECT_TRUE(option_set_by_name("evalfile", "My Net.nnue"));
  EXPECT_STREQ(option_string_value(OPT_EVAL_FILE), "My Net.nnue");
  EXPECT_STREQ(option_default_string_value(OPT_EVAL_FILE), DefaultNetworkName);
  std::string longPath(10000, 'p');
  EXPECT_TRUE(option_set_by_name("BookFile", longPath.c_str()));
  EXPECT_EQ(option_string_value(OPT_BOOK_FILE), longPath);
}

TEST_F(Options, UnknownNamesAreReported) {
  EXPECT_FALSE(option_set_by_name("Nonsense", "1"));
  EXPECT_FALSE(option_set_by_name("", "1"));
  // Names must match in full: a trailing space, or the first word of Clear Hash alone, finds
  // nothing.
  EXPECT_FALSE(option_set_by_name("Hash ", "1"));
  EXPECT_FALSE(option_set_by_name("Clear", "<empty>"));
}

TEST_F(Options, SetoptionSplitsNameAndValue) {
  struct Case {
    const char* args;
    const char* errors;
  };
  const Case cases[] = {
      {"name Nonsense value 1", "No such option: Nonsense\n"},
      {"", "No such option: \n"},
      {"value 5", "No such option: \n"},
      {"name", "No such option: \n"},
      {"name value 3", "No such option: \n"},
      {"name   Move Overhead \t  value \t 55", ""},
      {"name Clear Hash", ""},
      {"name MultiPV value", ""},
      {"name Use NNUE value Hybrid", ""},
      {"name Un known value 1", "No such option: Un known\n"},
  };
  // The rows run one after another with no reset, so the checks after the loop read what the rows
  // left behind, such as 55 from the Move Overhead row.
  for (const Case& c : cases) EXPECT_EQ(setoption_errors(c.args), c.errors) << c.args;
  EXPECT_EQ(option_value(OPT_MOVE_OVERHEAD), 55);
  EXPECT_EQ(option_value(OPT_MULTI_PV), 1);  // "<empty>" reads as 0, below the minimum
  EXPECT_STREQ(option_string_value(OPT_USE_NNUE), "hybrid");

  setoption_text("name EvalFile value");
  EXPECT_STREQ(option_string_value(OPT_EVAL_FILE), "<empty>");
  setoption_text("name EvalFile value  nets/a b.nnue");
  EXPECT_STREQ(option_string_value(OPT_EVAL_FILE), "nets/a b.nnue");
}

TEST_F(Options, HashAndThreadsWaitForTheNextIdleMoment) {
  process_delayed_settings();
  ASSERT_EQ(settings.hashSize, 2);
  // Hash sizes are in units of 2^20 bytes, so 2 means 2097152 bytes and 16 below means 16777216.
  ASSERT_EQ(TT.byteSize, 2u << 20);

  setoption_text("name hash value 16");
  setoption_text("name Threads value 3");
  EXPECT_EQ(option_value(OPT_HASH), 16);
  EXPECT_EQ(delayedSettings.hashSize, 16);
  EXPECT_EQ(settings.hashSize, 2);
  EXPECT_EQ(TT.byteSize, 2u << 20);
  EXPECT_EQ(Threads.threadCount, 1);

  process_delayed_settings();
  EXPECT_EQ(settings.hashSize, 16);
  EXPECT_EQ(TT.byteSize, 16u << 20);
  EXPECT_EQ(settings.numThreads, 3);
  EXPECT_EQ(Threads.threadCount, 3);
}

TEST_F(Options, ClearHashActsOnlyOnceATableExists) {
  process_delayed_settings();
  ASSERT_NE(TT.clusters, nullptr);
  // The mark sits in the last cluster, so a clear that stops early leaves it in place.
  auto mark = [] { TT.clusters[TT.numClusters - 1].entry[2].depthPlus7 = 9; };
  auto marked = [] { return TT.clusters[TT.numClusters - 1].entry[2].depthPlus7 == 9; };

  mark();
  setoption_text("name Clear Hash");
  EXPECT_FALSE(marked());

  // As before the first "isready": no table has been applied yet.
  mark();
  const int applied = settings.hashSize;
  // A size of 0 stands for a table not yet applied. The command must then be dropped, not queued,
  // which is why the pending flag is zeroed first and checked again afterwards.
  settings.hashSize = 0;
  delayedSettings.clear = 0;
  setoption_text("name Clear Hash");
  settings.hashSize = applied;
  EXPECT_TRUE(marked());
  EXPECT_EQ(delayedSettings.clear, 0);

  // A clear requested without a table happens at the next idle moment.
  TableCluster* const clusters = TT.clusters;
  // With no clusters, search_clear reports false and clear_when_idle only leaves a request. The
  // pointer goes back before the idle call, which then has memory to clear; the mark survives
  // until that point.
  TT.clusters = nullptr;
  EXPECT_FALSE(search_clear());
  clear_when_idle();
  TT.clusters = clusters;
  EXPECT_EQ(delayedSettings.clear, 1);
  EXPECT_TRUE(marked());
  process_delayed_settings();
  EXPECT_EQ(delayedSettings.clear, 0);
  EXPECT_FALSE(marked());
}

}  // namespace
