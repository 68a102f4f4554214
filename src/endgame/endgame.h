// Specialised endgame evaluation and scaling functions, selected by material.
#pragma once

#include "board/position.h"

// Evaluation functions return a Value from the side to move's point of view;
// scaling functions return a factor 0..128 for the strong side, or 255 for none.
using EndgameFunc = int (*)(const Position* pos, Color strongSide);

constexpr int EndgameFuncCount = 21;  // entry 0 = no function
constexpr int EndgameCodeCount = 15;
constexpr int ScaleNone = 255;

extern EndgameFunc endgame_funcs[EndgameFuncCount];
extern Key endgame_keys[EndgameCodeCount][2];

void endgames_init();
