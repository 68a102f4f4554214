// On generated 4-piece tables (slow: the generator runs first), the WDL
// probe's success flag says 2 exactly when a capture decides: the best
// capture reaches the probe's value and that value is a win. Pawnless tables,
// so en passant plays no part here; the hand-made tables of tbprobe_test
// cover it.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>
#include <random>
#include <string>

#include "board/movegen.h"
#include "tablebase/tbprobe.h"
#include "test_position.h"

namespace {

std::string generator() { return QUELT_TBGEN; }

TEST(TbExactDeep, CapturesDecideExactly) {
  struct stat st;
  if (stat(generator().c_str(), &st) != 0) GTEST_SKIP() << "table generator not built";
  char tmpl[] = "/tmp/quelt-tb4-XXXXXX";
  ASSERT_NE(mkdtemp(tmpl), nullptr);
  const std::string dir = tmpl;
  const std::string cmd = generator() + " KQvKR KRvKN --threads 2 --out " + dir + " > /dev/null 2>&1";
  ASSERT_EQ(std::system(cmd.c_str()), 0);

  tables_init();
  testing::internal::CaptureStdout();
  TB_init(dir.c_str());
  testing::internal::GetCapturedStdout();

  std::mt19937 rng(3);
  for (const char* pieces : {"KQkr", "KRkn"}) {
    int checked = 0, decided = 0;
    TestPosition t("8/8/8/8/8/8/8/K1k5 w - - 0 1");
    while (checked < 20000) {
      char board[64] = {};
      bool clash = false;
      for (const char* c = pieces; *c; c++) {
        const int s = int(rng() % 64);
        clash |= board[s] != 0;
        board[s] = *c;
      }
      if (clash) continue;
      std::string fen;
      for (int r = 7; r >= 0; r--) {
        for (int f = 0, empty = 0; f < 8; f++) {
          const char c = board[r * 8 + f];
          if (c) {
            if (empty) fen += char('0' + empty);
            empty = 0;
            fen += c;
          } else if (++empty, f == 7) {
            fen += char('0' + empty);
          }
        }
        if (r) fen += '/';
      }
      fen += rng() % 2 ? " w - - 0 1" : " b - - 0 1";
      t.set(fen.c_str());
      if (!pos_is_ok(t.pos)) continue;
      checked++;

      int success;
      const int v = TB_probe_wdl(t.pos, &success);
      ASSERT_NE(success, 0) << fen;

      // The best capture, from the values after it.
      ScoredMove list[MAX_MOVES];
      ScoredMove* end = generate_legal(t.pos, list);
      int bestCapture = -3;
      for (ScoredMove* m = list; m < end; m++) {
        if (!is_capture(t.pos, m->move)) continue;
        t.pos->st->pickEnd = (t.pos->st - 1)->pickEnd;
        do_move(t.pos, m->move);
        int s;
        const int w = -TB_probe_wdl(t.pos, &s);
        undo_move(t.pos, m->move);
        ASSERT_NE(s, 0) << fen;
        bestCapture = std::max(bestCapture, w);
      }
      EXPECT_GE(v, bestCapture) << fen;
      const bool captureDecides = bestCapture == v && v > 0;
      EXPECT_EQ(success == 2, captureDecides) << fen << " value " << v << " best capture " << bestCapture;
      if (success == 2) {
        decided++;
        int s;
        EXPECT_EQ(TB_probe_dtz(t.pos, &s), 1) << fen;  // the capture zeroes the counter
      }
    }
    EXPECT_GT(decided, 100) << pieces;  // the sample holds such positions
  }
  TB_init("");
  std::filesystem::remove_all(dir);
}

}  // namespace
