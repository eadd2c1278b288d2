// PNG decode and encode of a 6000 x 4000 RGB photo-like picture and an 8-bit palette picture,
// ours against libpng at its default level. Before timing, each side's decode of the other's
// file must give the same pixels. Repetitions run paired and interleaved (ours, libpng, ours,
// libpng, ...); the figures are medians of the per-pair ratio ours / libpng (lower is better),
// with megapixels per second and the file sizes.
#include <png.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <random>
#include <vector>

#include "core/dib.h"
#include "imgkit.h"
#include "imgkit_platform.h"

namespace {

constexpr int kWidth = 6000;
constexpr int kHeight = 4000;
constexpr int kPairs = 7;

struct Picture {
  int bits;
  IMG_IMAGEHEADER header{};
  std::vector<uint8_t> rows;  // DIB rows, top line first
  uint32_t row_bytes;
};

// A smooth scene with fine grain, so that neither filters nor the entropy coder are flattered.
Picture make_picture(int bits) {
  Picture p;
  p.bits = bits;
  imgkit::header_init(&p.header.bmi, kWidth, kHeight, bits);
  p.row_bytes = imgkit::row_size(kWidth, bits);
  p.rows.assign(size_t{p.row_bytes} * kHeight, 0);
  std::mt19937 rng(7);
  for (int i = 0; i < 256; ++i) p.header.palette[i] = IMG_RGBQUAD{uint8_t(i), uint8_t(255 - i), uint8_t(i / 2), 0};
  for (int y = 0; y < kHeight; ++y) {
    uint8_t* row = p.rows.data() + size_t{p.row_bytes} * y;
    for (int x = 0; x < kWidth; ++x) {
      double v = 128 + 90 * std::sin(x / 300.0) * std::cos(y / 200.0);
      int grain = static_cast<int>(rng() % 7) - 3;
      if (bits == 24) {
        for (int c = 0; c < 3; ++c) row[3 * x + c] = static_cast<uint8_t>(std::clamp(static_cast<int>(v) + grain + 20 * c, 0, 255));
      } else {
        row[x] = static_cast<uint8_t>(std::clamp(static_cast<int>(v) / 16 * 16 + (grain > 2 ? 1 : 0), 0, 255));
      }
    }
  }
  return p;
}

int fetch_row(void* context, uint8_t* buffer, int line, int bytes) {
  auto* p = static_cast<const Picture*>(context);
  std::memcpy(buffer, p->rows.data() + size_t{p->row_bytes} * line, static_cast<size_t>(bytes));
  return 0;
}

std::vector<uint8_t> ours_encode(const Picture& p) {
  std::vector<uint8_t> out(p.rows.size() * 2 + 65536);
  int n = IMGLOW_save_bitmap_mem_len(out.data(), static_cast<uint32_t>(out.size()), &p.header.bmi, IMG_TYPE_PNG,
                                     fetch_row, const_cast<Picture*>(&p));
  out.resize(n > 0 ? static_cast<size_t>(n) : 0);
  return out;
}

// The decoded picture as RGB rows (palette expanded), for comparing the two sides.
std::vector<uint8_t> ours_decode(const std::vector<uint8_t>& file) {
  int h = IMG_decompress_bitmap_mem_len(file.data(), static_cast<uint32_t>(file.size()), 0);
  if (h < 0) return {};
  int32_t w, ht, bits;
  PLAT_HGLOBAL mem = IMG_bitmap_info(h, &w, &ht, &bits);
  auto* dib = static_cast<const uint8_t*>(plat_global_lock(mem));
  const auto* pal = reinterpret_cast<const IMG_RGBQUAD*>(dib + 40);
  const uint8_t* pixels = dib + 40 + (bits == 8 ? 1024 : 0);
  uint32_t stride = imgkit::row_size(w, bits);
  std::vector<uint8_t> rgb(size_t{3} * w * ht);
  for (int y = 0; y < ht; ++y) {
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
  if (r->pos + n > r->bytes->size()) png_error(png, "short");
  std::memcpy(out, r->bytes->data() + r->pos, n);
  r->pos += n;
}
void write_fn(png_structp png, png_bytep data, png_size_t n) {
  auto* out = static_cast<std::vector<uint8_t>*>(png_get_io_ptr(png));
  out->insert(out->end(), data, data + n);
}
void flush_fn(png_structp) {}

std::vector<uint8_t> libpng_decode(const std::vector<uint8_t>& file) {
  png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  png_infop info = png_create_info_struct(png);
  std::vector<uint8_t> rgb;
  if (setjmp(png_jmpbuf(png))) {
    png_destroy_read_struct(&png, &info, nullptr);
    return {};
  }
  Reader r{&file, 0};
  png_set_read_fn(png, &r, read_fn);
  png_read_info(png, info);
  png_set_palette_to_rgb(png);
  png_read_update_info(png, info);
  png_uint_32 w = png_get_image_width(png, info), h = png_get_image_height(png, info);
  rgb.resize(size_t{3} * w * h);
  for (png_uint_32 y = 0; y < h; ++y) png_read_row(png, rgb.data() + size_t{3} * w * y, nullptr);
  png_read_end(png, nullptr);
  png_destroy_read_struct(&png, &info, nullptr);
  return rgb;
}

std::vector<uint8_t> libpng_encode(const Picture& p) {
  std::vector<uint8_t> out;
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
  if (p.bits == 24) png_set_bgr(png);
  for (int y = 0; y < kHeight; ++y) png_write_row(png, p.rows.data() + size_t{p.row_bytes} * y);
  png_write_end(png, info);
  png_destroy_write_struct(&png, &info);
  return out;
}

// The decode as an application sees it: the file into a handle.
void ours_decode_only(const std::vector<uint8_t>& file) {
  int h = IMG_decompress_bitmap_mem_len(file.data(), static_cast<uint32_t>(file.size()), 0);
  if (h >= 0) IMG_delete_bitmap(h);
}

template <class F>
double seconds(F f) {
  auto t0 = std::chrono::steady_clock::now();
  f();
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

template <class A, class B>
void pair_up(const char* name, A ours, B peer, double mpixels) {
  std::vector<double> ratio, a_times, b_times;
  for (int k = 0; k < kPairs; ++k) {
    double a = seconds(ours), b = seconds(peer);
    ratio.push_back(a / b);
    a_times.push_back(a);
    b_times.push_back(b);
  }
  std::printf("%-22s ours/libpng %.3f   ours %.1f Mpixel/s   libpng %.1f Mpixel/s\n", name, median(ratio),
              mpixels / median(a_times), mpixels / median(b_times));
}

}  // namespace

int main() {
  const double mpixels = kWidth * kHeight / 1e6;
  for (int bits : {24, 8}) {
    Picture p = make_picture(bits);
    std::vector<uint8_t> ours = ours_encode(p), theirs = libpng_encode(p);
    // Both decoders agree on both files before anything is timed.
    std::vector<uint8_t> reference = libpng_decode(theirs);
    if (reference.empty() || ours_decode(theirs) != reference || libpng_decode(ours) != reference ||
        ours_decode(ours) != reference) {
      std::printf("%d-bit: the decodes differ; nothing timed\n", bits);
      return 1;
    }
    std::printf("%d-bit: file ours %.2f MB, libpng %.2f MB (ours/libpng %.3f)\n", bits, ours.size() / 1e6,
                theirs.size() / 1e6, static_cast<double>(ours.size()) / theirs.size());
    pair_up(bits == 24 ? "decode RGB" : "decode palette", [&] { ours_decode_only(theirs); }, [&] { libpng_decode(theirs); }, mpixels);
    pair_up(bits == 24 ? "encode RGB" : "encode palette", [&] { ours_encode(p); }, [&] { libpng_encode(p); }, mpixels);
  }
  return 0;
}
