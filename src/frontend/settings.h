// Settings that wait until the engine is idle (hash size, threads, large pages, clear).
#pragma once

#include <cstdint>

struct Settings {
  int32_t hashSize;  // megabytes
  int32_t numThreads;
  uint8_t largePages;
  uint8_t clear;  // requested only
  // Table and book files named while a search ran, read once it has ended:
  // the search may be reading the old ones.
  uint8_t tbPath, bookFile, bookFile2;  // requested only
};

extern Settings settings, delayedSettings;

void process_delayed_settings();
// Clears now, or at the next idle moment once a table exists.
void clear_when_idle();
