// Progressive Huffman decoding of one block's part of a scan (T.81 G.1.2): DC first and
// refinement scans, AC first scans with end-of-band runs, AC refinement scans. Coefficients are
// kept unquantised, transposed (see jpeg_transposed), as 16-bit values.
#pragma once

#include <cstdint>

#include "coding/jpeg_entropy.h"
#include "coding/jpeg_huffman.h"
#include "core/bit_window_jpeg.h"
#include "core/errors.h"

namespace imgkit {

struct JpegProgressiveBand {
  int ss = 0, se = 0;  // spectral selection
  int al = 0;          // successive approximation: the bit position this scan codes
  int eobrun = 0;      // blocks left in the current end-of-band run
};

inline int jpeg_dc_first(JpegBitWindow& in, JpegBlockCoder& c, int al, int16_t* coef) {
  in.refill();
  if (!jpeg_decode_dc(in, c)) return kErrBadHeader;
  coef[0] = static_cast<int16_t>(static_cast<uint32_t>(c.predictor) << al);
  return kOk;
}

inline void jpeg_dc_refine(JpegBitWindow& in, int al, int16_t* coef) {
  if (in.get(1)) coef[0] = static_cast<int16_t>(coef[0] | (1 << al));
}

[[gnu::noinline]] inline int jpeg_ac_first(JpegBitWindow& in, const JpegHuffmanTable& ac, JpegProgressiveBand& b, int16_t* coef) {
  if (b.eobrun > 0) {
    --b.eobrun;
    return kOk;
  }
  for (int k = b.ss; k <= b.se; ++k) {
    in.refill();
    int sym = jpeg_decode_symbol(in, ac);
    if (sym < 0) return kErrBadHeader;
    int r = sym >> 4, s = sym & 15;
    if (s != 0) {
      k += r;
      if (k > 63) return kErrBadHeader;
      int32_t v = jpeg_extend(jpeg_take_bits(in, s), s);
      coef[kJpegZigzagTransposed.v[k]] = static_cast<int16_t>(static_cast<uint32_t>(v) << b.al);
    } else if (r == 15) {
      k += 15;
    } else {
      b.eobrun = (1 << r) - 1;
      if (r != 0) b.eobrun += static_cast<int>(jpeg_take_bits(in, r));
      break;
    }
  }
  return kOk;
}

// Single bits taken from a copy of the window's accumulator and skipped in the window at once:
// the correction bits of a refinement scan come one per non-zero coefficient.
class JpegBitRun {
 public:
  explicit JpegBitRun(JpegBitWindow& in) : in_(in) { load(); }
  int bit() {
    if (left_ == 0) {
      sync();
      in_.refill();
      load();
    }
    int b = static_cast<int>(acc_ >> 63);
    acc_ <<= 1;
    --left_;
    ++used_;
    return b;
  }
  // Skips the bits taken in the window (before the window is used directly).
  void sync() {
    in_.skip(used_);
    used_ = 0;
  }
  void load() {
    acc_ = in_.window();
    left_ = in_.bits();
  }

 private:
  JpegBitWindow& in_;
  uint64_t acc_ = 0;
  int left_ = 0, used_ = 0;
};

// One correction bit for a coefficient already non-zero.
inline void jpeg_refine_bit(JpegBitRun& bits, int16_t* c, int p1) {
  if (bits.bit() && (*c & p1) == 0) *c = static_cast<int16_t>(*c >= 0 ? *c + p1 : *c - p1);
}

// Out of line: inlined into the scan loop its registers spill.
[[gnu::noinline]] inline int jpeg_ac_refine(JpegBitWindow& in, const JpegHuffmanTable& ac, JpegProgressiveBand& b,
                                            int16_t* coef) {
  const int p1 = 1 << b.al;
  const uint8_t* zigzag = kJpegZigzagTransposed.v;
  int k = b.ss;
  if (b.eobrun == 0) {
    for (; k <= b.se; ++k) {
      in.refill();
      int sym = jpeg_decode_symbol(in, ac);
      if (sym < 0) return kErrBadHeader;
      int r = sym >> 4, s = sym & 15;
      int value = 0;
      if (s != 0) {
        // Sizes other than 1 are corrupt; libjpeg reads them as 1, and so do we.
        value = jpeg_take_bits(in, 1) ? p1 : -p1;
      } else if (r != 15) {
        b.eobrun = 1 << r;
        if (r != 0) b.eobrun += static_cast<int>(jpeg_take_bits(in, r));
        break;
      }
      // Pass over r zero coefficients (refining the non-zero ones met on the way), then place
      // the new one.
      JpegBitRun bits(in);
      for (; k <= b.se; ++k) {
        int16_t* c = &coef[zigzag[k]];
        if (*c != 0) {
          jpeg_refine_bit(bits, c, p1);
        } else if (--r < 0) {
          break;
        }
      }
      bits.sync();
      if (value != 0 && k <= 63) coef[zigzag[k]] = static_cast<int16_t>(value);
    }
  }
  if (b.eobrun > 0) {
    JpegBitRun bits(in);
    for (; k <= b.se; ++k) {
      int16_t* c = &coef[zigzag[k]];
      if (*c != 0) jpeg_refine_bit(bits, c, p1);
    }
    bits.sync();
    --b.eobrun;
  }
  return kOk;
}

}  // namespace imgkit
