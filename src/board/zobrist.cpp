// Zobrist keys, the material-key increments, the cuckoo tables of reversible
// moves, and the pseudo-random generator that fills them.
#include "board/zobrist.h"

#include <cstring>

#include "board/bitboard.h"

Zobrist zob;

// Low byte counts every piece, 4-bit counters per piece code above it, and a
// per-piece multiplier in the top 16 bits so that the sum hashes the material.
const Key matKey[16] = {
    0,
    0x5CED000000000101ULL,  // white pawn
    0xE173000000001001ULL,  // white knight
    0xD64D000000010001ULL,  // white bishop
    0xAB88000000100001ULL,  // white rook
    0x680B000001000001ULL,  // white queen
    0x0000000000000001ULL,  // white king
    0,
    0,
    0xF219000010000001ULL,  // black pawn
    0xBB14000100000001ULL,  // black knight
    0x58DF001000000001ULL,  // black bishop
    0xA15F010000000001ULL,  // black rook
    0x7C94100000000001ULL,  // black queen
    0x0000000000000001ULL,  // black king
    0,
};

Key cuckoo[8192];
uint16_t cuckooMove[8192];

// --- pseudo-random numbers ------------------------------------------------------

void prng_init(uint64_t* state, uint64_t seed) { *state = seed; }

uint64_t prng_rand(uint64_t* state) {
  uint64_t s = *state;
  s ^= s >> 12;
  s ^= s << 25;
  s ^= s >> 27;
  *state = s;
  return s * 2685821657736338717ULL;
}

// --- keys and cuckoo tables ---------------------------------------------------------

void zob_init() {
  uint64_t rng;
  prng_init(&rng, 1070372);

  for (Color c = WHITE; c <= BLACK; ++c)
    for (PieceType pt = PAWN; pt <= KING; ++pt)
      for (Square s = 0; s < 64; ++s) zob.psq[make_piece(c, pt)][s] = prng_rand(&rng);
  for (File f = 0; f < 8; ++f) zob.enpassant[f] = prng_rand(&rng);
  for (int cr = 0; cr < 16; ++cr) zob.castling[cr] = prng_rand(&rng);
  zob.side = prng_rand(&rng);
  zob.noPawns = prng_rand(&rng);

  // Start from empty tables so that a second call does not insert twice.
  memset(cuckoo, 0, sizeof cuckoo);
  memset(cuckooMove, 0, sizeof cuckooMove);
  for (Color c = WHITE; c <= BLACK; ++c)
    for (PieceType pt = KNIGHT; pt <= KING; ++pt) {
      Piece pc = make_piece(c, pt);
      for (Square s1 = 0; s1 < 64; ++s1)
        for (Square s2 = s1 + 1; s2 < 64; ++s2) {
          if (!(PseudoAttacks[pt][s1] & sq_bb(s2))) continue;
          Key key = zob.psq[pc][s1] ^ zob.psq[pc][s2] ^ zob.side;
          uint16_t move = uint16_t(make_move(s1, s2));
          int i = H1(key);
          while (true) {
            Key k = cuckoo[i];
            cuckoo[i] = key;
            key = k;
            uint16_t mv = cuckooMove[i];
            cuckooMove[i] = move;
            move = mv;
            if (move == 0) break;
            i = i == H1(key) ? H2(key) : H1(key);
          }
        }
    }
}
