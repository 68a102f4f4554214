// Pawn table: the pawn-structure Score and the pawn-only bitboards and counts
// that the evaluation terms share, cached per pawn configuration.
#pragma once

#include "board/position.h"

constexpr int PawnTableSize = 16384;

struct PawnEntry {
  Key key;
  Bitboard passedBB[2];
  Bitboard pawnAttackBB[2];
  Bitboard attackSpanBB[2];   // attacked now or after advancing
  Score shelterScore[2];      // king shelter cache, valid for shelterKingSq
  Score structureScore;       // white's minus black's
  uint8_t shelterKingSq[2];   // 64 = no valid cache
  uint8_t shelterCastling[2];
  uint8_t halfOpenFiles[2];   // bit f set: no own pawn on file f
  uint8_t pawnsOnColour[2][2];  // [colour][0] light squares, [1] dark squares
  uint8_t blockedPawns;
  uint8_t passedTotal;
  uint8_t openFileCount;
};

void pawn_entry_fill(const Position* pos, PawnEntry* entry, Key key);

// King shelter and pawn storm for a king on ksq, with the best castled square
// while castling is possible, minus the distance to the nearest own pawn.
// Records ksq and the colour's castling rights as the cache keys; the caller
// stores the result in shelterScore.
Score do_king_safety_white(PawnEntry* entry, const Position* pos, Square ksq);
Score do_king_safety_black(PawnEntry* entry, const Position* pos, Square ksq);

inline PawnEntry* pawn_probe(const Position* pos) {
  Key key = pos->st->pawnKey;
  PawnEntry* entry = &pos->pawnTable[key & (PawnTableSize - 1)];
  if (entry->key != key) pawn_entry_fill(pos, entry, key);
  return entry;
}
