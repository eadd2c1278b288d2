/*
 * Turns a packed DIB's header into a checked view of its rows, and builds the block that can
 * replace a slot's DIB. The order is create, fill through rows(), then install; a block that never
 * reaches install is unlocked and freed by the destructor.
 */
#include "process/process_dib.h"

#include <cstring>

#include "core/errors.h"

namespace imgkit {

DibRows dib_rows(uint8_t* dib) {
  DibRows v;
  auto* h = reinterpret_cast<IMG_BITMAPINFOHEADER*>(dib);
  // A rejected header returns the default view, whose null rows LockedSlot::error() reports as
  // kErrMemory.
  if (!dib || h->biWidth < 1 || h->biHeight < 1 || !valid_bit_count(h->biBitCount)) return v;
  uint64_t rows = row_size64(h->biWidth, h->biBitCount);
  if (rows == 0 || rows > UINT32_MAX) return v;
  v.header = h;
  v.rows = dib_pixels(h);
  v.width = h->biWidth;
  v.height = h->biHeight;
  v.bits = h->biBitCount;
  v.row_size = static_cast<uint32_t>(rows);
  return v;
}

bool dib_is_colour(const DibRows& dib) {
  if (dib.bits == 24) return true;
  const IMG_RGBQUAD* pal = palette_of(dib.header);
  for (uint32_t i = 0; i < palette_bytes(dib.bits) / 4; ++i)
    if (pal[i].rgbRed != pal[i].rgbGreen || pal[i].rgbGreen != pal[i].rgbBlue) return true;
  return false;
}

ReplacementDib::~ReplacementDib() {
  if (!memory_) return;
  plat_global_unlock(memory_);
  plat_global_free(memory_);
}

int ReplacementDib::create(const IMG_BITMAPINFOHEADER* source, int32_t width, int32_t height) {
  if (width < 1 || height < 1) return kErrMemory;
  int bits = source->biBitCount;
  uint64_t rows = row_size64(width, bits);
  uint32_t table = palette_bytes(bits);
  uint64_t block = kHeaderSize + table + rows * static_cast<uint64_t>(height);
  if (rows == 0 || rows > UINT32_MAX || block > PLAT_MAX_BLOCK_SIZE) return kErrMemory;
  memory_ = plat_global_alloc(static_cast<size_t>(block));
  auto* dib = static_cast<uint8_t*>(memory_ ? plat_global_lock(memory_) : nullptr);
  if (!dib) {
    if (memory_) plat_global_free(memory_);
    // Keeps the destructor from unlocking and freeing this block again.
    memory_ = 0;
    return kErrMemory;
  }
  std::memcpy(dib, source, kHeaderSize + table);
  auto* h = reinterpret_cast<IMG_BITMAPINFOHEADER*>(dib);
  h->biSize = kHeaderSize;
  h->biWidth = width;
  h->biHeight = height;
  h->biSizeImage = static_cast<uint32_t>(rows * static_cast<uint64_t>(height));
  // Must follow the header changes, since dib_rows takes width, height and row size from the
  // header.
  rows_ = dib_rows(dib);
  return 0;
}

void ReplacementDib::install(BitmapSlot* slot) {
  // Views of the old DIB must not be used to reach pixels from here on.
  plat_global_free(slot->dib_memory);
  slot->dib_memory = memory_;
  slot->locked_dib = reinterpret_cast<uint8_t*>(rows_.header);
  slot->width = rows_.width;
  slot->height = rows_.height;
  slot->row_size = rows_.row_size;
  // Ownership has passed to the slot; a zero handle makes the destructor leave the block alone.
  memory_ = 0;
}

}  // namespace imgkit
