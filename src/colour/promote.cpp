// Promotion of palette images: to 8 bits with the same colours, or to 24 bits.
#include <cstring>
#include <vector>

#include "colour/colour_dib.h"
#include "core/c_api.h"
#include "core/errors.h"
#include "imgkit.h"

namespace imgkit {

namespace {

// The index of pixel x in a 1-, 4- or 8-bit row.
uint8_t index_at(const uint8_t* row, int32_t x, int bits) {
  switch (bits) {
    case 8: return row[x];
    // Two pixels share a byte, the even one in the high half: x = 5 reads the low half of row[2].
    case 4: return (x & 1) ? row[x >> 1] & 0x0F : row[x >> 1] >> 4;
    // The leftmost pixel is the top bit: x = 10 reads bit 5 of row[1].
    default: return (row[x >> 3] >> (7 - (x & 7))) & 1;
  }
}

// `store_row` converts one row at a time into a new picture, which is installed only after the
// last row, so an early return never reaches that step.
template <typename StoreRow>
int promote(int handle, int bits, StoreRow store_row) {
  SlotDib source;
  int r = source.open(handle);
  if (r < 0) return r;
  // Pixels of 24 bits hold no index, and index_at would take them for 1-bit ones.
  if (source.bits() == 24) return kErrFormat;
  NewDib result;
  if ((r = result.create(source.header(), source.width(), source.height(), bits, NewDib::kFreshTable)) < 0) return r;
  // Indices are stored unchanged at 8 bits, so each colour must keep its position in the table.
  if (bits == 8) std::memcpy(result.palette(), source.palette(), palette_bytes(source.bits()));
  const int32_t height = source.height();
  for (int32_t y = 0; y < height; ++y) {
    if ((r = status_report(height)) < 0) return r;
    store_row(source, source.row(y), result.row(y));
  }
  result.install(source);
  return 0;
}

}  // namespace

}  // namespace imgkit

using namespace imgkit;

extern "C" {

int IMG_promote_8(int handle) try {
  return promote(handle, 8, [](const SlotDib& s, const uint8_t* in, uint8_t* out) {
    for (int32_t x = 0; x < s.width(); ++x) out[x] = index_at(in, x, s.bits());
  });
} IMG_CATCH_ALL

int IMG_promote_24(int handle) try {
  return promote(handle, 24, [](const SlotDib& s, const uint8_t* in, uint8_t* out) {
    const IMG_RGBQUAD* palette = s.palette();
    for (int32_t x = 0; x < s.width(); ++x, out += 3) {
      const IMG_RGBQUAD& c = palette[index_at(in, x, s.bits())];
      // Pixels are stored blue first.
      out[0] = c.rgbBlue;
      out[1] = c.rgbGreen;
      out[2] = c.rgbRed;
    }
  });
} IMG_CATCH_ALL

}  // extern "C"
