// The progressive display: a file decoded into a new handle while the part decoded so far is
// painted onto a device, in bands from the top of the destination down.
//
// The destination is cut into bands by proportion: band k shows image rows k * rows / bands up
// to (k + 1) * rows / bands in device rows k * height / bands up to (k + 1) * height / bands,
// so that every row is painted once, inside the rectangle, whatever the two heights are; a
// band that would get no device rows hands its image rows on to the next. A band is painted
// once all its rows are stored, so readers that deliver out of order (interlaced files) never
// show rows before they arrive, and a reader that stops early still gets its final paint.
#include <algorithm>
#include <cstring>
#include <vector>

#include "core/c_api.h"
#include "core/decode.h"
#include "core/errors.h"
#include "core/slots.h"
#include "core/stream.h"
#include "core/tone.h"
#include "display/palettes.h"
#include "display/render.h"
#include "imgkit.h"

using namespace imgkit;

namespace {

// Readers that start at the top of tall images are painted in this many bands; others once.
constexpr int32_t kBands = 20;
constexpr int32_t kBandedMinHeight = 101;

struct ProgressiveDisplay {
  DibBuilder builder;
  PLAT_HDC dc = 0;
  int32_t x = 0, y = 0, width = 0, height = 0;  // the destination, fitted at the first line
  bool fit = false;
  bool first_line = true;
  uint8_t tone[256] = {};       // the slot's tone when the header arrived
  int32_t bands = 1;
  int32_t bands_done = 0;
  int32_t rows_shown = 0;       // image rows [0, rows_shown) are painted
  int64_t device_used = 0;      // in device rows [y, y + device_used)
  std::vector<uint8_t> stored;  // per image row: delivered
  int32_t rows_ready = 0;       // image rows [0, rows_ready) are all delivered
};

int32_t band_end(int32_t band, int32_t bands, int64_t total) {
  return static_cast<int32_t>((int64_t{band} + 1) * total / bands);
}

// Paints image rows [rows_shown, rows) into device rows [device_used, device_end), when both
// are non-empty; otherwise both carry over to the next paint.
int paint(ProgressiveDisplay* p, int32_t rows, int64_t device_end) {
  if (rows <= p->rows_shown || device_end <= p->device_used) return 0;
  BitmapSlot* slot = slot_get(p->builder.handle);
  if (!slot) return kErrHandle;
  slot->crop_y = p->rows_shown;
  slot->crop_height = rows - p->rows_shown;
  int r = band_render(p->builder.handle, p->dc, p->x, static_cast<int32_t>(p->y + p->device_used), p->width,
                      static_cast<int32_t>(device_end - p->device_used), false, RenderMode::Display, p->tone);
  p->rows_shown = rows;
  p->device_used = device_end;
  return r;
}

// Paints every band whose rows have all arrived.
int paint_ready_bands(ProgressiveDisplay* p, int32_t image_rows) {
  while (p->bands_done < p->bands) {
    int32_t rows = band_end(p->bands_done, p->bands, image_rows);
    if (rows > p->rows_ready) return 0;
    int r = paint(p, rows, band_end(p->bands_done, p->bands, p->height));
    if (r < 0) return r;
    ++p->bands_done;
  }
  return 0;
}

void fit_destination(ProgressiveDisplay* p, int32_t w, int32_t h) {
  int64_t fitted_h = int64_t{p->width} * h / w;
  if (p->height < fitted_h) {
    int32_t fitted_w = static_cast<int32_t>(int64_t{p->height} * w / h);
    p->x = (p->width - fitted_w) / 2;  // centred from 0, not from x: as the library always has
    p->width = fitted_w;
  } else {
    p->y = static_cast<int32_t>((p->height - fitted_h) / 2);
    p->height = static_cast<int32_t>(fitted_h);
  }
}

int progressive_header(IMG_BITMAPINFOHEADER* header, void* user) {
  auto* p = static_cast<ProgressiveDisplay*>(user);
  int r = dib_builder_header(header, &p->builder);
  if (r < 0) return r;
  // Fixed for the whole decode, like the builder's settings: a callback that changes the tone
  // mid-decode must not give the bands different levels.
  tone_table_colour(p->builder.handle, p->tone);
  return r;
}

int progressive_line(uint8_t* line, void* user, int n, int bytes) {
  auto* p = static_cast<ProgressiveDisplay*>(user);
  int r = dib_builder_line(line, &p->builder, n, bytes);
  if (r < 0) return r;
  BitmapSlot* slot = slot_get(p->builder.handle);
  if (!slot) return kErrHandle;
  const IMG_BITMAPINFOHEADER& src = p->builder.reader_header.bmi;
  int32_t h = src.biHeight, w = src.biWidth;
  if (n < 0 || n >= h) return 0;  // the builder dropped it
  if (p->first_line) {
    p->first_line = false;
    select_display_palette(p->builder.handle, p->dc, p->tone);
    // A reader that delivers from the top is painted in bands; one that delivers bottom-up
    // is painted once, at the end.
    p->bands = h >= kBandedMinHeight && n == 0 ? kBands : 1;
    if (p->fit && w > 0 && h > 0) fit_destination(p, w, h);
    slot = slot_get(p->builder.handle);
    slot->dest_y = p->y;
    p->stored.assign(static_cast<size_t>(slot->height), 0);
  }
  // Under a decode size the image rows are the DIB's, fewer than the reader's lines.
  int64_t row = p->builder.decode_height ? int64_t{n} * p->builder.decode_height / h : n;
  if (row >= static_cast<int64_t>(p->stored.size())) return 0;
  p->stored[static_cast<size_t>(row)] = 1;
  while (p->rows_ready < slot->height && p->stored[static_cast<size_t>(p->rows_ready)]) ++p->rows_ready;
  return paint_ready_bands(p, slot->height);
}

// The last paint, for readers that succeed with fewer lines than the height (the rows they
// never delivered show what the DIB holds), and the crop rectangle back to the whole image.
int finish(ProgressiveDisplay* p) {
  BitmapSlot* slot = slot_get(p->builder.handle);
  if (!slot) return kErrHandle;
  int32_t rows = slot->height;
  int r = 0;
  if (!p->first_line && p->bands_done < p->bands) r = paint(p, rows, p->height);
  slot = slot_get(p->builder.handle);
  slot->crop_y = 0;
  slot->crop_height = rows;
  return r;
}

}  // namespace

extern "C" {

IMG_API int IMG_decompress_bitmap_display(const char* file_name, PLAT_HDC dc, int32_t x, int32_t y, int32_t width,
                                          int32_t height, int32_t fit) try {
  if (!file_name || !*file_name) return kErrOpen;
  int fd = plat_file_open(file_name, PLAT_OF_READ);
  if (fd < 0) return kErrOpen;
  int handle = slot_alloc();
  if (handle < 0) {
    stream_close(fd);
    return handle;
  }
  ProgressiveDisplay p;
  p.builder.handle = handle;
  p.builder.reduction = 0;
  p.dc = dc;
  p.x = x, p.y = y, p.width = width, p.height = height;
  p.fit = fit != 0;
  int r = IMGLOW_decompress_bitmap(fd, 0, 0, progressive_line, &p, progressive_header);
  stream_close(fd);
  if (r >= 0 && !p.builder.header_seen) r = kErrBadHeader;
  if (r >= 0) r = finish(&p);
  release_slot_palette(handle, dc);
  if (r < 0) {
    slot_free(handle);
    return r;
  }
  slot_unlock_dib(slot_get(handle));
  return handle;
} IMG_CATCH_ALL

}  // extern "C"
