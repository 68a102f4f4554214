// Building sets of tables.
#include "driver.h"

#include <sys/resource.h>
#include <sys/stat.h>

#include <chrono>
#include <cstring>
#include <fstream>
#include <set>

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

constexpr char CacheMagic[8] = {'Q', 'T', 'B', 'G', 'E', 'N', '0', '1'};

bool save_cache(const Table& t, const std::string& path, std::string* error) {
  std::vector<uint8_t> bytes(CacheMagic, CacheMagic + 8);
  for (auto* arr : {&t.dtz[0], &t.dtz[1], &t.dtm[0], &t.dtm[1]}) {
    size_t at = bytes.size();
    bytes.resize(at + t.size * 2);
    if (arr->size() == t.size) std::memcpy(&bytes[at], arr->data(), t.size * 2);
    else std::memset(&bytes[at], 0xFF, t.size * 2);
  }
  return write_file_atomically(path, bytes, error);
}

std::unique_ptr<Table> load_cache(const Material& m, const std::string& path) {
  auto t = std::make_unique<Table>();
  table_layout(t.get(), m);
  std::ifstream in(path, std::ios::binary);
  char magic[8];
  if (!in.read(magic, 8) || std::memcmp(magic, CacheMagic, 8)) return nullptr;
  for (auto* arr : {&t->dtz[0], &t->dtz[1], &t->dtm[0], &t->dtm[1]}) {
    arr->resize(t->size);
    if (!in.read(reinterpret_cast<char*>(arr->data()), std::streamsize(t->size * 2))) return nullptr;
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

bool generate_tables(const std::vector<std::string>& names, const GenOptions& opt, Registry* reg,
                     std::string* error) {
  ::mkdir(opt.out.c_str(), 0755);
  ::mkdir((opt.out + "/.tbgen-cache").c_str(), 0755);
  for (const auto& name : names) {
    if (reg->find(name)) continue;
    Material m;
    if (!parse_material(name, &m, error)) return false;
    const std::string base = opt.out + "/" + m.name;
    bool filesThere = file_exists(base + ".rtbw") && file_exists(base + ".rtbz") &&
                      (!opt.dtm || file_exists(base + ".rtbm"));
    if (filesThere && file_exists(cache_path(opt, m.name))) {
      // Five-piece tables stay on disk until a promotion needs them.
      std::unique_ptr<Table> t;
      if (m.n == TBGEN_MAX_PIECES) t = std::make_unique<Table>(), table_layout(t.get(), m);
      else t = load_cache(m, cache_path(opt, m.name));
      if (t) {
        if (opt.log) fprintf(opt.log, "%-8s already built, skipped\n", m.name.c_str()), fflush(opt.log);
        reg->add(std::move(t));
        continue;
      }
    }
    // Dependencies first; five-piece ones dropped from memory come back
    // from the cache.
    for (const auto& d : table_dependencies(m)) {
      const Table* dt = reg->find(d);
      if (!dt) {
        if (!generate_tables({d}, opt, reg, error)) return false;
      } else if (dt->dtz[0].empty()) {
        Material dm;
        parse_material(d, &dm, error);
        auto loaded = load_cache(dm, cache_path(opt, d));
        if (!loaded) {
          *error = "cannot read " + cache_path(opt, d);
          return false;
        }
        Table* slot = const_cast<Table*>(dt);
        for (int s = 0; s < 2; s++) slot->dtz[s].swap(loaded->dtz[s]), slot->dtm[s].swap(loaded->dtm[s]);
      }
    }
    auto t0 = std::chrono::steady_clock::now();
    // A solved table whose files are missing is only written again.
    std::unique_ptr<Table> t;
    const bool cached = file_exists(cache_path(opt, m.name));
    if (cached) t = load_cache(m, cache_path(opt, m.name));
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
    if (!cached && !save_cache(*t, cache_path(opt, m.name), error)) return false;
    if (opt.log) {
      fprintf(opt.log,
              "%-8s %9.1f s (solve %.1f + %.1f, write %.1f)  wdl %llu B  dtz %llu B (side %d)  dtm %llu B"
              "  cursed wins %llu  blessed losses %llu  peak %ld MB\n",
              m.name.c_str(), seconds_since(t0), tDtz, tSolve - tDtz, seconds_since(t0) - tSolve,
              (unsigned long long)ws[FILE_WDL].bytes, (unsigned long long)ws[FILE_DTZ].bytes,
              ws[FILE_DTZ].dtzSide, (unsigned long long)ws[FILE_DTM].bytes,
              (unsigned long long)ws[FILE_WDL].cursedWins,
              (unsigned long long)ws[FILE_WDL].blessedLosses, peak_rss_mb());
      fflush(opt.log);
    }
    reg->add(std::move(t));
    // Tables of five pieces are only needed again for promotions: keep
    // memory for the next one by dropping their arrays (the cache has them).
    if (m.n == TBGEN_MAX_PIECES)
      for (auto& x : reg->tables)
        if (x->mat.n == TBGEN_MAX_PIECES)
          for (int s = 0; s < 2; s++) std::vector<uint16_t>().swap(x->dtz[s]), std::vector<uint16_t>().swap(x->dtm[s]);
  }
  return true;
}
