// The engine's integer evaluation of an exported network against the float
// network it came from. Installs the exported network in the engine (the
// board tables must be initialised). Header-only for the exporter and tests.
#pragma once

#include <cmath>
#include <vector>

#include "board/position.h"
#include "float_net.h"
#include "nnue/nnue.h"

struct QuantCheck {
  bool loaded = false;
  size_t positions = 0;
  double meanAbs = 0, maxAbs = 0;
  std::vector<double> differences;  // engine minus float, per position
};

inline QuantCheck check_quantisation(const FloatNet& net, const std::vector<PackedPosition>& records) {
  QuantCheck r;
  const std::vector<uint8_t> image = export_image(net, "quantisation check");
  if (!verify_net(image.data(), image.size()) || !init_weights(image.data())) return r;
  r.loaded = true;
  Position* pos = root_position_alloc(RootEntry + 16, 1024);
  for (const PackedPosition& p : records) {
    pos_reset_root(pos);
    (pos->st - 1)->accumulator.computed = false;
    pos_set(pos, record_fen(p).c_str(), false);
    pos->st->accumulator.computed = false;
    RecordFeatures f;
    record_features(p, &f);
    const double d = double(nnue_evaluate(pos)) - float_evaluate(net, f);
    r.differences.push_back(d);
    r.meanAbs += std::fabs(d);
    r.maxAbs = std::max(r.maxAbs, std::fabs(d));
  }
  position_free(pos);
  r.positions = records.size();
  if (r.positions) r.meanAbs /= double(r.positions);
  return r;
}
