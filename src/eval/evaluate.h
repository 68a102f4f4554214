// Evaluation entry.
#pragma once

#include "board/position.h"

Value evaluate(Position* pos);

// How the two network modes scale the network's output before the tempo is
// added: pure by a fixed 5/4, hybrid by the non-pawn material npm of both
// sides, (npm / 32 + 1024) / 1024. The trainer scales its targets by the same
// factors.
constexpr int PureScaleNum = 5, PureScaleDen = 4;
constexpr int HybridScaleDen = 1024;
constexpr int hybrid_scale_num(int npm) { return npm / 32 + HybridScaleDen; }

// The hand-tuned evaluation, from the side to move's point of view, tempo
// included. Its caller is evaluate(); it does not test for check.
Value evaluate_classical(Position* pos);

// Scratch state of one classical evaluation, shared by its terms.
struct EvalContext {
  MaterialEntry* material;
  PawnEntry* pawns;
  Bitboard mobilityZone[2];
  Bitboard attacked[2][8];     // [colour][piece type], [colour][0] = by any piece
  Bitboard attackedTwice[2];   // two pawns count as two attackers
  Bitboard kingZone[2];
  int32_t kingAttackerCount[2];    // [c]: c's pieces attacking the enemy king zone
  int32_t kingAttackerWeight[2];
  int32_t kingAdjacentAttacks[2];
  Score mobility[2];
};

// The classical terms one at a time, for tests and diagnostics, computed by
// the same code as evaluate_classical. eval_prepare probes both tables and
// sets up the context for both colours; the piece terms must then run in the
// evaluation's order (knights, bishops, rooks, queens; white before black for
// each) before the king, passed-pawn, threat and space terms, which need the
// complete attack maps. Each term returns the Score of colour c alone.
void eval_prepare(const Position* pos, EvalContext* ctx);
Score eval_pieces(const Position* pos, EvalContext* ctx, Color c, PieceType pt);
Score eval_king(const Position* pos, EvalContext* ctx, Color c);
Score eval_passed(const Position* pos, const EvalContext* ctx, Color c);
Score eval_threats(const Position* pos, const EvalContext* ctx, Color c);
Score eval_space(const Position* pos, const EvalContext* ctx, Color c);
// The winnable adjustment of a running Score into plain halves, and the scale
// factor for the adjusted end-game half.
void eval_winnable(const Position* pos, const EvalContext* ctx, Score score, int* mg, int* eg);
int eval_scale_factor(const Position* pos, const EvalContext* ctx, int eg);
