// Encoding speed of imgkit's JPEG encoder next to libjpeg-turbo at the same quality (75 and 90)
// and sampling (4:2:2 as cjpeg -sample 2x1, and grey), 6000 x 4000 photograph-like pictures, both
// writing to memory from the same blue-green-red rows, timed through the pairing harness
// (ours / peer, lower is better). The encoders differ in arithmetic and in their tables, so the
// streams are not compared with each other: before timing, both are decoded by libjpeg-turbo
// and must be within 25 dB of the source; the fidelity and sizes are printed.
#include <cstddef>
#include <cstdio>
// jpeglib.h uses size_t and FILE without including their headers.
#include <jpeglib.h>

#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <vector>

#include "imgkit.h"
#include "pairing.h"

namespace {

constexpr int kWidth = 6000, kHeight = 4000;

enum class Layout { k422, kGrey };

struct Picture {
  bool grey;
  int channels;
  std::vector<uint8_t> px;  // top row first; blue, green, red or grey
  IMG_IMAGEHEADER header{};
};

// Smooth gradients, hard-edged patches, fine texture and noise, so that the coefficient
// statistics are those of a photograph rather than of a flat test card.
Picture photo_like(bool grey) {
  Picture p;
  p.grey = grey;
  p.channels = grey ? 1 : 3;
  p.px.resize(static_cast<size_t>(kWidth) * kHeight * p.channels);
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
        p.px[i++] = clamp((3 * r + 5 * g + 2 * b) / 10 + noise);
      } else {
        p.px[i++] = clamp(b + noise);
        p.px[i++] = clamp(g - noise);
        p.px[i++] = clamp(r + noise);
      }
    }
  }
  IMG_BITMAPINFOHEADER& h = p.header.bmi;
  h.biSize = 40;
  h.biWidth = kWidth;
  h.biHeight = kHeight;
  h.biPlanes = 1;
  h.biBitCount = static_cast<uint16_t>(grey ? 8 : 24);
  for (int k = 0; k < 256; ++k) p.header.palette[k] = IMG_RGBQUAD{uint8_t(k), uint8_t(k), uint8_t(k), 0};
  return p;
}

const Picture& picture(Layout layout) {
  static Picture colour = photo_like(false), grey = photo_like(true);
  return layout == Layout::kGrey ? grey : colour;
}

int fetch_row(void* context, uint8_t* buffer, int line, int bytes) {
  const Picture* p = static_cast<const Picture*>(context);
  size_t stride = static_cast<size_t>(kWidth) * p->channels;
  std::memcpy(buffer, p->px.data() + stride * static_cast<size_t>(line), std::min<size_t>(stride, size_t(bytes)));
  return 0;
}

size_t encode_ours(const Picture& p, std::vector<uint8_t>* out) {
  int r = IMGLOW_save_bitmap_mem_len(out->data(), static_cast<uint32_t>(out->size()), &p.header.bmi, IMG_TYPE_JPEG,
                                     fetch_row, const_cast<Picture*>(&p));
  return r > 0 ? static_cast<size_t>(r) : 0;
}

size_t encode_peer(const Picture& p, int quality, std::vector<uint8_t>* out) {
  jpeg_compress_struct c;
  jpeg_error_mgr err;
  c.err = jpeg_std_error(&err);
  jpeg_create_compress(&c);
  unsigned char* buffer = out->data();
  unsigned long size = out->size();
  jpeg_mem_dest(&c, &buffer, &size);
  c.image_width = kWidth;
  c.image_height = kHeight;
  c.input_components = p.channels;
  c.in_color_space = p.grey ? JCS_GRAYSCALE : JCS_EXT_BGR;
  jpeg_set_defaults(&c);
  jpeg_set_quality(&c, quality, TRUE);
  if (!p.grey) {
    c.comp_info[0].h_samp_factor = 2;
    c.comp_info[0].v_samp_factor = 1;
  }
  jpeg_start_compress(&c, TRUE);
  size_t stride = static_cast<size_t>(kWidth) * p.channels;
  while (c.next_scanline < c.image_height) {
    JSAMPROW row = const_cast<uint8_t*>(p.px.data()) + stride * c.next_scanline;
    jpeg_write_scanlines(&c, &row, 1);
  }
  jpeg_finish_compress(&c);
  jpeg_destroy_compress(&c);
  if (buffer != out->data()) {  // grew past the buffer: not expected, but keep the bytes
    out->assign(buffer, buffer + size);
    free(buffer);
  }
  return size;
}

// PSNR of a stream decoded by libjpeg-turbo against the source, or -1 when it fails.
double check(const Picture& p, const std::vector<uint8_t>& stream, size_t size) {
  jpeg_decompress_struct d;
  jpeg_error_mgr err;
  d.err = jpeg_std_error(&err);
  jpeg_create_decompress(&d);
  jpeg_mem_src(&d, stream.data(), size);
  if (jpeg_read_header(&d, TRUE) != JPEG_HEADER_OK) return -1;
  d.out_color_space = p.grey ? JCS_GRAYSCALE : JCS_EXT_BGR;
  jpeg_start_decompress(&d);
  if (d.output_width != kWidth || d.output_height != kHeight) return -1;
  std::vector<uint8_t> row(static_cast<size_t>(kWidth) * p.channels);
  double sum = 0;
  while (d.output_scanline < d.output_height) {
    size_t y = d.output_scanline;
    JSAMPROW r = row.data();
    jpeg_read_scanlines(&d, &r, 1);
    const uint8_t* src = p.px.data() + y * row.size();
    for (size_t i = 0; i < row.size(); ++i) sum += (double(row[i]) - src[i]) * (double(row[i]) - src[i]);
  }
  jpeg_finish_decompress(&d);
  bool warned = err.num_warnings != 0;
  jpeg_destroy_decompress(&d);
  if (warned) return -1;
  return 10 * std::log10(255.0 * 255.0 / (sum / (double(kWidth) * kHeight * p.channels)));
}

}  // namespace

int main() {
  const struct {
    Layout layout;
    int quality;
    const char* work;
  } cases[] = {{Layout::k422, 75, "JPEG encode 4:2:2 q75"},
               {Layout::k422, 90, "JPEG encode 4:2:2 q90"},
               {Layout::kGrey, 75, "JPEG encode grey q75"},
               {Layout::kGrey, 90, "JPEG encode grey q90"}};
  for (const auto& c : cases) {
    IMGLOW_set_comp_quality(c.quality);
    const Picture& p = picture(c.layout);
    std::vector<uint8_t> ours(p.px.size() + 1000000), peer(p.px.size() + 1000000);
    size_t our_size = encode_ours(p, &ours), peer_size = encode_peer(p, c.quality, &peer);
    double our_db = check(p, ours, our_size), peer_db = check(p, peer, peer_size);
    bench::require(our_db >= 25 && peer_db >= 25, "a stream does not decode to the picture");
    // The digest tells runs of different builds apart: speed work must leave it as it was.
    uint64_t digest = 14695981039346656037ull;
    for (size_t i = 0; i < our_size; ++i) digest = (digest ^ ours[i]) * 1099511628211ull;
    std::printf("%s: ours %.2f dB in %zu bytes (digest %016llx), libjpeg-turbo %.2f dB in %zu bytes\n", c.work, our_db,
                our_size, static_cast<unsigned long long>(digest), peer_db, peer_size);
    bench::pair_up(c.work, "libjpeg-turbo", [&] { encode_ours(p, &ours); }, [&] { encode_peer(p, c.quality, &peer); });
  }
  return 0;
}
