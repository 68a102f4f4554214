// The tablebase registry.
#include "tablebase/tbregistry.h"

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>

#include "tablebase/tbprobe.h"

// Registers the tablebase files found in the configured directories and hands the probes an entry
// whose table is loaded. TB_init splits the path, then init_tb gives each combination with a WDL
// file an entry in pieceEntry or pawnEntry and enters it in tbHash under its one or two material
// keys. No table is set up at that point: tb_ready_entry finds the slot by key and loads the table
// on first use under tbMutex. TB_init, TB_release and TB_free take no lock, so no probe may run
// during them.
TbHashSlot tbHash[TbHashSize];
TbNoPawnEntry* pieceEntry;
TbPawnEntry* pawnEntry;
int tbNumPiece, tbNumPawn;
int numWdl, numDtm, numDtz;
std::mutex tbMutex;

int TB_MaxCardinality = 0;
int TB_MaxCardinalityDTM = 0;

namespace {

char* pathString;
char** paths;
int numPaths;
bool initialized;

// Directories are separated by ";" or ":" (a name ending in ":" is no
// volume on this system).
bool is_separator(char c) { return c == ';' || c == ':'; }

}  // namespace

FD open_tb(const char* name, const char* suffix) {
  for (int i = 0; i < numPaths; i++) {
    char file[256];
    const size_t len = strlen(paths[i]);
    const bool slash = len > 0 && paths[i][len - 1] != '/';
    const int n = snprintf(file, sizeof file, "%s%s%s%s", paths[i], slash ? "/" : "", name, suffix);
    if (n < 0 || size_t(n) >= sizeof file) continue;  // too long to name a file
    FD fd = open_file(file);
    if (fd != FD_ERR) return fd;
  }
  return FD_ERR;
}

bool test_tb(const char* name, const char* suffix) {
  FD fd = open_tb(name, suffix);
  if (fd == FD_ERR) return false;
  const size_t size = file_size(fd);
  close_file(fd);
  if (size % 64 != 16) {
    fprintf(stderr, "Incomplete tablebase file %s%s\n", name, suffix);
    printf("info string Incomplete tablebase file %s%s\n", name, suffix);
    fflush(stdout);
    return false;
  }
  return true;
}

const uint8_t* map_tb(const char* name, const char* suffix, map_t* mapping) {
  FD fd = open_tb(name, suffix);
  if (fd == FD_ERR) return nullptr;
  // A file replaced after it was registered (or a directory in its place)
  // is refused by its size before it is read.
  if (file_size(fd) % 64 != 16) {
    close_file(fd);
    fprintf(stderr, "Corrupted table.\n");
    return nullptr;
  }
  const void* data = map_file(fd, mapping);
  close_file(fd);
  if (!data) {
    fprintf(stderr, "Could not map %s%s into memory.\n", name, suffix);
    exit(20);
  }
  return static_cast<const uint8_t*>(data);
}

void add_to_hash(TbEntry* entry, Key key) {
  // The top 12 bits give a start slot from 0 to 4095, and a taken slot leads to the next one,
  // wrapping at the end. tb_ready_entry must walk the slots in the same way.
  int i = int(key >> (64 - TbHashBits));
  while (tbHash[i].entry.load(std::memory_order_relaxed)) i = (i + 1) & (TbHashSize - 1);
  tbHash[i].key = key;
  tbHash[i].entry.store(entry, std::memory_order_relaxed);
}

void init_tb(const char* name) {
  if (!test_tb(name, tbSuffix[TB_WDL])) return;

  const bool pawns = strchr(name, 'P') != nullptr;
  if (pawns ? tbNumPawn >= TbMaxPawnEntries : tbNumPiece >= TbMaxPieceEntries) return;
  TbEntry* entry = pawns ? static_cast<TbEntry*>(&pawnEntry[tbNumPawn])
                         : static_cast<TbEntry*>(&pieceEntry[tbNumPiece]);
  const Key swapped = tb_entry_from_name(entry, name);
  if (!swapped) return;
  // Counted only now, so a refused name leaves its entry free for the next one.
  pawns ? tbNumPawn++ : tbNumPiece++;

  numWdl++;
  entry->dtmPresent = test_tb(name, tbSuffix[TB_DTM]);
  entry->dtzPresent = test_tb(name, tbSuffix[TB_DTZ]);
  numDtm += entry->dtmPresent;
  numDtz += entry->dtzPresent;

  if (entry->totalPieces > TB_MaxCardinality) TB_MaxCardinality = entry->totalPieces;
  if (entry->dtmPresent && entry->totalPieces > TB_MaxCardinalityDTM)
    TB_MaxCardinalityDTM = entry->totalPieces;

  add_to_hash(entry, entry->key);
  // Mirrored material, such as KvKQ for KQvK, has its own key; with equal sides, as in KQvKQ, both
  // keys agree and one slot is enough.
  if (swapped != entry->key) add_to_hash(entry, swapped);
}

void prt_str(const Position* pos, char* name, bool swap) {
  Color c = swap ? BLACK : WHITE;
  for (int side = 0; side < 2; side++, c ^= 1) {
    if (side) *name++ = 'v';
    for (PieceType pt = KING; pt >= PAWN; pt--)
      for (int i = piece_count(pos, make_piece(c, pt)); i > 0; i--) *name++ = PieceToChar[pt];
  }
  *name = 0;
}

void free_tb_entry(TbEntry* entry) {
  for (int t = 0; t < 3; t++)
    if (entry->ready[t].load(std::memory_order_relaxed)) {
      free_table(entry, t);
      entry->ready[t].store(false, std::memory_order_relaxed);
    }
}

void TB_release() {
  for (int i = 0; i < tbNumPiece; i++) free_tb_entry(&pieceEntry[i]);
  for (int i = 0; i < tbNumPawn; i++) free_tb_entry(&pawnEntry[i]);
}

void TB_init(const char* path) {
  if (!initialized) {
    init_indices();
    initialized = true;
  }
  if (pathString) {
    free(pathString);
    free(paths);
    pathString = nullptr;
    paths = nullptr;
    numPaths = 0;
    // Must run before the entry counts are reset below, because it walks the entries by those
    // counts.
    TB_release();
  }
  numWdl = numDtm = numDtz = 0;
  tbNumPiece = tbNumPawn = 0;
  TB_MaxCardinality = TB_MaxCardinalityDTM = 0;

  if (!path || !*path || !strcmp(path, "<empty>")) return;

  pathString = strdup(path);
  const size_t len = strlen(path);
  // Every directory but the last takes at least one character and a separator, so this is enough
  // room: "a;b;c" has length 5, which gives 4 pointers for 3 names.
  paths = static_cast<char**>(malloc((len / 2 + 2) * sizeof(char*)));
  if (!pathString || !paths) {
    fprintf(stderr, "Out of memory.\n");
    exit(20);
  }
  for (size_t i = 0; i < len; i++)
    if (is_separator(pathString[i])) pathString[i] = 0;
  // A directory starts at a non-zero character that comes first or follows a 0, so empty parts, as
  // in "a;;b", are skipped.
  for (size_t i = 0; i < len; i++)
    if (pathString[i] && (i == 0 || !pathString[i - 1])) paths[numPaths++] = &pathString[i];

  if (!pieceEntry) pieceEntry = new (std::nothrow) TbNoPawnEntry[TbMaxPieceEntries]();
  if (!pawnEntry) pawnEntry = new (std::nothrow) TbPawnEntry[TbMaxPawnEntries]();
  if (!pieceEntry || !pawnEntry) {
    fprintf(stderr, "Out of memory.\n");
    exit(20);
  }
  for (TbHashSlot& slot : tbHash) {
    slot.key = 0;
    slot.entry.store(nullptr, std::memory_order_relaxed);
  }

  for (const auto& name : tb_registered_names().name) init_tb(name);

  printf("info string Found %d WDL, %d DTM and %d DTZ tablebase files.\n", numWdl, numDtm, numDtz);
  fflush(stdout);
}

// Built once, on the first call. The groups give 5 + 15 + 15 + 75 + 35 = 145 names, which must
// match TbRegisteredCount because add does not check the bound.
const TbNames& tb_registered_names() {
  static const TbNames names = [] {
    TbNames n{};
    const char letters[] = "QRBNP";
    int count = 0;
    auto add = [&](const char* format, int x, int y, int z) {
      snprintf(n.name[count++], sizeof n.name[0], format, letters[x], letters[y], letters[z]);
    };
    for (int x = 0; x < 5; x++) add("K%cvK", x, 0, 0);
    for (int x = 0; x < 5; x++)
      for (int y = x; y < 5; y++) add("K%cvK%c", x, y, 0);
    for (int x = 0; x < 5; x++)
      for (int y = x; y < 5; y++) add("K%c%cvK", x, y, 0);
    // The lone piece z belongs to the other side and so runs over all five letters; y starts at x
    // so that no pair is listed twice.
    for (int x = 0; x < 5; x++)
      for (int y = x; y < 5; y++)
        for (int z = 0; z < 5; z++) add("K%c%cvK%c", x, y, z);
    for (int x = 0; x < 5; x++)
      for (int y = x; y < 5; y++)
        for (int z = y; z < 5; z++) add("K%c%c%cvK", x, y, z);
    return n;
  }();
  return names;
}

void TB_free() {
  // Frees the loaded tables and zeroes the counts while the entry arrays still exist.
  TB_init("");
  delete[] pieceEntry;
  delete[] pawnEntry;
  pieceEntry = nullptr;
  pawnEntry = nullptr;
}

TbEntry* tb_ready_entry(const Position* pos, int type) {
  const Key key = pos->st->materialKey;
  int i = int(key >> (64 - TbHashBits));
  while (tbHash[i].key && tbHash[i].key != key) i = (i + 1) & (TbHashSize - 1);
  // A dropped slot keeps its key, so the walk above can still pass it to reach later slots; its
  // empty entry makes the probe fail here.
  TbEntry* entry = tbHash[i].entry.load(std::memory_order_acquire);
  if (!entry) return nullptr;
  if (type == TB_DTM && !entry->dtmPresent) return nullptr;
  if (type == TB_DTZ && !entry->dtzPresent) return nullptr;

  if (!entry->ready[type].load(std::memory_order_acquire)) {
    std::lock_guard<std::mutex> lock(tbMutex);
    if (!tbHash[i].entry.load(std::memory_order_relaxed)) return nullptr;  // dropped meanwhile
    // Another thread may have loaded the table while this one waited for the lock.
    if (!entry->ready[type].load(std::memory_order_acquire)) {
      char name[16];
      // The file is named in the side order of entry->key, so under the mirrored key the black
      // pieces are written first.
      prt_str(pos, name, entry->key != key);
      if (!init_table(entry, name, type)) {
        tbHash[i].entry.store(nullptr, std::memory_order_release);
        return nullptr;
      }
      // Stored only after init_table has finished, so a thread that reads true with acquire also
      // sees the table's contents.
      entry->ready[type].store(true, std::memory_order_release);
    }
  }
  return entry;
}
