/*
 * Draws the losses of a run as a chart and stores it as a PNG. write_loss_plot finds the range of
 * the losses, maps epochs and losses to pixels, and paints grid, labels, axes and curves on a
 * Canvas in memory. Later strokes overwrite earlier ones, so the drawing order is the layering.
 * The canvas bytes then go through encode_png, which builds the file from chunks, and are written
 * in one go.
 */
#include "loss_plot.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>

#include <zlib.h>

#include "float_net.h"  // write_atomically

namespace {

// PNG integers have their most significant byte first; shifting gives that on any host. 900
// becomes 0, 0, 3, 132.
void put_be32(std::vector<unsigned char>* out, uint32_t v) {
  for (int s = 24; s >= 0; s -= 8) out->push_back((unsigned char)(v >> s));
}

void chunk(std::vector<unsigned char>* out, const char* type, const std::vector<unsigned char>& data) {
  put_be32(out, uint32_t(data.size()));
  // The length counts the data alone, while the CRC covers type and data but not the length, so
  // the start is taken after the length is written.
  const size_t start = out->size();
  out->insert(out->end(), type, type + 4);
  out->insert(out->end(), data.begin(), data.end());
  put_be32(out, uint32_t(crc32(0, out->data() + start, uInt(out->size() - start))));
}

// A 3x5 font for the labels: each glyph is five rows of three bits.
struct Glyph {
  char c;
  // Bit value 4 is the left column and 1 the right: 6 lights the left two pixels of a row.
  uint8_t rows[5];
};
// A new label needs its characters here: text draws nothing for an unknown one and only leaves its
// gap.
constexpr Glyph Font[] = {
    {'0', {7, 5, 5, 5, 7}}, {'1', {2, 6, 2, 2, 7}}, {'2', {7, 1, 7, 4, 7}}, {'3', {7, 1, 7, 1, 7}},
    {'4', {5, 5, 7, 1, 1}}, {'5', {7, 4, 7, 1, 7}}, {'6', {7, 4, 7, 5, 7}}, {'7', {7, 1, 1, 1, 1}},
    {'8', {7, 5, 7, 5, 7}}, {'9', {7, 5, 7, 1, 7}}, {'.', {0, 0, 0, 0, 2}}, {'-', {0, 0, 7, 0, 0}},
    {'a', {0, 7, 1, 7, 7}}, {'c', {0, 7, 4, 4, 7}}, {'d', {1, 7, 5, 5, 7}}, {'e', {0, 7, 7, 4, 7}},
    {'h', {4, 7, 5, 5, 5}}, {'i', {2, 0, 2, 2, 2}}, {'l', {2, 2, 2, 2, 2}}, {'n', {0, 7, 5, 5, 5}},
    {'o', {0, 7, 5, 5, 7}}, {'p', {0, 7, 5, 7, 4}}, {'r', {0, 7, 4, 4, 4}}, {'s', {0, 7, 6, 1, 7}},
    {'t', {2, 7, 2, 2, 3}}, {'v', {0, 5, 5, 5, 2}}, {'x', {0, 5, 2, 2, 5}}, {' ', {0, 0, 0, 0, 0}},
};

struct Canvas {
  int w, h;
  std::vector<unsigned char> rgb;
  Canvas(int width, int height) : w(width), h(height), rgb(size_t(width) * height * 3, 255) {}
  void dot(int x, int y, const unsigned char* c) {
    // Points outside are dropped, so lines and text may run over the edge.
    if (x < 0 || y < 0 || x >= w || y >= h) return;
    memcpy(&rgb[(size_t(y) * w + x) * 3], c, 3);
  }
  void line(double x0, double y0, double x1, double y1, const unsigned char* c, int thick) {
    // At least one step per pixel of the longer axis leaves no gaps. The added 1 avoids a division
    // by zero when both ends coincide; such a line is a single square.
    const int steps = int(std::max(std::fabs(x1 - x0), std::fabs(y1 - y0))) + 1;
    for (int i = 0; i <= steps; i++) {
      const double x = x0 + (x1 - x0) * i / steps, y = y0 + (y1 - y0) * i / steps;
      for (int dx = 0; dx < thick; dx++)
        for (int dy = 0; dy < thick; dy++) dot(int(x) + dx - thick / 2, int(y) + dy - thick / 2, c);
    }
  }
  // Text at (x, y), the top left corner, each font pixel scale x scale.
  void text(int x, int y, const std::string& s, const unsigned char* c, int scale = 2) {
    for (char ch : s) {
      for (const Glyph& g : Font)
        if (g.c == ch)
          for (int r = 0; r < 5; r++)
            for (int b = 0; b < 3; b++)
              if (g.rows[r] >> (2 - b) & 1)
                for (int i = 0; i < scale; i++)
                  for (int j = 0; j < scale; j++) dot(x + b * scale + i, y + r * scale + j, c);
      // Three columns and an empty one.
      x += 4 * scale;
    }
  }
};

std::string number(double v, int decimals) {
  char b[32];
  snprintf(b, sizeof b, "%.*f", decimals, v);
  return b;
}

}  // namespace

std::vector<unsigned char> encode_png(int width, int height, const std::vector<unsigned char>& rgb) {
  // Raw scanlines, filter 0, deflated whole.
  std::vector<unsigned char> raw;
  // Each row gets its filter byte in front, so a 900 pixel row takes 2701 bytes. rgb must hold
  // width * height * 3 bytes.
  for (int y = 0; y < height; y++) {
    raw.push_back(0);
    raw.insert(raw.end(), rgb.begin() + size_t(y) * width * 3, rgb.begin() + size_t(y + 1) * width * 3);
  }
  // The worst-case size gives compress2 enough room; it then sets packed to the size really used.
  uLongf packed = compressBound(uLong(raw.size()));
  std::vector<unsigned char> z(packed);
  if (compress2(z.data(), &packed, raw.data(), uLong(raw.size()), 9) != Z_OK) return {};
  z.resize(packed);

  std::vector<unsigned char> png = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
  std::vector<unsigned char> ihdr;
  put_be32(&ihdr, uint32_t(width));
  put_be32(&ihdr, uint32_t(height));
  ihdr.insert(ihdr.end(), {8, 2, 0, 0, 0});  // 8-bit RGB, no interlace
  chunk(&png, "IHDR", ihdr);
  chunk(&png, "IDAT", z);
  chunk(&png, "IEND", {});
  return png;
}

bool write_loss_plot(const std::string& path, const std::vector<LossPoint>& points) {
  constexpr int W = 900, H = 540, L = 110, R = 30, T = 50, B = 60;
  Canvas cv(W, H);
  static const unsigned char black[3] = {0, 0, 0}, grey[3] = {220, 220, 220},
                             blue[3] = {30, 90, 200}, red[3] = {210, 40, 40};
  // The range starts crossed, so lo > hi afterwards means that no loss was known. last starts at 1
  // because px divides by it, and a run may have only its point at epoch 0.
  double lo = 1e30, hi = -1e30, last = 1;
  for (const LossPoint& p : points) {
    for (double v : {p.train, p.validation})
      if (v >= 0) lo = std::min(lo, v), hi = std::max(hi, v);
    last = std::max(last, p.epoch);
  }
  if (lo > hi) lo = 0, hi = 1;
  // The lower bound keeps the range above zero when all losses are equal; py divides by it and the
  // label precision takes its logarithm.
  const double pad = std::max((hi - lo) * 0.05, 1e-9);
  lo -= pad, hi += pad;
  auto px = [&](double e) { return L + (W - L - R) * e / last; };
  // Pixel rows grow downwards, so hi lands on T and lo on H - B.
  auto py = [&](double v) { return T + (H - T - B) * (hi - v) / (hi - lo); };

  // Grid and labels: five loss levels, and the epochs.
  const int decimals = std::max(0, int(std::ceil(-std::log10((hi - lo) / 5)))) + 1;
  for (int i = 0; i <= 5; i++) {
    const double v = lo + (hi - lo) * i / 5;
    cv.line(L, py(v), W - R, py(v), grey, 1);
    cv.text(8, int(py(v)) - 5, number(v, decimals), black);
  }
  // Thins out the epoch labels: 25 epochs are labelled every 2, fewer than 20 every 1.
  const int every = std::max(1, int(last) / 10);
  for (int e = 0; e <= int(last); e += every) {
    cv.line(px(e), T, px(e), H - B, grey, 1);
    cv.text(int(px(e)) - 4, H - B + 10, std::to_string(e), black);
  }
  cv.line(L, T, L, H - B, black, 2);
  cv.line(L, H - B, W - R, H - B, black, 2);
  cv.text(W / 2 - 20, H - 24, "epoch", black);
  cv.text(L, 14, "loss", black, 3);
  cv.text(W - 300, 14, "train", blue, 3);
  cv.text(W - 190, 14, "validation", red, 3);

  auto curve = [&](double LossPoint::*field, const unsigned char* c) {
    const LossPoint* prev = nullptr;
    for (const LossPoint& p : points) {
      // An unknown loss leaves prev alone, so the line bridges the gap. The first known point is a
      // larger dot, which shows even when no second one follows.
      if (p.*field < 0) continue;
      if (prev) cv.line(px(prev->epoch), py(prev->*field), px(p.epoch), py(p.*field), c, 3);
      else cv.line(px(p.epoch), py(p.*field), px(p.epoch), py(p.*field), c, 5);
      prev = &p;
    }
  };
  curve(&LossPoint::train, blue);
  curve(&LossPoint::validation, red);
  const std::vector<unsigned char> png = encode_png(W, H, cv.rgb);
  // An empty result means that compression failed; the file is then left as it was.
  return !png.empty() && write_atomically(path, png.data(), png.size());
}
