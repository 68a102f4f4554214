// The board printout of the "d" command.
#pragma once

#include "board/position.h"

// Diagram, FEN, key, checkers and, for positions the tables cover, their WDL,
// DTZ and DTM.
void print_pos(Position* pos);
