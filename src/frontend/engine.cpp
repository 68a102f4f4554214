/*
 * Starts the engine's shared state once and releases it at exit.
 */
#include "frontend/engine.h"

#include "book/polybook.h"
#include "endgame/tables.h"
#include "frontend/settings.h"
#include "frontend/ucioption.h"
#include "nnue/nnue.h"
#include "search/thread.h"
#include "search/tt.h"
#include "tablebase/tbprobe.h"

void engine_init() {
  // The static's initialiser runs once, even when first calls overlap.
  static const bool done = [] {
    tables_init();
    if (Threads.threadCount == 0) threads_init();
    options_init();
    clear_when_idle();
    return true;
  }();
  (void)done;
}

void engine_exit() {
  // Threads go before the tables they search with.
  threads_exit();
  TB_free();
  options_free();
  tt_free();
  pb_free();
  nnue_free();
}
