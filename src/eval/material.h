// Material table: everything the classical evaluation derives from the piece
// counts alone (game phase, imbalance, endgame function choice, fallback
// scale factors), cached per material configuration.
#pragma once

#include "board/position.h"

constexpr int MaterialTableSize = 8192;

struct MaterialEntry {
  Key key;
  int32_t phase;             // 0 (bare endgame) .. 128 (full middle game)
  int16_t imbalanceValue;    // applied as the Score (v, v)
  uint8_t evalFuncIndex;     // endgame evaluation function, 0 = none
  uint8_t evalStrongSide;
  uint8_t scaleFuncIndex[2]; // per strong-side colour, 0 = none
  uint8_t defaultScale[2];   // 64 = normal
};

// Piece kinds of the imbalance tables: 0 bishop pair, then pawn .. queen.
extern const int QuadraticOurs[6][8];
extern const int QuadraticTheirs[6][8];

// Quadratic imbalance sum of one colour; counts[c] holds the bishop-pair flag
// and the pawn .. queen counts of colour c (entries 6 and 7 zero).
int imbalance(int colour, const int counts[2][8]);

void material_entry_fill(const Position* pos, MaterialEntry* entry, Key key);

// The slot is chosen by the top 13 bits, which the material key hashes.
inline MaterialEntry* material_probe(const Position* pos) {
  Key key = pos->st->materialKey;
  MaterialEntry* entry = &pos->materialTable[key >> 51];
  if (entry->key != key) material_entry_fill(pos, entry, key);
  return entry;
}
