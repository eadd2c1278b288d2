// Rotation, mirrors and resizes of a 6000 x 4000 24-bit photo and a 10000 x 14000 1-bit page,
// and the filters on the photo, ours against libvips, in megapixels of the source per second.
//
// libvips runs on one thread with its operation cache off, and writes each result into a
// memory image, as ours builds a new DIB. It has no 1-bit pixels: the page is one byte per
// pixel there. Quarter turns of the page use its first 8192 rows (our limit for quarter turns).
// The filters meet libvips's integer convolution with the same 3 x 3 mask (for sharpen, the
// mask of its smoothing, which ours applies recursively). Every case checks both results
// against each other before it is timed (equal, or the mean difference where the arithmetic
// differs); timing through the pairing harness, and the report gives megapixels per second
// and ours / libvips (lower is better).
#include <vips/vips.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "core/dib.h"
#include "imgkit.h"
#include "imgkit_platform.h"
#include "pairing.h"

namespace {

// A picture held twice: as a packed DIB for our handles and as a libvips memory image.
struct Picture {
  int width = 0, height = 0, bits = 0;
  std::vector<uint8_t> dib;
  VipsImage* vips = nullptr;
};

// A smooth photo-like 24-bit picture: gradients with some texture.
Picture photo(int w, int h) {
  Picture p{w, h, 24, {}, nullptr};
  uint32_t stride = imgkit::row_size(w, 24);
  p.dib.assign(imgkit::kHeaderSize + size_t{stride} * h, 0);
  imgkit::header_init(reinterpret_cast<IMG_BITMAPINFOHEADER*>(p.dib.data()), w, h, 24);
  std::vector<uint8_t> rgb(size_t{3} * w * h);
  uint32_t noise = 7;
  for (int y = 0; y < h; ++y) {
    uint8_t* row = p.dib.data() + imgkit::kHeaderSize + size_t{stride} * (h - 1 - y);
    for (int x = 0; x < w; ++x) {
      noise = noise * 1103515245u + 12345u;
      uint8_t r = static_cast<uint8_t>(x * 255 / w), g = static_cast<uint8_t>(y * 255 / h);
      uint8_t b = static_cast<uint8_t>(((x ^ y) & 63) + (noise >> 28));
      row[3 * x] = b, row[3 * x + 1] = g, row[3 * x + 2] = r;
      uint8_t* q = &rgb[(size_t{static_cast<unsigned>(y)} * w + x) * 3];
      q[0] = r, q[1] = g, q[2] = b;
    }
  }
  p.vips = vips_image_new_from_memory_copy(rgb.data(), rgb.size(), w, h, 3, VIPS_FORMAT_UCHAR);
  return p;
}

// A text-like 1-bit page: short black strokes on white.
Picture page(int w, int h) {
  Picture p{w, h, 1, {}, nullptr};
  uint32_t stride = imgkit::row_size(w, 1);
  p.dib.assign(imgkit::kHeaderSize + 8 + size_t{stride} * h, 0);
  auto* header = reinterpret_cast<IMG_BITMAPINFOHEADER*>(p.dib.data());
  imgkit::header_init(header, w, h, 1);
  imgkit::palette_of(header)[1] = IMG_RGBQUAD{255, 255, 255, 0};
  std::vector<uint8_t> grey(size_t{static_cast<unsigned>(w)} * h);
  for (int y = 0; y < h; ++y) {
    uint8_t* row = p.dib.data() + imgkit::kHeaderSize + 8 + size_t{stride} * (h - 1 - y);
    for (int x = 0; x < w; ++x) {
      bool black = (y % 40) < 24 && ((x * 7 + (y / 40) * 13) % 23) < 5;
      if (!black) row[x / 8] |= static_cast<uint8_t>(0x80 >> (x % 8));
      grey[size_t{static_cast<unsigned>(y)} * w + x] = black ? 0 : 255;
    }
  }
  p.vips = vips_image_new_from_memory_copy(grey.data(), grey.size(), w, h, 1, VIPS_FORMAT_UCHAR);
  return p;
}

int make_handle(const Picture& p) {
  PLAT_HGLOBAL mem = plat_global_alloc(p.dib.size());
  void* dib = plat_global_lock(mem);
  std::memcpy(dib, p.dib.data(), p.dib.size());
  int h = IMG_create_handle_keep(dib);
  IMG_set_gamma(h, 100);
  return h;
}

// The handle's image in libvips's layout: top line first, RGB or one byte (0 / 255) per pixel.
std::vector<uint8_t> handle_pixels(int handle, int* w, int* h) {
  int32_t width, height, bits;
  int mem = IMG_bitmap_info(handle, &width, &height, &bits);
  auto* dib = static_cast<uint8_t*>(plat_global_lock(mem));
  auto* header = reinterpret_cast<IMG_BITMAPINFOHEADER*>(dib);
  const uint8_t* rows = imgkit::dib_pixels(header);
  uint32_t stride = imgkit::row_size(width, bits);
  int channels = bits == 24 ? 3 : 1;
  std::vector<uint8_t> out(size_t{static_cast<unsigned>(width)} * height * channels);
  for (int y = 0; y < height; ++y) {
    const uint8_t* row = rows + size_t{stride} * (height - 1 - y);
    uint8_t* o = &out[size_t{static_cast<unsigned>(y)} * width * channels];
    for (int x = 0; x < width; ++x) {
      if (bits == 24) o[3 * x] = row[3 * x + 2], o[3 * x + 1] = row[3 * x + 1], o[3 * x + 2] = row[3 * x];
      else o[x] = (row[x / 8] >> (7 - x % 8)) & 1 ? 255 : 0;
    }
  }
  plat_global_unlock(mem);
  *w = width, *h = height;
  return out;
}

using VipsOperation = std::function<int(VipsImage*, VipsImage**)>;

// Runs the operation and writes its result into a memory image; null on failure.
VipsImage* vips_run(VipsImage* in, const VipsOperation& op) {
  VipsImage* out = nullptr;
  if (op(in, &out)) return nullptr;
  VipsImage* memory = vips_image_new_memory();
  int r = vips_image_write(out, memory);
  g_object_unref(out);
  if (r) {
    g_object_unref(memory);
    return nullptr;
  }
  return memory;
}

struct Case {
  const char* name;
  const Picture* picture;
  std::function<int(int)> ours;
  VipsOperation vips;
  bool exact;  // the same arithmetic: results must agree pixel for pixel
  int border = 0;  // edge pixels left out of the comparison (each side treats edges its own way)
};

// Checks both results, then times them alternately. False when a check fails.
bool run_case(const Case& c) {
  int h = make_handle(*c.picture);
  if (c.ours(h) < 0) {
    std::printf("%-34s ours failed\n", c.name);
    return false;
  }
  int w = 0, ht = 0;
  std::vector<uint8_t> ours = handle_pixels(h, &w, &ht);
  IMG_delete_bitmap(h);
  VipsImage* theirs = vips_run(c.picture->vips, c.vips);
  if (!theirs) {
    std::printf("%-34s libvips failed: %s\n", c.name, vips_error_buffer());
    return false;
  }
  size_t size = 0;
  const auto* peer = static_cast<const uint8_t*>(vips_image_get_data(theirs));
  size = VIPS_IMAGE_SIZEOF_IMAGE(theirs);
  bool same_size = vips_image_get_width(theirs) == w && vips_image_get_height(theirs) == ht && size == ours.size();
  double mean = 0;
  if (same_size) {
    size_t channels = size / (size_t{static_cast<unsigned>(w)} * ht), compared = 0;
    for (int y = c.border; y < ht - c.border; ++y)
      for (size_t i = size_t{static_cast<unsigned>(y * w + c.border)} * channels;
           i < size_t{static_cast<unsigned>(y * w + w - c.border)} * channels; ++i, ++compared)
        mean += std::abs(int{ours[i]} - int{peer[i]});
    mean /= static_cast<double>(compared);
  }
  g_object_unref(theirs);
  if (!same_size || (c.exact && mean != 0)) {
    std::printf("%-34s results differ (%dx%d, mean difference %.3f)\n", c.name, w, ht, mean);
    return false;
  }

  bench::Figures f = bench::pair_up_measured(
      c.name, "libvips",
      [&] {
        int handle = make_handle(*c.picture);
        double s = bench::seconds([&] { c.ours(handle); });
        IMG_delete_bitmap(handle);
        return s;
      },
      [&] {
        VipsImage* out = nullptr;
        double s = bench::seconds([&] { out = vips_run(c.picture->vips, c.vips); });
        g_object_unref(out);
        return s;
      });
  double mpix = double(c.picture->width) * c.picture->height / 1e6;
  std::printf("%-34s %10.1f %10.1f %8.2f   %s\n", c.name, mpix / f.ours_seconds, mpix / f.peer_seconds, f.ratio,
              c.exact ? "equal" : ("mean difference " + std::to_string(mean)).c_str());
  return true;
}

}  // namespace

// An argument runs only the cases whose name contains it.
int main(int argc, char** argv) {
  const std::string only = argc > 1 ? argv[1] : "";
  if (VIPS_INIT(argv[0])) return 1;
  vips_concurrency_set(1);
  vips_cache_set_max(0);
  Picture photo24 = photo(6000, 4000);
  Picture page1 = page(10000, 14000);
  Picture page1_short = page(10000, 8192);

  auto rot = [](VipsAngle angle) {
    return [angle](VipsImage* in, VipsImage** out) { return vips_rot(in, out, angle, nullptr); };
  };
  auto flip = [](VipsDirection d) {
    return [d](VipsImage* in, VipsImage** out) { return vips_flip(in, out, d, nullptr); };
  };
  auto resize = [](double scale, VipsKernel kernel) {
    return [scale, kernel](VipsImage* in, VipsImage** out) {
      return vips_resize(in, out, scale, "kernel", kernel, nullptr);
    };
  };
  // A 3 x 3 integer mask, top line first as libvips reads it, divided by scale.
  auto conv = [](std::array<double, 9> k, double scale) {
    return [k, scale](VipsImage* in, VipsImage** out) {
      VipsImage* mask = vips_image_new_matrix_from_array(3, 3, k.data(), 9);
      vips_image_set_double(mask, "scale", scale);
      int r = vips_conv(in, out, mask, "precision", VIPS_PRECISION_INTEGER, nullptr);
      g_object_unref(mask);
      return r;
    };
  };
  auto rotate = [](int angle) { return [angle](int h) { return IMG_rotate_bitmap(h, angle); }; };
  auto ours_resize = [](const Picture& p, double scale, bool interp) {
    int w = static_cast<int>(p.width * scale + 0.5), h = static_cast<int>(p.height * scale + 0.5);
    return [w, h, interp](int handle) {
      return interp ? IMG_resize_bitmap_interp(handle, w, h) : IMG_resize_bitmap(handle, w, h);
    };
  };

  const Case cases[] = {
      {"24-bit rotate 90", &photo24, rotate(90), rot(VIPS_ANGLE_D90), true},
      {"24-bit rotate 180", &photo24, rotate(180), rot(VIPS_ANGLE_D180), true},
      {"24-bit rotate 270", &photo24, rotate(270), rot(VIPS_ANGLE_D270), true},
      {"24-bit flip x", &photo24, IMG_flip_bitmapx, flip(VIPS_DIRECTION_HORIZONTAL), true},
      {"24-bit flip y", &photo24, IMG_flip_bitmapy, flip(VIPS_DIRECTION_VERTICAL), true},
      {"24-bit resize 0.5 nearest", &photo24, ours_resize(photo24, 0.5, false), resize(0.5, VIPS_KERNEL_NEAREST), false},
      {"24-bit resize 1.5 nearest", &photo24, ours_resize(photo24, 1.5, false), resize(1.5, VIPS_KERNEL_NEAREST), false},
      {"24-bit resize 0.5 interpolated", &photo24, ours_resize(photo24, 0.5, true), resize(0.5, VIPS_KERNEL_LINEAR), false},
      {"24-bit resize 1.2 interpolated", &photo24, ours_resize(photo24, 1.2, true), resize(1.2, VIPS_KERNEL_LINEAR), false},
      {"1-bit 10000x8192 rotate 90", &page1_short, rotate(90), rot(VIPS_ANGLE_D90), true},
      {"1-bit 10000x8192 rotate 270", &page1_short, rotate(270), rot(VIPS_ANGLE_D270), true},
      {"1-bit rotate 180", &page1, rotate(180), rot(VIPS_ANGLE_D180), true},
      {"1-bit flip x", &page1, IMG_flip_bitmapx, flip(VIPS_DIRECTION_HORIZONTAL), true},
      {"1-bit flip y", &page1, IMG_flip_bitmapy, flip(VIPS_DIRECTION_VERTICAL), true},
      {"1-bit resize 0.5 nearest", &page1, ours_resize(page1, 0.5, false), resize(0.5, VIPS_KERNEL_NEAREST), false},
  };
  const Case filters[] = {
      {"24-bit filter 7 (sharpen kernel)", &photo24, [](int h) { return IMG_process_bitmap(h, 7, nullptr); },
       conv({0, -1, 0, -1, 5, -1, 0, -1, 0}, 1), true, 1},
      // libvips 8.14 does not saturate this mask's sums above 255 (they come out 0), so the
      // results differ where edges are strong.
      {"24-bit filter 2 (edges)", &photo24, [](int h) { return IMG_process_bitmap(h, 2, nullptr); },
       conv({-1, -1, -1, -1, 8, -1, -1, -1, -1}, 1), false, 1},
      {"24-bit sharpen 0 (smoothing)", &photo24, [](int h) { return IMG_sharpen_bitmap(h, 0); },
       conv({1, 1, 1, 1, 17, 1, 1, 1, 1}, 25), false, 1},
      {"24-bit sharpen 64", &photo24, [](int h) { return IMG_sharpen_bitmap(h, 64); },
       conv({1, 1, 1, 1, 9, 1, 1, 1, 1}, 17), false, 1},
  };
  std::printf("%-34s %10s %10s %8s\n", "operation", "ours Mpx/s", "vips Mpx/s", "ratio");
  bool ok = true;
  for (const Case& c : cases)
    if (std::string(c.name).find(only) != std::string::npos) ok &= run_case(c);
  std::printf("\n%-34s %10s %10s %8s\n", "filter", "ours Mpx/s", "vips Mpx/s", "ratio");
  for (const Case& c : filters)
    if (std::string(c.name).find(only) != std::string::npos) ok &= run_case(c);
  g_object_unref(photo24.vips);
  g_object_unref(page1.vips);
  g_object_unref(page1_short.vips);
  vips_shutdown();
  return ok ? 0 : 1;
}
