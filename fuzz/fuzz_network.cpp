// Network files from anywhere, as patches to a valid network so that inputs
// stay small while the file keeps its fixed size: the loader must refuse what
// fails the check without touching the installed network, and a network that
// passes must evaluate positions without faults whatever its weights are.
#include <cstring>
#include <vector>

#include "board/movegen.h"
#include "core/bytes.h"
#include "fuzz_support.h"
#include "fuzz_targets.h"
#include "network_file.h"
#include "nnue/nnue.h"

namespace {

constexpr const char* Positions[] = {
    "startpos moves e2e4 e7e5 g1f3 b8c6",
    "fen r3k2r/p1ppqpb1/bn2pnp1/3PN3/1p2P3/2N2Q1p/PPPBBPPP/R3K2R w KQkq - 0 1",
    "fen 8/2p5/3p4/KP5r/1R3p1k/8/4P1P1/8 w - - 0 1",
    "fen 4k3/8/8/8/8/8/8/4K3 w - - 0 1",
};

const std::vector<uint8_t>& base_image() {
  static const std::vector<uint8_t> image = network_image(random_network(20260101));
  return image;
}

// Evaluates each position, then along a few moves so that the accumulator
// is updated incrementally as well as refreshed.
void evaluate_positions() {
  for (const char* text : Positions) {
    FuzzPosition fp;
    if (!fp.set(text)) fuzz_fail("a fixed position was refused");
    Position* pos = fp.pos;
    pos->st->accumulator.computed = false;
    (void)nnue_evaluate(pos);
    Move played[6];
    int n = 0;
    for (; n < 6; n++) {
      ScoredMove list[MAX_MOVES];
      const ScoredMove* end = generate_legal(pos, list);
      if (end == list) break;
      played[n] = list[(n * 7) % (end - list)].move;
      do_move(pos, played[n]);
      (void)nnue_evaluate(pos);
    }
    while (n > 0) undo_move(pos, played[--n]);
  }
}

}  // namespace

int fuzz_network(const uint8_t* data, size_t size) {
  fuzz_engine_init();
  static std::vector<uint8_t> image = base_image();
  const std::vector<uint8_t>& base = base_image();
  if (size == 0) return 0;

  // Flag bits: 1 = read through a file, 2 = a size one entry short or long.
  const uint8_t flags = data[0];
  struct Patch {
    size_t offset, length;
  };
  std::vector<Patch> patches;
  for (size_t i = 1; i + 5 <= size;) {
    const uint32_t raw = read_le32(data + i);
    const size_t offset = raw % NnueFileSize;
    size_t length = data[i + 4];
    i += 5;
    length = std::min({length, size - i, NnueFileSize - offset});
    memcpy(image.data() + offset, data + i, length);
    patches.push_back({offset, length});
    i += length;
  }

  const size_t fileSize = flags & 2 ? NnueFileSize + (flags & 4 ? 1 : -1) : NnueFileSize;
  bool ok;
  if (flags & 1) {
    std::vector<uint8_t> bytes(image.begin(), image.end());
    bytes.resize(fileSize, 0);
    MemFile file(bytes.data(), bytes.size());
    ok = load_eval_file(file.path());
  } else {
    ok = verify_net(image.data(), fileSize) && init_weights(image.data());
  }
  if (ok != (fileSize == NnueFileSize && verify_net(image.data(), NnueFileSize)))
    fuzz_fail("the loader's answer differs from the file check");
  if (ok) evaluate_positions();

  nnue_free();
  for (const Patch& p : patches) memcpy(image.data() + p.offset, base.data() + p.offset, p.length);
  return 0;
}
