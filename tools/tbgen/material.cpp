// Material names and slots.
#include "material.h"

#include <algorithm>
#include <iterator>
#include <set>

#include "tablebase/tbregistry.h"

namespace {

int letter_type(char c) {
  switch (c) {
    case 'K': return KING;
    case 'Q': return QUEEN;
    case 'R': return ROOK;
    case 'B': return BISHOP;
    case 'N': return KNIGHT;
    case 'P': return PAWN;
    default: return 0;
  }
}

// The names the engine registers, in its order.
const std::vector<std::string>& registered_names() {
  static const std::vector<std::string> names(std::begin(tb_registered_names().name),
                                              std::end(tb_registered_names().name));
  return names;
}

std::string side_letters(const std::vector<int>& types) {
  std::string s;
  for (int t : types) s += " PNBRQK"[t];
  return s;
}

}  // namespace

bool Material::symmetric() const {
  auto v = name.find('v');
  return name.substr(0, v) == name.substr(v + 1);
}

uint64_t material_signature(const Piece* codes, int n) {
  uint64_t sig = 0;
  for (int i = 0; i < n; i++) sig += uint64_t(1) << (4 * codes[i]);
  return sig;
}

bool material_from_codes(const Piece* codes, int n, Material* m) {
  if (n > TBGEN_MAX_PIECES) return false;
  std::vector<int> side[2];
  for (int i = 0; i < n; i++) side[color_of(codes[i])].push_back(type_of_piece(codes[i]));
  for (int c = 0; c < 2; c++) {
    std::sort(side[c].rbegin(), side[c].rend());
    if (std::count(side[c].begin(), side[c].end(), KING) != 1) return false;
  }
  *m = Material();
  m->n = n;
  int s = 0;
  m->code[s++] = W_KING;
  m->code[s++] = B_KING;
  for (int c = 0; c < 2; c++)
    for (int t : side[c])
      if (t != KING && t != PAWN) m->code[s++] = make_piece(c, t);
  m->k = s;
  for (int c = 0; c < 2; c++)
    for (int t : side[c])
      if (t == PAWN) m->code[s++] = make_piece(c, PAWN), (c ? m->bp : m->wp)++;
  m->name = side_letters(side[0]) + "v" + side_letters(side[1]);
  return true;
}

bool parse_material(const std::string& name, Material* m, std::string* error) {
  auto v = name.find('v');
  if (v == std::string::npos || name.find('v', v + 1) != std::string::npos) {
    *error = "material \"" + name + "\" needs exactly one 'v' between the two sides (as in KRPvKR)";
    return false;
  }
  std::vector<Piece> codes;
  for (size_t i = 0; i < name.size(); i++) {
    if (i == v) continue;
    int t = letter_type(name[i]);
    if (!t) {
      *error = std::string("unknown piece letter '") + name[i] + "' in \"" + name +
               "\" (use K, Q, R, B, N, P)";
      return false;
    }
    codes.push_back(make_piece(i < v ? WHITE : BLACK, t));
  }
  if (codes.size() > TBGEN_MAX_PIECES) {
    *error = "\"" + name + "\" has " + std::to_string(codes.size()) +
             " pieces; tables of at most 5 pieces are supported";
    return false;
  }
  Material a;
  if (!material_from_codes(codes.data(), int(codes.size()), &a)) {
    *error = "\"" + name + "\" needs exactly one king on each side";
    return false;
  }
  if (a.n < 3) {
    *error = "\"" + name + "\" has no table: at least 3 pieces are needed";
    return false;
  }
  const auto& reg = registered_names();
  if (std::find(reg.begin(), reg.end(), a.name) != reg.end()) {
    *m = a;
    return true;
  }
  for (auto& c : codes) c ^= 8;
  Material b;
  material_from_codes(codes.data(), int(codes.size()), &b);
  if (std::find(reg.begin(), reg.end(), b.name) != reg.end()) {
    *m = b;
    return true;
  }
  *error = "\"" + name + "\" is not a table of its own";
  return false;
}

std::vector<std::string> all_material_names(int maxPieces) {
  std::vector<std::string> out;
  // A promotion leads to a table of the same size with one pawn less.
  for (int n = 3; n <= maxPieces; n++)
    for (int pawns = 0; pawns <= 3; pawns++)
      for (const auto& s : registered_names())
        if (int(s.size()) - 1 == n && int(std::count(s.begin(), s.end(), 'P')) == pawns)
          out.push_back(s);
  return out;
}
