// Moves an adaptive palette towards the picture it is for: Lloyd's iterations over the
// picture's colour histogram, each entry becoming the mean of the colours nearest to it. The
// octree's entries are the means of its leaves' cubes, which split the colours by their bits
// and not by where they gather; a few iterations give 2 to 4 dB on photographs.
#pragma once

#include <cstdint>

#include "colour/colour_dib.h"
#include "imgkit.h"

namespace imgkit {

// Refines the first `colours` entries of `palette` for the picture held by `source` (8 or 24
// bits). 0, or kErrMemory (the palette is then unchanged).
int refine_palette(const SlotDib& source, IMG_RGBQUAD* palette, int colours);

}  // namespace imgkit
