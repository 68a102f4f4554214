// One-ply verification through the engine's probes.
#include "verify.h"

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <mutex>
#include <random>

#include "board/movegen.h"
#include "board/position.h"
#include "parallel.h"
#include "solver.h"
#include "tablebase/tbprobe.h"

namespace {

// Value on the DTZ scale of the side to move from a probed WDL and DTZ.
uint16_t from_dtz(int wdl, int dtz) {
  if (wdl > 0) return uint16_t(V_WIN | std::abs(dtz));
  if (wdl < 0) return uint16_t(V_LOSS | std::abs(dtz));
  return V_DRAW;
}

int rank(uint16_t v) {
  if (v_win(v)) return 100000 - v_dist(v);
  if (v_loss(v)) return -100000 + v_dist(v);
  return v == V_DRAW ? 0 : -1000000;
}

struct Checker {
  Position* pos;
  bool dtm;
  std::string failure;

  explicit Checker(bool d) : dtm(d) { pos = root_position_alloc(RootEntry + 64, 1 << 14); }
  ~Checker() { position_free(pos); }

  bool set(const Material& m, const int* sq, int stm) {
    char board[64];
    std::fill(board, board + 64, 0);
    for (int i = 0; i < m.n; i++) board[sq[i]] = PieceToChar[m.code[i]];
    std::string fen;
    for (int r = 7; r >= 0; r--) {
      int empty = 0;
      for (int f = 0; f < 8; f++) {
        char c = board[r * 8 + f];
        if (!c) { empty++; continue; }
        if (empty) fen += char('0' + empty), empty = 0;
        fen += c;
      }
      if (empty) fen += char('0' + empty);
      if (r) fen += '/';
    }
    fen += stm == WHITE ? " w - - 0 1" : " b - - 0 1";
    pos_reset_root(pos);
    pos_set(pos, fen.c_str(), false);
    return pos_is_ok(pos);
  }

  std::string fen() const {
    char buf[128];
    pos_fen(pos, buf);
    return buf;
  }

  bool fail(const std::string& what) {
    failure = fen() + ": " + what;
    return false;
  }

  // Checks the current position; counts its 50-move class.
  bool check(int* wdlOut) {
    int s1 = 0, s2 = 0, s3 = 0;
    int wdl = TB_probe_wdl(pos, &s1);
    if (!s1) return fail("WDL probe failed");
    *wdlOut = wdl;
    int dtz = TB_probe_dtz(pos, &s2);
    if (!s2) return fail("DTZ probe failed");
    Value dtmv = 0;
    if (dtm && wdl) {
      dtmv = TB_probe_dtm(pos, wdl, &s3);
      if (!s3) return fail("DTM probe failed");
    }
    ScoredMove list[MAX_MOVES];
    pos->st->pickEnd = (pos->st - 1)->pickEnd;
    ScoredMove* end = generate_legal(pos, list);
    uint16_t best = V_UNKNOWN;
    Value bestDtm = -VALUE_INFINITE;
    bool any = end != list;
    for (ScoredMove* m = list; m < end; m++) {
      Move mv = m->move;
      bool zeroing = is_capture(pos, mv) || type_of_piece(moved_piece(pos, mv)) == PAWN;
      pos->st->pickEnd = (pos->st - 1)->pickEnd;
      do_move(pos, mv, gives_check(pos, mv));
      int c1 = 0, c2 = 0, c3 = 0;
      int cw = TB_probe_wdl(pos, &c1);
      ScoredMove tmp[MAX_MOVES];
      bool mated = checkers(pos) && generate_legal(pos, tmp) == tmp;
      uint16_t through;
      if (!c1) {
        undo_move(pos, mv);
        return fail("WDL probe of a successor failed");
      }
      if (mated) {
        through = V_WIN | 1;
      } else if (zeroing) {
        static const uint16_t T[5] = {V_WIN | 1, V_WIN | 101, V_DRAW, V_LOSS | 101, V_LOSS | 1};
        through = T[cw + 2];
      } else {
        int cz = TB_probe_dtz(pos, &c2);
        if (!c2) {
          undo_move(pos, mv);
          return fail("DTZ probe of a successor failed");
        }
        uint16_t cv = from_dtz(cw, cz);
        through = v_win(cv) ? uint16_t(V_LOSS | (v_dist(cv) + 1))
                  : v_loss(cv) ? uint16_t(V_WIN | (v_dist(cv) + 1)) : V_DRAW;
      }
      if (rank(through) > rank(best)) best = through;
      if (dtm) {
        Value cm = 0;
        if (mated) cm = -VALUE_MATE;
        else if (cw) {
          cm = TB_probe_dtm(pos, cw, &c3);
          if (!c3) {
            undo_move(pos, mv);
            return fail("DTM probe of a successor failed");
          }
        }
        Value pv = cm > 0 ? -cm + 1 : cm < 0 ? -cm - 1 : 0;
        bestDtm = std::max(bestDtm, pv);
      }
      undo_move(pos, mv);
    }
    if (!any) {
      bool inCheck = checkers(pos) != 0;
      if (wdl != (inCheck ? -2 : 0)) return fail("mate or stalemate with WDL " + std::to_string(wdl));
      if (inCheck && dtm && dtmv != -VALUE_MATE) return fail("mated but DTM " + std::to_string(dtmv));
      return true;
    }
    int expWdl = v_wdl(best);
    if (wdl != expWdl)
      return fail("WDL " + std::to_string(wdl) + " but its moves give " + std::to_string(expWdl));
    int expDtz = v_win(best) ? v_dist(best) : v_loss(best) ? -std::max(1, v_dist(best)) : 0;
    // Distances are stored in moves (spoilt wins and losses always, the
    // others unless that would cross the 50-move line), so the position and
    // its successors may each read one ply high, but a win or loss never
    // reads as spoilt, nor the other way round.
    int slack = (wdl == 1 || wdl == -1) ? 2 : 1;
    if (std::abs(dtz - expDtz) > slack || (wdl && (std::abs(wdl) == 2) != (std::abs(dtz) <= 100)))
      return fail("DTZ " + std::to_string(dtz) + " but its moves give " + std::to_string(expDtz));
    if (dtm && wdl && dtmv != bestDtm)
      return fail("DTM " + std::to_string(dtmv) + " but its moves give " + std::to_string(bestDtm));
    return true;
  }
};

}  // namespace

bool verify_table(const Material& m, uint64_t sample, int threads, bool dtm, VerifyResult* r) {
  Table t;
  table_layout(&t, m);
  const uint64_t all = 2 * t.size;
  const bool full = sample == 0 || sample >= all;
  const uint64_t n = full ? all : sample;
  std::atomic<uint64_t> checked{0}, failures{0}, cursed{0}, blessed{0};
  std::mutex mu;
  std::string first;
  parallel_for(n, threads, [&](uint64_t b, uint64_t e) {
    Checker ck(dtm);
    std::mt19937_64 rng(b * 0x9E3779B97F4A7C15ULL + 1);
    uint64_t c = 0, f = 0, cw = 0, bl = 0;
    for (uint64_t j = b; j < e; j++) {
      int sq[TBGEN_MAX_PIECES];
      uint64_t x = j;
      for (int tries = 0;; tries++) {
        if (!full) x = rng() % all;
        t.squares(x % t.size, sq);
        if (position_legal(&t, sq, int(x / t.size))) break;
        if (full || tries > 1000) { x = ~0ULL; break; }
      }
      if (x == ~0ULL) continue;
      if (!ck.set(m, sq, int(x / t.size))) continue;
      int wdl = 0;
      c++;
      if (!ck.check(&wdl)) {
        f++;
        std::lock_guard<std::mutex> lk(mu);
        if (std::count(first.begin(), first.end(), '\n') < 8) first += (first.empty() ? "" : "\n  ") + ck.failure;
      }
      cw += wdl == 1;
      bl += wdl == -1;
    }
    checked += c, failures += f, cursed += cw, blessed += bl;
  }, 256);
  r->checked = checked, r->failures = failures, r->cursedWins = cursed, r->blessedLosses = blessed;
  r->firstFailure = first;
  return failures == 0;
}
