// The alpha-beta search: nodes, quiescence, iterative deepening per thread,
// the search start and the main thread's choice of the reported result.

#include "search/search.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <strings.h>

#include "board/movegen.h"
#include "book/polybook.h"
#include "eval/evaluate.h"
#include "frontend/misc.h"
#include "frontend/settings.h"
#include "frontend/uci.h"
#include "frontend/ucioption.h"
#include "search/movepick.h"
#include "search/thread.h"
#include "search/timeman.h"
#include "search/tt.h"
#include "tablebase/tbprobe.h"

MainThreadInfo mainThread = {1.0, VALUE_INFINITE, {0, 0, 0, 0}};
int Reductions[256];
int base_ct;
std::atomic<uint64_t> breadcrumbs[1024];

namespace {

constexpr Value RazorMargin = 510;
constexpr uint64_t ttHitAverageWindow = 4096;
constexpr uint64_t ttHitAverageResolution = 1024;
constexpr int CounterMovePruneThreshold = 0;
// Tempo twice over: after a null move the side to move has gained a move.
constexpr Value NullMoveEvalTempo = 56;
constexpr Depth DepthNone = -6;
constexpr Value TbWinScore = VALUE_MATE_FLOOR - 1;  // 31753: best score short of a mate

enum NodeKind { NonPV, PV };

// --- small helpers ------------------------------------------------------------

inline int reduction(bool improving, Depth depth, int moveCount) {
  int r = Reductions[std::min(depth, 255)] * Reductions[std::min(moveCount, 255)];
  return (r + 509) / 1024 + (!improving && r > 894);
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

inline bool is_main(const Position* pos) { return pos->threadIndex == 0; }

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

inline Value search_PV(Position* pos, PlyState* ss, Value alpha, Value beta, Depth depth) {
  return search<PV>(pos, ss, alpha, beta, depth, false);
}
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

  // Step 1: a reversible move of ours could repeat an earlier position, so a
  // losing side can at least hold the draw.
  if (!rootNode && alpha < VALUE_DRAW && ss->pliesSinceNull > 2 && has_game_cycle(pos, ply)) {
    alpha = value_draw(pos);
    if (alpha >= beta) return alpha;
  }

  // Step 2.
  if (depth <= 0) {
    if (checkers(pos)) return qsearch<Kind, true>(pos, ss, alpha, beta, 0);
    return qsearch<Kind, false>(pos, ss, alpha, beta, 0);
  }

  // Step 3.
  const Color us = stm(pos);
  const bool inCheck = checkers(pos) != 0;
  ss->legalMovesTried = 0;
  int moveCount = 0, captureCount = 0, quietCount = 0;
  Value bestValue = -VALUE_INFINITE, maxValue = VALUE_INFINITE;
  Move bestMove = MOVE_NONE;

  // Step 4: the node counter that paces the clock checks.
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

  // Step 5.
  if (PvNode && pos->maxPlyReached < ply) pos->maxPlyReached = ply;

  // Step 6: aborted search, draws, maximum ply, mate distance.
  if (!rootNode) {
    if (Threads.stop.load() || is_draw(pos) || ply >= MAX_PLY)
      return ply >= MAX_PLY && !inCheck ? evaluate(pos) : value_draw(pos);
    alpha = std::max(mated_in(ply), alpha);
    beta = std::min(mate_in(ply + 1), beta);
    if (alpha >= beta) return alpha;
  }

  // Step 7.
  (ss + 1)->wasPv = false;
  (ss + 1)->skipMove = MOVE_NONE;
  (ss + 2)->killerMoves[0] = (ss + 2)->killerMoves[1] = MOVE_NONE;
  const Square prevSq = to_sq((ss - 1)->playedMove);
  if (!rootNode) (ss + 2)->moveHistoryScore = 0;

  // Step 8: the table. A singular-extension search excludes a move and so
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

  // Step 9.
  if (!excluded) ss->wasPv = PvNode || (ttHit && tte_is_pv(tte));
  const bool formerPv = ss->wasPv && !PvNode;

  // Step 10: a quiet reply near the root that keeps the line on the PV.
  if (ss->wasPv && depth > 12 && ply >= 1 && ply - 1 <= 3 && !captured_piece(pos) &&
      move_is_ok((ss - 1)->playedMove))
    history_update(pos->nearRootHistory[ply - 1][from_to((ss - 1)->playedMove)],
                   stat_bonus(depth - 5));

  // Step 11.
  pos->tableHitAverage = pos->tableHitAverage * (ttHitAverageWindow - 1) / ttHitAverageWindow +
                         ttHitAverageResolution * ttHit;

  // Step 12: table cut-off.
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

  // Step 13: tablebases.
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

  // Step 14 onwards: static evaluation and pruning, skipped in check.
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

    // Step 15: razoring.
    if (!rootNode && depth == 1 && eval <= alpha - RazorMargin)
      return qsearch<Kind, false>(pos, ss, alpha, beta, 0);

    // Step 16.
    improving = (ss - 2)->evalStatic == VALUE_NONE
                    ? ss->evalStatic > (ss - 4)->evalStatic || (ss - 4)->evalStatic == VALUE_NONE
                    : ss->evalStatic > (ss - 2)->evalStatic;

    // Step 17: futility pruning of the whole node.
    if (!PvNode && depth < 8 && eval - 223 * (depth - improving) >= beta && eval < VALUE_DECISIVE)
      return eval;

    // Step 18: null move with verification at high depth.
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

    // Step 19: ProbCut. A good capture that beats beta by a margin in a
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
        ss->pieceToTable = &NullPieceToHistory;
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

    // Step 20: a PV node without a table move is searched shallower first.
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
    std::atomic<uint64_t>* entry = &breadcrumbs[posKey & 1023];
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
    // Step 1: skipped moves.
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

    // Steps 2 to 5.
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

    // Step 6: shallow-depth pruning.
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

    // Step 7: extensions.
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

    // Step 8: make the move, with the child's table entry already on its way.
    tt_prefetch(key_after(pos, move));
    ss->playedMove = move;
    ss->pieceToTable = &NullPieceToHistory;
    do_move(pos, move, givesCheck);
    if (rootNode) ss->key ^= pos->rootKeyFlip;

    // Steps 9 and 10: late-move reductions and the full-depth search.
    bool doFullDepthSearch, didLMR;
    if (depth >= 3 && moveCount > 1 + 2 * rootNode &&
        (!captureOrPromotion || moveCountPruning ||
         ss->evalStatic + PieceValue[EG][captured_piece(pos)] <= alpha || cutNode ||
         pos->tableHitAverage < 427 * ttHitAverageWindow)) {
      Depth r = reduction(improving, depth, moveCount);
      if (pos->tableHitAverage > 509 * ttHitAverageWindow) r--;
      if (othersHere) r++;
      if (ss->wasPv) r -= 2;
      if (moveCountPruning && !formerPv) r++;
      if ((ss - 1)->legalMovesTried > 13) r--;
      if (singularQuietLMR) r--;

      if (captureOrPromotion) {
        if (depth < 8 && moveCount > 2) r++;
        if (!givesCheck && ss->evalStatic + PieceValue[EG][captured_piece(pos)] + 213 * depth <= alpha)
          r++;
      } else {
        if (ttCapture) r++;
        if (cutNode)
          r += 2;
        else if (type_of_move(move) == NORMAL &&
                 !see_test(pos, make_move(to, from_sq(move)), 0))
          // The move escapes a capture: reduce it less.
          r -= 2 + ss->wasPv - (type_of_piece(movedPiece) == PAWN);

        ss->moveHistoryScore = t1 + t2 + t4 + pos->fromToHistory[us][from_to(move)] - 5287;
        if (ss->moveHistoryScore >= -106 && (ss - 1)->moveHistoryScore < -104)
          r--;
        else if ((ss - 1)->moveHistoryScore >= -119 && ss->moveHistoryScore < -140)
          r++;
        r -= ss->moveHistoryScore / 14884;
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

    // Step 11: full window for the first move and for new best moves.
    if (PvNode && (moveCount == 1 || (value > alpha && (rootNode || value < beta)))) {
      pv[0] = MOVE_NONE;
      (ss + 1)->pvBuffer = pv;
      value = -search_PV(pos, ss + 1, -beta, -alpha, newDepth);
    }

    // Step 12.
    if (rootNode) ss->key ^= pos->rootKeyFlip;
    undo_move(pos, move);
    if (Threads.stop.load()) {
      release_marker(marker);
      return VALUE_ZERO;
    }

    // Step 13: the root move records.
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

    // Step 14.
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

    // Step 15.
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
    ss->pieceToTable = &NullPieceToHistory;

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

// --- root moves --------------------------------------------------------------------------

inline bool root_move_less(const RootMove& a, const RootMove& b) {
  if (a.tablebaseRank != b.tablebaseRank) return a.tablebaseRank < b.tablebaseRank;
  if (a.score != b.score) return a.score < b.score;
  return a.lastScore < b.lastScore;
}

inline Score side_contempt(Color us, int ct) {
  return us == WHITE ? make_score(ct, ct / 2) : make_score(-ct, -(ct / 2));
}

}  // namespace

void stable_sort(RootMove* first, int count) {
  for (int i = 1; i < count; i++) {
    if (!root_move_less(first[i - 1], first[i])) continue;
    RootMove moving = first[i];
    int j = i;
    for (; j > 0 && root_move_less(first[j - 1], moving); j--) first[j] = first[j - 1];
    first[j] = moving;
  }
}

// --- iterative deepening -----------------------------------------------------------------

void thread_search(Position* pos) {
  const bool mainThr = is_main(pos);
  Move lastBestMove = MOVE_NONE;
  Depth lastBestMoveDepth = 0;
  double timeReduction = 1.0, totBestMoveChanges = 0.0;
  int iterIndex = 0, searchAgainCounter = 0;
  PlyState* ss = pos->st;
  const Color us = stm(pos);

  // The plies just around the root start from a clean slate.
  const size_t searchBegin = offsetof(PlyState, pvBuffer);
  const size_t searchEnd = offsetof(PlyState, pickPly) + sizeof(ss->pickPly);
  for (int i = -7; i <= 2; i++) {
    memset(reinterpret_cast<char*>(ss + i) + searchBegin, 0, searchEnd - searchBegin);
    (ss + i)->accumulator.computed = false;
  }
  (ss - 1)->pickEnd = pos->moveBuffer;
  for (int i = -7; i <= -1; i++) (ss + i)->pieceToTable = &NullPieceToHistory;
  for (int i = 0; i <= MAX_PLY; i++) (ss + i)->ply = uint8_t(i);
  Move rootPv[MAX_PLY + 1];
  rootPv[0] = MOVE_NONE;
  ss->pvBuffer = rootPv;

  Value bestValue = -VALUE_INFINITE, alpha = -VALUE_INFINITE, beta = VALUE_INFINITE;
  Value delta = -VALUE_INFINITE;
  pos->finishedDepth = 0;

  if (mainThr)
    for (Value& s : mainThread.iterationScores)
      s = mainThread.lastBestScore == VALUE_INFINITE ? VALUE_ZERO : mainThread.lastBestScore;

  // Rows are node plies; after two plies of the game the old rows 2 and 3 are
  // the new rows 0 and 1.
  memmove(pos->nearRootHistory[0], pos->nearRootHistory[2], 2 * sizeof(pos->nearRootHistory[0]));
  memset(pos->nearRootHistory[2], 0, 2 * sizeof(pos->nearRootHistory[0]));

  RootMoves* rootMoves = pos->rootMoveList;
  RootMove* rm = rootMoves->moves;
  const int multiPV = std::min(option_value(OPT_MULTI_PV), int(rootMoves->count));
  pos->tableHitAverage = ttHitAverageWindow * ttHitAverageResolution / 2;

  while (++pos->iterationDepth < MAX_PLY && !Threads.stop &&
         !(mainThr && Limits.depth && pos->iterationDepth > Limits.depth)) {
    if (mainThr) totBestMoveChanges /= 2;
    for (int i = 0; i < rootMoves->count; i++) rm[i].lastScore = rm[i].score;
    pos->contempt = side_contempt(us, base_ct);

    int pvFirst = 0, pvLast = 0;
    if (!Threads.advanceDepth) searchAgainCounter++;

    for (int pvIdx = 0; pvIdx < multiPV && !Threads.stop; pvIdx++) {
      pos->multiPvIndex = pvIdx;
      if (pvIdx == pvLast) {
        // The next group of moves of equal tablebase rank.
        pvFirst = pvLast;
        for (pvLast++; pvLast < rootMoves->count; pvLast++)
          if (rm[pvLast].tablebaseRank != rm[pvFirst].tablebaseRank) break;
        pos->multiPvEnd = pvLast;
      }
      pos->maxPlyReached = 0;

      if (std::abs(rm[pvIdx].tablebaseRank) > 1000) {
        // Ranked by distance to mate: the tables already know the score.
        rm[pvIdx].score = rm[pvIdx].tablebaseScore;
        bestValue = rm[pvIdx].score;
        alpha = -VALUE_INFINITE;
        beta = VALUE_INFINITE;
      } else {
        if (pos->iterationDepth >= 4) {
          const Value prev = rm[pvIdx].lastScore;
          delta = 17;
          alpha = std::max(prev - delta, -VALUE_INFINITE);
          beta = std::min(prev + delta, VALUE_INFINITE);
          // Contempt grows with the advantage so that a better side avoids draws.
          const int ct = base_ct + (105 - base_ct / 2) * prev / (std::abs(prev) + 149);
          pos->contempt = side_contempt(us, ct);
        }

        int failedHighCnt = 0;
        while (true) {
          const Depth adjustedDepth =
              std::max(1, pos->iterationDepth - failedHighCnt - searchAgainCounter);
          bestValue = search_PV(pos, ss, alpha, beta, adjustedDepth);
          stable_sort(rm + pvIdx, pvLast - pvIdx);
          if (Threads.stop) break;

          if (mainThr && multiPV == 1 && (bestValue <= alpha || bestValue >= beta) &&
              time_elapsed() > 3000)
            uci_print_pv(pos, pos->iterationDepth, alpha, beta);

          if (bestValue <= alpha) {
            beta = (alpha + beta) / 2;
            alpha = std::max(bestValue - delta, -VALUE_INFINITE);
            failedHighCnt = 0;
            if (mainThr) Threads.stopOnPonderhit = false;
          } else if (bestValue >= beta) {
            beta = std::min(bestValue + delta, VALUE_INFINITE);
            failedHighCnt++;
          } else {
            break;
          }
          delta += delta / 4 + 5;
        }
      }

      stable_sort(rm + pvFirst, pvIdx - pvFirst + 1);
      if (mainThr && (Threads.stop || pvIdx + 1 == multiPV || time_elapsed() > 3000))
        uci_print_pv(pos, pos->iterationDepth, alpha, beta);
    }

    if (!Threads.stop) pos->finishedDepth = pos->iterationDepth;
    if (rm[0].line[0] != lastBestMove) {
      lastBestMove = rm[0].line[0];
      lastBestMoveDepth = pos->iterationDepth;
    }

    if (Limits.mate && bestValue > TbWinScore && VALUE_MATE - bestValue <= 2 * Limits.mate)
      Threads.stop = true;

    if (!mainThr) continue;

    if ((Limits.time[WHITE] || Limits.time[BLACK]) && !Threads.stop && !Threads.stopOnPonderhit) {
      double fallingEval = (318 + 6 * (mainThread.lastBestScore - bestValue) +
                            6 * (mainThread.iterationScores[iterIndex] - bestValue)) /
                           825.0;
      fallingEval = std::clamp(fallingEval, 0.5, 1.5);
      // A best move that has been stable for a while needs less time.
      timeReduction = lastBestMoveDepth + 9 < pos->finishedDepth ? 1.92 : 0.95;
      const double reduction = (mainThread.lastTimeReduction + 1.47) / (2.32 * timeReduction);

      for (int i = 0; i < Threads.threadCount; i++) {
        std::atomic_ref<uint64_t> changes(Threads.threadPositions[i]->bestMoveChanges);
        totBestMoveChanges += double(changes.load(std::memory_order_relaxed));
        changes.store(0, std::memory_order_relaxed);
      }
      const double bestMoveInstability = 1 + 2 * totBestMoveChanges / Threads.threadCount;
      const double totalTime = rootMoves->count == 1 ? 0.0
                                                     : Time.targetTime * fallingEval * reduction *
                                                           bestMoveInstability;
      const double elapsed = double(time_elapsed());
      if (elapsed > totalTime) {
        if (Threads.ponder)
          Threads.stopOnPonderhit = true;
        else
          Threads.stop = true;
      } else if (Threads.advanceDepth && !Threads.ponder && elapsed > 0.58 * totalTime) {
        Threads.advanceDepth = false;
      } else {
        Threads.advanceDepth = true;
      }
    }

    mainThread.iterationScores[iterIndex] = bestValue;
    iterIndex = (iterIndex + 1) & 3;
  }

  if (mainThr) mainThread.lastTimeReduction = timeReduction;
}

// --- output ----------------------------------------------------------------------------

void uci_print_pv(Position* pos, int depth, Value alpha, Value beta) {
  const int64_t elapsed = std::max<int64_t>(time_elapsed() + 1, 1);
  RootMoves* rootMoves = pos->rootMoveList;
  const int multiPV = std::min(option_value(OPT_MULTI_PV), int(rootMoves->count));
  const uint64_t nodes = threads_nodes_searched();
  const uint64_t tbHits = threads_tb_hits();

  // The score shown for a line: the latest result, or the previous
  // iteration's while this one has not reached the move yet.
  auto shown_value = [](const RootMove& rm, bool* tb) {
    Value v = rm.score != -VALUE_INFINITE ? rm.score : rm.lastScore;
    if (v == -VALUE_INFINITE) v = VALUE_ZERO;
    *tb = TB_RootInTB && std::abs(v) <= TbWinScore;
    return *tb ? rm.tablebaseScore : v;
  };

  // Complete mate lines from the tables first, outside the output lock.
  if (TB_MaxCardinalityDTM > 0)
    for (int i = 0; i < multiPV; i++) {
      RootMove* rm = &rootMoves->moves[i];
      bool tb;
      const Value v = shown_value(*rm, &tb);
      if (std::abs(v) > VALUE_MATE_FLOOR && rm->lineLength < VALUE_MATE - std::abs(v))
        TB_expand_mate(pos, rm);
    }

  io_lock();
  for (int i = 0; i < multiPV; i++) {
    const RootMove* rm = &rootMoves->moves[i];
    const bool updated = rm->score != -VALUE_INFINITE;
    if (depth == 1 && !updated && i > 0) continue;

    const int d = updated ? depth : std::max(1, depth - 1);
    bool tb;
    const Value v = shown_value(*rm, &tb);

    char buffer[24];
    printf("info depth %d seldepth %d multipv %d score %s", d, rm->maxPly + 1, i + 1,
           uci_value(buffer, v));
    if (!tb && i == pos->multiPvIndex)
      printf("%s", v >= beta ? " lowerbound" : v <= alpha ? " upperbound" : "");
    printf(" nodes %llu nps %llu", (unsigned long long)nodes,
           (unsigned long long)(nodes * 1000 / uint64_t(elapsed)));
    if (elapsed > 1000) printf(" hashfull %d", tt_hashfull());
    printf(" tbhits %llu time %lli pv", (unsigned long long)tbHits, (long long)elapsed);
    for (int j = 0; j < rm->lineLength; j++) printf(" %s", uci_move(buffer, rm->line[j], pos->chess960));
    printf("\n");
  }
  fflush(stdout);
  io_unlock();
}

bool extract_ponder_from_tt(RootMove* rm, Position* pos) {
  const Move first = rm->line[0];
  if (!first) return false;

  do_move(pos, first, gives_check(pos, first));
  bool found;
  const TableEntry* tte = tt_probe(pos->st->key, &found);
  if (found && rm->lineLength < MAX_PLY) {
    // Table moves are only hints: take it only if it can be played.
    const Move reply = tte_move(tte);
    ScoredMove list[MAX_MOVES];
    const ScoredMove* end = generate_legal(pos, list);
    for (const ScoredMove* m = list; m < end; m++)
      if (m->move == reply) {
        rm->line[rm->lineLength++] = reply;
        break;
      }
  }
  undo_move(pos, first);
  return rm->lineLength > 1;
}

// --- search start ----------------------------------------------------------------------------

void start_thinking(Position* pos, bool ponderMode) {
  Position* mainPos = Threads.threadPositions[0];
  if (Threads.searching) thread_wait_until_sleeping(mainPos);

  Threads.stopOnPonderhit = false;
  Threads.stop = false;
  Threads.advanceDepth = true;
  Threads.ponder = ponderMode;
  for (std::atomic<uint64_t>& b : breadcrumbs) b.store(0);

  // The root moves, restricted to "searchmoves" when given.
  ScoredMove list[MAX_MOVES];
  const ScoredMove* end = generate_legal(pos, list);
  RootMoves* rootMoves = mainPos->rootMoveList;
  rootMoves->count = 0;
  const int searchMovesCount = std::clamp(Limits.searchMovesCount, 0, 256);
  for (const ScoredMove* m = list; m < end; m++) {
    if (searchMovesCount &&
        std::find(Limits.searchMoves, Limits.searchMoves + searchMovesCount, m->move) ==
            Limits.searchMoves + searchMovesCount)
      continue;
    RootMove& rm = rootMoves->moves[rootMoves->count++];
    rm.line[0] = m->move;
    rm.lineLength = 1;
    rm.tablebaseRank = 0;
    rm.tablebaseScore = VALUE_ZERO;
  }
  TB_rank_root_moves(pos, rootMoves);

  // The game history the threads need below the root: at least the seven
  // plies the search looks back at, and every reversible ply for repetitions.
  // The command loop's stack holds at most 99 of them below the root (the
  // position command caps the count), and each thread has room for that.
  const int psn = pos->st->pliesSinceNull;
  const int n = std::min(std::max(psn, 7), 99);
  int available = n;
  if (pos->plyStack && pos->st >= pos->plyStack)
    available = int(std::min<ptrdiff_t>(pos->st - pos->plyStack, n));

  for (int t = 0; t < Threads.threadCount; t++) {
    Position* th = Threads.threadPositions[t];
    th->maxPlyReached = 0;
    th->nullMoveMinPly = 0;
    th->iterationDepth = 0;
    th->nodeCount = 0;
    th->tbHitCount = 0;

    RootMoves* dst = th->rootMoveList;
    dst->count = rootMoves->count;
    for (int i = 0; i < rootMoves->count; i++) {
      RootMove& d = dst->moves[i];
      const RootMove& s = rootMoves->moves[i];
      d.line[0] = s.line[0];
      d.tablebaseRank = s.tablebaseRank;
      d.tablebaseScore = s.tablebaseScore;
      d.lineLength = 1;
      d.score = d.lastScore = -VALUE_INFINITE;
      d.maxPly = 0;
    }

    memcpy(reinterpret_cast<char*>(th) + PosBoardBegin, reinterpret_cast<const char*>(pos) + PosBoardBegin,
           PosBoardEnd - PosBoardBegin);

    PlyState* stack = th->plyStack;
    for (int j = 0; j < n - available; j++) memset(&stack[j], 0, PlyBoardSize);
    for (int k = 0; k <= available; k++) memcpy(&stack[n - k], pos->st - k, PlyBoardSize);
    // Keep every look-back of the repetition tests inside the copied entries.
    for (int j = 0; j <= n; j++)
      stack[j].pliesSinceNull = uint8_t(std::min<int>(stack[j].pliesSinceNull, j));
    th->st = &stack[n];
    stack[n - 1].pickEnd = th->moveBuffer;
    pos_set_check_info(th);
  }

  if (TB_RootInTB) mainPos->tbHitCount = uint64_t(rootMoves->count);

  Threads.searching = true;
  thread_wake_up(mainPos, ACTION_SEARCH);
}

namespace {

// Chooses the thread whose result is reported: every thread votes for its
// best move with weight (score - lowest score + 14) x completed depth; a
// proven win or loss overrides the vote.
Position* vote_best_thread() {
  const int threads = Threads.threadCount;
  const int rootCount = Threads.threadPositions[0]->rootMoveList->count;
  auto best_of = [](const Position* th) -> const RootMove& { return th->rootMoveList->moves[0]; };

  Value minScore = VALUE_INFINITE;
  for (int i = 0; i < threads; i++) minScore = std::min(minScore, best_of(Threads.threadPositions[i]).score);

  Move tallyMove[512];
  int64_t tallyVotes[512];
  const int capacity = std::min(threads, rootCount);
  int tallySize = 0;
  auto tally_index = [&](Move m) {
    for (int k = 0; k < tallySize; k++)
      if (tallyMove[k] == m) return k;
    return -1;
  };
  for (int i = 0; i < threads; i++) {
    const Position* th = Threads.threadPositions[i];
    const RootMove& rm = best_of(th);
    int k = tally_index(rm.line[0]);
    if (k < 0) {
      if (tallySize == capacity) continue;
      k = tallySize++;
      tallyMove[k] = rm.line[0];
      tallyVotes[k] = 0;
    }
    tallyVotes[k] += int64_t(rm.score - minScore + 14) * th->finishedDepth;
  }

  Position* bestThread = Threads.threadPositions[0];
  int64_t bestVote = tallyVotes[0];
  for (int i = 1; i < threads; i++) {
    Position* th = Threads.threadPositions[i];
    const int k = tally_index(best_of(th).line[0]);
    const int64_t v = k < 0 ? 0 : tallyVotes[k];
    const Value s = best_of(th).score;
    const Value b = best_of(bestThread).score;
    if (std::abs(b) >= VALUE_WIN_FLOOR) {
      // A proven result is replaced only by a better proven one.
      if (s > b) bestThread = th;
    } else if (s >= VALUE_WIN_FLOOR || (s > -VALUE_WIN_FLOOR && v > bestVote)) {
      bestThread = th;
      bestVote = v;
    }
  }
  return bestThread;
}

}  // namespace

void mainthread_search() {
  Position* pos = Threads.threadPositions[0];
  const Color us = stm(pos);
  RootMoves* rootMoves = pos->rootMoveList;

  time_init(us, pos->gamePly);
  TT.age += 8;

  io_lock();
  if (useNNUE == 0)
    printf("info string Hybrid NNUE evaluation using %s enabled.\n", option_string_value(OPT_EVAL_FILE));
  else if (useNNUE == 1)
    printf("info string Pure NNUE evaluation using %s enabled.\n", option_string_value(OPT_EVAL_FILE));
  else
    printf("info string Classical evaluation enabled.\n");
  fflush(stdout);
  io_unlock();

  base_ct = option_value(OPT_CONTEMPT) * 208 / 100;
  if (Limits.infinite || option_value(OPT_ANALYSE_MODE)) {
    const char* ac = option_string_value(OPT_ANALYSIS_CONTEMPT);
    if (!strcasecmp(ac, "off"))
      base_ct = 0;
    else if ((!strcasecmp(ac, "white") && us == BLACK) || (!strcasecmp(ac, "black") && us == WHITE))
      base_ct = -base_ct;
  }

  bool bookMovePlayed = false;
  if (rootMoves->count > 0) {
    Move bookMove = MOVE_NONE;
    if (!Limits.infinite && !Limits.mate) {
      bookMove = pb_probe(&polybook, pos);
      if (!bookMove) bookMove = pb_probe(&polybook2, pos);
    }
    for (int i = 0; bookMove && i < rootMoves->count; i++)
      if (rootMoves->moves[i].line[0] == bookMove) {
        std::swap(rootMoves->moves[0], rootMoves->moves[i]);
        bookMovePlayed = true;
        break;
      }

    if (!bookMovePlayed) {
      for (int i = 0; i < Threads.threadCount; i++) Threads.threadPositions[i]->bestMoveChanges = 0;
      for (int i = 1; i < Threads.threadCount; i++)
        thread_wake_up(Threads.threadPositions[i], ACTION_SEARCH);
      thread_search(pos);
    }
  }

  // An analysis or ponder search that ended early keeps its result until the
  // GUI says "stop" or "ponderhit": the protocol forbids an early bestmove.
  Threads.sleepLock.lock();
  if (!Threads.stop && (Threads.ponder || Limits.infinite)) {
    Threads.sleeping = true;
    Threads.sleepLock.unlock();
    thread_wait(pos, &Threads.stop);
  } else {
    Threads.sleepLock.unlock();
  }

  Threads.stop = true;

  if (rootMoves->count == 0) {
    // Mate or stalemate at the root.
    const Value v = checkers(pos) ? -VALUE_MATE : VALUE_DRAW;
    RootMove& rm = rootMoves->moves[0];
    rm.line[0] = MOVE_NONE;
    rm.lineLength = 1;
    rm.score = rm.lastScore = v;
    rm.maxPly = 0;
    rm.tablebaseRank = 0;
    rm.tablebaseScore = VALUE_ZERO;
    rootMoves->count = 1;
    char buffer[24];
    io_lock();
    printf("info depth 0 score %s\n", uci_value(buffer, v));
    fflush(stdout);
    io_unlock();
  } else if (!bookMovePlayed) {
    for (int i = 1; i < Threads.threadCount; i++)
      thread_wait_until_sleeping(Threads.threadPositions[i]);
  }

  if (Limits.nodesPerMillisecond)
    Time.nodeBudget += Limits.inc[us] - int64_t(threads_nodes_searched());

  Position* bestThread = pos;
  if (option_value(OPT_MULTI_PV) == 1 && !bookMovePlayed && !Limits.depth &&
      rootMoves->moves[0].line[0] != MOVE_NONE && Threads.threadCount > 1)
    bestThread = vote_best_thread();

  RootMove* best = &bestThread->rootMoveList->moves[0];
  mainThread.lastBestScore = best->score;
  if (bestThread != pos) uci_print_pv(bestThread, bestThread->finishedDepth, -VALUE_INFINITE, VALUE_INFINITE);

  const bool havePonder = best->lineLength > 1 || extract_ponder_from_tt(best, pos);
  char buffer[8];
  io_lock();
  printf("bestmove %s", uci_move(buffer, best->line[0], pos->chess960));
  if (havePonder) printf(" ponder %s", uci_move(buffer, best->line[1], pos->chess960));
  printf("\n");
  fflush(stdout);
  io_unlock();
}

// --- set-up ------------------------------------------------------------------------------------

void search_init() {
  const double threads = std::max(Threads.threadCount, 1);
  Reductions[0] = 0;
  for (int i = 1; i < 256; i++) Reductions[i] = int((22.0 + 2 * std::log(threads)) * std::log(double(i)));
}

void search_clear() {
  // Without a table the clear waits until one is allocated; during a search
  // ("Clear Hash" or "ucinewgame" sent too early) it waits for the search, whose
  // threads the parallel clear would otherwise take over.
  if (settings.hashSize == 0 || threads_search_running()) {
    delayedSettings.clear = 1;
    return;
  }
  Time.nodeBudget = 0;
  tt_clear();
  for (int i = 0; i < Threads.threadCount; i++) {
    Position* th = Threads.threadPositions[i];
    memset(th->counterMoveTable, 0, sizeof(Move) * 16 * 64);
    memset(th->fromToHistory, 0, sizeof(int16_t) * 2 * 4096);
    memset(th->captureStats, 0, sizeof(int16_t) * 16 * 64 * 8);
    memset(th->nearRootHistory, 0, sizeof(int16_t) * 4 * 4096);
  }
  TB_release();
  mainThread.lastBestScore = VALUE_INFINITE;
  mainThread.lastTimeReduction = 1.0;
}

