// The command loop, "position"/"go"/"setoption" parsing, and move and score notation.
#pragma once

#include <cstdio>

#include "board/position.h"

struct LimitsType {
  int32_t time[2];
  int32_t inc[2];
  int32_t nodesPerMillisecond;
  int32_t movesToGo;
  int32_t depth;
  int32_t moveTime;
  int32_t mate;
  uint8_t infinite;
  int64_t nodes;
  uint64_t startTime;
  int32_t searchMovesCount;
  Move searchMoves[256];
};

extern LimitsType Limits;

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

char* uci_square(char* buffer, Square s);
const char* uci_move(char* buffer, Move m, bool chess960);  // buffer of at least 6 bytes
Move uci_to_move(const Position* pos, char* text);
char* uci_value(char* buffer, Value v);  // buffer of at least 24 bytes
