// TIFF tiles: the band in which one row of tiles becomes whole rows of the image. The strip
// decoders decode each tile as a small image of the tile's width; their finished rows (raw
// samples already converted, fax rows, JPEG rows, or a separate plane's samples) land here at
// the tile's column, and the band goes on once the row of tiles is done.
//
// Tiles need not be multiples of 16 pixels here (TIFF 6.0 asks for it): rows are placed bit
// by bit where a tile's column does not start on a byte.
#include <algorithm>
#include <cstring>
#include <new>

#include "core/dib.h"
#include "core/errors.h"
#include "tiff/tiff_read.h"

namespace imgkit {

namespace {

// A band is one row of tiles at the image's width, never more than the image itself; this
// bounds it for line sinks that hold no image.
constexpr uint64_t kMaxBandBytes = uint64_t{1} << 30;

// Copies `bits` bits from the start of src to dst from bit `at` on, most significant bit first,
// leaving the other bits of dst's partly written bytes as they were.
void place_bits(uint8_t* dst, uint64_t at, const uint8_t* src, uint64_t bits) {
  if (at % 8 == 0) {
    const uint64_t whole = bits / 8;
    std::memcpy(dst + at / 8, src, whole);
    if (bits % 8) {
      const uint8_t keep = static_cast<uint8_t>(0xFF >> (bits % 8));
      uint8_t& d = dst[at / 8 + whole];
      d = static_cast<uint8_t>((d & keep) | (src[whole] & ~keep));
    }
    return;
  }
  for (uint64_t i = 0; i < bits; ++i) {
    const int bit = (src[i / 8] >> (7 - i % 8)) & 1;
    uint8_t& d = dst[(at + i) / 8];
    const int shift = static_cast<int>(7 - (at + i) % 8);
    d = static_cast<uint8_t>((d & ~(1 << shift)) | (bit << shift));
  }
}

}  // namespace

std::unique_ptr<TiffTileBand> TiffTileBand::open(TiffRead& r, int* rc) {
  const tiff_fields& f = r.fields;
  const bool planes = f.planar_configuration == 2;
  const int bits = planes ? tiff_plane_bits(f) : r.out_bits;
  const uint32_t row_bytes = planes ? r.plane_row_bytes : f.dib_row_size;
  const uint32_t rows = std::min(r.unit.rows, f.length);
  const uint64_t bytes = uint64_t{row_bytes} * rows;
  std::unique_ptr<uint8_t[]> memory(bytes <= kMaxBandBytes ? new (std::nothrow) uint8_t[bytes] : nullptr);
  if (!memory) {
    *rc = kErrMemory;
    return nullptr;
  }
  std::unique_ptr<TiffTileBand> band(new (std::nothrow) TiffTileBand(r, bits, row_bytes, rows, std::move(memory)));
  *rc = band ? 0 : kErrMemory;
  return band;
}

TiffTileBand::TiffTileBand(TiffRead& r, int bits, uint32_t row_bytes, uint32_t rows, std::unique_ptr<uint8_t[]> memory)
    : r_(r),
      next_line_(r.line),
      next_user_(r.user),
      bits_(bits),
      row_bytes_(row_bytes),
      capacity_(rows),
      memory_(std::move(memory)) {
  r.line = put;
  r.user = this;
}

TiffTileBand::~TiffTileBand() {
  r_.line = next_line_;
  r_.user = next_user_;
}

void TiffTileBand::start(uint32_t first_index, uint32_t rows) {
  first_ = first_index;
  rows_ = std::min(rows, capacity_);
  x_ = 0;
  // A tile that fails to decode leaves its part of the band as it was: zero, not the tile above.
  std::memset(memory_.get(), 0, uint64_t{row_bytes_} * rows_);
}

int TiffTileBand::put(uint8_t* row, void* band, int index, int length) {
  auto* b = static_cast<TiffTileBand*>(band);
  // Rows below the image (or, from a JPEG decoder, before the tile) are not the band's.
  if (index < 0 || static_cast<uint32_t>(index) < b->first_ || static_cast<uint32_t>(index) - b->first_ >= b->rows_) {
    return 0;
  }
  const uint32_t width = b->r_.fields.width;
  const uint64_t pixels = std::min<uint64_t>(b->r_.unit.width, width - std::min(width, b->x_));
  const uint64_t bits = std::min(pixels * b->bits_, uint64_t{length > 0 ? static_cast<uint32_t>(length) : 0} * 8);
  uint8_t* dst = b->memory_.get() + uint64_t{b->row_bytes_} * (static_cast<uint32_t>(index) - b->first_);
  place_bits(dst, uint64_t{b->x_} * b->bits_, row, bits);
  return 0;
}

int TiffTileBand::flush() {
  for (uint32_t k = 0; k < rows_; ++k) {
    int rc = next_line_(memory_.get() + uint64_t{row_bytes_} * k, next_user_, static_cast<int>(first_ + k),
                        static_cast<int>(row_bytes_));
    if (rc < 0) return rc;
  }
  return 0;
}

}  // namespace imgkit
