// Evaluation entry.
#pragma once

#include "board/position.h"

// 0 hybrid, 1 pure network, 2 classical.
extern int useNNUE;

Value evaluate(Position* pos);
