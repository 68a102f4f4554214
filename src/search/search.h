// Search start, clearing and initialisation.
#pragma once

#include "board/position.h"

void start_thinking(Position* pos, bool ponderMode);
void search_clear();
void search_init();
