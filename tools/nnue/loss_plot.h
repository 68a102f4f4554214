// The loss curve as a picture: training and validation loss per epoch,
// drawn into a PNG next to the loss table, so that a run can be judged at a
// glance: its own PNG chunks (deflated by zlib) and digit font.
#pragma once

#include <string>
#include <vector>

struct LossPoint {
  double epoch;  // may be fractional
  double train;  // negative: not known (the starting point)
  double validation;
};

// Writes the picture; false when the file cannot be written.
bool write_loss_plot(const std::string& path, const std::vector<LossPoint>& points);

// The PNG file bytes of an RGB image, rows top to bottom (for tests); empty
// if it cannot be compressed.
std::vector<unsigned char> encode_png(int width, int height, const std::vector<unsigned char>& rgb);
