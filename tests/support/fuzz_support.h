// What the fuzz targets share: engine start-up, silenced output, in-memory
// files with a path, and a legality check that does not trust the engine's
// own move filter.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "board/position.h"

// Start-up as main does it, once per process; safe next to tests that have
// done parts of it already.
void fuzz_engine_init();

// Sends standard output to /dev/null while alive (search and board printouts
// would flood the fuzzer's log); standard error stays for sanitizer reports.
struct QuietStdout {
  QuietStdout();
  ~QuietStdout();
  int saved;
};

// A file that lives in memory only, readable through path().
struct MemFile {
  MemFile(const uint8_t* data, size_t size);
  ~MemFile();
  const char* path() const { return name.c_str(); }
  int fd;
  std::string name;
};

// Runs the command loop on the given text as its standard input, with
// standard output silenced; returns when the loop has ended.
void run_command_stream(const std::string& text);

// Whether m is in the position's list of legal moves.
bool move_in_legal_list(const Position* pos, Move m);

// Stops the process with a message: a property that must hold did not.
[[noreturn]] void fuzz_fail(const char* what);

// A position record laid out as the command loop's: game history below
// entry 100, the root at entry 100.
struct FuzzPosition {
  FuzzPosition();
  ~FuzzPosition();
  FuzzPosition(const FuzzPosition&) = delete;
  FuzzPosition& operator=(const FuzzPosition&) = delete;
  // position_set on a copy of text; false when the position was refused.
  bool set(const char* text);
  Position* pos;
};
