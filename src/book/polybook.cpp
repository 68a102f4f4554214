// Polyglot opening books. A book image is untrusted data: every index stays
// inside it, and every move it names is looked up among the legal moves, so a
// damaged or unsorted file can give a poor move but never an illegal one.
#include "book/polybook.h"

#include <climits>
#include <cstdio>
#include <cstring>
#include <ctime>

#include "board/movegen.h"

PolyBook polybook, polybook2;

namespace {

constexpr Key PG[781] = {
#include "book/polyglot_random.inc"
};
constexpr int PGCastling = 768, PGEnPassant = 772, PGWhiteToMove = 780;

// The engine's own key of the standard start position (from zob): seeing it
// always means a new game, even when the occupancy looks like a continuation
// (a short game ago the board differed from the start in only a few squares).
constexpr Key StartPositionKey = 0x8F8F01D4562F59FBULL;

bool useBestBookMove = true;
int maxBookDepth = 255;
uint64_t sr;  // state of the generator behind the weighted choice
bool initialised;

uint64_t read_be(const uint8_t* p, int bytes) {
  uint64_t v = 0;
  for (int i = 0; i < bytes; i++) v = (v << 8) | p[i];
  return v;
}

const uint8_t* entry_at(const PolyBook* book, int i) {
  return book->entries + size_t(i) * PolyEntrySize;
}
Key entry_key(const PolyBook* book, int i) { return read_be(entry_at(book, i), 8); }
uint16_t entry_move(const PolyBook* book, int i) {
  return uint16_t(read_be(entry_at(book, i) + 8, 2));
}
int entry_weight(const PolyBook* book, int i) { return int(read_be(entry_at(book, i) + 10, 2)); }

}  // namespace

// --- loading -------------------------------------------------------------------------------

void pb_init(PolyBook* book, const char* path) {
  if (!initialised) {
    prng_init(&sr, uint64_t(time(nullptr)));
    for (int i = 0; i < 10; i++) prng_rand(&sr);
    initialised = true;
  }

  if (!path || !*path || strcmp(path, "<empty>") == 0) {
    // The old image, if any, stays until it is replaced or the program ends.
    book->enabled = false;
    return;
  }

  pb_release(book);
  FD fd = open_file(path);
  if (fd != FD_ERR) {
    book->entries = static_cast<const uint8_t*>(map_file(fd, &book->bookMapping));
    close_file(fd);
  }
  if (!book->entries) {
    printf("info string Could not open %s\n", path);
    fflush(stdout);
    return;
  }

  // A trailing partial entry is ignored.
  const size_t count = book->bookMapping / PolyEntrySize;
  book->entryCount = count > size_t(INT_MAX) ? INT_MAX : int(count);
  if (book->entryCount == 0) {
    // Nothing to look up: keep the book off rather than probe an empty table.
    pb_release(book);
    printf("info string Book has no entries: %s\n", path);
    fflush(stdout);
    return;
  }
  printf("info string Book loaded: %s\n", path);
  fflush(stdout);
  book->enabled = true;
  book->inBook = true;
}

void pb_release(PolyBook* book) {
  unmap_file(book->entries, book->bookMapping);
  book->entries = nullptr;
  book->bookMapping = 0;
  book->entryCount = 0;
  book->enabled = false;
}

void pb_free() {
  pb_release(&polybook);
  pb_release(&polybook2);
}

void pb_set_best_book_move(bool best) { useBestBookMove = best; }

void pb_set_book_depth(int depth) { maxBookDepth = depth; }

// --- keys and moves ------------------------------------------------------------------------

Key polyglot_key(const Position* pos) {
  Key key = 0;
  for (Bitboard b = pieces(pos); b;) {
    const Square s = pop_lsb(b);
    const Piece pc = piece_on(pos, s);
    const int kind = 2 * (type_of_piece(pc) - 1) + (color_of(pc) == WHITE);
    key ^= PG[64 * kind + s];
  }
  // The castling bits are numbered as the format orders its castling keys.
  for (int n = 0; n < 4; n++)
    if (pos->st->castlingRights & (1 << n)) key ^= PG[PGCastling + n];
  // The position sets the square only when a pawn can take, as the format asks.
  if (pos->st->epSquare) key ^= PG[PGEnPassant + file_of(pos->st->epSquare)];
  if (stm(pos) == WHITE) key ^= PG[PGWhiteToMove];
  return key;
}

Move pg_move_to_kv_move(const Position* pos, uint16_t bookMove) {
  ScoredMove list[MAX_MOVES];
  const ScoredMove* end = generate_legal(pos, list);
  const int promo = (bookMove >> 12) & 7;

  if (promo) {
    // Only knight to queen exist; a promotion is played only where it is legal.
    if (promo > 4) return MOVE_NONE;
    const Move m = make_promotion(from_sq(bookMove), to_sq(bookMove), KNIGHT + promo - 1);
    for (const ScoredMove* sm = list; sm < end; sm++)
      if (sm->move == m) return m;
    return MOVE_NONE;
  }
  // Castling (king onto its own rook) and en passant differ from the book's
  // encoding only in the move-type bits.
  for (const ScoredMove* sm = list; sm < end; sm++)
    if ((sm->move & ~CASTLING) == bookMove) return sm->move;
  return MOVE_NONE;
}

// --- lookup --------------------------------------------------------------------------------

int find_first_key(PolyBook* book, Key key) {
  book->firstIndex = -1;
  book->matchCount = 0;
  book->totalWeight = 0;
  book->bestIndex = -1;
  book->randomIndex = -1;
  if (!book->entries || book->entryCount <= 0) return -1;

  int low = 0, high = book->entryCount;
  do {
    const int mid = low + (high - low) / 2;
    const Key k = entry_key(book, mid);
    if (key > k)
      low = mid;
    else if (key < k)
      high = mid;
    else {
      low = mid - 4 > 0 ? mid - 4 : 0;
      high = mid + 4 < book->entryCount ? mid + 4 : book->entryCount;
    }
  } while (high - low > 8);

  int first = low;
  while (first < high && entry_key(book, first) != key) first++;
  if (first == high) return -1;
  while (first > 0 && entry_key(book, first - 1) == key) first--;
  book->firstIndex = first;
  return get_key_data(book);
}

int get_key_data(PolyBook* book) {
  const Key key = entry_key(book, book->firstIndex);
  int end = book->firstIndex, best = -1;
  for (; end < book->entryCount && entry_key(book, end) == key; end++) {
    const int w = entry_weight(book, end);
    if (best < 0 || w > entry_weight(book, best)) best = end;
    book->totalWeight += w;
  }
  book->matchCount = end - book->firstIndex;
  book->bestIndex = best;

  // With every weight 0 there is nothing to weigh: the choice falls back on
  // the best entry, which is then the first.
  book->randomIndex = best;
  if (book->totalWeight > 0) {
    const uint64_t r = prng_rand(&sr) % uint64_t(book->totalWeight);
    uint64_t s = 0;
    for (int i = book->firstIndex; i < end; i++) {
      const uint64_t w = uint64_t(entry_weight(book, i));
      if (s <= r && r < s + w) {
        book->randomIndex = i;
        break;
      }
      s += w;
    }
  }
  return book->matchCount;
}

// --- game following ------------------------------------------------------------------------

bool check_do_search(PolyBook* book, const Position* pos) {
  book->occupiedNow = pieces(pos);
  book->occupiedCount = popcount(book->occupiedNow);

  // A continuation of the last probed game changes a few squares and loses at
  // most two pieces; anything else is taken for a new game.
  const int changed = popcount(book->occupiedNow ^ book->lastOccupied);
  const bool sameGame =
      changed < 7 && changed > 0 && book->occupiedCount <= book->lastOccupiedCount &&
      book->occupiedCount >= book->lastOccupiedCount - 2 && pos->st->key != StartPositionKey;
  if (!sameGame) {
    book->movesPlayed = 0;
    book->inBook = true;
  }
  book->lastOccupied = book->occupiedNow;
  book->lastOccupiedCount = book->occupiedCount;
  return book->inBook;
}

bool check_draw(Position* pos, Move m) {
  // A look-ahead, not a searched node.
  const uint64_t nodes = pos->nodeCount;
  do_move(pos, m);
  const bool draw = is_draw(pos);
  undo_move(pos, m);
  pos->nodeCount = nodes;
  return draw;
}

Move pb_probe(PolyBook* book, Position* pos) {
  if (!book->enabled || !check_do_search(book, pos) || book->movesPlayed >= maxBookDepth)
    return MOVE_NONE;

  const int n = find_first_key(book, polyglot_key(pos));
  if (n < 1) {
    if (++book->missCount > 4) {
      book->inBook = false;
      book->missCount = 0;
      book->movesPlayed = 0;
    }
    return MOVE_NONE;
  }

  book->movesPlayed++;
  const int chosen = useBestBookMove ? book->bestIndex : book->randomIndex;
  const Move m = pg_move_to_kv_move(pos, entry_move(book, chosen));
  if (!m) return MOVE_NONE;

  // In a position that already counts as drawn, avoid a book move that keeps
  // the draw when the book offers another.
  if (book->matchCount > 1 && is_draw(pos) && check_draw(pos, m)) {
    const int other = chosen == book->firstIndex ? book->firstIndex + 1 : book->firstIndex;
    const Move alt = pg_move_to_kv_move(pos, entry_move(book, other));
    if (!alt || check_draw(pos, alt)) return MOVE_NONE;
    return alt;
  }
  return m;
}
