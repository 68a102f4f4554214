// Building sets of tables.
#include "driver.h"

#include <sys/resource.h>
#include <sys/stat.h>

#include <chrono>
#include <cstring>
#include <fstream>
#include <set>

#include <zlib.h>

#include "parallel.h"

#include "tbwrite.h"

namespace {

double seconds_since(std::chrono::steady_clock::time_point t0) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

bool file_exists(const std::string& p) {
  struct stat st;
  return ::stat(p.c_str(), &st) == 0;
}

std::string cache_path(const GenOptions& o, const std::string& name) {
  return o.out + "/.tbgen-cache/" + name + ".raw";
}

// Cache files. Version 1 held the solver's arrays as they are; version 2
// holds what later tables read of a finished one: the outcome on the DTZ scale
// (win, spoilt win, draw, saved loss, loss, with one distance each) and the
// full distance to mate, deflated in chunks.
constexpr char CacheMagic1[8] = {'Q', 'T', 'B', 'G', 'E', 'N', '0', '1'};
constexpr char CacheMagic2[8] = {'Q', 'T', 'B', 'G', 'E', 'N', '0', '2'};
constexpr uint64_t CacheChunk = uint64_t(1) << 22;  // values per deflated chunk

// The value a later table reads through a zeroing move: only the outcome.
inline uint16_t outcome_only(uint16_t v) {
  if (v == V_ILLEGAL || v == V_UNKNOWN || v == V_DRAW) return v;
  switch (v_wdl(v)) {
    case 2: return V_WIN | 1;
    case 1: return V_WIN | 101;
    case -1: return V_LOSS | 101;
    case -2: return V_LOSS | 1;
    default: return V_DRAW;
  }
}

void put_u32(std::vector<uint8_t>& o, uint32_t v) {
  for (int i = 0; i < 4; i++) o.push_back(uint8_t(v >> (8 * i)));
}
uint32_t get_u32(const uint8_t* p) {
  return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}

bool save_cache(const Table& t, const std::string& path, int threads, std::string* error) {
  std::vector<uint8_t> bytes(CacheMagic2, CacheMagic2 + 8);
  const uint64_t chunks = (t.size + CacheChunk - 1) / CacheChunk;
  for (int a = 0; a < 4; a++) {
    const std::vector<uint16_t>& arr = a < 2 ? t.dtz[a] : t.dtm[a - 2];
    const bool present = arr.size() == t.size;
    std::vector<std::vector<uint8_t>> out(chunks);
    parallel_for(chunks, threads, [&](uint64_t cb, uint64_t ce) {
      std::vector<uint16_t> raw;
      for (uint64_t c = cb; c < ce; c++) {
        uint64_t b = c * CacheChunk, e = std::min(t.size, b + CacheChunk);
        raw.assign(e - b, V_ILLEGAL);
        if (present)
          for (uint64_t i = b; i < e; i++) raw[i - b] = a < 2 ? outcome_only(arr[i]) : arr[i];
        uLongf len = compressBound(uLong(raw.size() * 2));
        out[c].resize(len);
        compress2(out[c].data(), &len, reinterpret_cast<const Bytef*>(raw.data()), uLong(raw.size() * 2), 1);
        out[c].resize(len);
      }
    }, 1);
    for (auto& o : out) {
      put_u32(bytes, uint32_t(o.size()));
      bytes.insert(bytes.end(), o.begin(), o.end());
    }
  }
  return write_file_atomically(path, bytes, error);
}

// Reads a cache file; *full tells whether it holds the distances to zeroing
// (version 1), which writing the table's files again needs.
std::unique_ptr<Table> load_cache(const Material& m, const std::string& path, int threads,
                                  bool* full = nullptr) {
  auto t = std::make_unique<Table>();
  table_layout(t.get(), m);
  std::ifstream in(path, std::ios::binary);
  char magic[8];
  if (!in.read(magic, 8)) return nullptr;
  auto arrays = {&t->dtz[0], &t->dtz[1], &t->dtm[0], &t->dtm[1]};
  if (!std::memcmp(magic, CacheMagic1, 8)) {
    if (full) *full = true;
    for (auto* arr : arrays) {
      arr->resize(t->size);
      if (!in.read(reinterpret_cast<char*>(arr->data()), std::streamsize(t->size * 2))) return nullptr;
    }
    return t;
  }
  if (std::memcmp(magic, CacheMagic2, 8)) return nullptr;
  if (full) *full = false;
  const uint64_t chunks = (t->size + CacheChunk - 1) / CacheChunk;
  std::vector<uint8_t> data((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  uint64_t at = 0;
  for (auto* arr : arrays) {
    arr->resize(t->size);
    std::vector<std::pair<uint64_t, uint32_t>> where(chunks);
    for (uint64_t c = 0; c < chunks; c++) {
      if (at + 4 > data.size()) return nullptr;
      uint32_t len = get_u32(&data[at]);
      if (at + 4 + len > data.size()) return nullptr;
      where[c] = {at + 4, len};
      at += 4 + uint64_t(len);
    }
    std::atomic<bool> ok{true};
    parallel_for(chunks, threads, [&](uint64_t cb, uint64_t ce) {
      for (uint64_t c = cb; c < ce; c++) {
        uint64_t b = c * CacheChunk, e = std::min(t->size, b + CacheChunk);
        uLongf len = uLongf((e - b) * 2);
        if (uncompress(reinterpret_cast<Bytef*>(arr->data() + b), &len, &data[where[c].first],
                       where[c].second) != Z_OK || len != (e - b) * 2)
          ok = false;
      }
    }, 1);
    if (!ok) return nullptr;
  }
  return t;
}

}  // namespace

long peak_rss_mb() {
  struct rusage ru;
  getrusage(RUSAGE_SELF, &ru);
  return ru.ru_maxrss / 1024;
}

std::vector<std::string> table_dependencies(const Material& m) {
  std::set<std::string> out;
  auto add = [&](std::vector<Piece> codes) {
    if (codes.size() < 3) return;
    Material d;
    std::string name;
    // Orientation as registered.
    Material tmp;
    material_from_codes(codes.data(), int(codes.size()), &tmp);
    std::string err;
    if (parse_material(tmp.name, &d, &err)) out.insert(d.name);
  };
  std::vector<Piece> all(m.code, m.code + m.n);
  for (int i = 2; i < m.n; i++) {
    auto c = all;
    c.erase(c.begin() + i);
    add(c);
  }
  for (int i = m.k; i < m.n; i++) {
    Color col = color_of(m.code[i]);
    for (int pt = KNIGHT; pt <= QUEEN; pt++) {
      auto c = all;
      c[i] = make_piece(col, pt);
      add(c);
      for (int j = 2; j < m.n; j++)
        if (color_of(m.code[j]) != col) {
          auto d = c;
          d.erase(d.begin() + j);
          add(d);
        }
    }
  }
  out.erase(m.name);
  return std::vector<std::string>(out.begin(), out.end());
}

std::unique_ptr<Table> solve_in_memory(const Material& m, const Registry& reg, int threads, bool dtm) {
  auto t = std::make_unique<Table>();
  table_layout(t.get(), m);
  solve_table(t.get(), reg, METRIC_DTZ, threads);
  if (dtm) solve_table(t.get(), reg, METRIC_DTM, threads);
  return t;
}

namespace {

bool files_there(const GenOptions& opt, const Material& m) {
  const std::string base = opt.out + "/" + m.name;
  return file_exists(base + ".rtbw") && file_exists(base + ".rtbz") &&
         (!opt.dtm || file_exists(base + ".rtbm"));
}

// Drops the arrays of the five-piece tables in memory (the cache has them).
void drop_five_piece_arrays(Registry* reg) {
  for (auto& x : reg->tables)
    if (x->mat.n == TBGEN_MAX_PIECES)
      for (int s = 0; s < 2; s++) std::vector<uint16_t>().swap(x->dtz[s]), std::vector<uint16_t>().swap(x->dtm[s]);
}

bool build_one(const std::string& name, const GenOptions& opt, Registry* reg, std::string* error);
bool bring_dependencies(const std::vector<std::string>& deps, const GenOptions& opt, Registry* reg,
                        std::string* error);

// Brings the arrays of a finished table into memory: from the cache, or
// solved again when its cache entry has been deleted.
bool ensure_arrays(const std::string& name, const GenOptions& opt, Registry* reg, std::string* error) {
  Table* slot = const_cast<Table*>(reg->find(name));
  if (!slot->dtz[0].empty()) return true;
  Material m;
  parse_material(name, &m, error);
  auto loaded = file_exists(cache_path(opt, name)) ? load_cache(m, cache_path(opt, name), opt.threads) : nullptr;
  if (!loaded) {
    if (!bring_dependencies(table_dependencies(m), opt, reg, error)) return false;
    if (opt.log) fprintf(opt.log, "%-8s solved again (its cache entry is gone)\n", name.c_str()), fflush(opt.log);
    loaded = solve_in_memory(m, *reg, opt.threads, opt.dtm);
    if (!save_cache(*loaded, cache_path(opt, name), opt.threads, error)) return false;
  }
  for (int s = 0; s < 2; s++) slot->dtz[s].swap(loaded->dtz[s]), slot->dtm[s].swap(loaded->dtm[s]);
  return true;
}

// Dependencies first; five-piece ones dropped from memory come back from the
// cache. Building one drops the five-piece arrays, and so may solving one
// again: bring them in only when all are built, until all are there.
bool bring_dependencies(const std::vector<std::string>& deps, const GenOptions& opt, Registry* reg,
                        std::string* error) {
  for (const auto& d : deps)
    if (!reg->find(d) && !build_one(d, opt, reg, error)) return false;
  for (bool all = false; !all;) {
    for (const auto& d : deps)
      if (!ensure_arrays(d, opt, reg, error)) return false;
    all = true;
    for (const auto& d : deps) all &= !reg->find(d)->dtz[0].empty();
  }
  return true;
}

bool build_one(const std::string& name, const GenOptions& opt, Registry* reg, std::string* error) {
  if (reg->find(name)) return true;
  Material m;
  if (!parse_material(name, &m, error)) return false;
  const bool hasCache = file_exists(cache_path(opt, m.name));
  if (files_there(opt, m) && (hasCache || m.n == TBGEN_MAX_PIECES)) {
    // Five-piece tables stay on disk until a promotion needs them.
    std::unique_ptr<Table> t;
    if (m.n == TBGEN_MAX_PIECES) t = std::make_unique<Table>(), table_layout(t.get(), m);
    else t = load_cache(m, cache_path(opt, m.name), opt.threads);
    if (t) {
      if (opt.log) fprintf(opt.log, "%-8s already built, skipped\n", m.name.c_str()), fflush(opt.log);
      reg->add(std::move(t));
      return true;
    }
  }
  const std::vector<std::string> deps = table_dependencies(m);
  if (!bring_dependencies(deps, opt, reg, error)) return false;
  auto t0 = std::chrono::steady_clock::now();
  // A table solved before whose files are missing is only written again, if
  // its cache holds the distances to zeroing.
  std::unique_ptr<Table> t;
  bool full = false;
  if (hasCache) {
    t = load_cache(m, cache_path(opt, m.name), opt.threads, &full);
    if (!full) t.reset();
  }
  const bool cached = bool(t);
  double tDtz = 0;
  if (!t) {
    t = std::make_unique<Table>();
    table_layout(t.get(), m);
    solve_table(t.get(), *reg, METRIC_DTZ, opt.threads);
    tDtz = seconds_since(t0);
    if (opt.dtm) solve_table(t.get(), *reg, METRIC_DTM, opt.threads);
  }
  double tSolve = seconds_since(t0);
  WriteStats ws[3];
  for (FileType ft : {FILE_WDL, FILE_DTZ, FILE_DTM}) {
    if (ft == FILE_DTM && !opt.dtm) continue;
    if (!write_table_file(*t, *reg, ft, opt.out, opt.threads, &ws[ft], error)) return false;
  }
  if (!cached && !save_cache(*t, cache_path(opt, m.name), opt.threads, error)) return false;
  if (opt.log) {
    fprintf(opt.log,
            "%-8s %9.1f s (solve %.1f + %.1f, write %.1f)  wdl %llu B  dtz %llu B (side %d)  dtm %llu B"
            "  cursed wins %llu  blessed losses %llu  peak %ld MB\n",
            m.name.c_str(), seconds_since(t0), tDtz, tSolve - tDtz, seconds_since(t0) - tSolve,
            (unsigned long long)ws[FILE_WDL].bytes, (unsigned long long)ws[FILE_DTZ].bytes,
            ws[FILE_DTZ].dtzSide, (unsigned long long)ws[FILE_DTM].bytes,
            (unsigned long long)ws[FILE_WDL].cursedWins, (unsigned long long)ws[FILE_WDL].blessedLosses,
            peak_rss_mb());
    fflush(opt.log);
  }
  reg->add(std::move(t));
  // Tables of five pieces are only needed again for promotions: keep memory
  // for the next one.
  if (m.n == TBGEN_MAX_PIECES) drop_five_piece_arrays(reg);
  return true;
}

// Deletes the cache entries of finished five-piece tables that no table of
// `todo` (nor a table these still need built) depends on.
void prune_cache(const std::vector<std::string>& todo, const GenOptions& opt, const Registry& reg) {
  std::set<std::string> needed, seen;
  std::vector<std::string> stack(todo.begin(), todo.end());
  while (!stack.empty()) {
    std::string n = stack.back();
    stack.pop_back();
    if (!seen.insert(n).second) continue;
    Material m;
    std::string err;
    if (!parse_material(n, &m, &err) || files_there(opt, m)) continue;
    for (const auto& d : table_dependencies(m)) needed.insert(d), stack.push_back(d);
  }
  for (const auto& x : reg.tables) {
    const std::string& n = x->mat.name;
    if (x->mat.n != TBGEN_MAX_PIECES || needed.count(n) || !files_there(opt, x->mat)) continue;
    if (file_exists(cache_path(opt, n)) && ::unlink(cache_path(opt, n).c_str()) == 0 && opt.log)
      fprintf(opt.log, "%-8s cache entry deleted (no table left to build needs it)\n", n.c_str()), fflush(opt.log);
  }
}

}  // namespace

bool generate_tables(const std::vector<std::string>& names, const GenOptions& opt, Registry* reg,
                     std::string* error) {
  ::mkdir(opt.out.c_str(), 0755);
  ::mkdir((opt.out + "/.tbgen-cache").c_str(), 0755);
  for (size_t i = 0; i < names.size(); i++) {
    if (!build_one(names[i], opt, reg, error)) return false;
    if (!opt.keepCache) prune_cache(std::vector<std::string>(names.begin() + long(i) + 1, names.end()), opt, *reg);
  }
  return true;
}
