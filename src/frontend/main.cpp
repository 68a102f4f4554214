// Program entry: start-up in dependency order, the command loop, shut-down.
#include "board/bitboard.h"
#include "board/position.h"
#include "board/psqt.h"
#include "book/polybook.h"
#include "endgame/bitbase.h"
#include "endgame/endgame.h"
#include "frontend/settings.h"
#include "frontend/uci.h"
#include "frontend/ucioption.h"
#include "nnue/nnue.h"
#include "search/search.h"
#include "search/thread.h"
#include "search/tt.h"
#include "tablebase/tbprobe.h"

int main(int argc, char** argv) {
  print_engine_info(false);

  psqt_init();
  bitboards_init();
  zob_init();  // needs the attack tables
  bitbases_init();
  endgames_init();
  threads_init();
  options_init();
  clear_when_idle();  // no table yet: only marks the clear for the first isready

  uci_loop(argc, argv);

  threads_exit();
  TB_free();
  options_free();
  tt_free();
  pb_free();
  nnue_free();
  return 0;
}
