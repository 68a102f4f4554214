// Endgame tablebases.
#pragma once

#include "board/position.h"

extern int TB_MaxCardinality;
extern int TB_MaxCardinalityDTM;

void TB_init(const char* path);
void TB_free();
int TB_probe_wdl(Position* pos, int* success);
int TB_probe_dtz(Position* pos, int* success);
Value TB_probe_dtm(Position* pos, int wdl, int* success);
