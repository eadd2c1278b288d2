// Combining a bitmap with an image file through a raster operation. Both are drawn with the
// display functions into one device bitmap compatible with the screen (the active window's
// DC), the file's image at (x, y) with the operation; the bitmap then becomes a new handle of
// the screen's depth. The handle passed in is left as it was.
#include <vector>

#include "core/c_api.h"
#include "core/decode.h"
#include "core/errors.h"
#include "core/settings.h"
#include "core/dib_edit.h"

namespace imgkit {

namespace {

constexpr uint16_t kPaletteVersion = 0x300;
// Display tone mapping would change the pixels: the merge draws them as they are.
constexpr uint32_t kNeutralGamma = 100;

// The memory DC and the device bitmap drawn into, released in every case.
class MergeSurface {
 public:
  explicit MergeSurface(int bits, int32_t width, int32_t height)
      : window_(plat_get_active_window()), window_dc_(plat_get_dc(window_)) {
    if (!window_dc_) return;
    dc_ = plat_create_compatible_dc(window_dc_);
    // Compatible with the window: a fresh memory DC holds a monochrome stock bitmap.
    bitmap_ = bits == 1 ? plat_create_bitmap(width, height, 1, 1, nullptr)
                        : plat_create_compatible_bitmap(window_dc_, width, height);
    if (dc_ && bitmap_) previous_ = plat_select_object(dc_, bitmap_);
  }
  ~MergeSurface() {
    release_dc();
    if (bitmap_) plat_delete_object(bitmap_);
  }
  MergeSurface(const MergeSurface&) = delete;
  MergeSurface& operator=(const MergeSurface&) = delete;

  bool ready() const { return previous_ != 0; }
  PLAT_HDC dc() const { return dc_; }
  PLAT_HBITMAP bitmap() const { return bitmap_; }

  // Done drawing: the bitmap leaves the DC so that its bits can be read.
  void release_dc() {
    if (previous_) plat_select_object(dc_, previous_);
    if (dc_) plat_delete_dc(dc_);
    if (window_dc_) plat_release_dc(window_, window_dc_);
    previous_ = dc_ = window_dc_ = 0;
  }

 private:
  PLAT_HWND window_;
  PLAT_HDC window_dc_;
  PLAT_HDC dc_ = 0;
  PLAT_HBITMAP bitmap_ = 0;
  PLAT_HGDIOBJ previous_ = 0;
};

// What drawing a handle changes in its slot besides pixels, put back afterwards: the gamma
// (neutral while drawing), the crop rectangle (the whole image while drawing) and the
// destination rectangle the display records.
class DrawingState {
 public:
  explicit DrawingState(BitmapSlot* slot) : slot_(slot), saved_(*slot) {
    slot->gamma = kNeutralGamma;
    slot->crop_x = slot->crop_y = 0;
    slot->crop_width = slot->width;
    slot->crop_height = slot->height;
  }
  ~DrawingState() {
    slot_->gamma = saved_.gamma;
    slot_->crop_x = saved_.crop_x, slot_->crop_y = saved_.crop_y;
    slot_->crop_width = saved_.crop_width, slot_->crop_height = saved_.crop_height;
    slot_->dest_x = saved_.dest_x, slot_->dest_y = saved_.dest_y;
    slot_->dest_width = saved_.dest_width, slot_->dest_height = saved_.dest_height;
  }
  DrawingState(const DrawingState&) = delete;
  DrawingState& operator=(const DrawingState&) = delete;

 private:
  BitmapSlot* slot_;
  BitmapSlot saved_;
};

// The new handle's palette: the 3-3-2 palette for 24-bit images, and for 8-bit ones under
// auto-colour; otherwise the image's own table, without tone correction.
PLAT_HPALETTE merged_palette(const DibRows& dib) {
  size_t count = dib.bits == 1 ? 2 : dib.bits == 4 ? 16 : 256;
  IMG_IMAGEHEADER table{};
  const IMG_RGBQUAD* source = palette_of(dib.header);
  if (dib.bits == 24 || (dib.bits == 8 && settings().auto_colour)) {
    table.bmi.biBitCount = 8;
    default_palette(&table.bmi, "332");
    source = table.palette;
  }
  std::vector<PLAT_PALETTEENTRY> entries(count);
  for (size_t i = 0; i < count; ++i) entries[i] = PLAT_PALETTEENTRY{source[i].rgbRed, source[i].rgbGreen, source[i].rgbBlue, 0};
  return plat_create_palette(kPaletteVersion, static_cast<uint32_t>(count), entries.data());
}

// Draws the handle at (x, y) at its own size. On a palette device the given palette is
// selected and realised first, when there is one, else the handle's own display palette.
int draw(int handle, PLAT_HDC dc, int32_t x, int32_t y, PLAT_HPALETTE palette) {
  BitmapSlot* slot = slot_get(handle);
  DrawingState state(slot);
  PLAT_HPALETTE previous = 0;
  if (palette) {
    previous = plat_select_palette(dc, palette, 0);
    plat_realize_palette(dc);
  } else if (int r = IMG_bitmap_palette(handle, dc); r < 0) {
    return r;
  }
  int r = IMG_display_bitmap(handle, dc, x, y, slot->width, slot->height);
  if (previous) plat_select_palette(dc, previous, 0);
  return r;
}

}  // namespace

}  // namespace imgkit

using namespace imgkit;

extern "C" {

IMG_API int IMG_merge_bitmap(int handle, const char* file_name, uint32_t rop, int32_t x, int32_t y) try {
  SlotDib locked(handle);
  if (int e = locked.error()) return e;
  const DibRows& dib = locked.dib();
  MergeSurface surface(dib.bits, dib.width, dib.height);
  if (!surface.ready()) return kErrMemory;
  if (int r = draw(handle, surface.dc(), 0, 0, 0); r < 0) return r;

  int other = IMG_decompress_bitmap(file_name);
  if (other < 0) return other;
  IMGLOW_set_rop(other, rop);
  PLAT_HPALETTE palette = merged_palette(dib);
  if (!palette) {
    IMG_delete_bitmap(other);
    return kErrMemory;
  }
  // The file's image is drawn in the palette the new handle reads the bitmap with.
  int r = draw(other, surface.dc(), x, y, palette);
  IMG_delete_bitmap(other);
  if (r >= 0) {
    surface.release_dc();
    r = IMG_create_handle_ddb(surface.bitmap(), palette);
  }
  plat_delete_object(palette);
  return r;
} IMG_CATCH_ALL

}  // extern "C"
