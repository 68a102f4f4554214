/*
 * Fills the global tables in dependency order, exactly once, through the thread-safe
 * initialisation of a function-local static.
 */
#include "endgame/tables.h"

#include "board/bitboard.h"
#include "board/position.h"
#include "board/psqt.h"
#include "endgame/bitbase.h"
#include "endgame/endgame.h"

void tables_init() {
  static const bool done = [] {
    psqt_init();
    bitboards_init();
    zob_init();
    bitbases_init();
    endgames_init();
    return true;
  }();
  (void)done;
}
