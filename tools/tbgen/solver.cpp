// Retrograde analysis in the generator's layout.
//
// Both metrics run the same scheme, block by block (pawn tables: blocks with
// more advanced pawns first). A first pass finds for every position its legal
// moves: mate, stalemate, and the best "exit", the best zeroing move (capture,
// pawn move, promotion), whose value comes from a table already solved. Then,
// for n = 1, 2, ...: positions with a loss at n - 1 make their predecessors
// (one un-move of a piece back) wins at n, and positions with a win at n - 1
// count down their predecessors' open moves: one with none left (every quiet
// move leads to a win found already) is a loss at n. A loss whose exit loses
// later than n (a loss that the 50-move rule saves) takes that later
// distance. Positions left are draws.
#include "solver.h"

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "bigarray.h"
#include "board/bitboard.h"
#include "parallel.h"

namespace {

// Pawnless symmetry: bit 0 mirrors files, bit 1 ranks, bit 2 the diagonal.
struct Symmetry {
  uint8_t trans[8][64];
  uint8_t transOf[64];  // brings a square into the triangle a1-d1-d4
  int8_t triIdx[64];
  uint8_t triSq[10];
  Symmetry() {
    for (int t = 0; t < 8; t++)
      for (int s = 0; s < 64; s++) {
        int x = s;
        if (t & 1) x ^= 7;
        if (t & 2) x ^= 56;
        if (t & 4) x = ((x & 7) << 3) | (x >> 3);
        trans[t][s] = uint8_t(x);
      }
    int n = 0;
    for (int s = 0; s < 64; s++) {
      int f = s & 7, r = s >> 3, t = 0;
      if (f > 3) t |= 1, f = 7 - f;
      if (r > 3) t |= 2, r = 7 - r;
      if (r > f) t |= 4;
      transOf[s] = uint8_t(t);
      triIdx[s] = -1;
    }
    for (int r = 0; r < 4; r++)
      for (int f = r; f < 4; f++) triSq[n] = uint8_t(r * 8 + f), triIdx[r * 8 + f] = int8_t(n++);
  }
};
const Symmetry Sym;

inline Bitboard bb(int s) { return Bitboard(1) << s; }

// Per-table piece data used by the move loops.
struct Pieces {
  int n, k;
  int type[TBGEN_MAX_PIECES], color[TBGEN_MAX_PIECES];
  explicit Pieces(const Material& m) : n(m.n), k(m.k) {
    for (int i = 0; i < n; i++) type[i] = type_of_piece(m.code[i]), color[i] = color_of(m.code[i]);
  }
};

// Whether square target is attacked by colour c's pieces (slot skip removed).
inline bool attacked(const Pieces& P, const int* sq, Bitboard occ, int target, int c, int skip) {
  Bitboard t = bb(target);
  for (int i = 0; i < P.n; i++) {
    if (P.color[i] != c || i == skip) continue;
    int s = sq[i];
    switch (P.type[i]) {
      case PAWN:
        if (PawnAttacks[c][s] & t) return true;
        break;
      case KNIGHT:
        if (PseudoAttacks[KNIGHT][s] & t) return true;
        break;
      case KING:
        if (PseudoAttacks[KING][s] & t) return true;
        break;
      default:
        if ((PseudoAttacks[P.type[i]][s] & t) && (attacks_bb(P.type[i], s, occ) & t)) return true;
    }
  }
  return false;
}

inline Bitboard occupancy(const Pieces& P, const int* sq) {
  Bitboard o = 0;
  for (int i = 0; i < P.n; i++) o |= bb(sq[i]);
  return o;
}

inline int slot_on(const Pieces& P, const int* sq, int s) {
  for (int i = 0; i < P.n; i++)
    if (sq[i] == s) return i;
  return -1;
}

bool legal_position(const Pieces& P, const int* sq, int stm) {
  Bitboard o = 0;
  for (int i = 0; i < P.n; i++) {
    if (o & bb(sq[i])) return false;
    o |= bb(sq[i]);
  }
  return !attacked(P, sq, o, sq[stm ^ 1], stm, -1);
}

// A move of slot `slot` from `from` to `to`; cap is the captured slot or -1,
// promo the promotion piece type or 0; dbl marks a double pawn push.
struct SlotMove {
  int slot, from, to, cap, promo;
  bool dbl;
  bool zeroing(const Pieces& P) const { return cap >= 0 || P.type[slot] == PAWN; }
};

// Which moves for_each_move yields: all, zeroing ones, or captures only.
enum MoveKinds { MOVES_ALL, MOVES_ZEROING, MOVES_CAPTURES };

// Calls f(const SlotMove&) for every legal move of stm of the given kinds
// (the others are not even tried); stops when f returns false.
template <MoveKinds Kinds = MOVES_ALL, class F>
void for_each_move(const Pieces& P, const int* sq, int stm, F&& f) {
  Bitboard occ = 0, own = 0, their = 0;
  for (int i = 0; i < P.n; i++) {
    occ |= bb(sq[i]);
    (P.color[i] == stm ? own : their) |= bb(sq[i]);
  }
  int nsq[TBGEN_MAX_PIECES];
  for (int c = 0; c < P.n; c++) nsq[c] = sq[c];
  auto tryMove = [&](int slot, int to, int cap, int promo, bool dbl) {
    int from = sq[slot];
    Bitboard nocc = (occ ^ bb(from)) | bb(to);
    nsq[slot] = to;
    int ksq = slot == stm ? to : sq[stm];
    bool ok = !attacked(P, nsq, nocc, ksq, stm ^ 1, cap);
    nsq[slot] = from;
    if (!ok) return true;
    return f(SlotMove{slot, from, to, cap, promo, dbl});
  };
  for (int i = 0; i < P.n; i++) {
    if (P.color[i] != stm) continue;
    int from = sq[i];
    if (P.type[i] != PAWN) {
      Bitboard tg = attacks_bb(P.type[i], from, occ) & (Kinds == MOVES_ALL ? ~own : their);
      while (tg) {
        int to = pop_lsb(tg);
        int cap = (their & bb(to)) ? slot_on(P, sq, to) : -1;
        if (cap >= 0 && P.type[cap] == KING) continue;
        if (!tryMove(i, to, cap, 0, false)) return;
      }
      continue;
    }
    int d = stm == WHITE ? 8 : -8;
    int lastRank = stm == WHITE ? 7 : 0, startRank = stm == WHITE ? 1 : 6;
    auto pawnTo = [&](int to, int cap) {
      if ((to >> 3) == lastRank) {
        for (int pt = QUEEN; pt >= KNIGHT; pt--)
          if (!tryMove(i, to, cap, pt, false)) return false;
        return true;
      }
      return tryMove(i, to, cap, 0, false);
    };
    int to = from + d;
    if (Kinds != MOVES_CAPTURES && !(occ & bb(to))) {
      if (!pawnTo(to, -1)) return;
      if ((from >> 3) == startRank && !(occ & bb(to + d)))
        if (!tryMove(i, to + d, -1, 0, true)) return;
    }
    Bitboard caps = PawnAttacks[stm][from] & their;
    while (caps) {
      int t = pop_lsb(caps);
      int cap = slot_on(P, sq, t);
      if (P.type[cap] == KING) continue;
      if (!pawnTo(t, cap)) return;
    }
  }
}

// Calls f(slot, from) for every un-move of a piece (not a pawn, no capture)
// of the side that just moved in the position (stm to move) that leads back
// to a legal position.
template <class F>
void for_each_unmove(const Pieces& P, const int* sq, int stm, F&& f) {
  Bitboard occ = occupancy(P, sq);
  int mover = stm ^ 1;
  int nsq[TBGEN_MAX_PIECES];
  for (int c = 0; c < P.n; c++) nsq[c] = sq[c];
  for (int i = 0; i < P.k; i++) {
    if (P.color[i] != mover) continue;
    int at = sq[i];
    Bitboard tg = attacks_bb(P.type[i], at, occ) & ~occ;
    while (tg) {
      int from = pop_lsb(tg);
      nsq[i] = from;
      // In the earlier position the side now to move must not be in check.
      if (!attacked(P, nsq, occ ^ bb(at) ^ bb(from), sq[stm], mover, -1)) f(i, from, nsq);
      nsq[i] = at;
    }
  }
}

// Ordering of values from the side to move: faster wins first, slower losses
// before faster ones.
inline int rank(uint16_t v) {
  if (v_win(v)) return 100000 - v_dist(v);
  if (v_loss(v)) return -100000 + v_dist(v);
  if (v == V_DRAW) return 0;
  return -1000000;  // no value
}
inline uint16_t better(uint16_t a, uint16_t b) { return rank(a) >= rank(b) ? a : b; }

// The mover's value through a move to a child of value cv (child's side).
inline uint16_t through(uint16_t cv, Metric metric) {
  if (metric == METRIC_DTM) {
    if (v_win(cv)) return uint16_t(V_LOSS | (v_dist(cv) + 1));
    if (v_loss(cv)) return uint16_t(V_WIN | (v_dist(cv) + 1));
    return V_DRAW;
  }
  // A zeroing move: the counter restarts, only the child's outcome counts.
  switch (v_wdl(cv)) {
    case -2: return V_WIN | 1;
    case -1: return V_WIN | 101;
    case 1: return V_LOSS | 101;
    case 2: return V_LOSS | 1;
    default: return V_DRAW;
  }
}

struct Solver {
  const Table* t;
  const Registry& reg;
  Metric metric;
  Pieces P;
  Solver(const Table* t_, const Registry& r, Metric m) : t(t_), reg(r), metric(m), P(t_->mat) {}

  const std::vector<uint16_t>& values(const Table* x, int side) const {
    return metric == METRIC_DTM ? x->dtm[side] : x->dtz[side];
  }

  // Value of a position of any material given as piece codes and squares.
  uint16_t lookup(const Piece* codes, const int* sqs, int n, int stm) const {
    if (n == 2) return V_DRAW;
    bool flip;
    const Table* x = reg.find(codes, n, &flip);
    if (!x) return V_UNKNOWN;
    int sq2[TBGEN_MAX_PIECES];
    bool used[TBGEN_MAX_PIECES] = {};
    for (int j = 0; j < n; j++)
      for (int i = 0; i < n; i++)
        if (!used[i] && (codes[i] ^ (flip ? 8 : 0)) == x->mat.code[j]) {
          used[i] = true;
          sq2[j] = sqs[i] ^ (flip ? 56 : 0);
          break;
        }
    return values(x, stm ^ int(flip))[x->index(sq2)];
  }

  // Child value (child's side) after a zeroing move m.
  uint16_t zeroing_child(const int* sq, int stm, const SlotMove& m) const {
    Piece codes[TBGEN_MAX_PIECES];
    int sqs[TBGEN_MAX_PIECES], n = 0;
    for (int i = 0; i < P.n; i++) {
      if (i == m.cap) continue;
      codes[n] = t->mat.code[i];
      sqs[n] = sq[i];
      if (i == m.slot) {
        sqs[n] = m.to;
        if (m.promo) codes[n] = make_piece(stm, m.promo);
      }
      n++;
    }
    if (m.cap < 0 && !m.promo) {
      // A pawn push: same material, another block of this table.
      int nsq[TBGEN_MAX_PIECES];
      for (int c = 0; c < P.n; c++) nsq[c] = sq[c];
      nsq[m.slot] = m.to;
      uint16_t v = values(t, stm ^ 1)[t->index(nsq)];
      if (m.dbl) v = with_en_passant(nsq, stm ^ 1, m.to, v);
      return v;
    }
    return lookup(codes, sqs, n, stm ^ 1);
  }

  // Value of the position after a double push to `to`, side `s` to move,
  // whose value without the en-passant right is v.
  uint16_t with_en_passant(const int* sq, int s, int to, uint16_t v) const {
    int epSq = to + (s == WHITE ? 8 : -8);
    uint16_t best = V_UNKNOWN;
    bool any = false;
    int pushed = slot_on(P, sq, to);
    for (int i = 0; i < P.n; i++) {
      if (P.type[i] != PAWN || P.color[i] != s) continue;
      if (!(PawnAttacks[s][sq[i]] & bb(epSq))) continue;
      int nsq[TBGEN_MAX_PIECES];
      for (int c = 0; c < P.n; c++) nsq[c] = sq[c];
      nsq[i] = epSq;
      Bitboard occ = (occupancy(P, sq) ^ bb(sq[i]) ^ bb(to)) | bb(epSq);
      if (attacked(P, nsq, occ, sq[s], s ^ 1, pushed)) continue;
      Piece codes[TBGEN_MAX_PIECES];
      int sqs[TBGEN_MAX_PIECES], n = 0;
      for (int j = 0; j < P.n; j++)
        if (j != pushed) codes[n] = t->mat.code[j], sqs[n++] = nsq[j];
      best = better(best, through(lookup(codes, sqs, n, s ^ 1), metric));
      any = true;
    }
    if (!any) return v;
    bool other = false;
    for_each_move(P, sq, s, [&](const SlotMove&) { return !(other = true); });
    return other ? better(v, best) : best;
  }

  // Splits [b, e) of a block's two sides (positions side * inner + off) into
  // its runs per side: f(side, offBegin, offEnd).
  template <class F>
  void by_side(uint64_t b, uint64_t e, F&& f) const {
    for (int side = 0; side < 2; side++) {
      const uint64_t lo = std::max(b, side * t->inner), hi = std::min(e, (side + 1) * t->inner);
      if (lo < hi) f(side, lo - side * t->inner, hi - side * t->inner);
    }
  }

  // Weight of a position in the count of un-moves that reach it: positions
  // with every piece on one long diagonal are their own mirror image, and an
  // un-move from such a child is generated from its one stored form only.
  bool self_mirrored(Bitboard occ) const {
    constexpr Bitboard A1H8 = 0x8040201008040201ULL, A8H1 = 0x0102040810204080ULL;
    return !t->mat.has_pawns() && (!(occ & ~A1H8) || !(occ & ~A8H1));
  }

  // Open moves are counted in a byte: a king's and three queens' moves
  // (89), doubled, fit.
  static_assert(TBGEN_MAX_PIECES <= 5);

  // Rounds look only at the chunks of a block that hold a position with
  // something to do in them: one valued in the round before, or one whose
  // exit wins at the round's distance. Positions of both sides by
  // side * inner + offset, in chunks of this many.
  static constexpr uint64_t ChunkBits = 12;
  // Chunks of a block's two sides. They divide it exactly: a block holds the
  // two kings' squares at least, 64 * 64 positions, or 10 * 64 * 64 and more
  // for a table without pawns.
  uint64_t block_chunks() const { return (2 * t->inner) >> ChunkBits; }
  // Chunks to look at by round, for values that come due later than the
  // next round (exits, fixed values, losses through a slower exit).
  struct Agenda {
    std::mutex mu;
    std::vector<std::vector<uint32_t>> byRound;
    // Adds a thread's (round, chunk) pairs at once.
    void add(std::vector<std::pair<int, uint32_t>>& due) {
      std::lock_guard<std::mutex> lock(mu);
      for (auto [round, c] : due) {
        if (byRound.size() <= size_t(round)) byRound.resize(size_t(round) + 1);
        byRound[size_t(round)].push_back(c);
      }
      due.clear();
    }
  };

  // First pass over a block: fixed values, exits, and for every position left
  // open the number of un-moves from its quiet children that lead back to it
  // (a position is lost once all of them have come from won children).
  void init_block(std::vector<uint16_t>* V, std::vector<uint16_t>* ex, std::vector<uint8_t>* open,
                  uint64_t base, const ThreadShare& share, std::atomic<int>* maxExit, Agenda* agenda) {
    const uint64_t chunks = block_chunks();
    parallel_for(chunks, share.now(), [&](uint64_t cb, uint64_t ce) {
      int localMax = 0;
      std::vector<std::pair<int, uint32_t>> due;  // (round, chunk)
      std::vector<uint64_t> lastChunk;            // by round: the last chunk + 1 listed
      for (uint64_t c = cb; c < ce; c++) {
        auto need = [&](int round) {
          if (lastChunk.size() <= size_t(round)) lastChunk.resize(size_t(round) + 1, 0);
          if (lastChunk[size_t(round)] == c + 1) return;
          lastChunk[size_t(round)] = c + 1;
          due.push_back({round, uint32_t(c)});
        };
        by_side(c << ChunkBits, (c + 1) << ChunkBits, [&](int side, uint64_t ob, uint64_t oe) {
          for (uint64_t off = ob; off < oe; off++) {
            const uint64_t idx = base + off;
            int sq[TBGEN_MAX_PIECES];
            t->squares(idx, sq);
            if (!legal_position(P, sq, side) || (!t->mat.has_pawns() && t->index(sq) != idx)) {
              V[side][idx] = V_ILLEGAL;
              continue;
            }
            int quiet = 0, any = 0, edges = 0;
            const Bitboard occ = occupancy(P, sq);
            uint16_t exit = V_UNKNOWN;
            for_each_move(P, sq, side, [&](const SlotMove& m) {
              any++;
              if (!m.zeroing(P)) {
                quiet++;
                edges += self_mirrored(occ ^ bb(m.from) ^ bb(m.to)) ? 2 : 1;
              } else {
                exit = better(exit, through(zeroing_child(sq, side, m), metric));
              }
              return true;
            });
            uint16_t v = V_UNKNOWN;
            if (!any) {
              v = attacked(P, sq, occ, sq[side], side ^ 1, -1) ? uint16_t(V_LOSS | 0) : V_DRAW;
            } else if (!quiet) {
              v = exit;
            }
            V[side][idx] = v;
            ex[side][off] = exit;
            open[side][off] = uint8_t(self_mirrored(occ) ? edges / 2 : edges);
            if (v_win(exit) || v_loss(exit)) localMax = std::max(localMax, v_dist(exit));
            // A value works on its predecessors in the round after its
            // distance; an open position takes a winning exit in the round of
            // its distance.
            if (v_win(v) || v_loss(v)) need(v_dist(v) + 1);
            else if (v == V_UNKNOWN && v_win(exit)) need(v_dist(exit));
          }
        });
      }
      agenda->add(due);
      int cur = maxExit->load();
      while (localMax > cur && !maxExit->compare_exchange_weak(cur, localMax)) {}
    }, 1);
  }

  // Sets a cell that no thread has valued yet; false when one has.
  static bool claim(uint16_t& cell, uint16_t v) {
    std::atomic_ref<uint16_t> c(cell);
    uint16_t expected = V_UNKNOWN;
    return c.load(std::memory_order_relaxed) == V_UNKNOWN &&
           c.compare_exchange_strong(expected, v, std::memory_order_relaxed);
  }
  // A cell that other threads may be claiming.
  static uint16_t peek(uint16_t& cell) {
    return std::atomic_ref<uint16_t>(cell).load(std::memory_order_relaxed);
  }

  // Index of the position before an un-move of `slot` to `from`, from the
  // index of the position sq after it. Moving a piece of a pawn table, or a
  // piece other than the white king of a pawnless table whose king is off the
  // diagonal, changes that piece's digit only; else the squares are brought
  // into the layout's symmetry again.
  uint64_t before_unmove(uint64_t idx, const int* sq, int slot, int from, const int* psq) const {
    const int64_t step = int64_t(from) - sq[slot];
    if (t->mat.has_pawns()) return idx + uint64_t(step * (int64_t(1) << (6 * slot)));
    if (slot && (sq[0] >> 3) != (sq[0] & 7)) return idx + uint64_t(step * (int64_t(1) << (6 * (P.n - 1 - slot))));
    return t->index(psq);
  }

  // V: the two sides' arrays of the metric being solved, t's own.
  //
  // Round n takes one pass: a loss at n - 1 makes its predecessors wins at n;
  // a win at n - 1 takes one from the open count of each predecessor, and the
  // one whose count runs out (every quiet move reaches a win found in an
  // earlier round) is a loss at n, or later through its exit. The two never
  // value the same position (a win at n has a quiet move to a loss, or a
  // winning exit), so they share the pass.
  //
  // Every parallel loop takes the threads the share gives at that time.
  void solve_block(std::vector<uint16_t>* V, uint64_t block, const ThreadShare& share) {
    uint64_t base = block * t->inner;
    std::vector<uint16_t> ex[2];
    std::vector<uint8_t> open[2];
    for (int s = 0; s < 2; s++) assign_large(ex[s], t->inner, uint16_t(0)), assign_large(open[s], t->inner, uint8_t(0));
    std::atomic<int> maxExit{0};
    Agenda agenda;
    init_block(V, ex, open, base, share, &maxExit, &agenda);
    int maxStored = maxExit.load();
    const uint64_t chunks = block_chunks();
    // Chunks valued in this round (looked at in the next), and the round a
    // chunk was last listed for (each listed once).
    std::vector<uint8_t> valued(chunks, 0);
    std::vector<int> listed(chunks, 0);
    std::vector<uint32_t> todo;
    auto chunk_of = [&](int side, uint64_t idx) { return (uint64_t(side) * t->inner + (idx - base)) >> ChunkBits; };
    auto mark = [&](uint64_t c) { std::atomic_ref<uint8_t>(valued[c]).store(1, std::memory_order_relaxed); };
    for (int n = 1;; n++) {
      std::atomic<int> changes{0}, farLoss{0};
      const uint16_t winNow = uint16_t(V_WIN | n), lossBefore = uint16_t(V_LOSS | (n - 1)),
                     winBefore = uint16_t(V_WIN | (n - 1));
      todo.clear();
      for (uint64_t c = 0; c < chunks; c++)
        if (valued[c]) valued[c] = 0, listed[c] = n, todo.push_back(uint32_t(c));
      if (size_t(n) < agenda.byRound.size())
        for (uint32_t c : agenda.byRound[size_t(n)])
          if (listed[c] != n) listed[c] = n, todo.push_back(c);
      parallel_for(todo.size(), share.now(), [&](uint64_t tb, uint64_t te) {
        int ch = 0, far = 0;
        std::vector<std::pair<int, uint32_t>> later;
        for (uint64_t k = tb; k < te; k++) {
          const uint64_t c = todo[k];
          by_side(c << ChunkBits, (c + 1) << ChunkBits, [&](int side, uint64_t ob, uint64_t oe) {
            const int ps = side ^ 1;
            uint16_t* own = V[side].data() + base;
            const uint16_t* exits = ex[side].data();
            for (uint64_t off = ob; off < oe; off++) {
              const uint16_t v = peek(own[off]);
              if (v == V_UNKNOWN) {
                if (exits[off] == winNow && claim(own[off], winNow)) ch++, mark(c);
                continue;
              }
              if (v != lossBefore && v != winBefore) continue;
              int sq[TBGEN_MAX_PIECES];
              t->squares(base + off, sq);
              if (v == lossBefore) {
                for_each_unmove(P, sq, side, [&](int slot, int from, const int* psq) {
                  const uint64_t p = before_unmove(base + off, sq, slot, from, psq);
                  if (claim(V[ps][p], winNow)) ch++, mark(chunk_of(ps, p));
                });
                continue;
              }
              for_each_unmove(P, sq, side, [&](int slot, int from, const int* psq) {
                const uint64_t p = before_unmove(base + off, sq, slot, from, psq);
                if (std::atomic_ref<uint8_t>(open[ps][p - base]).fetch_sub(1, std::memory_order_relaxed) != 1)
                  return;
                if (peek(V[ps][p]) != V_UNKNOWN) return;
                const uint16_t x = ex[ps][p - base];
                if (v_win(x) || x == V_DRAW) return;
                const int d = std::max(n, v_loss(x) ? v_dist(x) : 0);
                if (!claim(V[ps][p], uint16_t(V_LOSS | d))) return;
                ch++, far = std::max(far, d);
                if (d == n) mark(chunk_of(ps, p));
                else later.push_back({d + 1, uint32_t(chunk_of(ps, p))});
              });
            }
          });
        }
        agenda.add(later);
        changes += ch;
        int cur = farLoss.load();
        while (far > cur && !farLoss.compare_exchange_weak(cur, far)) {}
      }, 1);
      maxStored = std::max(maxStored, farLoss.load());
      if (!changes && n > maxStored) break;
    }
    parallel_for(2 * t->inner, share.now(), [&](uint64_t b, uint64_t e) {
      by_side(b, e, [&](int side, uint64_t ob, uint64_t oe) {
        for (uint64_t off = ob; off < oe; off++) {
          uint16_t& c = V[side][base + off];
          if (c == V_UNKNOWN) c = V_DRAW;
        }
      });
    });
  }
};

// Sum of the pawns' advances; a pawn move raises it.
int pawn_progress(const Table* t, uint64_t block) {
  int sq[TBGEN_MAX_PIECES];
  t->squares(block * t->inner, sq);
  int p = 0;
  for (int i = t->mat.k; i < t->mat.n; i++)
    p += color_of(t->mat.code[i]) == WHITE ? (sq[i] >> 3) : 7 - (sq[i] >> 3);
  return p;
}

}  // namespace

uint64_t Table::index(const int* sqIn) const {
  int sq[TBGEN_MAX_PIECES];
  const int k = mat.k, n = mat.n;
  for (int i = 0; i < n; i++) sq[i] = sqIn[i];
  if (!mat.has_pawns()) {
    int tr = Sym.transOf[sq[0]];
    if (tr)
      for (int i = 0; i < n; i++) sq[i] = Sym.trans[tr][sq[i]];
    // With the king on the diagonal the position and its mirror image in the
    // diagonal are the same: keep the smaller, so that every position has
    // one place (the un-moves of the solver rely on it).
    if ((sq[0] >> 3) == (sq[0] & 7))
      for (int i = 1; i < n; i++) {
        int f = Sym.trans[4][sq[i]];
        if (f == sq[i]) continue;
        if (f < sq[i])
          for (int j = 1; j < n; j++) sq[j] = Sym.trans[4][sq[j]];
        break;
      }
    uint64_t idx = uint64_t(Sym.triIdx[sq[0]]);
    for (int i = 1; i < n; i++) idx = (idx << 6) | uint64_t(sq[i]);
    return idx;
  }
  if (sq[k] & 4)
    for (int i = 0; i < n; i++) sq[i] ^= 7;
  uint64_t outer = uint64_t((sq[k] & 7) * 6 + (sq[k] >> 3) - 1);
  for (int i = k + 1; i < n; i++) outer = outer * 48 + uint64_t(sq[i] - 8);
  uint64_t in = 0;
  for (int i = k - 1; i >= 0; i--) in = (in << 6) | uint64_t(sq[i]);
  return outer * inner + in;
}

void Table::squares(uint64_t idx, int* sq) const {
  const int k = mat.k, n = mat.n;
  if (!mat.has_pawns()) {
    for (int i = n - 1; i >= 1; i--) sq[i] = int(idx & 63), idx >>= 6;
    sq[0] = Sym.triSq[idx];
    return;
  }
  uint64_t in = idx % inner, outer = idx / inner;
  for (int i = 0; i < k; i++) sq[i] = int(in & 63), in >>= 6;
  for (int i = n - 1; i > k; i--) sq[i] = int(outer % 48) + 8, outer /= 48;
  sq[k] = int(outer % 6 + 1) * 8 + int(outer / 6);
}

void table_layout(Table* t, const Material& m) {
  t->mat = m;
  if (!m.has_pawns()) {
    t->inner = 10;
    for (int i = 1; i < m.n; i++) t->inner *= 64;
    t->blocks = 1;
  } else {
    t->inner = uint64_t(1) << (6 * m.k);
    t->blocks = 24;
    for (int i = 1; i < m.wp + m.bp; i++) t->blocks *= 48;
  }
  t->size = t->inner * t->blocks;
}

namespace {

void add_signatures(Registry* reg, Table* t) {
  Piece sw[TBGEN_MAX_PIECES];
  for (int i = 0; i < t->mat.n; i++) sw[i] = Piece(t->mat.code[i] ^ 8);
  reg->bySignature[material_signature(t->mat.code, t->mat.n)] = {t, false};
  uint64_t s2 = material_signature(sw, t->mat.n);
  if (!reg->bySignature.count(s2)) reg->bySignature[s2] = {t, true};
}

}  // namespace

void Registry::add(std::unique_ptr<Table> t) {
  add_signatures(this, t.get());
  tables.push_back(std::move(t));
}

void Registry::borrow(Table* t) {
  add_signatures(this, t);
  borrowed.push_back(t);
}

const Table* Registry::find(const Piece* codes, int n, bool* flip) const {
  auto it = bySignature.find(material_signature(codes, n));
  if (it == bySignature.end()) return nullptr;
  *flip = it->second.second;
  return it->second.first;
}

const Table* Registry::find(const std::string& name) const {
  for (auto& t : tables)
    if (t->mat.name == name) return t.get();
  for (Table* t : borrowed)
    if (t->mat.name == name) return t;
  return nullptr;
}

bool position_legal(const Table* t, const int* sq, int stm) {
  return legal_position(Pieces(t->mat), sq, stm);
}

uint16_t best_zeroing(const Table* t, const Registry& reg, Metric metric, const int* sq, int stm,
                      bool capturesOnly) {
  Solver s(t, reg, metric);
  uint16_t best = V_UNKNOWN;
  auto take = [&](const SlotMove& m) {
    best = better(best, through(s.zeroing_child(sq, stm, m), metric));
    return true;
  };
  if (capturesOnly) for_each_move<MOVES_CAPTURES>(s.P, sq, stm, take);
  else for_each_move<MOVES_ZEROING>(s.P, sq, stm, take);
  return best;
}

void solve_table(Table* t, const Registry& reg, Metric metric, int threads) {
  auto& V = metric == METRIC_DTM ? t->dtm : t->dtz;
  for (int s = 0; s < 2; s++) assign_large(V[s], t->size, V_UNKNOWN);
  Solver solver(t, reg, metric);
  if (!t->mat.has_pawns()) {
    solver.solve_block(V, 0, ThreadShare{threads, nullptr});
    return;
  }
  // A block needs the blocks that one push of one of its pawns leads to.
  // Blocks whose needs are solved are solved side by side, the most advanced
  // pawns first (the longest chains of blocks wait on them), each taking its
  // share of the threads anew at every pass: the blocks still running take
  // up the threads of those that have finished.
  const uint64_t nb = t->blocks;
  std::vector<uint32_t> waiting(nb, 0);
  std::vector<std::vector<uint32_t>> readers(nb);
  std::vector<int> progress(nb, 0);
  std::vector<bool> live(nb, false);
  std::vector<uint32_t> ready;
  size_t left = 0;
  for (uint64_t b = 0; b < nb; b++) {
    int sq[TBGEN_MAX_PIECES];
    t->squares(b * t->inner, sq);
    bool clash = false;
    for (int i = t->mat.k; i < t->mat.n; i++)
      for (int j = i + 1; j < t->mat.n; j++) clash |= sq[i] == sq[j];
    if (clash) {
      for (int s = 0; s < 2; s++)
        std::fill(V[s].begin() + b * t->inner, V[s].begin() + (b + 1) * t->inner, V_ILLEGAL);
      continue;
    }
    left++;
    live[b] = true;
    progress[b] = pawn_progress(t, b);
    for (int i = t->mat.k; i < t->mat.n; i++) {
      const int to = sq[i] + (color_of(t->mat.code[i]) == WHITE ? 8 : -8);
      if (to < 8 || to >= 56) continue;  // a promotion leaves the table
      bool blocked = false;
      for (int j = t->mat.k; j < t->mat.n; j++) blocked |= sq[j] == to;
      if (blocked) continue;
      int nsq[TBGEN_MAX_PIECES];
      std::copy(sq, sq + t->mat.n, nsq);
      nsq[i] = to;
      readers[t->index(nsq) / t->inner].push_back(uint32_t(b));
      waiting[b]++;
    }
  }
  auto later = [&](uint32_t a, uint32_t b) { return progress[a] != progress[b] ? progress[a] < progress[b] : a > b; };
  for (uint64_t b = 0; b < nb; b++)
    if (live[b] && !waiting[b]) ready.push_back(uint32_t(b));
  std::make_heap(ready.begin(), ready.end(), later);
  std::mutex mu;
  std::condition_variable cv;
  std::atomic<int> running{0};
  const ThreadShare share{threads, &running};
  auto worker = [&] {
    std::unique_lock<std::mutex> lock(mu);
    for (;;) {
      cv.wait(lock, [&] { return !ready.empty() || !left; });
      if (!left) return;
      std::pop_heap(ready.begin(), ready.end(), later);
      const uint32_t b = ready.back();
      ready.pop_back();
      running++;
      lock.unlock();
      solver.solve_block(V, b, share);
      lock.lock();
      running--;
      left--;
      for (uint32_t r : readers[b])
        if (!--waiting[r]) ready.push_back(r), std::push_heap(ready.begin(), ready.end(), later);
      cv.notify_all();
    }
  };
  std::vector<std::thread> pool;
  for (int i = 1; i < std::max(1, threads); i++) pool.emplace_back(worker);
  worker();
  for (auto& th : pool) th.join();
}
