// Colour reduction for low-colour devices: a finished band of an 8- or 24-bit picture goes to
// a 256-colour device as 3-3-2 indices and to a 16-colour (or monochrome) device as 4-bit
// dither, when the dither mode and the auto-colour flag ask for it.
#pragma once

#include <cstdint>

#include "core/slots.h"
#include "imgkit.h"
#include "imgkit_platform.h"

namespace imgkit {

// One band as the band renderer built it: its header (with the colour table after the tone
// table), rows bottom-up of the header's row size, and the band bitmap's slot, whose raster
// operation, palettes and display row counter the output uses.
struct BandView {
  const IMG_BITMAPINFOHEADER* header;
  const uint8_t* rows;
  BitmapSlot* slot;
  int32_t x, top;       // destination of the band's top-left pixel
  int32_t width, rows_count;
};

// Sends the band reduced when the device and settings call for it. 1 when sent, 0 when the
// band is left for the caller to send unchanged, -1 when work memory cannot be had (nothing
// drawn).
int low_colour_band_output(PLAT_HDC dc, const BandView& band);

}  // namespace imgkit
