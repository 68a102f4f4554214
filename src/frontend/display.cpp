/*
 * Prints one position as a single locked block of output, adding tablebase results when few enough
 * pieces remain and no castling right is left.
 */
#include "frontend/display.h"

#include <cstdio>

#include "board/notation.h"
#include "core/platform.h"
#include "tablebase/tbprobe.h"

void print_pos(Position* pos) {
  char fen[128], buf[24];
  pos_fen(pos, fen);
  const char* frame = " +---+---+---+---+---+---+---+---+\n";

  io_lock();
  printf("\n%s", frame);
  for (Rank r = 7; r >= 0; --r) {
    for (File f = 0; f < 8; ++f) printf(" | %c", PieceToChar[piece_on(pos, make_square(f, r))]);
    printf(" | %d\n%s", r + 1, frame);
  }
  printf("   a   b   c   d   e   f   g   h\n\nFen: %s\nKey: %16llX\nCheckers: ", fen,
         (unsigned long long)pos->st->key);
  // buf holds one square name at a time, so each is printed before the next overwrites it.
  for (Bitboard b = checkers(pos); b;) printf("%s ", uci_square(buf, pop_lsb(b)));
  if (popcount(pieces(pos)) <= TB_MaxCardinality && !pos->st->castlingRights) {
    int s1, s2;
    int wdl = TB_probe_wdl(pos, &s1);
    int dtz = TB_probe_dtz(pos, &s2);
    printf("\nTablebases WDL: %4d (%d)\nTablebases DTZ: %4d (%d)", wdl, s1, dtz, s2);
    // DTM needs a nonzero probe status and a decisive WDL; s1 is already printed, so it can take
    // the new status.
    if (s1 && wdl != 0) {
      Value dtm = TB_probe_dtm(pos, wdl, &s1);
      printf("\nTablebases DTM: %s (%d)", uci_value(buf, dtm), s1);
    }
  }
  printf("\n");
  fflush(stdout);
  io_unlock();
}
