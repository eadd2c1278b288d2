// The header-only decode that info and convert share.
#pragma once

#include <string>

#include "imgkit.h"

namespace cli {

// The image header of one page of a file, without decoding its pixels: 0, or the library's
// negative code.
int read_image_header(const std::string& file, long page, IMG_BITMAPINFOHEADER* header);

}  // namespace cli
