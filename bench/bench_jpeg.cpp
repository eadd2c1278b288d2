// Decoding speed of imgkit's JPEG decoder next to libjpeg-turbo on the same streams: a
// 6000 x 4000 photograph-like picture at quality 90 in 4:2:0, 4:4:4 and grey, and the 4:2:0
// stream made progressive with libjpeg's default progression (the script jpegtran -progressive
// writes). Both sides make the same picture in the same layout: a bottom-up DIB of
// blue-green-red rows (greys as greys), rows padded to four bytes, libjpeg-turbo writing each
// row where the DIB holds it (row pointers stepping back by the pitch) and without fancy
// upsampling, as ours replicates chroma. Two columns: into fresh memory (ours makes its bitmap,
// the peer a fresh mapping of the DIB's size, each freed after the run) and into touched memory
// (both write into one buffer kept from run to run, ours through its line sink). Before timing,
// the two pictures are compared: the transforms differ in arithmetic, so they agree within a
// tolerance (mean difference below 2), not bit for bit. Timing through the pairing harness.
#include <cstddef>
#include <cstdio>
// jpeglib.h uses size_t and FILE without including their headers.
#include <jpeglib.h>
#include <sys/mman.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <map>
#include <vector>

#include "imgkit.h"
#include "pairing.h"

// The peer's version, which its header gives as a bare token.
#define BENCH_STRING_OF(x) #x
#define BENCH_STRING(x) BENCH_STRING_OF(x)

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

// The DIB both sides fill: bottom-up rows of `stride` bytes.
struct Dib {
  int channels;
  size_t stride;
  size_t bytes() const { return stride * kHeight; }
  uint8_t* row(uint8_t* dib, int y) const { return dib + stride * static_cast<size_t>(kHeight - 1 - y); }  // y = 0: top
};
Dib dib_of(Layout layout) {
  int channels = layout == Layout::kGrey ? 1 : 3;
  return Dib{channels, (static_cast<size_t>(kWidth) * channels + 3) / 4 * 4};
}

// libjpeg-turbo's decode of the stream into the DIB at `dib`.
void libjpeg_decode_into(const std::vector<uint8_t>& s, const Dib& l, uint8_t* dib) {
  jpeg_decompress_struct d;
  jpeg_error_mgr err;
  d.err = jpeg_std_error(&err);
  jpeg_create_decompress(&d);
  jpeg_mem_src(&d, s.data(), s.size());
  jpeg_read_header(&d, TRUE);
  d.do_fancy_upsampling = FALSE;
  d.out_color_space = l.channels == 1 ? JCS_GRAYSCALE : JCS_EXT_BGR;
  jpeg_start_decompress(&d);
  while (d.output_scanline < d.output_height) {
    JSAMPROW r = l.row(dib, static_cast<int>(d.output_scanline));
    jpeg_read_scanlines(&d, &r, 1);
  }
  jpeg_finish_decompress(&d);
  jpeg_destroy_decompress(&d);
}

// The same into a fresh mapping of the DIB's size (what malloc gives a block this large),
// unmapped after it.
void libjpeg_decode_fresh(const std::vector<uint8_t>& s, const Dib& l) {
  void* block = mmap(nullptr, l.bytes(), PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (block == MAP_FAILED) return;
  libjpeg_decode_into(s, l, static_cast<uint8_t*>(block));
  munmap(block, l.bytes());
}

// Ours into the DIB at `dib`, through the line sink.
struct Sink {
  const Dib* layout;
  uint8_t* dib;
};
int sink_header(IMG_BITMAPINFOHEADER*, void*) { return 0; }
int sink_line(uint8_t* line, void* user, int n, int bytes) {
  auto* s = static_cast<Sink*>(user);
  if (n < 0 || n >= kHeight) return 0;
  std::memcpy(s->layout->row(s->dib, n), line, std::min<size_t>(static_cast<size_t>(bytes), s->layout->stride));
  return 0;
}
int ours_decode_into(const std::vector<uint8_t>& s, const Dib& l, uint8_t* dib) {
  Sink sink{&l, dib};
  return IMGLOW_decompress_bitmap_mem_len(s.data(), static_cast<uint32_t>(s.size()), 0, sink_line, &sink, sink_header);
}
// Ours into a bitmap of its own, deleted after it.
void ours_decode_fresh(const std::vector<uint8_t>& s) {
  int handle = IMG_decompress_bitmap_mem_len(s.data(), static_cast<uint32_t>(s.size()), 0);
  if (handle >= 0) IMG_delete_bitmap(handle);
}

// Whether both decoders made the same picture within the tolerance, in the same layout; the
// bitmap ours makes for itself has that layout too.
bool outputs_agree(const std::vector<uint8_t>& s, const Dib& l) {
  std::vector<uint8_t> ours(l.bytes(), 0), peer(l.bytes(), 1);
  if (ours_decode_into(s, l, ours.data()) < 0) return false;
  libjpeg_decode_into(s, l, peer.data());
  uint64_t total = 0;
  for (size_t i = 0; i < ours.size(); ++i) total += static_cast<uint64_t>(std::abs(ours[i] - peer[i]));
  if (static_cast<double>(total) / static_cast<double>(ours.size()) >= 2.0) return false;
  int handle = IMG_decompress_bitmap_mem_len(s.data(), static_cast<uint32_t>(s.size()), 0);
  int32_t width = 0, height = 0, bits = 0;
  bool same_bitmap = handle >= 0 && IMG_bitmap_info(handle, &width, &height, &bits) >= 0 && width == kWidth &&
                     height == kHeight && bits == 8 * l.channels;
  if (handle >= 0) IMG_delete_bitmap(handle);
  return same_bitmap;
}

}  // namespace

int main() {
  std::printf("peer: libjpeg-turbo %s (libjpeg API %d), no fancy upsampling\n", BENCH_STRING(LIBJPEG_TURBO_VERSION),
              JPEG_LIB_VERSION);
  const struct {
    Layout layout;
    const char* fresh;
    const char* touched;
  } cases[] = {{Layout::k420, "JPEG decode 4:2:0 photo, fresh memory", "JPEG decode 4:2:0 photo, touched memory"},
               {Layout::k444, "JPEG decode 4:4:4 photo, fresh memory", "JPEG decode 4:4:4 photo, touched memory"},
               {Layout::kGrey, "JPEG decode grey photo, fresh memory", "JPEG decode grey photo, touched memory"},
               {Layout::kProgressive420, "JPEG decode progressive 4:2:0, fresh memory",
                "JPEG decode progressive 4:2:0, touched memory"}};
  for (const auto& c : cases) {
    const std::vector<uint8_t>& s = stream(c.layout);
    const Dib l = dib_of(c.layout);
    bench::require(outputs_agree(s, l), "the decoders' pictures differ");
    bench::pair_up(c.fresh, "libjpeg-turbo", [&] { ours_decode_fresh(s); }, [&] { libjpeg_decode_fresh(s, l); });
    std::vector<uint8_t> touched_ours(l.bytes(), 1), touched_peer(l.bytes(), 1);
    bench::pair_up(c.touched, "libjpeg-turbo", [&] { ours_decode_into(s, l, touched_ours.data()); },
                   [&] { libjpeg_decode_into(s, l, touched_peer.data()); });
  }
  return 0;
}
