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
void TB_rank_root_moves(Position* pos, RootMoves* rootMoves);
void TB_expand_mate(Position* pos, RootMove* rootMove);
