// Search start, iterative deepening, clearing and initialisation.
#pragma once

#include <atomic>
#include <cstdint>

#include "board/position.h"
#include "board/rootmoves.h"

// What the main thread remembers from one search to the next.
struct MainThreadInfo {
  double lastTimeReduction;
  Value lastBestScore;  // VALUE_INFINITE = no previous search
  Value iterationScores[4];
};

extern MainThreadInfo mainThread;
extern int base_ct;

void start_thinking(Position* pos, bool ponderMode);
// Clears the table and every thread's statistics; false, doing nothing, when
// there is no table yet or a search is running.
bool search_clear();
void search_init();
// Entry points of the pool threads' search action.
void mainthread_search();
void thread_search(Position* pos);

// A draw score of +-1 that varies with the node count, so that the search
// does not treat every drawing line as exactly equal.
inline Value value_draw(const Position* pos) { return (pos->nodeCount & 1) ? 1 : -1; }

// One "info" line per MultiPV line of pos's root moves.
void uci_print_pv(Position* pos, int depth, Value alpha, Value beta);
// Appends a ponder move from the table when it is legal after the best move;
// true when the line then has at least two moves.
bool extract_ponder_from_tt(RootMove* rm, Position* pos);
