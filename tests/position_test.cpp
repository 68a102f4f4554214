// Setting up positions from FEN, writing them back, keys and the board printout.
#include "board/position.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "board/bitboard.h"
#include "board/psqt.h"
#include "frontend/display.h"

#include "test_position.h"

namespace {

const bool tablesReady = (tables_init(), true);

constexpr const char* StartFen = "rnbqkbnr/pppppppp/8/8/8/8/PPPPPPPP/RNBQKBNR w KQkq - 0 1";

struct Board {
  std::vector<PlyState> stack = std::vector<PlyState>(128);
  Position pos{};
  explicit Board(const char* fen, bool chess960 = false) {
    pos.st = &stack[100];
    pos_set(&pos, fen, chess960);
  }
  std::string fen() const { return fen_of(pos); }
  // Plays simple moves given as origin and destination ("g1f3").
  void play(std::initializer_list<const char*> moves) {
    for (const char* m : moves) {
      Move mv = make_move(sq(m), sq(m + 2));
      ASSERT_TRUE(is_pseudo_legal(&pos, mv) && is_legal(&pos, mv)) << m;
      do_move(&pos, mv);
    }
  }
};

// Board, bitboards and piece lists describe the same pieces, and every
// unused piece-list slot holds the end marker.
void expect_consistent(const Position& pos) {
  Bitboard all = 0;
  for (Square s = 0; s < 64; ++s) {
    Piece pc = pos.board[s];
    bool occupied = pos.piecesOfType[0] & sq_bb(s);
    ASSERT_EQ(occupied, pc != 0) << s;
    if (!pc) continue;
    ASSERT_TRUE(pos.piecesOfType[type_of_piece(pc)] & pos.piecesOfColor[color_of(pc)] & sq_bb(s));
    ASSERT_EQ(pos.pieceList[pos.pieceIndex[s]], s);
    ASSERT_GE(pos.pieceIndex[s], 16 * pc);
    ASSERT_LT(pos.pieceIndex[s], pos.pieceCount[pc]);
    all |= sq_bb(s);
  }
  ASSERT_EQ(all, pos.piecesOfType[0]);
  ASSERT_EQ(pos.piecesOfColor[WHITE] & pos.piecesOfColor[BLACK], 0u);
  ASSERT_EQ(pos.piecesOfColor[WHITE] | pos.piecesOfColor[BLACK], all);
  for (Piece pc = 0; pc < 16; ++pc) {
    ASSERT_LE(piece_count(&pos, pc), 15);
    for (int slot = pos.pieceCount[pc]; slot < 16 * pc + 16; ++slot)
      ASSERT_EQ(pos.pieceList[slot], 64);
  }
}

TEST(PositionSetup, StartPosition) {
  Board b(StartFen);
  const Position& pos = b.pos;
  EXPECT_EQ(b.fen(), StartFen);
  EXPECT_EQ(pos.st->castlingRights, 15);
  EXPECT_EQ(pos.st->epSquare, 0);
  EXPECT_EQ(pos.gamePly, 0);
  EXPECT_EQ(pos.st->materialKey & 0xFF, 32u);
  EXPECT_EQ(non_pawn_material_c(&pos, WHITE), 2 * 781 + 2 * 825 + 2 * 1276 + 2538);
  EXPECT_EQ(non_pawn_material_c(&pos, BLACK), non_pawn_material_c(&pos, WHITE));
  EXPECT_EQ(pos.st->psq, 0);  // the table is mirrored
  EXPECT_EQ(pos.castlingPath[1], sq_bb(sq("f1")) | sq_bb(sq("g1")));
  EXPECT_EQ(pos.castlingPath[2], sq_bb(sq("b1")) | sq_bb(sq("c1")) | sq_bb(sq("d1")));
  EXPECT_EQ(pos.castlingRookSquare[8], sq("a8"));
  EXPECT_EQ(pos.castlingRightsMask[sq("e1")], 3);
  EXPECT_EQ(pos.castlingRightsMask[sq("h8")], 4);
  EXPECT_EQ(king_square(&pos, BLACK), sq("e8"));
  EXPECT_EQ(piece_count(&pos, W_PAWN), 8);
  EXPECT_EQ(checkers(&pos), 0u);
  EXPECT_TRUE(pos_is_ok(&pos));
  expect_consistent(pos);
}

TEST(PositionSetup, FenRoundTrip) {
  struct Case {
    const char* fen;
    bool chess960;
  };
  const Case cases[] = {
      {"r3k2r/p1ppqpb1/bn2pnp1/3PN3/1p2P3/2N2Q1p/PPPBBPPP/R3K2R w KQkq - 0 1", false},
      {"rnbqkbnr/ppp1p1pp/8/3pPp2/8/8/PPPP1PPP/RNBQKBNR w KQkq f6 0 3", false},
      {"rnbqkbnr/pppp1ppp/8/8/3Pp3/8/PPP1PPPP/RNBQKBNR b Kq d3 0 3", false},
      {"8/2p5/3p4/KP5r/1R3p1k/8/4P1P1/8 w - - 12 40", false},
      {"4k3/8/8/8/8/8/8/4K3 b - - 99 120", false},
      {"bqnb1rkr/pp3ppp/3ppn2/2p5/5P2/P2P4/NPP1P1PP/BQ1BNRKR w HFhf - 2 9", true},
      {"rkr5/8/8/8/8/8/8/RKR5 w CAca - 0 1", true},
  };
  for (const Case& c : cases) {
    Board b(c.fen, c.chess960);
    EXPECT_EQ(b.fen(), c.fen);
    EXPECT_TRUE(pos_is_ok(&b.pos)) << c.fen;
    expect_consistent(b.pos);
  }
}

TEST(PositionSetup, Counters) {
  struct Case {
    const char* fen;
    int rule50, gamePly;
  };
  const Case cases[] = {
      {"4k3/8/8/8/8/8/8/4K3 w - -", 0, 0},
      {"4k3/8/8/8/8/8/8/4K3 b - -", 0, 1},
      {"4k3/8/8/8/8/8/8/4K3 b - - 7", 7, 1},
      {"4k3/8/8/8/8/8/8/4K3 w - - 3 10", 3, 18},
      {"4k3/8/8/8/8/8/8/4K3 b - - 3 10", 3, 19},
      {"4k3/8/8/8/8/8/8/4K3 w - - 0 0", 0, 0},
      // Absurd numbers saturate instead of overflowing.
      {"4k3/8/8/8/8/8/8/4K3 w - - 300 99999999999999999999", 255, 2 * 32766},
  };
  for (const Case& c : cases) {
    Board b(c.fen);
    EXPECT_EQ(b.pos.st->rule50, c.rule50) << c.fen;
    EXPECT_EQ(b.pos.gamePly, c.gamePly) << c.fen;
  }
}

TEST(PositionSetup, EnPassantFieldKeptOnlyWhenCapturable) {
  struct Case {
    const char* fen;
    const char* ep;  // nullptr: dropped
  };
  const Case cases[] = {
      {"4k3/8/8/3pP3/8/8/8/4K3 w - d6 0 2", "d6"},
      {"4k3/8/8/2Pp4/8/8/8/4K3 w - d6 0 2", "d6"},
      {"4k3/8/8/3p4/8/8/4P3/4K3 w - d6 0 2", nullptr},   // no white pawn next to d5
      {"4k3/8/8/3pP3/8/8/8/4K3 w - d3 0 2", nullptr},    // wrong rank for White to move
      {"4k3/8/8/4P3/8/8/8/4K3 w - d6 0 2", nullptr},     // no pawn that double-pushed
      {"4k3/3n4/8/3pP3/8/8/8/4K3 w - d6 0 2", nullptr},  // d7 occupied
      {"4k3/8/3n4/3pP3/8/8/8/4K3 w - d6 0 2", nullptr},  // d6 occupied
      {"4k3/8/8/8/3Pp3/8/8/4K3 b - d3 0 2", "d3"},
      {"4k3/8/8/8/3Pp3/8/8/4K3 b - d6 0 2", nullptr},
  };
  for (const Case& c : cases) {
    Board b(c.fen);
    EXPECT_EQ(b.pos.st->epSquare, c.ep ? sq(c.ep) : 0) << c.fen;
  }
  // The en-passant square is part of the key.
  Board with("4k3/8/8/3pP3/8/8/8/4K3 w - d6 0 2"), without("4k3/8/8/3pP3/8/8/8/4K3 w - - 0 2");
  EXPECT_EQ(with.pos.st->key, without.pos.st->key ^ zob.enpassant[3]);
}

TEST(PositionSetup, CastlingFields) {
  // Chess960 letters name the rook's file; KQkq pick the outermost rooks.
  Board letters("1r2k1r1/8/8/8/8/8/8/1R2K1R1 w GBgb - 0 1", true);
  EXPECT_EQ(letters.pos.st->castlingRights, 15);
  EXPECT_EQ(letters.pos.castlingRookSquare[1], sq("g1"));
  EXPECT_EQ(letters.pos.castlingRookSquare[2], sq("b1"));
  EXPECT_EQ(letters.pos.castlingRookSquare[4], sq("g8"));
  EXPECT_EQ(letters.pos.castlingRookSquare[8], sq("b8"));
  Board outer("rr2k1rr/8/8/8/8/8/8/RR2K1RR w KQkq - 0 1", true);
  EXPECT_EQ(outer.pos.castlingRookSquare[1], sq("h1"));
  EXPECT_EQ(outer.pos.castlingRookSquare[2], sq("a1"));
  EXPECT_EQ(outer.pos.castlingRookSquare[8], sq("a8"));
  EXPECT_EQ(outer.fen(), "rr2k1rr/8/8/8/8/8/8/RR2K1RR w HAha - 0 1");

  Board hahA("r3k2r/8/8/8/8/8/8/R3K2R w HAha - 0 1", true);
  EXPECT_EQ(hahA.pos.st->castlingRights, 15);
  EXPECT_EQ(hahA.pos.castlingRookSquare[1], sq("h1"));
  EXPECT_EQ(hahA.pos.castlingRookSquare[8], sq("a8"));
  Board standard("r3k2r/8/8/8/8/8/8/R3K2R w HAha - 0 1", false);
  EXPECT_EQ(standard.fen(), "r3k2r/8/8/8/8/8/8/R3K2R w KQkq - 0 1");

  // Chess960 path: king b1 with rook c1 on the king side crosses c1..g1.
  Board path("1kr5/8/8/8/8/8/8/1KR5 w C - 0 1", true);
  Bitboard expected = 0;
  for (const char* s : {"d1", "e1", "f1", "g1"}) expected |= sq_bb(sq(s));
  EXPECT_EQ(path.pos.castlingPath[1], expected);

  struct NoRight {
    const char* fen;
    int rights;
  };
  const NoRight noRights[] = {
      {"4k3/8/8/8/8/8/8/4K3 w KQkq - 0 1", 0},          // no rooks anywhere
      {"4k2r/8/8/8/8/8/8/R3K3 w KQkq - 0 1", 2 | 4},    // only the rooks that exist
      {"r3k2r/8/8/8/8/8/4K3/R6R w KQkq - 0 1", 4 | 8},  // white king off its back rank
      {"r3k2r/8/8/8/8/8/8/R6R w KQkq - 0 1", 4 | 8},    // no white king
      {"r3k2r/8/8/8/8/8/8/R3K2R w D - 0 1", 0},         // no rook on the d-file
      {"r3k2r/7R/8/8/8/8/8/4K3 w K - 0 1", 0},          // rook not on the back rank
      {"r3k2r/8/8/8/8/8/8/R3K2R w Xx-? - 0 1", 0},
  };
  for (const NoRight& c : noRights) {
    Board b(c.fen);
    EXPECT_EQ(b.pos.st->castlingRights, c.rights) << c.fen;
    expect_consistent(b.pos);
  }
}

TEST(PositionKeys, SamePositionSameKeysWhateverTheMoveOrder) {
  Board a(StartFen), b(StartFen);
  a.play({"g1f3", "g8f6", "b1c3", "e7e5", "e2e4"});
  b.play({"e2e4", "e7e5", "g1f3", "g8f6", "b1c3"});
  Board fresh("rnbqkb1r/pppp1ppp/5n2/4p3/4P3/2N2N2/PPPP1PPP/R1BQKB1R b KQkq - 3 3");
  for (const Board* x : {&a, &b}) {
    EXPECT_EQ(x->pos.st->key, fresh.pos.st->key);
    EXPECT_EQ(x->pos.st->pawnKey, fresh.pos.st->pawnKey);
    EXPECT_EQ(x->pos.st->materialKey, fresh.pos.st->materialKey);
  }
  EXPECT_NE(Board(StartFen).pos.st->key,
            Board("rnbqkbnr/pppppppp/8/8/8/8/PPPPPPPP/RNBQKBNR b KQkq - 0 1").pos.st->key);
  EXPECT_NE(Board(StartFen).pos.st->key,
            Board("rnbqkbnr/pppppppp/8/8/8/8/PPPPPPPP/RNBQKBNR w Kkq - 0 1").pos.st->key);
}

TEST(PositionKeys, MaterialKeyCountsPieces) {
  Board b("4k3/8/8/8/8/8/PP6/QQRK1n2 w - - 0 1");
  Key mk = b.pos.st->materialKey;
  EXPECT_EQ(mk & 0xFF, 8u);
  EXPECT_EQ((mk >> 8) & 0xF, 2u);   // white pawns
  EXPECT_EQ((mk >> 20) & 0xF, 1u);  // white rooks
  EXPECT_EQ((mk >> 24) & 0xF, 2u);  // white queens
  EXPECT_EQ((mk >> 32) & 0xF, 1u);  // black knights
  // Pawn key holds only the pawns.
  Board noPawns("4k3/8/8/8/8/8/8/QQRK1n2 w - - 0 1");
  EXPECT_EQ(noPawns.pos.st->pawnKey, zob.noPawns);
}

TEST(PositionKeys, CuckooHoldsEveryReversiblePieceMove) {
  int entries = 0;
  for (int i = 0; i < 8192; ++i) entries += cuckooMove[i] != 0;
  // Knight 336, bishop 560, rook 896, queen 1456, king 420 per colour, halved
  // because each pair of squares is stored once.
  EXPECT_EQ(entries, 3668);

  Key d = zob.psq[W_KNIGHT][sq("g1")] ^ zob.psq[W_KNIGHT][sq("f3")] ^ zob.side;
  int slot = cuckoo[H1(d)] == d ? H1(d) : H2(d);
  ASSERT_EQ(cuckoo[slot], d);
  EXPECT_EQ(cuckooMove[slot], make_move(sq("g1"), sq("f3")));  // origin is the lower square

  // A second initialisation leaves the same tables.
  std::vector<Key> before(cuckoo, cuckoo + 8192);
  zob_init();
  EXPECT_TRUE(std::equal(before.begin(), before.end(), cuckoo));
}

TEST(PositionKeys, SliderBlockersAndPinners) {
  // The rook e8 pins Ne2 and the bishop a5 pins Bd2; the bishop h4 checks.
  Board b("4r1k1/8/8/b7/7b/8/3BN3/4K3 w - - 0 1");
  const PlyState* st = b.pos.st;
  EXPECT_EQ(st->kingBlockers[WHITE], sq_bb(sq("e2")) | sq_bb(sq("d2")));
  EXPECT_EQ(st->kingPinners[WHITE], sq_bb(sq("e8")) | sq_bb(sq("a5")));
  // h4 reaches e1 through f2 and g3, both empty: that is a check, not a pin.
  EXPECT_EQ(checkers(&b.pos), sq_bb(sq("h4")));

  // A blocker of the other colour is a discovered-check candidate, not a pin.
  Board d("4k3/8/8/8/8/8/4N3/4R1K1 b - - 0 1");
  EXPECT_EQ(d.pos.st->kingBlockers[BLACK], sq_bb(sq("e2")));
  EXPECT_EQ(d.pos.st->kingPinners[BLACK], 0u);
  // Two pieces between: neither is a blocker.
  Board two("4k3/4p3/8/8/4n3/8/8/4R1K1 b - - 0 1");
  EXPECT_EQ(two.pos.st->kingBlockers[BLACK], 0u);
}

TEST(PositionSetup, MalformedFenIsHarmless) {
  struct Case {
    const char* fen;
    bool ok;
  };
  const Case cases[] = {
      {"", false},
      {" ", false},
      {"garbage", false},
      {"8/8/8/8/8/8/8/8 w - - 0 1", false},
      {"rnbqkbnrr/pppppppp/8/8/8/8/PPPPPPPP/RNBQKBNR w KQkq - 0 1", true},  // excess dropped
      {"rnbqkbnr/ppppppppp/8/8/8/8/PPPPPPPP/RNBQKBNR w KQkq - 0 1", true},
      {"9/9/9/9/9/9/9/9/9/9 w - - 0 1", false},
      {"4k3/8/8/8/8/8/8/4K3/8/8/8/PPPPPPPP/PPPPPPPP w - - 0 1", true},  // extra ranks dropped
      {"k7/8/8/8/8/8/8/8 w - - 0 1", false},                            // white king missing
      {"kk6/8/8/8/8/8/8/K7 w - - 0 1", false},                          // two black kings
      {"4k3/pppppppp/pppppppp/p7/8/8/8/4K3 w - - 0 1", false},          // 17 pawns
      {"4k3/pppp4/8/8/8/8/8/4K2p w - - 0 1", false},                    // pawn on the first rank
      {"4k2P/8/8/8/8/8/8/4K3 b - - 0 1", false},                        // pawn on the last rank
      {"4k3/8/8/8/8/8/8/4K2r b - - 0 1", false},                        // side not to move in check
      {"4k3/8/8/8/8/8/8/4K2r w - - 0 1", true},               // side to move in check is fine
      {"QQQQQQQQ/QQQQQQQ1/8/8/8/8/8/k1K5 w - - 0 1", false},  // unreachable material
      {"4k3/8/8/8/8/8/NNN5/4K3 w - - 0 1", true},             // a knight from promotion
      {"4k3/pppppppp/8/8/8/8/PPPPPPPP/NNN1K3 w - - 0 1", false},
      {"4k3/pppppppp/8/8/8/8/PPPPPPP1/NNN1K3 w - - 0 1", true},
      {"rnbqkbnr/pppppppp/8/8/8/8/PPPPPPPP/RNBQKBNR", true},
      {"rnbqkbnr/pppppppp/8/8/8/8/PPPPPPPP/RNBQKBNR w", true},
      {"rnbqkbnr/pppppppp/8/8/8/8/PPPPPPPP/RNBQKBNR w KQkq", true},
      {"rnbqkbnr/pppppppp/8/8/8/8/PPPPPPPP/RNBQKBNR w KQkq e", true},
      {"rnbqkbnr/pppppppp/8/8/8/8/PPPPPPPP/RNBQKBNR w KQkq e3 x y", true},
      {"rnbqkbnr/pppppppp/8/8/8/8/PPPPPPPP/RNBQKBNR w KQkq - -5 -1", true},
      {"4k3/8/8/8/8/8/8/4K3 w KQkqABCDEFGHabcdefgh - 0 1", true},
      {"4k3/8/8/8/8/8/8/4K3 w - a1 0 1", true},
      {"4k3/8/8/8/8/8/8/4K3 w - h6 0 1", true},
      {"\x01\x7f\xff/8/8/8/8/8/8/8 w - - 0 1", false},
      {"////////////////////////////////", false},
      {"00000000000000000000000000000000", false},
  };
  for (const Case& c : cases) {
    Board b(c.fen);
    EXPECT_EQ(pos_is_ok(&b.pos), c.ok) << "'" << c.fen << "'";
    expect_consistent(b.pos);
    std::string fen = b.fen();
    EXPECT_LT(fen.size(), 128u);
  }
  // No FEN text at all.
  Board none("");
  pos_set(&none.pos, nullptr, false);
  EXPECT_FALSE(pos_is_ok(&none.pos));

  // Runaway digits and letters never leave the board.
  std::string longFen(5000, 'Q');
  Board flood(longFen.c_str());
  EXPECT_EQ(piece_count(&flood.pos, W_QUEEN), 8);
  expect_consistent(flood.pos);
  std::string longDigits(5000, '9');
  Board digits(longDigits.c_str());
  EXPECT_EQ(pieces(&digits.pos), 0u);
}

// Rebuilding the piece lists on every set-up must not depend on what the
// position held before.
TEST(PositionSetup, SetUpClearsThePreviousPosition) {
  Board b("r3k2r/p1ppqpb1/bn2pnp1/3PN3/1p2P3/2N2Q1p/PPPBBPPP/R3K2R w KQkq - 0 1");
  b.play({"e1f1", "e8d8"});
  pos_set(&b.pos, "4k3/8/8/8/8/8/8/4K3 w - - 0 1", false);
  Board fresh("4k3/8/8/8/8/8/8/4K3 w - - 0 1");
  EXPECT_EQ(
      memcmp(reinterpret_cast<char*>(&b.pos) + PosBoardBegin,
             reinterpret_cast<char*>(&fresh.pos) + PosBoardBegin, PosBoardEnd - PosBoardBegin),
      0);
  EXPECT_EQ(b.pos.st->key, fresh.pos.st->key);
}

TEST(PositionPrint, BoardPrintout) {
  Board b(StartFen);
  testing::internal::CaptureStdout();
  print_pos(&b.pos);
  std::string out = testing::internal::GetCapturedStdout();
  const char* frame = " +---+---+---+---+---+---+---+---+\n";
  std::string expected = std::string("\n") + frame;
  const char* ranks[] = {"rnbqkbnr", "pppppppp", "        ", "        ",
                         "        ", "        ", "PPPPPPPP", "RNBQKBNR"};
  for (int r = 0; r < 8; ++r) {
    for (int f = 0; f < 8; ++f) expected += std::string(" | ") + ranks[r][f];
    expected += " | " + std::to_string(8 - r) + "\n" + frame;
  }
  char key[32];
  snprintf(key, sizeof key, "%16llX", (unsigned long long)b.pos.st->key);
  expected += std::string("   a   b   c   d   e   f   g   h\n\nFen: ") + StartFen +
              "\nKey: " + key + "\nCheckers: \n";
  EXPECT_EQ(out, expected);

  Board check("4k3/8/8/8/8/3n4/8/r3K3 w - - 0 1");
  testing::internal::CaptureStdout();
  print_pos(&check.pos);
  out = testing::internal::GetCapturedStdout();
  EXPECT_NE(out.find("\nCheckers: a1 d3 "), std::string::npos) << out;
}

}  // namespace
