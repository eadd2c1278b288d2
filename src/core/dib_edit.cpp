/*
 * Views, checks and replaces the packed bitmap behind a handle. Both classes lean on the same
 * header check: SlotDib compares its result with the slot's record, and NewDib uses it to describe
 * the block just built. An edit opens the source, creates the new block, puts its rows and
 * installs it last, so a failure before that point leaves the slot's own block in place.
 */
#include "core/dib_edit.h"

#include <algorithm>
#include <cstring>

namespace imgkit {

DibRows dib_rows(uint8_t* dib) {
  DibRows v;
  auto* h = reinterpret_cast<IMG_BITMAPINFOHEADER*>(dib);
  // The null test must come first, as the others read the header. A refused DIB gives a view with
  // a null header, which callers test.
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

Crop clamped_crop(const BitmapSlot& s) {
  Crop c;
  c.x = std::clamp(s.crop_x, 0, s.width - 1);
  // The origin is settled first because it bounds the size: in a slot 100 wide, x 120 and width 50
  // become x 99 and width 1. The slot must be at least 1 by 1.
  c.y = std::clamp(s.crop_y, 0, s.height - 1);
  c.width = std::clamp(s.crop_width, 1, s.width - c.x);
  c.height = std::clamp(s.crop_height, 1, s.height - c.y);
  return c;
}

int SlotDib::open(int handle) {
  close();
  BitmapSlot* slot = slot_get(handle);
  if (!slot) return error_ = kErrHandle;
  uint8_t* dib = slot->dib_memory ? slot_lock_dib(slot) : nullptr;
  if (!dib) return error_ = kErrMemory;
  // Recorded before the header is checked, so that close() releases the lock even when the DIB is
  // refused.
  slot_ = slot;
  locked_ = dib;
  DibRows rows = dib_rows(dib);
  // Computed in 64 bits so that a large row size times height cannot wrap and pass the block size
  // test.
  uint64_t need = rows.header ? kHeaderSize + palette_bytes(rows.bits) + uint64_t{rows.row_size} * rows.height : 0;
  if (!rows.header || rows.width != slot->width || rows.height != slot->height || rows.row_size != slot->row_size ||
      need > plat_global_size(slot->dib_memory)) {
    return error_ = kErrBadHeader;
  }
  dib_ = rows;
  return error_ = kOk;
}

void SlotDib::close() {
  if (locked_) slot_unlock_dib(slot_);
  slot_ = nullptr;
  locked_ = nullptr;
  dib_ = DibRows{};
}

const uint8_t* SlotDib::row(int64_t y) const {
  return dib_.row(std::clamp<int64_t>(y, 0, int64_t{dib_.height} - 1));
}

NewDib::~NewDib() {
  if (!memory_) return;
  plat_global_unlock(memory_);
  plat_global_free(memory_);
}

int NewDib::create(const IMG_BITMAPINFOHEADER* source, int32_t width, int32_t height, int bits, Table fresh) {
  if (width < 1 || height < 1 || !valid_bit_count(bits)) return kErrMemory;
  // A table for another bit count has a different number of entries, so it cannot be copied.
  if (bits != source->biBitCount) fresh = kFreshTable;
  uint64_t rows = row_size64(width, bits);
  uint32_t table = palette_bytes(bits);
  uint64_t block = kHeaderSize + table + rows * static_cast<uint64_t>(height);
  if (rows == 0 || rows > UINT32_MAX || block > PLAT_MAX_BLOCK_SIZE) return kErrMemory;
  memory_ = plat_global_alloc(static_cast<size_t>(block));
  auto* dib = static_cast<uint8_t*>(memory_ ? plat_global_lock(memory_) : nullptr);
  if (!dib) {
    if (memory_) plat_global_free(memory_);
    memory_ = 0;
    return kErrMemory;
  }
  std::memcpy(dib, source, kHeaderSize);  // the rest is zero: global blocks come zero-filled
  auto* h = reinterpret_cast<IMG_BITMAPINFOHEADER*>(dib);
  if (fresh == kSourceTable) {
    std::memcpy(dib + kHeaderSize, palette_of(source), table);
  } else {
    // The table is always full: a used-colour count left from the old image would misdescribe it.
    h->biClrUsed = 0;
    h->biClrImportant = 0;
  }
  h->biSize = kHeaderSize;
  h->biWidth = width;
  h->biHeight = height;
  h->biBitCount = static_cast<uint16_t>(bits);
  h->biSizeImage = static_cast<uint32_t>(rows * static_cast<uint64_t>(height));
  rows_ = dib_rows(dib);
  return 0;
}

int NewDib::put(int64_t y, const uint8_t* src, int32_t total) const {
  int r = status_report(total);
  // Only a negative status stops the copy; y is not clamped here, so it must lie within the new
  // image.
  if (r < 0) return r;
  std::memcpy(row(y), src, rows_.row_size);
  return 0;
}

void NewDib::install(SlotDib& source) {
  BitmapSlot* slot = source.slot_;
  plat_global_free(slot->dib_memory);  // freeing a locked block frees it
  slot->dib_memory = memory_;
  slot->locked_dib = reinterpret_cast<uint8_t*>(rows_.header);
  slot->width = rows_.width;
  slot->height = rows_.height;
  slot->row_size = rows_.row_size;
  // Ownership has passed to the slot; otherwise the destructor would free the block it now uses.
  memory_ = 0;
}

}  // namespace imgkit
