// Decoding speed of imgkit's JPEG decoder next to libjpeg-turbo on the same streams: a
// 6000 x 4000 photograph-like picture at quality 90 in 4:2:0, 4:4:4 and grey, and the 4:2:0
// stream made progressive with libjpeg's default progression (the script jpegtran -progressive
// writes). Before timing, each layout's pictures from both decoders are compared: the
// transforms differ in arithmetic, so they agree within a tolerance (mean difference below 2),
// not bit for bit. Both decoders
// deliver rows to a sink that does nothing; libjpeg-turbo runs without fancy upsampling, as
// ours replicates chroma. Timing through the pairing harness.
#include <cstddef>
#include <cstdio>
// jpeglib.h uses size_t and FILE without including their headers.
#include <jpeglib.h>

#include <cstdint>
#include <cstdlib>
#include <map>
#include <vector>

#include "imgkit.h"
#include "pairing.h"

namespace {

constexpr int kWidth = 6000, kHeight = 4000;

enum class Layout { k420, k444, kGrey, kProgressive420 };

// Smooth gradients, hard-edged patches, fine texture and noise, so that the coefficient
// statistics are those of a photograph rather than of a flat test card.
std::vector<uint8_t> photo_like(bool grey) {
  int channels = grey ? 1 : 3;
  std::vector<uint8_t> px(static_cast<size_t>(kWidth) * kHeight * channels);
  uint32_t seed = 1;
  size_t i = 0;
  for (int y = 0; y < kHeight; ++y) {
    for (int x = 0; x < kWidth; ++x) {
      seed = seed * 1103515245u + 12345u;
      int noise = static_cast<int>((seed >> 16) % 13) - 6;
      int r = (x * 255 / kWidth + (y / 40) * 7) & 255, g = y * 255 / kHeight, b = 255 - (x + y) * 255 / (kWidth + kHeight);
      if ((x / 97 + y / 61) % 7 == 0) r = 255 - r, b = 30;
      if (((x / 5) ^ (y / 5)) % 11 == 0) g = (g + 90) & 255;
      auto clamp = [](int v) { return static_cast<uint8_t>(v < 0 ? 0 : v > 255 ? 255 : v); };
      if (grey) {
        px[i++] = clamp((3 * r + 5 * g + 2 * b) / 10 + noise);
      } else {
        px[i++] = clamp(r + noise);
        px[i++] = clamp(g - noise);
        px[i++] = clamp(b + noise);
      }
    }
  }
  return px;
}

std::vector<uint8_t> encode(Layout layout) {
  bool grey = layout == Layout::kGrey;
  std::vector<uint8_t> px = photo_like(grey);
  jpeg_compress_struct c;
  jpeg_error_mgr err;
  c.err = jpeg_std_error(&err);
  jpeg_create_compress(&c);
  unsigned char* out = nullptr;
  unsigned long size = 0;
  jpeg_mem_dest(&c, &out, &size);
  c.image_width = kWidth;
  c.image_height = kHeight;
  c.input_components = grey ? 1 : 3;
  c.in_color_space = grey ? JCS_GRAYSCALE : JCS_RGB;
  jpeg_set_defaults(&c);
  jpeg_set_quality(&c, 90, TRUE);
  if (!grey) {
    int h = layout == Layout::k444 ? 1 : 2;
    c.comp_info[0].h_samp_factor = h;
    c.comp_info[0].v_samp_factor = h;
  }
  if (layout == Layout::kProgressive420) jpeg_simple_progression(&c);
  jpeg_start_compress(&c, TRUE);
  int stride = kWidth * c.input_components;
  while (c.next_scanline < c.image_height) {
    JSAMPROW row = px.data() + static_cast<size_t>(c.next_scanline) * stride;
    jpeg_write_scanlines(&c, &row, 1);
  }
  jpeg_finish_compress(&c);
  std::vector<uint8_t> bytes(out, out + size);
  jpeg_destroy_compress(&c);
  free(out);
  return bytes;
}

const std::vector<uint8_t>& stream(Layout layout) {
  static std::map<Layout, std::vector<uint8_t>> cache;
  auto it = cache.find(layout);
  if (it == cache.end()) it = cache.emplace(layout, encode(layout)).first;
  return it->second;
}

int ignore_header(IMG_BITMAPINFOHEADER*, void*) { return 0; }

// Rows of both decoders, for the check before timing.
struct Rows {
  std::vector<uint8_t> pixels;  // RGB or grey, top row first
  int channels = 0;
};
int keep_header(IMG_BITMAPINFOHEADER* h, void* user) {
  static_cast<Rows*>(user)->channels = h->biBitCount / 8;
  return 0;
}
int keep_line(uint8_t* line, void* user, int, int) {
  auto* r = static_cast<Rows*>(user);
  for (int x = 0; x < kWidth; ++x) {
    if (r->channels == 1) {
      r->pixels.push_back(line[x]);
    } else {
      for (int c = 2; c >= 0; --c) r->pixels.push_back(line[3 * x + c]);
    }
  }
  return 0;
}
// libjpeg-turbo's decode of the stream, each row handed to on_row (RGB or grey samples);
// returns the channel count.
template <class RowFn>
int libjpeg_decode(const std::vector<uint8_t>& s, std::vector<uint8_t>& row, RowFn on_row) {
  jpeg_decompress_struct d;
  jpeg_error_mgr err;
  d.err = jpeg_std_error(&err);
  jpeg_create_decompress(&d);
  jpeg_mem_src(&d, s.data(), s.size());
  jpeg_read_header(&d, TRUE);
  d.do_fancy_upsampling = FALSE;
  jpeg_start_decompress(&d);
  const int channels = d.output_components;
  while (d.output_scanline < d.output_height) {
    JSAMPROW r = row.data();
    jpeg_read_scanlines(&d, &r, 1);
    on_row(row.data(), channels);
  }
  jpeg_finish_decompress(&d);
  jpeg_destroy_decompress(&d);
  return channels;
}
Rows libjpeg_rows(const std::vector<uint8_t>& s) {
  Rows out;
  std::vector<uint8_t> row(static_cast<size_t>(kWidth) * 3);
  out.channels = libjpeg_decode(s, row, [&](const uint8_t* r, int channels) {
    out.pixels.insert(out.pixels.end(), r, r + kWidth * channels);
  });
  return out;
}
// Whether both decoders made the same picture within the tolerance.
bool outputs_agree(const std::vector<uint8_t>& s) {
  Rows ours;
  if (IMGLOW_decompress_bitmap_mem_len(s.data(), static_cast<uint32_t>(s.size()), 0, keep_line, &ours, keep_header) < 0)
    return false;
  Rows peer = libjpeg_rows(s);
  if (ours.pixels.size() != peer.pixels.size() || ours.pixels.empty()) return false;
  uint64_t total = 0;
  for (size_t i = 0; i < ours.pixels.size(); ++i) total += static_cast<uint64_t>(std::abs(ours.pixels[i] - peer.pixels[i]));
  return static_cast<double>(total) / static_cast<double>(ours.pixels.size()) < 2.0;
}
int ignore_line(uint8_t* line, void* user, int, int) {
  *static_cast<unsigned*>(user) += line[0];
  return 0;
}

}  // namespace

int main() {
  const struct {
    Layout layout;
    const char* work;
  } cases[] = {{Layout::k420, "JPEG decode 4:2:0 photo"},
               {Layout::k444, "JPEG decode 4:4:4 photo"},
               {Layout::kGrey, "JPEG decode grey photo"},
               {Layout::kProgressive420, "JPEG decode progressive 4:2:0"}};
  for (const auto& c : cases) {
    const std::vector<uint8_t>& s = stream(c.layout);
    bench::require(outputs_agree(s), "the decoders' pictures differ");
    std::vector<uint8_t> row(static_cast<size_t>(kWidth) * 3);
    unsigned sum = 0;
    bench::pair_up(
        c.work, "libjpeg-turbo",
        [&] {
          IMGLOW_decompress_bitmap_mem_len(s.data(), static_cast<uint32_t>(s.size()), 0, ignore_line, &sum, ignore_header);
        },
        [&] { libjpeg_decode(s, row, [&](const uint8_t* r, int) { sum += r[0]; }); });
    std::printf("(checksum %u)\n", sum);
  }
  return 0;
}
