// "position" arguments from anywhere: a refused text must leave no trace, and
// an accepted one must give a sound position whose FEN reads back the same,
// whose legal moves all make and unmake cleanly, and where no 16-bit move
// that the legality tests pass is missing from the legal list (table moves
// reach the search as arbitrary 16-bit values).
#include <cstdio>
#include <cstring>
#include <string>

#include "board/movegen.h"
#include "frontend/display.h"
#include "frontend/ucioption.h"
#include "fuzz_support.h"
#include "fuzz_targets.h"

namespace {

std::string fen_of(const Position* pos) {
  char buf[128];
  pos_fen(pos, buf);
  return buf;
}

// Leaf count by plain make and unmake, against the generator's bulk count.
uint64_t count_leaves(Position* pos, int depth) {
  ScoredMove list[MAX_MOVES];
  const ScoredMove* end = generate_legal(pos, list);
  if (depth == 1) return uint64_t(end - list);
  uint64_t n = 0;
  for (const ScoredMove* s = list; s < end; s++) {
    do_move(pos, s->move);
    n += count_leaves(pos, depth - 1);
    undo_move(pos, s->move);
  }
  return n;
}

}  // namespace

int fuzz_position(const uint8_t* data, size_t size) {
  fuzz_engine_init();
  const size_t textLen = strnlen(reinterpret_cast<const char*>(data), size);
  std::string text(reinterpret_cast<const char*>(data), textLen);
  const bool chess960 = text.rfind("960 ", 0) == 0;
  if (chess960) text.erase(0, 4);
  option_set_by_name("UCI_Chess960", chess960 ? "true" : "false");

  FuzzPosition fp;
  Position* pos = fp.pos;
  const std::string before = (fp.set("startpos"), fen_of(pos));
  if (!fp.set(text.c_str())) {
    if (fen_of(pos) != before) fuzz_fail("a refused position changed the current one");
    return 0;
  }
  if (!pos_is_ok(pos)) fuzz_fail("an accepted position is unsound");

  const std::string fen = fen_of(pos);
  {
    FuzzPosition again;
    if (!again.set(("fen " + fen).c_str())) fuzz_fail("the engine's own FEN was refused");
    if (fen_of(again.pos) != fen) fuzz_fail("the FEN does not read back the same");
  }

  ScoredMove list[MAX_MOVES];
  const ScoredMove* end = generate_legal(pos, list);
  for (const ScoredMove* s = list; s < end; s++) {
    const Move m = s->move;
    if (!is_pseudo_legal(pos, m) || !is_legal(pos, m)) fuzz_fail("a listed move fails legality");
    const bool check = gives_check(pos, m);
    (void)see_test(pos, m, 0);
    do_move(pos, m, check);
    if (!pos_is_ok(pos)) fuzz_fail("a legal move left an unsound position");
    if ((checkers(pos) != 0) != check) fuzz_fail("gives_check disagrees with the board");
    undo_move(pos, m);
    if (fen_of(pos) != fen) fuzz_fail("undo_move did not restore the position");
  }

  // The rest of the input: moves as a table entry could hold them.
  const uint8_t* raw = data + textLen + (textLen < size ? 1 : 0);
  for (const uint8_t* p = raw; p + 2 <= data + size; p += 2) {
    const Move m = Move(p[0] | p[1] << 8);
    // A normal move with stray promotion bits passes as the move without
    // them: the tests do not look at those bits, and making it plays the
    // same move.
    const Move plain = type_of_move(m) == NORMAL ? Move(m & ~0x3000) : m;
    const bool listed = move_in_legal_list(pos, plain);
    const bool passes = is_pseudo_legal(pos, m) && is_legal(pos, m);
    if (listed != passes) {
      fprintf(stderr, "move %04x in %s: listed %d, passes the tests %d\n", unsigned(m), fen.c_str(),
              listed, passes);
      fuzz_fail("legality tests and the legal list disagree");
    }
    if (passes) (void)see_test(pos, m, Value(int8_t(p[0]) * 8));
  }

  if (end > list && perft_helper(pos, 2) != count_leaves(pos, 2))
    fuzz_fail("perft disagrees with plain make and unmake");
  (void)is_draw(pos);
  {
    QuietStdout quiet;
    print_pos(pos);
  }
  if (fen_of(pos) != fen) fuzz_fail("probing changed the position");
  return 0;
}
