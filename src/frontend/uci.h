// The command loop and "position"/"go"/"setoption" parsing.
#pragma once

#include <cstdio>

#include "board/position.h"
#include "search/limits.h"

void uci_loop(int argc, char** argv);
void print_engine_info(bool uci);
void print_compiler_info();

// Reads one line into a heap buffer that grows in steps of 100 bytes; returns the
// number of characters stored (0 only at end of input with nothing read).
size_t read_line(char** buffer, size_t* size, FILE* stream);

void position(Position* pos, char* args);
// The "position" command with a result: false, leaving pos unchanged, when the
// text names no position or its FEN is unsound (then reported unless quiet).
bool position_set(Position* pos, char* args, bool quiet);
void go(Position* pos, char* args);
void setoption(char* args);
