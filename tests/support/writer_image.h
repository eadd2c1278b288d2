// A picture held as a writer sees it, for tests that call writers directly: the image header
// with its palette, the rows top first, and the fetch callback that hands them out. The rows
// and palette hold distinct values, so that a misplaced byte shows.
#pragma once

#include <cstdint>
#include <cstring>
#include <vector>

#include "imgkit.h"

namespace testsupport {

struct WriterImage {
  IMG_IMAGEHEADER header{};
  std::vector<uint8_t> rows;  // top row first, DIB row size each
  uint32_t row_bytes = 0;

  WriterImage(int width, int height, int bits, int dpi = 0) {
    header.bmi.biSize = 40;
    header.bmi.biWidth = width;
    header.bmi.biHeight = height;
    header.bmi.biPlanes = 1;
    header.bmi.biBitCount = static_cast<uint16_t>(bits);
    header.bmi.biXPelsPerMeter = header.bmi.biYPelsPerMeter = dpi;
    row_bytes = static_cast<uint32_t>(((static_cast<int64_t>(width) * bits + 31) / 32) * 4);
    rows.assign(static_cast<size_t>(row_bytes) * static_cast<size_t>(height), 0);
    for (size_t i = 0; i < rows.size(); ++i) rows[i] = static_cast<uint8_t>(i * 37 + 11);
    if (bits <= 8) {
      for (int i = 0; i < (1 << bits); ++i)
        header.palette[i] = IMG_RGBQUAD{static_cast<uint8_t>(i * 7), static_cast<uint8_t>(255 - i), static_cast<uint8_t>(i * 3), 0};
    }
  }
  static int fetch(void* context, uint8_t* buffer, int line, int bytes) {
    auto* self = static_cast<WriterImage*>(context);
    std::memcpy(buffer, self->rows.data() + static_cast<size_t>(line) * self->row_bytes, static_cast<size_t>(bytes));
    return 0;
  }
  // Writes the image with a save code into a buffer of `room` bytes: the bytes written, or the
  // writer's negative result (and *out empty).
  int write(int code, size_t room, std::vector<uint8_t>* out) {
    out->assign(room, 0);
    int n = IMGLOW_save_bitmap_mem_len(out->data(), static_cast<uint32_t>(room), &header.bmi, code, fetch, this);
    out->resize(n > 0 ? static_cast<size_t>(n) : 0);
    return n;
  }
};

}  // namespace testsupport
