// quelt-tbprobe: prints the WDL, DTZ and DTM of positions and the best move
// by the tables, read and ranked by the engine's own tablebase code with the
// options at their defaults.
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

#include "board/notation.h"
#include "board/position.h"
#include "board/rootmoves.h"
#include "frontend/engine.h"
#include "tablebase/tbprobe.h"

namespace {

constexpr int StackPlies = RootEntry + MAX_PLY + 8, BufferMoves = 1 << 15;

const char* wdl_name(int wdl) {
  static const char* const names[] = {"loss", "blessed loss", "draw", "cursed win", "win"};
  return names[wdl + 2];
}

const char* ranking_name(TbRootRanking r) {
  return r == TB_RANKED_DTM ? "DTM" : r == TB_RANKED_DTZ ? "DTZ" : "WDL";
}

int probe_fen(Position* pos, RootMoves* rootMoves, const std::string& fen) {
  pos_reset_root(pos);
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
  // The best move as the engine's search start ranks the root moves.
  root_moves_set(pos, rootMoves);
  const TbRootRanking ranking = rootMoves->count ? TB_rank_root_moves(pos, rootMoves) : TB_RANKED_NONE;
  if (ranking != TB_RANKED_NONE)
    printf("  best: %s (by %s)\n", uci_move(text, rootMoves->moves[0].line[0], false),
           ranking_name(ranking));
  else if (rootMoves->count)
    printf("  best: not ranked (more pieces than DraxelProbeLimit, or a probe failed)\n");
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

  engine_init();
  TB_init(path.c_str());
  if (TB_MaxCardinality == 0) {
    fprintf(stderr, "quelt-tbprobe: no tables found under %s\n", path.c_str());
    engine_exit();
    return 2;
  }

  Position* pos = root_position_alloc(StackPlies, BufferMoves);
  RootMoves* rootMoves = new RootMoves;
  int failures = 0;
  if (fens.empty()) {
    std::string line;
    while (std::getline(std::cin, line))
      if (!line.empty()) failures += probe_fen(pos, rootMoves, line);
  } else {
    for (const std::string& f : fens) failures += probe_fen(pos, rootMoves, f);
  }
  delete rootMoves;
  position_free(pos);
  engine_exit();
  return failures ? 1 : 0;
}
