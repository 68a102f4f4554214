// quelt-tbprobe: prints the WDL, DTZ and DTM of positions and the best move
// by the tables, read through the engine's own tablebase code.
//
//   quelt-tbprobe --path DIR[:DIR...] [FEN ...]
//
// Without FENs on the command line one FEN is read per line of standard input.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <string>
#include <vector>

#include "board/bitboard.h"
#include "board/movegen.h"
#include "board/notation.h"
#include "board/position.h"
#include "board/psqt.h"
#include "tablebase/tbprobe.h"

namespace {

constexpr int StackPlies = 256, RootPly = 8, BufferMoves = 1 << 15;

const char* wdl_name(int wdl) {
  static const char* const names[] = {"loss", "blessed loss", "draw", "cursed win", "win"};
  return names[wdl + 2];
}

// The best move: the fastest mate when DTM is there, else the best outcome
// with the shortest (winning) or longest (losing) distance to zeroing.
Move best_move(Position* pos, bool* byDtm) {
  ScoredMove list[MAX_MOVES];
  ScoredMove* end = generate_legal(pos, list);
  Move best = MOVE_NONE;
  long bestKey = -1000000000;
  *byDtm = true;
  struct Cand {
    Move m;
    int wdl, dtz;
    Value dtm;
    bool dtmOk;
  };
  std::vector<Cand> cands;
  for (ScoredMove* m = list; m < end; m++) {
    int s1, s2, s3 = 0;
    pos->st->pickEnd = (pos->st - 1)->pickEnd;
    do_move(pos, m->move, gives_check(pos, m->move));
    const int wdl = -TB_probe_wdl(pos, &s1);
    int dtz = s1 ? -TB_probe_dtz(pos, &s2) : 0;
    if (!s1) s2 = 0;
    Value dtm = 0;
    if (s1 && wdl != 0) dtm = -TB_probe_dtm(pos, -wdl, &s3);
    const bool mated = checkers(pos) && generate_legal(pos, (pos->st - 1)->pickEnd) == (pos->st - 1)->pickEnd;
    undo_move(pos, m->move);
    if (!s1) continue;
    if (mated) {
      dtz = 1;
      dtm = VALUE_MATE;
      s3 = 1;
    }
    cands.push_back({m->move, wdl, s2 ? dtz : 0, dtm, s3 != 0 || wdl == 0});
    if (!(s3 != 0 || wdl == 0)) *byDtm = false;
  }
  for (const Cand& c : cands) {
    long key;
    if (*byDtm)
      key = c.dtm;  // mate scores: higher is better for the mover
    else
      key = long(c.wdl) * 100000 + (c.wdl > 0 ? -std::abs(c.dtz) : c.wdl < 0 ? std::abs(c.dtz) : 0);
    if (key > bestKey) {
      bestKey = key;
      best = c.m;
    }
  }
  return best;
}

int probe_fen(Position* pos, const std::string& fen) {
  pos->st = pos->plyStack + RootPly;
  (pos->st - 1)->pickEnd = pos->moveBuffer;
  std::vector<char> buf(fen.begin(), fen.end());
  buf.push_back(0);
  pos_set(pos, buf.data(), false);
  if (!pos_is_ok(pos)) {
    printf("%s\n  invalid position\n", fen.c_str());
    return 1;
  }
  printf("%s\n", fen.c_str());
  if (popcount(pieces(pos)) > TB_MaxCardinality || pos->st->castlingRights) {
    printf("  not in the tables\n");
    return 1;
  }
  int s1, s2, s3 = 0;
  const int wdl = TB_probe_wdl(pos, &s1);
  if (!s1) {
    printf("  WDL: probe failed\n");
    return 1;
  }
  printf("  WDL: %d (%s)%s\n", wdl, wdl_name(wdl), s1 == 2 ? ", decided by a capture" : "");
  const int dtz = TB_probe_dtz(pos, &s2);
  if (s2)
    printf("  DTZ: %d\n", dtz);
  else
    printf("  DTZ: not available\n");
  char text[24];
  if (wdl != 0) {
    const Value dtm = TB_probe_dtm(pos, wdl, &s3);
    if (s3)
      printf("  DTM: %s\n", uci_value(text, dtm));
    else
      printf("  DTM: not available\n");
  } else {
    printf("  DTM: none (draw)\n");
  }
  bool byDtm;
  const Move m = best_move(pos, &byDtm);
  if (m != MOVE_NONE)
    printf("  best: %s (by %s)\n", uci_move(text, m, false), byDtm ? "DTM" : "WDL and DTZ");
  else
    printf("  best: none\n");
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  std::string path;
  std::vector<std::string> fens;
  for (int i = 1; i < argc; i++) {
    if (!strcmp(argv[i], "--path") && i + 1 < argc)
      path = argv[++i];
    else if (!strcmp(argv[i], "--help") || !strcmp(argv[i], "-h")) {
      printf("usage: %s --path DIR[:DIR...] [FEN ...]\n", argv[0]);
      return 0;
    } else
      fens.push_back(argv[i]);
  }
  if (path.empty()) {
    fprintf(stderr, "quelt-tbprobe: no table directory given (--path DIR)\n");
    return 2;
  }

  psqt_init();
  bitboards_init();
  zob_init();
  TB_init(path.c_str());
  if (TB_MaxCardinality == 0) {
    fprintf(stderr, "quelt-tbprobe: no tables found under %s\n", path.c_str());
    TB_free();
    return 2;
  }

  Position* pos = position_alloc(StackPlies, BufferMoves);
  int failures = 0;
  if (fens.empty()) {
    std::string line;
    while (std::getline(std::cin, line))
      if (!line.empty()) failures += probe_fen(pos, line);
  } else {
    for (const std::string& f : fens) failures += probe_fen(pos, f);
  }
  position_free(pos);
  TB_free();
  return failures ? 1 : 0;
}
