// King and pawn against king: one bit per position, computed at start-up.
#pragma once

#include "core/types.h"

void bitbases_init();
// Whether white, with the pawn on files a..d, wins.
bool bitbases_probe(Square whiteKing, Square pawn, Square blackKing, Color sideToMove);
