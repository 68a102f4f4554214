// The learning rate over a run: held at its start value for the first part
// of the steps, then lowered smoothly (geometrically, by the same factor
// every step) to its end value at the last step.
#pragma once

#include <algorithm>
#include <cmath>

struct LrSchedule {
  double start = 1e-3;
  double end = 1e-5;
  double hold = 0.3;  // fraction of the steps at the start value
};

inline double scheduled_lr(const LrSchedule& s, long long step, long long steps) {
  const double held = s.hold * double(steps);
  if (steps <= 1 || double(step) <= held) return s.start;
  const double p = std::min(1.0, (double(step) - held) / std::max(1.0, double(steps - 1) - held));
  return s.start * std::pow(s.end / s.start, p);
}
