// Specialised endgame knowledge: the registry by material key and the
// evaluation and scaling functions themselves.
#include "endgame/endgame.h"

#include <cstring>

#include "board/movegen.h"
#include "endgame/bitbase.h"

namespace {

// The evaluation of a won KBNK: above every non-mate score of the general
// evaluation, below the tablebase range.
constexpr Value KBNKBase = 13520;

// Square colours differ: file + rank parities differ.
inline bool opposite_colors(Square a, Square b) { return ((a ^ (a >> 3) ^ b ^ (b >> 3)) & 1) != 0; }

inline Value for_side_to_move(const Position* pos, Color strongSide, Value v) {
  return stm(pos) == strongSide ? v : -v;
}

inline int min_int(int a, int b) { return a < b ? a : b; }
inline int max_int(int a, int b) { return a > b ? a : b; }

// The weak king stands on the pawn's file in front of it, on the bishop's
// other colour or not deeper than the seventh rank: the pawn cannot pass.
bool king_blocks_bishop_pawn(Color strongSide, Square pawn, Square bishop, Square weakKing) {
  const Rank kingRank = relative_rank_of(strongSide, weakKing);
  return file_of(weakKing) == file_of(pawn) && kingRank > relative_rank_of(strongSide, pawn) &&
         (opposite_colors(weakKing, bishop) || kingRank <= 5);
}

}  // namespace

const char* const endgame_codes[EndgameCodeCount] = {
    "KPk",   "KNNk",  "KNNkp", "KBNk",  "KRkp",   "KRkb",   "KRkn",    "KQkp",
    "KQkr",  "KRPkr", "KRPkb", "KBPkb", "KBPkn",  "KBPPkb", "KRPPkrp",
};

EndgameFunc endgame_funcs[EndgameFuncCount] = {
    nullptr,       EvaluateKPK,  EvaluateKNNK, EvaluateKNNKP, EvaluateKBNK, EvaluateKRKP,
    EvaluateKRKB,  EvaluateKRKN, EvaluateKQKP, EvaluateKQKR,  EvaluateKXK,  ScaleKRPKR,
    ScaleKRPKB,    ScaleKBPKB,   ScaleKBPKN,   ScaleKBPPKB,   ScaleKRPPKRP, ScaleKBPsK,
    ScaleKQKRPs,   ScaleKPsK,    ScaleKPKP,
};

Key endgame_keys[EndgameCodeCount][2];

Key calc_key(const char* code, Color c) {
  Key key = 0;
  for (; *code; ++code) {
    // Index 0 of the piece letters is a blank, not a piece.
    const char* letter = strchr(PieceToChar + 1, *code);
    if (letter) key += matKey[(c * 8) ^ int(letter - PieceToChar)];
  }
  return key;
}

void endgames_init() {
  for (int i = 0; i < EndgameCodeCount; ++i)
    for (Color c = WHITE; c <= BLACK; ++c) endgame_keys[i][c] = calc_key(endgame_codes[i], c);
}

Square normalize(const Position* pos, Color strongSide, Square sq) {
  if (file_of(square_of(pos, strongSide, PAWN)) >= 4) sq ^= 7;
  return strongSide == WHITE ? sq : sq ^ 56;
}

// --- evaluation functions ----------------------------------------------------

// Enough material to mate a bare king: drive it to the edge and come close.
Value EvaluateKXK(const Position* pos, Color strongSide) {
  const Color weakSide = strongSide ^ 1;
  if (stm(pos) == weakSide) {
    ScoredMove moves[MAX_MOVES];
    if (generate_legal(pos, moves) == moves) return VALUE_DRAW;
  }
  // Bishops that all stand on squares of one colour can never mate.
  const Bitboard bishops = pieces_p(pos, BISHOP);
  if (pieces_c(pos, strongSide) == (bishops | pieces_cp(pos, strongSide, KING)) &&
      (!(bishops & DarkSquares) || !(bishops & ~DarkSquares)))
    return VALUE_DRAW;

  const Square wk = king_square(pos, strongSide), lk = king_square(pos, weakSide);
  Value v = non_pawn_material_c(pos, strongSide) +
            PawnValueEg * popcount(pieces_cp(pos, strongSide, PAWN)) + PushToEdges[lk] +
            PushClose[distance(wk, lk)];

  if (pieces_pp(pos, QUEEN, ROOK) || (bishops && pieces_p(pos, KNIGHT)) ||
      ((bishops & DarkSquares) && (bishops & ~DarkSquares)))
    v = min_int(v + VALUE_DECISIVE, VALUE_WIN_FLOOR - 1);
  return for_side_to_move(pos, strongSide, v);
}

// Bishop and knight mate only in a corner of the bishop's colour.
Value EvaluateKBNK(const Position* pos, Color strongSide) {
  Square wk = king_square(pos, strongSide), lk = king_square(pos, strongSide ^ 1);
  // Turn a light-squared bishop's corners a8/h1 into a1/h8.
  if (opposite_colors(square_of(pos, strongSide, BISHOP), SQ_A1)) {
    wk ^= 56;
    lk ^= 56;
  }
  const Value v = KBNKBase + PushClose[distance(wk, lk)] + PushToCorners[lk];
  return for_side_to_move(pos, strongSide, v);
}

Value EvaluateKPK(const Position* pos, Color strongSide) {
  const Square wk = normalize(pos, strongSide, king_square(pos, strongSide));
  const Square lk = normalize(pos, strongSide, king_square(pos, strongSide ^ 1));
  const Square p = normalize(pos, strongSide, square_of(pos, strongSide, PAWN));
  const Color us = stm(pos) == strongSide ? WHITE : BLACK;
  if (!bitbases_probe(wk, p, lk, us)) return VALUE_DRAW;
  return for_side_to_move(pos, strongSide, VALUE_DECISIVE + PawnValueEg + rank_of(p));
}

// Rook against pawn: a win when the strong king or the rook stops the pawn
// in time, otherwise a race measured in king steps.
Value EvaluateKRKP(const Position* pos, Color strongSide) {
  const Color weakSide = strongSide ^ 1;
  // Seen from the strong side: the pawn runs towards rank 1.
  const Square wk = relative_square(strongSide, king_square(pos, strongSide));
  const Square lk = relative_square(strongSide, king_square(pos, weakSide));
  const Square rsq = relative_square(strongSide, square_of(pos, strongSide, ROOK));
  const Square psq = relative_square(strongSide, square_of(pos, weakSide, PAWN));
  const Square queening = make_square(file_of(psq), 0);
  const int tempoWeak = stm(pos) == weakSide, tempoStrong = stm(pos) == strongSide;

  Value v;
  if (ForwardFileBB[WHITE][wk] & sq_bb(psq))
    v = RookValueEg - distance(wk, psq);
  else if (distance(lk, psq) >= 3 + tempoWeak && distance(lk, rsq) >= 3)
    v = RookValueEg - distance(wk, psq);
  else if (rank_of(lk) <= 2 && distance(lk, psq) == 1 && rank_of(wk) >= 3 &&
           distance(wk, psq) > 2 + tempoStrong)
    v = 80 - 8 * distance(wk, psq);
  else
    v = 200 - 8 * (distance(wk, psq - 8) - distance(lk, psq - 8) - distance(psq, queening));
  return for_side_to_move(pos, strongSide, v);
}

// Usually drawn: the value only rewards driving the king to the edge.
Value EvaluateKRKB(const Position* pos, Color strongSide) {
  return for_side_to_move(pos, strongSide, PushToEdges[king_square(pos, strongSide ^ 1)]);
}

// Also separating the knight from its king.
Value EvaluateKRKN(const Position* pos, Color strongSide) {
  const Square lk = king_square(pos, strongSide ^ 1);
  const Square nsq = square_of(pos, strongSide ^ 1, KNIGHT);
  return for_side_to_move(pos, strongSide, PushToEdges[lk] + PushAway[distance(lk, nsq)]);
}

// A won ending unless a rook or bishop pawn on the seventh, guarded by its
// king, holds the stalemate defence.
Value EvaluateKQKP(const Position* pos, Color strongSide) {
  const Color weakSide = strongSide ^ 1;
  const Square wk = king_square(pos, strongSide), lk = king_square(pos, weakSide);
  const Square psq = square_of(pos, weakSide, PAWN);
  const File f = file_of(psq);
  Value v = PushClose[distance(wk, lk)];
  if (relative_rank_of(weakSide, psq) != 6 || distance(lk, psq) != 1 ||
      !(f == 0 || f == 2 || f == 5 || f == 7))
    v += QueenValueEg - PawnValueEg;
  return for_side_to_move(pos, strongSide, v);
}

Value EvaluateKQKR(const Position* pos, Color strongSide) {
  const Square wk = king_square(pos, strongSide), lk = king_square(pos, strongSide ^ 1);
  const Value v = QueenValueEg - RookValueEg + PushToEdges[lk] + PushClose[distance(wk, lk)];
  return for_side_to_move(pos, strongSide, v);
}

// The pawn lifts the stalemate that saves KNNK; the further back it is, the
// better the knights' chances.
Value EvaluateKNNKP(const Position* pos, Color strongSide) {
  const Color weakSide = strongSide ^ 1;
  const Square lk = king_square(pos, weakSide);
  const Square psq = square_of(pos, weakSide, PAWN);
  const Value v = PawnValueEg + 2 * PushToEdges[lk] - 10 * relative_rank_of(weakSide, psq);
  return for_side_to_move(pos, strongSide, v);
}

// Two knights cannot force mate.
Value EvaluateKNNK(const Position*, Color) { return VALUE_DRAW; }

// --- scaling functions -----------------------------------------------------

// The classic drawing and winning set-ups of rook and pawn against rook.
int ScaleKRPKR(const Position* pos, Color strongSide) {
  const Color weakSide = strongSide ^ 1;
  const Square wk = normalize(pos, strongSide, king_square(pos, strongSide));
  const Square lk = normalize(pos, strongSide, king_square(pos, weakSide));
  const Square wr = normalize(pos, strongSide, square_of(pos, strongSide, ROOK));
  const Square lr = normalize(pos, strongSide, square_of(pos, weakSide, ROOK));
  const Square p = normalize(pos, strongSide, square_of(pos, strongSide, PAWN));
  const File f = file_of(p);
  const Rank r = rank_of(p);
  const Square q = make_square(f, 7);
  const int t = stm(pos) == strongSide;

  // Defending king in front of the pawn, its rook on its third rank (Philidor).
  if (r <= 4 && distance(lk, q) <= 1 && wk < 40 &&
      (rank_of(lr) == 5 || (r <= 2 && rank_of(wr) != 5)))
    return 0;
  // Pawn on the sixth: the defending rook checks from behind.
  if (r == 5 && distance(lk, q) <= 1 && rank_of(wk) + t <= 5 &&
      (rank_of(lr) == 0 || (!t && file_distance(lr, p) >= 3)))
    return 0;
  if (r >= 5 && lk == q && rank_of(lr) == 0 && (!t || distance(wk, p) >= 2)) return 0;
  // Rook pawn on the seventh with the rook in front of it.
  if (p == 48 && wr == 56 && (lk == 55 || lk == 54) && file_of(lr) == 0 &&
      (rank_of(lr) <= 2 || file_of(wk) >= 3 || rank_of(wk) <= 4))
    return 0;
  // Defending king blocks the pawn and the strong king is far away.
  if (r <= 4 && lk == p + 8 && distance(wk, p) - t >= 2 && distance(wk, lr) - t >= 2) return 0;

  // Rook behind the pawn, strong king nearer the queening square: winning.
  if (r == 6 && f != 0 && file_of(wr) == f && wr != q && distance(wk, q) < distance(lk, q) - 2 + t &&
      distance(wk, q) < distance(lk, wr) + t)
    return 128 - 2 * distance(wk, q);
  if (f != 0 && file_of(wr) == f && wr < p && distance(wk, q) < distance(lk, q) - 2 + t &&
      distance(wk, p + 8) < distance(lk, p + 8) - 2 + t &&
      (distance(lk, wr) + t >= 3 ||
       (distance(wk, q) < distance(lk, wr) + t && distance(wk, p + 8) < distance(lk, wr) + t)))
    return 128 - 8 * distance(p, q) - 2 * distance(wk, q);

  // Pawn not far advanced and the defending king in front of it.
  if (r <= 3 && lk > p) {
    if (file_of(lk) == f) return 10;
    if (file_distance(lk, p) == 1 && distance(wk, lk) > 2) return 24 - 2 * distance(wk, lk);
  }
  return ScaleNone;
}

// A rook pawn with the bishop guarding the squares in front of it.
int ScaleKRPKB(const Position* pos, Color strongSide) {
  const Color weakSide = strongSide ^ 1;
  if (!(pieces_cp(pos, strongSide, PAWN) & (FileABB | FileHBB))) return ScaleNone;

  const Square wk = king_square(pos, strongSide), lk = king_square(pos, weakSide);
  const Square b = square_of(pos, weakSide, BISHOP);
  const Square p = square_of(pos, strongSide, PAWN);
  const Rank rr = relative_rank_of(strongSide, p);
  const int push = pawn_push(strongSide);

  if (rr == 4 && !opposite_colors(b, p)) {
    const int d = distance(p + 3 * push, lk);
    if (d <= 2 && !(d == 0 && lk == wk + 2 * push)) return 24;
    return 48;
  }
  if (rr == 5 && distance(p + 2 * push, lk) <= 1 &&
      (PseudoAttacks[BISHOP][b] & sq_bb(p + push)) && file_distance(b, p) >= 2)
    return 8;
  return ScaleNone;
}

// Bishops of opposite colours, or the defending king on the pawn's path.
int ScaleKBPKB(const Position* pos, Color strongSide) {
  const Color weakSide = strongSide ^ 1;
  const Square p = square_of(pos, strongSide, PAWN);
  const Square sb = square_of(pos, strongSide, BISHOP);
  const Square wb = square_of(pos, weakSide, BISHOP);
  if (king_blocks_bishop_pawn(strongSide, p, sb, king_square(pos, weakSide))) return 0;
  return opposite_colors(sb, wb) ? 0 : ScaleNone;
}

int ScaleKBPKN(const Position* pos, Color strongSide) {
  const Square p = square_of(pos, strongSide, PAWN);
  const Square sb = square_of(pos, strongSide, BISHOP);
  return king_blocks_bishop_pawn(strongSide, p, sb, king_square(pos, strongSide ^ 1)) ? 0
                                                                                      : ScaleNone;
}

// Opposite bishops with two pawns: drawn when king and bishop blockade both.
int ScaleKBPPKB(const Position* pos, Color strongSide) {
  const Color weakSide = strongSide ^ 1;
  const Square sb = square_of(pos, strongSide, BISHOP);
  const Square wb = square_of(pos, weakSide, BISHOP);
  if (!opposite_colors(sb, wb)) return ScaleNone;

  const uint8_t* pawns = piece_list(pos, make_piece(strongSide, PAWN));
  const Square p1 = pawns[0], p2 = pawns[1];
  const Square lk = king_square(pos, weakSide);
  const bool firstAhead = relative_rank_of(strongSide, p1) > relative_rank_of(strongSide, p2);
  const Square ahead = firstAhead ? p1 : p2, behind = firstAhead ? p2 : p1;
  const Square block1 = ahead + pawn_push(strongSide);
  const Square block2 = make_square(file_of(behind), rank_of(ahead));

  switch (file_distance(p1, p2)) {
    case 0:
      if (file_of(lk) == file_of(block1) &&
          relative_rank_of(strongSide, lk) >= relative_rank_of(strongSide, block1) &&
          opposite_colors(lk, sb))
        return 0;
      return ScaleNone;
    case 1: {
      const Bitboard diagonals = bishop_attacks(wb, pieces(pos));
      if (lk == block1 && opposite_colors(lk, sb) &&
          (wb == block2 || (diagonals & sq_bb(block2)) || rank_distance(p1, p2) >= 2))
        return 0;
      if (lk == block2 && opposite_colors(lk, sb) && (wb == block1 || (diagonals & sq_bb(block1))))
        return 0;
      return ScaleNone;
    }
    default:
      return ScaleNone;
  }
}

// No passed pawn and the defending king in front of both pawns.
int ScaleKRPPKRP(const Position* pos, Color strongSide) {
  const Color weakSide = strongSide ^ 1;
  const uint8_t* pawns = piece_list(pos, make_piece(strongSide, PAWN));
  const Square p1 = pawns[0], p2 = pawns[1];
  const Bitboard weakPawns = pieces_cp(pos, weakSide, PAWN);
  if (!(PassedPawnSpan[strongSide][p1] & weakPawns) || !(PassedPawnSpan[strongSide][p2] & weakPawns))
    return ScaleNone;

  const Square lk = king_square(pos, weakSide);
  const Rank r = max_int(relative_rank_of(strongSide, p1), relative_rank_of(strongSide, p2));
  if (file_distance(lk, p1) <= 1 && file_distance(lk, p2) <= 1 && relative_rank_of(strongSide, lk) > r)
    return 7 * r;
  return ScaleNone;
}

// Bishop and pawns against king (and pawns): the wrong rook pawn, and the
// blocked knight pawn fortress.
int ScaleKBPsK(const Position* pos, Color strongSide) {
  const Color weakSide = strongSide ^ 1;
  const Bitboard strongPawns = pieces_cp(pos, strongSide, PAWN);
  const Bitboard weakPawns = pieces_cp(pos, weakSide, PAWN);
  const Square wk = king_square(pos, strongSide), lk = king_square(pos, weakSide);
  const Square bsq = square_of(pos, strongSide, BISHOP);
  const File f = file_of(lsb(strongPawns));

  if ((f == 0 || f == 7) && !(strongPawns & ~FileBB[f])) {
    const Square q = relative_square(strongSide, make_square(f, 7));
    if (opposite_colors(q, bsq) && distance(q, lk) <= 1) return 0;
  }

  if ((f == 1 || f == 6) && !(pieces_p(pos, PAWN) & ~FileBB[f]) &&
      !non_pawn_material_c(pos, weakSide) && weakPawns) {
    // The weak pawn nearest to the weak side's own back rank.
    const Square w = strongSide == WHITE ? msb(weakPawns) : lsb(weakPawns);
    if (relative_rank_of(strongSide, w) == 6 && (strongPawns & sq_bb(w + pawn_push(weakSide))) &&
        (opposite_colors(bsq, w) || popcount(strongPawns) == 1)) {
      const int d = distance(w, lk);
      if (relative_rank_of(strongSide, lk) >= 6 && d <= 2 && d <= distance(w, wk)) return 0;
    }
  }
  return ScaleNone;
}

// Queen against a rook guarded by a pawn next to the king on its second rank.
int ScaleKQKRPs(const Position* pos, Color strongSide) {
  const Color weakSide = strongSide ^ 1;
  const Square wk = king_square(pos, strongSide), lk = king_square(pos, weakSide);
  const Square rsq = square_of(pos, weakSide, ROOK);
  if (relative_rank_of(weakSide, lk) <= 1 && relative_rank_of(weakSide, wk) >= 3 &&
      relative_rank_of(weakSide, rsq) == 2 &&
      (pieces_cp(pos, weakSide, PAWN) & king_attacks(lk) & pawn_attacks(strongSide, rsq)))
    return 0;
  return ScaleNone;
}

// Rook pawns only, all held by the defending king in front of them.
int ScaleKPsK(const Position* pos, Color strongSide) {
  const Color weakSide = strongSide ^ 1;
  const Bitboard strongPawns = pieces_cp(pos, strongSide, PAWN);
  const Square lk = king_square(pos, weakSide);
  if (!(strongPawns & ~(FileABB | FileHBB)) && !(strongPawns & ~PassedPawnSpan[weakSide][lk]))
    return 0;
  return ScaleNone;
}

// Pawn against pawn: with the strong pawn still back (or a rook pawn), the
// result of KPK decides; the weak pawn is ignored.
int ScaleKPKP(const Position* pos, Color strongSide) {
  const Square wk = normalize(pos, strongSide, king_square(pos, strongSide));
  const Square lk = normalize(pos, strongSide, king_square(pos, strongSide ^ 1));
  const Square p = normalize(pos, strongSide, square_of(pos, strongSide, PAWN));
  if (rank_of(p) >= 4 && file_of(p) != 0) return ScaleNone;
  const Color us = stm(pos) == strongSide ? WHITE : BLACK;
  return bitbases_probe(wk, p, lk, us) ? ScaleNone : 0;
}
