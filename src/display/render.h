// The band renderer: every display and print of a bitmap handle ends here.
#pragma once

#include <cstdint>

#include "imgkit_platform.h"

namespace imgkit {

enum class RenderMode { Display = 0, Print = 1 };

// Draws the slot's crop rectangle into (x, y, w, h) device pixels of dc (w, h >= 0) through a
// band bitmap, on the monochrome Stucki path when `mono` is set. The colour path takes `tone`
// when given, else builds the table from the slot's tone settings. 0, or a negative code.
int band_render(int handle, PLAT_HDC dc, int32_t x, int32_t y, int32_t w, int32_t h, bool mono, RenderMode mode,
                const uint8_t* tone = nullptr);

// The monochrome tone table: contrast, brightness and, on printers of 300 dpi or more that do
// not scale on their own, the print curve that keeps black from printing as solid ink.
void mono_tone_table(int32_t contrast, int32_t brightness, bool print_curve, uint8_t table[256]);

// Whether the device interprets PostScript, and so halftones colours on its own.
bool device_is_postscript(PLAT_HDC dc);
// Whether the device takes the monochrome path for an image of `bits` bits per pixel.
bool device_wants_mono(PLAT_HDC dc, int bits);
// Whether the device applies the print curve (300 dpi or more, no usable scaling escape).
bool device_wants_print_curve(PLAT_HDC dc);

}  // namespace imgkit
