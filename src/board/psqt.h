// Piece values and the piece-square table (material plus placement bonus).
#pragma once

#include "core/types.h"

extern Value PieceValue[2][16];
extern Score NonPawnPieceValue[16];
extern Score psqt[16][64];

void psqt_init();
