// UCI notation of squares, moves and scores, and reading moves back.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "board/bitboard.h"
#include "endgame/tables.h"
#include "board/notation.h"
#include "board/position.h"

namespace {

// Checks UCI text in both directions: values, moves and squares are written into small
// caller-owned buffers, and move text is read back against a set-up board. Expected moves are
// built from square names by the helper here. Castling is held as the king's square and the rook's
// square, and the Chess960 flag decides whether the text names the rook's square or the king's
// target. Reading goes through Board, which sets up the lookup tables and the position before the
// text is parsed.
Square sq(const char* s) { return make_square(s[0] - 'a', s[1] - '1'); }

TEST(Notation, ScoresInCentipawnsOrMateDistance) {
  struct Case {
    Value v;
    const char* text;
  };
  // Centipawns are v x 100 / 208, cut toward zero: 31753 gives 15265. From 31754 on, the distance
  // to 32000 is a count of plies, turned into moves: 246 plies are mate 123, and 3 plies round up
  // to mate 2.
  const Case cases[] = {
      {0, "cp 0"},
      {208, "cp 100"},
      {-208, "cp -100"},
      {-1, "cp 0"},  // truncation toward zero
      {1, "cp 0"},
      {-3, "cp -1"},
      {31753, "cp 15265"},
      {-31753, "cp -15265"},
      {31754, "mate 123"},
      {31998, "mate 1"},
      {31999, "mate 1"},
      {31997, "mate 2"},
      {-31754, "mate -123"},
      {-31998, "mate -1"},
      {-32000, "mate 0"},
  };
  for (const Case& c : cases) {
    char buffer[24];
    EXPECT_STREQ(uci_value(buffer, c.v), c.text) << c.v;
  }
}

TEST(Notation, MovesInCoordinateForm) {
  struct Case {
    Move m;
    bool chess960;
    const char* text;
  };
  const Case cases[] = {
      {MOVE_NONE, false, "(none)"},
      {MOVE_NULL, false, "0000"},
      {make_move(sq("e2"), sq("e4")), false, "e2e4"},
      {make_move(sq("a1"), sq("h8")), true, "a1h8"},
      {make_special(CASTLING, sq("e1"), sq("h1")), false, "e1g1"},
      {make_special(CASTLING, sq("e1"), sq("a1")), false, "e1c1"},
      {make_special(CASTLING, sq("e8"), sq("h8")), false, "e8g8"},
      {make_special(CASTLING, sq("b8"), sq("a8")), false, "b8c8"},  // king right of the rook
      {make_special(CASTLING, sq("e1"), sq("h1")), true, "e1h1"},
      {make_special(CASTLING, sq("f1"), sq("g1")), true, "f1g1"},
      {make_special(EN_PASSANT, sq("e5"), sq("d6")), false, "e5d6"},
      {make_promotion(sq("e7"), sq("e8"), QUEEN), false, "e7e8q"},
      {make_promotion(sq("e7"), sq("d8"), ROOK), false, "e7d8r"},
      {make_promotion(sq("b2"), sq("b1"), BISHOP), true, "b2b1b"},
      {make_promotion(sq("g2"), sq("h1"), KNIGHT), false, "g2h1n"},
  };
  for (const Case& c : cases) {
    // The filler has no zero before the last byte, so a missing terminator shows as trailing z
    // characters.
    char buffer[8] = "zzzzzzz";
    EXPECT_STREQ(uci_move(buffer, c.m, c.chess960), c.text) << c.text;
  }
  char buffer[3];
  EXPECT_STREQ(uci_square(buffer, sq("h8")), "h8");
  EXPECT_STREQ(uci_square(buffer, sq("a1")), "a1");
}

struct Board {
  std::vector<PlyState> stack = std::vector<PlyState>(4);
  Position pos{};
  Board(const char* fen, bool chess960) {
    tables_init();
    // The position points into the stack beside it, so a copied Board would still use the
    // original's states.
    pos.st = &stack[1];
    pos_set(&pos, fen, chess960);
  }
  Move read(const std::string& text) {
    std::vector<char> t(text.begin(), text.end());
    t.push_back(0);
    return uci_to_move(&pos, t.data());
  }
};

TEST(Notation, ReadingMovesAcceptsOnlyLegalMovesInThePositionsNotation) {
  const char* fen = "r3k2r/1P6/8/8/8/8/8/R3K2R w KQkq - 0 1";
  struct Case {
    bool chess960;
    const char* text;
    Move expected;
  };
  // The promotion letter may be in either case but the squares may not: b7b8Q is read and B7B8q is
  // refused. A pawn reaching the last rank needs a letter, so b7b8 alone is no move.
  const Case cases[] = {
      {false, "e1g1", make_special(CASTLING, sq("e1"), sq("h1"))},
      {false, "e1c1", make_special(CASTLING, sq("e1"), sq("a1"))},
      {false, "e1h1", MOVE_NONE},
      {true, "e1h1", make_special(CASTLING, sq("e1"), sq("h1"))},
      {true, "e1g1", MOVE_NONE},
      {false, "b7b8q", make_promotion(sq("b7"), sq("b8"), QUEEN)},
      {false, "b7b8Q", make_promotion(sq("b7"), sq("b8"), QUEEN)},
      {false, "b7a8N", make_promotion(sq("b7"), sq("a8"), KNIGHT)},
      {false, "b7b8", MOVE_NONE},
      {false, "b7b8k", MOVE_NONE},
      {false, "b7b8qq", MOVE_NONE},
      {false, "B7B8q", MOVE_NONE},
      {false, "e1e2", make_move(sq("e1"), sq("e2"))},
      {false, "e1e3", MOVE_NONE},
      {false, "e8e7", MOVE_NONE},  // not White's piece
      {false, "", MOVE_NONE},
      {false, "e1", MOVE_NONE},
      {false, "0000", MOVE_NONE},
      {false, "(none)", MOVE_NONE},
      {false, "z9z9", MOVE_NONE},
  };
  for (const Case& c : cases) {
    Board b(fen, c.chess960);
    EXPECT_EQ(b.read(c.text), c.expected) << c.text << (c.chess960 ? " (960)" : "");
  }
}

}  // namespace
