// Test helpers for the classical evaluation: a position with its own pawn
// and material tables, and colour flipping.
#pragma once

#include <cctype>
#include <memory>
#include <string>
#include <vector>

#include "eval/evaluate.h"
#include "eval/material.h"
#include "eval/pawns.h"
#include "test_position.h"

// A test position with the per-thread tables the evaluation uses.
struct EvalPosition {
  TestPosition base;
  Position& pos = base.position;
  std::unique_ptr<PawnEntry[]> pawns{new PawnEntry[PawnTableSize]()};
  std::unique_ptr<MaterialEntry[]> material{new MaterialEntry[MaterialTableSize]()};

  explicit EvalPosition(const std::string& fen, bool chess960 = false)
      : base(fen.c_str(), chess960) {
    pos.pawnTable = pawns.get();
    pos.materialTable = material.get();
  }
  void set(const std::string& fen) { base.set(fen.c_str()); }
};

// The same position with colours exchanged and the board turned over: ranks
// reversed, piece letters, side to move, castling and en passant swapped.
inline std::string flip_fen(const std::string& fen) {
  std::vector<std::string> fields;
  for (size_t start = 0; start <= fen.size();) {
    size_t space = fen.find(' ', start);
    if (space == std::string::npos) space = fen.size();
    fields.push_back(fen.substr(start, space - start));
    start = space + 1;
  }
  auto swap_case = [](std::string s) {
    for (char& c : s) c = char(isupper(c) ? tolower(c) : toupper(c));
    return s;
  };
  std::vector<std::string> ranks;
  for (size_t start = 0;;) {
    size_t slash = fields[0].find('/', start);
    ranks.push_back(fields[0].substr(start, slash - start));
    if (slash == std::string::npos) break;
    start = slash + 1;
  }
  std::string out;
  for (size_t i = ranks.size(); i-- > 0;) {
    out += swap_case(ranks[i]);
    if (i) out += '/';
  }
  out += fields.size() > 1 && fields[1] == "w" ? " b" : " w";
  if (fields.size() > 2) {
    out += ' ';
    out += fields[2] == "-" ? fields[2] : swap_case(fields[2]);
  }
  if (fields.size() > 3) {
    std::string ep = fields[3];
    if (ep.size() == 2) ep[1] = ep[1] == '3' ? '6' : '3';
    out += ' ';
    out += ep;
  }
  for (size_t i = 4; i < fields.size(); ++i) {
    out += ' ';
    out += fields[i];
  }
  return out;
}
