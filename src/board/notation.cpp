/*
 * Converts squares, moves and scores to UCI text, and reads a move back by formatting each legal
 * move and comparing strings, so both directions share one spelling.
 */
#include "board/notation.h"

#include <cctype>
#include <cstdio>
#include <cstring>

#include "board/movegen.h"

char* uci_square(char* buffer, Square s) {
  buffer[0] = char('a' + file_of(s));
  buffer[1] = char('1' + rank_of(s));
  buffer[2] = 0;
  return buffer;
}

const char* uci_move(char* buffer, Move m, bool chess960) {
  if (m == MOVE_NONE) return "(none)";
  if (m == MOVE_NULL) return "0000";
  Square from = from_sq(m), to = to_sq(m);
  // Castling is stored as king takes own rook, so e1h1 becomes e1g1 unless Chess960 notation is
  // wanted.
  if (type_of_move(m) == CASTLING && !chess960)
    to = make_square(to > from ? 6 : 2, rank_of(from));
  uci_square(buffer, from);
  uci_square(buffer + 2, to);
  if (type_of_move(m) == PROMOTION) {
    buffer[4] = " pnbrqk"[promotion_type(m)];
    buffer[5] = 0;
  }
  return buffer;
}

Move uci_to_move(const Position* pos, char* text) {
  // Lowercases the promotion letter in the caller's buffer, so text must be writable.
  if (strlen(text) == 5) text[4] = char(tolower((unsigned char)text[4]));
  ScoredMove list[MAX_MOVES];
  ScoredMove* end = generate_legal(pos, list);
  char buffer[8];
  for (ScoredMove* m = list; m < end; ++m)
    if (strcmp(text, uci_move(buffer, m->move, pos->chess960)) == 0) return m->move;
  return MOVE_NONE;
}

char* uci_value(char* buffer, Value v) {
  // Mate distance turns from plies into moves: VALUE_MATE - 3 gives "mate 2", -VALUE_MATE + 2
  // gives "mate -1".
  if (v > -VALUE_MATE_FLOOR && v < VALUE_MATE_FLOOR)
    snprintf(buffer, 24, "cp %d", v * 100 / PawnValueEg);
  else
    snprintf(buffer, 24, "mate %d", v > 0 ? (VALUE_MATE - v + 1) / 2 : (-VALUE_MATE - v) / 2);
  return buffer;
}
