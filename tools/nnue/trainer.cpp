// Trains the engine's network shape on our own self-play data.
//
//   quelt-train --data FILE|DIR... --out DIR [--epochs E] [--batch B] [--lr LR]
//               [--gamma G] [--lambda L] [--threads T] [--init NET] [--seed S]
//
// Loss: squared error between the win probabilities of the network's output
// and of a blend of the search score (weight lambda) and the game's result.
// Mini-batches are split over the threads, each with its own gradients;
// the feature transformer touches only the rows of active features, and
// Adam updates only the rows a batch touched. Each epoch a different random
// half of the positions is reflected left to right, which doubles what the
// king-specific rows see (--no-mirror turns it off).
//
// In the last --snap-epochs epochs (default 2) the feature transformer, and
// in the very last one also the hidden and output weights, stay fixed on
// their quantisation grid, so that the exported network evaluates as the
// trained one does.
//
// Writes DIR/last.qnet after every epoch, DIR/final.qnet (the finished
// network, all weights on their grid) at the end, and a table of the losses
// in DIR/loss.txt. Ctrl-C stops
// after the current batch and saves DIR/last.qnet for --init.
#include <dirent.h>
#include <signal.h>
#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <numeric>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "float_net.h"
#include "training_data.h"

namespace {

constexpr float SigmoidScale = 400.0f;  // engine value units of one logistic unit

struct Options {
  std::vector<std::string> data;
  std::string out;
  std::string init;
  int epochs = 6;
  int snapEpochs = 2;  // last epochs with weights fixed on their quantisation grid
  int batch = 2048;  // larger batches leave too few steps on a few million positions
  float lr = 1e-3f;
  float gamma = 0.6f;
  float lambda = 1.0f;  // 0.75 played far worse on a million positions: results are noisy
  int threads = 6;
  double valFraction = 0.02;
  uint64_t seed = 1;
  long long maxPositions = 0;
  float kingLr = 0.05f;  // learning-rate factor of the king-specific rows: they see little data
  bool mirror = true;  // train on a random half of the positions reflected left to right
};

volatile sig_atomic_t stopRequested = 0;
void on_stop(int) { stopRequested = 1; }

uint64_t mix(uint64_t x) {
  x += 0x9E3779B97F4A7C15ull;
  x = (x ^ (x >> 30)) * 0xBF58476D1CE4E5B9ull;
  x = (x ^ (x >> 27)) * 0x94D049BB133111EBull;
  return x ^ (x >> 31);
}

float sigmoid(float x) { return 1.0f / (1.0f + std::exp(-x)); }

// The factor by which the hybrid evaluation scales the network's output,
// (non-pawn material / 32 + 1024) / 1024.
float hybrid_factor(const PackedPosition& r) {
  static constexpr int MgValue[8] = {0, 0, KnightValueMg, BishopValueMg, RookValueMg, QueenValueMg, 0, 0};
  int npm = 0, n = 0;
  for (uint64_t b = r.occupied; b; b &= b - 1, n++) npm += MgValue[type_of_piece(packed_piece(r, n))];
  return (npm / 32 + 1024) / 1024.0f;
}

bool hybridScale = true;

// Training target in win probability. The score is divided by the hybrid
// factor, so that the engine's scaled network output in the hybrid mode is
// on the scale of its classical evaluation, which it mixes with.
float target_of(const PackedPosition& r, float lambda) {
  float value = r.score * float(PawnValueEg) / 100.0f;  // centipawns to engine units
  if (hybridScale) value /= hybrid_factor(r);
  return lambda * sigmoid(value / SigmoidScale) + (1 - lambda) * (r.result + 1) * 0.5f;
}

// One thread's gradients. Feature-transformer rows are dense but only the
// touched ones are ever read or cleared.
struct Gradients {
  std::vector<float> ft = std::vector<float>(size_t(FtInputs) * FtOutputs);
  std::vector<uint8_t> touched = std::vector<uint8_t>(FtInputs);
  std::vector<float> psq = std::vector<float>(size_t(PsqFeatures) * FtOutputs);
  std::vector<uint8_t> psqTouched = std::vector<uint8_t>(PsqFeatures);
  std::vector<float> ftBiases = std::vector<float>(FtOutputs);
  std::vector<float> h1Weights = std::vector<float>(L1Inputs * L1Outputs);
  std::vector<float> h1Biases = std::vector<float>(L1Outputs);
  std::vector<float> h2Weights = std::vector<float>(L1Outputs * L2Outputs);
  std::vector<float> h2Biases = std::vector<float>(L2Outputs);
  std::vector<float> outWeights = std::vector<float>(L2Outputs);
  float outBias = 0;
  double loss = 0;

  void clear_dense() {
    for (auto* v : {&ftBiases, &h1Weights, &h1Biases, &h2Weights, &h2Biases, &outWeights})
      std::fill(v->begin(), v->end(), 0.0f);
    outBias = 0;
    loss = 0;
  }
};

// a += w + q over one accumulator. Kept apart with unaliased pointers: inlined
// into the loop over features, the compiler turned it into slow gathers.
[[gnu::noinline]] void add_row(float* __restrict a, const float* __restrict w,
                               const float* __restrict q) {
  for (int j = 0; j < FtOutputs; j++) a[j] += w[j] + q[j];
}

// Forward and backward pass of one position; adds its gradients to g and
// returns its loss. With g null only the loss is computed; without ftGrads the
// feature transformer (frozen on its grid) gets none.
double train_position(const FloatNet& net, const PackedPosition& r, float lambda, Gradients* g,
                      bool mirror = false, bool ftGrads = true) {
  RecordFeatures f;
  record_features(r, &f, mirror);
  alignas(64) float acc[2][FtOutputs];
  alignas(64) float x[L1Inputs];
  for (int p = 0; p < 2; p++) {
    float* a = acc[p];
    memcpy(a, net.ftBiases.data(), sizeof acc[p]);
    for (int n = 0; n < f.count[p]; n++) {
      const float* w = &net.ftWeights[size_t(f.index[p][n]) * FtOutputs];
      const float* q = &net.psq[size_t(f.index[p][n] % PsqFeatures) * FtOutputs];
      add_row(a, w, q);
    }
    for (int j = 0; j < FtOutputs; j++) x[p * FtOutputs + j] = clamp01(a[j]);
  }
  alignas(64) float z1[L1Outputs], h1[L1Outputs], z2[L2Outputs], h2[L2Outputs];
  memcpy(z1, net.h1Biases.data(), sizeof z1);
  for (int i = 0; i < L1Inputs; i++) {
    if (x[i] == 0) continue;
    const float* w = &net.h1Weights[i * L1Outputs];
    for (int k = 0; k < L1Outputs; k++) z1[k] += x[i] * w[k];
  }
  for (int k = 0; k < L1Outputs; k++) h1[k] = clamp01(z1[k]);
  memcpy(z2, net.h2Biases.data(), sizeof z2);
  for (int i = 0; i < L1Outputs; i++) {
    const float* w = &net.h2Weights[i * L2Outputs];
    for (int k = 0; k < L2Outputs; k++) z2[k] += h1[i] * w[k];
  }
  float y = net.outBias;
  for (int k = 0; k < L2Outputs; k++) {
    h2[k] = clamp01(z2[k]);
    y += h2[k] * net.outWeights[k];
  }
  const float t = target_of(r, lambda);
  const float p = sigmoid(y * OutputScale / SigmoidScale);
  const double loss = double(p - t) * (p - t);
  if (!g) return loss;

  // Backward. A clamped unit passes a gradient only inside its open range.
  const float gy = 2 * (p - t) * p * (1 - p) * OutputScale / SigmoidScale;
  alignas(64) float d2[L2Outputs], d1[L1Outputs], dx[L1Inputs];
  g->outBias += gy;
  for (int k = 0; k < L2Outputs; k++) {
    g->outWeights[k] += gy * h2[k];
    d2[k] = z2[k] > 0 && z2[k] < 1 ? gy * net.outWeights[k] : 0;
  }
  for (int k = 0; k < L2Outputs; k++) g->h2Biases[k] += d2[k];
  for (int i = 0; i < L1Outputs; i++) {
    const float* w = &net.h2Weights[i * L2Outputs];
    float* gw = &g->h2Weights[i * L2Outputs];
    float s = 0;
    for (int k = 0; k < L2Outputs; k++) {
      gw[k] += h1[i] * d2[k];
      s += w[k] * d2[k];
    }
    d1[i] = z1[i] > 0 && z1[i] < 1 ? s : 0;
  }
  for (int k = 0; k < L1Outputs; k++) g->h1Biases[k] += d1[k];
  // An input cut at zero adds nothing to the weight gradients, and only an
  // input inside its open range passes a gradient on to the accumulator.
  for (int i = 0; i < L1Inputs; i++) {
    dx[i] = 0;
    if (x[i] == 0) continue;
    float* gw = &g->h1Weights[i * L1Outputs];
    for (int k = 0; k < L1Outputs; k++) gw[k] += x[i] * d1[k];
    if (!ftGrads || x[i] == 1) continue;
    const float* w = &net.h1Weights[i * L1Outputs];
    float s = 0;
    for (int k = 0; k < L1Outputs; k++) s += w[k] * d1[k];
    dx[i] = s;
  }
  if (!ftGrads) return loss;
  for (int p2 = 0; p2 < 2; p2++) {
    const float* d = dx + p2 * FtOutputs;
    for (int j = 0; j < FtOutputs; j++) g->ftBiases[j] += d[j];
    for (int n = 0; n < f.count[p2]; n++) {
      const int32_t fi = f.index[p2][n];
      float* gw = &g->ft[size_t(fi) * FtOutputs];
      float* gq = &g->psq[size_t(fi % PsqFeatures) * FtOutputs];
      for (int j = 0; j < FtOutputs; j++) {
        gw[j] += d[j];
        gq[j] += d[j];
      }
      g->touched[fi] = 1;
      g->psqTouched[fi % PsqFeatures] = 1;
    }
  }
  return loss;
}

struct Adam {
  float lr = 1e-3f, beta1 = 0.9f, beta2 = 0.999f, eps = 1e-8f;
  long long step = 0;
  float c1 = 1, c2 = 1;  // bias corrections of the current step
  void next_step() {
    step++;
    c1 = 1 - std::pow(beta1, float(step));
    c2 = 1 - std::pow(beta2, float(step));
  }
  // Updates n parameters in a row with gradients g * scale, written so that
  // the compiler can vectorise it.
  void update_row(float* __restrict w, float* __restrict m, float* __restrict v,
                  const float* __restrict g, float scale, int n) const {
    const float b1 = beta1, b2 = beta2, rate = lr, k1 = c1, k2 = c2, e = eps;
    for (int j = 0; j < n; j++) {
      const float gj = g[j] * scale;
      m[j] = b1 * m[j] + (1 - b1) * gj;
      v[j] = b2 * v[j] + (1 - b2) * gj * gj;
      w[j] -= rate * (m[j] / k1) / (std::sqrt(v[j] / k2) + e);
    }
  }
};

// Optimiser state: first and second moments of every parameter.
struct Moments {
  FloatNet m, v;
  Moments() {
    for (FloatNet* n : {&m, &v}) n->for_each_array([](float* p, size_t k) { std::fill(p, p + k, 0.0f); });
  }
};

template <typename F>
void parallel(int threads, F&& f) {
  std::vector<std::thread> pool;
  for (int t = 1; t < threads; t++) pool.emplace_back(f, t);
  f(0);
  for (auto& th : pool) th.join();
}

class Trainer {
 public:
  Trainer(const Options& o, FloatNet* net) : opt_(o), net_(net), grads_(o.threads) {
    adam_.lr = o.lr;
  }

  // One mini-batch of record offsets; returns the summed loss. A position is
  // reflected when its bit of flips is set.
  double step(const uint8_t* data, const uint32_t* idx, int count, uint64_t flips) {
    const int T = opt_.threads;
    parallel(T, [&](int t) {
      Gradients& g = grads_[t];
      g.clear_dense();
      for (int i = t; i < count; i += T)
        g.loss += train_position(*net_, decode_record(data + size_t(idx[i]) * RecordSize),
                                 opt_.lambda, &g, opt_.mirror && (mix(flips ^ idx[i]) & 1),
                                 !ftFrozen_);
    });
    adam_.next_step();
    const float scale = 1.0f / float(count);
    // Rows split among the threads; each sums the threads' gradients of its
    // rows, updates them and clears them for the next batch.
    parallel(T, [&](int t) {
      float sum[FtOutputs];
      auto rows = [&](const Adam& opt, int nrows, auto touchedOf, auto gradOf, float* w, float* m,
                      float* v) {
        for (int r = t; r < nrows; r += T) {
          bool any = false;
          for (int u = 0; u < T; u++) any |= touchedOf(u)[r] != 0;
          if (!any) continue;
          std::fill(sum, sum + FtOutputs, 0.0f);
          for (int u = 0; u < T; u++) {
            if (!touchedOf(u)[r]) continue;
            float* gr = gradOf(u) + size_t(r) * FtOutputs;
            for (int j = 0; j < FtOutputs; j++) sum[j] += gr[j];
            std::fill(gr, gr + FtOutputs, 0.0f);
            touchedOf(u)[r] = 0;
          }
          const size_t base = size_t(r) * FtOutputs;
          opt.update_row(w + base, m + base, v + base, sum, scale, FtOutputs);
        }
      };
      Adam kingAdam = adam_;
      kingAdam.lr = adam_.lr * opt_.kingLr;
      if (ftFrozen_) {
        // Frozen on its grid: the threads gathered nothing there.
        if (t == 0) update_dense(scale);
        return;
      }
      rows(
          kingAdam, FtInputs, [&](int u) { return grads_[u].touched.data(); },
          [&](int u) { return grads_[u].ft.data(); }, net_->ftWeights.data(),
          mom_.m.ftWeights.data(), mom_.v.ftWeights.data());
      rows(
          adam_, PsqFeatures, [&](int u) { return grads_[u].psqTouched.data(); },
          [&](int u) { return grads_[u].psq.data(); }, net_->psq.data(), mom_.m.psq.data(),
          mom_.v.psq.data());
      if (t == 0) update_dense(scale);
    });
    clip_weights(net_);
    double loss = 0;
    for (const Gradients& g : grads_) loss += g.loss;
    return loss;
  }

  double evaluate(const uint8_t* data, const std::vector<uint32_t>& idx) const {
    std::vector<double> part(opt_.threads);
    parallel(opt_.threads, [&](int t) {
      for (size_t i = t; i < idx.size(); i += opt_.threads)
        part[t] += train_position(*net_, decode_record(data + size_t(idx[i]) * RecordSize),
                                  opt_.lambda, nullptr);
    });
    return std::accumulate(part.begin(), part.end(), 0.0) / std::max<size_t>(idx.size(), 1);
  }

  void set_lr(float lr) { adam_.lr = lr; }
  void freeze_hidden_weights() {
    snap_weights(net_);
    frozen_ = true;
  }
  void freeze_feature_transformer() {
    snap_feature_transformer(net_);
    ftFrozen_ = true;
  }

 private:
  void update_dense(float scale) {
    auto dense = [&](std::vector<float> Gradients::*field, std::vector<float>& w,
                     std::vector<float>& m, std::vector<float>& v) {
      for (size_t i = 0; i < w.size(); i++) {
        float s = 0;
        for (const Gradients& g : grads_) s += (g.*field)[i];
        adam_.update_row(&w[i], &m[i], &v[i], &s, scale, 1);
      }
    };
    if (!ftFrozen_) dense(&Gradients::ftBiases, net_->ftBiases, mom_.m.ftBiases, mom_.v.ftBiases);
    if (!frozen_) {
      dense(&Gradients::h1Weights, net_->h1Weights, mom_.m.h1Weights, mom_.v.h1Weights);
      dense(&Gradients::h2Weights, net_->h2Weights, mom_.m.h2Weights, mom_.v.h2Weights);
      dense(&Gradients::outWeights, net_->outWeights, mom_.m.outWeights, mom_.v.outWeights);
    }
    dense(&Gradients::h1Biases, net_->h1Biases, mom_.m.h1Biases, mom_.v.h1Biases);
    dense(&Gradients::h2Biases, net_->h2Biases, mom_.m.h2Biases, mom_.v.h2Biases);
    float s = 0;
    for (const Gradients& g : grads_) s += g.outBias;
    adam_.update_row(&net_->outBias, &mom_.m.outBias, &mom_.v.outBias, &s, scale, 1);
  }

  const Options& opt_;
  FloatNet* net_;
  std::vector<Gradients> grads_;
  Moments mom_;
  Adam adam_;
  bool frozen_ = false;
  bool ftFrozen_ = false;
};

int usage() {
  fputs(
      "usage: quelt-train --data FILE|DIR... --out DIR [--epochs E] [--snap-epochs S] [--batch B]\n"
      "         [--lr LR] [--gamma G] [--lambda L] [--threads T] [--val-fraction F] [--init NET]\n"
      "         [--king-lr F] [--no-hybrid-scale] [--no-mirror] [--max-positions N] [--seed S]\n",
      stderr);
  return 2;
}

// Data files: the named files, and the *.bin files of named folders.
bool collect_files(const std::vector<std::string>& names, std::vector<std::string>* files) {
  for (const std::string& name : names) {
    struct stat st;
    if (stat(name.c_str(), &st) != 0) {
      fprintf(stderr, "quelt-train: %s: no such file or folder\n", name.c_str());
      return false;
    }
    if (!S_ISDIR(st.st_mode)) {
      files->push_back(name);
      continue;
    }
    std::vector<std::string> found;
    if (DIR* d = opendir(name.c_str())) {
      while (dirent* e = readdir(d)) {
        const std::string n = e->d_name;
        if (n.size() > 4 && n.compare(n.size() - 4, 4, ".bin") == 0) found.push_back(name + "/" + n);
      }
      closedir(d);
    }
    std::sort(found.begin(), found.end());
    files->insert(files->end(), found.begin(), found.end());
  }
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  Options o;
  for (int i = 1; i < argc; i++) {
    const std::string a = argv[i];
    const bool has = i + 1 < argc;
    if (a == "--data" && has) {
      while (i + 1 < argc && argv[i + 1][0] != '-') o.data.push_back(argv[++i]);
    } else if (a == "--out" && has) o.out = argv[++i];
    else if (a == "--init" && has) o.init = argv[++i];
    else if (a == "--epochs" && has) o.epochs = atoi(argv[++i]);
    else if (a == "--snap-epochs" && has) o.snapEpochs = atoi(argv[++i]);
    else if (a == "--batch" && has) o.batch = atoi(argv[++i]);
    else if (a == "--lr" && has) o.lr = float(atof(argv[++i]));
    else if (a == "--gamma" && has) o.gamma = float(atof(argv[++i]));
    else if (a == "--lambda" && has) o.lambda = float(atof(argv[++i]));
    else if (a == "--threads" && has) o.threads = atoi(argv[++i]);
    else if (a == "--val-fraction" && has) o.valFraction = atof(argv[++i]);
    else if (a == "--no-hybrid-scale") hybridScale = false;
    else if (a == "--no-mirror") o.mirror = false;
    else if (a == "--king-lr" && has) o.kingLr = float(atof(argv[++i]));
    else if (a == "--max-positions" && has) o.maxPositions = atoll(argv[++i]);
    else if (a == "--seed" && has) o.seed = strtoull(argv[++i], nullptr, 10);
    else return usage();
  }
  if (o.data.empty() || o.out.empty() || o.epochs < 1 || o.batch < 1 || o.threads < 1 ||
      o.threads > 64 || o.lambda < 0 || o.lambda > 1)
    return usage();
  struct stat st;
  if (stat(o.out.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) {
    fprintf(stderr, "quelt-train: output folder %s does not exist\n", o.out.c_str());
    return 1;
  }

  std::vector<std::string> files;
  if (!collect_files(o.data, &files)) return 1;
  if (files.empty()) {
    fprintf(stderr, "quelt-train: no data files\n");
    return 1;
  }
  std::vector<uint8_t> data;
  for (const std::string& f : files) {
    const std::string error = read_data_file(f, &data);
    if (!error.empty()) {
      fprintf(stderr, "quelt-train: %s\n", error.c_str());
      return 1;
    }
  }
  size_t count = data.size() / RecordSize;
  if (o.maxPositions > 0) count = std::min<size_t>(count, size_t(o.maxPositions));
  if (count < 2) {
    fprintf(stderr, "quelt-train: too few positions (%zu)\n", count);
    return 1;
  }
  // Validation positions by blocks of 64 records, about one game each, so
  // that validation games were never seen in training.
  std::vector<uint32_t> train, val;
  for (size_t i = 0; i < count; i++)
    ((mix((i / 64) ^ o.seed) % 1000000) < o.valFraction * 1e6 ? val : train).push_back(uint32_t(i));
  if (val.empty()) val.push_back(train.back()), train.pop_back();
  fprintf(stderr, "quelt-train: %zu positions from %zu files (%zu training, %zu validation)\n",
          count, files.size(), train.size(), val.size());

  FloatNet* net = new FloatNet;
  if (o.init.empty()) {
    init_random(net, o.seed);
  } else {
    const std::string error = load_network(o.init, net);
    if (!error.empty()) {
      fprintf(stderr, "quelt-train: %s\n", error.c_str());
      return 1;
    }
  }
  clip_weights(net);

  struct sigaction sa {};
  sa.sa_handler = on_stop;
  sigaction(SIGINT, &sa, nullptr);
  sigaction(SIGTERM, &sa, nullptr);

  Trainer trainer(o, net);
  std::mt19937_64 rng(o.seed);
  const std::string lossPath = o.out + "/loss.txt";
  std::string table = "# epoch  lr        train_loss  val_loss    positions/s  seconds\n";
  double best = trainer.evaluate(data.data(), val);
  remove((o.out + "/final.qnet").c_str());
  {
    char line[160];
    snprintf(line, sizeof line, "%7d  %-8s  %-10s  %.6f    %-11s  %s\n", 0, "-", "-", best, "-", "-");
    table += line;
    fputs(line, stderr);
  }
  const auto start = std::chrono::steady_clock::now();
  for (int epoch = 1; epoch <= o.epochs; epoch++) {
    const float lr = o.lr * std::pow(o.gamma, float(epoch - 1));
    trainer.set_lr(lr);
    // The feature transformer goes on its grid first and the layers above
    // adapt to it; in the last epoch the hidden weights follow and only the
    // biases still move, absorbing their rounding.
    const int snapStart = o.epochs - std::max(o.snapEpochs, 1) + 1;
    if (epoch == std::max(snapStart, 1)) trainer.freeze_feature_transformer();
    if (epoch == o.epochs) trainer.freeze_hidden_weights();
    std::shuffle(train.begin(), train.end(), rng);
    const auto t0 = std::chrono::steady_clock::now();
    double loss = 0;
    size_t done = 0;
    for (size_t b = 0; b < train.size() && !stopRequested; b += o.batch) {
      const int n = int(std::min<size_t>(o.batch, train.size() - b));
      loss += trainer.step(data.data(), train.data() + b, n, mix(o.seed ^ uint64_t(epoch) << 32));
      done += n;
      if (isatty(2))
        fprintf(stderr, "\repoch %d  %zu/%zu  loss %.6f   ", epoch, done, train.size(), loss / done);
    }
    const double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    if (isatty(2)) fputc('\r', stderr);
    if (stopRequested) {
      if (!save_checkpoint(o.out + "/last.qnet", *net)) {
        fprintf(stderr, "quelt-train: interrupted; cannot write %s/last.qnet\n", o.out.c_str());
        return 1;
      }
      fprintf(stderr,
              "quelt-train: interrupted in epoch %d after %zu positions; weights saved to "
              "%s/last.qnet (continue with --init)\n",
              epoch, done, o.out.c_str());
      if (!write_atomically(lossPath, table.data(), table.size())) return 1;
      return 130;
    }
    const double v = trainer.evaluate(data.data(), val);
    char line[160];
    snprintf(line, sizeof line, "%7d  %.2e  %.6f    %.6f    %-11.0f  %.1f\n", epoch, lr,
             loss / done, v, done / seconds, seconds);
    table += line;
    fputs(line, stderr);
    if (!save_checkpoint(o.out + "/last.qnet", *net) ||
        (epoch == o.epochs && !save_checkpoint(o.out + "/final.qnet", *net)) ||
        !write_atomically(lossPath, table.data(), table.size())) {
      fprintf(stderr, "quelt-train: cannot write to %s\n", o.out.c_str());
      return 1;
    }
    best = std::min(best, v);
  }
  const double total = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  fprintf(stderr, "quelt-train: done in %.1f s; validation loss %.6f at best; %s/final.qnet written\n",
          total, best, o.out.c_str());
  return 0;
}
