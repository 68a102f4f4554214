// The tablebase registry: the directories of "DraxelPath", the combinations
// found there under their material keys, and the reading of a table file the
// first time a probe needs it.
#pragma once

#include <atomic>
#include <mutex>

#include "tablebase/tbfile.h"

struct TbHashSlot {
  Key key;  // 0: empty
  // None: empty, or dropped after a failed read (written under tbMutex while
  // other threads look it up).
  std::atomic<TbEntry*> entry;
};

// Every combination of up to five pieces that has files of its own, named
// strongest pieces first (the stronger side first when it matters), in the
// order the registry reads them.
constexpr int TbRegisteredCount = 145;
struct TbNames {
  char name[TbRegisteredCount][8];
};
const TbNames& tb_registered_names();

constexpr int TbHashBits = 12;
constexpr int TbHashSize = 1 << TbHashBits;
constexpr int TbMaxPieceEntries = 650;
constexpr int TbMaxPawnEntries = 861;

extern TbHashSlot tbHash[TbHashSize];
extern TbNoPawnEntry* pieceEntry;
extern TbPawnEntry* pawnEntry;
extern int tbNumPiece, tbNumPawn;
extern int numWdl, numDtm, numDtz;
extern std::mutex tbMutex;

// A file of the directories (the first that opens), or FD_ERR.
FD open_tb(const char* name, const char* suffix);
// The file exists and its size is 16 more than a multiple of 64; otherwise
// an incomplete file is reported and counts as missing.
bool test_tb(const char* name, const char* suffix);
// The whole file in memory, or none when it cannot be opened or has the
// wrong size now ("Corrupted table."); exits with status 20 when it opens
// but cannot be read.
const uint8_t* map_tb(const char* name, const char* suffix, map_t* mapping);
void init_tb(const char* name);
void add_to_hash(TbEntry* entry, Key key);
// The file name of the position's material, white first (swap: black first);
// name must hold 16 bytes.
void prt_str(const Position* pos, char* name, bool swap);
void free_tb_entry(TbEntry* entry);

// The entry of the position's material with the file of the type read and set
// up, or none (the probe fails).
TbEntry* tb_ready_entry(const Position* pos, int type);
