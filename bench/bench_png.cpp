// PNG decode and encode of a 6000 x 4000 grainy RGB photo and an 8-bit palette picture, ours
// against libpng at its default level. Before timing, each side's decode of the other's file
// must give the same pixels. Timing through the pairing harness; the file sizes are printed too.
#include <png.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <vector>

#include "pairing.h"
#include "pictures.h"

namespace {

// libpng_encode takes the image size from these two constants and not from the picture it is
// given, so every picture passed to it must be built at this size.
constexpr int kWidth = 6000;
constexpr int kHeight = 4000;
using bench::Picture;

// Palette indices of a smooth scene in bands of 16 with a little grain: what a quantised
// picture looks like to the filters.
Picture palette_picture() {
  Picture p = bench::blank_picture(kWidth, kHeight, 8);
  std::mt19937 rng(7);
  // Red equals the index, so each of the 256 entries is a different colour and a wrong index shows
  // up once the palette is expanded to RGB. Entry 100 is red 100, green 155, blue 50.
  for (int i = 0; i < 256; ++i) p.header.palette[i] = IMG_RGBQUAD{uint8_t(i), uint8_t(255 - i), uint8_t(i / 2), 0};
  for (int y = 0; y < kHeight; ++y) {
    uint8_t* row = p.row(y);
    for (int x = 0; x < kWidth; ++x) {
      double v = 128 + 90 * std::sin(x / 300.0) * std::cos(y / 200.0);
      int grain = static_cast<int>(rng() % 7) - 3;
      // Only a grain of 3, about one pixel in seven, lifts the index by one. A v of 200 gives 192,
      // or 193 with grain. As v stays between 38 and 218, the indices lie between 32 and 209.
      row[x] = static_cast<uint8_t>(std::clamp(static_cast<int>(v) / 16 * 16 + (grain > 2 ? 1 : 0), 0, 255));
    }
  }
  return p;
}

std::vector<uint8_t> ours_encode(const Picture& p) { return bench::save_picture(p, IMG_TYPE_PNG); }

// The decoded picture as RGB rows (palette expanded), for comparing the two sides.
std::vector<uint8_t> ours_decode(const std::vector<uint8_t>& file) {
  int h = IMG_decompress_bitmap_mem_len(file.data(), static_cast<uint32_t>(file.size()), 0);
  // An empty result stands for a failed decode; it cannot equal the non-empty reference in main.
  if (h < 0) return {};
  int32_t w, ht, bits;
  PLAT_HGLOBAL mem = IMG_bitmap_info(h, &w, &ht, &bits);
  auto* dib = static_cast<const uint8_t*>(plat_global_lock(mem));
  const auto* pal = reinterpret_cast<const IMG_RGBQUAD*>(dib + 40);
  // An 8-bit DIB has 256 palette entries of 4 bytes between the 40-byte header and its pixels; a
  // 24-bit one has none.
  const uint8_t* pixels = dib + 40 + (bits == 8 ? 1024 : 0);
  uint32_t stride = imgkit::row_size(w, bits);
  std::vector<uint8_t> rgb(size_t{3} * w * ht);
  for (int y = 0; y < ht; ++y) {
    // The DIB stores its bottom line first, so output row 0 comes from stored row ht - 1.
    const uint8_t* row = pixels + size_t{stride} * (ht - 1 - y);
    for (int x = 0; x < w; ++x) {
      uint8_t* o = rgb.data() + 3 * (size_t{static_cast<unsigned>(y)} * w + x);
      if (bits == 24) {
        o[0] = row[3 * x + 2], o[1] = row[3 * x + 1], o[2] = row[3 * x];
      } else {
        o[0] = pal[row[x]].rgbRed, o[1] = pal[row[x]].rgbGreen, o[2] = pal[row[x]].rgbBlue;
      }
    }
  }
  // pal and row point into this block, so it is released only after every pixel has been copied to
  // rgb.
  plat_global_unlock(mem);
  IMG_delete_bitmap(h);
  return rgb;
}

// ---- libpng through memory ----------------------------------------------------------------

struct Reader {
  const std::vector<uint8_t>* bytes;
  size_t pos;
};
void read_fn(png_structp png, png_bytep out, png_size_t n) {
  auto* r = static_cast<Reader*>(png_get_io_ptr(png));
  // png_error does not return: it jumps to the setjmp in libpng_decode, so the copy below never
  // runs past the end of the file.
  if (r->pos + n > r->bytes->size()) png_error(png, "short");
  std::memcpy(out, r->bytes->data() + r->pos, n);
  r->pos += n;
}
void write_fn(png_structp png, png_bytep data, png_size_t n) {
  auto* out = static_cast<std::vector<uint8_t>*>(png_get_io_ptr(png));
  out->insert(out->end(), data, data + n);
}
// Given a null flush function, libpng would fall back to its stdio one, which takes the io pointer
// for a FILE; here that pointer is a vector.
void flush_fn(png_structp) {}

std::vector<uint8_t> libpng_decode(const std::vector<uint8_t>& file) {
  png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  png_infop info = png_create_info_struct(png);
  std::vector<uint8_t> rgb;
  // No error handlers were passed above, so libpng's errors land here and the caller gets an empty
  // vector.
  if (setjmp(png_jmpbuf(png))) {
    png_destroy_read_struct(&png, &info, nullptr);
    return {};
  }
  Reader r{&file, 0};
  png_set_read_fn(png, &r, read_fn);
  png_read_info(png, info);
  // This must precede png_read_update_info, which applies it to the row layout. Palette rows then
  // come out as 3 bytes per pixel, the size rgb is given below.
  png_set_palette_to_rgb(png);
  png_read_update_info(png, info);
  png_uint_32 w = png_get_image_width(png, info), h = png_get_image_height(png, info);
  rgb.resize(size_t{3} * w * h);
  for (png_uint_32 y = 0; y < h; ++y) png_read_row(png, rgb.data() + size_t{3} * w * y, nullptr);
  png_read_end(png, nullptr);
  png_destroy_read_struct(&png, &info, nullptr);
  return rgb;
}

// The timed decodes give both sides the same output: the file's own samples (palette indices
// stay indices, RGB stays RGB), one row after another, top first. Into fresh memory, each side
// gets its image memory anew (ours a global block, libpng a malloc'd one, untouched); into
// touched memory, both write into a buffer kept from run to run (ours through the line sink).
void libpng_rows_into(const std::vector<uint8_t>& file, uint8_t* out) {
  png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  png_infop info = png_create_info_struct(png);
  if (setjmp(png_jmpbuf(png))) {
    png_destroy_read_struct(&png, &info, nullptr);
    return;
  }
  Reader r{&file, 0};
  png_set_read_fn(png, &r, read_fn);
  png_read_info(png, info);
  png_uint_32 h = png_get_image_height(png, info);
  size_t stride = png_get_rowbytes(png, info);
  for (png_uint_32 y = 0; y < h; ++y) png_read_row(png, out + stride * y, nullptr);
  png_read_end(png, nullptr);
  png_destroy_read_struct(&png, &info, nullptr);
}

void libpng_decode_fresh(const std::vector<uint8_t>& file, size_t bytes) {
  auto* out = static_cast<uint8_t*>(std::malloc(bytes));
  libpng_rows_into(file, out);
  std::free(out);
}

struct Sink {
  uint8_t* out;
  size_t stride;
};
int sink_header(IMG_BITMAPINFOHEADER*, void*) { return 0; }
int sink_line(uint8_t* line, void* user, int n, int bytes) {
  auto* s = static_cast<Sink*>(user);
  std::memcpy(s->out + s->stride * static_cast<size_t>(n), line, std::min<size_t>(static_cast<size_t>(bytes), s->stride));
  return 0;
}
void ours_rows_into(const std::vector<uint8_t>& file, uint8_t* out, size_t stride) {
  Sink s{out, stride};
  IMGLOW_decompress_bitmap_mem_len(file.data(), static_cast<uint32_t>(file.size()), 0, sink_line, &s, sink_header);
}

std::vector<uint8_t> libpng_encode(const Picture& p) {
  std::vector<uint8_t> out;
  // Room for the uncompressed rows, so write_fn's appends do not reallocate while the file stays
  // within that size.
  out.reserve(p.rows.size());
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  png_infop info = png_create_info_struct(png);
  if (setjmp(png_jmpbuf(png))) {
    png_destroy_write_struct(&png, &info);
    return {};
  }
  png_set_write_fn(png, &out, write_fn, flush_fn);
  png_set_IHDR(png, info, kWidth, kHeight, 8, p.bits == 24 ? PNG_COLOR_TYPE_RGB : PNG_COLOR_TYPE_PALETTE,
               PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
  png_color palette[256];
  if (p.bits == 8) {
    for (int i = 0; i < 256; ++i) palette[i] = png_color{p.header.palette[i].rgbRed, p.header.palette[i].rgbGreen, p.header.palette[i].rgbBlue};
    png_set_PLTE(png, info, palette, 256);
  }
  png_write_info(png, info);
  // 24-bit rows hold blue first while PNG stores red first. Palette rows are single indices and
  // need no swap.
  if (p.bits == 24) png_set_bgr(png);
  for (int y = 0; y < kHeight; ++y) png_write_row(png, p.rows.data() + size_t{p.row_bytes} * y);
  png_write_end(png, info);
  png_destroy_write_struct(&png, &info);
  return out;
}

}  // namespace

int main() {
  for (int bits : {24, 8}) {
    Picture p = bits == 24 ? bench::grainy_photo(kWidth, kHeight, 24) : palette_picture();
    std::vector<uint8_t> ours = ours_encode(p), theirs = libpng_encode(p);
    // Both decoders agree on both files before anything is timed.
    std::vector<uint8_t> reference = libpng_decode(theirs);
    bench::require(!reference.empty() && ours_decode(theirs) == reference && libpng_decode(ours) == reference &&
                       ours_decode(ours) == reference,
                   bits == 24 ? "the RGB decodes differ" : "the palette decodes differ");
    std::printf("%d-bit: file ours %.2f MB, libpng %.2f MB (ours/libpng %.3f)\n", bits, ours.size() / 1e6,
                theirs.size() / 1e6, static_cast<double>(ours.size()) / theirs.size());
    // Ours delivers BGR rows, libpng RGB: the same bytes moved, the order aside.
    const size_t stride = size_t{static_cast<unsigned>(kWidth)} * (bits == 24 ? 3 : 1);
    const size_t bytes = stride * kHeight;
    std::vector<uint8_t> touched_ours(bytes, 1), touched_theirs(bytes, 1);
    const char* fresh = bits == 24 ? "PNG decode RGB photo, fresh memory" : "PNG decode palette indices, fresh memory";
    const char* kept = bits == 24 ? "PNG decode RGB photo, touched memory" : "PNG decode palette indices, touched memory";
    bench::pair_up(fresh, "libpng", [&] { bench::decode_and_free(theirs); }, [&] { libpng_decode_fresh(theirs, bytes); });
    bench::pair_up(kept, "libpng", [&] { ours_rows_into(theirs, touched_ours.data(), stride); },
                   [&] { libpng_rows_into(theirs, touched_theirs.data()); });
    bench::pair_up(bits == 24 ? "PNG encode RGB photo" : "PNG encode palette", "libpng", [&] { ours_encode(p); },
                   [&] { libpng_encode(p); });
  }
  return 0;
}
