// What every processing function shares: a view of a locked DIB's rows, a replacement DIB
// that takes the slot's place only when it is complete, and the per-row progress report.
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

// The view of a locked DIB; width 0 when its header is not one the library could have built.
DibRows dib_rows(uint8_t* dib);

// Whether the image is in colour: 24-bit, or a table entry whose red, green and blue differ.
bool dib_is_colour(const DibRows& dib);

// How every entry starts: the handle's slot and its DIB, locked for the object's life.
class LockedSlot {
 public:
  explicit LockedSlot(int handle) : slot_(slot_get(handle)), lock_(slot_), dib_(dib_rows(lock_.get())) {}
  // 0, -13 for a handle that names no slot, -1 when its DIB cannot be locked.
  int error() const { return !slot_ ? kErrHandle : !dib_.rows ? kErrMemory : 0; }
  BitmapSlot* slot() const { return slot_; }
  const DibRows& dib() const { return dib_; }

 private:
  BitmapSlot* slot_;
  DibLock lock_;
  DibRows dib_;
};

// A DIB built beside the slot's own: header and colour table of the source, rows for the new
// size, zero-filled. It is freed unless installed.
class ReplacementDib {
 public:
  ReplacementDib() = default;
  ~ReplacementDib();
  ReplacementDib(const ReplacementDib&) = delete;
  ReplacementDib& operator=(const ReplacementDib&) = delete;

  // 0, or -1 when the size cannot be had (checked in 64 bits before anything is allocated).
  int create(const IMG_BITMAPINFOHEADER* source, int32_t width, int32_t height);
  const DibRows& rows() const { return rows_; }

  // Frees the slot's DIB and puts this one in its place with the slot's image size and row
  // size. The new block stays locked once, standing in for the caller's lock (DibLock) on the
  // block it replaces.
  void install(BitmapSlot* slot);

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
