// Output lock, wall clock and small helpers shared by the front end.
#pragma once

#include <cstdint>
#include <mutex>

// Serialises every multi-line output block (uci reply, board printout,
// info and bestmove lines).
extern std::mutex ioMutex;
inline void io_lock() { ioMutex.lock(); }
inline void io_unlock() { ioMutex.unlock(); }

// Wall-clock time in milliseconds.
uint64_t now_ms();
