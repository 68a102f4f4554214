// Hash size, thread count and large pages change only while the engine is
// idle: the option handlers record the wish here and these are applied at
// "isready", "ucinewgame", "go" and by the benchmark.
#include "frontend/settings.h"

#include "book/polybook.h"
#include "frontend/ucioption.h"
#include "nnue/nnue.h"
#include "search/search.h"
#include "search/thread.h"
#include "search/tt.h"
#include "tablebase/tbprobe.h"

Settings settings, delayedSettings;

void process_delayed_settings() {
  // Front ends also send "isready" or an early "ucinewgame" while a search
  // runs; resizing the table or the pool under it would pull memory from the
  // searching threads, so the settings wait for the next idle moment.
  if (threads_search_running()) return;

  if (settings.numThreads != delayedSettings.numThreads) {
    settings.numThreads = delayedSettings.numThreads;
    threads_set_number(settings.numThreads);
  }

  if (settings.hashSize != delayedSettings.hashSize ||
      settings.largePages != delayedSettings.largePages) {
    tt_free();
    settings.hashSize = delayedSettings.hashSize;
    settings.largePages = delayedSettings.largePages;
    tt_allocate(size_t(settings.hashSize));
  }

  if (delayedSettings.tbPath) {
    delayedSettings.tbPath = 0;
    TB_init(option_string_value(OPT_TB_PATH));
  }
  if (delayedSettings.bookFile) {
    delayedSettings.bookFile = 0;
    pb_init(&polybook, option_string_value(OPT_BOOK_FILE));
  }
  if (delayedSettings.bookFile2) {
    delayedSettings.bookFile2 = 0;
    pb_init(&polybook2, option_string_value(OPT_BOOK_FILE2));
  }

  if (delayedSettings.clear) {
    delayedSettings.clear = 0;
    clear_when_idle();
  }

  nnue_init();
}

void clear_when_idle() {
  if (!search_clear()) delayedSettings.clear = 1;
}
