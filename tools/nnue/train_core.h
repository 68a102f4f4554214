// One training step of the float network: forward and backward passes of a
// mini-batch split over a fixed pool of threads, each with its own
// gradients, then Adam. The feature transformer touches only the rows of
// active features, and Adam updates only the rows a batch touched.
//
// Loss: squared error between the win probabilities of the network's output
// and of a blend of the search score (weight lambda) and the game's result.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "float_net.h"
#include "training_data.h"
#include "worker_pool.h"

constexpr float SigmoidScale = 400.0f;  // engine value units of one logistic unit

// Which network mode's scaling the targets are divided by, so that the
// engine's scaled network output in that mode matches the search score.
enum class TargetScale { Hybrid, Pure, None };

// Win probability the network is trained toward.
float training_target(const PackedPosition& r, float lambda, TargetScale scale);

struct TrainSettings {
  float lambda = 1.0f;
  TargetScale scale = TargetScale::Hybrid;
  float kingLr = 0.05f;  // learning-rate factor of the king-specific rows: they see little data
  bool mirror = true;    // train on a random half of the positions reflected left to right
};

struct Gradients;

// First and second moments of every parameter.
struct Moments {
  FloatNet m, v;
  Moments();
};

class Trainer {
 public:
  Trainer(const TrainSettings& s, FloatNet* net, WorkerPool* pool);
  ~Trainer();

  // One mini-batch of count consecutive raw records; returns the summed
  // loss. The positions reflected are picked by flipSeed.
  double step(const uint8_t* records, int count, uint64_t flipSeed);
  // Mean loss over raw records, no update.
  double evaluate(const uint8_t* records, size_t count);

  void set_lr(float lr) { lr_ = lr; }
  void freeze_hidden_weights();
  void freeze_feature_transformer();
  bool ft_frozen() const { return ftFrozen_; }
  bool hidden_frozen() const { return frozen_; }

  // Optimiser state, for resuming a run.
  Moments& moments() { return *mom_; }
  long long& adam_step() { return adamStep_; }

 private:
  void update_dense(float scale);

  const TrainSettings& s_;
  FloatNet* net_;
  WorkerPool* pool_;
  std::vector<std::unique_ptr<Gradients>> grads_;
  std::unique_ptr<Moments> mom_;
  float lr_ = 1e-3f;
  long long adamStep_ = 0;
  bool frozen_ = false;
  bool ftFrozen_ = false;
};
