// Making and unmaking moves: incremental state against a fresh computation,
// plus draw and upcoming-repetition detection on the resulting ply stacks.
#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "board/bitboard.h"
#include "board/movegen.h"
#include "board/position.h"
#include "board/psqt.h"

#include "test_position.h"

namespace {

const bool tablesReady = (tables_init(), true);

constexpr const char* StartFen = "rnbqkbnr/pppppppp/8/8/8/8/PPPPPPPP/RNBQKBNR w KQkq - 0 1";

struct Board {
  std::vector<PlyState> stack = std::vector<PlyState>(400);
  Position pos{};
  explicit Board(const char* fen, bool chess960 = false, int at = 100) {
    pos.st = &stack[at];
    pos_set(&pos, fen, chess960);
  }
  std::string fen() const { return fen_of(pos); }
  Move move(const char* s) const { return parse_move(pos, s); }
  void play(std::initializer_list<const char*> moves) {
    for (const char* s : moves) {
      Move m = move(s);
      ASSERT_TRUE(is_pseudo_legal(&pos, m) && is_legal(&pos, m)) << s << " in " << fen();
      do_move(&pos, m);
    }
  }
};

// First difference between the incrementally kept state and the state that
// set_state computes from the board alone; empty when they agree.
std::string state_mismatch(const Position& pos) {
  Position fresh{};
  memcpy(reinterpret_cast<char*>(&fresh) + PosBoardBegin,
         reinterpret_cast<const char*>(&pos) + PosBoardBegin, PosBoardEnd - PosBoardBegin);
  PlyState st{};
  const PlyState& inc = *pos.st;
  st.castlingRights = inc.castlingRights;
  st.epSquare = inc.epSquare;
  st.rule50 = inc.rule50;
  fresh.st = &st;
  set_state(&fresh, &st);

#define CHECK_FIELD(f) \
  if (!(inc.f == st.f)) return #f;
  CHECK_FIELD(key)
  CHECK_FIELD(pawnKey)
  CHECK_FIELD(materialKey)
  CHECK_FIELD(psq)
  CHECK_FIELD(nonPawnMaterial)
  CHECK_FIELD(checkersBB)
  CHECK_FIELD(kingBlockers[WHITE])
  CHECK_FIELD(kingBlockers[BLACK])
  CHECK_FIELD(kingPinners[WHITE])
  CHECK_FIELD(kingPinners[BLACK])
  CHECK_FIELD(ksq)
  for (PieceType pt = PAWN; pt <= KING; ++pt) CHECK_FIELD(checkingSquares[pt])
#undef CHECK_FIELD

  // Board, bitboards and piece lists agree.
  for (Square s = 0; s < 64; ++s) {
    Piece pc = pos.board[s];
    if (bool(pos.piecesOfType[0] & sq_bb(s)) != (pc != 0)) return "occupancy";
    if (!pc) continue;
    if (!(pos.piecesOfType[type_of_piece(pc)] & pos.piecesOfColor[color_of(pc)] & sq_bb(s)))
      return "piece bitboards";
    int slot = pos.pieceIndex[s];
    if (pos.pieceList[slot] != s || slot < 16 * pc || slot >= pos.pieceCount[pc])
      return "piece list";
  }
  for (Piece pc = 0; pc < 16; ++pc) {
    PieceType pt = type_of_piece(pc);
    if (pt >= PAWN && pt <= KING &&
        piece_count(&pos, pc) != popcount(pieces_cp(&pos, color_of(pc), pt)))
      return "piece count";
    for (int slot = pos.pieceCount[pc]; slot < 16 * pc + 16; ++slot)
      if (pos.pieceList[slot] != 64) return "piece list end";
  }
  return "";
}

// The changed-pieces record turns the board before the move into the board after it.
std::string changes_mismatch(const uint8_t before[64], const Position& pos, Piece moved) {
  const ChangedPieces& cp = pos.st->changedPieces;
  if (cp.count < 1 || cp.count > 3 || cp.piece[0] != moved) return "entry 0";
  uint8_t board[64];
  memcpy(board, before, 64);
  for (int i = 0; i < cp.count; ++i)
    if (cp.from[i] != 64) {
      if (board[cp.from[i]] != cp.piece[i]) return "from " + std::to_string(i);
      board[cp.from[i]] = 0;
    }
  for (int i = 0; i < cp.count; ++i)
    if (cp.to[i] != 64) board[cp.to[i]] = uint8_t(cp.piece[i]);
  return memcmp(board, pos.board, 64) == 0 ? "" : "result";
}

std::vector<Move> legal_moves(const Position& pos) {
  ScoredMove list[MAX_MOVES];
  ScoredMove* end = generate_legal(&pos, list);
  std::vector<Move> moves;
  for (ScoredMove* m = list; m < end; ++m) moves.push_back(m->move);
  return moves;
}

// --- single moves --------------------------------------------------------------

TEST(MakeMove, EnPassantSquareOnlyWhenAPawnCanTake) {
  // do_move leaves gamePly to its caller, so the move number stays.
  Board b(StartFen);
  b.play({"e2e4"});
  EXPECT_EQ(b.pos.st->epSquare, 0);
  b.play({"g8f6", "e4e5", "d7d5"});
  EXPECT_EQ(b.pos.st->epSquare, sq("d6"));
  const char* fen = "rnbqkb1r/ppp1pppp/5n2/3pP3/8/8/PPPP1PPP/RNBQKBNR w KQkq d6 0 1";
  EXPECT_EQ(b.fen(), fen);
  Board fresh(fen), noEp("rnbqkb1r/ppp1pppp/5n2/3pP3/8/8/PPPP1PPP/RNBQKBNR w KQkq - 0 1");
  EXPECT_EQ(b.pos.st->key, fresh.pos.st->key);
  EXPECT_EQ(b.pos.st->key, noEp.pos.st->key ^ zob.enpassant[3]);
  // The square is gone after the next move, capture or not.
  b.play({"e5d6"});
  EXPECT_EQ(b.pos.st->epSquare, 0);
  EXPECT_EQ(b.fen(), "rnbqkb1r/ppp1pppp/3P1n2/8/8/8/PPPP1PPP/RNBQKBNR b KQkq - 0 1");
  EXPECT_EQ(state_mismatch(b.pos), "");
}

TEST(MakeMove, Counters) {
  struct Case {
    const char* move;  // nullptr: null move
    int rule50, pliesSinceNull;
  };
  const Case cases[] = {
      {"a1a5", 11, 6},   // quiet piece move
      {"e2e3", 0, 0},    // pawn move
      {"a1a8", 0, 0},    // capture
      {nullptr, 11, 0},  // null move
  };
  for (const Case& c : cases) {
    Board b("r3k3/8/8/8/8/8/4P3/R3K3 w - - 10 30");
    b.pos.st->pliesSinceNull = 5;  // so that a reset shows
    if (c.move)
      b.play({c.move});
    else
      do_null_move(&b.pos);
    EXPECT_EQ(b.pos.st->rule50, c.rule50) << (c.move ? c.move : "null");
    EXPECT_EQ(b.pos.st->pliesSinceNull, c.pliesSinceNull) << (c.move ? c.move : "null");
    EXPECT_EQ(state_mismatch(b.pos), "");
  }
}

TEST(MakeMove, CastlingRightsFollowKingAndRooks) {
  struct Case {
    const char* fen;
    const char* move;
    int rights;
  };
  const char* both = "r3k2r/8/8/8/8/8/8/R3K2R w KQkq - 0 1";
  const Case cases[] = {
      {both, "h1h5", 2 | 4 | 8},
      {both, "a1b1", 1 | 4 | 8},
      {both, "e1e2", 4 | 8},
      {both, "h1h8", 2 | 8},  // rook takes rook: both king-side rights go
      {both, "a1a8", 1 | 4},
      {"r3k2r/8/8/8/8/8/8/R3K2R b KQkq - 0 1", "a8a1", 1 | 4},
      {"r3k2r/8/8/8/8/8/8/R3K2R b KQkq - 0 1", "e8g8", 1 | 2},
      {"r3k2r/8/8/8/8/8/8/R3K2R w KQkq - 0 1", "e1c1", 4 | 8},
  };
  for (const Case& c : cases) {
    Board b(c.fen);
    b.play({c.move});
    EXPECT_EQ(b.pos.st->castlingRights, c.rights) << c.move;
    EXPECT_EQ(state_mismatch(b.pos), "") << c.move;
  }
}

TEST(MakeMove, CastlingBothWaysInStandardAndChess960) {
  struct Case {
    const char* fen;
    bool chess960;
    const char* move;
    const char* after;
  };
  const Case cases[] = {
      {"r3k2r/8/8/8/8/8/8/R3K2R w KQkq - 0 1", false, "e1g1", "r3k2r/8/8/8/8/8/8/R4RK1 b kq - 1 1"},
      {"r3k2r/8/8/8/8/8/8/R3K2R w KQkq - 0 1", false, "e1c1", "r3k2r/8/8/8/8/8/8/2KR3R b kq - 1 1"},
      {"r3k2r/8/8/8/8/8/8/R3K2R b KQkq - 0 1", false, "e8g8", "r4rk1/8/8/8/8/8/8/R3K2R w KQ - 1 1"},
      {"r3k2r/8/8/8/8/8/8/R3K2R b KQkq - 0 1", false, "e8c8", "2kr3r/8/8/8/8/8/8/R3K2R w KQ - 1 1"},
      {"rkr5/pppppppp/8/8/8/8/PPPPPPPP/RKR5 w CAca - 0 1", true, "b1c1",
       "rkr5/pppppppp/8/8/8/8/PPPPPPPP/R4RK1 b ca - 1 1"},
      {"rkr5/pppppppp/8/8/8/8/PPPPPPPP/RKR5 b CAca - 0 1", true, "b8c8",
       "r4rk1/pppppppp/8/8/8/8/PPPPPPPP/RKR5 w CA - 1 1"},
      // The king already stands on its destination; only the rook moves.
      {"6kr/8/8/8/8/8/8/6KR w Hh - 0 1", true, "g1h1", "6kr/8/8/8/8/8/8/5RK1 b h - 1 1"},
      // The rook lands on the king's start square.
      {"7k/8/8/8/8/8/8/1RK5 w B - 0 1", true, "c1b1", "7k/8/8/8/8/8/8/2KR4 b - - 1 1"},
      {"7k/8/8/8/8/8/8/RK6 w A - 0 1", true, "b1a1", "7k/8/8/8/8/8/8/2KR4 b - - 1 1"},
  };
  for (const Case& c : cases) {
    Board b(c.fen, c.chess960);
    Key before = b.pos.st->key;
    Move m = b.move(c.move);
    ASSERT_EQ(type_of_move(m), CASTLING) << c.move;
    b.play({c.move});
    EXPECT_EQ(b.fen(), c.after) << c.fen;
    EXPECT_EQ(state_mismatch(b.pos), "") << c.fen;
    EXPECT_EQ(b.pos.st->capturedPiece, 0);
    undo_move(&b.pos, m);
    EXPECT_EQ(b.fen(), c.fen);
    EXPECT_EQ(b.pos.st->key, before);
    EXPECT_EQ(state_mismatch(b.pos), "") << c.fen;
  }
}

TEST(MakeMove, Chess960CastlingChecksThroughTheVacatedSquares) {
  // King c1, rook d1: after castling the rook on f1 sees the king on a1.
  Board b("8/8/8/8/8/8/8/k1KR4 w D - 0 1", true);
  Move m = b.move("c1d1");
  ASSERT_TRUE(is_pseudo_legal(&b.pos, m) && is_legal(&b.pos, m));
  EXPECT_TRUE(gives_check(&b.pos, m));
  do_move(&b.pos, m, true);
  EXPECT_EQ(checkers(&b.pos), sq_bb(sq("f1")));
  // With b1 occupied there is no check.
  Board blocked("8/8/8/8/8/8/8/kbKR4 w D - 0 1", true);
  EXPECT_FALSE(gives_check(&blocked.pos, blocked.move("c1d1")));
}

TEST(MakeMove, ChangedPiecesRecord) {
  struct Entry {
    Piece piece;
    const char* from;  // nullptr: off the board
    const char* to;
  };
  struct Case {
    const char* fen;
    const char* move;
    std::vector<Entry> entries;
  };
  const Case cases[] = {
      {StartFen, "g1f3", {{W_KNIGHT, "g1", "f3"}}},
      {"3rk3/4P3/8/8/8/8/8/4K3 w - - 0 1", "e7d8q",
       {{W_PAWN, "e7", nullptr}, {B_ROOK, "d8", nullptr}, {W_QUEEN, nullptr, "d8"}}},
      {"4k3/8/8/8/8/8/p7/4K3 b - - 0 1", "a2a1n",
       {{B_PAWN, "a2", nullptr}, {B_KNIGHT, nullptr, "a1"}}},
      {"4k3/8/8/3pP3/8/8/8/4K3 w - d6 0 2", "e5d6",
       {{W_PAWN, "e5", "d6"}, {B_PAWN, "d5", nullptr}}},
      {"4k3/8/8/3p4/4Q3/8/8/4K3 w - - 0 2", "e4d5",
       {{W_QUEEN, "e4", "d5"}, {B_PAWN, "d5", nullptr}}},
      {"r3k2r/8/8/8/8/8/8/R3K2R b KQkq - 0 1", "e8a8",
       {{B_KING, "e8", "c8"}, {B_ROOK, "a8", "d8"}}},
      // The king stays on c1 while the rook crosses it.
      {"7k/8/8/8/8/8/8/1RK5 w B - 0 1", "c1b1", {{W_KING, "c1", "c1"}, {W_ROOK, "b1", "d1"}}},
  };
  for (const Case& c : cases) {
    Board b(c.fen, true);  // castling written as king takes rook
    b.play({c.move});
    const ChangedPieces& cp = b.pos.st->changedPieces;
    ASSERT_EQ(cp.count, int(c.entries.size())) << c.move;
    for (int i = 0; i < cp.count; ++i) {
      const Entry& e = c.entries[i];
      EXPECT_EQ(cp.piece[i], e.piece) << c.move << " entry " << i;
      EXPECT_EQ(cp.from[i], e.from ? sq(e.from) : 64) << c.move << " entry " << i;
      EXPECT_EQ(cp.to[i], e.to ? sq(e.to) : 64) << c.move << " entry " << i;
    }
  }
}

TEST(MakeMove, NullMove) {
  Board b("4k3/8/8/3pP3/8/8/8/4K3 w - d6 0 2");
  Key before = b.pos.st->key;
  b.pos.st->accumulator.values[1][7] = 1234;
  b.pos.st->accumulator.computed = true;
  do_null_move(&b.pos);
  EXPECT_EQ(stm(&b.pos), BLACK);
  EXPECT_EQ(b.pos.st->epSquare, 0);
  EXPECT_EQ(b.pos.st->key, before ^ zob.side ^ zob.enpassant[3]);
  EXPECT_TRUE(b.pos.st->accumulator.computed);
  EXPECT_EQ(b.pos.st->accumulator.values[1][7], 1234);
  EXPECT_EQ(state_mismatch(b.pos), "");
  // A real move never inherits the accumulator.
  Move kingStep = b.move("e8e7");
  b.play({"e8e7"});
  EXPECT_FALSE(b.pos.st->accumulator.computed);
  undo_move(&b.pos, kingStep);
  undo_null_move(&b.pos);
  EXPECT_EQ(b.pos.st->key, before);
  EXPECT_EQ(stm(&b.pos), WHITE);

  // Without a computed accumulator the flag is cleared, not copied stale.
  b.pos.st->accumulator.computed = false;
  b.pos.st[1].accumulator.computed = true;
  do_null_move(&b.pos);
  EXPECT_FALSE(b.pos.st->accumulator.computed);
}

TEST(MakeMove, KeyAfterMatchesPlainMoves) {
  Board b("r3k2r/p1ppqpb1/bn2pnp1/3PN3/1p2P3/2N2Q1p/PPPBBPPP/R3K2R w KQkq - 0 1");
  int tested = 0;
  for (Move m : legal_moves(b.pos)) {
    if (type_of_move(m) != NORMAL) continue;
    Square from = from_sq(m), to = to_sq(m);
    if (b.pos.castlingRightsMask[from] | b.pos.castlingRightsMask[to]) continue;
    if (type_of_piece(b.pos.board[from]) == PAWN && (from ^ to) == 16) continue;
    Key predicted = key_after(&b.pos, m);
    do_move(&b.pos, m);
    EXPECT_EQ(predicted, b.pos.st->key);
    undo_move(&b.pos, m);
    ++tested;
  }
  EXPECT_GT(tested, 30);
}

TEST(MakeMove, NodeCounter) {
  Board b(StartFen);
  b.pos.nodeCount = 41;
  b.play({"e2e4"});
  do_null_move(&b.pos);
  EXPECT_EQ(b.pos.nodeCount, 42u);
}

// --- random games ------------------------------------------------------------------

struct GameStart {
  const char* fen;
  bool chess960;
};
const GameStart GameStarts[] = {
    {StartFen, false},
    {"r3k2r/p1ppqpb1/bn2pnp1/3PN3/1p2P3/2N2Q1p/PPPBBPPP/R3K2R w KQkq - 0 1", false},
    {"8/2p5/3p4/KP5r/1R3p1k/8/4P1P1/8 w - - 0 1", false},
    {"r3k2r/Pppp1ppp/1b3nbN/nP6/BBP1P3/q4N2/Pp1P2PP/R2Q1RK1 w kq - 0 1", false},
    {"rnbq1k1r/pp1Pbppp/2p5/8/2B5/8/PPP1NnPP/RNBQK2R w KQ - 1 8", false},
    {"n1n5/PPPk4/8/8/8/8/4Kppp/5N1N b - - 0 1", false},
    {"r3k2r/8/8/8/8/8/8/R3K2R w KQkq - 0 1", false},
    {"4k3/1P4P1/8/3pP3/8/8/1p4p1/4K3 w - d6 0 1", false},
    {"bqnb1rkr/pp3ppp/3ppn2/2p5/5P2/P2P4/NPP1P1PP/BQ1BNRKR w HFhf - 2 9", true},
    {"2nnrbkr/p1qppppp/8/1ppb4/6PP/3PP3/PPP2P2/BQNNRBKR w HEhe - 1 9", true},
    {"rkr5/pppppppp/8/8/8/8/PPPPPPPP/RKR5 w CAca - 0 1", true},
    {"1r4kr/8/8/8/8/8/8/1R4KR w HBhb - 0 1", true},
};

// Plays random legal moves, null moves and partial take-backs, checking after
// every step that the incremental state equals a fresh computation, that the
// check test predicted the check, and that every take-back restores the position.
void run_random_games(int games, int plies, uint64_t seed) {
  std::mt19937_64 rng(seed);
  for (int g = 0; g < games; ++g) {
    const GameStart& start = GameStarts[g % (sizeof GameStarts / sizeof GameStarts[0])];
    Board b(start.fen, start.chess960, 0);
    Position& pos = b.pos;
    struct Played {
      Move move;
      std::string fenBefore;
      Key keyBefore;
    };
    std::vector<Played> line;
    Board again(StartFen);
    for (int ply = 0; ply < plies; ++ply) {
      std::vector<Move> moves = legal_moves(pos);
      bool lastWasNull = !line.empty() && line.back().move == MOVE_NULL;
      if (moves.empty()) break;
      std::string context =
          "game " + std::to_string(g) + " from " + start.fen + " at " + fen_of(pos);

      Played p{MOVE_NULL, fen_of(pos), pos.st->key};
      if (!checkers(&pos) && !lastWasNull && rng() % 12 == 0) {
        do_null_move(&pos);
      } else {
        // Special moves are rare in random play; favour them.
        std::vector<Move> special;
        for (Move m : moves)
          if (type_of_move(m) != NORMAL) special.push_back(m);
        p.move = !special.empty() && rng() % 3 == 0 ? special[rng() % special.size()]
                                                    : moves[rng() % moves.size()];
        uint8_t before[64];
        memcpy(before, pos.board, 64);
        Piece moved = pos.board[from_sq(p.move)];
        bool check = gives_check(&pos, p.move);
        do_move(&pos, p.move, check);
        ASSERT_EQ(check, checkers(&pos) != 0) << context << " move " << p.move;
        ASSERT_EQ(changes_mismatch(before, pos, moved), "") << context << " move " << p.move;
      }
      line.push_back(p);
      ASSERT_EQ(state_mismatch(pos), "") << context << " move " << p.move;
      ASSERT_TRUE(pos_is_ok(&pos)) << context;

      // The FEN written now sets up the same position again.
      pos_set(&again.pos, fen_of(pos).c_str(), start.chess960);
      ASSERT_EQ(again.fen(), fen_of(pos));
      ASSERT_EQ(again.pos.st->key, pos.st->key) << context;
      ASSERT_EQ(again.pos.st->materialKey, pos.st->materialKey);
      ASSERT_EQ(again.pos.st->pawnKey, pos.st->pawnKey);

      if (rng() % 10 == 0) {
        for (int k = 1 + int(rng() % 3); k > 0 && !line.empty(); --k) {
          Played& last = line.back();
          if (last.move == MOVE_NULL)
            undo_null_move(&pos);
          else
            undo_move(&pos, last.move);
          ASSERT_EQ(fen_of(pos), last.fenBefore) << "undo of " << last.move;
          ASSERT_EQ(pos.st->key, last.keyBefore);
          ASSERT_EQ(state_mismatch(pos), "") << "undo of " << last.move;
          line.pop_back();
        }
      }
    }
    while (!line.empty()) {
      if (line.back().move == MOVE_NULL)
        undo_null_move(&pos);
      else
        undo_move(&pos, line.back().move);
      line.pop_back();
    }
    ASSERT_EQ(fen_of(pos), Board(start.fen, start.chess960).fen());
    ASSERT_EQ(pos.st, &b.stack[0]);
    ASSERT_EQ(state_mismatch(pos), "");
  }
}

TEST(MakeMove, RandomGamesKeepIncrementalStateExact) { run_random_games(48, 120, 20240601); }

TEST(MakeMove, DeepRandomGamesKeepIncrementalStateExact) { run_random_games(3000, 300, 7); }

// FEN text from outside may be anything: set-up must stay consistent, and a
// position that passes pos_is_ok must play like any other.
void run_mutated_fens(int count, uint64_t seed) {
  const char alphabet[] = "pnbrqkPNBRQK12345678/ wb-KQkqABCDEFGHabcdefgh09";
  std::mt19937_64 rng(seed);
  Board b(StartFen);
  int playable = 0;
  for (int n = 0; n < count; ++n) {
    std::string fen = GameStarts[rng() % (sizeof GameStarts / sizeof GameStarts[0])].fen;
    for (int edits = 1 + int(rng() % 4); edits > 0 && !fen.empty(); --edits) {
      size_t at = rng() % fen.size();
      char c = alphabet[rng() % (sizeof alphabet - 1)];
      switch (rng() % 3) {
        case 0:
          fen[at] = c;
          break;
        case 1:
          fen.insert(fen.begin() + long(at), c);
          break;
        default:
          fen.erase(at, 1);
      }
    }
    bool chess960 = rng() % 2;
    b.pos.st = &b.stack[0];
    pos_set(&b.pos, fen.c_str(), chess960);
    ASSERT_EQ(state_mismatch(b.pos), "") << fen;
    if (!pos_is_ok(&b.pos)) continue;
    ++playable;
    std::vector<Move> line;
    for (int ply = 0; ply < 16; ++ply) {
      std::vector<Move> moves = legal_moves(b.pos);
      if (moves.empty()) break;
      Move m = moves[rng() % moves.size()];
      bool check = gives_check(&b.pos, m);
      do_move(&b.pos, m, check);
      ASSERT_EQ(check, checkers(&b.pos) != 0) << fen << " ply " << ply << " move " << m;
      ASSERT_EQ(state_mismatch(b.pos), "") << fen << " ply " << ply << " move " << m;
      line.push_back(m);
    }
    while (!line.empty()) {
      undo_move(&b.pos, line.back());
      line.pop_back();
    }
    ASSERT_EQ(state_mismatch(b.pos), "") << fen;
  }
  EXPECT_GT(playable, count / 10);
}

TEST(MakeMove, MutatedFensAreHarmless) { run_mutated_fens(3000, 5); }

TEST(MakeMove, DeepMutatedFensAreHarmless) { run_mutated_fens(300000, 11); }

// --- draws -----------------------------------------------------------------------------

TEST(Draw, RepetitionInsideTheSearch) {
  Board b(StartFen);
  b.play({"g1f3", "g8f6", "f3g1"});
  EXPECT_FALSE(is_draw(&b.pos));
  b.play({"f6g8"});
  EXPECT_TRUE(is_draw(&b.pos));
  // A null move closes the window: the same key behind it does not count.
  Board n(StartFen);
  do_null_move(&n.pos);
  n.play({"g8f6"});
  do_null_move(&n.pos);
  n.play({"f6g8"});
  EXPECT_EQ(n.pos.st->key, (n.pos.st - 4)->key);
  EXPECT_FALSE(is_draw(&n.pos));
}

// The game-history preparation of the "position" command, reduced to what the
// repetition tests read: history keys that did not repeat are cleared, and the
// root keeps its key.
Key mark_history(Position* pos) {
  PlyState* st = pos->st;
  Key rootKey = st->key;
  int n = st->pliesSinceNull;
  for (int i = 0; i <= n; ++i) {
    bool repeated = false;
    for (int d = i + 4; d <= n; d += 2) repeated |= (st - d)->key == (st - i)->key;
    if (!repeated) (st - i)->key = 0;
  }
  Key flip = rootKey ^ st->key;
  st->key ^= flip;
  return flip;
}

TEST(Draw, GameHistoryCountsOnlyOnTheThirdOccurrence) {
  Board b(StartFen);
  b.play({"g1f3", "g8f6", "f3g1", "f6g8"});
  Key flip = mark_history(&b.pos);
  EXPECT_EQ(flip, 0u);  // the root occurred before
  EXPECT_FALSE(is_draw(&b.pos));
  b.play({"g1f3", "g8f6", "f3g1", "f6g8"});
  EXPECT_TRUE(is_draw(&b.pos));

  // A position seen once before the root is no draw on its second occurrence.
  Board c(StartFen);
  c.play({"g1f3", "g8f6"});
  flip = mark_history(&c.pos);
  EXPECT_EQ(flip, c.pos.st->key);
  c.play({"f3g1"});
  (c.pos.st - 1)->key ^= flip;  // the root is hidden while a root move is searched
  c.play({"f6g8"});
  EXPECT_FALSE(is_draw(&c.pos));
  c.play({"g1f3", "g8f6"});
  EXPECT_FALSE(is_draw(&c.pos));  // back at the root
  c.play({"f3g1", "f6g8"});
  EXPECT_TRUE(is_draw(&c.pos));  // repeated inside the search
}

TEST(Draw, FiftyMoveRule) {
  struct Case {
    const char* fen;
    bool draw;
  };
  const Case cases[] = {
      {"4k3/8/8/8/8/8/8/R3K3 w - - 100 80", true},  {"4k3/8/8/8/8/8/8/R3K3 w - - 99 80", false},
      {"7k/6Q1/6K1/8/8/8/8/8 b - - 100 80", false},  // checkmated on the hundredth ply
      {"7k/6Q1/8/6K1/8/8/8/8 b - - 100 80", true},   // in check with a way out
      {"7k/5Q2/6K1/8/8/8/8/8 b - - 100 80", true},   // stalemate still counts as the rule
  };
  for (const Case& c : cases) {
    Board b(c.fen);
    EXPECT_EQ(is_draw(&b.pos), c.draw) << c.fen;
  }
  Board b("4k3/8/8/8/8/8/8/R3K3 w - - 99 80");
  b.play({"a1a2"});
  EXPECT_TRUE(is_draw(&b.pos));
}

TEST(Draw, UpcomingRepetition) {
  // After Nf3 Nf6 Ng1 Black can repeat the start position with Ng8.
  Board b(StartFen);
  b.play({"g1f3", "g8f6", "f3g1"});
  EXPECT_TRUE(has_game_cycle(&b.pos, 0));
  EXPECT_TRUE(has_game_cycle(&b.pos, 5));
  Board early(StartFen);
  early.play({"g1f3", "g8f6"});
  EXPECT_FALSE(has_game_cycle(&early.pos, 0));

  // Rook a1 -> b1 -> b5 -> a5 around a pawn on a3: the key difference is a
  // rook move a1-a5, which the pawn blocks.
  const char* route[] = {"h8g8", "a1b1", "g8g7", "b1b5", "g7g8", "b5a5", "g8h8"};
  Board blocked("7k/8/8/8/8/P7/8/R3K3 b - - 0 1"), open("7k/8/8/8/8/8/8/R3K3 b - - 0 1");
  for (const char* m : route) {
    blocked.play({m});
    open.play({m});
  }
  EXPECT_FALSE(has_game_cycle(&blocked.pos, 0));
  EXPECT_TRUE(has_game_cycle(&open.pos, 0));

  // The differing piece is the opponent's king: only a cycle inside the search.
  Board opp("7k/8/8/8/8/8/8/R3K3 b - - 0 1");
  opp.play({"h8g8", "a1a5", "g8f8", "a5a1", "f8g7"});
  EXPECT_FALSE(has_game_cycle(&opp.pos, 0));
  EXPECT_TRUE(has_game_cycle(&opp.pos, 6));

  // A pawn move closes the window.
  Board pawn(StartFen);
  pawn.play({"g1f3", "g8f6", "f3g1", "e7e6"});
  EXPECT_FALSE(has_game_cycle(&pawn.pos, 10));
}

}  // namespace
