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

// The size of a huge page.
constexpr size_t HugePageSize = size_t(2) << 20;

// Asks the kernel to back the whole 2 MiB pages of a heap block with huge
// pages when they are first touched: far fewer TLB misses in a large array
// read at random. Only advice: nothing changes where it is not granted.
void advise_huge_pages(void* block, size_t bytes);

// --- file access ------------------------------------------------------------------
// Data files (network, tablebases, books) are memory-mapped read-only (or read
// into an anonymous mapping when they cannot be mapped); either way the image
// starts on a page, which the tables' alignment assumptions need.

using FD = int;
constexpr FD FD_ERR = -1;
// What unmap_file needs besides the start of the image: its size.
using map_t = size_t;

// A descriptor opened for reading only, or FD_ERR.
FD open_file(const char* path);
void close_file(FD fd);
// The file's size in bytes (0 when the file status cannot be read).
size_t file_size(FD fd);
// An aligned, read-only image of the file from the descriptor's current offset
// (its start for a fresh descriptor: a regular file is then mapped, its pages
// read as they are touched); it stays valid after close_file. *mapping
// receives the file size first. None (nullptr) when memory runs out or the file
// yields fewer bytes than its size said; an empty file gives a valid, aligned,
// empty image. A mapped file must not be truncated while in use.
const void* map_file(FD fd, map_t* mapping);
// Frees an image made by map_file; nullptr is ignored.
void unmap_file(const void* data, map_t mapping);
