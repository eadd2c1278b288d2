/*
 * Builds small test pictures in memory, runs them through the JPEG encoder and takes the result
 * apart. A Source holds a bitmap header, palette and padded rows; the smooth generators fill one,
 * and encode hands its rows to the encoder through a callback. The same Source also yields the
 * expected RGB pixels, so a decoded picture can be scored against it by PSNR. The segment walk
 * finds where the headers end, and the scan extraction builds on that offset.
 */
#include "jpeg_encode_fixtures.h"

#include <cmath>
#include <cstring>

#include "core/dib.h"

namespace jpegtest {

// Rows start zeroed, padding included. Up to 8 bits the palette starts as a ramp where entry i is
// grey i, so at 8 bits an index doubles as its grey level until set_palette changes it.
Source::Source(int width, int height, int bits) {
  imgkit::header_init(&header.bmi, width, height, bits);
  stride = imgkit::row_size(width, bits);
  rows.assign(size_t{stride} * static_cast<size_t>(height), 0);
  if (bits <= 8) {
    for (int i = 0; i < (1 << bits); ++i) set_palette(i, static_cast<uint8_t>(i), static_cast<uint8_t>(i), static_cast<uint8_t>(i));
  }
}

void Source::set_rgb(int x, int y, uint8_t r, uint8_t g, uint8_t b) {
  // Pixels are stored blue first, and rows are stride bytes apart, not 3 * width.
  uint8_t* p = &rows[size_t{stride} * y + 3 * size_t(x)];
  p[0] = b;
  p[1] = g;
  p[2] = r;
}

void Source::set_index(int x, int y, uint8_t index) { rows[size_t{stride} * y + x] = index; }

void Source::set_palette(int i, uint8_t r, uint8_t g, uint8_t b) { header.palette[i] = IMG_RGBQUAD{b, g, r, 0}; }

Picture Source::picture() const {
  Picture p;
  p.width = width();
  p.height = height();
  p.channels = 3;
  for (int y = 0; y < height(); ++y) {
    const uint8_t* row = &rows[size_t{stride} * y];
    for (int x = 0; x < width(); ++x) {
      if (header.bmi.biBitCount == 24) {
        p.pixels.insert(p.pixels.end(), {row[3 * x + 2], row[3 * x + 1], row[3 * x]});
      } else {
        // One byte is read per index, so this branch suits 8-bit sources, not packed 1- or 4-bit
        // ones.
        const IMG_RGBQUAD& c = header.palette[row[x]];
        p.pixels.insert(p.pixels.end(), {c.rgbRed, c.rgbGreen, c.rgbBlue});
      }
    }
  }
  return p;
}

namespace {

// Channels stay within 40..220, 60..210 and 28..228, so callers can narrow them to a byte without
// clamping. A side of one pixel uses position 0 to avoid dividing by zero.
void smooth_colour(int width, int height, int x, int y, int rgb[3]) {
  double fx = width > 1 ? double(x) / (width - 1) : 0, fy = height > 1 ? double(y) / (height - 1) : 0;
  rgb[0] = int(40 + 180 * fx);
  rgb[1] = int(60 + 150 * fy);
  rgb[2] = int(128 + 100 * std::sin(6.0 * (fx + fy)));
}

int fetch_rows(void* context, uint8_t* buffer, int line, int bytes) {
  auto* s = static_cast<const Source*>(context);
  // A negative fetch_error_after disables the simulated failure; 0 fails on the first line.
  if (s->fetch_error_after >= 0 && line >= s->fetch_error_after) return s->fetch_error;
  size_t n = std::min<size_t>(static_cast<size_t>(bytes), s->stride);
  std::memcpy(buffer, &s->rows[size_t{s->stride} * static_cast<size_t>(line)], n);
  return 0;
}

}  // namespace

Source smooth_rgb(int width, int height) {
  Source s(width, height, 24);
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x) {
      int c[3];
      smooth_colour(width, height, x, y, c);
      s.set_rgb(x, y, uint8_t(c[0]), uint8_t(c[1]), uint8_t(c[2]));
    }
  }
  return s;
}

Source smooth_palette(int width, int height) {
  Source s(width, height, 8);
  for (int i = 0; i < 216; ++i) s.set_palette(i, uint8_t(i / 36 * 51), uint8_t(i / 6 % 6 * 51), uint8_t(i % 6 * 51));
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x) {
      int c[3];
      smooth_colour(width, height, x, y, c);
      // Rounds each channel to the nearest of six levels: (40, 60, 128) gives 1, 1, 3, so index
      // 45, whose palette colour is (51, 51, 153).
      s.set_index(x, y, uint8_t((c[0] + 25) / 51 * 36 + (c[1] + 25) / 51 * 6 + (c[2] + 25) / 51));
    }
  }
  return s;
}

Source smooth_grey(int width, int height) {
  Source s(width, height, 8);
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x) {
      int c[3];
      smooth_colour(width, height, x, y, c);
      s.set_index(x, y, uint8_t((c[0] + c[1] + c[2]) / 3));
    }
  }
  return s;
}

std::vector<uint8_t> encode(const Source& source, int quality, int* result) {
  IMGLOW_set_comp_quality(quality);
  std::vector<uint8_t> out(size_t{source.stride} * source.height() * 4 + 100000);
  int r = IMGLOW_save_bitmap_mem_len(out.data(), static_cast<uint32_t>(out.size()), &source.header.bmi,
                                     IMG_TYPE_JPEG, fetch_rows, const_cast<Source*>(&source));
  // The quality setting outlives the call, so it is put back to 50 for later saves.
  IMGLOW_set_comp_quality(50);
  if (result) *result = r;
  // A result of zero or less gives an empty stream; the raw value is still passed out through
  // result.
  out.resize(r > 0 ? static_cast<size_t>(r) : 0);
  return out;
}

std::vector<Segment> segments(const std::vector<uint8_t>& s, size_t* scan_start) {
  std::vector<Segment> list;
  size_t i = 2;  // after SOI
  while (i + 4 <= s.size() && s[i] == 0xFF) {
    uint8_t marker = s[i + 1];
    // The big-endian length counts its own two bytes but not the marker: 16 means 14 payload bytes
    // and a step of 18.
    size_t length = size_t{s[i + 2]} << 8 | s[i + 3];
    if (length < 2 || i + 2 + length > s.size()) break;
    list.push_back({marker, std::vector<uint8_t>(s.begin() + long(i + 4), s.begin() + long(i + 2 + length))});
    i += 2 + length;
    if (marker == 0xDA) break;
  }
  if (scan_start) *scan_start = i;
  return list;
}

std::vector<uint8_t> scan_data(const std::vector<uint8_t>& stream) {
  size_t start = 0;
  segments(stream, &start);
  if (stream.size() < start + 2) return {};
  // Drops the two-byte end marker.
  return std::vector<uint8_t>(stream.begin() + long(start), stream.end() - 2);
}

double psnr(const Picture& a, const Picture& b) {
  Picture x = testsupport::as_rgb(a), y = testsupport::as_rgb(b);
  if (x.pixels.size() != y.pixels.size() || x.pixels.empty()) return 0;
  double sum = 0;
  for (size_t i = 0; i < x.pixels.size(); ++i) {
    double d = double(x.pixels[i]) - y.pixels[i];
    sum += d * d;
  }
  double mse = sum / double(x.pixels.size());
  // Identical pictures would divide by zero, so they score 99; a mean squared error of 1 gives
  // about 48.1 dB.
  return mse == 0 ? 99 : 10 * std::log10(255.0 * 255.0 / mse);
}

}  // namespace jpegtest
