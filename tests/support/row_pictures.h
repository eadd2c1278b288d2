// Pictures for conversion tests, made a row at a time through a writer's fetch callback (so
// that pictures of any size cost no memory to make), and a line-at-a-time reader that checks
// sampled rows of what was written.
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <string>

#include <gtest/gtest.h>

#include "imgkit.h"
#include "imgkit_platform.h"

namespace testsupport {

// A picture made of flat 256-pixel squares (which JPEG keeps to within a level or two), handed
// to a writer a row at a time.
struct Squares {
  int32_t width, height;
  static uint8_t value(int64_t x, int64_t y) { return static_cast<uint8_t>((x >> 8) * 29 + (y >> 8) * 53 + 7); }
  static int fetch(void* context, uint8_t* buffer, int line, int bytes) {
    auto* s = static_cast<Squares*>(context);
    for (int32_t x = 0; x < std::min<int32_t>(s->width, bytes); ++x) buffer[x] = value(x, line);
    return 0;
  }
};

inline IMG_IMAGEHEADER grey_header(int32_t width, int32_t height, int bits) {
  IMG_IMAGEHEADER h{};
  h.bmi.biSize = 40;
  h.bmi.biWidth = width;
  h.bmi.biHeight = height;
  h.bmi.biPlanes = 1;
  h.bmi.biBitCount = static_cast<uint16_t>(bits);
  for (int i = 0; i < (1 << bits); ++i) {
    uint8_t v = static_cast<uint8_t>(i * 255 / ((1 << bits) - 1));
    h.palette[i] = IMG_RGBQUAD{v, v, v, 0};
  }
  return h;
}

inline int save_to(const std::string& path, const IMG_IMAGEHEADER& h, int code, IMG_FETCH_CALLBACK fetch, void* context) {
  int fd = plat_file_open(path.c_str(), PLAT_OF_CREATE);
  if (fd < 0) return fd;
  int r = IMGLOW_save_bitmap(fd, &h.bmi, code, fetch, context);
  plat_file_close(fd);
  return r;
}

// Reads a file back a line at a time, checking the sampled rows with `check`.
struct Reading {
  IMG_BITMAPINFOHEADER header{};
  int64_t lines = 0, bad = 0;
  bool (*check)(const uint8_t* line, int row, int width) = nullptr;
  static int on_header(IMG_BITMAPINFOHEADER* h, void* user) {
    static_cast<Reading*>(user)->header = *h;
    return 1;
  }
  static int on_line(uint8_t* line, void* user, int row, int) {
    auto* r = static_cast<Reading*>(user);
    ++r->lines;
    if (row % 4999 == 0 || row == r->header.biHeight - 1) r->bad += !r->check(line, row, r->header.biWidth);
    return 0;
  }
};

inline Reading read_back(const std::string& path, bool (*check)(const uint8_t*, int, int)) {
  Reading reading;
  reading.check = check;
  int fd = plat_file_open(path.c_str(), PLAT_OF_READ);
  EXPECT_GE(fd, 0) << path;
  if (fd < 0) return reading;
  EXPECT_EQ(IMGLOW_decompress_bitmap(fd, 0, 0, Reading::on_line, &reading, Reading::on_header), 0) << path;
  plat_file_close(fd);
  return reading;
}

inline bool squares_row(const uint8_t* line, int row, int width) {
  for (int x : {0, 300, width / 2 + 5, width - 1}) {
    if (std::abs(line[x] - Squares::value(x, row)) > 3) return false;
  }
  return true;
}

}  // namespace testsupport
