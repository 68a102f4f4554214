// Zobrist keys of pieces, en passant, castling rights and the side to move;
// the material-key increments; the cuckoo tables of reversible moves behind
// upcoming-repetition detection; the pseudo-random generator.
#pragma once

#include <cstdint>

#include "core/types.h"

struct Zobrist {
  Key psq[16][64];
  Key enpassant[8];
  Key castling[16];
  Key side;
  Key noPawns;
};

extern Zobrist zob;
extern const Key matKey[16];
extern Key cuckoo[8192];
extern uint16_t cuckooMove[8192];

constexpr int H1(Key k) { return int(k & 0x1FFF); }
constexpr int H2(Key k) { return int((k >> 16) & 0x1FFF); }

void prng_init(uint64_t* state, uint64_t seed);
uint64_t prng_rand(uint64_t* state);

// Fills zob, cuckoo and cuckooMove; needs the attack tables (bitboards_init).
void zob_init();
