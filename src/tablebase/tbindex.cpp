// Position indexing for the tablebases.
#include "tablebase/tbindex.h"

#include <algorithm>
#include <cstring>

// Turns piece placements into the number under which a table stores them. init_indices fills the
// four shared arrays below, which init_enc_info and the encoders only read, so it must run first.
// init_enc_info reads a slice header and gives every group of pieces a factor; an encoder reduces
// the squares by symmetry, numbers each group and sums number times factor. The square-list
// helpers bring a position's pieces into the order the encoders expect.
int32_t Binomial[7][64];
int32_t PawnIdx[2][6][24];
int32_t PawnFactorFile[6][4];
int32_t PawnFactorRank[6][6];

uint64_t subfactor(uint64_t k, uint64_t n) {
  uint64_t f = n, l = 1;
  for (uint64_t i = 1; i < k; i++) {
    f *= n - i;
    l *= i + 1;
  }
  return k == 0 ? 1 : f / l;
}

void init_indices() {
  for (int k = 0; k < 7; k++)
    for (int n = 0; n < 64; n++) {
      // The products pass 32 bits, 63 * 62 * 61 * 60 * 59 * 58 being the largest, so only the
      // quotient is narrowed.
      int64_t f = 1, l = 1;
      for (int i = 0; i < k; i++) {
        f *= n - i;
        l *= i + 1;
      }
      Binomial[k][n] = n < k ? 0 : int32_t(f / l);
    }

  // Leading pawns of file slices: j = 6 * file + row - 1; of rank slices:
  // j = 4 * (row - 1) + file; files a..d.
  for (int i = 0; i < 6; i++) {
    int s = 0;
    for (int j = 0; j < 24; j++) {
      // i is the number of further leading pawns. Each square of the first pawn reserves the ways
      // to put the others on lower PawnTwist numbers, and the sum restarts with each file. For i =
      // 1 on file a the twists are 47, 45, 43, 41, 39, 37, so a3 starts at 47 and
      // PawnFactorFile[1][0] is 252.
      PawnIdx[0][i][j] = s;
      s += Binomial[i][PawnTwist[0][make_square(j / 6, j % 6 + 1)]];
      if ((j + 1) % 6 == 0) {
        PawnFactorFile[i][j / 6] = s;
        s = 0;
      }
    }
  }
  for (int i = 0; i < 6; i++) {
    int s = 0;
    for (int j = 0; j < 24; j++) {
      PawnIdx[1][i][j] = s;
      s += Binomial[i][PawnTwist[1][make_square(j % 4, j / 4 + 1)]];
      if ((j + 1) % 4 == 0) {
        PawnFactorRank[i][j / 4] = s;
        s = 0;
      }
    }
  }
}

Key calc_key_from_pcs(const int counts[16], bool swap) {
  Key key = 0;
  for (int code = 1; code <= 14; code++) key += matKey[code] * Key(counts[code ^ (swap ? 8 : 0)]);
  return key;
}

Key calc_key_from_pieces(const uint8_t* codes, int n) {
  Key key = 0;
  for (int i = 0; i < n; i++)
    if (codes[i]) key += matKey[codes[i]];
  return key;
}

Key tb_entry_from_name(TbEntry* entry, const char* name) {
  int counts[16] = {};
  int color = -1;
  for (const char* s = name; *s; s++) {
    if (*s == 'v') {
      if (color != 0) return 0;
      color = 1;
      continue;
    }
    if (color == -1) color = 0;
    const char* c = std::strchr(PieceToChar, *s);
    int pt = c && *s != ' ' ? int(c - PieceToChar) : 0;
    if (pt < PAWN || pt > KING) return 0;
    counts[make_piece(color, pt)]++;
  }
  if (color != 1 || counts[W_KING] != 1 || counts[B_KING] != 1) return 0;

  int total = 0;
  for (int i = 0; i < 16; i++) total += counts[i];
  if (total > TB_PIECES) return 0;
  Key key = calc_key_from_pcs(counts, false);
  Key key2 = calc_key_from_pcs(counts, true);

  // The entry is not touched before this point, so a malformed name leaves it as it was.
  entry->key = key;
  entry->totalPieces = uint8_t(total);
  entry->isSymmetric = key == key2;
  entry->withPawns = counts[W_PAWN] + counts[B_PAWN] > 0;
  entry->lossOnlyDtm = false;
  entry->dtmPresent = entry->dtzPresent = false;
  for (int t = 0; t < 3; t++) {
    entry->ready[t].store(false, std::memory_order_relaxed);
    entry->fileData[t] = nullptr;
    entry->fileMapping[t] = 0;
  }
  if (entry->withPawns) {
    int w = counts[W_PAWN], b = counts[B_PAWN];
    // The colour with fewer pawns leads, white on a tie, and a colour without pawns cannot: KPPvKP
    // gives pawnCounts {1, 2} with black leading.
    bool blackLeads = b > 0 && (w == 0 || b < w);
    entry->pawnCounts[0] = uint8_t(blackLeads ? b : w);
    entry->pawnCounts[1] = uint8_t(blackLeads ? w : b);
  } else {
    int singles = 0;
    for (int i = 0; i < 16; i++) singles += counts[i] == 1;
    // Both kings are singles already, so two means no other lone piece: true for KRRvK, false for
    // KRvK, which has three.
    entry->kingPairEncoding = singles == 2;
  }
  return key2;
}

uint64_t init_enc_info(TbEncoding* enc, const TbEntry* entry, const uint8_t* header, int shift,
                       int slice, int kind) {
  const int n = entry->totalPieces;
  // kind is tested first because pawnCounts shares its storage with kingPairEncoding in a pawnless
  // entry.
  const bool both = kind != 0 && entry->pawnCounts[1] > 0;

  for (int i = 0; i < n; i++) {
    enc->pieceCodes[i] = uint8_t((header[1 + both + i] >> shift) & 15);
    enc->groupSize[i] = 0;
  }
  const int order = (header[0] >> shift) & 15;
  const int order2 = both ? (header[1] >> shift) & 15 : 15;

  // A group's size is kept at the index of its first piece and is 0 elsewhere: KRRvK with the
  // kings first gives {2, 0, 2, 0}.
  int k = enc->groupSize[0] =
      uint8_t(kind != 0 ? entry->pawnCounts[0] : entry->kingPairEncoding ? 2 : 3);
  if (both) {
    enc->groupSize[k] = entry->pawnCounts[1];
    k += entry->pawnCounts[1];
  }
  for (int i = k; i < n; i += enc->groupSize[i])
    for (int j = i; j < n && enc->pieceCodes[j] == enc->pieceCodes[i]; j++) enc->groupSize[i]++;

  uint64_t f = 1;
  int free = 64 - k;
  const int lead = enc->groupSize[0];
  bool placed = false, placed2 = !both;
  // Step order places the leading group, step order2 the other pawns, and the remaining steps take
  // the next group in turn. KRRvK with order 0 gives groupFactor[0] = 1, groupFactor[2] = 462 and
  // a size of 462 * 1891 = 873642.
  for (int i = 0; k < n || i == order || i == order2; i++) {
    if (i == order) {
      placed = true;
      enc->groupFactor[0] = uint32_t(f);
      f *= kind == 1   ? PawnFactorFile[lead - 1][slice]
           : kind == 2 ? PawnFactorRank[lead - 1][slice]
           : entry->kingPairEncoding ? 462
                                     : 31332;
    } else if (i == order2) {
      placed2 = true;
      enc->groupFactor[lead] = uint32_t(f);
      f *= subfactor(enc->groupSize[lead], 48 - lead);
    } else {
      enc->groupFactor[k] = uint32_t(f);
      f *= subfactor(enc->groupSize[k], free);
      free -= enc->groupSize[k];
      k += enc->groupSize[k];
    }
    if (i > 2 * TB_PIECES) break;
  }
  // An order nibble that names no place in the radix: a malformed header.
  return placed && placed2 && f <= UINT32_MAX ? f : 0;
}

// The groups after the first k squares: each group sorted and counted as a
// combination of the squares not taken by earlier pieces.
static uint64_t encode_groups(int* p, const TbEncoding* enc, int k, int n, uint64_t idx) {
  while (k < n) {
    const int t = k + enc->groupSize[k];
    // Ascending order gives each set of squares one number. With earlier squares 3 and 7, the
    // group 5, 9 shrinks to 4, 7 and s = C(4,1) + C(7,2) = 4 + 21 = 25.
    std::sort(p + k, p + t);
    uint64_t s = 0;
    for (int i = k; i < t; i++) {
      int skips = 0;
      for (int j = 0; j < k; j++) skips += p[i] > p[j];
      s += Binomial[i - k + 1][p[i] - skips];
    }
    idx += s * enc->groupFactor[k];
    k = t;
  }
  return idx;
}

uint64_t encode_piece(int* p, const TbEncoding* enc, const TbEntry* entry) {
  const int n = entry->totalPieces;
  if (p[0] & 4)
    for (int i = 0; i < n; i++) p[i] ^= 7;
  if (p[0] & 32)
    for (int i = 0; i < n; i++) p[i] ^= 56;

  for (int i = 0; i < n; i++) {
    // The first piece off the diagonal decides the last mirror, and only if it belongs to the
    // leading group; when it comes later the squares stay as they are.
    if (!OffDiag[p[i]]) continue;
    if (OffDiag[p[i]] > 0 && i < (entry->kingPairEncoding ? 2 : 3))
      for (int j = 0; j < n; j++) p[j] = FlipDiag[p[j]];
    break;
  }

  uint64_t idx;
  int k;
  if (entry->kingPairEncoding) {
    const int pair = KKIdx[Triangle[p[0]]][p[1]];
    if (pair < 0) return UINT64_MAX;  // kings side by side: no position of the table
    idx = uint64_t(pair);
    k = 2;
  } else {
    const int s1 = p[1] > p[0];
    const int s2 = (p[2] > p[0]) + (p[2] > p[1]);
    // Four blocks, by how many leading pieces stand on the diagonal before one leaves it, hold
    // 23436, 6944, 784 and 168 numbers, 31332 in all. s1 and s2 close the gaps left by earlier
    // pieces: d4, h8, g7 gives 31164 + 3 * 42 + 6 * 6 + 5 = 31331, the last number.
    if (OffDiag[p[0]])
      idx = Triangle[p[0]] * 63 * 62 + (p[1] - s1) * 62 + (p[2] - s2);
    else if (OffDiag[p[1]])
      idx = 6 * 63 * 62 + Diag[p[0]] * 28 * 62 + Lower[p[1]] * 62 + p[2] - s2;
    else if (OffDiag[p[2]])
      idx = 6 * 63 * 62 + 4 * 28 * 62 + Diag[p[0]] * 7 * 28 + (Diag[p[1]] - s1) * 28 + Lower[p[2]];
    else
      idx = 6 * 63 * 62 + 4 * 28 * 62 + 4 * 7 * 28 + Diag[p[0]] * 7 * 6 + (Diag[p[1]] - s1) * 6 +
            (Diag[p[2]] - s2);
    k = 3;
  }
  idx *= enc->groupFactor[0];
  return encode_groups(p, enc, k, n, idx);
}

static uint64_t encode_pawn(int* p, const TbEncoding* enc, const TbEntry* entry, int kind) {
  const int n = entry->totalPieces;
  const int lead = entry->pawnCounts[0];
  if (p[0] & 4)
    for (int i = 0; i < n; i++) p[i] ^= 7;

  const auto& twist = PawnTwist[kind];
  // This follows the mirror because a pawn's twist differs between the two board halves. p[0]
  // stays put: the caller must have placed the pawn with the smallest Flap there.
  std::sort(p + 1, p + lead, [&](int a, int b) { return twist[a] > twist[b]; });

  uint64_t idx = uint64_t(PawnIdx[kind][lead - 1][Flap[kind][p[0]]]);
  // For file-sliced pawns on a2 and a3, a2 starts at 0 and a3 has twist 45, so idx becomes 45.
  for (int i = 1; i < lead; i++) idx += Binomial[lead - i][twist[p[i]]];
  idx *= enc->groupFactor[0];

  int k = lead;
  if (entry->pawnCounts[1]) {
    const int t = k + entry->pawnCounts[1];
    std::sort(p + k, p + t);
    uint64_t s = 0;
    for (int i = k; i < t; i++) {
      int skips = 0;
      for (int j = 0; j < k; j++) skips += p[i] > p[j];
      // The 8 takes off the first rank, where no pawn stands, which leaves 0 to 47 - lead.
      s += Binomial[i - k + 1][p[i] - skips - 8];
    }
    idx += s * enc->groupFactor[k];
    k = t;
  }
  return encode_groups(p, enc, k, n, idx);
}

uint64_t encode_pawn_f(int* p, const TbEncoding* enc, const TbEntry* entry) {
  return encode_pawn(p, enc, entry, 0);
}

uint64_t encode_pawn_r(int* p, const TbEncoding* enc, const TbEntry* entry) {
  return encode_pawn(p, enc, entry, 1);
}

void tb_piece_squares(const Position* pos, const uint8_t* pieceCodes, int from, int n, bool flip,
                      int* p) {
  for (int i = from; i < n;) {
    const int code = pieceCodes[i];
    // The whole bitboard of a code is stored in one run, so equal codes must be adjacent in
    // pieceCodes.
    Bitboard b = pieces_cp(pos, (code >> 3) ^ int(flip), code & 7);
    if (!b) {  // the material does not match the codes; fill in something harmless
      p[i++] = 0;
      continue;
    }
    while (b && i < n) {
      p[i++] = __builtin_ctzll(b) ^ (flip ? 56 : 0);
      b &= b - 1;
    }
  }
}

int tb_leading_pawns(const Position* pos, const TbEntry* entry, uint8_t leadCode, bool flip,
                     int kind, int* p) {
  const int lead = entry->pawnCounts[0];
  const uint8_t codes[TB_PIECES] = {leadCode, leadCode, leadCode, leadCode,
                                    leadCode, leadCode, leadCode};
  tb_piece_squares(pos, codes, 0, lead, flip, p);
  // Flap folds the files, so the choice still holds after encode_pawn has mirrored the board. A
  // first pawn on e2 gives file slice 3 or rank slice 0.
  for (int i = 1; i < lead; i++)
    if (Flap[kind][p[i]] < Flap[kind][p[0]]) std::swap(p[0], p[i]);
  return kind == 0 ? FileToFile[p[0] & 7] : (p[0] >> 3) - 1;
}
