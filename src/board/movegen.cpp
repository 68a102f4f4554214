// Pseudo-legal move generation, the legal move list and perft.
//
// The emission order is observable (the move picker breaks ties by list
// position, perft prints in it, the root list is built in it), so every
// generator follows one fixed scheme: pawns first in fixed groups, then
// knights, bishops, rooks and queens in piece-list order, then the king and
// castling. Each kind is a separate template instance per colour so that the
// per-kind branches fold away at compile time.

#include "board/movegen.h"

#include <cstdio>
#include <initializer_list>

#include "board/notation.h"

namespace {

enum GenType { CAPTURES, QUIETS, QUIET_CHECKS, EVASIONS, NON_EVASIONS };

constexpr Bitboard Rank2BB = Rank1BB << 8;
constexpr Bitboard Rank3BB = Rank1BB << 16;
constexpr Bitboard Rank6BB = Rank1BB << 40;
constexpr Bitboard Rank7BB = Rank1BB << 48;

inline ScoredMove* emit(ScoredMove* list, Move m) {
  list->move = m;
  return list + 1;
}

// All moves with destinations in b, the origin being the destination minus D.
template <int D>
inline ScoredMove* emit_shifted(ScoredMove* list, Bitboard b) {
  while (b) {
    Square to = pop_lsb(b);
    list = emit(list, make_move(to - D, to));
  }
  return list;
}

inline ScoredMove* emit_from(ScoredMove* list, Square from, Bitboard b) {
  while (b) list = emit(list, make_move(from, pop_lsb(b)));
  return list;
}

// One destination's promotions: queen, checking knight, rook, bishop,
// non-checking knight. Captures keep the moves that change material the
// most or give check; quiets keep the rest.
template <GenType T>
inline ScoredMove* emit_promotions(ScoredMove* list, Square from, Square to, Square ksq) {
  constexpr bool Loud = T == CAPTURES || T == EVASIONS || T == NON_EVASIONS;
  constexpr bool Quiet = T == QUIETS || T == EVASIONS || T == NON_EVASIONS;
  const bool knightChecks = (knight_attacks(to) & sq_bb(ksq)) != 0;
  if constexpr (Loud) {
    list = emit(list, make_promotion(from, to, QUEEN));
    if (knightChecks) list = emit(list, make_promotion(from, to, KNIGHT));
  }
  if constexpr (Quiet) {
    list = emit(list, make_promotion(from, to, ROOK));
    list = emit(list, make_promotion(from, to, BISHOP));
    if (!knightChecks) list = emit(list, make_promotion(from, to, KNIGHT));
  }
  return list;
}

template <GenType T, int D>
inline ScoredMove* emit_promotion_set(ScoredMove* list, Bitboard b, Square ksq) {
  while (b) {
    Square to = pop_lsb(b);
    list = emit_promotions<T>(list, to - D, to, ksq);
  }
  return list;
}

// Pawn moves. target: for evasions the squares that answer the check, for
// captures the enemy pieces, otherwise unused here.
template <Color Us, GenType T>
ScoredMove* gen_pawn_moves(const Position* pos, ScoredMove* list, Bitboard target) {
  constexpr Color Them = Us ^ 1;
  constexpr int Up = Us == WHITE ? 8 : -8;
  constexpr int Cap9 = Us == WHITE ? 9 : -9;
  constexpr int Cap7 = Us == WHITE ? 7 : -7;
  constexpr Bitboard TRank3 = Us == WHITE ? Rank3BB : Rank6BB;
  constexpr Bitboard TRank7 = Us == WHITE ? Rank7BB : Rank2BB;
  constexpr Bitboard TRank8 = Us == WHITE ? Rank8BB : Rank1BB;

  const PlyState* st = pos->st;
  const Bitboard pawns = pieces_cp(pos, Us, PAWN);
  const Bitboard on7 = pawns & TRank7;
  const Bitboard others = pawns & ~TRank7;
  const Bitboard empty = ~pieces(pos);
  const Bitboard enemies = T == EVASIONS ? pieces_c(pos, Them) & target : pieces_c(pos, Them);

  if constexpr (T != CAPTURES) {
    Bitboard b1 = shift_bb<Up>(others) & empty;
    Bitboard b2 = shift_bb<Up>(b1 & TRank3) & empty;

    if constexpr (T == EVASIONS) {
      b1 &= target;
      b2 &= target;
    }
    if constexpr (T == QUIET_CHECKS) {
      const Square ksq = st->ksq;
      const Bitboard checkSq = PawnAttacks[Them][ksq];
      b1 &= checkSq;
      b2 &= checkSq;
      // A pawn shielding the enemy king from one of our sliders checks by
      // discovery whenever its push leaves the king's file.
      const Bitboard dc = others & st->kingBlockers[Them];
      if (dc) {
        Bitboard dc1 = shift_bb<Up>(dc) & empty & ~FileBB[file_of(ksq)];
        Bitboard dc2 = shift_bb<Up>(dc1 & TRank3) & empty;
        b1 |= dc1;
        b2 |= dc2;
      }
    }
    list = emit_shifted<Up>(list, b1);
    list = emit_shifted<Up + Up>(list, b2);
  }

  if constexpr (T != QUIET_CHECKS) {
    if (on7 && (T != EVASIONS || (target & TRank8))) {
      const Square ksq = st->ksq;
      Bitboard pushes = shift_bb<Up>(on7) & empty;
      if constexpr (T == EVASIONS) pushes &= target;
      list = emit_promotion_set<T, Cap9>(list, shift_bb<Cap9>(on7) & enemies, ksq);
      list = emit_promotion_set<T, Cap7>(list, shift_bb<Cap7>(on7) & enemies, ksq);
      list = emit_promotion_set<T, Up>(list, pushes, ksq);
    }
  }

  if constexpr (T == CAPTURES || T == EVASIONS || T == NON_EVASIONS) {
    list = emit_shifted<Cap9>(list, shift_bb<Cap9>(others) & enemies);
    list = emit_shifted<Cap7>(list, shift_bb<Cap7>(others) & enemies);

    if (st->epSquare) {
      const Square ep = st->epSquare;
      // Against a check, en passant helps only by taking the checking pawn;
      // a discovered check from its double push is answered otherwise.
      if (T == EVASIONS && !(target & sq_bb(ep - Up))) return list;
      Bitboard b = others & PawnAttacks[Them][ep];
      while (b) list = emit(list, make_special(EN_PASSANT, pop_lsb(b), ep));
    }
  }
  return list;
}

// Knight, bishop, rook or queen moves into target, in piece-list order. With
// Checks only the moves landing on a checking square, skipping the pieces
// already handled as discovered-check candidates.
template <Color Us, PieceType Pt, bool Checks>
inline ScoredMove* gen_piece_moves(const Position* pos, ScoredMove* list, Bitboard target) {
  const PlyState* st = pos->st;
  const Piece pc = make_piece(Us, Pt);
  const uint8_t* pl = piece_list(pos, pc);
  const int n = piece_count(pos, pc);
  const Bitboard occ = pieces(pos);

  for (int i = 0; i < n; ++i) {
    const Square from = pl[i];
    if constexpr (Checks) {
      if constexpr (Pt != KNIGHT) {
        // Cheap empty-board test before the magic lookup.
        if (!(PseudoAttacks[Pt][from] & target & st->checkingSquares[Pt])) continue;
      }
      if (st->kingBlockers[Us ^ 1] & sq_bb(from)) continue;
    }
    Bitboard b;
    if constexpr (Pt == KNIGHT) b = knight_attacks(from);
    else if constexpr (Pt == BISHOP) b = bishop_attacks(from, occ);
    else if constexpr (Pt == ROOK) b = rook_attacks(from, occ);
    else b = queen_attacks(from, occ);
    b &= target;
    if constexpr (Checks) b &= st->checkingSquares[Pt];
    list = emit_from(list, from, b);
  }
  return list;
}

template <Color Us, bool Checks>
inline ScoredMove* gen_all_pieces(const Position* pos, ScoredMove* list, Bitboard target) {
  list = gen_piece_moves<Us, KNIGHT, Checks>(pos, list, target);
  list = gen_piece_moves<Us, BISHOP, Checks>(pos, list, target);
  list = gen_piece_moves<Us, ROOK, Checks>(pos, list, target);
  list = gen_piece_moves<Us, QUEEN, Checks>(pos, list, target);
  return list;
}

inline ScoredMove* gen_castling_right(const Position* pos, ScoredMove* list, int right,
                                      Square ksq) {
  // Attacks on the king's path are left to the legality test.
  if (can_castle(pos, right) && !(pos->castlingPath[right] & pieces(pos)))
    list = emit(list, make_special(CASTLING, ksq, pos->castlingRookSquare[right]));
  return list;
}

template <Color Us, GenType T>
ScoredMove* generate_all(const Position* pos, ScoredMove* list, ScoredMove** kingMoves = nullptr) {
  static_assert(T == CAPTURES || T == QUIETS || T == NON_EVASIONS);
  Bitboard target = T == CAPTURES ? pieces_c(pos, Us ^ 1)
                    : T == QUIETS ? ~pieces(pos)
                                  : ~pieces_c(pos, Us);
  list = gen_pawn_moves<Us, T>(pos, list, target);
  list = gen_all_pieces<Us, false>(pos, list, target);
  const Square ksq = king_square(pos, Us);
  if (kingMoves) *kingMoves = list;
  list = emit_from(list, ksq, king_attacks(ksq) & target);
  if constexpr (T != CAPTURES) {
    list = gen_castling_right(pos, list, 1 << (2 * Us), ksq);  // king side first
    list = gen_castling_right(pos, list, 2 << (2 * Us), ksq);
  }
  return list;
}

template <Color Us>
ScoredMove* generate_evasions_for(const Position* pos, ScoredMove* list) {
  const Square ksq = king_square(pos, Us);
  const Bitboard chk = checkers(pos);

  // The king may not step back along a checking slider's line: the king
  // itself hides those squares from the later attack test.
  Bitboard sliderAttacks = 0;
  Bitboard sliders = chk & ~pieces_pp(pos, KNIGHT, PAWN);
  while (sliders) {
    Square s = pop_lsb(sliders);
    sliderAttacks |= LineBB[s][ksq] ^ sq_bb(s);
  }
  list = emit_from(list, ksq, king_attacks(ksq) & ~pieces_c(pos, Us) & ~sliderAttacks);

  if (more_than_one(chk)) return list;  // only the king can answer a double check

  const Square checker = lsb(chk);
  const Bitboard target = BetweenBB[checker][ksq] | sq_bb(checker);
  list = gen_pawn_moves<Us, EVASIONS>(pos, list, target);
  return gen_all_pieces<Us, false>(pos, list, target);
}

template <Color Us>
ScoredMove* generate_quiet_checks_for(const Position* pos, ScoredMove* list) {
  const PlyState* st = pos->st;
  const Bitboard occ = pieces(pos);
  const Bitboard empty = ~occ;
  const Square ksq = st->ksq;

  // Discovered-check candidates: any move off the line checks. A king must
  // also leave every queen line of the enemy king, which also keeps it from
  // merely sliding along the line it shields.
  Bitboard dc = st->kingBlockers[Us ^ 1] & pieces_c(pos, Us) & ~pieces_p(pos, PAWN);
  while (dc) {
    const Square from = pop_lsb(dc);
    const PieceType pt = type_of_piece(piece_on(pos, from));
    Bitboard b = attacks_bb(pt, from, occ) & empty;
    if (pt == KING) b &= ~PseudoAttacks[QUEEN][ksq];
    list = emit_from(list, from, b);
  }

  list = gen_pawn_moves<Us, QUIET_CHECKS>(pos, list, empty);
  return gen_all_pieces<Us, true>(pos, list, empty);
}

// Whether the side not to move attacks s under the current occupancy: the
// legality test of a king step (the king still on its origin; evasions have
// already left out the squares it would shadow).
inline bool attacked_by_them(const Position* pos, Square s) {
  const Color them = stm(pos) ^ 1;
  const Bitboard occ = pieces(pos);
  return (PawnAttacks[them ^ 1][s] & pieces_cp(pos, them, PAWN)) ||
         (knight_attacks(s) & pieces_cp(pos, them, KNIGHT)) ||
         (king_attacks(s) & pieces_cp(pos, them, KING)) ||
         (bishop_attacks(s, occ) & pieces_cpp(pos, them, BISHOP, QUEEN)) ||
         (rook_attacks(s, occ) & pieces_cpp(pos, them, ROOK, QUEEN));
}

// The verdict of is_legal for a generated move, with its frequent cases
// inline: only king moves, en passant and moves of pinned pieces can be
// illegal, and a pinned piece is safe exactly when it stays on its line.
inline bool generated_move_is_legal(const Position* pos, Move m, Square ksq, Bitboard pinned) {
  if (type_of_move(m) == EN_PASSANT || type_of_move(m) == CASTLING) return is_legal(pos, m);
  const Square from = from_sq(m), to = to_sq(m);
  if (from == ksq) return !attacked_by_them(pos, to);
  return !(pinned & sq_bb(from)) || aligned(from, to, ksq);
}

// The number of moves generate_legal would produce, counted without writing
// them: perft's last ply needs only the count. Every move a generator emits
// is counted here under the same legality rules: pinned pieces keep the
// moves along their pin line, king steps and castling must not land on or
// pass attacked squares, en passant gets the full test.
template <Color Us>
int count_legal(const Position* pos) {
  constexpr Color Them = Us ^ 1;
  constexpr int Up = Us == WHITE ? 8 : -8;
  constexpr int Cap9 = Us == WHITE ? 9 : -9;
  constexpr int Cap7 = Us == WHITE ? 7 : -7;
  constexpr Bitboard TRank3 = Us == WHITE ? Rank3BB : Rank6BB;
  constexpr Bitboard TRank7 = Us == WHITE ? Rank7BB : Rank2BB;

  const PlyState* st = pos->st;
  const Square ksq = king_square(pos, Us);
  const Bitboard occ = pieces(pos);
  const Bitboard empty = ~occ;
  const Bitboard own = pieces_c(pos, Us);
  const Bitboard chk = st->checkersBB;
  const Bitboard pinned = st->kingBlockers[Us] & own;
  int count = 0;

  // King steps.
  Bitboard kingTo = king_attacks(ksq) & ~own;
  if (chk) {
    Bitboard sliders = chk & ~pieces_pp(pos, KNIGHT, PAWN);
    while (sliders) {
      Square s = pop_lsb(sliders);
      kingTo &= ~(LineBB[s][ksq] ^ sq_bb(s));
    }
  }
  while (kingTo) count += !attacked_by_them(pos, pop_lsb(kingTo));

  Bitboard target;  // destinations that keep or make the king safe, pins aside
  if (chk) {
    if (more_than_one(chk)) return count;
    const Square checker = lsb(chk);
    target = BetweenBB[checker][ksq] | sq_bb(checker);
  } else {
    target = ~own;
    for (int right : {1 << (2 * Us), 2 << (2 * Us)})
      if (can_castle(pos, right) && !(pos->castlingPath[right] & occ))
        count += is_legal(pos, make_special(CASTLING, ksq, pos->castlingRookSquare[right]));
  }

  // Pinned pieces stay on the line through their square and the king. (A
  // pinned piece can still answer a check: a second slider behind the
  // checker on the same line makes the piece count as pinned.)
  Bitboard b = pinned & ~pieces_p(pos, KNIGHT);
  while (b) {
    const Square from = pop_lsb(b);
    const Bitboard line = LineBB[ksq][from];
    const PieceType pt = type_of_piece(piece_on(pos, from));
    if (pt != PAWN) {
      count += popcount(attacks_bb(pt, from, occ) & target & line);
      continue;
    }
    const Bitboard pawn = sq_bb(from);
    const Bitboard push = shift_bb<Up>(pawn) & empty;
    const Bitboard dbl = shift_bb<Up>(push & TRank3) & empty;
    const Bitboard caps = PawnAttacks[Us][from] & pieces_c(pos, Them);
    const int n = popcount((push | dbl | caps) & target & line);
    count += (pawn & TRank7) ? 4 * n : n;
  }

  // Free pawns; each promotion destination stands for four moves.
  const Bitboard pawns = pieces_cp(pos, Us, PAWN) & ~pinned;
  const Bitboard enemies = pieces_c(pos, Them) & target;
  const Bitboard others = pawns & ~TRank7, on7 = pawns & TRank7;
  const Bitboard pushTarget = empty & target;
  Bitboard b1 = shift_bb<Up>(others) & empty;
  Bitboard b2 = shift_bb<Up>(b1 & TRank3) & pushTarget;
  count += popcount(b1 & target) + popcount(b2);
  count += popcount(shift_bb<Cap9>(others) & enemies) + popcount(shift_bb<Cap7>(others) & enemies);
  if (on7)
    count += 4 * (popcount(shift_bb<Up>(on7) & pushTarget) +
                  popcount(shift_bb<Cap9>(on7) & enemies) + popcount(shift_bb<Cap7>(on7) & enemies));

  if (st->epSquare) {
    const Square ep = st->epSquare;
    if (!chk || (target & sq_bb(ep - Up))) {
      Bitboard takers = pieces_cp(pos, Us, PAWN) & ~TRank7 & PawnAttacks[Them][ep];
      while (takers) count += is_legal(pos, make_special(EN_PASSANT, pop_lsb(takers), ep));
    }
  }

  // Free knights, bishops, rooks and queens.
  b = pieces_cp(pos, Us, KNIGHT) & ~pinned;
  while (b) count += popcount(knight_attacks(pop_lsb(b)) & target);
  b = pieces_cpp(pos, Us, BISHOP, QUEEN) & ~pinned;
  while (b) count += popcount(bishop_attacks(pop_lsb(b), occ) & target);
  b = pieces_cpp(pos, Us, ROOK, QUEEN) & ~pinned;
  while (b) count += popcount(rook_attacks(pop_lsb(b), occ) & target);
  return count;
}

inline uint64_t legal_move_count(const Position* pos) {
  return uint64_t(stm(pos) == WHITE ? count_legal<WHITE>(pos) : count_legal<BLACK>(pos));
}

}  // namespace

ScoredMove* generate_captures(const Position* pos, ScoredMove* list) {
  return stm(pos) == WHITE ? generate_all<WHITE, CAPTURES>(pos, list)
                           : generate_all<BLACK, CAPTURES>(pos, list);
}

ScoredMove* generate_quiets(const Position* pos, ScoredMove* list) {
  return stm(pos) == WHITE ? generate_all<WHITE, QUIETS>(pos, list)
                           : generate_all<BLACK, QUIETS>(pos, list);
}

ScoredMove* generate_non_evasions(const Position* pos, ScoredMove* list) {
  return stm(pos) == WHITE ? generate_all<WHITE, NON_EVASIONS>(pos, list)
                           : generate_all<BLACK, NON_EVASIONS>(pos, list);
}

ScoredMove* generate_evasions(const Position* pos, ScoredMove* list) {
  return stm(pos) == WHITE ? generate_evasions_for<WHITE>(pos, list)
                           : generate_evasions_for<BLACK>(pos, list);
}

ScoredMove* generate_quiet_checks(const Position* pos, ScoredMove* list) {
  return stm(pos) == WHITE ? generate_quiet_checks_for<WHITE>(pos, list)
                           : generate_quiet_checks_for<BLACK>(pos, list);
}

bool has_legal_move(const Position* pos) {
  ScoredMove list[MAX_MOVES];
  const ScoredMove* end = checkers(pos) ? generate_evasions(pos, list) : generate_non_evasions(pos, list);
  for (const ScoredMove* m = list; m < end; m++)
    if (is_legal(pos, m->move)) return true;
  return false;
}

ScoredMove* generate_legal(const Position* pos, ScoredMove* list) {
  const Color us = stm(pos);
  const Square ksq = king_square(pos, us);
  const Bitboard pinned = blockers_for_king(pos, us) & pieces_c(pos, us);
  ScoredMove* end;
  ScoredMove* cur = list;
  if (checkers(pos)) {
    end = generate_evasions(pos, list);
  } else {
    ScoredMove* kingMoves;
    end = us == WHITE ? generate_all<WHITE, NON_EVASIONS>(pos, list, &kingMoves)
                      : generate_all<BLACK, NON_EVASIONS>(pos, list, &kingMoves);
    // Without pins or en passant only the king's moves, which come last, can
    // be illegal; skipping the rest changes nothing in the result.
    if (!pinned && !pos->st->epSquare) cur = kingMoves;
  }

  // An illegal move is replaced by the last one, which is then examined in
  // its place.
  while (cur != end) {
    if (generated_move_is_legal(pos, cur->move, ksq, pinned))
      ++cur;
    else
      cur->move = (--end)->move;
  }
  return end;
}

uint64_t perft_helper(Position* pos, Depth depth) {
  ScoredMove* list = (pos->st - 1)->pickEnd;
  ScoredMove* end = generate_legal(pos, list);
  pos->st->pickEnd = end;
  if (depth <= 1) return uint64_t(end - list);

  uint64_t nodes = 0;
  for (ScoredMove* m = list; m != end; ++m) {
    do_move(pos, m->move);
    nodes += depth == 2 ? legal_move_count(pos) : perft_helper(pos, depth - 1);
    undo_move(pos, m->move);
  }
  return nodes;
}

uint64_t perft(Position* pos, Depth depth) {
  ScoredMove* list = pos->moveBuffer;
  ScoredMove* end = generate_legal(pos, list);
  pos->st->pickEnd = end;

  uint64_t nodes = 0;
  char buffer[8];
  for (ScoredMove* m = list; m != end; ++m) {
    uint64_t count = 1;
    if (depth > 1) {
      do_move(pos, m->move);
      count = depth == 2 ? legal_move_count(pos) : perft_helper(pos, depth - 1);
      undo_move(pos, m->move);
    }
    nodes += count;
    printf("%s: %llu\n", uci_move(buffer, m->move, pos->chess960), (unsigned long long)count);
  }
  fflush(stdout);
  return nodes;
}
