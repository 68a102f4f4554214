// Writing network files: the weights of a network in the file's own order
// and layout, random or given weights, and the byte image of the file.
// Header-only so that the tool, the tests and the benchmarks share it.
#pragma once

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <type_traits>
#include <vector>

#include "core/bytes.h"
#include "nnue/nnue.h"

// Every array in file order; the hidden weights row by row, one row per
// neuron (row k, element i is the weight of input i on neuron k).
struct NetworkWeights {
  std::vector<int16_t> ftBiases = std::vector<int16_t>(FtOutputs);
  std::vector<int16_t> ftWeights = std::vector<int16_t>(size_t(FtInputs) * FtOutputs);
  std::vector<int32_t> h1Biases = std::vector<int32_t>(L1Outputs);
  std::vector<int8_t> h1Weights = std::vector<int8_t>(L1Outputs * L1Inputs);
  std::vector<int32_t> h2Biases = std::vector<int32_t>(L2Outputs);
  std::vector<int8_t> h2Weights = std::vector<int8_t>(L2Outputs * L1Outputs);
  int32_t outBias = 0;
  std::vector<int8_t> outWeights = std::vector<int8_t>(L2Outputs);
};

// Closed ranges for random weights. The defaults give a network whose layers
// are neither mostly dead nor mostly saturated, so that speed measurements
// see a realistic share of non-zero inputs.
struct RandomRanges {
  int ftBias[2] = {-32, 96};
  int ftWeight[2] = {-40, 40};
  int h1Bias[2] = {-1024, 2048};
  int h1Weight[2] = {-8, 8};
  int h2Bias[2] = {0, 2048};
  int h2Weight[2] = {-16, 16};
  int outBias[2] = {-2000, 2000};
  int outWeight[2] = {-24, 24};
};

// The widest ranges: 16-bit accumulators wrap, hidden sums span far beyond
// the clamp, and every byte value of a weight occurs. Biases stay within
// +-2^30 so that no 32-bit sum can overflow.
inline RandomRanges extreme_ranges() {
  RandomRanges r;
  r.ftBias[0] = r.ftWeight[0] = -32768;
  r.ftBias[1] = r.ftWeight[1] = 32767;
  r.h1Weight[0] = r.h2Weight[0] = r.outWeight[0] = -128;
  r.h1Weight[1] = r.h2Weight[1] = r.outWeight[1] = 127;
  r.h1Bias[0] = r.h2Bias[0] = r.outBias[0] = -(1 << 30);
  r.h1Bias[1] = r.h2Bias[1] = r.outBias[1] = 1 << 30;
  return r;
}

inline NetworkWeights random_network(uint64_t seed, const RandomRanges& r = RandomRanges()) {
  NetworkWeights net;
  std::mt19937_64 rng(seed);
  auto fill = [&rng](auto& v, const int range[2]) {
    std::uniform_int_distribution<int64_t> d(range[0], range[1]);
    for (auto& x : v) x = static_cast<std::remove_reference_t<decltype(x)>>(d(rng));
  };
  fill(net.ftBiases, r.ftBias);
  fill(net.ftWeights, r.ftWeight);
  fill(net.h1Biases, r.h1Bias);
  fill(net.h1Weights, r.h1Weight);
  fill(net.h2Biases, r.h2Bias);
  fill(net.h2Weights, r.h2Weight);
  std::uniform_int_distribution<int64_t> ob(r.outBias[0], r.outBias[1]);
  net.outBias = int32_t(ob(rng));
  fill(net.outWeights, r.outWeight);
  return net;
}

// The complete file image, little-endian throughout.
inline std::vector<uint8_t> network_image(const NetworkWeights& net) {
  std::vector<uint8_t> out(NnueFileSize);
  uint8_t* p = out.data();
  auto u32 = [&p](uint32_t v) {
    write_le32(p, v);
    p += 4;
  };
  auto i16 = [&p](int16_t v) {
    write_le16(p, uint16_t(v));
    p += 2;
  };
  auto bytes = [&p](const std::vector<int8_t>& v) {
    for (int8_t x : v) *p++ = uint8_t(x);
  };
  u32(NnueVersion);
  u32(NnueNetHash);
  u32(NnueDescriptionLength);
  std::string text = "Quelt test network: HalfKP(Friend)[41024->256x2]->32->32->1";
  text.resize(NnueDescriptionLength, ' ');
  p = std::copy(text.begin(), text.end(), p);
  u32(NnueFtHash);
  for (int16_t v : net.ftBiases) i16(v);
  for (int16_t v : net.ftWeights) i16(v);
  u32(NnueHiddenHash);
  for (int32_t v : net.h1Biases) u32(uint32_t(v));
  bytes(net.h1Weights);
  for (int32_t v : net.h2Biases) u32(uint32_t(v));
  bytes(net.h2Weights);
  u32(uint32_t(net.outBias));
  bytes(net.outWeights);
  return out;
}

inline bool write_file(const std::string& path, const std::vector<uint8_t>& bytes) {
  FILE* f = fopen(path.c_str(), "wb");
  if (!f) return false;
  const bool ok = fwrite(bytes.data(), 1, bytes.size(), f) == bytes.size();
  return fclose(f) == 0 && ok;
}

inline bool write_network(const std::string& path, const NetworkWeights& net) {
  return write_file(path, network_image(net));
}

// Given weights as text: whitespace-separated decimal integers in the file's
// order (feature-transformer biases and weights, hidden-1 biases and rows,
// hidden-2 biases and rows, output bias, output weights); "#" starts a
// comment that runs to the end of the line. Fails with a message on too few
// or too many numbers, or one outside its type's range.
inline bool read_weights_text(const char* path, NetworkWeights* net, std::string* error) {
  FILE* f = fopen(path, "r");
  if (!f) {
    *error = std::string("cannot open ") + path;
    return false;
  }
  std::string text;
  char buffer[1 << 16];
  for (size_t n; (n = fread(buffer, 1, sizeof buffer, f)) > 0;) text.append(buffer, n);
  fclose(f);

  const char* p = text.c_str();
  size_t count = 0;
  auto skip_space = [&p] {
    for (;;) {
      while (*p == ' ' || *p == '\t' || *p == '\r' || *p == '\n') p++;
      if (*p != '#') break;
      while (*p && *p != '\n') p++;
    }
  };
  auto next = [&](long long lo, long long hi, long long* v) {
    skip_space();
    char* end;
    errno = 0;
    *v = strtoll(p, &end, 10);
    if (end == p || errno || *v < lo || *v > hi) {
      *error = !*p        ? "only " + std::to_string(count) + " numbers"
               : end == p ? "not a number after number " + std::to_string(count)
                          : "number " + std::to_string(count + 1) + " is out of range";
      return false;
    }
    p = end;
    count++;
    return true;
  };
  auto fill = [&](auto& v, long long lo, long long hi) {
    long long x;
    for (auto& e : v) {
      if (!next(lo, hi, &x)) return false;
      e = static_cast<std::remove_reference_t<decltype(e)>>(x);
    }
    return true;
  };
  long long ob;
  if (!fill(net->ftBiases, INT16_MIN, INT16_MAX) || !fill(net->ftWeights, INT16_MIN, INT16_MAX) ||
      !fill(net->h1Biases, INT32_MIN, INT32_MAX) || !fill(net->h1Weights, INT8_MIN, INT8_MAX) ||
      !fill(net->h2Biases, INT32_MIN, INT32_MAX) || !fill(net->h2Weights, INT8_MIN, INT8_MAX) ||
      !next(INT32_MIN, INT32_MAX, &ob) || !fill(net->outWeights, INT8_MIN, INT8_MAX))
    return false;
  net->outBias = int32_t(ob);
  skip_space();
  if (*p) {
    *error = "more than the " + std::to_string(count) + " numbers of a network";
    return false;
  }
  return true;
}
