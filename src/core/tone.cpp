// The colour tone table: the 256-level map built from a handle's gamma, brightness and
// contrast, applied when the image is shown, printed or saved (never to the DIB itself).
#include "core/tone.h"

#include <cmath>

#include "core/c_api.h"
#include "core/dib_edit.h"
#include "core/errors.h"
#include "core/slots.h"

namespace imgkit {

void tone_table_build(uint32_t gamma, int32_t brightness, int32_t contrast, uint8_t table[256]) {
  // The scale is masked, not reduced modulo, so that contrast values far out of range give the
  // table stored settings have always produced; -128 gives a scale of 0 (every entry 128).
  uint32_t c128 = static_cast<uint32_t>(contrast) + 128u;
  double k = (c128 & 0x7FFFFFFFu) == 0 ? 0.0 : static_cast<double>((c128 & 0x7FFFFFu) * 2u);
  double g = gamma == 0 ? 100.0 : static_cast<double>(gamma);
  double e = 1.0 / (g * 0.01);
  const double r = 0.00392156862745098;  // 1 / 255
  for (int i = 0; i < 256; ++i) {
    double v = (std::pow(i * r, e) * 255.0 + brightness) * k * r;
    // Clamp in double precision before converting: huge brightness values must not overflow.
    double t = std::trunc(v) - contrast;
    table[i] = static_cast<uint8_t>(t < 0 ? 0 : t > 255 ? 255 : t);
  }
}

int tone_table_colour(int handle, uint8_t table[256]) {
  BitmapSlot* slot = slot_get(handle);
  if (!slot) return kErrHandle;
  tone_table_build(slot->gamma, slot->brightness, slot->contrast, table);
  return 0;
}

}  // namespace imgkit

using namespace imgkit;

extern "C" {

IMG_API int IMG_set_gamma(int handle, uint32_t gamma_x100) try {
  BitmapSlot* slot = slot_get(handle);
  if (!slot) return kErrHandle;
  slot->gamma = gamma_x100;
  return 0;
} IMG_CATCH_ALL

IMG_API int IMG_set_lut(int handle, int32_t contrast, int32_t brightness) try {
  SlotDib dib(handle);
  if (int e = dib.error()) return e;
  BitmapSlot* slot = dib.slot();
  slot->contrast = contrast;
  slot->brightness = brightness;
  return 0;
} IMG_CATCH_ALL

}  // extern "C"
