/*
 * Computes the network's loss and gradients by hand and applies them with Adam. In Trainer::step
 * the workers first run train_position on interleaved records, each adding to its own Gradients; a
 * second parallel pass sums these per row and updates the weights, with thread 0 taking the small
 * layers in update_dense. The second pass may start only when the first has finished, and
 * adamStep_ must be raised before either Adam is set up. Trainer::evaluate shares the forward pass
 * but gathers no gradients. The two freeze calls snap weights to their grid and exclude them from
 * later updates.
 */
#include "train_core.h"

#include <cmath>
#include <cstring>

#include "eval/evaluate.h"
#include "mix.h"

namespace {

float sigmoid(float x) { return 1.0f / (1.0f + std::exp(-x)); }

// Non-pawn material of both sides, as the hybrid evaluation counts it.
int non_pawn_material(const PackedPosition& r) {
  // Indexed by piece type; types with a zero entry do not count.
  static constexpr int MgValue[8] = {0, 0, KnightValueMg, BishopValueMg, RookValueMg, QueenValueMg, 0, 0};
  int npm = 0, n = 0;
  // b only counts the pieces: each round clears its lowest set bit, while n is the index of the
  // piece in the packed list.
  for (uint64_t b = r.occupied; b; b &= b - 1, n++) npm += MgValue[type_of_piece(packed_piece(r, n))];
  return npm;
}

// Holds only the constants of one step; the moments live in the caller's arrays. Call set_step
// before update_row, or the moments are used without bias correction.
struct Adam {
  float lr = 1e-3f, beta1 = 0.9f, beta2 = 0.999f, eps = 1e-8f;
  float c1 = 1, c2 = 1;  // bias corrections of the current step
  // Steps count from 1, as step 0 would make both corrections zero and update_row divides by them.
  // At step 1 they are about 0.1 and 0.001, which exactly undo the small first moments, so a
  // weight moves by about lr against the sign of its gradient.
  void set_step(long long step) {
    c1 = 1 - std::pow(beta1, float(step));
    c2 = 1 - std::pow(beta2, float(step));
  }
  // Updates n parameters in a row with gradients g * scale, written so that
  // the compiler can vectorise it.
  void update_row(float* __restrict w, float* __restrict m, float* __restrict v,
                  const float* __restrict g, float scale, int n) const {
    // Local copies show the compiler that writes through w, m and v cannot change these constants.
    const float b1 = beta1, b2 = beta2, rate = lr, k1 = c1, k2 = c2, e = eps;
    for (int j = 0; j < n; j++) {
      const float gj = g[j] * scale;
      m[j] = b1 * m[j] + (1 - b1) * gj;
      v[j] = b2 * v[j] + (1 - b2) * gj * gj;
      w[j] -= rate * (m[j] / k1) / (std::sqrt(v[j] / k2) + e);
    }
  }
};

}  // namespace

float training_target(const PackedPosition& r, float lambda, TargetScale scale) {
  float value = r.score * float(PawnValueEg) / 100.0f;  // centipawns to engine units
  if (scale == TargetScale::Hybrid)
    value = value * HybridScaleDen / float(hybrid_scale_num(non_pawn_material(r)));
  else if (scale == TargetScale::Pure)
    value = value * PureScaleDen / float(PureScaleNum);
  // The result is mapped from -1, 0, 1 to 0, 0.5, 1. With lambda 0.75, a score of 0 and a result
  // of 1 the target is 0.75 * 0.5 + 0.25 * 1 = 0.625.
  return lambda * sigmoid(value / SigmoidScale) + (1 - lambda) * (r.result + 1) * 0.5f;
}

// One thread's gradients. Feature-transformer rows are dense but only the
// touched ones are ever read or cleared.
struct Gradients {
  // Between steps every row is zero: the vector starts so, and Trainer::step clears each row it
  // has used. The full table exists once per thread, so memory grows with the thread count.
  std::vector<float> ft = std::vector<float>(size_t(FtInputs) * FtOutputs);
  // One byte per row, not vector<bool>: different threads clear the flags of neighbouring rows at
  // the same time, and packed bits would share a byte.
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

  // Leaves out ft and psq, whose used rows are cleared in the update pass; wiping the whole tables
  // for each batch would be costly.
  void clear_dense() {
    for (auto* v : {&ftBiases, &h1Weights, &h1Biases, &h2Weights, &h2Biases, &outWeights})
      std::fill(v->begin(), v->end(), 0.0f);
    outBias = 0;
    loss = 0;
  }
};

Moments::Moments() {
  // Adam's bias corrections assume moments that start at zero.
  for (FloatNet* n : {&m, &v}) n->for_each_array([](float* p, size_t k) { std::fill(p, p + k, 0.0f); });
}

namespace {

// a += w + q over one accumulator. Kept apart with unaliased pointers: inlined
// into the loop over features, the compiler turned it into slow gathers.
[[gnu::noinline]] void add_row(float* __restrict a, const float* __restrict w,
                               const float* __restrict q) {
  for (int j = 0; j < FtOutputs; j++) a[j] += w[j] + q[j];
}

// Forward and backward pass of one position; adds its gradients to g and
// returns its loss. With g null only the loss is computed; without ftGrads the
// feature transformer (frozen on its grid) gets none.
double train_position(const FloatNet& net, const PackedPosition& r, const TrainSettings& s,
                      Gradients* g, bool mirror = false, bool ftGrads = true) {
  RecordFeatures f;
  record_features(r, &f, mirror);
  alignas(64) float acc[2][FtOutputs];
  alignas(64) float x[L1Inputs];
  // Both halves start from the same biases and use the same weights; their clamped outputs are
  // laid one after the other in x.
  for (int p = 0; p < 2; p++) {
    float* a = acc[p];
    memcpy(a, net.ftBiases.data(), sizeof acc[p]);
    for (int n = 0; n < f.count[p]; n++) {
      const float* w = &net.ftWeights[size_t(f.index[p][n]) * FtOutputs];
      // Features whose indices differ by a multiple of PsqFeatures share a row here: index
      // PsqFeatures + 3 reads row 3. The effective weight is the sum of both rows, so what one
      // feature learns in the shared row helps the others.
      const float* q = &net.psq[size_t(f.index[p][n] % PsqFeatures) * FtOutputs];
      add_row(a, w, q);
    }
    for (int j = 0; j < FtOutputs; j++) x[p * FtOutputs + j] = clamp01(a[j]);
  }
  // z1 and z2 keep the sums before clamping, because the backward pass must know which units were
  // cut.
  alignas(64) float z1[L1Outputs], h1[L1Outputs], z2[L2Outputs], h2[L2Outputs];
  memcpy(z1, net.h1Biases.data(), sizeof z1);
  for (int i = 0; i < L1Inputs; i++) {
    // A zero input adds nothing, so its row of weights need not be read.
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
  const float t = training_target(r, s.lambda, s.scale);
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
    float sum = 0;
    for (int k = 0; k < L2Outputs; k++) {
      gw[k] += h1[i] * d2[k];
      sum += w[k] * d2[k];
    }
    d1[i] = z1[i] > 0 && z1[i] < 1 ? sum : 0;
  }
  for (int k = 0; k < L1Outputs; k++) g->h1Biases[k] += d1[k];
  // An input cut at zero adds nothing to the weight gradients, and only an
  // input inside its open range passes a gradient on to the accumulator.
  for (int i = 0; i < L1Inputs; i++) {
    // Set before any continue, since the array is uninitialised and the loops below read all of
    // it.
    dx[i] = 0;
    if (x[i] == 0) continue;
    float* gw = &g->h1Weights[i * L1Outputs];
    for (int k = 0; k < L1Outputs; k++) gw[k] += x[i] * d1[k];
    // With a frozen transformer the weight gradients above are still gathered, as the hidden
    // layers go on learning.
    if (!ftGrads || x[i] == 1) continue;
    const float* w = &net.h1Weights[i * L1Outputs];
    float sum = 0;
    for (int k = 0; k < L1Outputs; k++) sum += w[k] * d1[k];
    dx[i] = sum;
  }
  // Leaving here sets no touched flag and writes no row, which the frozen branch of Trainer::step
  // relies on.
  if (!ftGrads) return loss;
  for (int p2 = 0; p2 < 2; p2++) {
    const float* d = dx + p2 * FtOutputs;
    for (int j = 0; j < FtOutputs; j++) g->ftBiases[j] += d[j];
    for (int n = 0; n < f.count[p2]; n++) {
      const int32_t fi = f.index[p2][n];
      float* gw = &g->ft[size_t(fi) * FtOutputs];
      float* gq = &g->psq[size_t(fi % PsqFeatures) * FtOutputs];
      // The forward pass added the two rows, so both receive the same gradient.
      for (int j = 0; j < FtOutputs; j++) {
        gw[j] += d[j];
        gq[j] += d[j];
      }
      // Must accompany each write to the rows: an unflagged row would be neither applied nor
      // cleared, and its gradient would leak into a later batch.
      g->touched[fi] = 1;
      g->psqTouched[fi % PsqFeatures] = 1;
    }
  }
  return loss;
}

}  // namespace

// The settings are held by reference and net and pool by pointer, so all three must outlive the
// trainer. Each worker gets its own Gradients, hence no locking in the first pass.
Trainer::Trainer(const TrainSettings& s, FloatNet* net, WorkerPool* pool)
    : s_(s), net_(net), pool_(pool), mom_(std::make_unique<Moments>()) {
  for (int t = 0; t < pool->size(); t++) grads_.push_back(std::make_unique<Gradients>());
}

// Defined here because Gradients is an incomplete type in the header, and unique_ptr needs the
// full type to delete it.
Trainer::~Trainer() = default;

double Trainer::step(const uint8_t* records, int count, uint64_t flipSeed) {
  const int T = pool_->size();
  pool_->run([&](int t) {
    Gradients& g = *grads_[t];
    g.clear_dense();
    // Worker 1 of 6 takes records 1, 7, 13 and so on. The reflection depends on the record's place
    // and the seed, not on the thread, so the thread count does not change the choice.
    for (int i = t; i < count; i += T)
      g.loss += train_position(*net_, decode_record(records + size_t(i) * RecordSize), s_, &g,
                               s_.mirror && (mix64(flipSeed ^ uint64_t(i)) & 1), !ftFrozen_);
  });
  Adam adam;
  adam.lr = lr_;
  // Raised first, so that the very first step is 1; update_dense later reads the same number.
  adam.set_step(++adamStep_);
  // Turns summed gradients into their mean, so count must be above zero. The returned loss stays a
  // sum.
  const float scale = 1.0f / float(count);
  // Rows split among the threads; each sums the threads' gradients of its
  // rows, updates them and clears them for the next batch.
  pool_->run([&](int t) {
    if (ftFrozen_) {
      // Frozen on its grid: the threads gathered nothing there.
      if (t == 0) update_dense(scale);
      return;
    }
    float sum[FtOutputs];
    auto rows = [&](const Adam& opt, int nrows, auto touchedOf, auto gradOf, float* w, float* m,
                    float* v) {
      // Row r belongs to thread r % T alone, so no two threads write the same weights.
      for (int r = t; r < nrows; r += T) {
        bool any = false;
        for (int u = 0; u < T; u++) any |= touchedOf(u)[r] != 0;
        // An untouched row is skipped altogether: its moments do not decay and its weights do not
        // drift on old momentum.
        if (!any) continue;
        std::fill(sum, sum + FtOutputs, 0.0f);
        for (int u = 0; u < T; u++) {
          if (!touchedOf(u)[r]) continue;
          float* gr = gradOf(u) + size_t(r) * FtOutputs;
          for (int j = 0; j < FtOutputs; j++) sum[j] += gr[j];
          // Row and flag are reset together, which restores the all-zero state the next batch adds
          // to.
          std::fill(gr, gr + FtOutputs, 0.0f);
          touchedOf(u)[r] = 0;
        }
        const size_t base = size_t(r) * FtOutputs;
        opt.update_row(w + base, m + base, v + base, sum, scale, FtOutputs);
      }
    };
    // Copied after set_step, so only the rate differs; the bias corrections are the same.
    Adam kingAdam = adam;
    kingAdam.lr = adam.lr * s_.kingLr;
    rows(
        kingAdam, FtInputs, [&](int u) { return grads_[u]->touched.data(); },
        [&](int u) { return grads_[u]->ft.data(); }, net_->ftWeights.data(),
        mom_->m.ftWeights.data(), mom_->v.ftWeights.data());
    rows(
        adam, PsqFeatures, [&](int u) { return grads_[u]->psqTouched.data(); },
        [&](int u) { return grads_[u]->psq.data(); }, net_->psq.data(), mom_->m.psq.data(),
        mom_->v.psq.data());
    // Runs while other threads may still be updating rows; it touches none of their arrays.
    if (t == 0) update_dense(scale);
  });
  clip_weights(net_);
  double loss = 0;
  for (const auto& g : grads_) loss += g->loss;
  return loss;
}

// Scores the positions as stored, never reflected, so results of different epochs compare
// directly. Each worker sums into its own slot; no records give 0.
double Trainer::evaluate(const uint8_t* records, size_t count) {
  std::vector<double> part(pool_->size());
  pool_->run([&](int t) {
    for (size_t i = size_t(t); i < count; i += size_t(pool_->size()))
      part[t] += train_position(*net_, decode_record(records + i * RecordSize), s_, nullptr);
  });
  double sum = 0;
  for (double p : part) sum += p;
  return sum / double(count ? count : 1);
}

// The weights are snapped before updates stop, so they stay on the grid. The hidden and output
// biases still train.
void Trainer::freeze_hidden_weights() {
  snap_weights(net_);
  frozen_ = true;
}

// From here on the rows and ftBiases stay put, and train_position skips their part of the backward
// pass. Nothing resets the flag.
void Trainer::freeze_feature_transformer() {
  snap_feature_transformer(net_);
  ftFrozen_ = true;
}

void Trainer::update_dense(float scale) {
  Adam adam;
  adam.lr = lr_;
  adam.set_step(adamStep_);
  // The member pointer picks the same array out of each thread's Gradients; the sum over threads
  // is then applied one parameter at a time.
  auto dense = [&](std::vector<float> Gradients::*field, std::vector<float>& w,
                   std::vector<float>& m, std::vector<float>& v) {
    for (size_t i = 0; i < w.size(); i++) {
      float sum = 0;
      for (const auto& g : grads_) sum += ((*g).*field)[i];
      adam.update_row(&w[i], &m[i], &v[i], &sum, scale, 1);
    }
  };
  Moments& mo = *mom_;
  if (!ftFrozen_) dense(&Gradients::ftBiases, net_->ftBiases, mo.m.ftBiases, mo.v.ftBiases);
  // Gradients for frozen weights are still gathered, but go unused and are wiped by clear_dense at
  // the next step.
  if (!frozen_) {
    dense(&Gradients::h1Weights, net_->h1Weights, mo.m.h1Weights, mo.v.h1Weights);
    dense(&Gradients::h2Weights, net_->h2Weights, mo.m.h2Weights, mo.v.h2Weights);
    dense(&Gradients::outWeights, net_->outWeights, mo.m.outWeights, mo.v.outWeights);
  }
  dense(&Gradients::h1Biases, net_->h1Biases, mo.m.h1Biases, mo.v.h1Biases);
  dense(&Gradients::h2Biases, net_->h2Biases, mo.m.h2Biases, mo.v.h2Biases);
  // A plain float rather than a vector, so it is summed and updated apart.
  float sum = 0;
  for (const auto& g : grads_) sum += g->outBias;
  adam.update_row(&net_->outBias, &mo.m.outBias, &mo.v.outBias, &sum, scale, 1);
}
