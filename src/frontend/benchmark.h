#pragma once

#include "board/position.h"

// "bench" and "perft": hash, threads, limit, source, limit type, evaluation mode.
void benchmark(Position* current, const char* args);
