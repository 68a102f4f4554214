// Writes a network file of the engine's format from random or given weights.
//
//   make_network [--seed N] [--extreme] OUTPUT
//   make_network --weights FILE OUTPUT
//
// Random weights come from a seeded generator, so the same seed always gives
// the same file; --extreme spreads them over the full range of each type.
// --weights reads the numbers as text in the file's order (see
// read_weights_text in network_file.h).
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "network_file.h"

namespace {

int usage() {
  fputs(
      "usage: make_network [--seed N] [--extreme] OUTPUT\n"
      "       make_network --weights FILE OUTPUT\n",
      stderr);
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  uint64_t seed = 1;
  bool extreme = false;
  const char* weights = nullptr;
  const char* output = nullptr;
  for (int i = 1; i < argc; i++) {
    if (!strcmp(argv[i], "--seed") && i + 1 < argc) {
      char* end;
      seed = strtoull(argv[++i], &end, 10);
      if (*end) return usage();
    } else if (!strcmp(argv[i], "--extreme")) {
      extreme = true;
    } else if (!strcmp(argv[i], "--weights") && i + 1 < argc) {
      weights = argv[++i];
    } else if (argv[i][0] == '-' || output) {
      return usage();
    } else {
      output = argv[i];
    }
  }
  if (!output || (weights && extreme)) return usage();

  NetworkWeights net;
  if (weights) {
    std::string error;
    if (!read_weights_text(weights, &net, &error)) {
      fprintf(stderr, "make_network: %s: %s\n", weights, error.c_str());
      return 1;
    }
  } else {
    net = random_network(seed, extreme ? extreme_ranges() : RandomRanges());
  }
  if (!write_network(output, net)) {
    fprintf(stderr, "make_network: cannot write %s\n", output);
    return 1;
  }
  return 0;
}
