/*
 * Scores a position for the side to move, from hand-written terms, a neural network or a choice
 * between them. The entry point picks the source, damps the value by the fifty-move count and
 * clamps it. On the classical path a context carries the shared state: pawn and king attack maps
 * come first, the piece passes add attacks, mobility and king-attack counts, and the king,
 * passed-pawn, threat and space terms read the result, so both colours' piece passes must be
 * finished before them. Terms are taken as White minus Black, and the sign is turned to the side
 * to move at the very end.
 */
#include "eval/evaluate.h"

#include "endgame/endgame.h"
#include "eval/material.h"
#include "eval/pawns.h"
#include "nnue/nnue.h"

namespace {

constexpr Value Tempo = 28;
constexpr Value LazyThreshold1 = 1400, LazyThreshold2 = 1300;
constexpr int PhaseMidgame = 128;
// Scales are in 64ths of the end-game score, so 64 leaves it unchanged. The no-opinion value 255
// lies outside the scaling range and must be replaced before it reaches the blend.
constexpr int ScaleNormal = 64, ScaleNoOpinion = ScaleNone;
// Space only pays while enough pieces remain to use it.
constexpr int SpaceThreshold = 12222;
// A static value must stay below the tablebase-win range.
constexpr Value EvalBound = VALUE_WIN_FLOOR - 1;

constexpr Bitboard FileCBB = FileABB << 2, FileDBB = FileABB << 3, FileEBB = FileABB << 4,
                   FileFBB = FileABB << 5;
constexpr Bitboard QueenSide = FileABB | (FileABB << 1) | FileCBB | FileDBB;
constexpr Bitboard KingSide = ~QueenSide;
constexpr Bitboard CenterFiles = FileCBB | FileDBB | FileEBB | FileFBB;
constexpr Bitboard SideFiles = ~CenterFiles;
constexpr Bitboard Center = (FileDBB | FileEBB) & ((Rank1BB << 24) | (Rank1BB << 32));

// Both ends are inclusive and counted from zero, so ranks_bb(3, 5) covers the fourth to sixth
// ranks. An empty range, from above to, gives an empty set.
constexpr Bitboard ranks_bb(int from, int to) {
  Bitboard b = 0;
  for (int r = from; r <= to; ++r) b |= Rank1BB << (8 * r);
  return b;
}

// Files counted as the king's flank, by the king's file.
constexpr Bitboard KingFlank[8] = {QueenSide ^ FileDBB, QueenSide,   QueenSide, CenterFiles,
                                   CenterFiles,         KingSide,    KingSide,  KingSide ^ FileEBB};

#define S(mg, eg) make_score(mg, eg)

// Mobility by [piece type - knight][number of squares in the mobility zone].
constexpr Score MobilityBonus[4][32] = {
    {S(-62, -81), S(-53, -56), S(-12, -31), S(-4, -16), S(3, 5), S(13, 11), S(22, 17), S(28, 20),
     S(33, 25)},
    {S(-48, -59), S(-20, -23), S(16, -3), S(26, 13), S(38, 24), S(51, 42), S(55, 54), S(63, 57),
     S(63, 65), S(68, 73), S(81, 78), S(81, 86), S(91, 88), S(98, 97)},
    {S(-60, -78), S(-20, -17), S(2, 23), S(3, 39), S(3, 70), S(11, 99), S(22, 103), S(31, 121),
     S(40, 134), S(40, 139), S(41, 158), S(48, 164), S(57, 168), S(57, 169), S(62, 172)},
    {S(-30, -48), S(-12, -30), S(-8, -7),   S(-9, 19),   S(20, 40),   S(23, 55),   S(23, 59),
     S(35, 75),   S(38, 78),   S(53, 96),   S(64, 96),   S(65, 100),  S(65, 121),  S(66, 127),
     S(67, 131),  S(67, 133),  S(72, 136),  S(72, 141),  S(77, 147),  S(79, 150),  S(93, 151),
     S(108, 168), S(108, 168), S(108, 171), S(110, 182), S(114, 182), S(114, 192), S(116, 219)},
};

// Pieces.
constexpr Score KnightOutpost = S(56, 34);
constexpr Score BishopOutpost = S(31, 23);
constexpr Score BadOutpost = S(-7, 36);
constexpr Score ReachableOutpost = S(31, 22);
constexpr Score MinorBehindPawn = S(18, 3);
constexpr Score KnightKingProtector = S(8, 9);
constexpr Score BishopKingProtector = S(6, 9);
constexpr Score BishopPawns = S(3, 7);
constexpr Score BishopXRayPawns = S(4, 5);
constexpr Score BishopOnKingRing = S(24, 0);
constexpr Score LongDiagonalBishop = S(45, 0);
constexpr Score CorneredBishop = S(50, 50);
constexpr Score RookOnKingRing = S(16, 0);
constexpr Score RookOnQueenFile = S(6, 11);
constexpr Score RookOnFile[2] = {S(19, 7), S(48, 27)};  // semi-open, open
constexpr Score TrappedRook = S(55, 13);
constexpr Score WeakQueen = S(56, 15);

constexpr int KingAttackWeights[8] = {0, 0, 81, 52, 44, 10, 0, 0};

// King.
constexpr Score PawnlessFlank = S(17, 95);
constexpr Score FlankAttacks = S(8, 0);

// Threats, by the type of the attacked piece.
constexpr Score ThreatByMinor[8] = {S(0, 0),   S(5, 32),   S(55, 41), S(77, 56),
                                    S(89, 119), S(79, 162), S(0, 0),   S(0, 0)};
constexpr Score ThreatByRook[8] = {S(0, 0),  S(3, 44),  S(37, 68), S(42, 60),
                                   S(0, 39), S(58, 43), S(0, 0),   S(0, 0)};
constexpr Score ThreatByKing = S(24, 89);
constexpr Score Hanging = S(69, 36);
constexpr Score WeakQueenProtection = S(14, 0);
constexpr Score RestrictedPiece = S(7, 7);
constexpr Score ThreatBySafePawn = S(173, 94);
constexpr Score ThreatByPawnPush = S(48, 39);
constexpr Score KnightOnQueen = S(16, 11);
constexpr Score SliderOnQueen = S(60, 18);

// Passed pawns, by relative rank and by file.
constexpr int PassedRankMg[8] = {0, 9, 15, 17, 64, 171, 277, 0};
constexpr int PassedRankEg[8] = {0, 28, 31, 39, 70, 177, 260, 0};
// Subtracted from a passer's bonus, so central passers lose the most and those on the edge files
// lose nothing.
constexpr Score PassedFile[8] = {S(0, 0),   S(11, 8), S(22, 16), S(33, 24),
                                 S(33, 24), S(22, 16), S(11, 8), S(0, 0)};

#undef S

inline int abs_int(int x) { return x < 0 ? -x : x; }
inline int min_int(int a, int b) { return a < b ? a : b; }
// Gives 0 for 0, so an adjustment multiplied by it can't push an exactly level score to either
// side.
inline int sign_int(int x) { return (x > 0) - (x < 0); }

// Compares the mean of both halves with a margin that grows with the material left. With 6400 of
// piece material and a threshold of 1400 the margin is 1500, so halves of 1600 and 1402 (mean
// 1501) exit while 1600 and 1400 do not.
inline bool lazy_exit(Score score, Value threshold, int npm) {
  return abs_int(mg_value(score) + eg_value(score)) / 2 > threshold + npm / 64;
}

// Attack maps and king zone of one colour, from the pawns and the king; the
// piece terms add their own attacks on top.
template <Color Us>
void init_context(const Position* pos, EvalContext* ctx) {
  constexpr Color Them = Us ^ 1;
  constexpr int Down = Us == WHITE ? -8 : 8;
  // Our second and third ranks.
  constexpr Bitboard LowRanks =
      Us == WHITE ? (Rank1BB << 8) | (Rank1BB << 16) : (Rank8BB >> 8) | (Rank8BB >> 16);

  const Bitboard ourPawns = pieces_cp(pos, Us, PAWN);
  const Bitboard doublePawnAttacks = pawn_double_attacks_bb(Us, ourPawns);
  // A pawn with any piece directly in front of it, or one still on our second or third rank. Their
  // squares are taken out of the mobility zone, since a piece gains little from being able to go
  // there.
  const Bitboard lowPawns = ourPawns & (shift_bb<Down>(pieces(pos)) | LowRanks);
  const Square ksq = king_square(pos, Us);

  ctx->mobilityZone[Us] = ~(lowPawns | pieces_cpp(pos, Us, KING, QUEEN) |
                            blockers_for_king(pos, Us) | ctx->pawns->pawnAttackBB[Them]);

  ctx->attacked[Us][KING] = king_attacks(ksq);
  ctx->attacked[Us][PAWN] = ctx->pawns->pawnAttackBB[Us];
  ctx->attacked[Us][0] = ctx->attacked[Us][KING] | ctx->attacked[Us][PAWN];
  // At this stage a square counts as attacked twice if two pawns cover it, or the king and a pawn
  // do. The piece passes extend this set, so it has to be seeded before they run.
  ctx->attackedTwice[Us] = doublePawnAttacks | (ctx->attacked[Us][KING] & ctx->attacked[Us][PAWN]);

  // A king on the edge gets a full 3x3 zone, shifted inward.
  const File kf = file_of(ksq) < 1 ? 1 : file_of(ksq) > 6 ? 6 : file_of(ksq);
  const Rank kr = rank_of(ksq) < 1 ? 1 : rank_of(ksq) > 6 ? 6 : rank_of(ksq);
  // With the king on g1 the centre moves to g2 and the zone is f1 to h3. A king on a1 gets b2 as
  // its centre, and so a1 to c3.
  const Square centre = make_square(kf, kr);
  ctx->kingZone[Us] = king_attacks(centre) | sq_bb(centre);

  // Counts the zone squares hit by enemy pawns, not the pawns themselves. It is taken before the
  // zone is trimmed below, so a square our pawns defend twice still counts here but no longer for
  // the enemy pieces.
  ctx->kingAttackerCount[Them] = popcount(ctx->kingZone[Us] & ctx->pawns->pawnAttackBB[Them]);
  ctx->kingAttackerWeight[Them] = 0;
  ctx->kingAdjacentAttacks[Them] = 0;

  // Squares our pawns defend twice are not worth attacking.
  ctx->kingZone[Us] &= ~doublePawnAttacks;
}

// Knights, bishops, rooks or queens of one colour: placement terms returned,
// mobility and attack maps written into the context.
template <Color Us, PieceType Pt>
Score eval_pieces_t(const Position* pos, EvalContext* ctx) {
  constexpr Color Them = Us ^ 1;
  constexpr int Down = Us == WHITE ? -8 : 8;
  constexpr Bitboard OutpostRanks = Us == WHITE ? ranks_bb(3, 5) : ranks_bb(2, 4);

  const Square ksq = king_square(pos, Us);
  const Bitboard blockers = blockers_for_king(pos, Us);
  const Piece pc = make_piece(Us, Pt);
  const uint8_t* list = piece_list(pos, pc);
  const int count = piece_count(pos, pc);
  Score score = 0;

  // Sets shared by all pieces of the kind (unused ones cost nothing).
  const Bitboard behindPawns = shift_bb<Down>(pieces_p(pos, PAWN));
  // An outpost lies on the fourth to sixth ranks from our side, is either defended by our pawn or
  // directly behind a pawn of any colour, and is outside the squares enemy pawns could come to
  // attack.
  const Bitboard outposts = OutpostRanks & (ctx->attacked[Us][PAWN] | behindPawns) &
                            ~ctx->pawns->attackSpanBB[Them];
  const Bitboard targets = pieces_c(pos, Them) & ~pieces_p(pos, PAWN);
  const Bitboard blockedOwn = pieces_cp(pos, Us, PAWN) & shift_bb<Down>(pieces(pos));

  // Cleared here and rebuilt piece by piece, so a side without this kind of piece ends with an
  // empty map. The union in entry 0 is not cleared, which is why the pass should run once per kind
  // and colour.
  ctx->attacked[Us][Pt] = 0;

  for (int i = 0; i < count; ++i) {
    const Square s = list[i];
    const Bitboard bbS = sq_bb(s);

    // Bishops look through queens, rooks through queens and their own rooks:
    // batteries count as attacks.
    Bitboard b = Pt == BISHOP ? bishop_attacks(s, pieces(pos) ^ pieces_p(pos, QUEEN))
               : Pt == ROOK   ? rook_attacks(s, pieces(pos) ^ pieces_p(pos, QUEEN) ^
                                                    pieces_cp(pos, Us, ROOK))
                              : attacks_bb(Pt, s, pieces(pos));
    // A piece shielding its king may move only along the line to it.
    if (blockers & bbS) b &= LineBB[ksq][s];
    // A bishop's diagonals as only the pawns shape them.
    const Bitboard pawnLines = Pt == BISHOP ? bishop_attacks(s, pieces_p(pos, PAWN)) : 0;

    // The overlap has to be taken before this piece's attacks join the union. In the other order
    // the piece would overlap with itself and each square it hits would look doubly attacked.
    ctx->attackedTwice[Us] |= ctx->attacked[Us][0] & b;
    ctx->attacked[Us][Pt] |= b;
    ctx->attacked[Us][0] |= b;

    // Direct hits on the zone feed the enemy king's danger score later, while a rook or bishop
    // merely lined up with the zone gets a small fixed bonus instead. A piece can't earn both. The
    // count and weight are multiplied together in the king term, so two attackers weighing 81 and
    // 44 give 2 * 125 = 250.
    if (b & ctx->kingZone[Them]) {
      ctx->kingAttackerCount[Us]++;
      ctx->kingAttackerWeight[Us] += KingAttackWeights[Pt];
      ctx->kingAdjacentAttacks[Us] += popcount(b & ctx->attacked[Them][KING]);
    } else if (Pt == ROOK && (FileBB[file_of(s)] & ctx->kingZone[Them])) {
      score += RookOnKingRing;
    } else if (Pt == BISHOP && (pawnLines & ctx->kingZone[Them])) {
      score += BishopOnKingRing;
    }

    // The zone leaves out the squares enemy pawns cover, so a piece is credited just for moves a
    // pawn can't punish. Squares held by our own other pieces do count, because the attack set
    // includes them.
    const int mob = popcount(b & ctx->mobilityZone[Us]);
    ctx->mobility[Us] += MobilityBonus[Pt - KNIGHT][mob];

    if constexpr (Pt == KNIGHT || Pt == BISHOP) {
      if constexpr (Pt == KNIGHT) {
        // A knight on a wing outpost with nothing to attack there is poorly
        // placed, however safe.
        if ((outposts & SideFiles & bbS) && !(b & targets) &&
            !more_than_one(targets & ((bbS & QueenSide) ? QueenSide : KingSide)))
          score += BadOutpost;
        else if (outposts & bbS)
          score += KnightOutpost;
        else if (b & outposts & ~pieces_c(pos, Us))
          score += ReachableOutpost;
      } else {
        if (outposts & bbS) score += BishopOutpost;
      }

      if (behindPawns & bbS) score += MinorBehindPawn;

      // The cost grows with each king step of distance: a knight three steps from its king loses
      // (24, 27).
      score -= (Pt == KNIGHT ? KnightKingProtector : BishopKingProtector) * distance(s, ksq);

      if constexpr (Pt == BISHOP) {
        constexpr int Up = -Down;
        const int onColour = ctx->pawns->pawnsOnColour[Us][(DarkSquares & bbS) ? 1 : 0];
        // The pawns on the bishop's colour are weighted by our blocked centre pawns, plus one if
        // no pawn defends the bishop. Four such pawns, an undefended bishop and two blocked centre
        // pawns give 4 * (1 + 2) = 12 units, or (36, 84). A defended bishop with no blocked centre
        // pawns loses nothing.
        score -= BishopPawns * onColour *
                 (!(ctx->attacked[Us][PAWN] & bbS) + popcount(blockedOwn & CenterFiles));

        // Uses the empty-board diagonals, so enemy pawns count even when something stands in
        // between.
        score -= BishopXRayPawns * popcount(PseudoAttacks[BISHOP][s] & pieces_cp(pos, Them, PAWN));

        // Two of d4, e4, d5 and e5 must be in view with only pawns as obstacles, which needs a
        // long diagonal. A bishop on b2 qualifies while c3 and d4 hold no pawn; a piece on either
        // square does not matter.
        if (more_than_one(pawnLines & Center))
          score += LongDiagonalBishop;

        // In Chess960 a bishop in its corner behind its own pawn may never
        // get out.
        if (pos->chess960 &&
            (s == relative_square(Us, SQ_A1) || s == relative_square(Us, SQ_H1))) {
          // The step points diagonally inward: from a1 to b2, from h1 to g2, and likewise upside
          // down for Black. With our pawn on b2, the penalty is fourfold if b3 is occupied, since
          // the pawn can't advance, double if our pawn is on c3, and single otherwise.
          const int d = Up + (file_of(s) == 0 ? 1 : -1);
          const Piece ownPawn = make_piece(Us, PAWN);
          if (piece_on(pos, s + d) == ownPawn)
            score -= CorneredBishop * (!is_empty(pos, s + d + Up)          ? 4
                                       : piece_on(pos, s + 2 * d) == ownPawn ? 2
                                                                             : 1);
        }
      }
    }

    if constexpr (Pt == ROOK) {
      const File f = file_of(s);
      // Queens of both colours count, and so do pieces standing between, because the whole file is
      // tested.
      if (FileBB[f] & pieces_p(pos, QUEEN)) score += RookOnQueenFile;

      if (ctx->pawns->halfOpenFiles[Us] & (1 << f)) {
        // The file has no pawn of ours at this point. The index is 1 when it has none of theirs
        // either, which selects the open-file bonus.
        score += RookOnFile[(ctx->pawns->halfOpenFiles[Them] >> f) & 1];
      } else if (mob <= 3) {
        // Shut in between the king and the nearer edge.
        const File kf = file_of(ksq);
        // True when the rook is on the edge side of the king. King g1 and rook h1 match (king not
        // on a to d, rook not left of it), as do king b1 and rook a1; king f1 and rook a1 do not.
        // The penalty doubles once this side has no castling right left, because castling can no
        // longer free the rook.
        if ((kf < 4) == (f < kf))
          score -= TrappedRook * (can_castle(pos, Us == WHITE ? 1 | 2 : 4 | 8) ? 1 : 2);
      }
    }

    if constexpr (Pt == QUEEN) {
      Bitboard pinners;
      // Just rooks and bishops are passed as sliders: a queen lined up with the enemy queen is not
      // penalised. The pinners are a required output and are not used.
      if (slider_blockers(pos, pieces_cpp(pos, Them, ROOK, BISHOP), s, &pinners))
        score -= WeakQueen;
    }
  }
  return score;
}

template <Color Us>
Score eval_king_t(const Position* pos, EvalContext* ctx) {
  constexpr Color Them = Us ^ 1;
  constexpr Bitboard Camp = Us == WHITE ? ranks_bb(0, 4) : ranks_bb(3, 7);
  constexpr int Rights = Us == WHITE ? 1 | 2 : 4 | 8;

  const Square ksq = king_square(pos, Us);
  PawnEntry* pe = ctx->pawns;
  const Bitboard(&att)[2][8] = ctx->attacked;

  const uint8_t castling = uint8_t(pos->st->castlingRights & Rights);
  // The pawn entry is shared by positions with the same pawns, but the shelter also depends on the
  // king square and our castling rights. The cached score is therefore reused only while both
  // still match.
  if (pe->shelterKingSq[Us] != ksq || pe->shelterCastling[Us] != castling)
    pe->shelterScore[Us] = Us == WHITE ? do_king_safety_white(pe, pos, ksq)
                                       : do_king_safety_black(pe, pos, ksq);
  const Score shelter = pe->shelterScore[Us];
  Score score = shelter;

  // Attacked by them and defended at most once, and then only by our king
  // or queen.
  const Bitboard weak = att[Them][0] & ~ctx->attackedTwice[Us] &
                        (~att[Us][0] | att[Us][KING] | att[Us][QUEEN]);
  // Checking squares the enemy can use without losing the checker.
  const Bitboard safe = ~pieces_c(pos, Them) & (~att[Us][0] | (weak & ctx->attackedTwice[Them]));

  // Our queen is lifted off the board so that it doesn't count as cover: lines running through it
  // can still carry a check.
  const Bitboard occ = pieces(pos) ^ pieces_cp(pos, Us, QUEEN);
  const Bitboard rookLines = rook_attacks(ksq, occ);
  const Bitboard bishopLines = bishop_attacks(ksq, occ);

  int danger = 0;
  Bitboard unsafeChecks = 0;

  // A safe check adds a fixed amount, more if there is a choice of squares. The other check
  // squares of the same piece type are collected only if no safe one exists, and are charged at a
  // lower rate per square further down.
  const Bitboard rookChecks = rookLines & att[Them][ROOK] & safe;
  if (rookChecks)
    danger += more_than_one(rookChecks) ? 1897 : 1084;
  else
    unsafeChecks |= rookLines & att[Them][ROOK];

  // Squares that already gave a safe rook check are left out, as are those our queen guards. The
  // bishop checks below leave out these queen checks in turn, so one square is not charged twice
  // along this chain. Queen checks that fail the test are dropped instead of joining the unsafe
  // ones.
  const Bitboard queenChecks = (rookLines | bishopLines) & att[Them][QUEEN] & safe &
                               ~att[Us][QUEEN] & ~rookChecks;
  if (queenChecks) danger += more_than_one(queenChecks) ? 1119 : 772;

  const Bitboard bishopChecks = bishopLines & att[Them][BISHOP] & safe & ~queenChecks;
  if (bishopChecks)
    danger += more_than_one(bishopChecks) ? 967 : 645;
  else
    unsafeChecks |= bishopLines & att[Them][BISHOP];

  const Bitboard knightChecks = knight_attacks(ksq) & att[Them][KNIGHT];
  if (knightChecks & safe)
    danger += more_than_one(knightChecks & safe) ? 1283 : 792;
  else
    unsafeChecks |= knightChecks;

  // The flank depends on the king's file: a to c for a king on a, c to f for one on d or e, e to h
  // for one on g. The camp mask then keeps the five ranks nearest our side.
  const Bitboard kingFlank = KingFlank[file_of(ksq)];
  const Bitboard flank = kingFlank & Camp;
  // Squares attacked twice count double: ten attacked squares, four of them twice, give 14. That
  // number enters the danger squared, as 3 * 14 * 14 / 8 = 73, and is charged once more linearly
  // at the end.
  const int flankAttacks = popcount(att[Them][0] & flank) +
                           popcount(att[Them][0] & flank & ctx->attackedTwice[Them]);
  const int flankDefence = popcount(att[Us][0] & flank);

  // The sum mixes attack counts with relief terms, the largest being 873 when the enemy has no
  // queen. It reads the mobility and attack maps of both sides, so it is meaningful only after the
  // piece passes of both colours.
  danger += ctx->kingAttackerCount[Them] * ctx->kingAttackerWeight[Them] +
            185 * popcount(ctx->kingZone[Us] & weak) + 148 * popcount(unsafeChecks) +
            98 * popcount(blockers_for_king(pos, Us)) + 69 * ctx->kingAdjacentAttacks[Them] +
            3 * flankAttacks * flankAttacks / 8 +
            mg_value(ctx->mobility[Them] - ctx->mobility[Us]) - 4 * flankDefence -
            (pieces_cp(pos, Them, QUEEN) ? 0 : 873) -
            ((att[Us][KNIGHT] & att[Us][KING]) ? 100 : 0) - mg_value(shelter) * 6 / 8 + 37;

  // Quadratic, so that attacks only count once several come together. The
  // square is taken wide: a board of promoted pieces could overflow it.
  if (danger > 100)
    score -= make_score(int(int64_t(danger) * danger / 4096), danger / 16);

  if (!(pieces_p(pos, PAWN) & kingFlank)) score -= PawnlessFlank;

  score -= FlankAttacks * flankAttacks;
  return score;
}

template <Color Us>
Score eval_threats_t(const Position* pos, const EvalContext* ctx) {
  constexpr Color Them = Us ^ 1;
  constexpr int Up = Us == WHITE ? 8 : -8;
  constexpr Bitboard Rank3 = Us == WHITE ? Rank1BB << 16 : Rank8BB >> 16;

  const Bitboard(&att)[2][8] = ctx->attacked;
  const Bitboard nonPawnEnemies = pieces_c(pos, Them) & ~pieces_p(pos, PAWN);
  // A square the enemy holds firmly: a pawn covers it, or the enemy attacks it twice and we don't.
  // Enemy pieces we attack elsewhere count as weak. Defended ones are kept apart because a minor
  // piece may still threaten them, while our rooks and king are credited for weak targets alone.
  const Bitboard stronglyProtected =
      att[Them][PAWN] | (ctx->attackedTwice[Them] & ~ctx->attackedTwice[Us]);
  const Bitboard defended = nonPawnEnemies & stronglyProtected;
  const Bitboard weak = pieces_c(pos, Them) & ~stronglyProtected & att[Us][0];
  Score score = 0;

  if (defended | weak) {
    Bitboard b = (defended | weak) & (att[Us][KNIGHT] | att[Us][BISHOP]);
    while (b) score += ThreatByMinor[type_of_piece(piece_on(pos, pop_lsb(b)))];

    b = weak & att[Us][ROOK];
    while (b) score += ThreatByRook[type_of_piece(piece_on(pos, pop_lsb(b)))];

    if (weak & att[Us][KING]) score += ThreatByKing;

    // A weak piece hangs if the enemy doesn't cover it at all, or if it is not a pawn and we
    // attack it twice. It can collect this on top of the threat bonuses above.
    b = ~att[Them][0] | (nonPawnEnemies & ctx->attackedTwice[Us]);
    score += Hanging * popcount(weak & b);

    score += WeakQueenProtection * popcount(weak & att[Them][QUEEN]);
  }

  // Squares the enemy covers, but not strongly, and we contest.
  const Bitboard restricted = att[Them][0] & ~stronglyProtected & att[Us][0];
  score += RestrictedPiece * popcount(restricted);

  const Bitboard safe = ~att[Them][0] | att[Us][0];
  Bitboard b = pieces_cp(pos, Us, PAWN) & safe;
  b = pawn_attacks_bb(Us, b) & nonPawnEnemies;
  // Counts the pieces under attack, not the attacking pawns: two pawns hitting the same knight
  // score once, and one pawn forking two pieces scores twice.
  score += ThreatBySafePawn * popcount(b);

  // Pawn pushes, double ones included, to squares where the pawn survives.
  b = shift_bb<Up>(pieces_cp(pos, Us, PAWN)) & ~pieces(pos);
  // A pawn that has just reached our third rank by a single push started on the second, so one
  // more step is its double push. Both squares must be empty, since the first step was already
  // filtered.
  b |= shift_bb<Up>(b & Rank3) & ~pieces(pos);
  b &= ~att[Them][PAWN] & safe;
  b = pawn_attacks_bb(Us, b) & nonPawnEnemies;
  score += ThreatByPawnPush * popcount(b);

  // Squares from which the lone enemy queen could be hit safely.
  if (piece_count(pos, make_piece(Them, QUEEN)) == 1) {
    const Square q = square_of(pos, Them, QUEEN);
    const int factor = pieces_cp(pos, Us, QUEEN) ? 1 : 2;
    const Bitboard safeQ =
        ctx->mobilityZone[Us] & ~pieces_cp(pos, Us, PAWN) & ~stronglyProtected;

    b = att[Us][KNIGHT] & knight_attacks(q);
    score += KnightOnQueen * factor * popcount(b & safeQ);

    b = (att[Us][BISHOP] & bishop_attacks(q, pieces(pos))) |
        (att[Us][ROOK] & rook_attacks(q, pieces(pos)));
    // Sliders need a square we attack twice: one attack is the slider's own, so a second one backs
    // it up when it arrives. Knights are spared this condition.
    score += SliderOnQueen * factor * popcount(b & safeQ & ctx->attackedTwice[Us]);
  }
  return score;
}

template <Color Us>
Score eval_passed_t(const Position* pos, const EvalContext* ctx) {
  constexpr Color Them = Us ^ 1;
  constexpr int Up = Us == WHITE ? 8 : -8;
  constexpr int Down = -Up;

  const Square ourKing = king_square(pos, Us);
  const Square theirKing = king_square(pos, Them);
  Bitboard b = ctx->pawns->passedBB[Us];
  Score score = 0;

  // A passer rammed by an enemy pawn only counts while a neighbour can come
  // up beside it.
  const Bitboard blockedPassers = b & shift_bb<Down>(pieces_cp(pos, Them, PAWN));
  if (blockedPassers) {
    // The squares our pawns could step to, unless an enemy piece stands there or the enemy attacks
    // it twice without any attack of ours. Shifting them sideways marks the passers they would
    // support: with White pawns on d5 and c4 and a Black pawn on d6, c5 is a helper square and the
    // d5 passer is kept.
    const Bitboard helpers = shift_bb<Up>(pieces_cp(pos, Us, PAWN)) & ~pieces_c(pos, Them) &
                             (~ctx->attackedTwice[Them] | ctx->attacked[Us][0]);
    b &= ~blockedPassers | shift_bb<-1>(helpers) | shift_bb<1>(helpers);
  }

  while (b) {
    const Square s = pop_lsb(b);
    const int r = relative_rank_of(Us, s);
    int mg = PassedRankMg[r], eg = PassedRankEg[r];

    // r < 7 keeps the squares ahead on the board even for a pawn on its
    // last rank, which a sound position never has.
    if (r >= 3 && r < 7) {
      // The weight rises from 2 on our fourth rank through 7 and 12 to 17 on the seventh, so king
      // distance and a free path matter more the closer the pawn is to queening.
      const int w = 5 * r - 13;
      const Square blockSq = s + Up;

      // Measures the kings' race to the square in front of the pawn, with distances capped at 5.
      // On the sixth rank, with their king 5 away and ours 2, it is (5 * 19 / 4 - 2 * 2) * 12 =
      // (23 - 4) * 12 = 228.
      eg += (min_int(distance(blockSq, theirKing), 5) * 19 / 4 -
             min_int(distance(blockSq, ourKing), 5) * 2) * w;
      // A pawn on the seventh is left out because the second square ahead would be off the board.
      if (r != 6) eg -= min_int(distance(blockSq + Up, ourKing), 5) * w;

      if (is_empty(pos, blockSq)) {
        const Bitboard squaresToQueen = ForwardFileBB[Us][s];
        Bitboard unsafe = PassedPawnSpan[Us][s];
        // A heavy piece behind the pawn covers its path.
        const Bitboard behind = ForwardFileBB[Them][s] & pieces_pp(pos, ROOK, QUEEN);
        // With an enemy rook or queen behind the pawn the whole span stays unsafe; otherwise just
        // the squares the enemy attacks do. Pieces between the pawn and the heavy piece are not
        // looked at.
        if (!(pieces_c(pos, Them) & behind)) unsafe &= ctx->attacked[Them][0];

        int k = !unsafe                    ? 35
                : !(unsafe & squaresToQueen) ? 20
                : !(unsafe & sq_bb(blockSq)) ? 9
                                             : 0;
        // Support adds 5 on top of the path bonus. On the sixth rank, a clear run to promotion
        // with attacks elsewhere in the span and our rook behind gives (20 + 5) * 12 = 300 to both
        // halves.
        if ((pieces_c(pos, Us) & behind) || (ctx->attacked[Us][0] & sq_bb(blockSq))) k += 5;

        mg += k * w;
        eg += k * w;
      }
    }
    score += make_score(mg, eg) - PassedFile[file_of(s)];
  }
  return score;
}

template <Color Us>
Score eval_space_t(const Position* pos, const EvalContext* ctx) {
  constexpr Color Them = Us ^ 1;
  constexpr int Down = Us == WHITE ? -8 : 8;
  constexpr Bitboard SpaceMask = CenterFiles & (Us == WHITE ? ranks_bb(1, 3) : ranks_bb(4, 6));

  if (non_pawn_material(pos) < SpaceThreshold) return 0;

  const Bitboard safe =
      SpaceMask & ~pieces_cp(pos, Us, PAWN) & ~ctx->attacked[Them][PAWN];
  Bitboard behind = pieces_cp(pos, Us, PAWN);
  // The two shifts together mark the pawn's own square and three more behind it: a White pawn on
  // e5 yields e5 and e4 first, then e3 and e2.
  behind |= shift_bb<Down>(behind);
  behind |= shift_bb<Down + Down>(behind);

  // A safe square behind our pawns counts twice if the enemy doesn't attack it. The weight enters
  // squared: 12 points with 16 pieces and 2 blocked pawns give 12 * 15 * 15 / 16 = 168.
  const int bonus = popcount(safe) + popcount(behind & safe & ~ctx->attacked[Them][0]);
  const int weight = popcount(pieces_c(pos, Us)) - 3 + min_int(ctx->pawns->blockedPawns, 9);
  return make_score(bonus * weight * weight / 16, 0);
}

// Pulls both halves toward zero when the position looks hard to win (or
// pushes the end game away from zero when it looks easy).
void winnable(const Position* pos, const EvalContext* ctx, Score score, int* mgOut, int* egOut) {
  const Square wk = king_square(pos, WHITE), bk = king_square(pos, BLACK);
  const Bitboard pawns = pieces_p(pos, PAWN);

  const int outflanking = file_distance(wk, bk) - rank_distance(wk, bk);
  const bool bothFlanks = (pawns & QueenSide) && (pawns & KingSide);
  const bool almostUnwinnable = outflanking < 0 && !bothFlanks;
  const bool infiltration = rank_of(wk) > 3 || rank_of(bk) < 4;

  // Take kings on g1 and g8, eight pawns on both flanks, no passers and pieces still on: 96 - 63 +
  // 21 - 110 = -56. A middle-game score of 60 then moves by -56 + 50 to 54, and an end-game score
  // of 40 drops to 0.
  const int complexity = 9 * ctx->pawns->passedTotal + 12 * popcount(pawns) + 9 * outflanking +
                         21 * bothFlanks + 24 * infiltration + 51 * (non_pawn_material(pos) == 0) -
                         43 * almostUnwinnable - 110;

  int mg = mg_value(score), eg = eg_value(score);
  // The middle game only moves toward zero; the end game may also move away.
  int u = complexity + 50;
  u = u > 0 ? 0 : u < -abs_int(mg) ? -abs_int(mg) : u;
  // The lower limit stops the reduction at zero, so the end-game score can shrink to nothing but
  // not change sides.
  const int v = complexity > -abs_int(eg) ? complexity : -abs_int(eg);
  *mgOut = mg + sign_int(mg) * u;
  *egOut = eg + sign_int(eg) * v;
}

int scale_factor(const Position* pos, const EvalContext* ctx, int eg) {
  // The side ahead in the end game is the one whose winning chances are scaled. A score of exactly
  // 0 selects Black, which is harmless because the scale then multiplies zero.
  const Color strongSide = eg > 0 ? WHITE : BLACK;
  const Color weakSide = strongSide ^ 1;
  const MaterialEntry* me = ctx->material;

  int scale = ScaleNoOpinion;
  if (me->scaleFuncIndex[strongSide])
    scale = endgame_funcs[me->scaleFuncIndex[strongSide]](pos, strongSide);
  // A scaling function that declines hands over to the default from the material entry. Any result
  // other than the normal 64 is final; the drawish patterns below refine just the normal case,
  // including when a function itself returned 64.
  if (scale == ScaleNoOpinion) scale = me->defaultScale[strongSide];
  if (scale != ScaleNormal) return scale;

  const int npmW = non_pawn_material_c(pos, WHITE), npmB = non_pawn_material_c(pos, BLACK);
  const Bitboard strongPawns = pieces_cp(pos, strongSide, PAWN);

  // Shifting the dark-square mask by each bishop's square leaves its colour in the lowest bit, so
  // the exclusive or is 1 when they differ. With no other pieces, two passers give 18 + 8 = 26 of
  // 64; with more pieces on, the scale follows the strong side's total count, king and pawns
  // included.
  if (piece_count(pos, W_BISHOP) == 1 && piece_count(pos, B_BISHOP) == 1 &&
      (((DarkSquares >> square_of(pos, WHITE, BISHOP)) ^
        (DarkSquares >> square_of(pos, BLACK, BISHOP))) & 1)) {
    // Opposite-coloured bishops.
    if (npmW == BishopValueMg && npmB == BishopValueMg)
      return 18 + 4 * popcount(ctx->pawns->passedBB[strongSide]);
    return 22 + 3 * popcount(pieces_c(pos, strongSide));
  }
  // A rook each, at most one pawn more, the strong side's pawns confined to one flank and the weak
  // king next to a pawn of its own: a typical drawing set-up. The comparison of the two flanks
  // also fails when the strong side has no pawns.
  if (npmW == RookValueMg && npmB == RookValueMg &&
      popcount(strongPawns) - popcount(pieces_cp(pos, weakSide, PAWN)) <= 1 &&
      bool(KingSide & strongPawns) != bool(QueenSide & strongPawns) &&
      (king_attacks(king_square(pos, weakSide)) & pieces_cp(pos, weakSide, PAWN)))
    return 36;
  if (popcount(pieces_p(pos, QUEEN)) == 1) {
    const Color noQueen = pieces_cp(pos, WHITE, QUEEN) ? BLACK : WHITE;
    return 37 + 3 * popcount(pieces_c(pos, noQueen) & pieces_pp(pos, KNIGHT, BISHOP));
  }
  // Few pawns make a win harder: three give 57, and four or more reach the cap of 64.
  return min_int(ScaleNormal, 36 + 7 * popcount(strongPawns));
}

}  // namespace

Value evaluate_classical(Position* pos) {
  // Zero-filled, because mobility is built up by addition and must start from nothing.
  EvalContext ctx{};

  ctx.material = material_probe(pos);
  // A specialised endgame function knows better than the general terms; its
  // value is final.
  if (ctx.material->evalFuncIndex)
    return endgame_funcs[ctx.material->evalFuncIndex](pos, ctx.material->evalStrongSide);

  const int imb = ctx.material->imbalanceValue;
  Score score = pos->st->psq + make_score(imb, imb) + pos->contempt;

  // Must be set before the context is initialised and before the winnable and scaling steps, which
  // read it even after a lazy exit.
  ctx.pawns = pawn_probe(pos);
  score += ctx.pawns->structureScore;

  const int npm = non_pawn_material(pos);
  if (!lazy_exit(score, LazyThreshold1, npm)) {
    init_context<WHITE>(pos, &ctx);
    init_context<BLACK>(pos, &ctx);

    // White before black for each kind.
    score += eval_pieces_t<WHITE, KNIGHT>(pos, &ctx);
    score -= eval_pieces_t<BLACK, KNIGHT>(pos, &ctx);
    score += eval_pieces_t<WHITE, BISHOP>(pos, &ctx);
    score -= eval_pieces_t<BLACK, BISHOP>(pos, &ctx);
    score += eval_pieces_t<WHITE, ROOK>(pos, &ctx);
    score -= eval_pieces_t<BLACK, ROOK>(pos, &ctx);
    score += eval_pieces_t<WHITE, QUEEN>(pos, &ctx);
    score -= eval_pieces_t<BLACK, QUEEN>(pos, &ctx);
    score += ctx.mobility[WHITE] - ctx.mobility[BLACK];

    // The king terms go after the pieces of both colours, since each king's danger is built from
    // the opponent's attackers and from the mobility difference.
    score += eval_king_t<WHITE>(pos, &ctx);
    score -= eval_king_t<BLACK>(pos, &ctx);
    score += eval_passed_t<WHITE>(pos, &ctx);
    score -= eval_passed_t<BLACK>(pos, &ctx);

    // Asked again with a lower threshold once the king and passed-pawn terms are in, to save the
    // threat and space terms when the result is already lopsided.
    if (!lazy_exit(score, LazyThreshold2, npm)) {
      score += eval_threats_t<WHITE>(pos, &ctx);
      score -= eval_threats_t<BLACK>(pos, &ctx);
      score += eval_space_t<WHITE>(pos, &ctx);
      score -= eval_space_t<BLACK>(pos, &ctx);
    }
  }

  int mg, eg;
  winnable(pos, &ctx, score, &mg, &eg);
  const int scale = scale_factor(pos, &ctx, eg);

  const int phase = ctx.material->phase;
  // Blends by phase, 128 being pure middle game. With halves 200 and 100, phase 64 and scale 32 it
  // is (12800 + 3200) / 128 = 125, cut to 112 below. White to move then sees 140 and Black 28 -
  // 112 = -84.
  Value v = (mg * phase + ((PhaseMidgame - phase) * eg * scale) / ScaleNormal) / PhaseMidgame;
  // Coarse steps keep the search from chasing tiny differences.
  v = (v / 16) * 16;

  return stm(pos) == WHITE ? v + Tempo : Tempo - v;
}

Value evaluate(Position* pos) {
  // The network modes need a loaded network; without one every mode
  // evaluates classically.
  const int mode = nnue_ready() ? useNNUE : 2;
  Value v;
  if (mode == 1) {
    v = nnue_evaluate(pos) * PureScaleNum / PureScaleDen + Tempo;
  } else if (mode == 0) {
    // The network where the position is balanced, the classical evaluation
    // where material already decides, and a sparse sample of the rest.
    auto magnitude = [](int x) { return x < 0 ? -x : x; };
    const int npm = non_pawn_material(pos);
    // Wrapped in a lambda so the network runs only in the branches that need its value. The
    // product is taken in 64 bits because the raw output may be large.
    auto adjusted = [pos, npm] {
      return Value(int64_t(nnue_evaluate(pos)) * hybrid_scale_num(npm) / HybridScaleDen + Tempo);
    };
    const int psq = magnitude(eg_value(pos->st->psq));
    const int r50 = rule50_count(pos) + 16;
    // The mask ignores bit 2, so counts ending in 0 or 4 within each block of 16 pass: one node in
    // eight.
    const bool sample = (pos->nodeCount & 0xB) == 0;
    // The bar rises with the fifty-move count. With 6400 of piece material it is a score above 650
    // at count 0, but above 1300 at count 16, where r50 has doubled from 16 to 32.
    const bool largePsq = psq * 16 > (npm / 64 + 550) * r50;
    const bool classical = largePsq || (psq > PawnValueMg / 4 && sample);
    v = classical ? evaluate_classical(pos) : adjusted();
    if (classical && largePsq) {
      const Bitboard bishops = pieces_p(pos, BISHOP);
      const bool oppositeBishops = piece_count(pos, W_BISHOP) == 1 &&
                                   piece_count(pos, B_BISHOP) == 1 && (bishops & DarkSquares) &&
                                   (bishops & ~DarkSquares);
      // The large material score did not hold up: the classical result is close to level, below
      // 150 at count 0, so the network decides after all. The same happens on sampled nodes with
      // opposite-coloured bishops, under the wider limit.
      if (magnitude(v) * 16 < 150 * r50)
        v = adjusted();
      else if (oppositeBishops && magnitude(v) * 16 < (npm / 64 + 550) * r50 && sample)
        v = adjusted();
    }
  } else {
    v = evaluate_classical(pos);
  }

  // Damp toward zero as the fifty-move rule approaches, except a known win:
  // damping it would make every quiet move of the mating side look worse than
  // the last and outweigh the terms that guide the mate. In 64 bits: a network
  // file may hold any weights, and so its output may be far out of range.
  const bool decisive = v >= VALUE_DECISIVE || v <= -VALUE_DECISIVE;
  // At a fifty-move count of 20, a value of 200 becomes 160. Decisive values skip the damping but
  // still pass through the clamp in the next line.
  const int64_t damped = decisive ? int64_t(v) : int64_t(v) * (100 - rule50_count(pos)) / 100;
  return Value(damped < -EvalBound ? -EvalBound : damped > EvalBound ? EvalBound : damped);
}

// --- the terms one at a time --------------------------------------------------

void eval_prepare(const Position* pos, EvalContext* ctx) {
  *ctx = EvalContext{};
  // Both lookups must precede the context set-up, which reads the pawn attack maps. Unlike the
  // full evaluation, this neither calls a specialised endgame function nor exits early.
  ctx->material = material_probe(pos);
  ctx->pawns = pawn_probe(pos);
  init_context<WHITE>(pos, ctx);
  init_context<BLACK>(pos, ctx);
}

// Call it once per colour and kind after the preparation: a repeat would add the mobility again
// and mark the piece's squares as attacked twice. The returned score leaves out mobility, which
// stays in the context. Pawns and kings give 0 and change nothing.
Score eval_pieces(const Position* pos, EvalContext* ctx, Color c, PieceType pt) {
  switch (pt) {
    case KNIGHT:
      return c == WHITE ? eval_pieces_t<WHITE, KNIGHT>(pos, ctx) : eval_pieces_t<BLACK, KNIGHT>(pos, ctx);
    case BISHOP:
      return c == WHITE ? eval_pieces_t<WHITE, BISHOP>(pos, ctx) : eval_pieces_t<BLACK, BISHOP>(pos, ctx);
    case ROOK:
      return c == WHITE ? eval_pieces_t<WHITE, ROOK>(pos, ctx) : eval_pieces_t<BLACK, ROOK>(pos, ctx);
    case QUEEN:
      return c == WHITE ? eval_pieces_t<WHITE, QUEEN>(pos, ctx) : eval_pieces_t<BLACK, QUEEN>(pos, ctx);
    default: return 0;
  }
}

// Needs the piece terms of both colours first, and may refresh the shelter score cached in the
// pawn entry.
Score eval_king(const Position* pos, EvalContext* ctx, Color c) {
  return c == WHITE ? eval_king_t<WHITE>(pos, ctx) : eval_king_t<BLACK>(pos, ctx);
}
// Reads the complete attack maps, so it too follows the piece terms, but it doesn't depend on the
// king term.
Score eval_threats(const Position* pos, const EvalContext* ctx, Color c) {
  return c == WHITE ? eval_threats_t<WHITE>(pos, ctx) : eval_threats_t<BLACK>(pos, ctx);
}
Score eval_passed(const Position* pos, const EvalContext* ctx, Color c) {
  return c == WHITE ? eval_passed_t<WHITE>(pos, ctx) : eval_passed_t<BLACK>(pos, ctx);
}
Score eval_space(const Position* pos, const EvalContext* ctx, Color c) {
  return c == WHITE ? eval_space_t<WHITE>(pos, ctx) : eval_space_t<BLACK>(pos, ctx);
}
void eval_winnable(const Position* pos, const EvalContext* ctx, Score score, int* mg, int* eg) {
  winnable(pos, ctx, score, mg, eg);
}
// Expects the end-game half as adjusted by the winnable step, the way the full evaluation passes
// it; its sign decides which side is scaled.
int eval_scale_factor(const Position* pos, const EvalContext* ctx, int eg) {
  return scale_factor(pos, ctx, eg);
}
