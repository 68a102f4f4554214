// Book files from anywhere: loading must not fault whatever the size or the
// order of entries, and every move the book gives must be legal where it is
// given. The book is followed as a game would follow it, and probed in a few
// fixed positions, with the best and the weighted random choice.
#include <string>

#include "book/polybook.h"
#include "frontend/ucioption.h"
#include "fuzz_support.h"
#include "fuzz_targets.h"

namespace {

constexpr const char* FixedPositions[] = {
    "startpos moves e2e4 e7e5 g1f3 b8c6 f1b5",
    "fen r3k2r/p1ppqpb1/bn2pnp1/3PN3/1p2P3/2N2Q1p/PPPBBPPP/R3K2R w KQkq - 0 1",
    "fen rnbqkbnr/ppp1p1pp/8/3pPp2/8/8/PPPP1PPP/RNBQKBNR w KQkq f6 0 3",
    "fen 8/4P3/8/8/8/8/k7/4K3 w - - 0 1",
    "fen 7k/8/8/8/8/8/8/K7 w - - 99 200",
    "startpos moves g1f3 g8f6 f3g1 f6g8 g1f3 g8f6 f3g1 f6g8",
};

void probe_checked(PolyBook* book, Position* pos) {
  const Move m = pb_probe(book, pos);
  if (m != MOVE_NONE && !move_in_legal_list(pos, m)) fuzz_fail("the book gave an illegal move");
}

// Plays the book's moves from the start until it has none, as the search
// would take them game after game.
void follow_book(PolyBook* book) {
  FuzzPosition fp;
  fp.set("startpos");
  Position* pos = fp.pos;
  for (int ply = 0; ply < 40; ply++) {
    const Move m = pb_probe(book, pos);
    if (m == MOVE_NONE) break;
    if (!move_in_legal_list(pos, m)) fuzz_fail("the book gave an illegal move");
    do_move(pos, m);
    pos->gamePly++;
  }
}

}  // namespace

int fuzz_book(const uint8_t* data, size_t size) {
  fuzz_engine_init();
  option_set_by_name("UCI_Chess960", "false");
  MemFile file(data, size);
  polybook = PolyBook{};  // no state carried over from the last input
  {
    QuietStdout quiet;
    pb_init(&polybook, file.path());
  }
  for (bool best : {true, false}) {
    pb_set_best_book_move(best);
    follow_book(&polybook);
    for (const char* text : FixedPositions) {
      FuzzPosition fp;
      if (fp.set(text)) probe_checked(&polybook, fp.pos);
    }
    follow_book(&polybook);
  }
  pb_set_best_book_move(true);
  pb_release(&polybook);
  polybook.enabled = false;
  return 0;
}
