// Endgame tablebases. Until the table reader exists no table is ever found:
// the cardinalities stay 0, every probe fails, and the root is never ranked.
#include "tablebase/tbprobe.h"

#include "frontend/ucioption.h"
#include "search/search.h"

int TB_MaxCardinality = 0;
int TB_MaxCardinalityDTM = 0;

bool TB_RootInTB = false;
bool TB_UseRule50 = true;
int TB_ProbeDepth = 0;
int TB_Cardinality = 0;
int TB_CardinalityDTM = 0;

void TB_init(const char*) {
  TB_MaxCardinality = 0;
  TB_MaxCardinalityDTM = 0;
}

void TB_free() {}

void TB_release() {}

int TB_probe_wdl(Position*, int* success) {
  *success = 0;
  return 0;
}

int TB_probe_dtz(Position*, int* success) {
  *success = 0;
  return 0;
}

Value TB_probe_dtm(Position*, int, int* success) {
  *success = 0;
  return 0;
}

// The search-wide settings follow the options as they will with tables; with
// none loaded the root is never in the tables and nothing is probed.
void TB_rank_root_moves(Position*, RootMoves* rootMoves) {
  TB_RootInTB = false;
  TB_UseRule50 = option_value(OPT_TB_50_MOVE_RULE) != 0;
  TB_ProbeDepth = option_value(OPT_TB_PROBE_DEPTH);
  TB_Cardinality = option_value(OPT_TB_PROBE_LIMIT);
  if (TB_Cardinality > TB_MaxCardinality) {
    TB_Cardinality = TB_MaxCardinality;
    TB_ProbeDepth = 0;
  }
  TB_CardinalityDTM = 0;
  for (int i = 0; i < rootMoves->count; i++) rootMoves->moves[i].tablebaseRank = 0;
}

void TB_expand_mate(Position*, RootMove*) {}
