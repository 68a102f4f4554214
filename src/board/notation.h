// Moves, squares and scores in UCI notation.
#pragma once

#include "board/position.h"

char* uci_square(char* buffer, Square s);
const char* uci_move(char* buffer, Move m, bool chess960);  // buffer of at least 6 bytes
Move uci_to_move(const Position* pos, char* text);
char* uci_value(char* buffer, Value v);  // buffer of at least 24 bytes
