// Pictures the benchmarks code and decode, made in memory so that every run has the same input:
// a photo with grain (smooth light, hard-edged objects, sensor noise in every channel: what
// defeats run-length coders and predictors in real files) and a synthetic pattern of long runs
// (what flatters them). Helpers save a picture with our writers and check that a decode gives
// its rows back.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <unistd.h>
#include <random>
#include <vector>

#include "core/dib.h"
#include "imgkit.h"
#include "imgkit_platform.h"

namespace bench {

struct Picture {
  int32_t width = 0, height = 0;
  int bits = 24;
  IMG_IMAGEHEADER header{};
  uint32_t row_bytes = 0;
  std::vector<uint8_t> rows;  // DIB rows (BGR for 24 bits), top line first

  uint8_t* row(int32_t y) { return rows.data() + size_t{row_bytes} * static_cast<size_t>(y); }
  const uint8_t* row(int32_t y) const { return rows.data() + size_t{row_bytes} * static_cast<size_t>(y); }
  size_t pixel_bytes() const { return static_cast<size_t>(width) * static_cast<size_t>(bits / 8); }
};

inline Picture blank_picture(int32_t width, int32_t height, int bits) {
  Picture p;
  p.width = width, p.height = height, p.bits = bits;
  imgkit::header_init(&p.header.bmi, width, height, bits);
  for (int i = 0; i < 256; ++i) p.header.palette[i] = IMG_RGBQUAD{uint8_t(i), uint8_t(i), uint8_t(i), 0};
  p.row_bytes = imgkit::row_size(width, bits);
  p.rows.assign(size_t{p.row_bytes} * static_cast<size_t>(height), 0);
  return p;
}

// Light falling off across the frame, a few discs and bars with hard edges, and grain of about
// +-6 levels drawn independently per channel. At 8 bits the picture is a grey one.
inline Picture grainy_photo(int32_t width, int32_t height, int bits) {
  Picture p = blank_picture(width, height, bits);
  std::vector<float> across(static_cast<size_t>(width)), down(static_cast<size_t>(height));
  for (int32_t x = 0; x < width; ++x) across[x] = static_cast<float>(std::sin(x * 6.0 / width) * 0.5 + 0.5);
  for (int32_t y = 0; y < height; ++y) down[y] = static_cast<float>(std::cos(y * 4.0 / height) * 0.4 + 0.6);
  std::mt19937 rng(20261225);
  std::normal_distribution<float> grain(0.0f, 3.0f);
  const int channels = bits / 8;
  for (int32_t y = 0; y < height; ++y) {
    uint8_t* out = p.row(y);
    for (int32_t x = 0; x < width; ++x) {
      float light = 40 + 170 * across[x] * down[y];
      int32_t dx = x % 1500 - 750, dy = y % 1300 - 650;
      bool disc = dx * dx + dy * dy < 300 * 300;
      bool bar = (x / 97) % 11 == 3;
      for (int c = 0; c < channels; ++c) {
        float tint = disc ? 60.0f * (c - 1) : (bar ? -50.0f : 12.0f * c);
        int v = static_cast<int>(light + tint + grain(rng));
        out[static_cast<size_t>(x) * channels + c] = static_cast<uint8_t>(std::clamp(v, 0, 255));
      }
    }
  }
  return p;
}

// Bytes repeating in runs of seven along a line and bands of five lines: run-length coders'
// best case, the pattern the first benchmarks used.
inline Picture run_pattern(int32_t width, int32_t height, int bits) {
  Picture p = blank_picture(width, height, bits);
  for (int i = 0; i < 256; ++i) p.header.palette[i] = IMG_RGBQUAD{uint8_t(i), uint8_t(255 - i), uint8_t(i / 2), 0};
  for (int32_t y = 0; y < height; ++y)
    for (size_t x = 0; x < p.pixel_bytes(); ++x) p.row(y)[x] = static_cast<uint8_t>((x / 7) ^ static_cast<size_t>(y / 5));
  return p;
}

inline int fetch_picture_row(void* context, uint8_t* buffer, int line, int bytes) {
  std::memcpy(buffer, static_cast<const Picture*>(context)->row(line), static_cast<size_t>(bytes));
  return 0;
}

// A page of text set in a real font by ImageMagick (DejaVu Serif), as 1-bit rows, most
// significant bit first, 1 = black; empty when the tool or the font is missing.
inline std::vector<uint8_t> font_page(uint32_t width, uint32_t height, int dpi, int points) {
  char dir[] = "/tmp/bench_page_XXXXXX";
  if (!mkdtemp(dir)) return {};
  const std::string pbm = std::string(dir) + "/page.pbm";
  // ImageMagick's policy refuses text from a file: the lines go on the command line, with
  // the escapes it turns into line breaks.
  const char* words[] = {"facsimile", "page", "of", "the", "quarterly", "report,", "with", "figures", "and", "notes",
                         "on", "transmission", "rates;", "see", "annex", "B", "for", "details."};
  const uint32_t line_height = static_cast<uint32_t>(dpi * points * 1.2 / 72), margin = static_cast<uint32_t>(dpi * 0.4);
  const uint32_t line_length = (width - 2 * margin) * 72 / static_cast<uint32_t>(dpi * points / 2);
  std::string text;
  uint32_t state = 7;
  for (uint32_t line = 0; line < (height - 2 * margin) / line_height; ++line) {
    size_t start = text.size();
    while (text.size() - start < line_length) {
      state = state * 1103515245u + 12345u;
      text += words[(state >> 16) % (sizeof words / sizeof *words)];
      text += ' ';
    }
    text += "\\n";
  }
  const std::string command = "convert-im6.q16 -size " + std::to_string(width) + "x" + std::to_string(height) +
                              " xc:white -font DejaVu-Serif -density " + std::to_string(dpi) + " -pointsize " +
                              std::to_string(points) + " -fill black -annotate +" + std::to_string(margin) + "+" +
                              std::to_string(margin) + " '" + text + "' -monochrome " + pbm + " 2>/dev/null";
  std::vector<uint8_t> page;
  if (std::system(command.c_str()) == 0) {
    FILE* in = std::fopen(pbm.c_str(), "rb");
    unsigned w = 0, h = 0;
    if (in && std::fscanf(in, "P4 %u %u", &w, &h) == 2 && w == width && h == height && std::fgetc(in) != EOF) {
      page.resize(size_t{(width + 7) / 8} * height);
      if (std::fread(page.data(), 1, page.size(), in) != page.size()) page.clear();
    }
    if (in) std::fclose(in);
  }
  std::remove(pbm.c_str());
  rmdir(dir);
  return page;
}

// The picture saved by our writer of the given type code; empty when the writer fails.
inline std::vector<uint8_t> save_picture(const Picture& p, int type) {
  std::vector<uint8_t> out(p.rows.size() * 2 + 65536);
  int n = IMGLOW_save_bitmap_mem_len(out.data(), static_cast<uint32_t>(out.size()), &p.header.bmi, type,
                                     fetch_picture_row, const_cast<Picture*>(&p));
  out.resize(n > 0 ? static_cast<size_t>(n) : 0);
  return out;
}

// Whether a decoded handle holds the picture's pixels (rows bottom-up in the DIB).
inline bool handle_holds(int handle, const Picture& p) {
  int32_t w = 0, h = 0, bits = 0;
  PLAT_HGLOBAL mem = IMG_bitmap_info(handle, &w, &h, &bits);
  if (!mem || w != p.width || h != p.height || bits != p.bits) return false;
  auto* dib = static_cast<IMG_BITMAPINFOHEADER*>(plat_global_lock(mem));
  const uint8_t* pixels = imgkit::dib_pixels(dib);
  bool same = true;
  for (int32_t y = 0; y < h && same; ++y)
    same = std::memcmp(pixels + size_t{p.row_bytes} * static_cast<size_t>(h - 1 - y), p.row(y), p.pixel_bytes()) == 0;
  plat_global_unlock(mem);
  return same;
}

inline bool decodes_to(const std::vector<uint8_t>& file, const Picture& p) {
  int h = IMG_decompress_bitmap_mem_len(file.data(), static_cast<uint32_t>(file.size()), 0);
  if (h < 0) return false;
  bool same = handle_holds(h, p);
  IMG_delete_bitmap(h);
  return same;
}

// The decode as an application sees it: the file into a handle, then freed.
inline void decode_and_free(const std::vector<uint8_t>& file) {
  int h = IMG_decompress_bitmap_mem_len(file.data(), static_cast<uint32_t>(file.size()), 0);
  if (h >= 0) IMG_delete_bitmap(h);
}

// The floor of any decoder of this picture: a fresh global block of the DIB's size (page faults
// included, as the decode pays them) filled by one copy of the pixel bytes, then freed.
inline void fill_fresh_block(const Picture& p) {
  size_t bytes = imgkit::kHeaderSize + imgkit::palette_bytes(p.bits) + p.rows.size();
  PLAT_HGLOBAL mem = plat_global_alloc(bytes);
  auto* dib = static_cast<uint8_t*>(plat_global_lock(mem));
  std::memcpy(dib + bytes - p.rows.size(), p.rows.data(), p.rows.size());
  plat_global_unlock(mem);
  plat_global_free(mem);
}

}  // namespace bench
