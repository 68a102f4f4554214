#include "eval/material.h"

#include "endgame/endgame.h"

namespace {

// Non-pawn material of single pieces, as the material rules compare them.
constexpr int BishopNpm = BishopValueMg, RookNpm = RookValueMg, QueenNpm = QueenValueMg;

// The game phase runs linearly between these two amounts of non-pawn material.
constexpr int PhaseEndgameLimit = 3915, PhaseMidgameLimit = 15258;

// The 4-bit piece counters of the material key.
constexpr int key_count(Key key, Color c, PieceType pt) {
  return int((key >> (8 + 20 * c + 4 * (pt - PAWN))) & 0xF);
}

}  // namespace

const int QuadraticOurs[6][8] = {
    {1438},
    {40, 38},
    {32, 255, -62},
    {0, 104, 4, 0},
    {-26, -2, 47, 105, -208},
    {-189, 24, 117, 133, -134, -6},
};

const int QuadraticTheirs[6][8] = {
    {0},
    {36, 0},
    {9, 63, 0},
    {59, 65, 42, 0},
    {46, 39, 24, -24, 0},
    {97, 100, -42, 137, 268, 0},
};

int imbalance(int colour, const int counts[2][8]) {
  const int* ours = counts[colour];
  const int* theirs = counts[1 - colour];
  int bonus = 0;
  for (int i = 0; i < 6; ++i) {
    if (!ours[i]) continue;
    int v = 0;
    for (int j = 0; j <= i; ++j)
      v += QuadraticOurs[i][j] * ours[j] + QuadraticTheirs[i][j] * theirs[j];
    bonus += ours[i] * v;
  }
  return bonus;
}

void material_entry_fill(const Position* pos, MaterialEntry* e, Key key) {
  *e = MaterialEntry{};
  e->key = key;
  e->defaultScale[WHITE] = e->defaultScale[BLACK] = 64;

  const int npm[2] = {non_pawn_material_c(pos, WHITE), non_pawn_material_c(pos, BLACK)};
  const int pawns[2] = {key_count(key, WHITE, PAWN), key_count(key, BLACK, PAWN)};

  int total = npm[WHITE] + npm[BLACK];
  total = total < PhaseEndgameLimit ? PhaseEndgameLimit
          : total > PhaseMidgameLimit ? PhaseMidgameLimit
                                      : total;
  e->phase = ((total - PhaseEndgameLimit) * 128) / (PhaseMidgameLimit - PhaseEndgameLimit);

  // A specialised evaluation function replaces everything else.
  for (int code = 0; code < FirstScalingCode; ++code)
    for (Color c = WHITE; c <= BLACK; ++c)
      if (endgame_keys[code][c] == key) {
        e->evalFuncIndex = uint8_t(code + 1);
        e->evalStrongSide = uint8_t(c);
        return;
      }

  // A lone king against at least a rook's worth of pieces.
  for (Color c = WHITE; c <= BLACK; ++c)
    if (popcount(pieces_c(pos, c ^ 1)) <= 1 && npm[c] >= RookNpm) {
      e->evalFuncIndex = 10;
      e->evalStrongSide = uint8_t(c);
      return;
    }

  for (int code = FirstScalingCode; code < EndgameCodeCount; ++code)
    for (Color c = WHITE; c <= BLACK; ++c)
      if (endgame_keys[code][c] == key) {
        e->scaleFuncIndex[c] = uint8_t(code + 2);
        return;
      }

  // Generic scaling functions, at most one per colour.
  for (Color c = WHITE; c <= BLACK; ++c) {
    Color them = c ^ 1;
    if (npm[c] == BishopNpm && pawns[c] >= 1)
      e->scaleFuncIndex[c] = 17;
    else if (!pawns[c] && npm[c] == QueenNpm && key_count(key, them, ROOK) == 1 &&
             pawns[them] >= 1)
      e->scaleFuncIndex[c] = 18;
  }

  // Pawns only.
  if (npm[WHITE] + npm[BLACK] == 0 && pawns[WHITE] + pawns[BLACK] > 0) {
    if (!pawns[BLACK])
      e->scaleFuncIndex[WHITE] = 19;
    else if (!pawns[WHITE])
      e->scaleFuncIndex[BLACK] = 19;
    else if (pawns[WHITE] == 1 && pawns[BLACK] == 1)
      e->scaleFuncIndex[WHITE] = e->scaleFuncIndex[BLACK] = 20;
  }

  // Without pawns a side needs a clear material lead to win.
  for (Color c = WHITE; c <= BLACK; ++c) {
    Color them = c ^ 1;
    if (!pawns[c] && npm[c] - npm[them] <= BishopNpm)
      e->defaultScale[c] = npm[c] < RookNpm ? 0 : npm[them] <= BishopNpm ? 4 : 14;
  }

  int counts[2][8] = {};
  for (Color c = WHITE; c <= BLACK; ++c) {
    counts[c][0] = key_count(key, c, BISHOP) >= 2;
    for (PieceType pt = PAWN; pt <= QUEEN; ++pt) counts[c][pt] = key_count(key, c, pt);
  }
  e->imbalanceValue = int16_t((imbalance(WHITE, counts) - imbalance(BLACK, counts)) / 16);
}
