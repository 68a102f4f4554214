// A self-contained Position for tests: its own aligned ply stack and move
// buffer, set up from a FEN the way the command loop does it.
#pragma once

#include <vector>

#include "board/bitboard.h"
#include "board/position.h"
#include "board/psqt.h"

// The global tables are filled once per test binary, in start-up order.
inline void init_board_tables() {
  static const bool done = [] {
    psqt_init();
    bitboards_init();
    zob_init();
    return true;
  }();
  (void)done;
}

struct TestPosition {
  static constexpr int StackSize = 256;  // set-up entry 100 leaves room above and below
  static constexpr int RootEntry = 100;
  static constexpr int BufferSize = 10000;

  std::vector<PlyState> stack;       // PlyState is 64-byte aligned; aligned new honours it
  std::vector<ScoredMove> buffer;
  Position position{};
  Position* pos = &position;

  explicit TestPosition(const char* fen, bool chess960 = false)
      : stack(StackSize), buffer(BufferSize) {
    init_board_tables();
    position.plyStack = stack.data();
    position.moveBuffer = buffer.data();
    position.st = &stack[RootEntry];
    stack[RootEntry - 1].pickEnd = buffer.data();
    pos_set(pos, fen, chess960);
  }
  TestPosition(const TestPosition&) = delete;
  TestPosition& operator=(const TestPosition&) = delete;
};
