// Legality and pseudo-legality of moves, and the static exchange test.
#include "board/position.h"
#include "board/position_ops.h"

namespace {

// En passant and castling, kept out of line so that the common path of
// is_legal stays short.
[[gnu::noinline]] bool special_is_legal(const Position* pos, Move m) {
  Color us = stm(pos), them = us ^ 1;
  Square from = from_sq(m), to = to_sq(m);

  if (type_of_move(m) == EN_PASSANT) {
    Square ksq = king_square(pos, us), capsq = to ^ 8;
    Bitboard occ = (pieces(pos) ^ sq_bb(from) ^ sq_bb(capsq)) | sq_bb(to);
    return !(rook_attacks(ksq, occ) & pieces_cpp(pos, them, QUEEN, ROOK)) &&
           !(bishop_attacks(ksq, occ) & pieces_cpp(pos, them, QUEEN, BISHOP));
  }

  // Castling: the king's path from its destination back to its start.
  Square kto = castling_king_to(us, to > from);
  int step = kto > from ? -1 : 1;
  for (Square s = kto; s != from; s += step)
    if (attacked_by(pos, s, them)) return false;
  // The castling rook may have screened an enemy rook or queen. Only Chess960
  // has such rooks, and standard positions set up from a FEN whose castling
  // letters name an inner rook; for corner rooks the test never fires.
  return !(rook_attacks(kto, pieces(pos) ^ sq_bb(to)) & pieces_cpp(pos, them, QUEEN, ROOK));
}

}  // namespace

bool is_legal(const Position* pos, Move m) {
  if (type_of_move(m) >= EN_PASSANT) return special_is_legal(pos, m);

  Color us = stm(pos);
  Square from = from_sq(m), to = to_sq(m);
  if (type_of_piece(piece_on(pos, from)) == KING) return !attacked_by(pos, to, us ^ 1);
  return !(blockers_for_king(pos, us) & sq_bb(from)) || aligned(from, to, king_square(pos, us));
}

namespace {

// An en-passant capture answers a single check only by taking the checking
// pawn or by landing between the checker and the king.
bool en_passant_resolves_check(const Position* pos, Square to) {
  Bitboard chk = checkers(pos);
  if (more_than_one(chk)) return false;
  Square checker = lsb(chk);
  return checker == (to ^ 8) || (BetweenBB[checker][king_square(pos, stm(pos))] & sq_bb(to));
}

}  // namespace

bool is_pseudo_legal(const Position* pos, Move m) {
  Color us = stm(pos), them = us ^ 1;
  Square from = from_sq(m), to = to_sq(m);
  Piece pc = moved_piece(pos, m);

  if (pc == NO_PIECE || color_of(pc) != us) return false;

  // Castling is accepted under exactly the conditions on which the generator
  // emits it: a held right whose rook stands on the destination, free path.
  if (type_of_move(m) == CASTLING) {
    if (checkers(pos) || type_of_piece(pc) != KING || m != make_special(CASTLING, from, to))
      return false;
    int cr = 1 << (2 * us + (to > from ? 0 : 1));
    if (!can_castle(pos, cr) || pos->castlingRookSquare[cr] != to ||
        (pos->castlingPath[cr] & pieces(pos)))
      return false;
    return is_legal(pos, m);
  }

  if (pieces_c(pos, us) & sq_bb(to)) return false;

  if (type_of_piece(pc) != PAWN) {
    if (type_of_move(m) != NORMAL) return false;
    if (type_of_piece(pc) == KING) {
      if (!(king_attacks(from) & sq_bb(to))) return false;
      if (!checkers(pos)) return true;
      return !(attackers_to_occ(pos, to, pieces(pos) ^ sq_bb(from)) & pieces_c(pos, them));
    }
    if (!(attacks_bb(type_of_piece(pc), from, pieces(pos)) & sq_bb(to))) return false;
  } else {
    Square ep = pos->st->epSquare;
    int push = pawn_push(us);
    bool capture = (pawn_attacks(us, from) & pieces_c(pos, them) & sq_bb(to)) != 0;
    bool single = to == from + push && is_empty(pos, to);

    if (type_of_move(m) == EN_PASSANT) {
      // a1 (0) means no en-passant square, so it must not match a capture onto a1.
      // Stray promotion bits make it a move the generator never emits.
      if (!ep || to != ep || !(pawn_attacks(us, from) & sq_bb(to)) ||
          m != make_special(EN_PASSANT, from, to))
        return false;
      return !checkers(pos) || en_passant_resolves_check(pos, to);
    }
    if (type_of_move(m) == PROMOTION) {
      // A promotion must reach the last rank, whatever the stored move claims.
      if (relative_rank_of(us, to) != 7 || !(capture || single)) return false;
    } else {
      if (sq_bb(to) & (Rank1BB | Rank8BB)) return false;
      bool dbl = to == from + 2 * push && relative_rank_of(us, from) == 1 && is_empty(pos, to) &&
                 is_empty(pos, from + push);
      if (!(capture || single || dbl)) return false;
    }
  }

  Bitboard chk = checkers(pos);
  if (!chk) return true;
  if (more_than_one(chk)) return false;
  Square checker = lsb(chk);
  return ((BetweenBB[checker][king_square(pos, us)] | sq_bb(checker)) & sq_bb(to)) != 0;
}

bool see_test(const Position* pos, Move m, Value threshold) {
  if (type_of_move(m) != NORMAL) return VALUE_ZERO >= threshold;

  Square from = from_sq(m), to = to_sq(m);
  int swap = PieceValue[MG][piece_on(pos, to)] - threshold;
  if (swap < 0) return false;
  swap = PieceValue[MG][piece_on(pos, from)] - swap;
  if (swap <= 0) return true;

  Bitboard occupied = pieces(pos) ^ sq_bb(from) ^ sq_bb(to);
  Color side = color_of(piece_on(pos, from));
  Bitboard attackers = attackers_to_occ(pos, to, occupied);
  Bitboard bishopsQueens = pieces_pp(pos, BISHOP, QUEEN);
  Bitboard rooksQueens = pieces_pp(pos, ROOK, QUEEN);
  int res = 1;

  while (true) {
    side ^= 1;
    attackers &= occupied;
    Bitboard sideAttackers = attackers & pieces_c(pos, side);
    if (!sideAttackers) break;

    // Pinned pieces stay out while their pinner is still on the board.
    if ((sideAttackers & pos->st->kingBlockers[side]) && (pos->st->kingPinners[side] & occupied)) {
      sideAttackers &= ~pos->st->kingBlockers[side];
      if (!sideAttackers) break;
    }
    res ^= 1;

    Bitboard bb;
    if ((bb = sideAttackers & pieces_p(pos, PAWN))) {
      if ((swap = PawnValueMg - swap) < res) break;
      occupied ^= bb & -bb;
      attackers |= bishop_attacks(to, occupied) & bishopsQueens;
    } else if ((bb = sideAttackers & pieces_p(pos, KNIGHT))) {
      if ((swap = KnightValueMg - swap) < res) break;
      occupied ^= bb & -bb;
    } else if ((bb = sideAttackers & pieces_p(pos, BISHOP))) {
      if ((swap = BishopValueMg - swap) < res) break;
      occupied ^= bb & -bb;
      attackers |= bishop_attacks(to, occupied) & bishopsQueens;
    } else if ((bb = sideAttackers & pieces_p(pos, ROOK))) {
      if ((swap = RookValueMg - swap) < res) break;
      occupied ^= bb & -bb;
      attackers |= rook_attacks(to, occupied) & rooksQueens;
    } else if ((bb = sideAttackers & pieces_p(pos, QUEEN))) {
      if ((swap = QueenValueMg - swap) < res) break;
      occupied ^= bb & -bb;
      attackers |= (bishop_attacks(to, occupied) & bishopsQueens) |
                   (rook_attacks(to, occupied) & rooksQueens);
    } else {
      // Only the king is left: it may capture only if nothing recaptures.
      return (attackers & ~pieces_c(pos, side)) ? res ^ 1 : res;
    }
  }
  return res;
}
