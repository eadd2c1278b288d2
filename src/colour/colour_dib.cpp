/*
 * Provides the frame around a colour operation: lock the handle's image, build a second DIB beside
 * it, then swap the two. ColourSource::open() comes first, because create() takes its size and
 * header from the opened source. Rows are then read from one and written to the other, and
 * install() comes last. Until then the slot keeps its old image, so an operation that returns
 * early loses only the new block, which the ResultDib destructor frees.
 */
#include "colour/colour_dib.h"

#include <algorithm>
#include <cstring>

#include "core/errors.h"
#include "core/settings.h"

namespace imgkit {

void expand_row_bgri(const uint8_t* row, int32_t width, int bits, const IMG_RGBQUAD* palette, uint8_t* out) {
  auto put = [&out](int b, int g, int r) {
    out[0] = static_cast<uint8_t>(b);
    out[1] = static_cast<uint8_t>(g);
    out[2] = static_cast<uint8_t>(r);
    // The weights add up to 127, not 128, so white comes out as 127 * 255 >> 7 = 253.
    out[3] = static_cast<uint8_t>(grey_level(r, g, b));
    out += 4;
  };
  auto put_index = [&](int i) { put(palette[i].rgbBlue, palette[i].rgbGreen, palette[i].rgbRed); };
  switch (bits) {
    case 24:
      for (int32_t x = 0; x < width; ++x, row += 3) put(row[0], row[1], row[2]);
      break;
    case 8:
      for (int32_t x = 0; x < width; ++x) put_index(row[x]);
      break;
    case 4:
      for (int32_t x = 0; x < width; ++x) put_index((x & 1) ? row[x >> 1] & 0x0F : row[x >> 1] >> 4);
      break;
    default:
      // The leftmost pixel is the top bit: x = 10 reads byte 1 shifted right by 5.
      for (int32_t x = 0; x < width; ++x) put_index((row[x >> 3] >> (7 - (x & 7))) & 1);
      break;
  }
}

int ColourSource::open(int handle) {
  BitmapSlot* slot = slot_get(handle);
  if (!slot) return kErrHandle;
  uint8_t* dib = slot->dib_memory ? slot_lock_dib(slot) : nullptr;
  if (!dib) return kErrMemory;
  // Set before the header is checked, so that the destructor also unlocks a DIB refused below.
  slot_ = slot;
  dib_ = dib;
  header_ = reinterpret_cast<const IMG_BITMAPINFOHEADER*>(dib);
  pixels_ = dib + kHeaderSize + palette_size(header_);
  // The slot's own size must be what the block holds: an adopted DIB whose header lies about
  // its size is refused rather than read past its end.
  uint64_t rows = row_size64(slot->width, header_->biBitCount);
  uint64_t need = kHeaderSize + palette_size(header_) + rows * static_cast<uint64_t>(std::max(slot->height, 0));
  if (!valid_bit_count(header_->biBitCount) || slot->width < 1 || slot->height < 1 || rows != slot->row_size ||
      need > plat_global_size(slot->dib_memory)) {
    return kErrBadHeader;
  }
  return 0;
}

ColourSource::~ColourSource() {
  if (dib_) slot_unlock_dib(slot_);
}

const uint8_t* ColourSource::row(int64_t y) const {
  int64_t last = static_cast<int64_t>(slot_->height) - 1;
  // Lets diffusion load rows ahead without a check: in a one-row picture, row 2 is row 0 again.
  y = std::clamp<int64_t>(y, 0, last);
  return pixels_ + static_cast<size_t>(y) * slot_->row_size;
}

int ResultDib::create(const ColourSource& source, int bits) {
  uint64_t rows = row_size64(source.width(), bits);
  uint64_t table = palette_bytes(bits);
  uint64_t bytes = kHeaderSize + table + rows * static_cast<uint64_t>(source.height());
  if (rows == 0 || rows > UINT32_MAX || bytes > PLAT_MAX_BLOCK_SIZE) return kErrMemory;
  memory_ = plat_global_alloc(static_cast<size_t>(bytes));
  if (!memory_) return kErrMemory;
  auto* dib = static_cast<uint8_t*>(plat_global_lock(memory_));
  if (!dib) return kErrMemory;
  // The 1-bit reductions only OR white pixels in, so their rows must start at zero.
  std::memset(dib, 0, static_cast<size_t>(bytes));
  header_ = reinterpret_cast<IMG_BITMAPINFOHEADER*>(dib);
  std::memcpy(header_, source.header(), kHeaderSize);
  header_->biSize = kHeaderSize;
  header_->biBitCount = static_cast<uint16_t>(bits);
  header_->biSizeImage = static_cast<uint32_t>(rows * static_cast<uint64_t>(source.height()));
  // The table is always full: a used-colour count left from the old image would misdescribe it.
  header_->biClrUsed = 0;
  header_->biClrImportant = 0;
  pixels_ = dib + kHeaderSize + table;
  row_size_ = static_cast<uint32_t>(rows);
  return 0;
}

int ResultDib::report(int32_t total) { return status_report(total); }

int ResultDib::put(int64_t y, const uint8_t* src, int32_t total) {
  int r = status_report(total);
  if (r < 0) return r;
  std::memcpy(row(y), src, row_size_);
  return 0;
}

// The source's header and pixel pointers refer to the freed block afterwards, so no row may be
// read through it again.
void ResultDib::install(ColourSource& source) {
  BitmapSlot* slot = source.slot();
  plat_global_free(slot->dib_memory);  // freeing a locked block frees it
  slot->dib_memory = memory_;
  slot->locked_dib = reinterpret_cast<uint8_t*>(header_);
  slot->row_size = row_size_;
  memory_ = 0;  // the source's unlock now releases this block's lock
}

ResultDib::~ResultDib() {
  if (memory_) {
    plat_global_unlock(memory_);
    plat_global_free(memory_);
  }
}

}  // namespace imgkit
