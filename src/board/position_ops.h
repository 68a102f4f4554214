// The board primitives shared by the position's modules (set-up, legality,
// making and unmaking moves): piece placement, castling squares, pins and
// check information, attack tests. Internal to board/.
#pragma once

#include "board/position.h"

// The board entry of a removed piece is left to the caller: it is either
// overwritten by the moving piece or cleared explicitly.

inline void put_piece(Position* pos, Piece pc, Square s) {
  Bitboard b = sq_bb(s);
  pos->board[s] = uint8_t(pc);
  pos->piecesOfType[0] |= b;
  pos->piecesOfType[type_of_piece(pc)] |= b;
  pos->piecesOfColor[color_of(pc)] |= b;
  pos->pieceIndex[s] = pos->pieceCount[pc];
  pos->pieceList[pos->pieceCount[pc]++] = uint8_t(s);
}

// The last piece of the list takes the freed slot, so removal is O(1).
inline void remove_piece(Position* pos, Piece pc, Square s) {
  Bitboard b = sq_bb(s);
  pos->piecesOfType[0] ^= b;
  pos->piecesOfType[type_of_piece(pc)] ^= b;
  pos->piecesOfColor[color_of(pc)] ^= b;
  Square last = pos->pieceList[--pos->pieceCount[pc]];
  pos->pieceIndex[last] = pos->pieceIndex[s];
  pos->pieceList[pos->pieceIndex[last]] = uint8_t(last);
  pos->pieceList[pos->pieceCount[pc]] = SQ_NONE;
}

inline void move_piece(Position* pos, Piece pc, Square from, Square to) {
  Bitboard b = sq_bb(from) ^ sq_bb(to);
  pos->piecesOfType[0] ^= b;
  pos->piecesOfType[type_of_piece(pc)] ^= b;
  pos->piecesOfColor[color_of(pc)] ^= b;
  pos->board[from] = NO_PIECE;
  pos->board[to] = uint8_t(pc);
  pos->pieceIndex[to] = pos->pieceIndex[from];
  pos->pieceList[pos->pieceIndex[to]] = uint8_t(to);
}

inline Square castling_king_to(Color us, bool kingSide) {
  return relative_square(us, kingSide ? SQ_G1 : SQ_C1);
}
inline Square castling_rook_to(Color us, bool kingSide) {
  return relative_square(us, kingSide ? SQ_F1 : SQ_D1);
}

// The pieces that alone stand between s and one of the sliders; inlined into
// every move's check information.
inline Bitboard blockers_of(const Position* pos, Bitboard sliders, Square s, Bitboard* pinners) {
  Bitboard blockers = 0;
  *pinners = 0;
  Bitboard snipers = ((PseudoAttacks[ROOK][s] & pieces_pp(pos, QUEEN, ROOK)) |
                      (PseudoAttacks[BISHOP][s] & pieces_pp(pos, QUEEN, BISHOP))) &
                     sliders;
  Bitboard occupancy = pieces(pos) ^ snipers;
  Bitboard own = pieces_c(pos, color_of(piece_on(pos, s)));
  while (snipers) {
    Square sniper = pop_lsb(snipers);
    Bitboard b = BetweenBB[s][sniper] & occupancy;
    if (b && !more_than_one(b)) {
      blockers |= b;
      if (b & own) *pinners |= sq_bb(sniper);
    }
  }
  return blockers;
}

// Check information of st for the side to move; both kings must be on the board.
inline void compute_check_info(const Position* pos, PlyState* st) {
  st->kingBlockers[WHITE] =
      blockers_of(pos, pieces_c(pos, BLACK), king_square(pos, WHITE), &st->kingPinners[WHITE]);
  st->kingBlockers[BLACK] =
      blockers_of(pos, pieces_c(pos, WHITE), king_square(pos, BLACK), &st->kingPinners[BLACK]);
  Color them = stm(pos) ^ 1;
  Square ksq = king_square(pos, them);
  Bitboard occ = pieces(pos);
  st->ksq = ksq;
  st->checkingSquares[PAWN] = PawnAttacks[them][ksq];
  st->checkingSquares[KNIGHT] = knight_attacks(ksq);
  st->checkingSquares[BISHOP] = bishop_attacks(ksq, occ);
  st->checkingSquares[ROOK] = rook_attacks(ksq, occ);
  st->checkingSquares[QUEEN] = st->checkingSquares[BISHOP] | st->checkingSquares[ROOK];
  st->checkingSquares[KING] = 0;
}

// Whether colour c attacks s; cheaper than attackers_to when only the answer
// matters, since the step attacks are tested before the sliders.
inline bool attacked_by(const Position* pos, Square s, Color c) {
  Bitboard occ = pieces(pos);
  return (pawn_attacks(c ^ 1, s) & pieces_cp(pos, c, PAWN)) ||
         (knight_attacks(s) & pieces_cp(pos, c, KNIGHT)) ||
         (king_attacks(s) & pieces_cp(pos, c, KING)) ||
         (bishop_attacks(s, occ) & pieces_cpp(pos, c, BISHOP, QUEEN)) ||
         (rook_attacks(s, occ) & pieces_cpp(pos, c, ROOK, QUEEN));
}
