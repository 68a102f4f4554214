// Writes the binary seed inputs of the book and network targets into
// fuzz/corpus/<target>/ (the text seeds are written by hand).
// Usage: quelt_fuzz_seeds <corpus directory>
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "board/bitboard.h"
#include "board/notation.h"
#include "board/psqt.h"
#include "book/polybook.h"
#include "fuzz_support.h"
#include "nnue/nnue.h"

namespace {

struct BookMove {
  const char* position;  // "position" arguments
  const char* move;      // Polyglot squares: castling as king takes rook
  int weight;
};

// Packs a coordinate move into 16 bits: destination square in bits 0 to 5, origin in bits 6 to 11,
// promotion code from bit 12. For "e2e4" the squares are 12 and 28, which gives 12 << 6 | 28 =
// 796. A string without a fifth character keeps promotion code 0.
uint16_t poly_move(const char* m) {
  auto sq = [](const char* s) { return (s[1] - '1') * 8 + (s[0] - 'a'); };
  int promo = 0;
  if (m[4]) promo = int(strchr(" nbrq", m[4]) - " nbrq");
  return uint16_t(sq(m + 2) | sq(m) << 6 | promo << 12);
}

// Sets up each position to get its key, then writes 16 bytes per entry: key (8), move (2), weight
// (2) and four zero bytes. Entries keep the order of the list unless sorted is true.
std::vector<uint8_t> book(const std::vector<BookMove>& moves, bool sorted) {
  struct Entry {
    Key key;
    uint16_t move, weight;
  };
  std::vector<Entry> entries;
  for (const BookMove& b : moves) {
    FuzzPosition fp;
    // A position that cannot be set up ends the program, so a book is never written with an entry
    // left out.
    if (!fp.set(b.position)) {
      fprintf(stderr, "bad position %s\n", b.position);
      exit(1);
    }
    entries.push_back({polyglot_key(fp.pos), poly_move(b.move), uint16_t(b.weight)});
  }
  // The sort is stable, so moves that share a key stay in list order: the start position keeps
  // e2e4, d2d4, g1f3.
  if (sorted)
    std::stable_sort(entries.begin(), entries.end(),
                     [](const Entry& a, const Entry& b) { return a.key < b.key; });
  std::vector<uint8_t> out;
  for (const Entry& e : entries) {
    // Polyglot numbers are big-endian; shifting byte by byte gives the same file on any host.
    for (int i = 7; i >= 0; i--) out.push_back(uint8_t(e.key >> (8 * i)));
    out.push_back(uint8_t(e.move >> 8));
    out.push_back(uint8_t(e.move));
    out.push_back(uint8_t(e.weight >> 8));
    out.push_back(uint8_t(e.weight));
    for (int i = 0; i < 4; i++) out.push_back(0);
  }
  return out;
}

// Counts a failed fclose as a write error too, because buffered bytes may only reach the disk at
// that point. fopen creates no directories, so the target's corpus directory must already exist.
void write(const std::string& path, const std::vector<uint8_t>& bytes) {
  FILE* f = fopen(path.c_str(), "wb");
  if (!f || fwrite(bytes.data(), 1, bytes.size(), f) != bytes.size() || fclose(f) != 0) {
    fprintf(stderr, "cannot write %s\n", path.c_str());
    exit(1);
  }
}

// Appends one record. The offset is little-endian, unlike the numbers in the book files. The
// length is a single byte, so bytes may hold at most 255 elements; 256 would be stored as length 0
// with the data still following.
void patch(std::vector<uint8_t>* out, uint32_t offset, const std::vector<uint8_t>& bytes) {
  for (int i = 0; i < 4; i++) out->push_back(uint8_t(offset >> (8 * i)));
  out->push_back(uint8_t(bytes.size()));
  out->insert(out->end(), bytes.begin(), bytes.end());
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    fprintf(stderr, "usage: %s <corpus directory>\n", argv[0]);
    return 2;
  }
  const std::string dir = argv[1];
  fuzz_engine_init();

  // Includes a tie (e7e5 and c7c5 both weigh 8) and a move of weight 0.
  const std::vector<BookMove> opening = {
      {"startpos", "e2e4", 10},
      {"startpos", "d2d4", 6},
      {"startpos", "g1f3", 1},
      {"startpos moves e2e4", "e7e5", 8},
      {"startpos moves e2e4", "c7c5", 8},
      {"startpos moves e2e4 e7e5", "g1f3", 5},
      {"startpos moves e2e4 e7e5 g1f3", "b8c6", 5},
      {"startpos moves e2e4 e7e5 g1f3 b8c6", "f1b5", 3},
      {"startpos moves d2d4", "d7d5", 4},
      {"startpos moves d2d4", "g8f6", 0},
  };
  write(dir + "/book/opening.bin", book(opening, true));
  write(dir + "/book/unsorted.bin", book(opening, false));
  std::vector<uint8_t> partial = book(opening, true);
  // Ten entries make 160 bytes; cutting 5 leaves nine whole entries and 11 bytes of the tenth.
  partial.resize(partial.size() - 5);
  write(dir + "/book/partial_entry.bin", partial);

  // Castling appears as king takes rook (e1h1, e1a1) and as the king's plain two-square step
  // (e1g1). The fifty-move counter of 99 reaches 100 with either king move, and the knight shuffle
  // brings the start position onto the board for the third time.
  const std::vector<BookMove> special = {
      {"fen r3k2r/p1ppqpb1/bn2pnp1/3PN3/1p2P3/2N2Q1p/PPPBBPPP/R3K2R w KQkq - 0 1", "e1h1", 2},
      {"fen r3k2r/p1ppqpb1/bn2pnp1/3PN3/1p2P3/2N2Q1p/PPPBBPPP/R3K2R w KQkq - 0 1", "e1a1", 2},
      {"fen r3k2r/p1ppqpb1/bn2pnp1/3PN3/1p2P3/2N2Q1p/PPPBBPPP/R3K2R w KQkq - 0 1", "e1g1", 2},
      {"fen rnbqkbnr/ppp1p1pp/8/3pPp2/8/8/PPPP1PPP/RNBQKBNR w KQkq f6 0 3", "e5f6", 3},
      {"fen 8/4P3/8/8/8/8/k7/4K3 w - - 0 1", "e7e8q", 3},
      {"fen 8/4P3/8/8/8/8/k7/4K3 w - - 0 1", "e7e8n", 1},
      {"fen 7k/8/8/8/8/8/8/K7 w - - 99 200", "a1a2", 1},
      {"fen 7k/8/8/8/8/8/8/K7 w - - 99 200", "a1b1", 1},
      {"startpos moves g1f3 g8f6 f3g1 f6g8 g1f3 g8f6 f3g1 f6g8", "g1f3", 2},
      {"startpos moves g1f3 g8f6 f3g1 f6g8 g1f3 g8f6 f3g1 f6g8", "e2e4", 1},
  };
  write(dir + "/book/special_moves.bin", book(special, true));

  // Network patches: flag byte, then offset, length, bytes.
  write(dir + "/network/valid.bin", {0});
  write(dir + "/network/valid_file.bin", {1});
  write(dir + "/network/short_file.bin", {3});
  std::vector<uint8_t> p = {0};
  patch(&p, NnueOffsetVersion, {0x17, 0x2f, 0xf3, 0x7a});
  write(dir + "/network/bad_version.bin", p);
  p = {0};
  patch(&p, uint32_t(NnueOffsetH1Biases), {0xff, 0xff, 0xff, 0x7f, 0x00, 0x00, 0x00, 0x80});
  patch(&p, uint32_t(NnueOffsetH2Biases), {0xff, 0xff, 0xff, 0x7f, 0x00, 0x00, 0x00, 0x80});
  patch(&p, uint32_t(NnueOffsetOutBias), {0xff, 0xff, 0xff, 0x7f});
  write(dir + "/network/extreme_biases.bin", p);
  p = {0};
  patch(&p, uint32_t(NnueOffsetFtBiases), std::vector<uint8_t>(64, 0x7f));
  // 255 bytes is the longest run that one record can carry.
  patch(&p, uint32_t(NnueOffsetFtWeights), std::vector<uint8_t>(255, 0x80));
  patch(&p, uint32_t(NnueOffsetH1Weights), std::vector<uint8_t>(255, 0x7f));
  patch(&p, uint32_t(NnueOffsetOutWeights), std::vector<uint8_t>(32, 0x80));
  write(dir + "/network/extreme_weights.bin", p);
  return 0;
}
