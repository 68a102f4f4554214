// The alpha-beta node: table cut-offs, static evaluation and pruning, the
// move loop with its extensions and reductions, and the quiescence search.

#include "search/node.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>

#include "board/movegen.h"
#include "board/notation.h"
#include "core/platform.h"
#include "eval/evaluate.h"
#include "search/limits.h"
#include "search/movepick.h"
#include "search/search.h"
#include "search/thread.h"
#include "search/timeman.h"
#include "search/tt.h"
#include "tablebase/tbprobe.h"

int Reductions[256];
std::atomic<uint64_t> breadcrumbs[BreadcrumbCount];

namespace {

constexpr Value RazorMargin = 510;
constexpr int CounterMovePruneThreshold = 0;
// Tempo twice over: after a null move the side to move has gained a move.
constexpr Value NullMoveEvalTempo = 56;
constexpr Depth DepthNone = -6;

// Late-move reductions: which moves are reduced, and the adjustments of the
// base reduction.
constexpr Depth LmrMinDepth = 3;
constexpr int LmrRareTableHits = 427;      // table-hit average per window below which captures are reduced too
constexpr int LmrFrequentTableHits = 509;  // above it, one ply less
constexpr int LmrBusyParentMoves = 13;     // the parent tried more moves than this: one ply less
constexpr Depth LmrCaptureShallowDepth = 8;
constexpr int LmrCaptureLateMove = 2;
constexpr int LmrCaptureFutilityPerDepth = 213;
constexpr int LmrHistoryOffset = 5287;     // the move's history score is centred on this
constexpr int LmrHistoryGood = -106;
constexpr int LmrParentHistoryBad = -104;
constexpr int LmrParentHistoryGood = -119;
constexpr int LmrHistoryBad = -140;
constexpr int LmrHistoryDivisor = 14884;   // one ply per this much history score
// The base reduction from the Reductions table: rounded from 1024ths, one
// more when not improving above a threshold.
constexpr int ReductionScale = 1024;
constexpr int ReductionRounding = 509;
constexpr int ReductionNotImproving = 894;

enum NodeKind { NonPV, PV };

// --- small helpers ------------------------------------------------------------

inline int reduction(bool improving, Depth depth, int moveCount) {
  int r = Reductions[std::min(depth, 255)] * Reductions[std::min(moveCount, 255)];
  return (r + ReductionRounding) / ReductionScale + (!improving && r > ReductionNotImproving);
}

inline int futility_move_count(bool improving, Depth depth) {
  return improving ? depth * depth + 3 : (depth * depth + 3) / 2;
}

// pv = move followed by childPv (which may be null), zero-terminated.
void update_pv(Move* pv, Move move, const Move* childPv) {
  *pv++ = move;
  if (childPv)
    while (*childPv) *pv++ = *childPv++;
  *pv = MOVE_NONE;
}

inline int16_t piece_to(const PlyState* ss, Piece pc, Square to) {
  return (*ss->pieceToTable)[pc][to];
}

inline bool advanced_pawn_push(const Position* pos, Move m) {
  return type_of_piece(moved_piece(pos, m)) == PAWN && relative_rank_of(stm(pos), from_sq(m)) > 3;
}

// The mover's piece shields a slider aimed at the enemy king: moving it checks.
inline bool discovers_check(const Position* pos, Move m) {
  return (blockers_for_king(pos, stm(pos) ^ 1) & sq_bb(from_sq(m))) != 0;
}

// Bound bit a stored value needs in order to say something about v.
inline int needed_bound(Value ttValue, Value v) { return ttValue >= v ? BOUND_LOWER : BOUND_UPPER; }

// Only the owning thread increments; the main thread reads and resets it while
// the others search, and a lost count only nudges the time decision.
inline void count_best_move_change(Position* pos) {
  std::atomic_ref<uint64_t> c(pos->bestMoveChanges);
  c.store(c.load(std::memory_order_relaxed) + 1, std::memory_order_relaxed);
}

// --- breadcrumbs ----------------------------------------------------------------

inline bool atomic_compat_cas64(std::atomic<uint64_t>* target, uint64_t* expected, uint64_t desired) {
  return target->compare_exchange_strong(*expected, desired);
}

inline void release_marker(std::atomic<uint64_t>* marker) {
  if (marker) marker->store(0);  // sequentially consistent: a full barrier
}

// --- the node ---------------------------------------------------------------------

template <NodeKind Kind>
Value search(Position* pos, PlyState* ss, Value alpha, Value beta, Depth depth, bool cutNode);
template <NodeKind Kind, bool InCheck>
Value qsearch(Position* pos, PlyState* ss, Value alpha, Value beta, Depth depth);

}  // namespace

Value search_PV(Position* pos, PlyState* ss, Value alpha, Value beta, Depth depth) {
  return search<PV>(pos, ss, alpha, beta, depth, false);
}

namespace {

inline Value search_NonPV(Position* pos, PlyState* ss, Value alpha, Depth depth, bool cutNode) {
  return search<NonPV>(pos, ss, alpha, alpha + 1, depth, cutNode);
}
inline Value qsearch_NonPV(Position* pos, PlyState* ss, Value alpha, Depth depth, bool inCheck) {
  return inCheck ? qsearch<NonPV, true>(pos, ss, alpha, alpha + 1, depth)
                 : qsearch<NonPV, false>(pos, ss, alpha, alpha + 1, depth);
}

template <NodeKind Kind>
Value search(Position* pos, PlyState* ss, Value alpha, Value beta, Depth depth, bool cutNode) {
  constexpr bool PvNode = Kind == PV;
  const bool rootNode = PvNode && ss->ply == 0;
  const int ply = ss->ply;

  // Upcoming repetition: a reversible move of ours could repeat an earlier
  // position, so a losing side can at least hold the draw.
  if (!rootNode && alpha < VALUE_DRAW && ss->pliesSinceNull > 2 && has_game_cycle(pos, ply)) {
    alpha = value_draw(pos);
    if (alpha >= beta) return alpha;
  }

  // Depth used up: the quiescence search resolves the captures.
  if (depth <= 0) {
    if (checkers(pos)) return qsearch<Kind, true>(pos, ss, alpha, beta, 0);
    return qsearch<Kind, false>(pos, ss, alpha, beta, 0);
  }

  // Node set-up.
  const Color us = stm(pos);
  const bool inCheck = checkers(pos) != 0;
  ss->legalMovesTried = 0;
  int moveCount = 0, captureCount = 0, quietCount = 0;
  Value bestValue = -VALUE_INFINITE, maxValue = VALUE_INFINITE;
  Move bestMove = MOVE_NONE;

  // Clock pacing: the node counter between clock checks.
  std::atomic_ref<bool> timeCheckReset(pos->timeCheckReset);
  if (timeCheckReset.load(std::memory_order_relaxed)) {
    timeCheckReset.store(false, std::memory_order_relaxed);
    pos->nodesToTimeCheck =
        Limits.nodes ? int32_t(std::min<int64_t>(Limits.nodes / 1024, 1024)) : 1024;
  }
  if (--pos->nodesToTimeCheck <= 0) {
    for (int i = 0; i < Threads.threadCount; i++)
      std::atomic_ref<bool>(Threads.threadPositions[i]->timeCheckReset).store(true);
    check_time();
  }

  // Selective depth.
  if (PvNode && pos->maxPlyReached < ply) pos->maxPlyReached = ply;

  // Aborted search, draws, maximum ply, mate distance.
  if (!rootNode) {
    if (Threads.stop.load() || is_draw(pos) || ply >= MAX_PLY)
      return ply >= MAX_PLY && !inCheck ? evaluate(pos) : value_draw(pos);
    alpha = std::max(mated_in(ply), alpha);
    beta = std::min(mate_in(ply + 1), beta);
    if (alpha >= beta) return alpha;
  }

  // A clean slate for the children.
  (ss + 1)->wasPv = false;
  (ss + 1)->skipMove = MOVE_NONE;
  (ss + 2)->killerMoves[0] = (ss + 2)->killerMoves[1] = MOVE_NONE;
  const Square prevSq = to_sq((ss - 1)->playedMove);
  if (!rootNode) (ss + 2)->moveHistoryScore = 0;

  // Table lookup. A singular-extension search excludes a move and so
  // gets a key of its own.
  const Move excluded = ss->skipMove;
  const Key posKey =
      excluded ? ss->key ^ (Key(excluded) * 0x5851F42D4C957F2DULL + 0x14057B7EF767814FULL) : ss->key;
  TableEntry* tte = tt_probe(posKey, &ss->tableHit);
  const bool ttHit = ss->tableHit;
  const Value ttValue = ttHit ? value_from_tt(tte_value(tte), ply, ss->rule50) : VALUE_NONE;
  const Move ttMove = rootNode ? pos->rootMoveList->moves[pos->multiPvIndex].line[0]
                      : ttHit  ? Move(tte_move(tte))
                               : MOVE_NONE;

  // Whether the node is or was on a principal variation.
  if (!excluded) ss->wasPv = PvNode || (ttHit && tte_is_pv(tte));
  const bool formerPv = ss->wasPv && !PvNode;

  // Near-root history: a quiet reply near the root that keeps the line on the PV.
  if (ss->wasPv && depth > 12 && ply >= 1 && ply - 1 <= 3 && !captured_piece(pos) &&
      move_is_ok((ss - 1)->playedMove))
    history_update(pos->nearRootHistory[ply - 1][from_to((ss - 1)->playedMove)],
                   stat_bonus(depth - 5));

  // Running average of table hits.
  pos->tableHitAverage = pos->tableHitAverage * (ttHitAverageWindow - 1) / ttHitAverageWindow +
                         ttHitAverageResolution * ttHit;

  // Table cut-off.
  if (!PvNode && ttHit && tte_depth(tte) >= depth && ttValue != VALUE_NONE &&
      (tte_bound(tte) & needed_bound(ttValue, beta))) {
    if (ttMove) {
      if (ttValue >= beta) {
        if (!is_capture_or_promotion(pos, ttMove))
          update_quiet_stats(pos, ss, ttMove, stat_bonus(depth), depth);
        // An early quiet move of the opponent was refuted at once.
        if ((ss - 1)->legalMovesTried <= 2 && !captured_piece(pos))
          update_cm_stats(ss - 1, piece_on(pos, prevSq), prevSq, -stat_bonus(depth + 1));
      } else if (!is_capture_or_promotion(pos, ttMove)) {
        int penalty = -stat_bonus(depth);
        history_update(pos->fromToHistory[us][from_to(ttMove)], penalty);
        update_cm_stats(ss, moved_piece(pos, ttMove), to_sq(ttMove), penalty);
      }
    }
    // Close to the fifty-move limit the stored value may no longer hold.
    if (ss->rule50 < 90) return ttValue;
  }

  // Tablebase probe.
  if (!rootNode && TB_Cardinality) {
    const int pieceCount = popcount(pieces(pos));
    if (pieceCount <= TB_Cardinality && (pieceCount < TB_Cardinality || depth >= TB_ProbeDepth) &&
        ss->rule50 == 0 && !ss->castlingRights) {
      int success = 0;
      const int wdl = TB_probe_wdl(pos, &success);
      if (success) {
        pos->tbHitCount++;
        const int drawScore = TB_UseRule50 ? 1 : 0;
        Value value;
        int bound;
        if (wdl < -drawScore) {
          value = ply - TbWinScore;
          bound = BOUND_UPPER;
        } else if (wdl > drawScore) {
          value = TbWinScore - ply;
          bound = BOUND_LOWER;
        } else {
          value = 2 * wdl * drawScore;
          bound = BOUND_EXACT;
        }
        if (bound == BOUND_EXACT || (bound == BOUND_LOWER ? value >= beta : value <= alpha)) {
          tt_store(tte, posKey, value_to_tt(value, ply), ss->wasPv, bound,
                   std::min(depth + 6, MAX_PLY - 1), MOVE_NONE, VALUE_NONE);
          return value;
        }
        if (pieceCount <= TB_CardinalityDTM) {
          const Value dtm = TB_probe_dtm(pos, wdl, &success);
          if (success) {
            value = wdl > 0 ? dtm - ply : dtm + ply;
            tt_store(tte, posKey, value_to_tt(value, ply), ss->wasPv, BOUND_EXACT,
                     std::min(depth + 6, MAX_PLY - 1), MOVE_NONE, VALUE_NONE);
            return value;
          }
        }
        if (PvNode) {
          if (bound == BOUND_LOWER) {
            bestValue = value;
            alpha = std::max(alpha, value);
          } else {
            maxValue = value;
          }
        }
      }
    }
  }

  // Static evaluation and pruning, skipped in check.
  Value eval;
  bool improving = false;
  if (inCheck) {
    ss->evalStatic = eval = VALUE_NONE;
  } else {
    if (ttHit) {
      eval = tte_eval(tte);
      if (eval == VALUE_NONE) eval = evaluate(pos);
      ss->evalStatic = eval;
      if (eval == VALUE_DRAW) eval = value_draw(pos);
      // The stored search result is a better guess than the static one.
      if (ttValue != VALUE_NONE && (tte_bound(tte) & (ttValue > eval ? BOUND_LOWER : BOUND_UPPER)))
        eval = ttValue;
    } else {
      eval = (ss - 1)->playedMove == MOVE_NULL ? NullMoveEvalTempo - (ss - 1)->evalStatic
                                               : evaluate(pos);
      ss->evalStatic = eval;
      tt_store(tte, posKey, VALUE_NONE, ss->wasPv, BOUND_NONE, DepthNone, MOVE_NONE, eval);
    }

    // Razoring.
    if (!rootNode && depth == 1 && eval <= alpha - RazorMargin)
      return qsearch<Kind, false>(pos, ss, alpha, beta, 0);

    // Improving: our static evaluation is higher than a move ago.
    improving = (ss - 2)->evalStatic == VALUE_NONE
                    ? ss->evalStatic > (ss - 4)->evalStatic || (ss - 4)->evalStatic == VALUE_NONE
                    : ss->evalStatic > (ss - 2)->evalStatic;

    // Futility pruning of the whole node.
    if (!PvNode && depth < 8 && eval - 223 * (depth - improving) >= beta && eval < VALUE_DECISIVE)
      return eval;

    // Null move, with verification at high depth.
    if (!PvNode && (ss - 1)->playedMove != MOVE_NULL && (ss - 1)->moveHistoryScore <= 22976 &&
        eval >= beta && eval >= ss->evalStatic &&
        ss->evalStatic >= beta - 30 * depth - 28 * improving + 84 * ss->wasPv + 182 && !excluded &&
        non_pawn_material_c(pos, us) &&
        (ply >= pos->nullMoveMinPly || us != pos->nullMoveSide)) {
      const Depth R = (817 + 71 * depth) / 213 + std::min((eval - beta) / 192, 3);
      ss->playedMove = MOVE_NULL;
      ss->pieceToTable = &NullPieceToHistory;
      do_null_move(pos);
      ss->pickEnd = (ss - 1)->pickEnd;
      Value nullValue = -search_NonPV(pos, ss + 1, -beta, depth - R, !cutNode);
      undo_null_move(pos);

      if (nullValue >= beta) {
        // A mate found after passing proves nothing about the real moves.
        if (nullValue >= VALUE_WIN_FLOOR) nullValue = beta;
        if (pos->nullMoveMinPly || (std::abs(beta) < VALUE_DECISIVE && depth < 13))
          return nullValue;
        // Verify with null moves disabled for us in the first part of the
        // remaining tree, against zugzwang.
        pos->nullMoveMinPly = ply + 3 * (depth - R) / 4;
        pos->nullMoveSide = uint8_t(us);
        Value v = search_NonPV(pos, ss, beta - 1, depth - R, false);
        pos->nullMoveMinPly = 0;
        if (v >= beta) return nullValue;
      }
    }

    // ProbCut. A good capture that beats beta by a margin in a
    // shallow search will most likely beat beta in the full one.
    const Value probCutBeta = beta + 176 - 49 * improving;
    const bool ttDeepEnough = ttHit && tte_depth(tte) >= depth - 3 && ttValue != VALUE_NONE;
    if (!PvNode && depth > 4 && std::abs(beta) < VALUE_WIN_FLOOR &&
        !(ttDeepEnough && ttValue < probCutBeta)) {
      if (ttDeepEnough && ttValue >= probCutBeta && ttMove && is_capture_or_promotion(pos, ttMove))
        return probCutBeta;

      picker_init_probcut(pos, ttMove, probCutBeta - ss->evalStatic);
      int budget = 2 + 2 * cutNode;
      const bool savedPv = ss->wasPv;
      ss->wasPv = false;
      Move move;
      while (budget > 0 && (move = next_move(pos, false))) {
        if (move == excluded || !is_legal(pos, move)) continue;
        budget--;
        const bool givesCheck = gives_check(pos, move);
        ss->playedMove = move;
        ss->pieceToTable = &pos->continuationTables[moved_piece(pos, move)][to_sq(move)];
        do_move(pos, move, givesCheck);
        Value value = -qsearch_NonPV(pos, ss + 1, -probCutBeta, 0, givesCheck);
        if (value >= probCutBeta)
          value = -search_NonPV(pos, ss + 1, -probCutBeta, depth - 4, !cutNode);
        undo_move(pos, move);
        if (value >= probCutBeta) {
          if (!ttDeepEnough)
            tt_store(tte, posKey, value_to_tt(value, ply), savedPv, BOUND_LOWER, depth - 3, move,
                     ss->evalStatic);
          return value;
        }
      }
      ss->wasPv = savedPv;
    }

    // Internal reduction: a PV node without a table move is searched shallower first.
    if (PvNode && depth >= 6 && !ttMove) depth -= 2;
  }

  // --- the move loop ---------------------------------------------------------------
  picker_init_main(pos, ttMove, depth);
  Value value = bestValue;
  bool moveCountPruning = false, singularQuietLMR = false;
  const bool ttCapture = ttMove && is_capture_or_promotion(pos, ttMove);
  Move capturesSearched[32], quietsSearched[64];
  Move pv[MAX_PLY + 1];

  // Mark the position so that other threads searching it reduce more.
  std::atomic<uint64_t>* marker = nullptr;
  bool othersHere = false;
  if (ply < 8) {
    std::atomic<uint64_t>* entry = &breadcrumbs[posKey & (BreadcrumbCount - 1)];
    const uint64_t desired = (posKey & 0xFFFFFFFFFFFF0000ULL) | uint64_t(pos->threadIndex + 1);
    uint64_t current = 0;
    if (atomic_compat_cas64(entry, &current, desired))
      marker = entry;
    else
      othersHere = current != desired && ((current ^ desired) >> 16) == 0;
  }

  // Restarts the picker as if it had just returned the table move.
  auto resume_after_tt_move = [&](Move counter, Move killer0, Move killer1) {
    picker_init_main(pos, ttMove, depth);
    if (ss->pickStage == STAGE_MAIN_TT || ss->pickStage == STAGE_EVASION_TT) ss->pickStage++;
    ss->pickEnd = (ss - 1)->pickEnd;
    ss->pickCounter = counter;
    ss->pickKillers[0] = killer0;
    ss->pickKillers[1] = killer1;
  };

  const RootMoves* rootMoves = pos->rootMoveList;
  Move move;
  while ((move = next_move(pos, moveCountPruning))) {
    // Skipped moves: the excluded one, root moves outside the MultiPV group, illegal ones.
    if (move == excluded) continue;
    if (rootNode) {
      bool inGroup = false;
      for (int i = pos->multiPvIndex; i < pos->multiPvEnd; i++)
        if (rootMoves->moves[i].line[0] == move) {
          inGroup = true;
          break;
        }
      if (!inGroup) continue;
    } else if (!is_legal(pos, move)) {
      continue;
    }

    // Counting, the currmove line, and what the move is.
    ss->legalMovesTried = ++moveCount;
    if (rootNode && is_main(pos) && time_elapsed() > 3000) {
      char buffer[8];
      io_lock();
      printf("info depth %d currmove %s currmovenumber %d\n", depth,
             uci_move(buffer, move, pos->chess960), moveCount + pos->multiPvIndex);
      fflush(stdout);
      io_unlock();
    }
    if (PvNode) (ss + 1)->pvBuffer = nullptr;

    int extension = 0;
    const bool captureOrPromotion = is_capture_or_promotion(pos, move);
    const Piece movedPiece = moved_piece(pos, move);
    const Square to = to_sq(move);
    const bool givesCheck = gives_check(pos, move);
    Depth newDepth = depth - 1;
    const int t1 = piece_to(ss - 1, movedPiece, to), t2 = piece_to(ss - 2, movedPiece, to);
    const int t4 = piece_to(ss - 4, movedPiece, to), t6 = piece_to(ss - 6, movedPiece, to);

    // Shallow-depth pruning.
    if (!rootNode && non_pawn_material_c(pos, us) && bestValue > -VALUE_WIN_FLOOR) {
      moveCountPruning = moveCount >= futility_move_count(improving, depth);
      const int lmrDepth = std::max(newDepth - reduction(improving, depth, moveCount), 0);

      if (captureOrPromotion || givesCheck) {
        const Piece captured = piece_on(pos, to);
        if (!givesCheck && lmrDepth < 1 &&
            pos->captureStats[movedPiece][to][type_of_piece(captured)] < 0)
          continue;
        if (!givesCheck && lmrDepth <= 5 && (!PvNode || std::abs(bestValue) > 1) && !inCheck &&
            alpha >= ss->evalStatic + 169 + 244 * lmrDepth + PieceValue[MG][captured])
          continue;
        if (!see_test(pos, move, -221 * depth)) continue;
      } else {
        const int refutedHere = (ss - 1)->moveHistoryScore > 0 || (ss - 1)->legalMovesTried == 1;
        if (lmrDepth < 4 + refutedHere && t1 < CounterMovePruneThreshold &&
            t2 < CounterMovePruneThreshold)
          continue;
        if (lmrDepth <= 6 && !inCheck && ss->evalStatic + 283 + 170 * lmrDepth <= alpha &&
            t1 + t2 + t4 + t6 / 2 < 27376)
          continue;
        if (!see_test(pos, move, (std::min(lmrDepth, 18) - 29) * lmrDepth * lmrDepth)) continue;
      }
    }

    // Extensions.
    if (depth >= 7 && move == ttMove && !rootNode && !excluded && std::abs(ttValue) < VALUE_DECISIVE &&
        (tte_bound(tte) & BOUND_LOWER) && tte_depth(tte) >= depth - 3) {
      // Singular extension: is the table move much better than all others?
      const Value singularBeta = ttValue - ((formerPv + 4) * depth) / 2;
      const Depth singularDepth = (depth - 1 + 3 * formerPv) / 2;
      const Move savedCounter = ss->pickCounter;
      const Move savedKiller0 = ss->pickKillers[0], savedKiller1 = ss->pickKillers[1];
      ss->skipMove = move;
      value = search_NonPV(pos, ss, singularBeta - 1, singularDepth, cutNode);
      ss->skipMove = MOVE_NONE;

      if (value < singularBeta) {
        extension = 1;
        singularQuietLMR = !ttCapture;
      } else if (singularBeta >= beta) {
        // Multi-cut: several moves beat beta, so this node will.
        release_marker(marker);
        return singularBeta;
      } else if (ttValue >= beta) {
        resume_after_tt_move(savedCounter, savedKiller0, savedKiller1);
        ss->skipMove = move;
        value = search_NonPV(pos, ss, beta - 1, (depth + 3) / 2, cutNode);
        ss->skipMove = MOVE_NONE;
        if (value >= beta) {
          release_marker(marker);
          return beta;
        }
      }
      resume_after_tt_move(savedCounter, savedKiller0, savedKiller1);
    } else if (givesCheck && (discovers_check(pos, move) || see_test(pos, move, 0))) {
      extension = 1;
    } else if (PieceValue[EG][captured_piece(pos)] > PawnValueEg &&
               non_pawn_material(pos) <= 2 * RookValueMg) {
      // The last capture simplified into an endgame where details decide.
      extension = 1;
    }
    if (move == ttMove && ss->rule50 > 80 &&
        (captureOrPromotion || type_of_piece(movedPiece) == PAWN))
      extension = 2;  // an irreversible move that resets the fifty-move count
    newDepth += extension;

    // Make the move, with the child's table entry already on its way.
    tt_prefetch(key_after(pos, move));
    ss->playedMove = move;
    ss->pieceToTable = &pos->continuationTables[movedPiece][to_sq(move)];
    do_move(pos, move, givesCheck);
    if (rootNode) ss->key ^= pos->rootKeyFlip;

    // Late-move reductions, then the full-depth search.
    bool doFullDepthSearch, didLMR;
    if (depth >= LmrMinDepth && moveCount > 1 + 2 * rootNode &&
        (!captureOrPromotion || moveCountPruning ||
         ss->evalStatic + PieceValue[EG][captured_piece(pos)] <= alpha || cutNode ||
         pos->tableHitAverage < LmrRareTableHits * ttHitAverageWindow)) {
      Depth r = reduction(improving, depth, moveCount);
      if (pos->tableHitAverage > LmrFrequentTableHits * ttHitAverageWindow) r--;
      if (othersHere) r++;
      if (ss->wasPv) r -= 2;
      if (moveCountPruning && !formerPv) r++;
      if ((ss - 1)->legalMovesTried > LmrBusyParentMoves) r--;
      if (singularQuietLMR) r--;

      if (captureOrPromotion) {
        if (depth < LmrCaptureShallowDepth && moveCount > LmrCaptureLateMove) r++;
        if (!givesCheck && ss->evalStatic + PieceValue[EG][captured_piece(pos)] +
                                   LmrCaptureFutilityPerDepth * depth <=
                               alpha)
          r++;
      } else {
        if (ttCapture) r++;
        if (cutNode)
          r += 2;
        else if (type_of_move(move) == NORMAL &&
                 !see_test(pos, make_move(to, from_sq(move)), 0))
          // The move escapes a capture: reduce it less.
          r -= 2 + ss->wasPv - (type_of_piece(movedPiece) == PAWN);

        ss->moveHistoryScore = t1 + t2 + t4 + pos->fromToHistory[us][from_to(move)] - LmrHistoryOffset;
        if (ss->moveHistoryScore >= LmrHistoryGood && (ss - 1)->moveHistoryScore < LmrParentHistoryBad)
          r--;
        else if ((ss - 1)->moveHistoryScore >= LmrParentHistoryGood && ss->moveHistoryScore < LmrHistoryBad)
          r++;
        r -= ss->moveHistoryScore / LmrHistoryDivisor;
      }

      const Depth d = std::clamp(newDepth - r, 1, std::max(newDepth, 1));
      value = -search_NonPV(pos, ss + 1, -(alpha + 1), d, true);
      doFullDepthSearch = value > alpha && d != newDepth;
      didLMR = true;
    } else {
      doFullDepthSearch = !PvNode || moveCount > 1;
      didLMR = false;
    }

    if (doFullDepthSearch) {
      value = -search_NonPV(pos, ss + 1, -(alpha + 1), newDepth, !cutNode);
      if (didLMR && !captureOrPromotion) {
        int bonus = value > alpha ? stat_bonus(newDepth) : -stat_bonus(newDepth);
        if (move == ss->killerMoves[0]) bonus += bonus / 4;
        update_cm_stats(ss, movedPiece, to, bonus);
      }
    }

    // Full window for the first move and for new best moves.
    if (PvNode && (moveCount == 1 || (value > alpha && (rootNode || value < beta)))) {
      pv[0] = MOVE_NONE;
      (ss + 1)->pvBuffer = pv;
      value = -search_PV(pos, ss + 1, -beta, -alpha, newDepth);
    }

    // Undo the move; an aborted search ends here.
    if (rootNode) ss->key ^= pos->rootKeyFlip;
    undo_move(pos, move);
    if (Threads.stop.load()) {
      release_marker(marker);
      return VALUE_ZERO;
    }

    // Root move records.
    if (rootNode) {
      RootMove* rm = pos->rootMoveList->moves;
      while (rm->line[0] != move) rm++;
      if (moveCount == 1 || value > alpha) {
        rm->score = value;
        rm->maxPly = pos->maxPlyReached;
        int length = 1;
        if (const Move* child = (ss + 1)->pvBuffer)
          for (; *child && length < MAX_PLY; child++) rm->line[length++] = *child;
        rm->lineLength = length;
        if (moveCount > 1) count_best_move_change(pos);
      } else {
        rm->score = -VALUE_INFINITE;  // sorts behind every searched move
      }
    }

    // A better move: raise alpha, or cut off.
    if (value > bestValue) {
      bestValue = value;
      if (value > alpha) {
        bestMove = move;
        if (PvNode && !rootNode) update_pv(ss->pvBuffer, move, (ss + 1)->pvBuffer);
        if (PvNode && value < beta) {
          alpha = value;
        } else {
          ss->moveHistoryScore = 0;
          break;
        }
      }
    }

    // The searched moves that the statistics will punish.
    if (move != bestMove) {
      if (captureOrPromotion) {
        if (captureCount < 32) capturesSearched[captureCount++] = move;
      } else if (quietCount < 64) {
        quietsSearched[quietCount++] = move;
      }
    }
  }

  // --- after the loop ------------------------------------------------------------------
  release_marker(marker);

  if (!moveCount) {
    bestValue = excluded ? alpha : inCheck ? mated_in(ply) : VALUE_DRAW;
  } else if (bestMove) {
    const int bonus1 = stat_bonus(depth + 1);
    const int bonus2 = bestValue > beta + PawnValueMg ? bonus1 : stat_bonus(depth);
    if (!is_capture_or_promotion(pos, bestMove)) {
      update_quiet_stats(pos, ss, bestMove, bonus2, depth);
      for (int i = 0; i < quietCount; i++) {
        history_update(pos->fromToHistory[us][from_to(quietsSearched[i])], -bonus2);
        update_cm_stats(ss, moved_piece(pos, quietsSearched[i]), to_sq(quietsSearched[i]), -bonus2);
      }
    }
    update_capture_stats(pos, bestMove, capturesSearched, captureCount, bonus1);
    // The opponent's early or killer move was refuted.
    if (((ss - 1)->legalMovesTried == 1 + (ss - 1)->tableHit ||
         (ss - 1)->playedMove == (ss - 1)->killerMoves[0]) &&
        !captured_piece(pos))
      update_cm_stats(ss - 1, piece_on(pos, prevSq), prevSq, -bonus1);
  } else if ((depth >= 3 || PvNode) && !captured_piece(pos)) {
    // Nothing worked here: the opponent's quiet move was a good one.
    update_cm_stats(ss - 1, piece_on(pos, prevSq), prevSq, stat_bonus(depth));
  }

  if (PvNode) bestValue = std::min(bestValue, maxValue);

  if (bestValue <= alpha)
    ss->wasPv = ss->wasPv || ((ss - 1)->wasPv && depth > 3);
  else if (depth > 3)
    ss->wasPv = ss->wasPv && (ss + 1)->wasPv;

  if (!excluded && !(rootNode && pos->multiPvIndex)) {
    const int bound = bestValue >= beta           ? BOUND_LOWER
                      : PvNode && bestMove != 0 ? BOUND_EXACT
                                                : BOUND_UPPER;
    tt_store(tte, posKey, value_to_tt(bestValue, ply), ss->wasPv, bound, depth, bestMove,
             ss->evalStatic);
  }
  return bestValue;
}

// --- quiescence ------------------------------------------------------------------------

template <NodeKind Kind, bool InCheck>
Value qsearch(Position* pos, PlyState* ss, Value alpha, Value beta, Depth depth) {
  constexpr bool PvNode = Kind == PV;
  const int ply = ss->ply;
  Move pv[MAX_PLY + 1];
  Value oldAlpha = alpha;

  if (PvNode) {
    (ss + 1)->pvBuffer = pv;
    ss->pvBuffer[0] = MOVE_NONE;
  }
  Move bestMove = MOVE_NONE;
  int moveCount = 0;

  if (is_draw(pos) || ply >= MAX_PLY) return ply >= MAX_PLY && !InCheck ? evaluate(pos) : VALUE_DRAW;

  // Checks and captures at the first quiescence ply count as deeper results.
  const Depth ttDepth = InCheck || depth >= 0 ? 0 : -1;
  const Key key = ss->key;
  TableEntry* tte = tt_probe(key, &ss->tableHit);
  const bool ttHit = ss->tableHit;
  const Value ttValue = ttHit ? value_from_tt(tte_value(tte), ply, ss->rule50) : VALUE_NONE;
  const Move ttMove = ttHit ? Move(tte_move(tte)) : MOVE_NONE;
  const bool pvHit = ttHit && tte_is_pv(tte);

  if (!PvNode && ttHit && tte_depth(tte) >= ttDepth && ttValue != VALUE_NONE &&
      (tte_bound(tte) & needed_bound(ttValue, beta)))
    return ttValue;

  // Stand pat.
  Value bestValue, futilityBase;
  if (InCheck) {
    ss->evalStatic = VALUE_NONE;
    bestValue = futilityBase = -VALUE_INFINITE;
  } else {
    if (ttHit) {
      Value e = tte_eval(tte);
      if (e == VALUE_NONE) e = evaluate(pos);
      ss->evalStatic = bestValue = e;
      if (ttValue != VALUE_NONE &&
          (tte_bound(tte) & (ttValue > bestValue ? BOUND_LOWER : BOUND_UPPER)))
        bestValue = ttValue;
    } else {
      bestValue = ss->evalStatic = (ss - 1)->playedMove == MOVE_NULL
                                       ? NullMoveEvalTempo - (ss - 1)->evalStatic
                                       : evaluate(pos);
    }
    if (bestValue >= beta) {
      if (!ttHit)
        tt_store(tte, key, value_to_tt(bestValue, ply), false, BOUND_LOWER, DepthNone, MOVE_NONE,
                 ss->evalStatic);
      return bestValue;
    }
    if (PvNode && bestValue > alpha) alpha = bestValue;
    futilityBase = bestValue + 145;
  }

  ss->pieceToTable = &NullPieceToHistory;
  picker_init_qsearch(pos, ttMove, depth);

  Move move;
  while ((move = next_move(pos, false))) {
    const bool givesCheck = gives_check(pos, move);
    moveCount++;

    if (!InCheck) {
      // Futility: captures that cannot bring the score up to alpha.
      if (!givesCheck && futilityBase > -VALUE_DECISIVE && !advanced_pawn_push(pos, move)) {
        if (moveCount > 2) continue;
        const Value futilityValue = futilityBase + PieceValue[EG][piece_on(pos, to_sq(move))];
        if (futilityValue <= alpha) {
          bestValue = std::max(bestValue, futilityValue);
          continue;
        }
        if (futilityBase <= alpha && !see_test(pos, move, 1)) {
          bestValue = std::max(bestValue, futilityBase);
          continue;
        }
      }
      // Losing exchanges, unless the move uncovers a check.
      if (!(givesCheck && discovers_check(pos, move)) && !see_test(pos, move, 0)) continue;
    }

    if (!is_legal(pos, move)) {
      moveCount--;
      continue;
    }
    ss->playedMove = move;
    ss->pieceToTable = &pos->continuationTables[moved_piece(pos, move)][to_sq(move)];

    // Quiet moves with bad continuation statistics are skipped, but never before
    // some move has given the node a real value: in check, skipping every
    // evasion would report a mate that is not there.
    if (!is_capture_or_promotion(pos, move) && bestValue > -VALUE_WIN_FLOOR &&
        piece_to(ss - 1, moved_piece(pos, move), to_sq(move)) < CounterMovePruneThreshold &&
        piece_to(ss - 2, moved_piece(pos, move), to_sq(move)) < CounterMovePruneThreshold)
      continue;

    tt_prefetch(key_after(pos, move));
    do_move(pos, move, givesCheck);
    const Value value = givesCheck ? -qsearch<Kind, true>(pos, ss + 1, -beta, -alpha, depth - 1)
                                   : -qsearch<Kind, false>(pos, ss + 1, -beta, -alpha, depth - 1);
    undo_move(pos, move);

    if (value > bestValue) {
      bestValue = value;
      if (value > alpha) {
        bestMove = move;
        if (PvNode) update_pv(ss->pvBuffer, move, (ss + 1)->pvBuffer);
        if (PvNode && value < beta)
          alpha = value;
        else
          break;
      }
    }
  }

  if (InCheck && bestValue == -VALUE_INFINITE) return mated_in(ply);

  const int bound = bestValue >= beta                    ? BOUND_LOWER
                    : PvNode && bestValue > oldAlpha ? BOUND_EXACT
                                                     : BOUND_UPPER;
  tt_store(tte, key, value_to_tt(bestValue, ply), pvHit, bound, ttDepth, bestMove, ss->evalStatic);
  return bestValue;
}

}  // namespace
