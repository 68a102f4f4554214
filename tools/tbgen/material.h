// Material combinations of the generator: parsing of names such as "KRPvKR",
// the piece slots of the solver's layout, and the list of all combinations.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "core/types.h"

constexpr int TBGEN_MAX_PIECES = 5;

// Slots: 0 white king, 1 black king, then the other white and black pieces
// (strongest first), then the white and the black pawns. Identical pieces
// occupy neighbouring slots.
struct Material {
  int n = 0;       // pieces, kings included
  int k = 0;       // slots without pawns (kings and pieces)
  int wp = 0, bp = 0;
  Piece code[TBGEN_MAX_PIECES] = {};
  std::string name;  // file name stem, first colour listed is white
  bool has_pawns() const { return wp + bp > 0; }
  bool symmetric() const;
};

// Parses a name like "KQvKR"; the result is put in the orientation that the
// file names use (the registered name), swapping the colours if needed.
// Returns false with a message for unknown letters, a missing king or "v",
// more than five pieces, or a combination without a file of its own.
bool parse_material(const std::string& name, Material* m, std::string* error);

// Builds a material from piece codes (any order); returns false if it has
// no king on either side or more than five pieces.
bool material_from_codes(const Piece* codes, int n, Material* m);

// The registered names with 3 .. maxPieces pieces, smaller tables first and
// within a size by the number of pawns (promotions need the ones with fewer).
std::vector<std::string> all_material_names(int maxPieces);

// Order-free key of a multiset of piece codes.
uint64_t material_signature(const Piece* codes, int n);
