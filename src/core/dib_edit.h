// Editing a handle's DIB, the one way every processing, colour, display and save path does it:
// lock the slot's DIB for the length of the call (SlotDib), read its rows, build the
// replacement beside it (NewDib), report progress per row, and install the replacement in the
// same slot only when it is complete, freeing the old block then.
#pragma once

#include <cstddef>
#include <cstdint>

#include "core/dib.h"
#include "core/errors.h"
#include "core/settings.h"
#include "core/slots.h"
#include "imgkit_platform.h"

namespace imgkit {

// Rows of a packed DIB, bottom-up, as its header describes them.
struct DibRows {
  IMG_BITMAPINFOHEADER* header = nullptr;
  uint8_t* rows = nullptr;
  int32_t width = 0, height = 0;
  int bits = 0;
  uint32_t row_size = 0;

  uint8_t* row(int64_t index) const { return rows + static_cast<size_t>(index) * row_size; }
};

// Bytes of a row that hold pixels: the row without its fill to a multiple of 4.
inline int64_t pixel_bytes(const DibRows& dib) {
  return dib.bits == 24 ? 3 * int64_t{dib.width} : (int64_t{dib.width} * dib.bits + 7) / 8;
}

// The view of a DIB; width 0 when its header is not one the library could have built.
DibRows dib_rows(uint8_t* dib);

// Whether the image is in colour: 24-bit, or a table entry whose red, green and blue differ.
bool dib_is_colour(const DibRows& dib);

// A slot's crop rectangle (y counts from the top line).
struct Crop {
  int32_t x, y, width, height;
};
inline Crop crop_of(const BitmapSlot& s) { return Crop{s.crop_x, s.crop_y, s.crop_width, s.crop_height}; }
inline void set_crop(BitmapSlot* s, Crop c) {
  s->crop_x = c.x, s->crop_y = c.y, s->crop_width = c.width, s->crop_height = c.height;
}
// The crop rectangle clamped to the image: a crop set before the image shrank, or a band of a
// progressive display, must never reach outside the DIB.
Crop clamped_crop(const BitmapSlot& s);

// The slot and DIB of a handle, locked for the object's life. Its DIB is only taken when the
// header describes a picture whose rows the block holds, at the slot's own size: a DIB adopted
// from a caller whose header lies about its size is refused rather than read past its end.
class SlotDib {
 public:
  SlotDib() = default;
  explicit SlotDib(int handle) { error_ = open(handle); }
  ~SlotDib() { close(); }
  SlotDib(const SlotDib&) = delete;
  SlotDib& operator=(const SlotDib&) = delete;

  // 0; -13 for a handle that names no slot; -1 when the DIB cannot be locked; -3 when its
  // header does not describe what the block holds.
  int open(int handle);
  int error() const { return error_; }

  BitmapSlot* slot() const { return slot_; }
  const DibRows& dib() const { return dib_; }
  IMG_BITMAPINFOHEADER* header() const { return dib_.header; }
  IMG_RGBQUAD* palette() const { return palette_of(dib_.header); }
  int bits() const { return dib_.bits; }
  int32_t width() const { return dib_.width; }
  int32_t height() const { return dib_.height; }
  // Stored row y (0 is the bottom row); rows past either end repeat the nearest one.
  const uint8_t* row(int64_t y) const;

 private:
  friend class NewDib;
  void close();

  BitmapSlot* slot_ = nullptr;
  uint8_t* locked_ = nullptr;
  DibRows dib_;
  int error_ = kErrHandle;
};

// A DIB built beside the slot's own, zero-filled: the source's header with a new size and bit
// count, and the source's colour table or an empty full one. It is freed unless installed.
class NewDib {
 public:
  NewDib() = default;
  ~NewDib();
  NewDib(const NewDib&) = delete;
  NewDib& operator=(const NewDib&) = delete;

  // Whether the source's colour table comes along (for the same bit count), or the new DIB
  // gets an empty full one for the caller to fill.
  enum Table { kSourceTable, kFreshTable };

  // 0, or -1 when the size cannot be had (checked in 64 bits before anything is allocated).
  int create(const IMG_BITMAPINFOHEADER* source, int32_t width, int32_t height, int bits, Table table);
  int create(const IMG_BITMAPINFOHEADER* source, int32_t width, int32_t height) {
    return create(source, width, height, source->biBitCount, kSourceTable);
  }
  const DibRows& rows() const { return rows_; }
  IMG_BITMAPINFOHEADER* header() const { return rows_.header; }
  IMG_RGBQUAD* palette() const { return palette_of(rows_.header); }
  uint32_t row_bytes() const { return rows_.row_size; }
  uint8_t* row(int64_t y) const { return rows_.row(y); }
  // Stores `row` (row_bytes() bytes) as row y after the status report: 0, or the callback's
  // negative value, which ends the operation.
  int put(int64_t y, const uint8_t* row, int32_t total) const;

  // Frees the slot's DIB and puts this one in its place with its image and row size. The new
  // block stays locked once, standing in for the lock the source holds on the block it
  // replaces, which the source's end then releases. The source's row view keeps the old
  // sizes, for the crop and rectangle updates that follow, but no longer its rows.
  void install(SlotDib& source);

 private:
  PLAT_HGLOBAL memory_ = 0;
  DibRows rows_;
};

// The status report before each stored row, or silence (the mirrors inside a rotation).
class RowProgress {
 public:
  RowProgress(bool on, int32_t total) : on_(on), total_(total) {}
  // 0, or the callback's negative value, which ends the operation.
  int step() const { return on_ ? status_report(total_) : 0; }

 private:
  bool on_;
  int32_t total_;
};

}  // namespace imgkit
