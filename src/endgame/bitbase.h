// King and pawn against king: one bit per position, computed at start-up.
#pragma once

#include "core/types.h"

void bitbases_init();
// Whether white, with the pawn on files a..d, wins.
bool bitbases_probe(Square whiteKing, Square pawn, Square blackKing, Color sideToMove);

// Positions with the white pawn on files a..d, ranks 2..7, both kings
// anywhere and either side to move.
constexpr int KPKIndexCount = 2 * 24 * 64 * 64;
extern uint32_t KPKBitbase[KPKIndexCount / 32];

// Bits 0-5 white king, 6-11 black king, 12 side to move, 13-14 pawn file,
// 15-17 six minus the pawn's rank.
constexpr unsigned bb_index(Color sideToMove, Square blackKing, Square whiteKing, Square pawn) {
  return unsigned(whiteKing | (blackKing << 6) | (sideToMove << 12) | (file_of(pawn) << 13) |
                  ((6 - rank_of(pawn)) << 15));
}
