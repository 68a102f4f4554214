// Polyglot opening books. Until the reader exists no book is ever loaded, so
// every probe misses and the search always runs.
#include "book/polybook.h"

struct PolyBook {
  bool enabled;
};

PolyBook polybook, polybook2;

void pb_init(PolyBook* book, const char*) { book->enabled = false; }

void pb_free() {
  polybook.enabled = false;
  polybook2.enabled = false;
}

void pb_set_best_book_move(bool) {}

void pb_set_book_depth(int) {}

Move pb_probe(PolyBook*, Position*) { return MOVE_NONE; }
