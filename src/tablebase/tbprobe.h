// Endgame tablebases.
#pragma once

#include "board/position.h"

struct RootMoves;
struct RootMove;

extern int TB_MaxCardinality;
extern int TB_MaxCardinalityDTM;

// Search-wide probing settings, set by TB_rank_root_moves at every search start.
extern bool TB_RootInTB;
extern bool TB_UseRule50;
extern int TB_ProbeDepth;
extern int TB_Cardinality;
extern int TB_CardinalityDTM;

void TB_init(const char* path);
void TB_free();
// Drops the loaded file images; they are read again on next use.
void TB_release();
int TB_probe_wdl(Position* pos, int* success);
int TB_probe_dtz(Position* pos, int* success);
Value TB_probe_dtm(Position* pos, int wdl, int* success);
// What ranked the root moves: nothing (the root is not in the tables), WDL
// alone, DTZ, or DTZ or WDL with exact mate scores from DTM.
enum TbRootRanking { TB_RANKED_NONE, TB_RANKED_WDL, TB_RANKED_DTZ, TB_RANKED_DTM };
TbRootRanking TB_rank_root_moves(Position* pos, RootMoves* rootMoves);
void TB_expand_mate(Position* pos, RootMove* rootMove);

// --- the probes' parts (tablebase module and tests) ---------------------------------
// Stored values, captures not considered; success 0 when a table is missing
// or unreadable, and for probe_dtz_table -1 when the table holds the other
// side to move.
int probe_wdl_table(Position* pos, int* success);
int probe_dtm_table(Position* pos, int won, int* success);
int probe_dtz_table(Position* pos, int wdl, int* success);
// Adds the rook, bishop and (unless present) knight promotions of every
// capturing queen promotion in [first, last); returns the new end.
ScoredMove* add_underprom_caps(Position* pos, ScoredMove* first, ScoredMove* last);
int probe_ab(Position* pos, int alpha, int beta, int* success);
Value probe_dtm_win(Position* pos, int* success);
Value probe_dtm_loss(Position* pos, int* success);
bool TB_root_probe_dtz(Position* pos, RootMoves* rootMoves);
bool TB_root_probe_wdl(Position* pos, RootMoves* rootMoves);
bool TB_root_probe_dtm(Position* pos, RootMoves* rootMoves);
