// The table generator against a brute-force solver written here: tables are
// generated into a temporary folder, read back through the engine's probes,
// and every position is compared with a plain round-by-round fixed point over
// the legal move graph (built with the engine's move generator).
#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "board/bitboard.h"
#include "endgame/tables.h"
#include "board/movegen.h"
#include "board/position.h"
#include "driver.h"
#include "tablebase/tbindex.h"
#include "tablebase/tbprobe.h"

namespace {

// --- brute force ----------------------------------------------------------------

// A value: kind 'W' win, 'L' loss, 'D' draw, 0 unknown; d in plies (for the
// 50-move scale, plies to the zeroing move; spoilt results count from 101).
struct Val {
  char kind = 0;
  int16_t d = 0;
};

// A move inside the table; en-passant details of a double push live apart.
struct Edge {
  uint32_t child;       // index in the same table
  bool zeroing : 1;     // pawn push
  int32_t ep : 31;      // index into the en-passant records, or -1
};
struct EpInfo {
  int count = 0;           // en-passant captures the opponent then has
  Val wdl[2], dtm[2];      // their values for the capturing side
  bool otherMoves = true;  // it has a move besides them
};

struct Brute {
  std::vector<Piece> codes;
  int n = 0;
  uint64_t N = 0;  // positions per side
  std::vector<char> legal;
  std::vector<Val> z, m;  // 50-move scale and plies to mate, index side * N + raw
  int wdl(uint64_t i) const {
    const Val& v = z[i];
    if (v.kind == 'W') return v.d <= 100 ? 2 : 1;
    if (v.kind == 'L') return v.d <= 100 ? -2 : -1;
    return 0;
  }
};

std::map<std::string, std::unique_ptr<Brute>> bruteTables;

std::string name_of(std::vector<Piece> codes) {
  std::string s[2];
  std::sort(codes.begin(), codes.end(), [](Piece a, Piece b) { return type_of_piece(a) > type_of_piece(b); });
  for (Piece p : codes) s[color_of(p)] += " PNBRQK"[type_of_piece(p)];
  return s[0] + "v" + s[1];
}

// Raw index of a position by squares of the table's codes, ascending squares
// for equal codes.
uint64_t raw_index(const Brute& b, const Position* pos, bool flip) {
  uint64_t idx = 0, mul = 1;
  std::vector<int> done;
  for (int i = 0; i < b.n; i++) {
    Piece pc = b.codes[i] ^ (flip ? 8 : 0);
    Bitboard bb = pieces_cp(pos, color_of(pc), type_of_piece(pc));
    int k = int(std::count(b.codes.begin(), b.codes.begin() + i, b.codes[i]));
    for (int j = 0; j < k; j++) bb &= bb - 1;
    int sq = lsb(bb) ^ (flip ? 56 : 0);
    idx += uint64_t(sq) * mul;
    mul *= 64;
  }
  return idx;
}

Position* new_pos() { return root_position_alloc(RootEntry + 64, 1 << 14); }

bool set_raw(Position* pos, const Brute& b, uint64_t raw, int stm) {
  char board[64] = {};
  uint64_t x = raw;
  for (int i = 0; i < b.n; i++) {
    int sq = int(x % 64);
    x /= 64;
    if (board[sq]) return false;
    if (type_of_piece(b.codes[i]) == PAWN && (sq < 8 || sq >= 56)) return false;
    board[sq] = PieceToChar[b.codes[i]];
  }
  // Equal pieces: only the ascending order.
  x = raw;
  std::vector<int> sqs;
  for (int i = 0; i < b.n; i++) sqs.push_back(int(x % 64)), x /= 64;
  for (int i = 1; i < b.n; i++)
    if (b.codes[i] == b.codes[i - 1] && sqs[i] < sqs[i - 1]) return false;
  std::string fen;
  for (int r = 7; r >= 0; r--) {
    int e = 0;
    for (int f = 0; f < 8; f++) {
      char c = board[r * 8 + f];
      if (!c) { e++; continue; }
      if (e) fen += char('0' + e), e = 0;
      fen += c;
    }
    if (e) fen += char('0' + e);
    if (r) fen += '/';
  }
  fen += stm ? " b - - 0 1" : " w - - 0 1";
  pos_reset_root(pos);
  pos_set(pos, fen.c_str(), false);
  return pos_is_ok(pos);
}

// Value of a position of another material from its brute-force table.
void other_value(Position* pos, Val* zv, Val* mv) {
  std::vector<Piece> codes;
  for (int s = 0; s < 64; s++)
    if (piece_on(pos, s)) codes.push_back(piece_on(pos, s));
  if (codes.size() == 2) {
    *zv = *mv = {'D', 0};
    return;
  }
  std::string name = name_of(codes);
  bool flip = false;
  auto it = bruteTables.find(name);
  if (it == bruteTables.end()) {
    for (auto& c : codes) c ^= 8;
    it = bruteTables.find(name_of(codes));
    flip = true;
  }
  ASSERT_NE(it, bruteTables.end()) << name;
  const Brute& b = *it->second;
  uint64_t i = uint64_t(stm(pos) ^ int(flip)) * b.N + raw_index(b, pos, flip);
  *zv = b.z[i];
  *mv = b.m[i];
}

int rank_of_val(const Val& v) {
  if (v.kind == 'W') return 100000 - v.d;
  if (v.kind == 'L') return -100000 + v.d;
  return v.kind == 'D' ? 0 : -1000000;
}

// The mover's value through a zeroing move to a child of known outcome.
Val zeroing_through(const Val& child) {
  int w = child.kind == 'W' ? (child.d <= 100 ? 2 : 1) : child.kind == 'L' ? (child.d <= 100 ? -2 : -1) : 0;
  switch (w) {
    case -2: return {'W', 1};
    case -1: return {'W', 101};
    case 1: return {'L', 101};
    case 2: return {'L', 1};
  }
  return {'D', 0};
}
Val dtm_through(const Val& child) {
  if (child.kind == 'W') return {'L', int16_t(child.d + 1)};
  if (child.kind == 'L') return {'W', int16_t(child.d + 1)};
  return {'D', 0};
}

void solve_brute(const std::string& name);

void need_brute(const std::vector<Piece>& codes) {
  if (codes.size() < 3) return;
  std::string a = name_of(codes);
  std::vector<Piece> sw = codes;
  for (auto& c : sw) c ^= 8;
  if (bruteTables.count(a) || bruteTables.count(name_of(sw))) return;
  solve_brute(a);
}

void solve_brute(const std::string& name) {
  auto b = std::make_unique<Brute>();
  size_t v = name.find('v');
  for (size_t i = 0; i < name.size(); i++) {
    if (i == v) continue;
    int t = int(std::string(" PNBRQK").find(name[i]));
    b->codes.push_back(make_piece(i < v ? WHITE : BLACK, t));
  }
  std::sort(b->codes.begin(), b->codes.end());
  b->n = int(b->codes.size());
  // Smaller tables first: every capture and promotion.
  for (int i = 0; i < b->n; i++) {
    if (type_of_piece(b->codes[i]) == KING) continue;
    auto c = b->codes;
    c.erase(c.begin() + i);
    need_brute(c);
  }
  for (int i = 0; i < b->n; i++) {
    if (type_of_piece(b->codes[i]) != PAWN) continue;
    for (int pt = KNIGHT; pt <= QUEEN; pt++) {
      auto c = b->codes;
      c[i] = make_piece(color_of(c[i]), pt);
      need_brute(c);
      for (int j = 0; j < b->n; j++)
        if (j != i && type_of_piece(c[j]) != KING && color_of(c[j]) != color_of(c[i])) {
          auto d = c;
          d.erase(d.begin() + j);
          need_brute(d);
        }
    }
  }
  b->N = uint64_t(1) << (6 * b->n);
  const uint64_t total = 2 * b->N;
  b->legal.assign(total, 0);
  b->z.assign(total, {});
  b->m.assign(total, {});
  // Move graph: quiet moves and pawn pushes inside the table, fixed values of
  // moves into other tables.
  std::vector<uint32_t> first(total + 1, 0);
  std::vector<Edge> edges;
  std::vector<EpInfo> eps;
  std::vector<Val> exitZ(total), exitM(total);
  std::vector<char> hasExit(total, 0);
  std::vector<uint8_t> level(total, 0);
  Position* pos = new_pos();
  for (uint64_t i = 0; i < total; i++) {
    first[i] = uint32_t(edges.size());
    int side = int(i / b->N);
    if (!set_raw(pos, *b, i % b->N, side)) continue;
    b->legal[i] = 1;
    for (Bitboard p = pieces_p(pos, PAWN); p;) {
      int s = pop_lsb(p);
      level[i] += color_of(piece_on(pos, s)) == WHITE ? rank_of(s) : 7 - rank_of(s);
    }
    ScoredMove list[MAX_MOVES];
    ScoredMove* end = generate_legal(pos, list);
    if (end == list) {
      b->z[i] = b->m[i] = checkers(pos) ? Val{'L', 0} : Val{'D', 0};
      continue;
    }
    for (ScoredMove* mv = list; mv < end; mv++) {
      Move m = mv->move;
      bool capture = is_capture(pos, m);
      bool pawn = type_of_piece(moved_piece(pos, m)) == PAWN;
      bool promo = type_of_move(m) == PROMOTION;
      pos->st->pickEnd = (pos->st - 1)->pickEnd;
      do_move(pos, m);
      if (capture || promo) {
        Val zv, cm;
        other_value(pos, &zv, &cm);
        Val a = zeroing_through(zv), c = dtm_through(cm);
        if (!hasExit[i] || rank_of_val(a) > rank_of_val(exitZ[i])) exitZ[i] = a;
        if (!hasExit[i] || rank_of_val(c) > rank_of_val(exitM[i])) exitM[i] = c;
        hasExit[i] = 1;
      } else {
        Edge e{};
        e.ep = -1;
        e.child = uint32_t(uint64_t(side ^ 1) * b->N + raw_index(*b, pos, false));
        e.zeroing = pawn;
        if (pawn && std::abs(to_sq(m) - from_sq(m)) == 16) {
          // The opponent may take en passant: those captures and whether
          // it has another move.
          ScoredMove l2[MAX_MOVES];
          ScoredMove* e2 = generate_legal(pos, l2);
          EpInfo info;
          int others = 0;
          for (ScoredMove* x = l2; x < e2; x++) {
            if (type_of_move(x->move) != EN_PASSANT) { others++; continue; }
            pos->st->pickEnd = (pos->st - 1)->pickEnd;
            do_move(pos, x->move);
            Val zv, cm;
            other_value(pos, &zv, &cm);
            undo_move(pos, x->move);
            info.wdl[info.count] = zeroing_through(zv);
            info.dtm[info.count++] = dtm_through(cm);
          }
          info.otherMoves = others > 0;
          if (info.count) e.ep = int32_t(eps.size()), eps.push_back(info);
        }
        edges.push_back(e);
      }
      undo_move(pos, m);
    }
  }
  first[total] = uint32_t(edges.size());
  position_free(pos);

  // Child value seen by the mover, given the child's current value.
  auto child_val = [&](const Edge& e, bool dtmMetric) -> Val {
    Val c = dtmMetric ? b->m[e.child] : b->z[e.child];
    if (e.ep >= 0) {
      const EpInfo& info = eps[size_t(e.ep)];
      Val best = info.otherMoves ? c : Val{};
      for (int k = 0; k < info.count; k++) {
        Val x = dtmMetric ? info.dtm[k] : info.wdl[k];
        if (rank_of_val(x) > rank_of_val(best)) best = x;
      }
      c = best;
    }
    return c;
  };

  // Round k resolves the wins and losses at distance k, level by level (a
  // pawn push raises the level, so higher levels are final first).
  for (int metric = 0; metric < 2; metric++) {
    std::vector<Val>& V = metric ? b->m : b->z;
    for (int lv = 64; lv >= 0; lv--) {
      std::vector<uint64_t> todo;
      for (uint64_t i = 0; i < total; i++)
        if (b->legal[i] && level[i] == lv && !V[i].kind) todo.push_back(i);
      // Rounds go on past the farthest fixed value (exits, final children).
      int bound = 1;
      for (uint64_t i : todo) {
        if (hasExit[i]) bound = std::max<int>(bound, (metric ? exitM[i] : exitZ[i]).d);
        for (uint64_t ei = first[i]; ei < first[i + 1]; ei++)
          if (edges[ei].zeroing) bound = std::max(bound, (metric ? b->m : b->z)[edges[ei].child].d + 101);
      }
      int quietRounds = 0;
      for (int k = 1; !todo.empty() && (k <= bound + 1 || quietRounds < 2); k++) {
        std::vector<std::pair<uint64_t, Val>> found;
        for (uint64_t i : todo) {
          bool win = false, allLost = true;
          int maxL = 0;
          if (hasExit[i]) {
            Val x = metric ? exitM[i] : exitZ[i];
            if (x.kind == 'W' && x.d == k) win = true;
            if (x.kind != 'L') allLost = false;
            else maxL = std::max<int>(maxL, x.d);
          }
          for (uint64_t ei = first[i]; ei < first[i + 1]; ei++) {
            const Edge& e = edges[ei];
            Val c = child_val(e, metric == 1);
            Val through;
            if (!metric && e.zeroing) {
              if (!c.kind) { allLost = false; continue; }
              through = zeroing_through(c);
              if (through.kind == 'W' && through.d == k) win = true;
            } else {
              if (c.kind == 'L' && c.d == k - 1) win = true;
              if (c.kind != 'W' || c.d > k - 1) { allLost = false; continue; }
              through = dtm_through(c);
            }
            if (through.kind != 'L') allLost = false;
            else maxL = std::max<int>(maxL, through.d);
          }
          if (win) found.push_back({i, {'W', int16_t(k)}});
          else if (allLost && maxL == k) found.push_back({i, {'L', int16_t(k)}});
        }
        for (auto& [i, val] : found) V[i] = val;
        quietRounds = found.empty() ? quietRounds + 1 : 0;
        todo.erase(std::remove_if(todo.begin(), todo.end(), [&](uint64_t i) { return V[i].kind != 0; }),
                   todo.end());
      }
      for (uint64_t i : todo) V[i] = {'D', 0};
    }
  }
  bruteTables[name] = std::move(b);
}

// --- generated tables -------------------------------------------------------------

struct GeneratedTables {
  std::string dir;
  GeneratedTables(const std::vector<std::string>& names) {
    static bool init = [] {
      tables_init();
      init_indices();
      return true;
    }();
    (void)init;
    char tmpl[] = "/tmp/tbgen_test_XXXXXX";
    dir = mkdtemp(tmpl);
    GenOptions opt;
    opt.out = dir;
    opt.threads = 2;
    opt.log = nullptr;
    Registry reg;
    std::string err;
    EXPECT_TRUE(generate_tables(names, opt, &reg, &err)) << err;
    TB_init(dir.c_str());
  }
  ~GeneratedTables() {
    TB_init("");
    std::string cmd = "rm -rf " + dir;
    EXPECT_EQ(system(cmd.c_str()), 0);
  }
};

// A win or loss of these tables, far from 100 plies, is stored in moves: it
// may read one ply high (from the stored side, or through it), never low.
bool dtz_as_stored(int dtz, int exact) { return dtz == exact || dtz == exact + (exact > 0 ? 1 : -1); }

// Every legal position of the table, both sides to move, through the probes.
void compare_with_brute(const std::string& name) {
  GeneratedTables tables({name});
  solve_brute(name);
  const Brute& b = *bruteTables[name];
  Position* pos = new_pos();
  uint64_t checked = 0, bad = 0;
  for (uint64_t i = 0; i < 2 * b.N; i++) {
    if (!b.legal[i]) continue;
    int side = int(i / b.N);
    ASSERT_TRUE(set_raw(pos, b, i % b.N, side));
    checked++;
    int s1 = 0, s2 = 0, s3 = 0;
    int wdl = TB_probe_wdl(pos, &s1);
    int dtz = TB_probe_dtz(pos, &s2);
    Value dtm = wdl ? TB_probe_dtm(pos, wdl, &s3) : 0;
    const Val& z = b.z[i];
    const Val& m = b.m[i];
    int expDtz = z.kind == 'W' ? z.d : z.kind == 'L' ? -std::max<int>(1, z.d) : 0;
    Value expDtm = m.kind == 'W' ? mate_in(m.d) : m.kind == 'L' ? mated_in(m.d) : 0;
    bool ok = s1 && s2 && wdl == b.wdl(i) && (wdl == 0 || s3) &&
              (std::abs(wdl) == 2 ? dtz_as_stored(dtz, expDtz) : std::abs(dtz - expDtz) <= 1) &&
              (wdl == 0 || dtm == expDtm);
    if (!ok && bad++ < 5) {
      char fen[128];
      pos_fen(pos, fen);
      ADD_FAILURE() << name << " " << fen << ": probed wdl " << wdl << " dtz " << dtz << " dtm " << dtm
                    << ", brute force wdl " << b.wdl(i) << " dtz " << expDtz << " dtm " << expDtm;
    }
  }
  position_free(pos);
  EXPECT_EQ(bad, 0u) << "of " << checked << " positions";
  EXPECT_GT(checked, 0u);
}

TEST(TbgenSolver, ThreePieceTablesMatchBruteForce) {
  for (const char* name : {"KQvK", "KRvK", "KPvK"}) compare_with_brute(name);
}

TEST(TbgenSolverDeep, FourPieceTablesMatchBruteForce) {
  for (const char* name : {"KBNvK", "KQvKR", "KPvKP"}) compare_with_brute(name);
}

// Longest wins, from the generator's own arrays (plies to mate).
int longest_mate_in_moves(const std::string& name) {
  GeneratedTables tables({});
  Registry reg;
  std::function<void(const std::string&)> build = [&](const std::string& n) {
    if (reg.find(n)) return;
    Material m;
    std::string err;
    EXPECT_TRUE(parse_material(n, &m, &err)) << err;
    for (auto& d : table_dependencies(m)) build(d);
    reg.add(solve_in_memory(m, reg, 2, true));
  };
  build(name);
  const Table* t = reg.find(name);
  int longest = 0;
  for (int s = 0; s < 2; s++)
    for (uint16_t v : t->dtm[s])
      if (v_win(v)) longest = std::max(longest, (v_dist(v) + 1) / 2);
  return longest;
}

TEST(TbgenSolver, KnownLongestMates) {
  EXPECT_EQ(longest_mate_in_moves("KBNvK"), 33);
  EXPECT_EQ(longest_mate_in_moves("KNNvK"), 1);
}

TEST(TbgenSolverDeep, KQvKRLongestMate) { EXPECT_EQ(longest_mate_in_moves("KQvKR"), 35); }

}  // namespace
