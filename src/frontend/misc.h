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

struct Position;
// A zeroed position record owning a 64-byte aligned ply stack of `plies`
// entries and a move buffer of `moves` entries; exits with status 20 when
// memory runs out. position_free releases all three.
Position* position_alloc(int plies, int moves);
void position_free(Position* pos);
