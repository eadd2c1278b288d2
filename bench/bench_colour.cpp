// Colour reduction of a 6000 x 4000 24-bit photo: Stucki diffusion to 1 bit beside libtiff's
// tiffdither (Floyd-Steinberg on the grey picture), and the octree to 256 colours beside
// ImageMagick's -colors 256 with Floyd-Steinberg, libvips' palette PNG and pngquant (both
// libimagequant, both writing PNG), each when installed.
//
// The photo is a corpus photo scaled up by ImageMagick. Every output is checked before any
// timing (mean level of the 1-bit results, fidelity and colour count of the palette results).
// The peers run as commands, so our whole command (decode, reduce, save) is set beside them,
// paired through the pairing harness (ours / peer, lower is better); our operation alone is
// printed for reference.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "core/dib.h"
#include "imgkit.h"
#include "imgkit_platform.h"
#include "pairing.h"

namespace {

constexpr int kWidth = 6000, kHeight = 4000;

struct Bench {
  std::string dir, tool;
  std::string file(const std::string& name) const { return dir + "/" + name; }
};

bool shell(const std::string& command) { return std::system(command.c_str()) == 0; }

// Binary PGM/PBM/PPM as interleaved 8-bit samples (a PBM's black is 0, white 255).
bool read_pnm(const std::string& path, std::vector<uint8_t>* samples, int* channels) {
  std::ifstream in(path, std::ios::binary);
  std::string magic;
  int w = 0, h = 0, maxval = 1;
  in >> magic >> w >> h;
  if (magic != "P4") in >> maxval;
  in.get();
  if (!in || w <= 0 || h <= 0) return false;
  *channels = magic == "P6" ? 3 : 1;
  size_t n = static_cast<size_t>(w) * h * *channels;
  samples->resize(n);
  if (magic == "P4") {
    size_t stride = (static_cast<size_t>(w) + 7) / 8;
    std::vector<uint8_t> row(stride);
    for (int y = 0; y < h; ++y) {
      in.read(reinterpret_cast<char*>(row.data()), static_cast<std::streamsize>(stride));
      for (int x = 0; x < w; ++x) (*samples)[static_cast<size_t>(y) * w + x] = (row[x / 8] >> (7 - x % 8)) & 1 ? 0 : 255;
    }
  } else {
    in.read(reinterpret_cast<char*>(samples->data()), static_cast<std::streamsize>(n));
  }
  return static_cast<bool>(in);
}

// The handle's pixels as RGB, top line first.
std::vector<uint8_t> rgb_of(int handle) {
  int32_t w, h, bits;
  int mem = IMG_bitmap_info(handle, &w, &h, &bits);
  auto* dib = static_cast<uint8_t*>(plat_global_lock(mem));
  auto* hdr = reinterpret_cast<IMG_BITMAPINFOHEADER*>(dib);
  const IMG_RGBQUAD* pal = imgkit::palette_of(hdr);
  const uint8_t* rows = imgkit::dib_pixels(hdr);
  uint32_t stride = imgkit::row_size(w, bits);
  std::vector<uint8_t> out(static_cast<size_t>(w) * h * 3);
  for (int y = 0; y < h; ++y) {
    const uint8_t* row = rows + static_cast<size_t>(h - 1 - y) * stride;
    for (int x = 0; x < w; ++x) {
      uint8_t* px = &out[(static_cast<size_t>(y) * w + x) * 3];
      if (bits == 24) {
        px[0] = row[3 * x + 2], px[1] = row[3 * x + 1], px[2] = row[3 * x];
        continue;
      }
      int i = bits == 8 ? row[x] : bits == 4 ? (x & 1 ? row[x / 2] & 15 : row[x / 2] >> 4) : (row[x / 8] >> (7 - x % 8)) & 1;
      px[0] = pal[i].rgbRed, px[1] = pal[i].rgbGreen, px[2] = pal[i].rgbBlue;
    }
  }
  plat_global_unlock(mem);
  return out;
}

double mean(const std::vector<uint8_t>& v) {
  double s = 0;
  for (uint8_t x : v) s += x;
  return v.empty() ? 0 : s / static_cast<double>(v.size());
}

double psnr(const std::vector<uint8_t>& a, const std::vector<uint8_t>& b) {
  if (a.size() != b.size() || a.empty()) return 0;
  double se = 0;
  for (size_t i = 0; i < a.size(); ++i) se += (double(a[i]) - b[i]) * (double(a[i]) - b[i]);
  return 10 * std::log10(255.0 * 255.0 * static_cast<double>(a.size()) / se);
}

int decode(const Bench& b) { return IMG_decompress_bitmap(b.file("photo.bmp").c_str()); }

int run(const Bench& b) {
  // Check: our 1-bit result and tiffdither's keep the photo's mean level within 3 %.
  int h = decode(b);
  if (h < 0) return std::fprintf(stderr, "cannot decode the photo (%d)\n", h), 1;
  std::vector<uint8_t> original = rgb_of(h);
  if (IMG_diffusion_mono(h) != 0) return std::fprintf(stderr, "diffusion failed\n"), 1;
  double ours_level = mean(rgb_of(h));
  IMG_delete_bitmap(h);
  const std::string dither = "tiffdither " + b.file("grey.tif") + " " + b.file("fs.tif") + " >/dev/null 2>&1";
  std::vector<uint8_t> peer;
  int channels = 0;
  if (!shell(dither + " && tifftopnm " + b.file("fs.tif") + " > " + b.file("fs.pbm") + " 2>/dev/null") ||
      !read_pnm(b.file("fs.pbm"), &peer, &channels))
    return std::fprintf(stderr, "tiffdither failed\n"), 1;
  std::printf("1-bit mean level: ours %.1f, tiffdither %.1f\n", ours_level, mean(peer));
  if (std::fabs(ours_level - mean(peer)) > 0.03 * 255) return std::fprintf(stderr, "mean levels differ\n"), 1;

  // Check: the octree's palette result beside ImageMagick's.
  h = decode(b);
  int colours = IMG_octree_color(h, 8, nullptr, 256);
  double ours_db = psnr(original, rgb_of(h));
  IMG_delete_bitmap(h);
  const std::string magick =
      "convert-im6.q16 " + b.file("photo.ppm") + " -dither FloydSteinberg -colors 256 " + b.file("im.ppm");
  const std::string vips = "vips pngsave " + b.file("photo.ppm") + " " + b.file("vips.png") + " --palette >/dev/null 2>&1";
  const std::string pngquant =
      "pngquant --force --output " + b.file("pngquant.png") + " 256 " + b.file("photo.png") + " >/dev/null 2>&1";
  if (!shell(magick) || !read_pnm(b.file("im.ppm"), &peer, &channels)) return std::fprintf(stderr, "ImageMagick failed\n"), 1;
  std::printf("octree: %d colours, %.2f dB; ImageMagick %.2f dB\n", colours, ours_db, psnr(original, peer));
  if (colours < 200 || colours > 256 || ours_db < psnr(original, peer) - 3.5) return std::fprintf(stderr, "octree result off\n"), 1;
  // A quantiser peer counts when it runs and its palette PNG, read back by us, is near the photo.
  auto palette_peer = [&](const char* name, const std::string& command, const std::string& png) {
    if (!shell(command)) return false;
    int q = IMG_decompress_bitmap(b.file(png).c_str());
    if (q < 0) return std::printf("%s: its PNG does not decode (%d), not timed\n", name, q), false;
    int32_t w, hh, bits;
    IMG_bitmap_info(q, &w, &hh, &bits);
    double db = psnr(original, rgb_of(q));
    IMG_delete_bitmap(q);
    std::printf("%s: %d bits, %.2f dB\n", name, bits, db);
    return bits <= 8 && db > ours_db - 3.5;
  };
  bool have_vips = palette_peer("vips palette", vips, "vips.png");
  bool have_pngquant = shell("convert-im6.q16 " + b.file("photo.ppm") + " png24:" + b.file("photo.png")) &&
                       palette_peer("pngquant", pngquant, "pngquant.png");

  int work = decode(b);
  auto fresh = [&] {
    IMG_delete_bitmap(work);
    work = decode(b);
  };
  // Decoding is outside the timed part: each operation runs on a freshly decoded image.
  const std::string ours_mono = b.tool + " convert " + b.file("photo.bmp") + " " + b.file("ours1.bmp") + " --mono diffusion";
  const std::string ours_octree = b.tool + " convert " + b.file("photo.bmp") + " " + b.file("ours8.bmp") + " --colors 256";

  // Both sides as whole commands, paired; the operation alone, in process, for reference.
  bench::pair_up("Stucki to 1 bit, whole command", "tiffdither", [&] { shell(ours_mono); }, [&] { shell(dither); });
  bench::pair_up("octree to 256 colours, whole command", "ImageMagick", [&] { shell(ours_octree); }, [&] { shell(magick); });
  if (have_vips)
    bench::pair_up("octree to 256 colours, whole command", "vips palette", [&] { shell(ours_octree); }, [&] { shell(vips); });
  if (have_pngquant)
    bench::pair_up("octree to 256 colours, whole command", "pngquant", [&] { shell(ours_octree); }, [&] { shell(pngquant); });
  fresh();
  std::printf("operation alone: Stucki %.3f s", bench::seconds([&] { IMG_diffusion_mono(work); }));
  fresh();
  std::printf(", octree %.3f s\n", bench::seconds([&] { IMG_octree_color(work, 8, nullptr, 256); }));
  IMG_delete_bitmap(work);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  const char* corpus = std::getenv("IMGKIT_CORPUS");
  std::string photo = std::string(corpus ? corpus : IMGKIT_BENCH_CORPUS) + "/pillow/flower.jpg";
  char dir[] = "/tmp/bench_colour_XXXXXX";
  if (!mkdtemp(dir)) return 1;
  Bench b{dir, argc > 1 ? argv[1] : IMGKIT_BENCH_TOOL};
  std::string size = std::to_string(kWidth) + "x" + std::to_string(kHeight) + "!";
  bool made = shell("convert-im6.q16 '" + photo + "' -resize " + size + " " + b.file("photo.ppm")) &&
              shell("convert-im6.q16 " + b.file("photo.ppm") + " -type TrueColor BMP3:" + b.file("photo.bmp")) &&
              shell("ppmtopgm " + b.file("photo.ppm") + " | pnmtotiff > " + b.file("grey.tif") + " 2>/dev/null");
  int r = made ? run(b) : (std::fprintf(stderr, "cannot make the photo from %s\n", photo.c_str()), 1);
  shell("rm -rf " + std::string(dir));
  return r;
}
