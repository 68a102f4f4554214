// Building sets of tables.
#include "driver.h"

#include <sys/resource.h>
#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <fstream>
#include <functional>
#include <future>
#include <mutex>
#include <set>
#include <thread>

#include <zlib.h>

#include "bigarray.h"
#include "core/bytes.h"
#include "core/platform.h"
#include "parallel.h"
#include "tablebase/tbfile.h"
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

bool save_cache(const Table& t, const std::string& path, int threads, bool full, std::string* error) {
  if (full) {
    // The arrays as they are: the files can be written again from them.
    std::vector<uint8_t> bytes(CacheMagic1, CacheMagic1 + 8);
    for (auto* arr : {&t.dtz[0], &t.dtz[1], &t.dtm[0], &t.dtm[1]}) {
      const size_t at = bytes.size();
      bytes.resize(at + t.size * 2, 0xFF);
      if (arr->size() == t.size) std::memcpy(&bytes[at], arr->data(), t.size * 2);
    }
    return write_file_atomically(path, bytes, error);
  }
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
      append_le32(bytes, uint32_t(o.size()));
      bytes.insert(bytes.end(), o.begin(), o.end());
    }
  }
  return write_file_atomically(path, bytes, error);
}

// Arrays of a table, as masks: the distances to zeroing (both sides to
// move), the distances to mate.
constexpr int ARR_DTZ = 1, ARR_DTM = 2, ARR_ALL = 3;

// Reads the arrays of `mask` from a cache file; *full tells whether it holds
// the distances to zeroing (version 1), which writing the table's files again
// needs.
std::unique_ptr<Table> load_cache(const Material& m, const std::string& path, int threads,
                                  bool* full = nullptr, int mask = ARR_ALL) {
  auto t = std::make_unique<Table>();
  table_layout(t.get(), m);
  std::ifstream in(path, std::ios::binary);
  char magic[8];
  if (!in.read(magic, 8)) return nullptr;
  std::vector<uint16_t>* arrays[4] = {&t->dtz[0], &t->dtz[1], &t->dtm[0], &t->dtm[1]};
  auto wanted = [&](int a) { return (mask & (a < 2 ? ARR_DTZ : ARR_DTM)) != 0; };
  if (!std::memcmp(magic, CacheMagic1, 8)) {
    if (full) *full = true;
    for (int a = 0; a < 4; a++) {
      if (!wanted(a)) {
        in.seekg(std::streamoff(t->size * 2), std::ios::cur);
        continue;
      }
      assign_large(*arrays[a], t->size, uint16_t(0));
      if (!in.read(reinterpret_cast<char*>(arrays[a]->data()), std::streamsize(t->size * 2))) return nullptr;
    }
    return t;
  }
  if (std::memcmp(magic, CacheMagic2, 8)) return nullptr;
  if (full) *full = false;
  const uint64_t chunks = (t->size + CacheChunk - 1) / CacheChunk;
  in.seekg(0, std::ios::end);
  const std::streamoff end = in.tellg();
  if (end < 8) return nullptr;
  std::vector<uint8_t> data(size_t(end - 8));
  in.seekg(8);
  if (!in.read(reinterpret_cast<char*>(data.data()), std::streamsize(data.size()))) return nullptr;
  uint64_t at = 0;
  for (int a = 0; a < 4; a++) {
    std::vector<std::pair<uint64_t, uint32_t>> where(chunks);
    for (uint64_t c = 0; c < chunks; c++) {
      if (at + 4 > data.size()) return nullptr;
      uint32_t len = read_le32(&data[at]);
      if (at + 4 + len > data.size()) return nullptr;
      where[c] = {at + 4, len};
      at += 4 + uint64_t(len);
    }
    if (!wanted(a)) continue;
    auto* arr = arrays[a];
    assign_large(*arr, t->size, uint16_t(0));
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

// Whether a table reads no table of five pieces: its solved arrays are all
// it needs in memory, so it can be built beside others.
bool reads_small_tables(const Material& m) { return m.n < TBGEN_MAX_PIECES || !m.has_pawns(); }

std::vector<TbType> file_types(const GenOptions& opt) {
  if (opt.dtm) return {TB_WDL, TB_DTZ, TB_DTM};
  return {TB_WDL, TB_DTZ};
}

std::string file_path(const GenOptions& opt, const Material& m, TbType ft) {
  return opt.out + "/" + m.name + tbSuffix[ft];
}

bool files_there(const GenOptions& opt, const Material& m) {
  for (TbType ft : file_types(opt))
    if (!file_exists(file_path(opt, m, ft))) return false;
  return true;
}

// Whether a table file is whole: the engine's reader takes its layout, every
// part within the file.
bool file_whole(const std::string& path, const Material& m, TbType type) {
  FD fd = open_file(path.c_str());
  if (fd == FD_ERR) return false;
  map_t mapping = 0;
  const void* data = map_file(fd, &mapping);
  close_file(fd);
  if (!data) return false;
  TbPawnEntry pawnEntry{};
  TbNoPawnEntry pieceEntry{};
  TbEntry* e = m.has_pawns() ? static_cast<TbEntry*>(&pawnEntry) : &pieceEntry;
  tb_entry_from_name(e, m.name.c_str());
  // The entry takes the image over, and releases it on failure.
  if (!init_table_image(e, int(type), static_cast<const uint8_t*>(data), mapping)) return false;
  free_table(e, int(type));
  return true;
}

// The files of a table that are missing or damaged.
std::vector<TbType> files_to_write(const GenOptions& opt, const Material& m) {
  std::vector<TbType> out;
  for (TbType ft : file_types(opt))
    if (!file_whole(file_path(opt, m, ft), m, ft)) out.push_back(ft);
  return out;
}

bool has_arrays(const Table& t, int mask) {
  return (!(mask & ARR_DTZ) || !t.dtz[0].empty()) && (!(mask & ARR_DTM) || !t.dtm[0].empty());
}

// Drops arrays of the five-piece tables in memory (the cache has them).
void drop_five_piece_arrays(Registry* reg, int mask) {
  for (auto& x : reg->tables)
    if (x->mat.n == TBGEN_MAX_PIECES)
      for (int s = 0; s < 2; s++) {
        if (mask & ARR_DTZ) std::vector<uint16_t>().swap(x->dtz[s]);
        if (mask & ARR_DTM) std::vector<uint16_t>().swap(x->dtm[s]);
      }
}

// Builds a table (and what it needs), adding it to reg; with out, hands it
// over there instead (reg is then only read, so that tables that do not read
// each other can be built side by side). With hooks, a table that reads no
// five-piece table is solved whole before its files are written, and told as
// soon as its arrays are final (tables that read it may start); each file
// is then written on as many threads as hooks give at that time.
struct SideBySide {
  std::function<void(const Table*)> solved;
  std::function<int()> writeThreads;
};
bool build_one(const std::string& name, const GenOptions& opt, Registry* reg, std::string* error,
               std::unique_ptr<Table>* out = nullptr, const SideBySide* hooks = nullptr);
bool bring_dependencies(const std::vector<std::string>& deps, const GenOptions& opt, Registry* reg,
                        int mask, std::string* error);

// Solves one metric after the other, the five-piece tables read being
// brought in for that metric only (with the other metric's arrays dropped):
// a pawn table may read eight five-piece tables through its promotions, and
// all their arrays at once would not fit. afterDtz runs between the two
// passes, while the distances to zeroing of those tables are in memory.
bool solve_staged(Table* t, const GenOptions& opt, Registry* reg, const std::function<bool()>& afterDtz,
                  std::string* error) {
  const std::vector<std::string> deps = table_dependencies(t->mat);
  for (const auto& d : deps)
    if (!reg->find(d) && !build_one(d, opt, reg, error)) return false;
  drop_five_piece_arrays(reg, ARR_DTM);
  if (!bring_dependencies(deps, opt, reg, ARR_DTZ, error)) return false;
  solve_table(t, *reg, METRIC_DTZ, opt.threads);
  if (!afterDtz()) return false;
  if (!opt.dtm) return true;
  drop_five_piece_arrays(reg, ARR_DTZ);
  if (!bring_dependencies(deps, opt, reg, ARR_DTM, error)) return false;
  solve_table(t, *reg, METRIC_DTM, opt.threads);
  return true;
}

// Brings arrays of a finished table into memory: from the cache, or solved
// again when its cache entry has been deleted.
bool ensure_arrays(const std::string& name, const GenOptions& opt, Registry* reg, int mask,
                   std::string* error) {
  Table* slot = const_cast<Table*>(reg->find(name));
  if (!opt.dtm) mask &= ~ARR_DTM;
  if (has_arrays(*slot, mask)) return true;
  Material m;
  parse_material(name, &m, error);
  auto loaded = file_exists(cache_path(opt, name)) ? load_cache(m, cache_path(opt, name), opt.threads, nullptr, mask)
                                                   : nullptr;
  if (!loaded) {
    if (opt.log) fprintf(opt.log, "%-8s solved again (its cache entry is gone)\n", name.c_str()), fflush(opt.log);
    loaded = std::make_unique<Table>();
    table_layout(loaded.get(), m);
    if (!solve_staged(loaded.get(), opt, reg, [] { return true; }, error)) return false;
    if (!save_cache(*loaded, cache_path(opt, name), opt.threads, opt.fullCache, error)) return false;
  }
  for (int s = 0; s < 2; s++) {
    if (mask & ARR_DTZ) slot->dtz[s].swap(loaded->dtz[s]);
    if (mask & ARR_DTM) slot->dtm[s].swap(loaded->dtm[s]);
  }
  return true;
}

// Dependencies' arrays of `mask`; five-piece ones dropped from memory come
// back from the cache. Solving one again drops five-piece arrays: repeat
// until all are there.
bool bring_dependencies(const std::vector<std::string>& deps, const GenOptions& opt, Registry* reg,
                        int mask, std::string* error) {
  for (const auto& d : deps)
    if (!reg->find(d) && !build_one(d, opt, reg, error)) return false;
  const int need = opt.dtm ? mask : mask & ~ARR_DTM;
  for (bool all = false; !all;) {
    for (const auto& d : deps)
      if (!ensure_arrays(d, opt, reg, mask, error)) return false;
    all = true;
    for (const auto& d : deps) all &= has_arrays(*reg->find(d), need);
  }
  return true;
}

bool build_one(const std::string& name, const GenOptions& opt, Registry* reg, std::string* error,
               std::unique_ptr<Table>* out, const SideBySide* hooks) {
  if (reg->find(name)) return true;
  Material m;
  if (!parse_material(name, &m, error)) return false;
  const bool hasCache = file_exists(cache_path(opt, m.name));
  const std::vector<TbType> redo = files_to_write(opt, m);
  if (opt.log)
    for (TbType ft : redo)
      if (file_exists(file_path(opt, m, ft)))
        fprintf(opt.log, "%-8s %s is damaged: built again\n", m.name.c_str(), tbSuffix[ft]), fflush(opt.log);
  if (redo.empty() && (hasCache || m.n == TBGEN_MAX_PIECES)) {
    // Five-piece tables stay on disk until a promotion needs them.
    std::unique_ptr<Table> t;
    if (m.n == TBGEN_MAX_PIECES) t = std::make_unique<Table>(), table_layout(t.get(), m);
    else t = load_cache(m, cache_path(opt, m.name), opt.threads);
    if (t) {
      if (opt.log) fprintf(opt.log, "%-8s already built, skipped\n", m.name.c_str()), fflush(opt.log);
      if (out) *out = std::move(t);
      else reg->add(std::move(t));
      return true;
    }
  }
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
  const bool early = hooks && reads_small_tables(m);
  double tDtz = 0, tWrite = 0;
  WriteStats ws[3];
  // Files that are whole are kept: a run that lost one file of a table (or
  // its DTZ files deleted to be written with another writer) writes only
  // that one.
  bool kept[3] = {};
  for (TbType ft : file_types(opt))
    if (std::find(redo.begin(), redo.end(), ft) == redo.end()) {
      kept[ft] = true;
      struct stat st;
      if (stat(file_path(opt, m, ft).c_str(), &st) == 0) ws[ft].bytes = uint64_t(st.st_size);
    }
  auto write = [&](TbType ft, const std::function<void()>& constraintsDone = {}) {
    if (kept[ft]) return true;
    auto w0 = std::chrono::steady_clock::now();
    const int threads = early ? std::max(1, hooks->writeThreads()) : opt.threads;
    bool ok = write_table_file(*t, *reg, ft, opt.out, threads, &ws[ft], error, constraintsDone);
    tWrite += seconds_since(w0);
    return ok;
  };
  // The DTZ file reads the distances to zeroing of the tables that pawn
  // moves lead to: it is written while they are in memory, and they go once
  // its constraints are known. The WDL and DTM files read captures only
  // (smaller tables), and are written when the five-piece arrays are gone.
  // Its compression runs on a thread of its own, beside the solving of the
  // distances to mate (each phase leaves threads idle at times); it ends
  // before the next file starts, which would need its memory.
  std::thread dtzWriter;
  bool dtzOk = true;
  std::string dtzError;
  auto writeDtzFile = [&] {
    tDtz = seconds_since(t0) - tWrite;
    if (kept[TB_DTZ]) return true;
    const auto w0 = std::chrono::steady_clock::now();
    const int threads = early ? std::max(1, hooks->writeThreads()) : opt.threads;
    std::promise<void> known;
    std::future<void> constraintsKnown = known.get_future();
    dtzWriter = std::thread([&, threads, known = std::move(known)]() mutable {
      bool told = false;
      auto tell = [&] {
        if (!told) told = true, known.set_value();
      };
      dtzOk = write_table_file(*t, *reg, TB_DTZ, opt.out, threads, &ws[TB_DTZ], &dtzError, [&] {
        drop_five_piece_arrays(reg, ARR_DTZ);
        tell();
      });
      tell();
    });
    constraintsKnown.wait();
    tWrite += seconds_since(w0);
    return true;
  };
  auto finishDtz = [&] {
    if (!dtzWriter.joinable()) return true;
    const auto j0 = std::chrono::steady_clock::now();
    dtzWriter.join();
    tWrite += seconds_since(j0);
    if (!dtzOk) *error = dtzError;
    return dtzOk;
  };
  struct JoinOnExit {
    std::thread& th;
    ~JoinOnExit() {
      if (th.joinable()) th.join();
    }
  } joinDtz{dtzWriter};
  // A table handed to its readers stays alive when its files fail: they may
  // still be reading it.
  auto failed = [&] {
    if (early && out && t) *out = std::move(t);
    return false;
  };
  if (cached) {
    drop_five_piece_arrays(reg, ARR_DTM);
    if (!bring_dependencies(table_dependencies(m), opt, reg, ARR_DTZ, error)) return false;
    if (early) hooks->solved(t.get());
    if (!writeDtzFile()) return failed();
  } else if (early) {
    t = std::make_unique<Table>();
    table_layout(t.get(), m);
    if (!solve_staged(t.get(), opt, reg, [&] { return tDtz = seconds_since(t0), true; }, error)) return false;
    hooks->solved(t.get());
    if (!write(TB_DTZ)) return failed();
  } else {
    t = std::make_unique<Table>();
    table_layout(t.get(), m);
    if (!solve_staged(t.get(), opt, reg, writeDtzFile, error)) return false;
  }
  drop_five_piece_arrays(reg, ARR_ALL);
  if (!finishDtz() || !write(TB_WDL) || (opt.dtm && !write(TB_DTM))) return failed();
  const double tSolve = seconds_since(t0) - tWrite;
  if (!cached && !save_cache(*t, cache_path(opt, m.name), opt.threads, opt.fullCache, error)) return failed();
  if (opt.log) {
    // The WDL writer counts the cursed wins and blessed losses.
    const std::string outcomes =
        kept[TB_WDL] ? "" : "  cursed wins " + std::to_string(ws[TB_WDL].cursedWins) + "  blessed losses " +
                                std::to_string(ws[TB_WDL].blessedLosses);
    const std::string dtzSide = kept[TB_DTZ] ? "kept" : "side " + std::to_string(ws[TB_DTZ].dtzSide);
    fprintf(opt.log,
            "%-8s %9.1f s (solve %.1f + %.1f, write %.1f)  wdl %llu B%s  dtz %llu B (%s)  dtm %llu B%s"
            "%s  peak %ld MB\n",
            m.name.c_str(), seconds_since(t0), cached ? 0.0 : tDtz, cached ? 0.0 : tSolve - tDtz, tWrite,
            (unsigned long long)ws[TB_WDL].bytes, kept[TB_WDL] ? " (kept)" : "",
            (unsigned long long)ws[TB_DTZ].bytes, dtzSide.c_str(), (unsigned long long)ws[TB_DTM].bytes,
            kept[TB_DTM] ? " (kept)" : "",
            outcomes.c_str(),
            peak_rss_mb());
    fflush(opt.log);
  }
  if (out) *out = std::move(t);
  else reg->add(std::move(t));
  // Tables of five pieces are only needed again for promotions: keep memory
  // for the next one.
  if (m.n == TBGEN_MAX_PIECES) drop_five_piece_arrays(reg, ARR_ALL);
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

bool table_finished(const std::string& name, const GenOptions& opt) {
  Material m;
  std::string err;
  return parse_material(name, &m, &err) && file_exists(cache_path(opt, m.name)) &&
         files_to_write(opt, m).empty();
}

namespace {

std::string clock_text(double seconds) {
  const long s = long(seconds + 0.5);
  char buf[32];
  if (s >= 3600) snprintf(buf, sizeof buf, "%ld h %02ld min", s / 3600, s / 60 % 60);
  else snprintf(buf, sizeof buf, "%ld min %02ld s", s / 60, s % 60);
  return buf;
}

// Work of a table for the time estimate: its positions in the solver's
// layout, both sides to move.
double table_work(const std::string& name) {
  Material m;
  std::string err;
  if (!parse_material(name, &m, &err)) return 0;
  Table t;
  table_layout(&t, m);
  return double(t.size);
}

// Tables of fewer than five pieces are small: their solving and writing
// scale poorly over many threads, and most of them do not read each other;
// a five-piece table without pawns can be solved while the one before is
// being written. A run of such names whose dependencies are built or lie
// earlier in the run is built side by side. Returns the end of the run from i.
size_t group_end(const std::vector<std::string>& names, size_t i, const Registry& reg) {
  std::set<std::string> inRun;
  size_t j = i;
  for (; j < names.size(); j++) {
    Material b;
    std::string err;
    if (!parse_material(names[j], &b, &err) || !reads_small_tables(b) || inRun.count(b.name)) break;
    bool ready = true;
    for (const auto& d : table_dependencies(b)) ready &= reg.find(d) || inRun.count(d);
    if (!ready) break;
    inRun.insert(b.name);
  }
  return std::max(j, i + 1);
}

// The run's overall line, after every table: tables done, time so far and
// the time left, estimated from the time per position of the tables built
// so far in this run.
struct RunProgress {
  const std::vector<std::string>& names;
  const GenOptions& opt;
  std::chrono::steady_clock::time_point t0 = std::chrono::steady_clock::now();
  std::vector<bool> pending;  // files to write when the run began
  std::vector<bool> finished;
  size_t done = 0;
  double workDone = 0, workLeft = 0;

  RunProgress(const std::vector<std::string>& n, const GenOptions& o) : names(n), opt(o) {
    for (const std::string& name : names) {
      Material m;
      std::string err;
      pending.push_back(parse_material(name, &m, &err) && !files_to_write(opt, m).empty());
      if (pending.back()) workLeft += table_work(name);
    }
    finished.assign(names.size(), false);
  }

  void table_done(size_t k) {
    if (finished[k]) return;
    finished[k] = true;
    done++;
    if (pending[k]) workDone += table_work(names[k]), workLeft -= table_work(names[k]);
    if (!opt.log || names.size() < 2) return;
    const double elapsed = seconds_since(t0);
    const std::string left = done == names.size() ? "none left"
                             : workDone > 0 ? "about " + clock_text(std::max(0.0, workLeft) * elapsed / workDone) + " left"
                                            : "time left not known yet";
    fprintf(opt.log, "-- %zu/%zu tables done, %s so far, %s\n", done, names.size(),
            clock_text(elapsed).c_str(), left.c_str());
    fflush(opt.log);
  }
};

// Builds names [i, j) as a graph: a table starts as soon as the tables of
// the run it reads are solved and a thread is free, taking its share of the
// free threads among the tables ready (more threads than that on a machine
// fully used only make them wait on each other at every pass); its threads
// count as free again once it is solved, its files being written meanwhile.
// A five-piece table takes all the threads, and starts only when no other is
// being solved and at most one is being written (memory). Of the tables
// ready, those with the longest chain of work waiting on them go first. Each
// reads a fixed view of reg, to which finished tables are added as they come.
bool build_side_by_side(const std::vector<std::string>& names, size_t i, size_t j, const GenOptions& opt,
                        Registry* reg, std::string* error, RunProgress* progress) {
  const size_t count = j - i;
  std::vector<std::vector<size_t>> readers(count);
  std::vector<int> waiting(count, 0);
  for (size_t x = 0; x < count; x++) {
    Material m;
    std::string err;
    parse_material(names[i + x], &m, &err);
    for (const auto& d : table_dependencies(m))
      for (size_t y = 0; y < x; y++)
        if (names[i + y] == d) readers[y].push_back(x), waiting[x]++;
  }
  // Readers come later in the run: the chain below a table is known when
  // the loop reaches it.
  std::vector<double> chain(count, 0);
  std::vector<char> big(count, 0);
  for (size_t x = 0; x < count; x++) {
    Material m;
    std::string err;
    big[x] = parse_material(names[i + x], &m, &err) && m.n == TBGEN_MAX_PIECES;
  }
  int bigSolving = 0, bigBuilding = 0, running = 0;
  for (size_t x = count; x-- > 0;) {
    double below = 0;
    for (size_t y : readers[x]) below = std::max(below, chain[y]);
    chain[x] = table_work(names[i + x]) + below;
  }
  std::mutex mu;
  std::condition_variable changed;
  std::vector<char> started(count, 0);
  size_t done = 0;
  std::vector<Table*> solvedOnly;  // solved, files not written yet
  int freeThreads = std::max(1, opt.threads);
  bool failed = false;
  auto work = [&] {
    std::unique_lock<std::mutex> lock(mu);
    for (;;) {
      if (failed || done == count) return;
      size_t pick = count, ready = 0;
      const bool bigMayStart = !bigSolving && bigBuilding < 2;
      for (size_t x = 0; x < count; x++)
        if (!started[x] && !waiting[x] && (!big[x] || bigMayStart)) {
          ready++;
          if (pick == count || chain[x] > chain[pick]) pick = x;
        }
      if (pick == count || (!big[pick] && freeThreads <= 0)) {
        changed.wait(lock);
        continue;
      }
      started[pick] = 1;
      GenOptions sub = opt;
      sub.threads = big[pick] ? std::max(1, opt.threads) : int((size_t(freeThreads) + ready - 1) / ready);
      freeThreads -= sub.threads;
      bigSolving += big[pick], bigBuilding += big[pick];
      running++;
      Registry view;
      for (const auto& t : reg->tables) view.borrow(t.get());
      for (Table* t : reg->borrowed) view.borrow(t);
      for (Table* t : solvedOnly) view.borrow(t);
      lock.unlock();
      std::unique_ptr<Table> built;
      std::string err;
      bool published = false;
      // Once solved, the table's readers may start; its files are written
      // on threads that count as free again (writing waits on no other),
      // each file on its share of the machine among the tables running.
      SideBySide hooks;
      hooks.writeThreads = [&] {
        std::lock_guard<std::mutex> g(mu);
        return (opt.threads + running - 1) / running;
      };
      hooks.solved = [&](const Table* t) {
        std::lock_guard<std::mutex> g(mu);
        solvedOnly.push_back(const_cast<Table*>(t));
        for (size_t y : readers[pick]) waiting[y]--;
        freeThreads += sub.threads;
        bigSolving -= big[pick];
        published = true;
        changed.notify_all();
      };
      const bool ok = build_one(names[i + pick], sub, &view, &err, &built, &hooks);
      lock.lock();
      if (!published) {
        for (size_t y : readers[pick]) waiting[y]--;
        freeThreads += sub.threads;
        bigSolving -= big[pick];
      }
      bigBuilding -= big[pick];
      running--;
      if (built) solvedOnly.erase(std::remove(solvedOnly.begin(), solvedOnly.end(), built.get()), solvedOnly.end());
      // Five-piece arrays come back from the cache when a promotion needs them.
      if (built && big[pick])
        for (int sd = 0; sd < 2; sd++) std::vector<uint16_t>().swap(built->dtz[sd]), std::vector<uint16_t>().swap(built->dtm[sd]);
      if (built) reg->add(std::move(built));
      if (!ok) {
        if (!failed) *error = err;
        failed = true;
      } else {
        done++;
        progress->table_done(i + pick);
      }
      changed.notify_all();
    }
  };
  std::vector<std::thread> pool;
  for (size_t w = 0; w < std::min<size_t>(count, size_t(std::max(1, opt.threads))); w++) pool.emplace_back(work);
  for (auto& th : pool) th.join();
  return !failed;
}

}  // namespace

bool generate_tables(const std::vector<std::string>& names, const GenOptions& opt, Registry* reg,
                     std::string* error) {
  ::mkdir(opt.out.c_str(), 0755);
  ::mkdir((opt.out + "/.tbgen-cache").c_str(), 0755);
  RunProgress progress(names, opt);
  for (size_t i = 0; i < names.size();) {
    const size_t j = group_end(names, i, *reg);
    if (j == i + 1) {
      if (!build_one(names[i], opt, reg, error)) return false;
    } else if (!build_side_by_side(names, i, j, opt, reg, error, &progress)) {
      return false;
    }
    i = j;
    if (!opt.keepCache) prune_cache(std::vector<std::string>(names.begin() + long(i), names.end()), opt, *reg);
    for (size_t k = 0; k < i; k++) progress.table_done(k);  // those already there, and a single table
  }
  return true;
}
