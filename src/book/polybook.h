// Polyglot opening books: two book files, probed by the main search thread
// before it searches, with the heaviest or a weighted random move.
#pragma once

#include <cstdint>

#include "board/position.h"
#include "core/platform.h"

// A book file is a run of 16-byte big-endian entries sorted by key: key (8),
// move (2), weight (2), learning data (4, not read).
constexpr int PolyEntrySize = 16;

struct PolyBook {
  int entryCount;
  const uint8_t* entries;  // the file image, or none
  map_t bookMapping;       // what unmap_file needs to release the image
  int movesPlayed;         // book moves given since the book last restarted
  int firstIndex;          // first entry of the last probed key, -1 if none
  int matchCount;          // entries of that key
  int bestIndex;           // the heaviest of them (the first on equal weights)
  int randomIndex;         // a weighted random choice among them
  int64_t totalWeight;     // their summed weights (wide: a crafted file may hold many)
  Bitboard lastOccupied;
  Bitboard occupiedNow;
  int lastOccupiedCount;
  int occupiedCount;
  int missCount;
  bool enabled;  // a book is loaded
  bool inBook;   // the current game still follows the book
};

extern PolyBook polybook, polybook2;

// Loads the book named by path ("" or "<empty>" disables it), printing
// "info string Book loaded: ..." or "info string Could not open ...".
void pb_init(PolyBook* book, const char* path);
void pb_release(PolyBook* book);
void pb_free();
void pb_set_best_book_move(bool best);
void pb_set_book_depth(int depth);
// The book move for the position, or MOVE_NONE. Any move returned is legal there.
Move pb_probe(PolyBook* book, Position* pos);

// The Polyglot hash of the position.
Key polyglot_key(const Position* pos);
// The legal engine move that a 16-bit book move names, or MOVE_NONE.
Move pg_move_to_kv_move(const Position* pos, uint16_t bookMove);
// Finds the entries of key and fills the selection fields; returns their
// number, or -1 when there are none.
int find_first_key(PolyBook* book, Key key);
int get_key_data(PolyBook* book);
// Whether the current game still follows the book; restarts it when the
// position looks like the start of a new game.
bool check_do_search(PolyBook* book, const Position* pos);
// Whether the position after the legal move m counts as a draw.
bool check_draw(Position* pos, Move m);
