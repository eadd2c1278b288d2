// TIFF decoding against libtiff on the same files: a 50-page A4 document at 300 dpi of text-like
// marks as Group 4, Group 3 two-dimensional and LZW, the same as Group 4 with a page of text set
// in a real font, the document in PackBits, and a large RGB picture in LZW strips, in LZW 256 x
// 256 tiles (whose rows both sides put together a row of tiles at a time) and in Deflate strips
// with the horizontal predictor. IMGKIT_BENCH_ONLY runs the works whose name holds it. The files are written by libtiff; before
// anything is timed, our decode of every page must give libtiff's pixels. Runs are paired and
// interleaved; each figure is ours / libtiff (lower is better). Both sides open the file and
// read every page per run, and both hand over one row at a time into a buffer of their own
// (no image is built): libtiff its scanlines as stored, ours the DIB's rows, which for the RGB
// picture means blue, green, red, the exchange libtiff's callers would still have to make.
#include <tiffio.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "imgkit.h"
#include "imgkit_platform.h"
#include "pairing.h"
#include "pictures.h"

namespace {

constexpr int kPageWidth = 2480, kPageHeight = 3508, kPages = 50;
constexpr int kPhotoWidth = 4000, kPhotoHeight = 3000;

// Unsigned arithmetic wraps modulo 2^32, as the generator needs. The shift drops the eight low
// bits, whose periods are short (the lowest merely alternates), because callers take small
// remainders and single bits of the result. The caller holds the seed, so equal seeds give equal
// pictures.
uint32_t next_random(uint32_t* seed) {
  *seed = *seed * 1664525u + 1013904223u;
  return *seed >> 8;
}

// A page of text lines: words of glyph boxes made of a few strokes, black on white (1 = white).
std::vector<uint8_t> text_page(int page) {
  // 2480 pixels make exactly 310 bytes, the row size libtiff expects in write_document; there is
  // no padding to four bytes as in a DIB.
  const int stride = (kPageWidth + 7) / 8;
  std::vector<uint8_t> bits(static_cast<size_t>(stride) * kPageHeight, 0xFF);
  // The leftmost pixel of a byte is its high bit: x = 10 clears bit 0x20 of byte 1. Clearing a bit
  // twice changes nothing, so strokes may overlap.
  auto black = [&](int x, int y) { bits[static_cast<size_t>(y) * stride + x / 8] &= static_cast<uint8_t>(~(0x80 >> (x % 8))); };
  uint32_t seed = 977u * static_cast<uint32_t>(page + 1);
  for (int line_top = 200; line_top + 40 < kPageHeight - 200; line_top += 52) {
    int x = 200;
    // A word starts before x = 2220 and advances by at most 9 * (25 + 3) = 252 pixels, so the next
    // position stays within the page, though single strokes may reach further.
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
              // A stroke can start 24 pixels into its box and run 29 long, so one near the right
              // end may pass the edge, where black would write into the next row's bytes. The
              // limit of 40 rows keeps strokes clear of the next line, 52 rows down.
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

// An unset and an empty TMPDIR both fall back to /tmp.
std::string temp_path(const char* name) {
  const char* dir = std::getenv("TMPDIR");
  return std::string(dir && *dir ? dir : "/tmp") + "/bench_tiff_" + name + ".tif";
}

// The same page of text set in a real font on every page (1 = white).
std::vector<uint8_t> font_text_page(int) {
  // The page is set once, on the first call, and each call returns a copy of it. The unused page
  // number is there to fit the function pointer that write_document takes.
  static const std::vector<uint8_t> page = [] {
    std::vector<uint8_t> bits = bench::font_page(kPageWidth, kPageHeight, 300, 10);
    bench::require(!bits.empty(), "no page in a real font: ImageMagick or the DejaVu font is missing");
    // Inverting gives the polarity of text_page, which write_document declares as
    // PHOTOMETRIC_MINISBLACK.
    for (uint8_t& b : bits) b = static_cast<uint8_t>(~b);
    return bits;
  }();
  return page;
}

// TIFFWriteDirectory ends a page and leaves a fresh directory behind, which is why the tags are
// set again for each page.
void write_document(const std::string& path, uint16_t compression, std::vector<uint8_t> (*page)(int) = text_page) {
  TIFF* t = TIFFOpen(path.c_str(), "w");
  for (int p = 0; p < kPages; ++p) {
    std::vector<uint8_t> bits = page(p);
    TIFFSetField(t, TIFFTAG_IMAGEWIDTH, kPageWidth);
    TIFFSetField(t, TIFFTAG_IMAGELENGTH, kPageHeight);
    TIFFSetField(t, TIFFTAG_BITSPERSAMPLE, 1);
    TIFFSetField(t, TIFFTAG_SAMPLESPERPIXEL, 1);
    TIFFSetField(t, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_MINISBLACK);
    TIFFSetField(t, TIFFTAG_COMPRESSION, compression);
    // This tag belongs to the fax codec, so the compression must be set before it. Without the
    // flag libtiff would write one-dimensional lines.
    if (compression == COMPRESSION_CCITTFAX3) TIFFSetField(t, TIFFTAG_GROUP3OPTIONS, GROUP3OPT_2DENCODING);
    // A fax page is a single strip. An LZW page has 55 strips, the last with 3508 - 54 * 64 = 52
    // rows.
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

void write_photo(const std::string& path, bool tiled, uint16_t compression = COMPRESSION_LZW) {
  constexpr uint32_t kTile = 256;
  TIFF* t = TIFFOpen(path.c_str(), "w");
  TIFFSetField(t, TIFFTAG_IMAGEWIDTH, kPhotoWidth);
  TIFFSetField(t, TIFFTAG_IMAGELENGTH, kPhotoHeight);
  TIFFSetField(t, TIFFTAG_BITSPERSAMPLE, 8);
  TIFFSetField(t, TIFFTAG_SAMPLESPERPIXEL, 3);
  TIFFSetField(t, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_RGB);
  TIFFSetField(t, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
  TIFFSetField(t, TIFFTAG_COMPRESSION, compression);
  // Deflate as photographs are usually stored: the horizontal predictor, libtiff's default level.
  if (compression == COMPRESSION_ADOBE_DEFLATE) TIFFSetField(t, TIFFTAG_PREDICTOR, PREDICTOR_HORIZONTAL);
  if (tiled) {
    TIFFSetField(t, TIFFTAG_TILEWIDTH, kTile);
    TIFFSetField(t, TIFFTAG_TILELENGTH, kTile);
  } else {
    TIFFSetField(t, TIFFTAG_ROWSPERSTRIP, 16);
  }
  const size_t stride = size_t{kPhotoWidth} * 3;
  std::vector<uint8_t> image(stride * kPhotoHeight);
  uint32_t seed = 5;
  for (int y = 0; y < kPhotoHeight; ++y) {
    uint8_t* row = image.data() + stride * static_cast<size_t>(y);
    for (int x = 0; x < kPhotoWidth; ++x) {
      // Smooth shading with a little noise, as in a scanned photograph.
      row[3 * x] = static_cast<uint8_t>((x / 16 + y / 24) + (next_random(&seed) & 3));
      row[3 * x + 1] = static_cast<uint8_t>((y / 12) ^ (x / 64));
      row[3 * x + 2] = static_cast<uint8_t>(128 + ((x * y) >> 14) + (next_random(&seed) & 1));
    }
    if (!tiled) TIFFWriteScanline(t, row, static_cast<uint32_t>(y), 0);
  }
  if (tiled) {
    std::vector<uint8_t> tile(size_t{kTile} * kTile * 3);
    for (uint32_t ty = 0; ty < kPhotoHeight; ty += kTile) {
      for (uint32_t tx = 0; tx < kPhotoWidth; tx += kTile) {
        std::fill(tile.begin(), tile.end(), 0);
        for (uint32_t y = ty; y < std::min<uint32_t>(ty + kTile, kPhotoHeight); ++y) {
          const uint32_t n = std::min<uint32_t>(kTile, kPhotoWidth - tx) * 3;
          std::copy_n(image.data() + stride * y + size_t{tx} * 3, n, tile.data() + size_t{y - ty} * kTile * 3);
        }
        TIFFWriteTile(t, tile.data(), tx, ty, 0, 0);
      }
    }
  }
  TIFFClose(t);
}

const std::string& file_for(int kind) {
  static std::string paths[8];
  if (paths[kind].empty()) {
    static const char* names[] = {"g4", "g3_2d", "lzw", "photo", "g4_font", "photo_tiled", "photo_deflate", "packbits"};
    paths[kind] = temp_path(names[kind]);
    if (kind == 0) write_document(paths[kind], COMPRESSION_CCITTFAX4);
    if (kind == 1) write_document(paths[kind], COMPRESSION_CCITTFAX3);
    if (kind == 2) write_document(paths[kind], COMPRESSION_LZW);
    if (kind == 3) write_photo(paths[kind], false);
    if (kind == 4) write_document(paths[kind], COMPRESSION_CCITTFAX4, font_text_page);
    if (kind == 5) write_photo(paths[kind], true);
    if (kind == 6) write_photo(paths[kind], false, COMPRESSION_ADOBE_DEFLATE);
    if (kind == 7) write_document(paths[kind], COMPRESSION_PACKBITS);
  }
  return paths[kind];
}

int on_header(IMG_BITMAPINFOHEADER*, void*) { return 0; }
// Adding one byte per row makes the result depend on the decoded data; the libtiff side does the
// same, so the extra work is equal.
int on_line(uint8_t* line, void* user, int, int) {
  *static_cast<unsigned*>(user) += line[0];
  return 0;
}

// One descriptor serves all pages, numbered from 0. The decoder's results are not looked at here,
// since same_pixels has checked them on the same file before timing.
unsigned ours_decode(const std::string& path, int pages) {
  unsigned sum = 0;
  int fd = plat_file_open(path.c_str(), PLAT_OF_READ);
  for (int p = 0; p < pages; ++p) IMGLOW_decompress_bitmap(fd, 0, p, on_line, &sum, on_header);
  plat_file_close(fd);
  return sum;
}

// A tiled page's rows through libtiff: each row of tiles read into a band of the image's width.
unsigned libtiff_tile_rows(TIFF* t, std::vector<std::vector<uint8_t>>* rows) {
  unsigned sum = 0;
  uint32_t w = 0, h = 0, tw = 0, tl = 0;
  TIFFGetField(t, TIFFTAG_IMAGEWIDTH, &w);
  TIFFGetField(t, TIFFTAG_IMAGELENGTH, &h);
  TIFFGetField(t, TIFFTAG_TILEWIDTH, &tw);
  TIFFGetField(t, TIFFTAG_TILELENGTH, &tl);
  // Bytes per pixel follow from the row size: 12000 / 4000 = 3 for the photo. This needs pixels of
  // whole bytes; a 1-bit page would give 310 / 2480 = 0.
  const size_t pixel = static_cast<size_t>(TIFFScanlineSize(t)) / w;
  std::vector<uint8_t> tile(static_cast<size_t>(TIFFTileSize(t)));
  std::vector<uint8_t> band(size_t{w} * pixel * tl);
  for (uint32_t ty = 0; ty < h; ty += tl) {
    const uint32_t rows_here = std::min(tl, h - ty);
    for (uint32_t tx = 0; tx < w; tx += tw) {
      TIFFReadTile(t, tile.data(), tx, ty, 0, 0);
      // The last column copies 160 * 3 = 480 bytes per row, while the source still steps by the
      // full tile width, because an edge tile is delivered with its padding.
      const size_t n = std::min(tw, w - tx) * pixel;
      for (uint32_t y = 0; y < rows_here; ++y) {
        std::copy_n(tile.data() + size_t{y} * tw * pixel, n, band.data() + (size_t{y} * w + tx) * pixel);
      }
    }
    for (uint32_t y = 0; y < rows_here; ++y) {
      const uint8_t* line = band.data() + size_t{y} * w * pixel;
      sum += line[0];
      if (rows) rows->emplace_back(line, line + size_t{w} * pixel);
    }
  }
  return sum;
}

// Every page's rows through libtiff; `rows` gets them when given.
unsigned libtiff_decode(const std::string& path, std::vector<std::vector<uint8_t>>* rows = nullptr) {
  unsigned sum = 0;
  TIFF* t = TIFFOpen(path.c_str(), "r");
  do {
    if (TIFFIsTiled(t)) {
      sum += libtiff_tile_rows(t, rows);
      // In a do-while loop, continue jumps to the condition, so TIFFReadDirectory still moves on
      // to the next page.
      continue;
    }
    std::vector<uint8_t> line(static_cast<size_t>(TIFFScanlineSize(t)));
    uint32_t h = 0;
    TIFFGetField(t, TIFFTAG_IMAGELENGTH, &h);
    for (uint32_t y = 0; y < h; ++y) {
      TIFFReadScanline(t, line.data(), y, 0);
      sum += line[0];
      if (rows) rows->push_back(line);
    }
  } while (TIFFReadDirectory(t));
  TIFFClose(t);
  return sum;
}

// Collects our rows in the shape libtiff_decode returns, the pages one after another in a single
// list. A page's header callback must run before its line callbacks, since it makes the slots and
// sets the row size.
struct Rows {
  std::vector<std::vector<uint8_t>> rows;
  // Index of the current page's first row, such as 3508 for the second page of a document.
  size_t page_start = 0;
  int bytes = 0;  // of the file's own row: 1-bit rows, or RGB (ours come as blue, green, red)
  bool rgb = false;
};
int on_header_rows(IMG_BITMAPINFOHEADER* h, void* user) {
  auto* r = static_cast<Rows*>(user);
  r->page_start = r->rows.size();
  r->rgb = h->biBitCount == 24;
  r->bytes = r->rgb ? h->biWidth * 3 : (h->biWidth + 7) / 8;
  r->rows.resize(r->rows.size() + static_cast<size_t>(h->biHeight));
  return 0;
}
int on_line_rows(uint8_t* line, void* user, int n, int) {
  auto* r = static_cast<Rows*>(user);
  // Takes just the file's own bytes, 310 for a document row, so that anything after them in the
  // line stays out of the comparison.
  std::vector<uint8_t> row(line, line + r->bytes);
  if (r->rgb) {
    for (size_t i = 0; i + 2 < row.size(); i += 3) std::swap(row[i], row[i + 2]);
  }
  // Storing by row number makes the order of arrival irrelevant. A row that never arrives stays
  // empty and fails the comparison.
  r->rows[r->page_start + static_cast<size_t>(n)] = row;
  return 0;
}

// After a failed page the && skips the remaining decodes, but the file is still closed. The
// vectors compare by row count, row length and bytes, so a missing page also counts as a
// difference.
bool same_pixels(const std::string& path, int pages) {
  Rows ours;
  int fd = plat_file_open(path.c_str(), PLAT_OF_READ);
  bool ok = true;
  for (int p = 0; p < pages; ++p) ok = ok && IMGLOW_decompress_bitmap(fd, 0, p, on_line_rows, &ours, on_header_rows) >= 0;
  plat_file_close(fd);
  std::vector<std::vector<uint8_t>> theirs;
  libtiff_decode(path, &theirs);
  return ok && ours.rows == theirs;
}

}  // namespace

int main(int argc, char** argv) {
  TIFFSetWarningHandler(nullptr);
  const int pairs = bench::pair_count(argc, argv, 9);
  static const char* names[] = {"tiff G4 document", "tiff G3 2-D document", "tiff LZW document", "tiff LZW RGB photo",
                                "tiff G4 document, real font", "tiff LZW RGB photo, tiles",
                                "tiff Deflate RGB photo, predictor", "tiff PackBits document"};
  std::printf("TIFF decode: %d pages of %d x %d at 1 bit, or a %d x %d RGB picture; %d pairs\n", kPages, kPageWidth,
              kPageHeight, kPhotoWidth, kPhotoHeight, pairs);
  unsigned sum = 0;
  const std::string version = TIFFGetVersion();
  std::printf("peer: %s\n", version.substr(0, version.find('\n')).c_str());
  for (int kind = 0; kind < 8; ++kind) {
    if (const char* only = std::getenv("IMGKIT_BENCH_ONLY"); only && std::string(names[kind]).find(only) == std::string::npos) continue;
    const std::string& path = file_for(kind);
    const int pages = kind == 3 || kind == 5 || kind == 6 ? 1 : kPages;
    if (!same_pixels(path, pages)) {
      std::fprintf(stderr, "%s: imgkit and libtiff decode different pixels; nothing timed\n", names[kind]);
      return 1;
    }
    bench::pair_up(names[kind], "libtiff", [&] { sum += ours_decode(path, pages); }, [&] { sum += libtiff_decode(path); }, pairs);
  }
  if (sum == 42) std::printf(" ");  // keeps the sums live
  return 0;
}
