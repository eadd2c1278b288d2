// Progressive Huffman decoding of one block's part of a scan (T.81 G.1.2): DC first and
// refinement scans, AC first scans with end-of-band runs, AC refinement scans. Coefficients are
// kept unquantised, transposed (see jpeg_transposed), as 16-bit values.
#pragma once

#include <bit>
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

// Zigzag positions from..to-1 as bits (empty when from >= to; to <= 64).
inline uint64_t jpeg_band_bits(int from, int to) {
  if (from >= to) return 0;
  const uint64_t below_to = to >= 64 ? ~uint64_t{0} : (uint64_t{1} << to) - 1;
  return below_to & (~uint64_t{0} << from);
}

// The AC scans keep a mask of each block's non-zero coefficients, `nonzero`, bit k for zigzag
// position k: a refinement scan visits only the non-zero coefficients and counts the zero
// ones it passes, which the mask answers without reading the block.

// The codes of an AC first scan's block outside an end-of-band run.
[[gnu::noinline]] inline int jpeg_ac_first_codes(JpegBitWindow& in, const JpegHuffmanTable& ac,
                                                 JpegProgressiveBand& b, int16_t* coef, uint64_t* nonzero) {
  uint64_t nz = *nonzero;
  // Stores a value shifted to its bit position; the shift may wrap it to zero at 16 bits.
  auto place = [&](int k, int32_t v) {
    const int16_t stored = static_cast<int16_t>(static_cast<uint32_t>(v) << b.al);
    coef[kJpegZigzagTransposed.v[k]] = stored;
    const uint64_t bit = uint64_t{1} << k;
    nz = stored != 0 ? nz | bit : nz & ~bit;
  };
  int rc = kOk;
  for (int k = b.ss; k <= b.se; ++k) {
    // A code (at most 16 bits) and its extra bits (at most 15) fit in what refill() holds.
    if (in.bits() < 32) in.refill();
    // The common short codes with their extra bits in one look-up, as in a sequential scan.
    const int32_t fast = ac.coefficient[in.peek(kJpegLookaheadBits)];
    if (fast != 0) {
      k += (fast >> 4) & 15;
      in.skip(fast & 15);
      if (k > 63) {
        rc = kErrBadHeader;
        break;
      }
      place(k, fast >> 16);
      continue;
    }
    int sym = jpeg_decode_symbol(in, ac);
    if (sym < 0) {
      rc = kErrBadHeader;
      break;
    }
    int r = sym >> 4, s = sym & 15;
    if (s != 0) {
      k += r;
      if (k > 63) {
        rc = kErrBadHeader;
        break;
      }
      place(k, jpeg_extend(jpeg_take_bits(in, s), s));
    } else if (r == 15) {
      k += 15;
    } else {
      b.eobrun = (1 << r) - 1;
      if (r != 0) b.eobrun += static_cast<int>(jpeg_take_bits(in, r));
      break;
    }
  }
  *nonzero = nz;
  return rc;
}

// A block inside an end-of-band run (most blocks of the higher bands) costs no call.
[[gnu::always_inline]] inline int jpeg_ac_first(JpegBitWindow& in, const JpegHuffmanTable& ac,
                                                JpegProgressiveBand& b, int16_t* coef, uint64_t* nonzero) {
  if (b.eobrun > 0) {
    --b.eobrun;
    return kOk;
  }
  return jpeg_ac_first_codes(in, ac, b, coef, nonzero);
}

// One correction bit for each coefficient named in `positions` (all non-zero), in zigzag
// order: the bit, when set, adds the scan's bit to the magnitude unless it is there already.
// The bits come from a copy of the accumulator, skipped in the window at once; the update is
// branch-free, as the bits are as good as random.
inline void jpeg_refine_bits(JpegBitWindow& in, uint64_t positions, int16_t* coef, int p1) {
  while (positions != 0) {
    in.refill();
    uint64_t acc = in.window();
    int used = 0;
    for (const int held = in.bits(); positions != 0 && used < held; ++used) {
      int16_t* c = &coef[kJpegZigzagTransposed.v[std::countr_zero(positions)]];
      positions &= positions - 1;
      const int v = *c;
      const int sign = v >> 15;             // 0 or -1
      const int step = (p1 ^ sign) - sign;  // p1 towards the sign of v
      const int take = -static_cast<int>((acc >> 63) & ((v & p1) == 0));
      *c = static_cast<int16_t>(v + (step & take));
      acc <<= 1;
    }
    in.skip(used);
  }
}

// Out of line: inlined into the scan loop its registers spill.
[[gnu::noinline]] inline int jpeg_ac_refine(JpegBitWindow& in, const JpegHuffmanTable& ac, JpegProgressiveBand& b,
                                            int16_t* coef, uint64_t* nonzero) {
  const int p1 = 1 << b.al;
  const uint64_t band = jpeg_band_bits(b.ss, b.se + 1);
  uint64_t nz = *nonzero;
  int k = b.ss;
  if (b.eobrun == 0) {
    for (; k <= b.se; ++k) {
      in.refill();
      int r = 0, value = 0;
      // A short code of size 1 and its sign bit in one look-up: the table's value is then
      // +1 or -1 (larger sizes give larger magnitudes and go the long way).
      const int32_t fast = ac.coefficient[in.peek(kJpegLookaheadBits)];
      if (fast != 0 && static_cast<uint32_t>((fast >> 16) + 1) <= 2) {
        r = (fast >> 4) & 15;
        in.skip(fast & 15);
        value = fast > 0 ? p1 : -p1;
      } else {
        int sym = jpeg_decode_symbol(in, ac);
        if (sym < 0) {
          *nonzero = nz;
          return kErrBadHeader;
        }
        r = sym >> 4;
        if ((sym & 15) != 0) {
          // Sizes other than 1 are corrupt; libjpeg reads them as 1, and so do we.
          value = jpeg_take_bits(in, 1) ? p1 : -p1;
        } else if (r != 15) {
          b.eobrun = 1 << r;
          if (r != 0) b.eobrun += static_cast<int>(jpeg_take_bits(in, r));
          break;
        }
      }
      // The new coefficient goes to the (r + 1)-th zero one from k on (a run of 16 zeros
      // ends at the 16th), or just past the band when it has too few; the non-zero ones
      // passed on the way are refined.
      uint64_t zeros = ~nz & band & (~uint64_t{0} << k);
      for (; r > 0 && zeros != 0; --r) zeros &= zeros - 1;
      const int target = zeros != 0 ? std::countr_zero(zeros) : b.se + 1;
      jpeg_refine_bits(in, nz & jpeg_band_bits(k, target), coef, p1);
      k = target;
      if (value != 0 && k <= 63) {
        coef[kJpegZigzagTransposed.v[k]] = static_cast<int16_t>(value);
        nz |= uint64_t{1} << k;
      }
    }
  }
  if (b.eobrun > 0) {
    jpeg_refine_bits(in, nz & jpeg_band_bits(k, b.se + 1), coef, p1);
    --b.eobrun;
  }
  *nonzero = nz;
  return kOk;
}

}  // namespace imgkit
