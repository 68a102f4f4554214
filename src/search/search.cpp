// Iterative deepening per thread, the search start, the main thread's choice
// of the reported result, and the search's set-up and clearing.

#include "search/search.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "board/movegen.h"
#include "board/notation.h"
#include "book/polybook.h"
#include "core/platform.h"
#include "eval/evaluate.h"
#include "frontend/ucioption.h"
#include "nnue/nnue.h"
#include "search/limits.h"
#include "search/movepick.h"
#include "search/node.h"
#include "search/thread.h"
#include "search/timeman.h"
#include "search/tt.h"
#include "tablebase/tbprobe.h"

// Carries a "go" from the root position to the printed best move. start_thinking copies the
// position, its recent history and the ranked root moves into every pool thread's own Position,
// then wakes thread 0 alone. That thread runs mainthread_search, which sets the contempt, tries
// the book, wakes the helpers, searches beside them in thread_search, and prints the answer once
// they sleep again. The threads steer each other through the flags in Threads, and only thread 0
// watches the clock. mainThread carries a score and a time factor into the next search until
// search_clear resets them.
LimitsType Limits;
MainThreadInfo mainThread = {1.0, VALUE_INFINITE, {0, 0, 0, 0}};
// Written by mainthread_search before it wakes the helpers, then read by every thread in each
// iteration.
int base_ct;

namespace {

// The score is from White's side, so Black's contempt is negated: ct 24 gives (24, 12) for White
// and (-24, -12) for Black.
inline Score side_contempt(Color us, int ct) {
  return us == WHITE ? make_score(ct, ct / 2) : make_score(-ct, -(ct / 2));
}

}  // namespace

// --- iterative deepening -----------------------------------------------------------------

void thread_search(Position* pos) {
  const bool mainThr = is_main(pos);
  // search_clear skips threads whose flag is false, so this must be set before any statistics are
  // written.
  pos->statisticsWritten = true;
  Move lastBestMove = MOVE_NONE;
  Depth lastBestMoveDepth = 0;
  double timeReduction = 1.0, totBestMoveChanges = 0.0;
  int iterIndex = 0, searchAgainCounter = 0;
  PlyState* ss = pos->st;
  const Color us = stm(pos);

  // The plies just around the root start from a clean slate.
  const size_t searchBegin = offsetof(PlyState, pvBuffer);
  // Only the members from pvBuffer through pickPly are zeroed, so moving a member across these
  // ends in PlyState changes what is reset here.
  const size_t searchEnd = offsetof(PlyState, pickPly) + sizeof(ss->pickPly);
  // Reaching seven plies back relies on start_thinking placing the root at stack index 7 or
  // higher.
  for (int i = -7; i <= 2; i++) {
    memset(reinterpret_cast<char*>(ss + i) + searchBegin, 0, searchEnd - searchBegin);
    (ss + i)->accumulator.computed = false;
  }
  (ss - 1)->pickEnd = pos->moveBuffer;
  // No move of this search leads to these plies, so they share the null table and look-backs from
  // near the root still find a valid pointer.
  for (int i = -7; i <= -1; i++) (ss + i)->pieceToTable = &NullPieceToHistory;
  for (int i = 0; i <= MAX_PLY; i++) (ss + i)->ply = uint8_t(i);
  Move rootPv[MAX_PLY + 1];
  rootPv[0] = MOVE_NONE;
  // The buffer lives in this function's frame, so the pointer is good only until thread_search
  // returns.
  ss->pvBuffer = rootPv;

  Value bestValue = -VALUE_INFINITE, alpha = -VALUE_INFINITE, beta = VALUE_INFINITE;
  Value delta = -VALUE_INFINITE;
  // Stays 0 until an iteration completes, which gives a thread stopped before that no weight in
  // vote_best_thread.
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
  // Starts the mean at a hit rate of one half: 4096 * 1024 / 2 = 2097152.
  pos->tableHitAverage = ttHitAverageWindow * ttHitAverageResolution / 2;

  // iterationDepth was zeroed by start_thinking, so the first pass is depth 1. Only the main
  // thread obeys the depth limit; helpers go on until Threads.stop, which mainthread_search sets
  // after its own search returns.
  while (++pos->iterationDepth < MAX_PLY && !Threads.stop &&
         !(mainThr && Limits.depth && pos->iterationDepth > Limits.depth)) {
    // Older best-move changes fade by half per iteration: 8 counts as 4 in the next one and 2 in
    // the one after.
    if (mainThr) totBestMoveChanges /= 2;
    // Kept as the centre of the next aspiration window and as the score to print for moves this
    // iteration has not reached.
    for (int i = 0; i < rootMoves->count; i++) rm[i].lastScore = rm[i].score;
    pos->contempt = side_contempt(us, base_ct);

    int pvFirst = 0, pvLast = 0;
    // Each pass without permission to go deeper offsets the growing iterationDepth: iteration 12
    // with a counter of 1 searches depth 11 again.
    if (!Threads.advanceDepth) searchAgainCounter++;

    for (int pvIdx = 0; pvIdx < multiPV && !Threads.stop; pvIdx++) {
      pos->multiPvIndex = pvIdx;
      // With ranks 900, 900, 0 the first group is [0, 2) and the second [2, 3). Sorting stays
      // inside a group, so a search score never lifts a move above one of better tablebase rank.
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
        // The full window keeps uci_print_pv from marking this score as a bound.
        alpha = -VALUE_INFINITE;
        beta = VALUE_INFINITE;
      } else {
        // The first three iterations use the full window, as their scores are too unsteady to
        // centre a narrow one on.
        if (pos->iterationDepth >= 4) {
          const Value prev = rm[pvIdx].lastScore;
          delta = 17;
          alpha = std::max(prev - delta, -VALUE_INFINITE);
          beta = std::min(prev + delta, VALUE_INFINITE);
          // Contempt grows with the advantage so that a better side avoids draws.
          const int ct = base_ct + (105 - base_ct / 2) * prev / (std::abs(prev) + 149);
          // With base_ct 24 and prev 149, ct is 24 + 93 * 149 / 298 = 70; with prev -149 it is
          // -22. The added part stays below 93 however large the score.
          pos->contempt = side_contempt(us, ct);
        }

        int failedHighCnt = 0;
        while (true) {
          // Each fail high in a row takes one ply off the repeat, as confirming a good move needs
          // less depth: iteration 10 after two fail highs searches depth 8. The floor of 1 keeps
          // the depth valid.
          const Depth adjustedDepth =
              std::max(1, pos->iterationDepth - failedHighCnt - searchAgainCounter);
          bestValue = search_PV(pos, ss, alpha, beta, adjustedDepth);
          // Lines before pvIdx are settled and stay put. The sort comes before the stop test so
          // that an interrupted search also leaves its best move in front.
          stable_sort(rm + pvIdx, pvLast - pvIdx);
          if (Threads.stop) break;

          if (mainThr && multiPV == 1 && (bestValue <= alpha || bestValue >= beta) &&
              time_elapsed() > 3000)
            uci_print_pv(pos, pos->iterationDepth, alpha, beta);

          // On a fail low, beta drops to the middle and alpha moves below the new score: window 83
          // to 117 with result 80 becomes 63 to 100.
          if (bestValue <= alpha) {
            beta = (alpha + beta) / 2;
            alpha = std::max(bestValue - delta, -VALUE_INFINITE);
            failedHighCnt = 0;
            // The position looks worse than expected, so an earlier decision to stop at the
            // ponderhit no longer holds.
            if (mainThr) Threads.stopOnPonderhit = false;
          } else if (bestValue >= beta) {
            // On a fail high alpha stays: window 83 to 117 with result 120 becomes 83 to 137.
            beta = std::min(bestValue + delta, VALUE_INFINITE);
            failedHighCnt++;
          } else {
            break;
          }
          // Widens each retry by more than the last, 17, 26, 37 and so on, so a score far outside
          // is reached in few searches.
          delta += delta / 4 + 5;
        }
      }

      // A later line can score better than an earlier one of its group, so the finished lines are
      // put in order before printing.
      stable_sort(rm + pvFirst, pvIdx - pvFirst + 1);
      if (mainThr && (Threads.stop || pvIdx + 1 == multiPV || time_elapsed() > 3000))
        uci_print_pv(pos, pos->iterationDepth, alpha, beta);
    }

    // An interrupted iteration does not count, so votes and output use the last complete depth.
    if (!Threads.stop) pos->finishedDepth = pos->iterationDepth;
    if (rm[0].line[0] != lastBestMove) {
      lastBestMove = rm[0].line[0];
      lastBestMoveDepth = pos->iterationDepth;
    }

    // VALUE_MATE minus the score is the distance in plies, and mate in 3 takes 5, within 2 * 3.
    // Tablebase wins do not pass the first test. Any thread may end the search here.
    if (Limits.mate && bestValue > TbWinScore && VALUE_MATE - bestValue <= 2 * Limits.mate)
      Threads.stop = true;

    // Helpers stop here: the clock and the score ring below belong to the main thread.
    if (!mainThr) continue;

    if ((Limits.time[WHITE] || Limits.time[BLACK]) && !Threads.stop && !Threads.stopOnPonderhit) {
      // Gives more time when the score falls below the last search's or that of four iterations
      // ago. A drop of 50 against both gives (318 + 300 + 300) / 825 = 1.11; no drop gives 0.39,
      // raised to 0.5 by the clamp.
      double fallingEval = (318 + 6 * (mainThread.lastBestScore - bestValue) +
                            6 * (mainThread.iterationScores[iterIndex] - bestValue)) /
                           825.0;
      fallingEval = std::clamp(fallingEval, 0.5, 1.5);
      // A best move that has been stable for a while needs less time.
      timeReduction = lastBestMoveDepth + 9 < pos->finishedDepth ? 1.92 : 0.95;
      // Time saved in the last search is partly given back. After a factor of 1.0, a stable move
      // gives 2.47 / 4.45 = 0.55 and a fresh one 2.47 / 2.20 = 1.12; after 1.92 the fresh one gets
      // 1.54.
      const double reduction = (mainThread.lastTimeReduction + 1.47) / (2.32 * timeReduction);

      for (int i = 0; i < Threads.threadCount; i++) {
        // The counters belong to running threads, hence the atomic access. They are reset so that
        // the next iteration adds only new changes to the halved sum.
        std::atomic_ref<uint64_t> changes(Threads.threadPositions[i]->bestMoveChanges);
        totBestMoveChanges += double(changes.load(std::memory_order_relaxed));
        changes.store(0, std::memory_order_relaxed);
      }
      // Two changes over four threads give 1 + 2 * 2 / 4 = 2, which doubles the time.
      const double bestMoveInstability = 1 + 2 * totBestMoveChanges / Threads.threadCount;
      // With a single root move there is nothing to choose, so the budget is zero and the search
      // ends once any time has passed.
      const double totalTime = rootMoves->count == 1 ? 0.0
                                                     : Time.targetTime * fallingEval * reduction *
                                                           bestMoveInstability;
      const double elapsed = double(time_elapsed());
      if (elapsed > totalTime) {
        // A ponder search may not answer yet, so the decision is only noted.
        if (Threads.ponder)
          Threads.stopOnPonderhit = true;
        else
          Threads.stop = true;
      } else if (Threads.advanceDepth && !Threads.ponder && elapsed > 0.58 * totalTime) {
        // Past 58% of the budget a deeper iteration would hardly finish, so all threads repeat the
        // current depth instead.
        Threads.advanceDepth = false;
      } else {
        Threads.advanceDepth = true;
      }
    }

    // The slot just compared holds the oldest of four scores, so it is the one to overwrite.
    mainThread.iterationScores[iterIndex] = bestValue;
    iterIndex = (iterIndex + 1) & 3;
  }

  if (mainThr) mainThread.lastTimeReduction = timeReduction;
}

// --- output ----------------------------------------------------------------------------

void uci_print_pv(Position* pos, int depth, Value alpha, Value beta) {
  // Never below 1, because the node rate divides by it.
  const int64_t elapsed = std::max<int64_t>(time_elapsed() + 1, 1);
  RootMoves* rootMoves = pos->rootMoveList;
  const int multiPV = std::min(option_value(OPT_MULTI_PV), int(rootMoves->count));
  const uint64_t nodes = threads_nodes_searched();
  const uint64_t tbHits = threads_tb_hits();

  // The score shown for a line: the latest result, or the previous
  // iteration's while this one has not reached the move yet.
  auto shown_value = [](const RootMove& rm, bool* tb) {
    Value v = rm.score != -VALUE_INFINITE ? rm.score : rm.lastScore;
    // The move has no score from this or the previous iteration, and the sentinel must not reach
    // the output.
    if (v == -VALUE_INFINITE) v = VALUE_ZERO;
    *tb = TB_RootInTB && std::abs(v) <= TbWinScore;
    // With the root in the tables their score replaces the search's, unless the search has found a
    // mate.
    return *tb ? rm.tablebaseScore : v;
  };

  // Complete mate lines from the tables first, outside the output lock.
  if (TB_MaxCardinalityDTM > 0)
    for (int i = 0; i < multiPV; i++) {
      RootMove* rm = &rootMoves->moves[i];
      bool tb;
      const Value v = shown_value(*rm, &tb);
      // A score nine plies from mate with a line of four moves is incomplete and gets expanded.
      if (std::abs(v) > VALUE_MATE_FLOOR && rm->lineLength < VALUE_MATE - std::abs(v))
        TB_expand_mate(pos, rm);
    }

  io_lock();
  for (int i = 0; i < multiPV; i++) {
    const RootMove* rm = &rootMoves->moves[i];
    const bool updated = rm->score != -VALUE_INFINITE;
    // At depth 1 an unsearched line has no earlier result to show; the first line is still printed
    // so that there is some output.
    if (depth == 1 && !updated && i > 0) continue;

    // A line not yet reached shows its old score, so it is labelled with the depth that produced
    // it.
    const int d = updated ? depth : std::max(1, depth - 1);
    bool tb;
    const Value v = shown_value(*rm, &tb);

    char buffer[24];
    printf("info depth %d seldepth %d multipv %d score %s", d, rm->maxPly + 1, i + 1,
           uci_value(buffer, v));
    // alpha and beta belong to the line being searched; the other lines would be marked against
    // the wrong window.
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

  // The table is probed with the key after the best move, so the move is played here and taken
  // back below on every path.
  do_move(pos, first);
  bool found;
  const TableEntry* tte = tt_probe(pos->st->key, &found);
  if (found && rm->lineLength < MAX_PLY) {
    // Table moves are only hints: take it only if it can be played.
    const Move reply = tte_move(tte);
    ScoredMove list[MAX_MOVES];
    const ScoredMove* end = generate_legal(pos, list);
    // An empty table move matches no generated move, so it adds nothing.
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
  // Waits before the old search's records are overwritten. A held ponder or infinite search sleeps
  // only after Threads.stop is set, so this blocks until then.
  if (Threads.searching) thread_wait_until_sleeping(mainPos);

  Threads.stopOnPonderhit = false;
  Threads.stop = false;
  Threads.advanceDepth = true;
  Threads.ponder = ponderMode;
  // Entries left by an interrupted search would make positions look busy that nobody is searching.
  for (std::atomic<uint64_t>& b : breadcrumbs) b.store(0);

  // The root moves, restricted to "searchmoves" when given.
  RootMoves* rootMoves = mainPos->rootMoveList;
  root_moves_set(pos, rootMoves, Limits.searchMoves, std::clamp(Limits.searchMovesCount, 0, 256));
  TB_rank_root_moves(pos, rootMoves);

  // The game history the threads need below the root: at least the seven
  // plies the search looks back at, and every reversible ply for repetitions.
  // The command loop's stack holds at most 99 of them below the root (the
  // position command caps the count), and each thread has room for that.
  const int psn = pos->st->pliesSinceNull;
  // With 3 plies since the null move n is 7, with 40 it is 40, and with 120 it is 99.
  const int n = std::min(std::max(psn, 7), 99);
  int available = n;
  // Only entries that exist in the caller's stack may be read: 3 plies into a game n is 7 but
  // available is 3, and the other four entries are zeroed.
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
      // Marks the move as unsearched, which uci_print_pv tests for.
      d.score = d.lastScore = -VALUE_INFINITE;
      d.maxPly = 0;
    }

    // Copies only the board part, so the thread keeps its own tables, stack and buffers.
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

  // Ranking probed the tables for the root moves; the hits are booked on one thread so that the
  // sum counts them once.
  if (TB_RootInTB) mainPos->tbHitCount = uint64_t(rootMoves->count);

  // Stays true after the search ends, until someone waits for the main thread to sleep.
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

  // Measuring from the lowest score keeps each weight at zero or above, even when all scores are
  // negative.
  Value minScore = VALUE_INFINITE;
  for (int i = 0; i < threads; i++) minScore = std::min(minScore, best_of(Threads.threadPositions[i]).score);

  Move tallyMove[512];
  int64_t tallyVotes[512];
  // There cannot be more distinct best moves than threads or root moves.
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
    // With scores 30 and 10 at depths 20 and 22, the weights are (20 + 14) * 20 = 680 and (0 + 14)
    // * 22 = 308.
    tallyVotes[k] += int64_t(rm.score - minScore + 14) * th->finishedDepth;
  }

  Position* bestThread = Threads.threadPositions[0];
  // The main thread was tallied first, so entry 0 is its move. This needs at least one root move,
  // which the caller checks.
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
      // A thread with the same move has an equal vote and does not replace the current choice, so
      // the lower index wins ties.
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

  // Integer arithmetic: an option value of 24 gives 24 * 208 / 100 = 49.
  base_ct = option_value(OPT_CONTEMPT) * 208 / 100;
  if (Limits.infinite || option_value(OPT_ANALYSE_MODE)) {
    // Contempt normally favours the side to move. Naming a colour ties it to that colour, so the
    // sign flips when the other side is to move; other values leave it unchanged.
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
    // The book move counts only if it is among the root moves, so "searchmoves" can rule it out.
    // At the front it is picked up as the result below.
    for (int i = 0; bookMove && i < rootMoves->count; i++)
      if (rootMoves->moves[i].line[0] == bookMove) {
        std::swap(rootMoves->moves[0], rootMoves->moves[i]);
        bookMovePlayed = true;
        break;
      }

    if (!bookMovePlayed) {
      // Cleared before any helper wakes, so no change of the new search is lost.
      for (int i = 0; i < Threads.threadCount; i++) Threads.threadPositions[i]->bestMoveChanges = 0;
      for (int i = 1; i < Threads.threadCount; i++)
        thread_wake_up(Threads.threadPositions[i], ACTION_SEARCH);
      thread_search(pos);
    }
  }

  // An analysis or ponder search that ended early keeps its result until the
  // GUI says "stop" or "ponderhit": the protocol forbids an early bestmove.
  Threads.sleepLock.lock();
  // The flags are tested and sleeping is set under one lock, so nobody holding it can act between
  // the two.
  if (!Threads.stop && (Threads.ponder || Limits.infinite)) {
    Threads.sleeping = true;
    Threads.sleepLock.unlock();
    thread_wait(pos, &Threads.stop);
  } else {
    Threads.sleepLock.unlock();
  }

  // The main thread may have finished by its own depth or time limit while helpers still run; this
  // ends them.
  Threads.stop = true;

  if (rootMoves->count == 0) {
    // Mate or stalemate at the root.
    const Value v = checkers(pos) ? -VALUE_MATE : VALUE_DRAW;
    // Fills in a move-less entry so that the reporting code below can read moves[0] as usual.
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
    // The helpers' scores, lines and counters are read below, so they must have stopped writing
    // first.
    for (int i = 1; i < Threads.threadCount; i++)
      thread_wait_until_sleeping(Threads.threadPositions[i]);
  }

  if (Limits.nodesPerMillisecond)
    Time.nodeBudget += Limits.inc[us] - int64_t(threads_nodes_searched());

  Position* bestThread = pos;
  // Voting is left out with several lines, where the main thread's list is the answer, and with a
  // depth limit, which the helpers do not keep.
  if (option_value(OPT_MULTI_PV) == 1 && !bookMovePlayed && !Limits.depth &&
      rootMoves->moves[0].line[0] != MOVE_NONE && Threads.threadCount > 1)
    bestThread = vote_best_thread();

  RootMove* best = &bestThread->rootMoveList->moves[0];
  mainThread.lastBestScore = best->score;
  // This thread's line has not been printed yet; the full window shows its score without a bound
  // mark.
  if (bestThread != pos) uci_print_pv(bestThread, bestThread->finishedDepth, -VALUE_INFINITE, VALUE_INFINITE);

  const bool havePonder = best->lineLength > 1 || extract_ponder_from_tt(best, pos);
  char buffer[8];
  io_lock();
  // Both moves are written into the same buffer, so each needs its own printf.
  printf("bestmove %s", uci_move(buffer, best->line[0], pos->chess960));
  if (havePonder) printf(" ponder %s", uci_move(buffer, best->line[1], pos->chess960));
  printf("\n");
  fflush(stdout);
  io_unlock();
}

// --- set-up ------------------------------------------------------------------------------------

void search_init() {
  // At least 1, as the logarithm of zero is not finite. For one thread entry 8 is 22 * 2.08 = 45;
  // for eight threads it is 54.
  const double threads = std::max(Threads.threadCount, 1);
  Reductions[0] = 0;
  for (int i = 1; i < 256; i++) Reductions[i] = int((22.0 + 2 * std::log(threads)) * std::log(double(i)));
}

bool search_clear() {
  // Without a table there is nothing to clear yet; during a search ("Clear
  // Hash" or "ucinewgame" sent too early) the parallel clear would take over
  // the searching threads. The caller then clears later.
  if (!TT.clusters || threads_search_running()) return false;
  Time.nodeBudget = 0;
  tt_clear();
  for (int i = 0; i < Threads.threadCount; i++) {
    Position* th = Threads.threadPositions[i];
    // A thread that has not searched since the last clear still has empty tables.
    if (!th->statisticsWritten) continue;
    th->statisticsWritten = false;
    // The tables are reached through pointers, so the sizes are spelled out and must match those
    // in allocate_thread_data.
    memset(th->counterMoveTable, 0, sizeof(Move) * 16 * 64);
    memset(th->fromToHistory, 0, sizeof(int16_t) * 2 * 4096);
    memset(th->captureStats, 0, sizeof(int16_t) * 16 * 64 * 8);
    memset(th->nearRootHistory, 0, sizeof(int16_t) * 4 * 4096);
    zero_memory(th->continuationTables, sizeof(PieceToHistory) * 16 * 64);
  }
  TB_release();
  // Means no previous search: the next one starts its score ring at zero.
  mainThread.lastBestScore = VALUE_INFINITE;
  mainThread.lastTimeReduction = 1.0;
  return true;
}

