// Turns a trained float network into the engine's network file, and checks
// that the engine's integer evaluation of the file follows the float network.
//
//   quelt-export NET OUTPUT.nnue [--description TEXT]
//   quelt-export NET --check DATA [--positions N] [--tolerance V]
//
// NET is a float checkpoint of quelt-train or a network file. The check
// evaluates up to N positions of DATA (a data file or folder) both ways and
// fails when any differs by more than V engine value units.
#include <sys/stat.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "board/position.h"
#include "data_stream.h"
#include "endgame/tables.h"
#include "float_net.h"
#include "quant_check.h"

namespace {

int usage() {
  fputs(
      "usage: quelt-export NET OUTPUT.nnue [--description TEXT]\n"
      "       quelt-export NET --check DATA [--positions N] [--tolerance V]\n",
      stderr);
  return 2;
}

std::string parent_folder(const std::string& path) {
  const size_t slash = path.rfind('/');
  return slash == std::string::npos ? "." : slash == 0 ? "/" : path.substr(0, slash);
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<std::string> positional;
  std::string check, description = "Quelt HalfKP(Friend)[41024->256x2]->32->32->1, own self-play";
  long long positions = 4000;
  double tolerance = 16;
  for (int i = 1; i < argc; i++) {
    const std::string a = argv[i];
    const bool has = i + 1 < argc;
    if (a == "--check" && has) check = argv[++i];
    else if (a == "--description" && has) description = argv[++i];
    else if (a == "--positions" && has) positions = atoll(argv[++i]);
    else if (a == "--tolerance" && has) tolerance = atof(argv[++i]);
    else if (a[0] == '-') return usage();
    else positional.push_back(a);
  }
  if (positional.size() != (check.empty() ? 2u : 1u)) return usage();

  if (check.empty()) {
    const std::string folder = parent_folder(positional[1]);
    struct stat st;
    if (stat(folder.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) {
      fprintf(stderr, "quelt-export: output folder %s does not exist\n", folder.c_str());
      return 1;
    }
  }
  auto net = std::make_unique<FloatNet>();
  const std::string error = load_network(positional[0], net.get());
  if (!error.empty()) {
    fprintf(stderr, "quelt-export: %s\n", error.c_str());
    return 1;
  }

  if (check.empty()) {
    const std::string& out = positional[1];
    const std::vector<uint8_t> image = export_image(*net, description);
    if (!write_atomically(out, image.data(), image.size())) {
      fprintf(stderr, "quelt-export: cannot write %s\n", out.c_str());
      return 1;
    }
    fprintf(stderr, "quelt-export: wrote %s\n", out.c_str());
    return 0;
  }

  tables_init();
  std::vector<std::string> files;
  const std::string listError = collect_data_files({check}, &files);
  if (!listError.empty()) {
    fprintf(stderr, "quelt-export: %s\n", listError.c_str());
    return 1;
  }
  std::vector<uint8_t> data;
  for (const std::string& f : files) {
    const std::string readError = read_data_file(f, &data);
    if (!readError.empty()) {
      fprintf(stderr, "quelt-export: %s\n", readError.c_str());
      return 1;
    }
    if ((long long)(data.size() / RecordSize) >= positions) break;
  }
  std::vector<PackedPosition> records;
  for (size_t off = 0; off < data.size() && (long long)records.size() < positions; off += RecordSize)
    records.push_back(decode_record(data.data() + off));

  const QuantCheck r = check_quantisation(*net, records);
  double bias = 0;
  for (double d : r.differences) bias += d;
  bias /= std::max<size_t>(r.positions, 1);
  printf("quantisation check: %zu positions, mean |engine - float| %.2f, max %.2f, mean engine - float"
         " %.2f (tolerance %.1f) engine value units\n",
         r.positions, r.meanAbs, r.maxAbs, bias, tolerance);
  if (!r.loaded) {
    fprintf(stderr, "quelt-export: the engine did not accept the exported network\n");
    return 1;
  }
  return r.maxAbs <= tolerance ? 0 : 1;
}
