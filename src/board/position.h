// The position record with its per-ply state stack, and the modules that act
// on it: set-up and FEN (position.cpp), legality and static exchange
// (legality.cpp), making and unmaking moves (makemove.cpp), draws
// (draw.cpp). The keys they maintain are in zobrist.h.
#pragma once

#include <cstddef>

#include "board/bitboard.h"
#include "board/psqt.h"
#include "board/zobrist.h"
#include "core/types.h"

struct RootMoves;
struct PawnEntry;
struct MaterialEntry;
struct ThreadSync;

using PieceToHistory = int16_t[16][64];

// Pieces changed by the move that led to a ply; from/to 64 = off the board.
struct ChangedPieces {
  int32_t count;
  int32_t piece[3];
  int32_t from[3];
  int32_t to[3];
};

constexpr int AccumulatorSize = 256;

struct alignas(64) Accumulator {
  int16_t values[2][AccumulatorSize];
  bool computed;
};

struct PlyState {
  // Copied forward by every move (see copy_size below).
  Key pawnKey;
  Key materialKey;
  Score psq;
  uint32_t nonPawnMaterial;  // White's in the low 16 bits, Black's in the high 16
  uint8_t pliesSinceNull;
  uint8_t rule50;
  uint8_t castlingRights;
  uint8_t capturedPiece;
  uint8_t epSquare;
  // Computed by every move.
  Key key;
  Bitboard checkersBB;

  // Search fields.
  Move* pvBuffer;
  PieceToHistory* pieceToTable;
  Move playedMove;
  Move skipMove;
  Move killerMoves[2];
  Value evalStatic;
  int32_t moveHistoryScore;
  int32_t legalMovesTried;
  bool wasPv;
  bool tableHit;
  uint8_t ply;
  uint8_t pickStage;
  uint8_t recaptureTo;
  uint8_t pickPly;
  Move pickCounter;
  Depth pickDepth;
  Move pickTableMove;
  Value pickThreshold;
  Move pickKillers[2];
  ScoredMove* pickCursor;
  ScoredMove* pickEnd;
  ScoredMove* pickBadEnd;

  // Check information.
  Bitboard kingBlockers[2];
  Bitboard kingPinners[2];
  Bitboard checkingSquares[8];  // by piece type; KING entry always empty
  Square ksq;                   // king of the side not to move

  Accumulator accumulator;
  ChangedPieces changedPieces;
};

// Bytes of PlyState copied forward by do_move (the nine copied fields).
constexpr size_t PlyCopySize = offsetof(PlyState, key);
// Bytes of board state handed to search threads (copied fields, key, checkers).
constexpr size_t PlyBoardSize = offsetof(PlyState, pvBuffer);
static_assert(PlyBoardSize == 48);
static_assert(sizeof(PlyState) % 64 == 0);

struct Position {
  PlyState* st;
  // Board fields, cleared by pos_set.
  Bitboard piecesOfType[7];
  Bitboard piecesOfColor[2];
  uint8_t sideToMove;
  uint8_t chess960;
  uint8_t board[64];
  uint8_t pieceCount[16];  // 16 * pc + count: the next free slot of pc's list
  uint8_t pieceList[256];  // pc owns slots 16 * pc .. 16 * pc + 15; unused = 64
  uint8_t pieceIndex[64];
  uint8_t castlingRightsMask[64];
  uint8_t castlingRookSquare[16];
  Bitboard castlingPath[16];
  Key rootKeyFlip;
  uint16_t gamePly;
  uint8_t hasRepeated;

  // Per-thread search data.
  ScoredMove* moveBuffer;
  RootMoves* rootMoveList;
  PlyState* plyStack;
  uint64_t nodeCount;
  uint64_t tbHitCount;
  uint64_t tableHitAverage;
  int32_t multiPvIndex;
  int32_t multiPvEnd;
  int32_t maxPlyReached;
  int32_t nullMoveMinPly;
  uint8_t nullMoveSide;
  int32_t iterationDepth;
  int32_t finishedDepth;
  Score contempt;
  Move (*counterMoveTable)[64];
  int16_t (*fromToHistory)[4096];
  int16_t (*nearRootHistory)[4096];
  int16_t (*captureStats)[64][8];
  // Continuation statistics: one piece-to table for each moved piece and
  // destination, so that a ply's statistics follow the move it made.
  PieceToHistory (*continuationTables)[64];
  // Set when a search starts on the thread: statistics untouched since the
  // last clear are still zero, and clearing them would only make the memory
  // of hundreds of idle threads resident.
  bool statisticsWritten;
  PawnEntry* pawnTable;
  MaterialEntry* materialTable;
  uint64_t bestMoveChanges;
  bool timeCheckReset;
  int32_t nodesToTimeCheck;
  int32_t threadAction;
  int32_t threadIndex;
  ThreadSync* sync;       // thread handle, mutex and wake-up condition
  void* plyStackBlock;    // the ply-stack memory as allocated
};

// Board fields: from piecesOfType up to the per-thread data.
constexpr size_t PosBoardBegin = offsetof(Position, piecesOfType);
constexpr size_t PosBoardEnd = offsetof(Position, moveBuffer);

// --- set-up, FEN and memory (position.cpp) ---------------------------------
void pos_set(Position* pos, const char* fen, bool isChess960);
void set_castling_right(Position* pos, Color c, Square rfrom);
void set_state(Position* pos, PlyState* st);
void pos_fen(const Position* pos, char* buffer);  // buffer of at least 128 bytes
// A zeroed position record owning a 64-byte aligned ply stack of `plies`
// entries and a move buffer of `moves` entries; exits with status 20 when
// memory runs out. position_free releases all three.
Position* position_alloc(int plies, int moves);
void position_free(Position* pos);
// A root sits at this entry of its ply stack; the entries below it hold the
// game history that repetition detection looks back at.
constexpr int RootEntry = 100;
// Places st on the root entry and starts the root's move list at the start
// of the move buffer: the set-up before pos_set for a new root.
void pos_reset_root(Position* pos);
// position_alloc with st placed as by pos_reset_root; `plies` must exceed
// RootEntry by the deepest line the caller plays from the root.
Position* root_position_alloc(int plies, int moves);
// Whether a freshly set position is sound enough to search: one king per side,
// no pawns on the first or last rank, the side not to move not in check, and
// piece counts that fit the piece lists.
bool pos_is_ok(const Position* pos);
Bitboard slider_blockers(const Position* pos, Bitboard sliders, Square s, Bitboard* pinners);

// --- legality and static exchange (legality.cpp) ---------------------------
bool is_legal(const Position* pos, Move m);
bool is_pseudo_legal(const Position* pos, Move m);
bool see_test(const Position* pos, Move m, Value threshold);

// --- making and unmaking moves (makemove.cpp) ------------------------------
void do_move(Position* pos, Move m, bool givesCheck);
void undo_move(Position* pos, Move m);
void do_null_move(Position* pos);
bool gives_check_special(const Position* pos, const PlyState* st, Move m);
Key key_after(const Position* pos, Move m);
void pos_set_check_info(Position* pos);

// --- draws (draw.cpp) ----------------------------------------------------------
bool is_draw(Position* pos);
bool has_game_cycle(const Position* pos, int ply);

// --- accessors ---------------------------------------------------------------
inline Bitboard pieces(const Position* pos) { return pos->piecesOfType[0]; }
inline Bitboard pieces_p(const Position* pos, PieceType pt) { return pos->piecesOfType[pt]; }
inline Bitboard pieces_pp(const Position* pos, PieceType a, PieceType b) {
  return pos->piecesOfType[a] | pos->piecesOfType[b];
}
inline Bitboard pieces_c(const Position* pos, Color c) { return pos->piecesOfColor[c]; }
inline Bitboard pieces_cp(const Position* pos, Color c, PieceType pt) {
  return pos->piecesOfColor[c] & pos->piecesOfType[pt];
}
inline Bitboard pieces_cpp(const Position* pos, Color c, PieceType a, PieceType b) {
  return pos->piecesOfColor[c] & (pos->piecesOfType[a] | pos->piecesOfType[b]);
}
inline Piece piece_on(const Position* pos, Square s) { return pos->board[s]; }
inline bool is_empty(const Position* pos, Square s) { return pos->board[s] == 0; }
inline Color stm(const Position* pos) { return pos->sideToMove; }
inline int piece_count(const Position* pos, Piece pc) { return pos->pieceCount[pc] - 16 * pc; }
inline const uint8_t* piece_list(const Position* pos, Piece pc) { return &pos->pieceList[16 * pc]; }
inline Square square_of(const Position* pos, Color c, PieceType pt) {
  return pos->pieceList[16 * make_piece(c, pt)];
}
inline Square king_square(const Position* pos, Color c) { return square_of(pos, c, KING); }
inline Bitboard checkers(const Position* pos) { return pos->st->checkersBB; }
inline Piece moved_piece(const Position* pos, Move m) { return pos->board[from_sq(m)]; }
inline Bitboard blockers_for_king(const Position* pos, Color c) { return pos->st->kingBlockers[c]; }
inline int non_pawn_material_c(const Position* pos, Color c) {
  return int(uint16_t(pos->st->nonPawnMaterial >> (16 * c)));
}
inline int non_pawn_material(const Position* pos) {
  return non_pawn_material_c(pos, WHITE) + non_pawn_material_c(pos, BLACK);
}
inline int rule50_count(const Position* pos) { return pos->st->rule50; }
inline bool can_castle(const Position* pos, int rights) { return pos->st->castlingRights & rights; }

inline Bitboard attackers_to_occ(const Position* pos, Square s, Bitboard occ) {
  return (PawnAttacks[WHITE][s] & pieces_cp(pos, BLACK, PAWN)) |
         (PawnAttacks[BLACK][s] & pieces_cp(pos, WHITE, PAWN)) |
         (knight_attacks(s) & pieces_p(pos, KNIGHT)) |
         (rook_attacks(s, occ) & pieces_pp(pos, ROOK, QUEEN)) |
         (bishop_attacks(s, occ) & pieces_pp(pos, BISHOP, QUEEN)) |
         (king_attacks(s) & pieces_p(pos, KING));
}
inline Bitboard attackers_to(const Position* pos, Square s) {
  return attackers_to_occ(pos, s, pieces(pos));
}

// A capture: the destination holds a piece and the move is not castling, or en passant.
inline bool is_capture(const Position* pos, Move m) {
  return (!is_empty(pos, to_sq(m)) && type_of_move(m) != CASTLING) || type_of_move(m) == EN_PASSANT;
}
inline bool is_capture_or_promotion(const Position* pos, Move m) {
  return type_of_move(m) == NORMAL ? !is_empty(pos, to_sq(m)) : type_of_move(m) != CASTLING;
}
inline Piece captured_piece(const Position* pos) { return pos->st->capturedPiece; }

// The check test made before every do_move.
inline bool gives_check(const Position* pos, Move m) {
  const PlyState* st = pos->st;
  if (type_of_move(m) != NORMAL || (st->kingBlockers[stm(pos) ^ 1] & pieces_c(pos, stm(pos))))
    return gives_check_special(pos, st, m);
  return (st->checkingSquares[type_of_piece(piece_on(pos, from_sq(m)))] & sq_bb(to_sq(m))) != 0;
}

// Makes m with its check test: the usual way outside the search, which has
// the test at hand already.
inline void do_move(Position* pos, Move m) { do_move(pos, m, gives_check(pos, m)); }

// The caller's undo of do_null_move.
inline void undo_null_move(Position* pos) {
  pos->st--;
  pos->sideToMove ^= 1;
}
