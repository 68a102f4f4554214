// The UCI option table.
#pragma once

// Lets code read option values by index while commands set them by name; the order here must match
// the records of optionsMap, whose static_assert checks only the count.
enum OptionIndex {
  OPT_CONTEMPT,
  OPT_ANALYSIS_CONTEMPT,
  OPT_THREADS,
  OPT_HASH,
  OPT_CLEAR_HASH,
  OPT_PONDER,
  OPT_MULTI_PV,
  OPT_MOVE_OVERHEAD,
  OPT_SLOW_MOVER,
  OPT_NODES_TIME,
  OPT_ANALYSE_MODE,
  OPT_CHESS960,
  OPT_TB_PATH,
  OPT_TB_PROBE_DEPTH,
  OPT_TB_50_MOVE_RULE,
  OPT_TB_PROBE_LIMIT,
  OPT_TB_USE_DTM,
  OPT_BOOK_FILE,
  OPT_BOOK_FILE2,
  OPT_BEST_BOOK_MOVE,
  OPT_BOOK_DEPTH,
  OPT_EVAL_FILE,
  OPT_USE_NNUE,
  OPT_LARGE_PAGES,
  OPT_COUNT
};

void options_init();
void options_free();
void print_options();
int option_value(int index);
// The pointer holds only until the option is next set or options_free runs; combo text is lower
// case.
const char* option_string_value(int index);
const char* option_default_string_value(int index);
// Returns whether an option of that name (ignoring case) exists.
bool option_set_by_name(const char* name, const char* value);
