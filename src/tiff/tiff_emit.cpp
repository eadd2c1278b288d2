// The TIFF row converter: predictor, WhiteIsZero, photometric conversion and depth reduction,
// in that order, from a strip decoder's raw row to a row of the image header's bit count.
#include <algorithm>
#include <cmath>
#include <cstring>

#include "core/byte_order.h"
#include "core/dib.h"
#include "core/errors.h"
#include "tiff/tiff_read.h"

namespace imgkit {

namespace {

uint8_t clamp_byte(int v) { return static_cast<uint8_t>(v < 0 ? 0 : v > 255 ? 255 : v); }

// Horizontal differencing, undone on whole samples: bytes for 8 bits, 16-bit values in the
// file's byte order for 16 bits.
void undo_predictor(uint8_t* p, uint32_t n, uint32_t samples, uint32_t bits, bool big_endian) {
  uint32_t step = samples == 3 ? 3 : samples == 4 ? 4 : samples == 2 ? 2 : 1;
  if (bits == 16) {
    for (uint32_t i = 2 * step; i + 1 < n; i += 2) {
      uint16_t v = static_cast<uint16_t>(load_u16(p + i, big_endian) + load_u16(p + i - 2 * step, big_endian));
      if (big_endian) store_u16be(p + i, v);
      else store_u16le(p + i, v);
    }
    return;
  }
  for (uint32_t i = step; i < n; ++i) p[i] = static_cast<uint8_t>(p[i] + p[i - step]);
}

void cmyk_to_bgr(uint8_t* p, uint32_t width) {
  for (uint32_t i = 0; i < width; ++i) {
    const uint8_t* s = p + 4 * i;
    int c = s[0], m = s[1], y = s[2], k = s[3];
    uint8_t* d = p + 3 * i;
    d[0] = static_cast<uint8_t>(y + k >= 255 ? 0 : 255 - y - k);
    d[1] = static_cast<uint8_t>(m + k >= 255 ? 0 : 255 - m - k);
    d[2] = static_cast<uint8_t>(c + k >= 255 ? 0 : 255 - c - k);
  }
}

// Line `line` of a row of YCbCr data units: each unit h x v luma samples in raster order, then
// Cb and Cr, which every pixel of the unit shares.
void ycbcr_to_bgr(const uint8_t* s, uint8_t* d, uint32_t width, TiffYcbcrUnits units, uint32_t line) {
  const uint32_t unit_bytes = units.h * units.v + 2;
  for (uint32_t x = 0; x < width; ++x) {
    const uint8_t* g = s + uint64_t{unit_bytes} * (x / units.h);
    int y = g[line * units.h + x % units.h];
    double cb = g[unit_bytes - 2] - 128, cr = g[unit_bytes - 1] - 128;
    d[3 * x] = clamp_byte(y + static_cast<int>(1.772 * cb));
    d[3 * x + 1] = clamp_byte(y - static_cast<int>(0.71414 * cr + 0.34414 * cb));
    d[3 * x + 2] = clamp_byte(y + static_cast<int>(1.402 * cr));
  }
}

// 4-bit samples, nibble by nibble in file order, into 24-bit pixels of v * 16.
void nibbles_to_bgr(const uint8_t* s, uint8_t* d, uint32_t width, uint32_t samples) {
  auto nibble = [s](uint64_t n) { return static_cast<uint8_t>((s[n >> 1] >> ((n & 1) ? 0 : 4)) & 15); };
  for (uint32_t x = 0; x < width; ++x) {
    uint64_t n = uint64_t{samples} * x;
    d[3 * x] = static_cast<uint8_t>(nibble(n + 2) << 4);
    d[3 * x + 1] = static_cast<uint8_t>(nibble(n + 1) << 4);
    d[3 * x + 2] = static_cast<uint8_t>(nibble(n) << 4);
  }
}

void bits_to_bytes(const uint8_t* s, uint8_t* d, uint32_t count) {
  for (uint32_t i = 0; i < count; ++i) d[i] = (s[i >> 3] >> (7 - (i & 7))) & 1 ? 128 : 0;
}

// Each 2-bit value v becomes the 4-bit index 4v (the "tiff" grey ramp of 16 levels).
void two_bit_to_four(const uint8_t* s, uint8_t* d, uint32_t raw_bytes) {
  for (uint32_t i = 0; i < raw_bytes; ++i) {
    uint8_t v = s[i];
    d[2 * i] = static_cast<uint8_t>(((v >> 6) & 3) << 6 | ((v >> 4) & 3) << 2);
    d[2 * i + 1] = static_cast<uint8_t>(((v >> 2) & 3) << 6 | (v & 3) << 2);
  }
}

}  // namespace

void tiff_over_white(uint8_t* colour, const uint8_t* alpha, uint32_t count, uint32_t colour_step,
                     uint32_t alpha_step, uint32_t extra) {
  for (uint32_t i = 0; i < count; ++i) {
    uint8_t* c = colour + uint64_t{i} * colour_step;
    const int a = alpha[uint64_t{i} * alpha_step];
    for (int k = 0; k < (colour_step >= 3 ? 3 : 1); ++k) {
      const int v = c[k];
      // Associated alpha is already multiplied in: only white's share is added.
      c[k] = extra == kExtraAssociatedAlpha ? clamp_byte(v + 255 - a)
                                            : static_cast<uint8_t>((v * a + 255 * (255 - a) + 127) / 255);
    }
  }
}

namespace {

// Keeps one byte of each pair in place: byte `which` (0 or 1) of `count` pairs. This takes a
// 16-bit sample's high byte (the first in a big-endian file, the second in a little-endian
// one), or the colour sample of grey with alpha.
void keep_one_of_pairs(uint8_t* p, uint32_t count, uint32_t which) {
  for (uint32_t i = 0; i < count; ++i) p[i] = p[2 * i + which];
}

// `count` stored samples of r.narrow_bits each to bytes, in place: a 12-bit sample (packed
// most significant bit first) by its top 8 bits, 16 and 32 bits by their high byte in the
// file's byte order, IEEE floats clamped to 0..1 and scaled to 255.
void narrow_samples(const TiffRead& r, uint8_t* p, uint32_t count) {
  const bool be = r.big_endian;
  switch (r.narrow_bits) {
    case 12:
      for (uint32_t i = 0; i < count; ++i) {
        const uint64_t bit = uint64_t{i} * 12;
        const uint8_t* q = p + bit / 8;
        p[i] = bit % 8 ? static_cast<uint8_t>(q[0] << 4 | q[1] >> 4) : q[0];
      }
      break;
    case 16:
      keep_one_of_pairs(p, count, be ? 0 : 1);
      break;
    case 32:
      for (uint32_t i = 0; i < count; ++i) {
        const uint32_t v = load_u32(p + 4 * uint64_t{i}, be);
        if (r.narrow_float) {
          float x;
          std::memcpy(&x, &v, sizeof x);
          // NaN compares false both ways and comes out black.
          const float c = x > 0.0f ? (x < 1.0f ? x : 1.0f) : 0.0f;
          p[i] = static_cast<uint8_t>(c * 255.0f + 0.5f);
        } else {
          p[i] = static_cast<uint8_t>(v >> 24);
        }
      }
      break;
    default: break;
  }
}

int deliver(TiffRead& r, uint8_t* row, uint32_t index, uint32_t bytes) {
  return r.line(row, r.user, static_cast<int>(index), static_cast<int>(bytes));
}

// The converted rows of one raw row of YCbCr data units: `lines` image rows from raw row
// `index`, those of them inside the image.
int deliver_ycbcr(TiffRead& r, const uint8_t* p, uint32_t index) {
  const TiffYcbcrUnits units = tiff_ycbcr_units(r.fields);
  const uint32_t rgb_row = row_size(static_cast<int32_t>(r.unit.width), 24);
  const uint64_t first = uint64_t{index} * units.v;
  for (uint32_t line = 0; line < units.v && first + line < r.fields.length; ++line) {
    ycbcr_to_bgr(p, r.fresh.data(), r.unit.width, units, line);
    int rc = deliver(r, r.fresh.data(), static_cast<uint32_t>(first + line), rgb_row);
    if (rc < 0) return rc;
  }
  return 0;
}

}  // namespace

int tiff_emit_setup(TiffRead& r, uint32_t raw_bytes) {
  r.raw_row_bytes = raw_bytes;
  // The conversions read up to four bytes per pixel (CMYK, RGBA) and write at most a 24-bit
  // row, whatever the raw row holds, so the work copy has room for both.
  uint64_t w = r.unit.width;
  uint64_t rgb = row_size64(r.unit.width, 24);
  uint64_t need = std::max<uint64_t>({uint64_t{raw_bytes}, 4 * w, rgb, r.plane_row_bytes}) + 64;
  if (!r.work.allocate(need) || !r.fresh.allocate(std::max<uint64_t>(rgb, 2 * uint64_t{raw_bytes}) + 64)) {
    return kErrMemory;
  }
  return 0;
}

int tiff_emit_row(TiffRead& r, const uint8_t* row, uint32_t index, int length) {
  const tiff_fields& f = r.fields;
  if (tiff_is_fax(f.compression)) {
    // Fax rows come out of the decoder in the 1-bit form of the header already.
    return r.line(const_cast<uint8_t*>(row), r.user, static_cast<int>(index), length);
  }
  // A private copy: conversions work in place, and the decoders' buffers hold more rows.
  uint8_t* p = r.work.data();
  std::memcpy(p, row, r.raw_row_bytes);
  // A separate plane's row holds one sample a pixel.
  const bool planes = f.planar_configuration == 2;
  if (f.predictor == 2) undo_predictor(p, r.raw_row_bytes, planes ? 1 : f.samples_per_pixel, f.bits_per_sample, r.big_endian);
  if (r.narrow_bits) {
    const uint32_t samples = r.unit.width * (planes ? 1 : f.samples_per_pixel);
    narrow_samples(r, p, samples);
    if (planes) return deliver(r, p, index, row_size(static_cast<int32_t>(r.unit.width), 8));
  }
  if (planes) {
    // A 16-bit plane keeps each sample's high byte, as the chunky rows do.
    if (f.bits_per_sample == 16) keep_one_of_pairs(p, r.unit.width, r.big_endian ? 0 : 1);
    return deliver(r, p, index, row_size(static_cast<int32_t>(r.unit.width), tiff_plane_bits(f)));
  }

  const uint32_t w = r.unit.width, s = f.samples_per_pixel;
  uint32_t b = r.narrow_bits ? 8 : f.bits_per_sample;
  const uint32_t n = r.narrow_bits ? w * s : r.raw_row_bytes;
  if (b == 16 && s == 3) {
    // 16-bit colour by each sample's high byte, in the file's byte order; then as 8 bits.
    keep_one_of_pairs(p, 3 * w, r.big_endian ? 0 : 1);
    b = 8;
  }
  if (f.photometric == 0 && (b == 1 || b == 4 || s * b == 8 || s * b == 24)) {
    for (uint32_t i = 0; i < n; ++i) p[i] = static_cast<uint8_t>(~p[i]);
  }
  uint8_t* fresh = r.fresh.data();
  const uint32_t rgb_row = row_size(static_cast<int32_t>(w), 24);
  if (!r.alpha_palette.empty()) {
    for (uint32_t x = 0; x < w; ++x) {
      const IMG_RGBQUAD& q = r.alpha_palette[p[2 * x]];
      fresh[3 * x] = q.rgbBlue;
      fresh[3 * x + 1] = q.rgbGreen;
      fresh[3 * x + 2] = q.rgbRed;
    }
    // The alpha bytes gathered one a pixel, for the compositing step.
    for (uint32_t x = 0; x < w; ++x) p[x] = p[2 * x + 1];
    tiff_over_white(fresh, p, w, 3, 1, f.extra_samples);
    return deliver(r, fresh, index, rgb_row);
  }
  if (s >= 3) {
    switch (f.photometric) {
      case 5:
        if (b == 8) cmyk_to_bgr(p, w);
        break;
      case 6:
        return deliver_ycbcr(r, p, index);
      case 8:
        if (b == 8) {
          for (uint32_t x = 0; x < w; ++x) {
            uint8_t lab[3] = {p[3 * x], p[3 * x + 1], p[3 * x + 2]};
            lab_to_bgr(lab, p + 3 * x);
          }
        }
        break;
      default:
        if (b == 8 && s == 3) {
          for (uint32_t x = 0; x < w; ++x) std::swap(p[3 * x], p[3 * x + 2]);
        } else if (b == 8 && s == 4) {
          if (tiff_has_alpha(f)) tiff_over_white(p, p + 3, w, 4, 4, f.extra_samples);
          for (uint32_t x = 0; x < w; ++x) {
            uint8_t red = p[4 * x], green = p[4 * x + 1], blue = p[4 * x + 2];
            p[3 * x] = blue;
            p[3 * x + 1] = green;
            p[3 * x + 2] = red;
          }
        } else if (b == 4) {
          nibbles_to_bgr(p, fresh, w, s);
          return deliver(r, fresh, index, rgb_row);
        } else if (b == 1) {
          bits_to_bytes(p, fresh, rgb_row);
          return deliver(r, fresh, index, rgb_row);
        }
        break;
    }
  }
  if (b == 16 || (s == 2 && f.planar_configuration == 1)) {
    // The high byte of each 16-bit sample (the first in a big-endian file, the second in a
    // little-endian one), or the first sample of each pair (grey with alpha, over white).
    if (s == 2 && tiff_has_alpha(f)) tiff_over_white(p, p + 1, w, 2, 2, f.extra_samples);
    keep_one_of_pairs(p, w, b == 16 && !r.big_endian ? 1 : 0);
  } else if (b == 2 && s == 1) {
    two_bit_to_four(p, fresh, n);
    return deliver(r, fresh, index, r.unit.row_bytes);
  }
  return deliver(r, p, index, r.unit.row_bytes);
}

void lab_to_bgr(const uint8_t lab[3], uint8_t bgr[3]) {
  double l = lab[0];
  double a = static_cast<int8_t>(lab[1]);
  double bb = static_cast<int8_t>(lab[2]);
  double p = (l * 0.3921568627450981 + 16) * 0.04;
  const double c = 0.215443469;
  double t = c * p + 0.002 * a;
  double x = 0.982 * t * t * t;
  double y = 0.01 * p * p * p;
  double u = c * p - 0.005 * bb;
  double z = 1.183 * u * u * u;
  double rgb[3] = {1.91 * x - 0.532 * y - 0.288 * z, -0.985 * x + 2.0 * y - 0.028 * z,
                   0.058 * x - 0.118 * y + 0.898 * z};
  for (int i = 0; i < 3; ++i) {
    double v = std::clamp(rgb[i], 0.0, 1.0);
    bgr[2 - i] = static_cast<uint8_t>(std::pow(v, 0.5555555555555556) * 255);
  }
}

}  // namespace imgkit
