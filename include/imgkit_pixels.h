/* imgkit pixel view: a decoded image's pixels in a few lines, top row first.
 *
 *   IMG_PIXELS view;
 *   if (IMG_pixels_open(handle, &view) == 0) {
 *     for (int32_t y = 0; y < view.height; ++y) {
 *       const uint8_t* row = IMG_pixels_row(&view, y);   // y = 0 is the top row
 *       ...                                               // or IMG_pixels_rgb(&view, x, y)
 *     }
 *     IMG_pixels_close(&view);
 *   }
 *
 * A handle holds a packed DIB: the 40-byte header, the palette (2^bits entries for 1, 4 and 8
 * bits, none for 24), then rows padded to 4 bytes and stored bottom row first. The view locks
 * the DIB's memory block while it is open and hides the bottom-up order; everything here is
 * inline over functions the libraries export already. Rows of 24-bit images hold blue, green,
 * red; 1- and 4-bit rows hold their leftmost pixel in the high bits of each byte. Processing
 * calls replace a handle's DIB: open a view again after one. */
#ifndef IMGKIT_PIXELS_H
#define IMGKIT_PIXELS_H

#include <stddef.h>
#include <stdint.h>

#include "imgkit.h"
#include "imgkit_platform.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef struct IMG_PIXELS {
  int32_t width, height;        /* pixels */
  int32_t bits;                 /* 1, 4, 8 or 24 */
  uint32_t stride;              /* bytes from one row to the next */
  int32_t colours;              /* palette entries: 2^bits, or 0 for 24 bits */
  const IMG_RGBQUAD* palette;   /* null for 24 bits */
  uint8_t* bottom_row;          /* the DIB's first stored row, the bottom of the picture */
  PLAT_HGLOBAL block;           /* locked while the view is open; 0 once closed */
} IMG_PIXELS;

/* Opens a view of the handle's image: 0, or a negative code (IMG_ERR_HANDLE for a handle that is
 * no image, IMG_ERR_MEMORY when its memory cannot be locked or does not hold what the header
 * says). The view must be closed. */
static inline int IMG_pixels_open(int handle, IMG_PIXELS* view) {
  int32_t width = 0, height = 0, bits = 0;
  int memory = IMG_bitmap_info(handle, &width, &height, &bits);
  if (!view) return IMG_ERR_MEMORY;
  view->block = 0;
  if (memory < 0) return memory;
  if (memory == 0) return IMG_ERR_HANDLE;
  if (width < 1 || height < 1 || (bits != 1 && bits != 4 && bits != 8 && bits != 24)) return IMG_ERR_HANDLE;
  PLAT_HGLOBAL block = (PLAT_HGLOBAL)memory;
  uint8_t* dib = (uint8_t*)plat_global_lock(block);
  if (!dib) return IMG_ERR_MEMORY;
  const uint64_t stride = (((uint64_t)width * (uint64_t)bits + 31u) / 32u) * 4u;
  const int32_t colours = bits == 24 ? 0 : (int32_t)1 << bits;
  const uint64_t start = 40u + 4u * (uint64_t)colours;
  if (start + stride * (uint64_t)height > plat_global_size(block)) {
    plat_global_unlock(block);
    return IMG_ERR_MEMORY;
  }
  view->width = width;
  view->height = height;
  view->bits = bits;
  view->stride = (uint32_t)stride;
  view->colours = colours;
  view->palette = colours ? (const IMG_RGBQUAD*)(dib + 40) : NULL;
  view->bottom_row = dib + start;
  view->block = block;
  return 0;
}

/* Row y of the picture, 0 the top; null outside it. */
static inline uint8_t* IMG_pixels_row(const IMG_PIXELS* view, int32_t y) {
  if (!view || !view->block || y < 0 || y >= view->height) return NULL;
  return view->bottom_row + (size_t)(view->height - 1 - y) * view->stride;
}

/* The value of pixel (x, y): the palette index for 1, 4 and 8 bits, 0xRRGGBB for 24; -1 outside
 * the picture. */
static inline int32_t IMG_pixels_value(const IMG_PIXELS* view, int32_t x, int32_t y) {
  const uint8_t* row = IMG_pixels_row(view, y);
  if (!row || x < 0 || x >= view->width) return -1;
  switch (view->bits) {
    case 1: return (row[x >> 3] >> (7 - (x & 7))) & 1;
    case 4: return (row[x >> 1] >> ((x & 1) ? 0 : 4)) & 15;
    case 8: return row[x];
    default: {
      const uint8_t* p = row + 3 * (size_t)x;
      return (int32_t)p[2] << 16 | (int32_t)p[1] << 8 | p[0];
    }
  }
}

/* The colour of pixel (x, y) as 0xRRGGBB, through the palette where there is one; -1 outside. */
static inline int32_t IMG_pixels_rgb(const IMG_PIXELS* view, int32_t x, int32_t y) {
  int32_t v = IMG_pixels_value(view, x, y);
  if (v < 0 || !view->palette) return v;
  const IMG_RGBQUAD c = view->palette[v];
  return (int32_t)c.rgbRed << 16 | (int32_t)c.rgbGreen << 8 | c.rgbBlue;
}

/* Unlocks the image's memory; the view's pointers are no longer valid. */
static inline void IMG_pixels_close(IMG_PIXELS* view) {
  if (!view || !view->block) return;
  plat_global_unlock(view->block);
  view->block = 0;
  view->palette = NULL;
  view->bottom_row = NULL;
}

#ifdef __cplusplus
}
#endif

#endif /* IMGKIT_PIXELS_H */
