// King and pawn against king, solved at start-up by repeated passes over all
// positions until no undecided one can be settled.
#include "endgame/bitbase.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "board/bitboard.h"

uint32_t KPKBitbase[KPKIndexCount / 32];

namespace {

// Classes are bit values so that the classes of all successors can be OR-ed.
constexpr uint8_t Impossible = 0, Undecided = 1, Draw = 2, Win = 4;

struct KPKPosition {
  Square wk, bk, pawn;
  Color us;
};

KPKPosition decode(unsigned idx) {
  return {Square(idx & 63), Square((idx >> 6) & 63),
          make_square(File((idx >> 13) & 3), Rank(6 - int(idx >> 15))), Color((idx >> 12) & 1)};
}

uint8_t initial(unsigned idx) {
  const auto [wk, bk, p, us] = decode(idx);
  if (distance(wk, bk) <= 1 || wk == p || bk == p ||
      (us == WHITE && (pawn_attacks(WHITE, p) & sq_bb(bk))))
    return Impossible;

  // The pawn promotes and the new queen cannot be taken.
  if (us == WHITE && rank_of(p) == 6 && wk != p + 8 &&
      (distance(bk, p + 8) > 1 || distance(wk, p + 8) == 1))
    return Win;

  // Stalemate, or the pawn falls.
  if (us == BLACK) {
    const Bitboard escapes = king_attacks(bk) & ~(king_attacks(wk) | pawn_attacks(WHITE, p));
    if (!escapes || (king_attacks(bk) & ~king_attacks(wk) & sq_bb(p))) return Draw;
  }
  return Undecided;
}

// Successors that are impossible (a king next to the other, on the pawn or
// in the pawn's attack) have class 0 and add nothing.
uint8_t classify(uint8_t* classes, unsigned idx) {
  const auto [wk, bk, p, us] = decode(idx);
  const uint8_t good = us == WHITE ? Win : Draw;
  const uint8_t bad = us == WHITE ? Draw : Win;
  uint8_t r = 0;

  Bitboard steps = king_attacks(us == WHITE ? wk : bk);
  while (steps) {
    const Square s = pop_lsb(steps);
    r |= us == WHITE ? classes[bb_index(BLACK, bk, s, p)] : classes[bb_index(WHITE, s, wk, p)];
  }
  if (us == WHITE) {
    if (rank_of(p) < 6) r |= classes[bb_index(BLACK, bk, wk, p + 8)];
    if (rank_of(p) == 1 && p + 8 != wk && p + 8 != bk)
      r |= classes[bb_index(BLACK, bk, wk, p + 16)];
  }
  return classes[idx] = (r & good) ? good : (r & Undecided) ? Undecided : bad;
}

}  // namespace

void bitbases_init() {
  // Needed only while solving; the bit table is all that stays.
  uint8_t* classes = static_cast<uint8_t*>(malloc(KPKIndexCount));
  if (!classes) {
    fprintf(stderr, "Could not allocate %d bytes for the KPK bitbase\n", KPKIndexCount);
    exit(20);
  }
  for (unsigned idx = 0; idx < unsigned(KPKIndexCount); ++idx) classes[idx] = initial(idx);

  // Later indices in a pass already see what earlier ones settled.
  for (bool changed = true; changed;) {
    changed = false;
    for (unsigned idx = 0; idx < unsigned(KPKIndexCount); ++idx)
      if (classes[idx] == Undecided && classify(classes, idx) != Undecided) changed = true;
  }

  memset(KPKBitbase, 0, sizeof(KPKBitbase));
  for (unsigned idx = 0; idx < unsigned(KPKIndexCount); ++idx)
    if (classes[idx] == Win) KPKBitbase[idx >> 5] |= 1u << (idx & 31);
  free(classes);
}

bool bitbases_probe(Square whiteKing, Square pawn, Square blackKing, Color sideToMove) {
  const unsigned idx = bb_index(sideToMove, blackKing, whiteKing, pawn);
  return (KPKBitbase[idx >> 5] >> (idx & 31)) & 1;
}
