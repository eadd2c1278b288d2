// Default palettes by kind name and the ordered dither matrix.
#include <cstring>
#include <strings.h>

#include "core/decode.h"
#include "core/dib.h"

namespace imgkit {

// Four times the 8 x 8 Bayer matrix, except that the first value is 4, not 0.
const uint8_t kThresholdMatrix[8][8] = {
    {4, 128, 32, 160, 8, 136, 40, 168},    {192, 64, 224, 96, 200, 72, 232, 104},
    {48, 176, 16, 144, 56, 184, 24, 152},  {240, 112, 208, 80, 248, 120, 216, 88},
    {12, 140, 44, 172, 4, 132, 36, 164},   {204, 76, 236, 108, 196, 68, 228, 100},
    {60, 188, 28, 156, 52, 180, 20, 148},  {252, 124, 220, 92, 244, 116, 212, 84},
};

namespace {

IMG_RGBQUAD rgb(int r, int g, int b) {
  return IMG_RGBQUAD{static_cast<uint8_t>(b), static_cast<uint8_t>(g), static_cast<uint8_t>(r), 0};
}

// The 16-colour palettes: entries 0-7 at `low` per set bit (1 red, 2 green, 4 blue), 8-15 at 255.
void sixteen_colours(IMG_RGBQUAD* pal, int low) {
  for (int i = 0; i < 16; ++i) {
    int level = i < 8 ? low : 255;
    pal[i] = rgb(i & 1 ? level : 0, i & 2 ? level : 0, i & 4 ? level : 0);
  }
}

}  // namespace

void default_palette(IMG_BITMAPINFOHEADER* header, const char* kind) {
  IMG_RGBQUAD* pal = palette_of(header);
  int bits = header->biBitCount;
  if (bits == 1) {
    pal[0] = rgb(0, 0, 0);
    pal[1] = rgb(255, 255, 255);
    return;
  }
  if (!kind) kind = "";
  if (strcasecmp(kind, "tiff") == 0) {
    if (bits != 4 && bits != 8) return;
    int entries = 1 << bits;
    int step = 256 / entries;
    for (int i = 0; i < entries; ++i) pal[i] = rgb(i * step, i * step, i * step);
  } else if (strcasecmp(kind, "332") == 0 || strcasecmp(kind, "targa") == 0) {
    for (int i = 0; i < 256; ++i) pal[i] = rgb((i >> 5) * 255 / 7, ((i >> 2) & 7) * 255 / 7, (i & 3) * 85);
  } else if (strcasecmp(kind, "dither") == 0) {
    sixteen_colours(pal, kDitherLow);
  } else {
    sixteen_colours(pal, kSixteenLow);
  }
}

}  // namespace imgkit
