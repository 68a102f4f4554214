// Position records: set-up from a FEN, FEN writing, the soundness test, pins,
// and the records' memory.
#include "board/position.h"

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "board/notation.h"
#include "board/position_ops.h"

// A piece list of 16 slots keeps one slot free as the end marker.
constexpr int MaxPiecesPerCode = 15;

namespace {

Piece piece_from_char(char c) {
  for (Piece pc = W_PAWN; pc <= B_KING; ++pc)
    if (PieceToChar[pc] == c && c != ' ') return pc;
  return NO_PIECE;
}

// A non-negative decimal number after optional white space; 0 if there is
// none. Saturates instead of overflowing on absurdly long digit strings.
int read_number(const char** text, int limit) {
  const char* p = *text;
  while (*p && isspace((unsigned char)*p)) ++p;
  int n = 0;
  for (; *p >= '0' && *p <= '9'; ++p) n = n >= limit ? limit : n * 10 + (*p - '0');
  *text = p;
  return n > limit ? limit : n;
}

}  // namespace

// --- setting up a position ------------------------------------------------------------

void set_castling_right(Position* pos, Color c, Square rfrom) {
  Square kfrom = king_square(pos, c);
  bool kingSide = kfrom < rfrom;
  int cr = 1 << (2 * c + (kingSide ? 0 : 1));

  pos->st->castlingRights |= uint8_t(cr);
  pos->castlingRightsMask[kfrom] |= uint8_t(cr);
  pos->castlingRightsMask[rfrom] |= uint8_t(cr);
  pos->castlingRookSquare[cr] = uint8_t(rfrom);

  Square kto = castling_king_to(c, kingSide);
  Square rto = castling_rook_to(c, kingSide);
  Bitboard path = 0;
  for (Square s = rfrom < rto ? rfrom : rto; s <= (rfrom > rto ? rfrom : rto); ++s)
    path |= sq_bb(s);
  for (Square s = kfrom < kto ? kfrom : kto; s <= (kfrom > kto ? kfrom : kto); ++s)
    path |= sq_bb(s);
  pos->castlingPath[cr] = path & ~(sq_bb(kfrom) | sq_bb(rfrom));
}

void set_state(Position* pos, PlyState* st) {
  st->key = 0;
  st->materialKey = 0;
  st->pawnKey = zob.noPawns;
  st->psq = 0;
  st->nonPawnMaterial = 0;

  Color us = stm(pos), them = us ^ 1;
  st->checkingSquares[0] = st->checkingSquares[7] = 0;
  if (piece_count(pos, W_KING) && piece_count(pos, B_KING)) {
    st->checkersBB = attackers_to(pos, king_square(pos, us)) & pieces_c(pos, them);
    compute_check_info(pos, st);
  } else {
    // A position without both kings is refused by pos_is_ok; keep every
    // derived square on the board so that nothing indexes past a table.
    st->checkersBB = 0;
    st->kingBlockers[WHITE] = st->kingBlockers[BLACK] = 0;
    st->kingPinners[WHITE] = st->kingPinners[BLACK] = 0;
    for (int pt = 0; pt < 8; ++pt) st->checkingSquares[pt] = 0;
    st->ksq = SQ_A1;
  }

  // Summed without sign so that absurd material from a FEN wraps instead of
  // overflowing; such positions fail pos_is_ok anyway.
  uint32_t psq = 0;
  for (Bitboard b = pieces(pos); b;) {
    Square s = pop_lsb(b);
    Piece pc = piece_on(pos, s);
    st->key ^= zob.psq[pc][s];
    psq += uint32_t(psqt[pc][s]);
  }
  st->psq = Score(psq);
  if (st->epSquare) st->key ^= zob.enpassant[file_of(st->epSquare)];
  if (us == BLACK) st->key ^= zob.side;
  st->key ^= zob.castling[st->castlingRights];

  for (Bitboard b = pieces_p(pos, PAWN); b;) {
    Square s = pop_lsb(b);
    st->pawnKey ^= zob.psq[piece_on(pos, s)][s];
  }

  for (Color c = WHITE; c <= BLACK; ++c)
    for (PieceType pt = PAWN; pt <= KING; ++pt) {
      Piece pc = make_piece(c, pt);
      st->materialKey += Key(piece_count(pos, pc)) * matKey[pc];
      if (pt != PAWN && pt != KING)
        st->nonPawnMaterial += uint32_t(piece_count(pos, pc)) * uint32_t(NonPawnPieceValue[pc]);
    }
}

// FEN text comes from GUIs and users: every write stays inside the board
// arrays whatever the text holds, and what cannot be placed is dropped.
void pos_set(Position* pos, const char* fen, bool isChess960) {
  PlyState* st = pos->st;
  memset(reinterpret_cast<char*>(pos) + PosBoardBegin, 0, PosBoardEnd - PosBoardBegin);
  memset(st, 0, PlyBoardSize);
  st->accumulator.computed = false;
  memset(pos->pieceList, SQ_NONE, sizeof pos->pieceList);
  for (int pc = 0; pc < 16; ++pc) pos->pieceCount[pc] = uint8_t(16 * pc);

  const char* p = fen ? fen : "";

  // Placement. Each "/" starts the next rank; squares past the h-file or
  // below the first rank are not placed, nor pieces beyond a full list.
  Rank r = 7;
  File f = 0;
  for (; *p && !isspace((unsigned char)*p); ++p) {
    char c = *p;
    if (c >= '0' && c <= '9') {
      f += c - '0';
      if (f > 8) f = 8;
    } else if (c == '/') {
      if (r >= 0) --r;
      f = 0;
    } else if (Piece pc = piece_from_char(c)) {
      if (r >= 0 && f < 8 && piece_count(pos, pc) < MaxPiecesPerCode)
        put_piece(pos, pc, make_square(f, r));
      if (f < 8) ++f;
    }
  }
  if (*p) ++p;

  // Side to move, then its separating space.
  Color us = *p == 'w' ? WHITE : BLACK;
  pos->sideToMove = uint8_t(us);
  if (*p) ++p;
  if (*p) ++p;

  // Castling. A right needs the king on its back rank and the rook found;
  // the scans never leave the back rank.
  for (; *p && !isspace((unsigned char)*p); ++p) {
    char c = *p;
    Color col = islower((unsigned char)c) ? BLACK : WHITE;
    char u = char(toupper((unsigned char)c));
    Piece rook = make_piece(col, ROOK);
    Square ksq = king_square(pos, col);
    Square backRank = relative_square(col, SQ_A1);
    if (ksq == SQ_NONE || rank_of(ksq) != rank_of(backRank)) continue;
    Square rsq = SQ_NONE;
    if (u == 'K') {
      for (File rf = 7; rf >= 0 && rsq == SQ_NONE; --rf)
        if (piece_on(pos, backRank + rf) == rook) rsq = backRank + rf;
    } else if (u == 'Q') {
      for (File rf = 0; rf <= 7 && rsq == SQ_NONE; ++rf)
        if (piece_on(pos, backRank + rf) == rook) rsq = backRank + rf;
    } else if (u >= 'A' && u <= 'H') {
      if (piece_on(pos, backRank + (u - 'A')) == rook) rsq = backRank + (u - 'A');
    }
    if (rsq != SQ_NONE) set_castling_right(pos, col, rsq);
  }
  if (*p) ++p;

  // En passant. Besides a pawn of ours that can capture, the square needs the
  // enemy pawn that just double-pushed in front of it and both squares it
  // crossed empty; otherwise the capture would remove a piece that is not there.
  if (*p >= 'a' && *p <= 'h') {
    File epFile = *p - 'a';
    ++p;
    if (*p == (us == WHITE ? '6' : '3')) {
      Square ep = make_square(epFile, us == WHITE ? 5 : 2);
      Color them = us ^ 1;
      if ((PawnAttacks[them][ep] & pieces_cp(pos, us, PAWN)) &&
          piece_on(pos, ep ^ 8) == make_piece(them, PAWN) && is_empty(pos, ep) &&
          is_empty(pos, ep + pawn_push(us)))
        st->epSquare = uint8_t(ep);
    }
    if (*p) ++p;
  } else if (*p) {
    ++p;
  }

  // Counters; out-of-range values saturate instead of wrapping.
  st->rule50 = uint8_t(read_number(&p, 255));
  int moveNumber = read_number(&p, 32767);
  pos->gamePly = uint16_t((moveNumber >= 2 ? 2 * (moveNumber - 1) : 0) + (us == BLACK));

  pos->chess960 = isChess960;
  set_state(pos, st);
}

void pos_fen(const Position* pos, char* buffer) {
  char* s = buffer;
  for (Rank r = 7; r >= 0; --r) {
    for (File f = 0; f < 8; ++f) {
      int empty = 0;
      for (; f < 8 && is_empty(pos, make_square(f, r)); ++f) ++empty;
      if (empty) *s++ = char('0' + empty);
      if (f < 8) *s++ = PieceToChar[piece_on(pos, make_square(f, r))];
    }
    if (r > 0) *s++ = '/';
  }
  *s++ = ' ';
  *s++ = stm(pos) == WHITE ? 'w' : 'b';
  *s++ = ' ';

  int cr = pos->st->castlingRights;
  for (int bit = 1; bit <= 8; bit <<= 1) {
    if (!(cr & bit)) continue;
    if (pos->chess960)
      *s++ = char((bit <= 2 ? 'A' : 'a') + file_of(pos->castlingRookSquare[bit]));
    else
      *s++ = "KQkq"[bit == 1 ? 0 : bit == 2 ? 1 : bit == 4 ? 2 : 3];
  }
  if (!cr) *s++ = '-';
  *s++ = ' ';

  Square ep = pos->st->epSquare;
  if (ep) {
    uci_square(s, ep);
    s += 2;
  } else {
    *s++ = '-';
  }
  sprintf(s, " %d %d", pos->st->rule50, (pos->gamePly - (stm(pos) == BLACK)) / 2 + 1);
}

bool pos_is_ok(const Position* pos) {
  if (piece_count(pos, W_KING) != 1 || piece_count(pos, B_KING) != 1) return false;
  if (pieces_p(pos, PAWN) & (Rank1BB | Rank8BB)) return false;

  // Material that ordinary play can reach: no more pawns plus promoted pieces
  // than the eight pawns a side starts with (so at most 16 pieces and 10 of a
  // kind). This bounds the piece lists under promotions and keeps move lists
  // within their fixed buffers.
  for (Color c = WHITE; c <= BLACK; ++c) {
    int promoted = 0;
    for (PieceType pt = KNIGHT; pt <= QUEEN; ++pt) {
      int n = piece_count(pos, make_piece(c, pt)), original = pt == QUEEN ? 1 : 2;
      if (n > original) promoted += n - original;
    }
    if (piece_count(pos, make_piece(c, PAWN)) + promoted > 8) return false;
  }

  Color us = stm(pos);
  return !(attackers_to(pos, king_square(pos, us ^ 1)) & pieces_c(pos, us));
}

Bitboard slider_blockers(const Position* pos, Bitboard sliders, Square s, Bitboard* pinners) {
  return blockers_of(pos, sliders, s, pinners);
}

Position* position_alloc(int plies, int moves) {
  Position* pos = static_cast<Position*>(calloc(1, sizeof(Position)));
  // Over-allocated so that the stack can start on a cache line.
  void* block = calloc(1, size_t(plies) * sizeof(PlyState) + 63);
  ScoredMove* buffer = static_cast<ScoredMove*>(calloc(size_t(moves), sizeof(ScoredMove)));
  if (!pos || !block || !buffer) {
    fputs("Failed to allocate memory for a position.\n", stderr);
    exit(20);
  }
  pos->plyStackBlock = block;
  pos->plyStack = reinterpret_cast<PlyState*>((uintptr_t(block) + 63) & ~uintptr_t(63));
  pos->moveBuffer = buffer;
  return pos;
}

void position_free(Position* pos) {
  if (!pos) return;
  free(pos->plyStackBlock);
  free(pos->moveBuffer);
  free(pos);
}

void pos_reset_root(Position* pos) {
  pos->st = pos->plyStack + RootEntry;
  (pos->st - 1)->pickEnd = pos->moveBuffer;
}

Position* root_position_alloc(int plies, int moves) {
  Position* pos = position_alloc(plies, moves);
  pos_reset_root(pos);
  return pos;
}
