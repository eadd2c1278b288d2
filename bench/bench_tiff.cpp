// TIFF decoding against libtiff on the same files: a 50-page A4 document at 300 dpi of text-like
// marks as Group 4, Group 3 two-dimensional and LZW (pages per second), and a large LZW RGB
// picture (megabytes of decoded pixels per second). The files are written by libtiff.
#include <benchmark/benchmark.h>
#include <tiffio.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "imgkit.h"
#include "imgkit_platform.h"

namespace {

constexpr int kPageWidth = 2480, kPageHeight = 3508, kPages = 50;
constexpr int kPhotoWidth = 4000, kPhotoHeight = 3000;

uint32_t next_random(uint32_t* seed) {
  *seed = *seed * 1664525u + 1013904223u;
  return *seed >> 8;
}

// A page of text lines: words of glyph boxes made of a few strokes, black on white (1 = white).
std::vector<uint8_t> text_page(int page) {
  const int stride = (kPageWidth + 7) / 8;
  std::vector<uint8_t> bits(static_cast<size_t>(stride) * kPageHeight, 0xFF);
  auto black = [&](int x, int y) { bits[static_cast<size_t>(y) * stride + x / 8] &= static_cast<uint8_t>(~(0x80 >> (x % 8))); };
  uint32_t seed = 977u * static_cast<uint32_t>(page + 1);
  for (int line_top = 200; line_top + 40 < kPageHeight - 200; line_top += 52) {
    int x = 200;
    while (x < kPageWidth - 260) {
      int letters = 2 + next_random(&seed) % 8;
      for (int l = 0; l < letters; ++l) {
        int w = 14 + next_random(&seed) % 12;
        for (int s = 0; s < 3; ++s) {
          bool vertical = next_random(&seed) & 1;
          int sx = x + next_random(&seed) % w, sy = line_top + next_random(&seed) % 30;
          int len = 10 + next_random(&seed) % 20;
          for (int i = 0; i < len; ++i) {
            for (int t = 0; t < 3; ++t) {
              int px = vertical ? sx + t : sx + i, py = vertical ? sy + i : sy + t;
              if (px < kPageWidth && py < line_top + 40) black(px, py);
            }
          }
        }
        x += w + 3;
      }
      x += 20;
    }
  }
  return bits;
}

std::string temp_path(const char* name) {
  const char* dir = std::getenv("TMPDIR");
  return std::string(dir && *dir ? dir : "/tmp") + "/bench_tiff_" + name + ".tif";
}

void write_document(const std::string& path, uint16_t compression) {
  TIFF* t = TIFFOpen(path.c_str(), "w");
  for (int p = 0; p < kPages; ++p) {
    std::vector<uint8_t> bits = text_page(p);
    TIFFSetField(t, TIFFTAG_IMAGEWIDTH, kPageWidth);
    TIFFSetField(t, TIFFTAG_IMAGELENGTH, kPageHeight);
    TIFFSetField(t, TIFFTAG_BITSPERSAMPLE, 1);
    TIFFSetField(t, TIFFTAG_SAMPLESPERPIXEL, 1);
    TIFFSetField(t, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_MINISBLACK);
    TIFFSetField(t, TIFFTAG_COMPRESSION, compression);
    if (compression == COMPRESSION_CCITTFAX3) TIFFSetField(t, TIFFTAG_GROUP3OPTIONS, GROUP3OPT_2DENCODING);
    TIFFSetField(t, TIFFTAG_ROWSPERSTRIP, compression == COMPRESSION_LZW ? 64 : kPageHeight);
    TIFFSetField(t, TIFFTAG_XRESOLUTION, 300.0);
    TIFFSetField(t, TIFFTAG_YRESOLUTION, 300.0);
    TIFFSetField(t, TIFFTAG_RESOLUTIONUNIT, RESUNIT_INCH);
    const int stride = (kPageWidth + 7) / 8;
    for (int y = 0; y < kPageHeight; ++y) TIFFWriteScanline(t, bits.data() + static_cast<size_t>(y) * stride, y, 0);
    TIFFWriteDirectory(t);
  }
  TIFFClose(t);
}

void write_photo(const std::string& path) {
  TIFF* t = TIFFOpen(path.c_str(), "w");
  TIFFSetField(t, TIFFTAG_IMAGEWIDTH, kPhotoWidth);
  TIFFSetField(t, TIFFTAG_IMAGELENGTH, kPhotoHeight);
  TIFFSetField(t, TIFFTAG_BITSPERSAMPLE, 8);
  TIFFSetField(t, TIFFTAG_SAMPLESPERPIXEL, 3);
  TIFFSetField(t, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_RGB);
  TIFFSetField(t, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
  TIFFSetField(t, TIFFTAG_COMPRESSION, COMPRESSION_LZW);
  TIFFSetField(t, TIFFTAG_ROWSPERSTRIP, 16);
  std::vector<uint8_t> row(kPhotoWidth * 3);
  uint32_t seed = 5;
  for (int y = 0; y < kPhotoHeight; ++y) {
    for (int x = 0; x < kPhotoWidth; ++x) {
      // Smooth shading with a little noise, as in a scanned photograph.
      row[3 * x] = static_cast<uint8_t>((x / 16 + y / 24) + (next_random(&seed) & 3));
      row[3 * x + 1] = static_cast<uint8_t>((y / 12) ^ (x / 64));
      row[3 * x + 2] = static_cast<uint8_t>(128 + ((x * y) >> 14) + (next_random(&seed) & 1));
    }
    TIFFWriteScanline(t, row.data(), y, 0);
  }
  TIFFClose(t);
}

const std::string& file_for(int kind) {
  static std::string paths[4];
  if (paths[kind].empty()) {
    static const char* names[] = {"g4", "g3_2d", "lzw", "photo"};
    paths[kind] = temp_path(names[kind]);
    if (kind == 0) write_document(paths[kind], COMPRESSION_CCITTFAX4);
    if (kind == 1) write_document(paths[kind], COMPRESSION_CCITTFAX3);
    if (kind == 2) write_document(paths[kind], COMPRESSION_LZW);
    if (kind == 3) write_photo(paths[kind]);
  }
  return paths[kind];
}

int on_header(IMG_BITMAPINFOHEADER*, void*) { return 0; }
int on_line(uint8_t* line, void* user, int, int) {
  *static_cast<unsigned*>(user) += line[0];
  return 0;
}

void BM_imgkit(benchmark::State& state) {
  const int kind = static_cast<int>(state.range(0));
  const std::string& path = file_for(kind);
  const int pages = kind == 3 ? 1 : kPages;
  unsigned sum = 0;
  for (auto _ : state) {
    int fd = plat_file_open(path.c_str(), PLAT_OF_READ);
    for (int p = 0; p < pages; ++p) {
      if (IMGLOW_decompress_bitmap(fd, 0, p, on_line, &sum, on_header) < 0) state.SkipWithError("decode failed");
    }
    plat_file_close(fd);
  }
  benchmark::DoNotOptimize(sum);
  if (kind == 3) state.SetBytesProcessed(state.iterations() * int64_t{kPhotoWidth} * kPhotoHeight * 3);
  else state.counters["pages/s"] = benchmark::Counter(static_cast<double>(state.iterations()) * pages, benchmark::Counter::kIsRate);
}

void BM_libtiff(benchmark::State& state) {
  const int kind = static_cast<int>(state.range(0));
  const std::string& path = file_for(kind);
  unsigned sum = 0;
  int pages = 0;
  TIFFSetWarningHandler(nullptr);
  for (auto _ : state) {
    TIFF* t = TIFFOpen(path.c_str(), "r");
    do {
      std::vector<uint8_t> line(TIFFScanlineSize(t));
      uint32_t h = 0;
      TIFFGetField(t, TIFFTAG_IMAGELENGTH, &h);
      for (uint32_t y = 0; y < h; ++y) {
        TIFFReadScanline(t, line.data(), y, 0);
        sum += line[0];
      }
      ++pages;
    } while (TIFFReadDirectory(t));
    TIFFClose(t);
  }
  benchmark::DoNotOptimize(sum);
  if (kind == 3) state.SetBytesProcessed(state.iterations() * int64_t{kPhotoWidth} * kPhotoHeight * 3);
  else state.counters["pages/s"] = benchmark::Counter(static_cast<double>(pages), benchmark::Counter::kIsRate);
}

// 0: G4 document, 1: G3 2-D document, 2: LZW document, 3: LZW RGB picture.
BENCHMARK(BM_imgkit)->Arg(0)->Arg(1)->Arg(2)->Arg(3)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_libtiff)->Arg(0)->Arg(1)->Arg(2)->Arg(3)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
