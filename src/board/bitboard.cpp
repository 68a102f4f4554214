/*
 * Fills the global tables from which the board code reads attacks, lines, spans and distances
 * instead of computing them. bitboards_init works in order of dependency: single squares, files
 * and ranks come first, then the distances, which the step attacks and the ray walker need to
 * notice a wrap around the board edge. The magic slider tables follow, and the empty-board slider
 * attacks and line tables are then read through them. Until it has run, the tables are zero and
 * the slider pointers null, so it must finish before any lookup and before other threads read the
 * tables.
 */
#include "board/bitboard.h"

#include <initializer_list>

uint8_t PopCnt16[1 << 16];
uint8_t SquareDistance[64][64];
// The 65th slot belongs to SQ_NONE and stays empty, so a lookup with that square adds no bit.
Bitboard SquareBB[65];
Bitboard FileBB[8];
Bitboard RankBB[8];
// Ranks strictly in front of a rank, as seen by the colour; the rank itself is not included.
Bitboard ForwardRanksBB[2][8];
Bitboard ForwardFileBB[2][64];
Bitboard PawnAttackSpan[2][64];
Bitboard PassedPawnSpan[2][64];
Bitboard PawnAttacks[2][64];
Bitboard PseudoAttacks[8][64];
// Squares exactly the given distance away. Ring 0 stays empty, because the setup skips pairs of
// equal squares.
Bitboard DistanceRingBB[64][8];
// The whole line through two squares, from edge to edge and including both; zero if they share no
// rank, file or diagonal.
Bitboard LineBB[64][64];
// Squares strictly between two aligned squares; zero for neighbours and for squares that share no
// line.
Bitboard BetweenBB[64][64];

Bitboard RookMasks[64], BishopMasks[64];
uint64_t RookMagics[64], BishopMagics[64];
// These pointers own nothing; each points to its square's start inside AttacksTable.
Bitboard* RookAttacks[64];
Bitboard* BishopAttacks[64];
Bitboard AttacksTable[88772];

namespace {

// The multiplier of one square and the index in AttacksTable where its slots begin.
struct MagicInit {
  uint64_t magic;
  int offset;
};

// Fixed-shift magics whose per-square ranges overlap inside one shared table.
constexpr MagicInit RookInit[64] = {
    {0x00280077FFEBFFFEULL, 26304},  // a1
    {0x2004010201097FFFULL, 35520},  // b1
    {0x0010020010053FFFULL, 38592},  // c1
    {0x0040040008004002ULL, 8026},  // d1
    {0x7FD00441FFFFD003ULL, 22196},  // e1
    {0x4020008887DFFFFEULL, 80870},  // f1
    {0x004000888847FFFFULL, 76747},  // g1
    {0x006800FBFF75FFFDULL, 30400},  // h1
    {0x000028010113FFFFULL, 11115},  // a2
    {0x0020040201FCFFFFULL, 18205},  // b2
    {0x007FE80042FFFFE8ULL, 53577},  // c2
    {0x00001800217FFFE8ULL, 62724},  // d2
    {0x00001800073FFFE8ULL, 34282},  // e2
    {0x00001800E05FFFE8ULL, 29196},  // f2
    {0x00001800602FFFE8ULL, 23806},  // g2
    {0x000030002FFFFFA0ULL, 49481},  // h2
    {0x00300018010BFFFFULL, 2410},  // a3
    {0x0003000C0085FFFBULL, 36498},  // b3
    {0x0004000802010008ULL, 24478},  // c3
    {0x0004002020020004ULL, 10074},  // d3
    {0x0001002002002001ULL, 79315},  // e3
    {0x0001001000801040ULL, 51779},  // f3
    {0x0000004040008001ULL, 13586},  // g3
    {0x0000006800CDFFF4ULL, 19323},  // h3
    {0x0040200010080010ULL, 70612},  // a4
    {0x0000080010040010ULL, 83652},  // b4
    {0x0004010008020008ULL, 63110},  // c4
    {0x0000040020200200ULL, 34496},  // d4
    {0x0002008010100100ULL, 84966},  // e4
    {0x0000008020010020ULL, 54341},  // f4
    {0x0000008020200040ULL, 60421},  // g4
    {0x0000820020004020ULL, 86402},  // h4
    {0x00FFFD1800300030ULL, 50245},  // a5
    {0x007FFF7FBFD40020ULL, 76622},  // b5
    {0x003FFFBD00180018ULL, 84676},  // c5
    {0x001FFFDE80180018ULL, 78757},  // d5
    {0x000FFFE0BFE80018ULL, 37346},  // e5
    {0x0001000080202001ULL, 370},  // f5
    {0x0003FFFBFF980180ULL, 42182},  // g5
    {0x0001FFFDFF9000E0ULL, 45385},  // h5
    {0x00FFFEFEEBFFD800ULL, 61659},  // a6
    {0x007FFFF7FFC01400ULL, 12790},  // b6
    {0x003FFFBFE4FFE800ULL, 16762},  // c6
    {0x001FFFF01FC03000ULL, 0},  // d6
    {0x000FFFE7F8BFE800ULL, 38380},  // e6
    {0x0007FFDFDF3FF808ULL, 11098},  // f6
    {0x0003FFF85FFFA804ULL, 21803},  // g6
    {0x0001FFFD75FFA802ULL, 39189},  // h6
    {0x00FFFFD7FFEBFFD8ULL, 58628},  // a7
    {0x007FFF75FF7FBFD8ULL, 44116},  // b7
    {0x003FFF863FBF7FD8ULL, 78357},  // c7
    {0x001FFFBFDFD7FFD8ULL, 44481},  // d7
    {0x000FFFF810280028ULL, 64134},  // e7
    {0x0007FFD7F7FEFFD8ULL, 41759},  // f7
    {0x0003FFFC0C480048ULL, 1394},  // g7
    {0x0001FFFFAFD7FFD8ULL, 40910},  // h7
    {0x00FFFFE4FFDFA3BAULL, 66516},  // a8
    {0x007FFFEF7FF3D3DAULL, 3897},  // b8
    {0x003FFFBFDFEFF7FAULL, 3930},  // c8
    {0x001FFFEFF7FBFC22ULL, 72934},  // d8
    {0x0000020408001001ULL, 72662},  // e8
    {0x0007FFFEFFFF77FDULL, 56325},  // f8
    {0x0003FFFFBF7DFEECULL, 66501},  // g8
    {0x0001FFFF9DFFA333ULL, 14826},  // h8
};
// Offsets point into the same AttacksTable as the rook entries. A magic, its offset and the shift
// belong together: changing one alone can overwrite slots that other squares rely on.
constexpr MagicInit BishopInit[64] = {
    {0x007FBFBFBFBFBFFFULL, 5378},  // a1
    {0x0000A060401007FCULL, 4093},  // b1
    {0x0001004008020000ULL, 4314},  // c1
    {0x0000806004000000ULL, 6587},  // d1
    {0x0000100400000000ULL, 6491},  // e1
    {0x000021C100B20000ULL, 6330},  // f1
    {0x0000040041008000ULL, 5609},  // g1
    {0x00000FB0203FFF80ULL, 22236},  // h1
    {0x0000040100401004ULL, 6106},  // a2
    {0x0000020080200802ULL, 5625},  // b2
    {0x0000004010202000ULL, 16785},  // c2
    {0x0000008060040000ULL, 16817},  // d2
    {0x0000004402000000ULL, 6842},  // e2
    {0x0000000801008000ULL, 7003},  // f2
    {0x000007EFE0BFFF80ULL, 4197},  // g2
    {0x0000000820820020ULL, 7356},  // h2
    {0x0000400080808080ULL, 4602},  // a3
    {0x00021F0100400808ULL, 4538},  // b3
    {0x00018000C06F3FFFULL, 29531},  // c3
    {0x0000258200801000ULL, 45393},  // d3
    {0x0000240080840000ULL, 12420},  // e3
    {0x000018000C03FFF8ULL, 15763},  // f3
    {0x00000A5840208020ULL, 5050},  // g3
    {0x0000020008208020ULL, 4346},  // h3
    {0x0000804000810100ULL, 6074},  // a4
    {0x0001011900802008ULL, 7866},  // b4
    {0x0000804000810100ULL, 32139},  // c4
    {0x000100403C0403FFULL, 57673},  // d4
    {0x00078402A8802000ULL, 55365},  // e4
    {0x0000101000804400ULL, 15818},  // f4
    {0x0000080800104100ULL, 5562},  // g4
    {0x00004004C0082008ULL, 6390},  // h4
    {0x0001010120008020ULL, 7930},  // a5
    {0x000080809A004010ULL, 13329},  // b5
    {0x0007FEFE08810010ULL, 7170},  // c5
    {0x0003FF0F833FC080ULL, 27267},  // d5
    {0x007FE08019003042ULL, 53787},  // e5
    {0x003FFFEFEA003000ULL, 5097},  // f5
    {0x0000101010002080ULL, 6643},  // g5
    {0x0000802005080804ULL, 6138},  // h5
    {0x0000808080A80040ULL, 7418},  // a6
    {0x0000104100200040ULL, 7898},  // b6
    {0x0003FFDF7F833FC0ULL, 42012},  // c6
    {0x0000008840450020ULL, 57350},  // d6
    {0x00007FFC80180030ULL, 22813},  // e6
    {0x007FFFDD80140028ULL, 56693},  // f6
    {0x00020080200A0004ULL, 5818},  // g6
    {0x0000101010100020ULL, 7098},  // h6
    {0x0007FFDFC1805000ULL, 4451},  // a7
    {0x0003FFEFE0C02200ULL, 4709},  // b7
    {0x0000000820806000ULL, 4794},  // c7
    {0x0000000008403000ULL, 13364},  // d7
    {0x0000000100202000ULL, 4570},  // e7
    {0x0000004040802000ULL, 4282},  // f7
    {0x0004010040100400ULL, 14964},  // g7
    {0x00006020601803F4ULL, 4026},  // h7
    {0x0003FFDFDFC28048ULL, 4826},  // a8
    {0x0000000820820020ULL, 7354},  // b8
    {0x0000000008208060ULL, 4848},  // c8
    {0x0000000000808020ULL, 15946},  // d8
    {0x0000000001002020ULL, 14932},  // e8
    {0x0000000401002008ULL, 16588},  // f8
    {0x0000004040404040ULL, 6905},  // g8
    {0x007FFF9FDF7FF813ULL, 16076},  // h8
};

// Steps in square numbers, where a1 is 0 and h8 is 63: 8 is one rank up and 1 is one file to the
// right.
constexpr int RookDirs[4] = {8, 1, -8, -1};
constexpr int BishopDirs[4] = {9, -7, -9, 7};

// Walks each ray square by square up to and including the first occupied square, whatever its
// colour. It is slow and serves only to fill the tables; SquareBB and SquareDistance must be
// ready.
Bitboard sliding_attack(const int dirs[4], Square sq, Bitboard occupied) {
  Bitboard attack = 0;
  for (int i = 0; i < 4; ++i) {
    // A true step has distance 1. From h1 (7), adding 1 gives a2 (8), which is 7 files away, so
    // the ray ends there instead of wrapping.
    for (Square s = sq + dirs[i], prev = sq; s >= 0 && s < 64 && SquareDistance[s][prev] == 1;
         prev = s, s += dirs[i]) {
      attack |= SquareBB[s];
      if (occupied & SquareBB[s]) break;
    }
  }
  return attack;
}

// Computes mask, magic and table pointer for each square, then stores the attacks for each subset
// of the mask. The shift must equal the one used by the matching lookup in bitboard.h.
void init_sliders(const MagicInit init[64], const int dirs[4], Bitboard masks[64],
                  uint64_t magics[64], Bitboard* attacks[64], int shift) {
  for (Square s = 0; s < 64; ++s) {
    magics[s] = init[s].magic;
    attacks[s] = AttacksTable + init[s].offset;
    // A blocker on the last square of a ray changes nothing, so the rim is left out of the mask,
    // except for the rim the slider itself stands on. A rook on a1 keeps a2 to a7 and b1 to g1: 12
    // squares, hence 4096 subsets.
    Bitboard edges = ((Rank1BB | Rank8BB) & ~RankBB[rank_of(s)]) |
                     ((FileABB | FileHBB) & ~FileBB[file_of(s)]);
    Bitboard mask = sliding_attack(dirs, s, 0) & ~edges;
    masks[s] = mask;
    Bitboard b = 0;
    // The body runs before the test so that the empty occupancy is stored too. Subtracting the
    // mask steps through its subsets: for mask 5 the values are 0, 1, 4, 5, then 0 again, which
    // ends the loop.
    do {
      // A slot may be written several times, by this square or another. This works only because
      // the magics let occupancies share a slot when their attacks are equal.
      attacks[s][(b * magics[s]) >> shift] = sliding_attack(dirs, s, b);
      b = (b - mask) & mask;
    } while (b);
  }
}

}  // namespace

void bitboards_init() {
  for (unsigned i = 0; i < (1 << 16); ++i) PopCnt16[i] = uint8_t(__builtin_popcount(i));

  for (Square s = 0; s < 64; ++s) SquareBB[s] = 1ULL << s;
  SquareBB[SQ_NONE] = 0;

  FileBB[0] = FileABB;
  RankBB[0] = Rank1BB;
  for (int i = 1; i < 8; ++i) {
    FileBB[i] = FileBB[i - 1] << 1;
    RankBB[i] = RankBB[i - 1] << 8;
  }

  // Black's sets grow from the bottom, and White's are the complement of the ranks up to and
  // including its own. For r = 1, Black's set for index 2 is ranks 1 and 2, so White's set for
  // index 1 is ranks 3 to 8.
  ForwardRanksBB[BLACK][0] = 0;
  for (Rank r = 0; r < 7; ++r) {
    ForwardRanksBB[BLACK][r + 1] = ForwardRanksBB[BLACK][r] | RankBB[r];
    ForwardRanksBB[WHITE][r] = ~ForwardRanksBB[BLACK][r + 1];
  }
  // The loop stops at index 6, so White's last rank, with nothing in front, is set here.
  ForwardRanksBB[WHITE][7] = 0;

  for (Color c = WHITE; c <= BLACK; ++c)
    for (Square s = 0; s < 64; ++s) {
      // For White on e4 this yields e5 to e8 as the forward file, d5 to d8 and f5 to f8 as the
      // attack span, and all of them together as the passed-pawn span.
      Bitboard fwd = ForwardRanksBB[c][rank_of(s)];
      ForwardFileBB[c][s] = fwd & FileBB[file_of(s)];
      PawnAttackSpan[c][s] = fwd & adjacent_files_bb(file_of(s));
      PassedPawnSpan[c][s] = ForwardFileBB[c][s] | PawnAttackSpan[c][s];
    }

  for (Square s1 = 0; s1 < 64; ++s1)
    for (Square s2 = 0; s2 < 64; ++s2)
      if (s1 != s2) {
        int fd = file_of(s1) > file_of(s2) ? file_of(s1) - file_of(s2) : file_of(s2) - file_of(s1);
        int rd = rank_of(s1) > rank_of(s2) ? rank_of(s1) - rank_of(s2) : rank_of(s2) - rank_of(s1);
        // The larger of the file and rank differences, which is the number of king moves on an
        // empty board: a1 to c2 differs by 2 and 1, so the distance is 2.
        SquareDistance[s1][s2] = uint8_t(fd > rd ? fd : rd);
        DistanceRingBB[s1][SquareDistance[s1][s2]] |= SquareBB[s2];
      }

  // Rows are indexed by piece type. Unused slots are zero and end the inner loop, so a row may
  // hold at most four steps.
  constexpr int steps[7][5] = {{}, {7, 9}, {6, 10, 15, 17}, {}, {}, {}, {1, 7, 8, 9}};
  for (Color c = WHITE; c <= BLACK; ++c)
    for (PieceType pt : {PAWN, KNIGHT, KING})
      for (Square s = 0; s < 64; ++s)
        for (int i = 0; steps[pt][i]; ++i) {
          // Only upward steps are listed; the pass for Black negates them. For pawns the sign is
          // the direction of play, while for knight and king both passes add to the same
          // colourless entry and together give all eight steps.
          Square to = s + (c == WHITE ? steps[pt][i] : -steps[pt][i]);
          // Drops steps that wrap: a knight on h1 (7) plus 10 lands on b3 (17), six files away.
          if (to >= 0 && to < 64 && SquareDistance[s][to] <= 2) {
            if (pt == PAWN) PawnAttacks[c][s] |= SquareBB[to];
            else PseudoAttacks[pt][s] |= SquareBB[to];
          }
        }

  // The shift leaves 64 - 52 = 12 index bits for rooks and 64 - 55 = 9 for bishops.
  init_sliders(RookInit, RookDirs, RookMasks, RookMagics, RookAttacks, 52);
  init_sliders(BishopInit, BishopDirs, BishopMasks, BishopMagics, BishopAttacks, 55);

  // Needs the finished slider tables, since these are lookups with an empty board.
  for (Square s = 0; s < 64; ++s) {
    PseudoAttacks[BISHOP][s] = bishop_attacks(s, 0);
    PseudoAttacks[ROOK][s] = rook_attacks(s, 0);
    PseudoAttacks[QUEEN][s] = PseudoAttacks[BISHOP][s] | PseudoAttacks[ROOK][s];
  }

  for (Square s1 = 0; s1 < 64; ++s1)
    for (PieceType pt : {BISHOP, ROOK})
      for (Square s2 = 0; s2 < 64; ++s2) {
        // Pairs this piece type cannot connect on an empty board are skipped, so their entries
        // stay zero.
        if (!(PseudoAttacks[pt][s1] & SquareBB[s2])) continue;
        // For rooks on a1 and a4 the common squares are a2, a3 and a5 to a8; adding both ends
        // completes the file.
        LineBB[s1][s2] = (PseudoAttacks[pt][s1] & PseudoAttacks[pt][s2]) | SquareBB[s1] | SquareBB[s2];
        // Each square blocks the other's ray, so the common squares are just those in between: a2
        // and a3 for a1 and a4.
        BetweenBB[s1][s2] = attacks_bb(pt, s1, SquareBB[s2]) & attacks_bb(pt, s2, SquareBB[s1]);
      }
}
