// Encoding speed of imgkit's JPEG encoder next to libjpeg-turbo at the same quality (75 and 90)
// and sampling (4:2:2 as cjpeg -sample 2x1, and grey), 6000 x 4000 photograph-like pictures,
// timed through the pairing harness (ours / peer, lower is better). Both sides do the same work:
// they read the same rows of one bottom-up DIB (blue-green-red or grey, rows padded to four
// bytes; ours through the fetch callback, libjpeg-turbo through row pointers that step back by
// the DIB's pitch) and write the stream to memory, in two columns: into fresh memory (each run
// gets an output block of its own, untouched, and frees it) and into touched memory (one block
// kept from run to run). The encoders differ in arithmetic and in their tables, so the streams
// are not compared with each other: before timing, both are decoded by libjpeg-turbo and must be
// within 25 dB of the source; the fidelity and sizes are printed.
#include <cstddef>
#include <cstdio>
// jpeglib.h uses size_t and FILE without including their headers.
#include <jpeglib.h>
#include <sys/mman.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "imgkit.h"
#include "pairing.h"

// The peer's version, which its header gives as a bare token.
#define BENCH_STRING_OF(x) #x
#define BENCH_STRING(x) BENCH_STRING_OF(x)

namespace {

constexpr int kWidth = 6000, kHeight = 4000;

enum class Layout { k422, kGrey };

struct Picture {
  bool grey;
  int channels;
  size_t stride;            // bytes per DIB row, padded to four
  std::vector<uint8_t> px;  // the DIB's rows, bottom row first; blue, green, red or grey
  IMG_IMAGEHEADER header{};
  const uint8_t* row(int y) const { return px.data() + stride * static_cast<size_t>(kHeight - 1 - y); }  // y = 0: top
};

// Smooth gradients, hard-edged patches, fine texture and noise, so that the coefficient
// statistics are those of a photograph rather than of a flat test card.
Picture photo_like(bool grey) {
  Picture p;
  p.grey = grey;
  p.channels = grey ? 1 : 3;
  p.stride = (static_cast<size_t>(kWidth) * p.channels + 3) / 4 * 4;
  p.px.resize(p.stride * kHeight);
  uint32_t seed = 1;
  for (int y = 0; y < kHeight; ++y) {
    uint8_t* out = const_cast<uint8_t*>(p.row(y));
    for (int x = 0; x < kWidth; ++x) {
      seed = seed * 1103515245u + 12345u;
      int noise = static_cast<int>((seed >> 16) % 13) - 6;
      int r = (x * 255 / kWidth + (y / 40) * 7) & 255, g = y * 255 / kHeight, b = 255 - (x + y) * 255 / (kWidth + kHeight);
      if ((x / 97 + y / 61) % 7 == 0) r = 255 - r, b = 30;
      if (((x / 5) ^ (y / 5)) % 11 == 0) g = (g + 90) & 255;
      auto clamp = [](int v) { return static_cast<uint8_t>(v < 0 ? 0 : v > 255 ? 255 : v); };
      if (grey) {
        *out++ = clamp((3 * r + 5 * g + 2 * b) / 10 + noise);
      } else {
        *out++ = clamp(b + noise);
        *out++ = clamp(g - noise);
        *out++ = clamp(r + noise);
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
  std::memcpy(buffer, p->row(line), std::min<size_t>(p->stride, size_t(bytes)));
  return 0;
}

// Both write into `capacity` bytes at `out`; the stream's size, 0 when it failed.
size_t encode_ours(const Picture& p, uint8_t* out, size_t capacity) {
  int r = IMGLOW_save_bitmap_mem_len(out, static_cast<uint32_t>(capacity), &p.header.bmi, IMG_TYPE_JPEG, fetch_row,
                                     const_cast<Picture*>(&p));
  return r > 0 ? static_cast<size_t>(r) : 0;
}

size_t encode_peer(const Picture& p, int quality, uint8_t* out, size_t capacity) {
  jpeg_compress_struct c;
  jpeg_error_mgr err;
  c.err = jpeg_std_error(&err);
  jpeg_create_compress(&c);
  unsigned char* buffer = out;
  unsigned long size = capacity;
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
  while (c.next_scanline < c.image_height) {
    JSAMPROW row = const_cast<uint8_t*>(p.row(static_cast<int>(c.next_scanline)));
    jpeg_write_scanlines(&c, &row, 1);
  }
  jpeg_finish_compress(&c);
  jpeg_destroy_compress(&c);
  if (buffer != out) {  // grew past the block: the capacity is meant to rule that out
    free(buffer);
    return 0;
  }
  return size;
}

// Room for either stream: more than the DIB itself.
size_t capacity_for(const Picture& p) { return p.px.size() + 1000000; }

// Into fresh memory: an output block mapped for the run and unmapped after it, so that its pages
// are untouched (what malloc gives a block this large; no huge pages, for either side).
template <class Encode>
size_t into_fresh(const Picture& p, Encode&& encode) {
  size_t capacity = capacity_for(p);
  void* block = mmap(nullptr, capacity, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (block == MAP_FAILED) return 0;
  size_t n = encode(static_cast<uint8_t*>(block), capacity);
  munmap(block, capacity);
  return n;
}

// PSNR of a stream decoded by libjpeg-turbo against the source, or -1 when it fails.
double check(const Picture& p, const uint8_t* stream, size_t size) {
  if (size == 0) return -1;
  jpeg_decompress_struct d;
  jpeg_error_mgr err;
  d.err = jpeg_std_error(&err);
  jpeg_create_decompress(&d);
  jpeg_mem_src(&d, stream, size);
  if (jpeg_read_header(&d, TRUE) != JPEG_HEADER_OK) return -1;
  d.out_color_space = p.grey ? JCS_GRAYSCALE : JCS_EXT_BGR;
  jpeg_start_decompress(&d);
  if (d.output_width != kWidth || d.output_height != kHeight) return -1;
  std::vector<uint8_t> row(static_cast<size_t>(kWidth) * p.channels);
  double sum = 0;
  while (d.output_scanline < d.output_height) {
    int y = static_cast<int>(d.output_scanline);
    JSAMPROW r = row.data();
    jpeg_read_scanlines(&d, &r, 1);
    const uint8_t* src = p.row(y);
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
  std::printf("peer: libjpeg-turbo %s (libjpeg API %d), jpeg_set_defaults, then the quality and sampling\n",
              BENCH_STRING(LIBJPEG_TURBO_VERSION), JPEG_LIB_VERSION);
  const struct {
    Layout layout;
    int quality;
    const char* work;
    const char* fresh;
    const char* touched;
  } cases[] = {{Layout::k422, 75, "JPEG encode 4:2:2 q75", "JPEG encode 4:2:2 q75, fresh memory",
                "JPEG encode 4:2:2 q75, touched memory"},
               {Layout::k422, 90, "JPEG encode 4:2:2 q90", "JPEG encode 4:2:2 q90, fresh memory",
                "JPEG encode 4:2:2 q90, touched memory"},
               {Layout::kGrey, 75, "JPEG encode grey q75", "JPEG encode grey q75, fresh memory",
                "JPEG encode grey q75, touched memory"},
               {Layout::kGrey, 90, "JPEG encode grey q90", "JPEG encode grey q90, fresh memory",
                "JPEG encode grey q90, touched memory"}};
  for (const auto& c : cases) {
    IMGLOW_set_comp_quality(c.quality);
    const Picture& p = picture(c.layout);
    const size_t capacity = capacity_for(p);
    std::vector<uint8_t> ours(capacity), peer(capacity);
    size_t our_size = encode_ours(p, ours.data(), capacity), peer_size = encode_peer(p, c.quality, peer.data(), capacity);
    double our_db = check(p, ours.data(), our_size), peer_db = check(p, peer.data(), peer_size);
    bench::require(our_db >= 25 && peer_db >= 25, "a stream does not decode to the picture");
    // The fresh runs write the same streams.
    bench::require(into_fresh(p, [&](uint8_t* out, size_t n) { return encode_ours(p, out, n); }) == our_size &&
                       into_fresh(p, [&](uint8_t* out, size_t n) { return encode_peer(p, c.quality, out, n); }) == peer_size,
                   "a stream into fresh memory differs in size");
    // The digest tells runs of different builds apart: speed work must leave it as it was.
    uint64_t digest = 14695981039346656037ull;
    for (size_t i = 0; i < our_size; ++i) digest = (digest ^ ours[i]) * 1099511628211ull;
    std::printf("%s: ours %.2f dB in %zu bytes (digest %016llx), libjpeg-turbo %.2f dB in %zu bytes\n", c.work,
                our_db, our_size, static_cast<unsigned long long>(digest), peer_db, peer_size);
    bench::pair_up(c.fresh, "libjpeg-turbo",
                   [&] { into_fresh(p, [&](uint8_t* out, size_t n) { return encode_ours(p, out, n); }); },
                   [&] { into_fresh(p, [&](uint8_t* out, size_t n) { return encode_peer(p, c.quality, out, n); }); });
    bench::pair_up(c.touched, "libjpeg-turbo", [&] { encode_ours(p, ours.data(), capacity); },
                   [&] { encode_peer(p, c.quality, peer.data(), capacity); });
  }
  return 0;
}
