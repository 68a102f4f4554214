// The network in floating point, as the trainer sees it: the same shape as
// the engine's integer network, the same clipped activations, and the
// quantisation that turns it into the engine's file.
//
// Scales of the integer inference, which the float network mirrors:
//   feature transformer: int16 = 127 x float, activations clamp to 0..127 (= 0..1)
//   hidden layers: int8 weight = 64 x float, sums shifted right by 6, clamp 0..127
//   output: value = (bias + sum w x h) / 16, so that value = OutputScale x float output
// Header-only: the trainer, the exporter and the tests share it.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "network_file.h"
#include "nnue/nnue.h"
#include "training_data.h"

constexpr int PsqFeatures = 641;        // the king-independent part of each HalfKP index
constexpr float OutputScale = 400.0f;   // engine value units per unit of float output
constexpr float FtQuant = 127.0f;
constexpr float HiddenQuant = 64.0f;
constexpr float OutQuant = OutputScale * 16.0f / 127.0f;
// Float weight bounds that keep the quantised weights within int8.
constexpr float HiddenWeightBound = 127.0f / HiddenQuant;
constexpr float OutWeightBound = 127.0f / OutQuant;

struct FloatNet {
  // Feature transformer, feature-major like the file. `psq` is a factoriser:
  // a row per king-independent feature that every king block shares, learnt
  // from all positions alike and folded into the rows on export.
  std::vector<float> ftWeights = std::vector<float>(size_t(FtInputs) * FtOutputs);
  std::vector<float> psq = std::vector<float>(size_t(PsqFeatures) * FtOutputs);
  std::vector<float> ftBiases = std::vector<float>(FtOutputs);
  std::vector<float> h1Weights = std::vector<float>(L1Inputs * L1Outputs);  // [input][neuron]
  std::vector<float> h1Biases = std::vector<float>(L1Outputs);
  std::vector<float> h2Weights = std::vector<float>(L1Outputs * L2Outputs);  // [input][neuron]
  std::vector<float> h2Biases = std::vector<float>(L2Outputs);
  std::vector<float> outWeights = std::vector<float>(L2Outputs);
  float outBias = 0;

  // Every parameter array, in one fixed order (checkpoints, optimiser state).
  template <typename F>
  void for_each_array(F&& f) {
    f(ftWeights.data(), ftWeights.size());
    f(psq.data(), psq.size());
    f(ftBiases.data(), ftBiases.size());
    f(h1Weights.data(), h1Weights.size());
    f(h1Biases.data(), h1Biases.size());
    f(h2Weights.data(), h2Weights.size());
    f(h2Biases.data(), h2Biases.size());
    f(outWeights.data(), outWeights.size());
    f(&outBias, 1);
  }
};

inline float clamp01(float x) { return x < 0 ? 0 : x > 1 ? 1 : x; }

inline void init_random(FloatNet* net, uint64_t seed) {
  std::mt19937_64 rng(seed);
  auto normal = [&rng](std::vector<float>& v, float sd) {
    std::normal_distribution<float> d(0, sd);
    for (float& x : v) x = d(rng);
  };
  // Rows of king-dependent features start at zero: the network begins as a
  // plain piece-square network and learns king-specific corrections.
  std::fill(net->ftWeights.begin(), net->ftWeights.end(), 0.0f);
  normal(net->psq, 0.05f);
  std::fill(net->ftBiases.begin(), net->ftBiases.end(), 0.5f);
  normal(net->h1Weights, 1.0f / std::sqrt(float(L1Inputs)));
  std::fill(net->h1Biases.begin(), net->h1Biases.end(), 0.5f);
  normal(net->h2Weights, 1.0f / std::sqrt(float(L1Outputs)));
  std::fill(net->h2Biases.begin(), net->h2Biases.end(), 0.5f);
  normal(net->outWeights, 0.1f);
  net->outBias = 0;
}

// Keeps the weights where their quantised form fits.
inline void clip_weights(FloatNet* net) {
  for (float& w : net->h1Weights) w = std::clamp(w, -HiddenWeightBound, HiddenWeightBound);
  for (float& w : net->h2Weights) w = std::clamp(w, -HiddenWeightBound, HiddenWeightBound);
  for (float& w : net->outWeights) w = std::clamp(w, -OutWeightBound, OutWeightBound);
}

// Puts the hidden and output weights on their quantisation grid. Rounding
// these coarse weights shifts every neuron by an amount that depends on its
// inputs' means, which adds up to a bias of the whole evaluation; the
// trainer snaps them for its last epochs and lets the biases and the
// feature transformer absorb the change.
inline void snap_weights(FloatNet* net) {
  for (float& w : net->h1Weights) w = std::round(w * HiddenQuant) / HiddenQuant;
  for (float& w : net->h2Weights) w = std::round(w * HiddenQuant) / HiddenQuant;
  for (float& w : net->outWeights) w = std::round(w * OutQuant) / OutQuant;
  clip_weights(net);
}

// Folds the factoriser into the feature-transformer rows and puts rows and
// biases on their grid. The rounding of about thirty rows per accumulator is
// noise that the layers above amplify; after this the trainer keeps the
// feature transformer fixed and lets those layers adapt to it.
inline void snap_feature_transformer(FloatNet* net) {
  for (size_t f = 0; f < size_t(FtInputs); f++)
    for (int j = 0; j < FtOutputs; j++) {
      float& w = net->ftWeights[f * FtOutputs + j];
      w = std::round((w + net->psq[(f % PsqFeatures) * FtOutputs + j]) * FtQuant) / FtQuant;
    }
  std::fill(net->psq.begin(), net->psq.end(), 0.0f);
  for (float& b : net->ftBiases) b = std::round(b * FtQuant) / FtQuant;
}

// The float network's evaluation of one position, in engine value units for
// the side to move.
inline float float_evaluate(const FloatNet& net, const RecordFeatures& f) {
  float x[L1Inputs];
  for (int p = 0; p < 2; p++) {
    float acc[FtOutputs];
    for (int j = 0; j < FtOutputs; j++) acc[j] = net.ftBiases[j];
    for (int n = 0; n < f.count[p]; n++) {
      const float* w = &net.ftWeights[size_t(f.index[p][n]) * FtOutputs];
      const float* q = &net.psq[size_t(f.index[p][n] % PsqFeatures) * FtOutputs];
      for (int j = 0; j < FtOutputs; j++) acc[j] += w[j] + q[j];
    }
    for (int j = 0; j < FtOutputs; j++) x[p * FtOutputs + j] = clamp01(acc[j]);
  }
  float h1[L1Outputs], h2[L2Outputs];
  for (int k = 0; k < L1Outputs; k++) h1[k] = net.h1Biases[k];
  for (int i = 0; i < L1Inputs; i++)
    for (int k = 0; k < L1Outputs; k++) h1[k] += x[i] * net.h1Weights[i * L1Outputs + k];
  for (int k = 0; k < L1Outputs; k++) h1[k] = clamp01(h1[k]);
  for (int k = 0; k < L2Outputs; k++) h2[k] = net.h2Biases[k];
  for (int i = 0; i < L1Outputs; i++)
    for (int k = 0; k < L2Outputs; k++) h2[k] += h1[i] * net.h2Weights[i * L2Outputs + k];
  float y = net.outBias;
  for (int k = 0; k < L2Outputs; k++) y += clamp01(h2[k]) * net.outWeights[k];
  return y * OutputScale;
}

template <typename T>
T quantise(double x, double lo, double hi) {
  return T(std::lround(std::clamp(x, lo, hi)));
}

// The engine's weights for a float network.
inline NetworkWeights quantise_network(const FloatNet& net) {
  NetworkWeights q;
  for (int j = 0; j < FtOutputs; j++)
    q.ftBiases[j] = quantise<int16_t>(net.ftBiases[j] * FtQuant, -32767, 32767);
  for (size_t f = 0; f < size_t(FtInputs); f++)
    for (int j = 0; j < FtOutputs; j++) {
      const double w = net.ftWeights[f * FtOutputs + j] + net.psq[(f % PsqFeatures) * FtOutputs + j];
      q.ftWeights[f * FtOutputs + j] = quantise<int16_t>(w * FtQuant, -32767, 32767);
    }
  // The engine floors the shifted sums; half a step in the bias rounds them.
  const double half = HiddenQuant / 2;
  for (int k = 0; k < L1Outputs; k++) {
    q.h1Biases[k] = quantise<int32_t>(net.h1Biases[k] * FtQuant * HiddenQuant + half, -1e9, 1e9);
    for (int i = 0; i < L1Inputs; i++)  // the file holds one row per neuron
      q.h1Weights[k * L1Inputs + i] =
          quantise<int8_t>(net.h1Weights[i * L1Outputs + k] * HiddenQuant, -127, 127);
  }
  for (int k = 0; k < L2Outputs; k++) {
    q.h2Biases[k] = quantise<int32_t>(net.h2Biases[k] * FtQuant * HiddenQuant + half, -1e9, 1e9);
    for (int i = 0; i < L1Outputs; i++)
      q.h2Weights[k * L1Outputs + i] =
          quantise<int8_t>(net.h2Weights[i * L2Outputs + k] * HiddenQuant, -127, 127);
  }
  q.outBias = quantise<int32_t>(double(net.outBias) * OutputScale * 16, -1e9, 1e9);
  for (int k = 0; k < L2Outputs; k++)
    q.outWeights[k] = quantise<int8_t>(net.outWeights[k] * OutQuant, -127, 127);
  return q;
}

// The float network of an engine file (the factoriser empty): so that
// training can go on from a shipped network.
inline void dequantise_network(const NetworkWeights& q, FloatNet* net) {
  for (int j = 0; j < FtOutputs; j++) net->ftBiases[j] = q.ftBiases[j] / FtQuant;
  for (size_t i = 0; i < q.ftWeights.size(); i++) net->ftWeights[i] = q.ftWeights[i] / FtQuant;
  std::fill(net->psq.begin(), net->psq.end(), 0.0f);
  const double half = HiddenQuant / 2;
  for (int k = 0; k < L1Outputs; k++) {
    net->h1Biases[k] = float((q.h1Biases[k] - half) / (FtQuant * HiddenQuant));
    for (int i = 0; i < L1Inputs; i++)
      net->h1Weights[i * L1Outputs + k] = q.h1Weights[k * L1Inputs + i] / HiddenQuant;
  }
  for (int k = 0; k < L2Outputs; k++) {
    net->h2Biases[k] = float((q.h2Biases[k] - half) / (FtQuant * HiddenQuant));
    for (int i = 0; i < L1Outputs; i++)
      net->h2Weights[i * L2Outputs + k] = q.h2Weights[k * L1Outputs + i] / HiddenQuant;
  }
  net->outBias = float(q.outBias / (OutputScale * 16.0));
  for (int k = 0; k < L2Outputs; k++) net->outWeights[k] = q.outWeights[k] / OutQuant;
}

// Reads the weights back from a network file image (of verified shape).
inline NetworkWeights network_from_image(const uint8_t* data) {
  NetworkWeights q;
  const uint8_t* p = data + NnueOffsetFtBiases;
  auto i16 = [&p] {
    const int16_t v = int16_t(read_le16(p));
    p += 2;
    return v;
  };
  auto i32 = [&p] {
    const int32_t v = int32_t(read_le32(p));
    p += 4;
    return v;
  };
  for (auto& v : q.ftBiases) v = i16();
  for (auto& v : q.ftWeights) v = i16();
  p += 4;
  for (auto& v : q.h1Biases) v = i32();
  for (auto& v : q.h1Weights) v = int8_t(*p++);
  for (auto& v : q.h2Biases) v = i32();
  for (auto& v : q.h2Weights) v = int8_t(*p++);
  q.outBias = i32();
  for (auto& v : q.outWeights) v = int8_t(*p++);
  return q;
}

// The file image with our own description text.
inline std::vector<uint8_t> export_image(const FloatNet& net, const std::string& description) {
  std::vector<uint8_t> image = network_image(quantise_network(net));
  std::string text = description.substr(0, NnueDescriptionLength);
  text.resize(NnueDescriptionLength, ' ');
  memcpy(image.data() + NnueOffsetDescription, text.data(), NnueDescriptionLength);
  return image;
}

// --- float checkpoints ---------------------------------------------------------

constexpr char CheckpointMagic[8] = {'Q', 'L', 'T', 'F', 'N', 'E', 'T', '1'};

// Writes to PATH.tmp and renames it: a crash never leaves half a file under
// the final name.
inline bool write_atomically(const std::string& path, const void* data, size_t size) {
  const std::string tmp = path + ".tmp";
  FILE* f = fopen(tmp.c_str(), "wb");
  if (!f) return false;
  bool ok = fwrite(data, 1, size, f) == size;
  ok = fflush(f) == 0 && ok;
  ok = fclose(f) == 0 && ok;
  if (ok) ok = rename(tmp.c_str(), path.c_str()) == 0;
  if (!ok) remove(tmp.c_str());
  return ok;
}

inline bool save_checkpoint(const std::string& path, FloatNet& net) {
  std::vector<uint8_t> bytes(CheckpointMagic, CheckpointMagic + 8);
  net.for_each_array([&bytes](const float* p, size_t n) {
    const uint8_t* b = reinterpret_cast<const uint8_t*>(p);
    bytes.insert(bytes.end(), b, b + n * sizeof(float));
  });
  return write_atomically(path, bytes.data(), bytes.size());
}

// A whole file's bytes; false when it cannot be opened or read.
inline bool read_whole_file(const std::string& path, std::vector<uint8_t>* bytes) {
  FILE* f = fopen(path.c_str(), "rb");
  if (!f) return false;
  bytes->clear();
  uint8_t buffer[1 << 16];
  for (size_t n; (n = fread(buffer, 1, sizeof buffer, f)) > 0;) bytes->insert(bytes->end(), buffer, buffer + n);
  const bool ok = !ferror(f);
  fclose(f);
  return ok;
}

// Loads a float checkpoint or an engine network file; an error message, or
// empty on success.
inline std::string load_network(const std::string& path, FloatNet* net) {
  std::vector<uint8_t> bytes;
  if (!read_whole_file(path, &bytes)) return path + ": cannot open";
  if (bytes.size() >= 8 && memcmp(bytes.data(), CheckpointMagic, 8) == 0) {
    size_t expected = 8;
    net->for_each_array([&expected](float*, size_t n) { expected += n * sizeof(float); });
    if (bytes.size() != expected) return path + ": checkpoint of the wrong size (truncated?)";
    size_t off = 8;
    net->for_each_array([&](float* p, size_t n) {
      memcpy(p, bytes.data() + off, n * sizeof(float));
      off += n * sizeof(float);
    });
    return "";
  }
  if (verify_net(bytes.data(), bytes.size())) {
    dequantise_network(network_from_image(bytes.data()), net);
    return "";
  }
  return path + ": neither a float checkpoint nor a network file of the engine's shape";
}
