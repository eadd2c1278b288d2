// A device bitmap selected into a memory DC of its own, as the DDB copies draw from it. The DC
// is deleted (and the bitmap deselected) on every path, whatever the caller returns through.
#pragma once

#include <cstdint>

#include "core/errors.h"
#include "imgkit_platform.h"

namespace imgkit {

class BitmapSource {
 public:
  // Compatible with `target`. error() is -1 when no DC can be made and -8 when `bitmap` cannot
  // be selected or its size read (not a bitmap, or one selected elsewhere).
  BitmapSource(PLAT_HBITMAP bitmap, PLAT_HDC target) {
    dc_ = plat_create_compatible_dc(target);
    if (!dc_) {
      error_ = kErrMemory;
      return;
    }
    // A brush or font is selected as readily as a bitmap: only the size query tells them apart.
    old_ = plat_select_object(dc_, bitmap);
    if (!old_ || !plat_get_object(bitmap, sizeof bitmap_, &bitmap_)) error_ = kErrDevice;
  }
  ~BitmapSource() {
    if (old_) plat_select_object(dc_, old_);
    if (dc_) plat_delete_dc(dc_);
  }
  BitmapSource(const BitmapSource&) = delete;
  BitmapSource& operator=(const BitmapSource&) = delete;

  int error() const { return error_; }
  PLAT_HDC dc() const { return dc_; }
  int32_t width() const { return bitmap_.width; }
  int32_t height() const { return bitmap_.height; }

 private:
  PLAT_HDC dc_ = 0;
  PLAT_HGDIOBJ old_ = 0;
  PLAT_BITMAP bitmap_{};
  int error_ = 0;
};

}  // namespace imgkit
