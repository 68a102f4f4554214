// Platform services used by every layer: the output lock, the wall clock and
// read-only file access.
#pragma once

#include <cstddef>
#include <cstdint>
#include <mutex>

// Serialises every multi-line output block (uci reply, board printout,
// info and bestmove lines).
extern std::mutex ioMutex;
inline void io_lock() { ioMutex.lock(); }
inline void io_unlock() { ioMutex.unlock(); }

// Wall-clock time in milliseconds.
uint64_t now_ms();

// Zeroes a heap block. Its whole pages go back to the system, which hands
// them out zeroed when next touched: clearing a large, sparsely used block
// takes neither time nor resident memory.
void zero_memory(void* block, size_t bytes);

// --- file access ------------------------------------------------------------------
// Data files (network, tablebases, books) are read whole into a heap block whose
// start is aligned to 4096 bytes, so that the tables' alignment assumptions hold
// as they would with a real memory mapping.

using FD = int;
constexpr FD FD_ERR = -1;
// What unmap_file needs besides the start of the copy: the size of the image.
using map_t = size_t;

// A descriptor opened for reading only, or FD_ERR.
FD open_file(const char* path);
void close_file(FD fd);
// The file's size in bytes (0 when the file status cannot be read).
size_t file_size(FD fd);
// An aligned copy of the whole file, read from the descriptor's current offset
// (its start for a fresh descriptor); it stays valid after close_file. *mapping
// receives the file size first. None (nullptr) when memory runs out or the file
// yields fewer bytes than its size said; an empty file gives a valid, aligned,
// empty copy.
const void* map_file(FD fd, map_t* mapping);
// Frees a copy made by map_file; nullptr is ignored.
void unmap_file(const void* data, map_t mapping);
