// Specialised endgame evaluation and scaling functions, selected by material.
#pragma once

#include <array>

#include "board/position.h"

// Evaluation functions return a Value from the side to move's point of view;
// scaling functions return a factor 0..128 for the strong side, or 255 for none.
using EndgameFunc = int (*)(const Position* pos, Color strongSide);

constexpr int EndgameFuncCount = 21;  // entry 0 = no function
constexpr int EndgameCodeCount = 15;
constexpr int ScaleNone = 255;

extern EndgameFunc endgame_funcs[EndgameFuncCount];
extern Key endgame_keys[EndgameCodeCount][2];

void endgames_init();

// Material codes of the key-matched endgames, strong side in upper case.
// Codes 0-8 select evaluation functions 1-9, codes 9-14 scaling functions 11-16.
extern const char* const endgame_codes[EndgameCodeCount];
constexpr int FirstScalingCode = 9;

// Material key of a code with colour c as the strong side.
Key calc_key(const char* code, Color c);

// Maps sq so that the strong side's first pawn is on files a..d and moves up.
Square normalize(const Position* pos, Color strongSide, Square sq);

namespace endgame_detail {
constexpr std::array<int, 64> push_to_edges() {
  std::array<int, 64> t{};
  for (Square s = 0; s < 64; ++s) {
    const int f = file_of(s) < 4 ? file_of(s) : 7 - file_of(s);
    const int r = rank_of(s) < 4 ? rank_of(s) : 7 - rank_of(s);
    t[s] = 90 - (7 * f * f) / 2 - (7 * r * r) / 2;
  }
  return t;
}
constexpr std::array<int, 64> push_to_corners() {
  std::array<int, 64> t{};
  for (Square s = 0; s < 64; ++s) {
    const int d = 7 - rank_of(s) - file_of(s);
    t[s] = 420 * (d < 0 ? -d : d);
  }
  return t;
}
}  // namespace endgame_detail

// Weak king to the edge: 90 in the corners, 28 in the centre.
inline constexpr std::array<int, 64> PushToEdges = endgame_detail::push_to_edges();
// Weak king to a1 or h8, the corners of the dark squares.
inline constexpr std::array<int, 64> PushToCorners = endgame_detail::push_to_corners();
// Indexed by the distance between the kings (or king and piece).
inline constexpr int PushClose[8] = {140, 120, 100, 80, 60, 40, 20, 0};
inline constexpr int PushAway[8] = {-20, 0, 20, 40, 60, 80, 100, 120};

// Evaluation functions, table entries 1-10.
Value EvaluateKPK(const Position* pos, Color strongSide);
Value EvaluateKNNK(const Position* pos, Color strongSide);
Value EvaluateKNNKP(const Position* pos, Color strongSide);
Value EvaluateKBNK(const Position* pos, Color strongSide);
Value EvaluateKRKP(const Position* pos, Color strongSide);
Value EvaluateKRKB(const Position* pos, Color strongSide);
Value EvaluateKRKN(const Position* pos, Color strongSide);
Value EvaluateKQKP(const Position* pos, Color strongSide);
Value EvaluateKQKR(const Position* pos, Color strongSide);
Value EvaluateKXK(const Position* pos, Color strongSide);

// Scaling functions, table entries 11-20.
int ScaleKRPKR(const Position* pos, Color strongSide);
int ScaleKRPKB(const Position* pos, Color strongSide);
int ScaleKBPKB(const Position* pos, Color strongSide);
int ScaleKBPKN(const Position* pos, Color strongSide);
int ScaleKBPPKB(const Position* pos, Color strongSide);
int ScaleKRPPKRP(const Position* pos, Color strongSide);
int ScaleKBPsK(const Position* pos, Color strongSide);
int ScaleKQKRPs(const Position* pos, Color strongSide);
int ScaleKPsK(const Position* pos, Color strongSide);
int ScaleKPKP(const Position* pos, Color strongSide);
