#include "board/position.h"

#include <atomic>

#include <cctype>
#include <cstdio>
#include <cstring>

#include "board/movegen.h"
#include "board/notation.h"

Zobrist zob;

// Low byte counts every piece, 4-bit counters per piece code above it, and a
// per-piece multiplier in the top 16 bits so that the sum hashes the material.
const Key matKey[16] = {
    0,
    0x5CED000000000101ULL,  // white pawn
    0xE173000000001001ULL,  // white knight
    0xD64D000000010001ULL,  // white bishop
    0xAB88000000100001ULL,  // white rook
    0x680B000001000001ULL,  // white queen
    0x0000000000000001ULL,  // white king
    0,
    0,
    0xF219000010000001ULL,  // black pawn
    0xBB14000100000001ULL,  // black knight
    0x58DF001000000001ULL,  // black bishop
    0xA15F010000000001ULL,  // black rook
    0x7C94100000000001ULL,  // black queen
    0x0000000000000001ULL,  // black king
    0,
};

Key cuckoo[8192];
uint16_t cuckooMove[8192];

// A piece list of 16 slots keeps one slot free as the end marker.
constexpr int MaxPiecesPerCode = 15;

// --- pseudo-random numbers ------------------------------------------------------

void prng_init(uint64_t* state, uint64_t seed) { *state = seed; }

uint64_t prng_rand(uint64_t* state) {
  uint64_t s = *state;
  s ^= s >> 12;
  s ^= s << 25;
  s ^= s >> 27;
  *state = s;
  return s * 2685821657736338717ULL;
}

// --- board primitives -------------------------------------------------------------
// The board entry of a removed piece is left to the caller: it is either
// overwritten by the moving piece or cleared explicitly.

namespace {

inline void put_piece(Position* pos, Piece pc, Square s) {
  Bitboard b = sq_bb(s);
  pos->board[s] = uint8_t(pc);
  pos->piecesOfType[0] |= b;
  pos->piecesOfType[type_of_piece(pc)] |= b;
  pos->piecesOfColor[color_of(pc)] |= b;
  pos->pieceIndex[s] = pos->pieceCount[pc];
  pos->pieceList[pos->pieceCount[pc]++] = uint8_t(s);
}

// The last piece of the list takes the freed slot, so removal is O(1).
inline void remove_piece(Position* pos, Piece pc, Square s) {
  Bitboard b = sq_bb(s);
  pos->piecesOfType[0] ^= b;
  pos->piecesOfType[type_of_piece(pc)] ^= b;
  pos->piecesOfColor[color_of(pc)] ^= b;
  Square last = pos->pieceList[--pos->pieceCount[pc]];
  pos->pieceIndex[last] = pos->pieceIndex[s];
  pos->pieceList[pos->pieceIndex[last]] = uint8_t(last);
  pos->pieceList[pos->pieceCount[pc]] = SQ_NONE;
}

inline void move_piece(Position* pos, Piece pc, Square from, Square to) {
  Bitboard b = sq_bb(from) ^ sq_bb(to);
  pos->piecesOfType[0] ^= b;
  pos->piecesOfType[type_of_piece(pc)] ^= b;
  pos->piecesOfColor[color_of(pc)] ^= b;
  pos->board[from] = NO_PIECE;
  pos->board[to] = uint8_t(pc);
  pos->pieceIndex[to] = pos->pieceIndex[from];
  pos->pieceList[pos->pieceIndex[to]] = uint8_t(to);
}

inline Square castling_king_to(Color us, bool kingSide) {
  return relative_square(us, kingSide ? SQ_G1 : SQ_C1);
}
inline Square castling_rook_to(Color us, bool kingSide) {
  return relative_square(us, kingSide ? SQ_F1 : SQ_D1);
}

// The pieces that alone stand between s and one of the sliders; inlined into
// every move's check information.
inline Bitboard blockers_of(const Position* pos, Bitboard sliders, Square s, Bitboard* pinners) {
  Bitboard blockers = 0;
  *pinners = 0;
  Bitboard snipers = ((PseudoAttacks[ROOK][s] & pieces_pp(pos, QUEEN, ROOK)) |
                      (PseudoAttacks[BISHOP][s] & pieces_pp(pos, QUEEN, BISHOP))) &
                     sliders;
  Bitboard occupancy = pieces(pos) ^ snipers;
  Bitboard own = pieces_c(pos, color_of(piece_on(pos, s)));
  while (snipers) {
    Square sniper = pop_lsb(snipers);
    Bitboard b = BetweenBB[s][sniper] & occupancy;
    if (b && !more_than_one(b)) {
      blockers |= b;
      if (b & own) *pinners |= sq_bb(sniper);
    }
  }
  return blockers;
}

// Check information of st for the side to move; both kings must be on the board.
inline void compute_check_info(const Position* pos, PlyState* st) {
  st->kingBlockers[WHITE] =
      blockers_of(pos, pieces_c(pos, BLACK), king_square(pos, WHITE), &st->kingPinners[WHITE]);
  st->kingBlockers[BLACK] =
      blockers_of(pos, pieces_c(pos, WHITE), king_square(pos, BLACK), &st->kingPinners[BLACK]);
  Color them = stm(pos) ^ 1;
  Square ksq = king_square(pos, them);
  Bitboard occ = pieces(pos);
  st->ksq = ksq;
  st->checkingSquares[PAWN] = PawnAttacks[them][ksq];
  st->checkingSquares[KNIGHT] = knight_attacks(ksq);
  st->checkingSquares[BISHOP] = bishop_attacks(ksq, occ);
  st->checkingSquares[ROOK] = rook_attacks(ksq, occ);
  st->checkingSquares[QUEEN] = st->checkingSquares[BISHOP] | st->checkingSquares[ROOK];
  st->checkingSquares[KING] = 0;
}

// Whether colour c attacks s; cheaper than attackers_to when only the answer
// matters, since the step attacks are tested before the sliders.
inline bool attacked_by(const Position* pos, Square s, Color c) {
  Bitboard occ = pieces(pos);
  return (pawn_attacks(c ^ 1, s) & pieces_cp(pos, c, PAWN)) ||
         (knight_attacks(s) & pieces_cp(pos, c, KNIGHT)) ||
         (king_attacks(s) & pieces_cp(pos, c, KING)) ||
         (bishop_attacks(s, occ) & pieces_cpp(pos, c, BISHOP, QUEEN)) ||
         (rook_attacks(s, occ) & pieces_cpp(pos, c, ROOK, QUEEN));
}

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

// --- keys and cuckoo tables ---------------------------------------------------------

void zob_init() {
  uint64_t rng;
  prng_init(&rng, 1070372);

  for (Color c = WHITE; c <= BLACK; ++c)
    for (PieceType pt = PAWN; pt <= KING; ++pt)
      for (Square s = 0; s < 64; ++s) zob.psq[make_piece(c, pt)][s] = prng_rand(&rng);
  for (File f = 0; f < 8; ++f) zob.enpassant[f] = prng_rand(&rng);
  for (int cr = 0; cr < 16; ++cr) zob.castling[cr] = prng_rand(&rng);
  zob.side = prng_rand(&rng);
  zob.noPawns = prng_rand(&rng);

  // Start from empty tables so that a second call does not insert twice.
  memset(cuckoo, 0, sizeof cuckoo);
  memset(cuckooMove, 0, sizeof cuckooMove);
  for (Color c = WHITE; c <= BLACK; ++c)
    for (PieceType pt = KNIGHT; pt <= KING; ++pt) {
      Piece pc = make_piece(c, pt);
      for (Square s1 = 0; s1 < 64; ++s1)
        for (Square s2 = s1 + 1; s2 < 64; ++s2) {
          if (!(PseudoAttacks[pt][s1] & sq_bb(s2))) continue;
          Key key = zob.psq[pc][s1] ^ zob.psq[pc][s2] ^ zob.side;
          uint16_t move = uint16_t(make_move(s1, s2));
          int i = H1(key);
          while (true) {
            Key k = cuckoo[i];
            cuckoo[i] = key;
            key = k;
            uint16_t mv = cuckooMove[i];
            cuckooMove[i] = move;
            move = mv;
            if (move == 0) break;
            i = i == H1(key) ? H2(key) : H1(key);
          }
        }
    }
}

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

// --- legality and static exchange ---------------------------------------------------------

namespace {

// En passant and castling, kept out of line so that the common path of
// is_legal stays short.
[[gnu::noinline]] bool special_is_legal(const Position* pos, Move m) {
  Color us = stm(pos), them = us ^ 1;
  Square from = from_sq(m), to = to_sq(m);

  if (type_of_move(m) == EN_PASSANT) {
    Square ksq = king_square(pos, us), capsq = to ^ 8;
    Bitboard occ = (pieces(pos) ^ sq_bb(from) ^ sq_bb(capsq)) | sq_bb(to);
    return !(rook_attacks(ksq, occ) & pieces_cpp(pos, them, QUEEN, ROOK)) &&
           !(bishop_attacks(ksq, occ) & pieces_cpp(pos, them, QUEEN, BISHOP));
  }

  // Castling: the king's path from its destination back to its start.
  Square kto = castling_king_to(us, to > from);
  int step = kto > from ? -1 : 1;
  for (Square s = kto; s != from; s += step)
    if (attacked_by(pos, s, them)) return false;
  // The castling rook may have screened an enemy rook or queen. Only Chess960
  // has such rooks, and standard positions set up from a FEN whose castling
  // letters name an inner rook; for corner rooks the test never fires.
  return !(rook_attacks(kto, pieces(pos) ^ sq_bb(to)) & pieces_cpp(pos, them, QUEEN, ROOK));
}

}  // namespace

bool is_legal(const Position* pos, Move m) {
  if (type_of_move(m) >= EN_PASSANT) return special_is_legal(pos, m);

  Color us = stm(pos);
  Square from = from_sq(m), to = to_sq(m);
  if (type_of_piece(piece_on(pos, from)) == KING) return !attacked_by(pos, to, us ^ 1);
  return !(blockers_for_king(pos, us) & sq_bb(from)) || aligned(from, to, king_square(pos, us));
}

namespace {

// An en-passant capture answers a single check only by taking the checking
// pawn or by landing between the checker and the king.
bool en_passant_resolves_check(const Position* pos, Square to) {
  Bitboard chk = checkers(pos);
  if (more_than_one(chk)) return false;
  Square checker = lsb(chk);
  return checker == (to ^ 8) || (BetweenBB[checker][king_square(pos, stm(pos))] & sq_bb(to));
}

}  // namespace

bool is_pseudo_legal(const Position* pos, Move m) {
  Color us = stm(pos), them = us ^ 1;
  Square from = from_sq(m), to = to_sq(m);
  Piece pc = moved_piece(pos, m);

  if (pc == NO_PIECE || color_of(pc) != us) return false;

  // Castling is accepted under exactly the conditions on which the generator
  // emits it: a held right whose rook stands on the destination, free path.
  if (type_of_move(m) == CASTLING) {
    if (checkers(pos) || type_of_piece(pc) != KING || m != make_special(CASTLING, from, to))
      return false;
    int cr = 1 << (2 * us + (to > from ? 0 : 1));
    if (!can_castle(pos, cr) || pos->castlingRookSquare[cr] != to ||
        (pos->castlingPath[cr] & pieces(pos)))
      return false;
    return is_legal(pos, m);
  }

  if (pieces_c(pos, us) & sq_bb(to)) return false;

  if (type_of_piece(pc) != PAWN) {
    if (type_of_move(m) != NORMAL) return false;
    if (type_of_piece(pc) == KING) {
      if (!(king_attacks(from) & sq_bb(to))) return false;
      if (!checkers(pos)) return true;
      return !(attackers_to_occ(pos, to, pieces(pos) ^ sq_bb(from)) & pieces_c(pos, them));
    }
    if (!(attacks_bb(type_of_piece(pc), from, pieces(pos)) & sq_bb(to))) return false;
  } else {
    Square ep = pos->st->epSquare;
    int push = pawn_push(us);
    bool capture = (pawn_attacks(us, from) & pieces_c(pos, them) & sq_bb(to)) != 0;
    bool single = to == from + push && is_empty(pos, to);

    if (type_of_move(m) == EN_PASSANT) {
      // a1 (0) means no en-passant square, so it must not match a capture onto a1.
      // Stray promotion bits make it a move the generator never emits.
      if (!ep || to != ep || !(pawn_attacks(us, from) & sq_bb(to)) ||
          m != make_special(EN_PASSANT, from, to))
        return false;
      return !checkers(pos) || en_passant_resolves_check(pos, to);
    }
    if (type_of_move(m) == PROMOTION) {
      // A promotion must reach the last rank, whatever the stored move claims.
      if (relative_rank_of(us, to) != 7 || !(capture || single)) return false;
    } else {
      if (sq_bb(to) & (Rank1BB | Rank8BB)) return false;
      bool dbl = to == from + 2 * push && relative_rank_of(us, from) == 1 && is_empty(pos, to) &&
                 is_empty(pos, from + push);
      if (!(capture || single || dbl)) return false;
    }
  }

  Bitboard chk = checkers(pos);
  if (!chk) return true;
  if (more_than_one(chk)) return false;
  Square checker = lsb(chk);
  return ((BetweenBB[checker][king_square(pos, us)] | sq_bb(checker)) & sq_bb(to)) != 0;
}

bool see_test(const Position* pos, Move m, Value threshold) {
  if (type_of_move(m) != NORMAL) return VALUE_ZERO >= threshold;

  Square from = from_sq(m), to = to_sq(m);
  int swap = PieceValue[MG][piece_on(pos, to)] - threshold;
  if (swap < 0) return false;
  swap = PieceValue[MG][piece_on(pos, from)] - swap;
  if (swap <= 0) return true;

  Bitboard occupied = pieces(pos) ^ sq_bb(from) ^ sq_bb(to);
  Color side = color_of(piece_on(pos, from));
  Bitboard attackers = attackers_to_occ(pos, to, occupied);
  Bitboard bishopsQueens = pieces_pp(pos, BISHOP, QUEEN);
  Bitboard rooksQueens = pieces_pp(pos, ROOK, QUEEN);
  int res = 1;

  while (true) {
    side ^= 1;
    attackers &= occupied;
    Bitboard sideAttackers = attackers & pieces_c(pos, side);
    if (!sideAttackers) break;

    // Pinned pieces stay out while their pinner is still on the board.
    if ((sideAttackers & pos->st->kingBlockers[side]) && (pos->st->kingPinners[side] & occupied)) {
      sideAttackers &= ~pos->st->kingBlockers[side];
      if (!sideAttackers) break;
    }
    res ^= 1;

    Bitboard bb;
    if ((bb = sideAttackers & pieces_p(pos, PAWN))) {
      if ((swap = PawnValueMg - swap) < res) break;
      occupied ^= bb & -bb;
      attackers |= bishop_attacks(to, occupied) & bishopsQueens;
    } else if ((bb = sideAttackers & pieces_p(pos, KNIGHT))) {
      if ((swap = KnightValueMg - swap) < res) break;
      occupied ^= bb & -bb;
    } else if ((bb = sideAttackers & pieces_p(pos, BISHOP))) {
      if ((swap = BishopValueMg - swap) < res) break;
      occupied ^= bb & -bb;
      attackers |= bishop_attacks(to, occupied) & bishopsQueens;
    } else if ((bb = sideAttackers & pieces_p(pos, ROOK))) {
      if ((swap = RookValueMg - swap) < res) break;
      occupied ^= bb & -bb;
      attackers |= rook_attacks(to, occupied) & rooksQueens;
    } else if ((bb = sideAttackers & pieces_p(pos, QUEEN))) {
      if ((swap = QueenValueMg - swap) < res) break;
      occupied ^= bb & -bb;
      attackers |= (bishop_attacks(to, occupied) & bishopsQueens) |
                   (rook_attacks(to, occupied) & rooksQueens);
    } else {
      // Only the king is left: it may capture only if nothing recaptures.
      return (attackers & ~pieces_c(pos, side)) ? res ^ 1 : res;
    }
  }
  return res;
}

// --- making and unmaking moves -------------------------------------------------------------

void do_move(Position* pos, Move m, bool givesCheck) {
  PlyState* old = pos->st;
  PlyState* st = old + 1;
  pos->st = st;
  memcpy(st, old, PlyCopySize);
  st->pliesSinceNull++;
  st->rule50++;
  st->accumulator.computed = false;
  ChangedPieces* cp = &st->changedPieces;
  cp->count = 1;

  Color us = stm(pos), them = us ^ 1;
  Square from = from_sq(m), to = to_sq(m);
  Piece pc = piece_on(pos, from);
  Piece captured = type_of_move(m) == EN_PASSANT ? make_piece(them, PAWN) : piece_on(pos, to);
  Key k = old->key ^ zob.side;

  if (type_of_move(m) == CASTLING) {
    Piece rook = make_piece(us, ROOK);
    bool kingSide = to > from;
    Square rfrom = to, rto = castling_rook_to(us, kingSide);
    to = castling_king_to(us, kingSide);
    cp->piece[1] = rook;
    cp->from[1] = rfrom;
    cp->to[1] = rto;
    cp->count = 2;
    // Both leave first: in Chess960 the destinations may overlap the starts.
    remove_piece(pos, pc, from);
    remove_piece(pos, rook, rfrom);
    pos->board[from] = pos->board[rfrom] = NO_PIECE;
    put_piece(pos, pc, to);
    put_piece(pos, rook, rto);
    st->psq += psqt[rook][rto] - psqt[rook][rfrom];
    k ^= zob.psq[rook][rfrom] ^ zob.psq[rook][rto];
    captured = NO_PIECE;
  } else if (captured) {
    Square capsq = to;
    if (type_of_move(m) == EN_PASSANT) {
      capsq ^= 8;
      pos->board[capsq] = NO_PIECE;
    }
    if (type_of_piece(captured) == PAWN)
      st->pawnKey ^= zob.psq[captured][capsq];
    else
      st->nonPawnMaterial -= uint32_t(NonPawnPieceValue[captured]);
    cp->piece[1] = captured;
    cp->from[1] = capsq;
    cp->to[1] = SQ_NONE;
    cp->count = 2;
    remove_piece(pos, captured, capsq);
    k ^= zob.psq[captured][capsq];
    st->materialKey -= matKey[captured];
    st->psq -= psqt[captured][capsq];
    st->rule50 = st->pliesSinceNull = 0;
  }
  st->capturedPiece = uint8_t(captured);

  k ^= zob.psq[pc][from] ^ zob.psq[pc][to];
  if (old->epSquare) k ^= zob.enpassant[file_of(old->epSquare)];
  st->epSquare = 0;

  if (st->castlingRights && (pos->castlingRightsMask[from] | pos->castlingRightsMask[to])) {
    k ^= zob.castling[st->castlingRights];
    st->castlingRights &= uint8_t(~(pos->castlingRightsMask[from] | pos->castlingRightsMask[to]));
    k ^= zob.castling[st->castlingRights];
  }

  cp->piece[0] = pc;
  cp->from[0] = from;
  cp->to[0] = to;

  if (type_of_move(m) != CASTLING) move_piece(pos, pc, from, to);

  if (type_of_piece(pc) == PAWN) {
    if ((from ^ to) == 16 && (PawnAttacks[us][to ^ 8] & pieces_cp(pos, them, PAWN))) {
      st->epSquare = uint8_t(to ^ 8);
      k ^= zob.enpassant[file_of(to)];
    } else if (type_of_move(m) == PROMOTION) {
      Piece promo = make_piece(us, promotion_type(m));
      remove_piece(pos, pc, to);
      put_piece(pos, promo, to);
      cp->to[0] = SQ_NONE;
      cp->piece[cp->count] = promo;
      cp->from[cp->count] = SQ_NONE;
      cp->to[cp->count] = to;
      cp->count++;
      st->pawnKey ^= zob.psq[pc][to];
      k ^= zob.psq[pc][to] ^ zob.psq[promo][to];
      st->materialKey += matKey[promo] - matKey[pc];
      st->psq += psqt[promo][to] - psqt[pc][to];
      st->nonPawnMaterial += uint32_t(NonPawnPieceValue[promo]);
    }
    st->pawnKey ^= zob.psq[pc][from] ^ zob.psq[pc][to];
    st->rule50 = st->pliesSinceNull = 0;
  }

  st->psq += psqt[pc][to] - psqt[pc][from];
  st->key = k;
  st->checkersBB = givesCheck ? attackers_to(pos, king_square(pos, them)) & pieces_c(pos, us) : 0;

  pos->sideToMove = uint8_t(them);
  // Other threads sum the counters while this one searches.
  std::atomic_ref<uint64_t>(pos->nodeCount).store(pos->nodeCount + 1, std::memory_order_relaxed);
  compute_check_info(pos, st);
}

void undo_move(Position* pos, Move m) {
  pos->sideToMove ^= 1;
  Color us = stm(pos);
  Square from = from_sq(m), to = to_sq(m);

  if (type_of_move(m) == CASTLING) {
    Piece king = make_piece(us, KING), rook = make_piece(us, ROOK);
    bool kingSide = to > from;
    Square rfrom = to, rto = castling_rook_to(us, kingSide), kto = castling_king_to(us, kingSide);
    remove_piece(pos, king, kto);
    remove_piece(pos, rook, rto);
    pos->board[kto] = pos->board[rto] = NO_PIECE;
    put_piece(pos, king, from);
    put_piece(pos, rook, rfrom);
  } else {
    Piece pc = piece_on(pos, to);
    if (type_of_move(m) == PROMOTION) {
      remove_piece(pos, pc, to);
      pc = make_piece(us, PAWN);
      put_piece(pos, pc, to);
    }
    move_piece(pos, pc, to, from);
    if (Piece captured = pos->st->capturedPiece)
      put_piece(pos, captured, type_of_move(m) == EN_PASSANT ? to ^ 8 : to);
  }
  pos->st--;
}

void do_null_move(Position* pos) {
  PlyState* old = pos->st;
  PlyState* st = old + 1;
  memcpy(st, old, PlyBoardSize);
  if (old->accumulator.computed)
    memcpy(&st->accumulator, &old->accumulator, sizeof(Accumulator));
  else
    st->accumulator.computed = false;
  pos->st = st;

  if (st->epSquare) {
    st->key ^= zob.enpassant[file_of(st->epSquare)];
    st->epSquare = 0;
  }
  st->key ^= zob.side;
  st->rule50++;
  st->pliesSinceNull = 0;

  pos->sideToMove ^= 1;
  compute_check_info(pos, st);
}

bool gives_check_special(const Position* pos, const PlyState* st, Move m) {
  Color us = stm(pos);
  Square from = from_sq(m), to = to_sq(m);
  Square ksq = st->ksq;

  if ((st->kingBlockers[us ^ 1] & sq_bb(from)) && !aligned(from, to, ksq)) return true;

  switch (type_of_move(m)) {
    case NORMAL:
      return (st->checkingSquares[type_of_piece(piece_on(pos, from))] & sq_bb(to)) != 0;
    case PROMOTION:
      return (attacks_bb(promotion_type(m), to, pieces(pos) ^ sq_bb(from)) & sq_bb(ksq)) != 0;
    case EN_PASSANT: {
      if (st->checkingSquares[PAWN] & sq_bb(to)) return true;
      Square capsq = make_square(file_of(to), rank_of(from));
      Bitboard b = (pieces(pos) ^ sq_bb(from) ^ sq_bb(capsq)) | sq_bb(to);
      return (rook_attacks(ksq, b) & pieces_cpp(pos, us, QUEEN, ROOK)) ||
             (bishop_attacks(ksq, b) & pieces_cpp(pos, us, QUEEN, BISHOP));
    }
    default: {
      bool kingSide = to > from;
      Square kto = castling_king_to(us, kingSide), rto = castling_rook_to(us, kingSide);
      if (!(PseudoAttacks[ROOK][rto] & sq_bb(ksq))) return false;
      Bitboard occ = (pieces(pos) ^ sq_bb(from) ^ sq_bb(to)) | sq_bb(kto) | sq_bb(rto);
      return (rook_attacks(rto, occ) & sq_bb(ksq)) != 0;
    }
  }
}

Key key_after(const Position* pos, Move m) {
  Square from = from_sq(m), to = to_sq(m);
  Piece pc = piece_on(pos, from), captured = piece_on(pos, to);
  Key k = pos->st->key ^ zob.side;
  if (captured) k ^= zob.psq[captured][to];
  return k ^ zob.psq[pc][to] ^ zob.psq[pc][from];
}

void pos_set_check_info(Position* pos) { compute_check_info(pos, pos->st); }

// --- draws ---------------------------------------------------------------------------------

bool is_draw(Position* pos) {
  const PlyState* st = pos->st;
  if (st->rule50 >= 100) return !st->checkersBB || has_legal_move(pos);

  int end = st->pliesSinceNull;
  for (int i = 4; i <= end; i += 2)
    if ((st - i)->key == st->key) return true;
  return false;
}

bool has_game_cycle(const Position* pos, int ply) {
  const PlyState* st = pos->st;
  int end = st->pliesSinceNull;
  if (end < 3) return false;

  Key key = st->key;
  Bitboard occ = pieces(pos);
  for (int i = 3; i <= end; i += 2) {
    Key d = key ^ (st - i)->key;
    int j = H1(d);
    if (cuckoo[j] != d) {
      j = H2(d);
      if (cuckoo[j] != d) continue;
    }
    Move m = cuckooMove[j];
    Square s1 = from_sq(m), s2 = to_sq(m);
    if (BetweenBB[s1][s2] & occ) continue;
    if (ply > i) return true;
    // Before the root the move must be one of ours, not the one that led here.
    Piece pc = piece_on(pos, is_empty(pos, s1) ? s2 : s1);
    if (pc != NO_PIECE && color_of(pc) == stm(pos)) return true;
  }
  return false;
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
