#include "eval/pawns.h"

namespace {

#define S(mg, eg) make_score(mg, eg)
constexpr Score Backward = S(8, 27);
constexpr Score Doubled = S(11, 55);
constexpr Score Isolated = S(5, 17);
constexpr Score WeakLever = S(2, 54);
constexpr Score WeakUnopposed = S(15, 25);
// Blocked on the fifth and on the sixth rank.
constexpr Score BlockedPawn[2] = {S(-13, -4), S(-4, 3)};
#undef S

// Connected-pawn bonus by relative rank.
constexpr int Connected[8] = {0, 7, 8, 11, 24, 45, 85, 0};

// Shelter and storm by [distance of the file from the nearer edge][relative
// rank of the pawn], rank 0 meaning no pawn on the file; middle game only.
constexpr int ShelterStrength[4][8] = {
    {-6, 81, 93, 58, 39, 18, 25, 0},
    {-43, 61, 35, -49, -29, -11, -63, 0},
    {-10, 75, 23, -2, 32, 3, -45, 0},
    {-39, -13, -29, -52, -48, -67, -166, 0},
};
constexpr int UnblockedStorm[4][8] = {
    {85, -289, -166, 97, 50, 45, 50, 0},
    {46, -25, 122, 45, 37, -10, 20, 0},
    {-6, 51, 168, 34, -2, -22, -14, 0},
    {-15, -11, 101, 4, 11, -15, -29, 0},
};
// An enemy pawn rammed into our shelter pawn, by the enemy pawn's relative
// rank: {middle game, end game}.
constexpr int BlockedStorm[8][2] = {{0, 0},  {0, 0}, {76, 78}, {-10, 15},
                                    {-7, 10}, {-4, 6}, {-1, 2},  {0, 0}};

template <Color Us>
Score evaluate_pawns(const Position* pos, PawnEntry* e) {
  constexpr Color Them = Us ^ 1;
  constexpr int Up = Us == WHITE ? 8 : -8;
  constexpr int Down = -Up;

  const Bitboard ourPawns = pieces_cp(pos, Us, PAWN);
  const Bitboard theirPawns = pieces_cp(pos, Them, PAWN);
  const Bitboard theirDouble = pawn_double_attacks_bb(Them, theirPawns);

  e->passedBB[Us] = 0;
  e->shelterKingSq[Us] = SQ_NONE;
  e->halfOpenFiles[Us] = 0xFF;
  e->pawnAttackBB[Us] = e->attackSpanBB[Us] = pawn_attacks_bb(Us, ourPawns);
  e->pawnsOnColour[Us][1] = uint8_t(popcount(ourPawns & DarkSquares));
  e->pawnsOnColour[Us][0] = uint8_t(popcount(ourPawns & ~DarkSquares));
  e->blockedPawns += uint8_t(popcount(shift_bb<Up>(ourPawns) & (theirPawns | theirDouble)));

  Score score = 0;
  for (Bitboard b = ourPawns; b;) {
    const Square s = pop_lsb(b);
    const File f = file_of(s);
    const int r = relative_rank_of(Us, s);
    // Squares one step ahead and behind, by shifting so that a pawn on the
    // edge rank (never in a sound position) cannot index past the tables.
    const Bitboard ahead = shift_bb<Up>(sq_bb(s));
    const Bitboard behind = shift_bb<Down>(sq_bb(s));

    e->halfOpenFiles[Us] &= uint8_t(~(1 << f));

    const Bitboard opposed = theirPawns & ForwardFileBB[Us][s];
    const Bitboard blocked = theirPawns & ahead;
    const Bitboard stoppers = theirPawns & PassedPawnSpan[Us][s];
    const Bitboard lever = theirPawns & PawnAttacks[Us][s];
    const Bitboard leverPush = theirPawns & pawn_attacks_bb(Us, ahead);
    const Bitboard doubled = ourPawns & behind;
    const Bitboard neighbours = ourPawns & adjacent_files_bb(f);
    const Bitboard phalanx = neighbours & RankBB[rank_of(s)];
    const Bitboard support = neighbours & pawn_attacks_bb(Them, sq_bb(s));

    // No neighbour level with or behind it, and its advance is stopped or
    // would walk into a lever.
    const bool backward =
        !(neighbours & ~ForwardRanksBB[Us][rank_of(s)]) && (leverPush | blocked);

    if (!backward && !blocked) e->attackSpanBB[Us] |= PawnAttackSpan[Us][s];

    bool passed = stoppers == lever ||
                  (stoppers == leverPush && popcount(phalanx) >= popcount(leverPush)) ||
                  (stoppers == blocked && r >= 4 &&
                   (shift_bb<Up>(support) & ~(theirPawns | theirDouble)));
    passed = passed && !(ourPawns & ForwardFileBB[Us][s]);
    if (passed) e->passedBB[Us] |= sq_bb(s);

    if (support | phalanx) {
      int v = Connected[r] * (2 + (phalanx ? 1 : 0) - (opposed ? 1 : 0)) + 21 * popcount(support);
      score += make_score(v, v * (r - 2) / 4);
    } else if (!neighbours) {
      if (opposed && (ourPawns & ForwardFileBB[Them][s]) && !(theirPawns & adjacent_files_bb(f)))
        score -= Doubled;
      else
        score -= Isolated + (opposed ? 0 : WeakUnopposed);
    } else if (backward) {
      score -= Backward + (opposed ? 0 : WeakUnopposed);
    }

    if (!support) score -= (doubled ? Doubled : 0) + (more_than_one(lever) ? WeakLever : 0);

    if (blocked && (r == 4 || r == 5)) score += BlockedPawn[r - 4];
  }
  return score;
}

// Shelter of our pawns and storm of theirs for a king on k: the three files
// around the king, its file kept off the edge.
template <Color Us>
Score shelter_at(const Position* pos, const PawnEntry* e, Square k) {
  constexpr Color Them = Us ^ 1;

  // Pawns behind the king's rank no longer shelter or storm it.
  const Bitboard ahead = pieces_p(pos, PAWN) & ~ForwardRanksBB[Them][rank_of(k)];
  // An own pawn that can be captured is no shelter.
  const Bitboard ours = ahead & pieces_c(pos, Us) & ~e->pawnAttackBB[Them];
  const Bitboard theirs = ahead & pieces_c(pos, Them);

  Score bonus = make_score(5, 5);
  const File centre = file_of(k) < 1 ? 1 : file_of(k) > 6 ? 6 : file_of(k);
  for (File f = centre - 1; f <= centre + 1; ++f) {
    // The pawn of each side nearest our first rank.
    Bitboard b = ours & FileBB[f];
    const int ourRank = b ? relative_rank_of(Us, Us == WHITE ? lsb(b) : msb(b)) : 0;
    b = theirs & FileBB[f];
    const int theirRank = b ? relative_rank_of(Us, Us == WHITE ? lsb(b) : msb(b)) : 0;

    const int edge = f < 7 - f ? f : 7 - f;
    bonus += make_score(ShelterStrength[edge][ourRank], 0);
    if (ourRank && ourRank == theirRank - 1)
      bonus -= make_score(BlockedStorm[theirRank][0], BlockedStorm[theirRank][1]);
    else
      bonus -= make_score(UnblockedStorm[edge][theirRank], 0);
  }
  return bonus;
}

template <Color Us>
Score do_king_safety(PawnEntry* e, const Position* pos, Square ksq) {
  constexpr int Rights = Us == WHITE ? 1 | 2 : 4 | 8;
  constexpr int ShortRight = Us == WHITE ? 1 : 4, LongRight = Us == WHITE ? 2 : 8;

  e->shelterKingSq[Us] = uint8_t(ksq);
  e->shelterCastling[Us] = uint8_t(pos->st->castlingRights & Rights);

  // King distance to the nearest own pawn, looked for up to five squares away.
  const Bitboard pawns = pieces_cp(pos, Us, PAWN);
  int dist = 6;
  if (pawns) {
    for (int d = 1; d <= 5; ++d)
      if (DistanceRingBB[ksq][d] & pawns) {
        dist = d;
        break;
      }
  }

  // While castling is possible the king may still reach a better shelter;
  // ties keep the earlier candidate.
  Score best = make_score(-32001, 0);
  Score s = shelter_at<Us>(pos, e, ksq);
  if (mg_value(s) > mg_value(best)) best = s;
  if (pos->st->castlingRights & ShortRight) {
    s = shelter_at<Us>(pos, e, relative_square(Us, SQ_G1));
    if (mg_value(s) > mg_value(best)) best = s;
  }
  if (pos->st->castlingRights & LongRight) {
    s = shelter_at<Us>(pos, e, relative_square(Us, SQ_C1));
    if (mg_value(s) > mg_value(best)) best = s;
  }
  return best - make_score(0, 16 * dist);
}

}  // namespace

Score do_king_safety_white(PawnEntry* entry, const Position* pos, Square ksq) {
  return do_king_safety<WHITE>(entry, pos, ksq);
}
Score do_king_safety_black(PawnEntry* entry, const Position* pos, Square ksq) {
  return do_king_safety<BLACK>(entry, pos, ksq);
}

void pawn_entry_fill(const Position* pos, PawnEntry* e, Key key) {
  e->key = key;
  e->blockedPawns = 0;
  Score white = evaluate_pawns<WHITE>(pos, e);
  Score black = evaluate_pawns<BLACK>(pos, e);
  e->structureScore = white - black;
  e->openFileCount = uint8_t(popcount(e->halfOpenFiles[WHITE] & e->halfOpenFiles[BLACK]));
  e->passedTotal = uint8_t(popcount(e->passedBB[WHITE] | e->passedBB[BLACK]));
}
