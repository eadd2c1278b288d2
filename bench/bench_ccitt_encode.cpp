// Fax encoding speed against libtiff's encoder: 50 A4 pages at 300 dpi (2480 x 3508), text-like
// and dense, as modified Huffman, Group 3 one-dimensional and Group 4. Both sides write the same
// file: a one-page TIFF of one strip, bits stored least significant first (our writer's layout,
// asked of libtiff with FillOrder 2), Group 3 with fill bits before each EOL. Before anything is
// timed, each side's file of every distinct page is decoded by the other library and must give
// the page back. Then the pairing harness times both, each run writing the 50 pages into
// memory; the result is pages per second of both and ours / libtiff (lower is better).
//
// libtiff has no two-dimensional Group 3 counterpart here: we write no such stream.
#include <tiffio.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <vector>

#include "imgkit.h"
#include "pairing.h"

namespace {

constexpr uint32_t kWidth = 2480, kHeight = 3508, kRowBytes = kWidth / 8;
constexpr int kPages = 50;
constexpr int kDistinctPages = 5;  // per kind; the 50 pages cycle through them
constexpr int kRepetitions = 7;

struct Lcg {
  uint32_t state;
  uint32_t below(uint32_t n) { return (state = state * 1664525u + 1013904223u, state >> 8) % n; }
};

// Black = 1, as libtiff takes WhiteIsZero samples.
std::vector<uint8_t> make_page(bool dense, uint32_t seed) {
  std::vector<uint8_t> page(size_t{kRowBytes} * kHeight, 0);
  auto set = [&](uint32_t x, uint32_t y) { page[size_t{y} * kRowBytes + x / 8] |= 0x80 >> (x % 8); };
  Lcg rnd{seed};
  if (!dense) {
    // 12-point text at 300 dpi: cells of 30 x 42 pixels with a few strokes of 4 pixels each.
    for (uint32_t top = 180; top + 42 < kHeight - 180; top += 60) {
      if (rnd.below(9) == 0) continue;
      for (uint32_t left = 150; left + 30 < kWidth - 150; left += 33) {
        if (rnd.below(6) == 0) continue;
        for (uint32_t s = 0, n = 2 + rnd.below(3); s < n; ++s) {
          bool vertical = rnd.below(2);
          uint32_t x = left + rnd.below(24), y = top + rnd.below(33);
          for (uint32_t k = 0; k < (vertical ? 33u : 24u); ++k) {
            for (uint32_t t = 0; t < 4; ++t) {
              uint32_t px = vertical ? x + t : left + k, py = vertical ? top + k : y + t;
              if (px < kWidth && py < kHeight) set(px, py);
            }
          }
        }
      }
    }
  } else {
    // An ordered-dither halftone of a smooth picture in 2 x 2 dots: changes every few pixels on
    // every row (libtiff cannot read back one-dimensional coding of single-pixel dither).
    static const int kBayer[4][4] = {{0, 8, 2, 10}, {12, 4, 14, 6}, {3, 11, 1, 9}, {15, 7, 13, 5}};
    double phase = seed * 0.7;
    for (uint32_t y = 0; y < kHeight; ++y) {
      double cy = std::cos(y / 131.0 + phase);
      for (uint32_t x = 0; x < kWidth; ++x) {
        int level = static_cast<int>(8 + 7.9 * std::sin(x / 97.0 + phase) * cy);
        if (level > kBayer[y / 2 % 4][x / 2 % 4]) set(x, y);
      }
    }
  }
  return page;
}

struct Coding {
  const char* name;
  int compression;  // 2, 3 or 4
};
constexpr Coding kCodings[] = {{"MH", 2}, {"G3-1D", 3}, {"G4", 4}};

// ---- ours: rows through the fetch callback, the stream into memory

struct OurPage {
  const std::vector<uint8_t>* bits;  // 1 = white, as the DIB holds it
};
int fetch_row(void* context, uint8_t* buffer, int line, int bytes) {
  auto* p = static_cast<OurPage*>(context);
  std::memcpy(buffer, p->bits->data() + size_t{kRowBytes} * static_cast<uint32_t>(line), static_cast<size_t>(bytes));
  return 0;
}

size_t ours_encode(const Coding& c, const std::vector<uint8_t>& white_ones, std::vector<uint8_t>& out) {
  IMG_IMAGEHEADER header{};
  header.bmi.biSize = 40;
  header.bmi.biWidth = kWidth;
  header.bmi.biHeight = kHeight;
  header.bmi.biPlanes = 1;
  header.bmi.biBitCount = 1;
  header.palette[1] = IMG_RGBQUAD{255, 255, 255, 0};
  OurPage page{&white_ones};
  const int type = c.compression == 4 ? IMG_TYPE_TIFF_G4 : c.compression == 3 ? IMG_TYPE_TIFF_G3 : IMG_TYPE_TIFF_HUFFMAN;
  int n = IMGLOW_save_bitmap_mem_len(out.data(), static_cast<uint32_t>(out.size()), &header.bmi, type, fetch_row, &page);
  return n > 0 ? static_cast<size_t>(n) : 0;
}

// ---- libtiff: one strip per page, the file in memory through its client procedures

struct MemFile {
  std::vector<uint8_t>* data;
  toff_t pos = 0;
  toff_t size = 0;
};
tmsize_t mem_read(thandle_t h, void* buf, tmsize_t n) {
  auto* m = static_cast<MemFile*>(h);
  toff_t left = m->size - std::min(m->pos, m->size);
  auto take = static_cast<size_t>(std::min<toff_t>(left, static_cast<toff_t>(n)));
  std::memcpy(buf, m->data->data() + m->pos, take);
  m->pos += take;
  return static_cast<tmsize_t>(take);
}
tmsize_t mem_write(thandle_t h, void* buf, tmsize_t n) {
  auto* m = static_cast<MemFile*>(h);
  auto need = static_cast<size_t>(m->pos) + static_cast<size_t>(n);
  if (need > m->data->size()) m->data->resize(need);
  std::memcpy(m->data->data() + m->pos, buf, static_cast<size_t>(n));
  m->pos += static_cast<toff_t>(n);
  m->size = std::max<toff_t>(m->size, m->pos);
  return n;
}
toff_t mem_seek(thandle_t h, toff_t off, int whence) {
  auto* m = static_cast<MemFile*>(h);
  m->pos = whence == SEEK_SET ? off : whence == SEEK_CUR ? m->pos + off : m->size + off;
  return m->pos;
}
int mem_close(thandle_t) { return 0; }
toff_t mem_size(thandle_t h) { return static_cast<MemFile*>(h)->size; }
int mem_map(thandle_t, void**, toff_t*) { return 0; }
void mem_unmap(thandle_t, void*, toff_t) {}

TIFF* open_memory(MemFile* m, const char* mode) {
  return TIFFClientOpen("page", mode, m, mem_read, mem_write, mem_seek, mem_close, mem_size, mem_map, mem_unmap);
}

void set_fax_fields(TIFF* t, const Coding& c) {
  TIFFSetField(t, TIFFTAG_IMAGEWIDTH, kWidth);
  TIFFSetField(t, TIFFTAG_IMAGELENGTH, kHeight);
  TIFFSetField(t, TIFFTAG_BITSPERSAMPLE, 1);
  TIFFSetField(t, TIFFTAG_SAMPLESPERPIXEL, 1);
  TIFFSetField(t, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_MINISWHITE);
  TIFFSetField(t, TIFFTAG_COMPRESSION, c.compression == 2   ? COMPRESSION_CCITTRLE
                                       : c.compression == 3 ? COMPRESSION_CCITTFAX3
                                                            : COMPRESSION_CCITTFAX4);
  if (c.compression == 3) TIFFSetField(t, TIFFTAG_GROUP3OPTIONS, GROUP3OPT_FILLBITS);
  TIFFSetField(t, TIFFTAG_FILLORDER, FILLORDER_LSB2MSB);
  TIFFSetField(t, TIFFTAG_ROWSPERSTRIP, kHeight);
}

// The whole TIFF; the strip's bytes are its size's worth of encoded data.
size_t libtiff_encode(const Coding& c, std::vector<uint8_t>& black_ones, std::vector<uint8_t>& file) {
  MemFile m{&file};
  TIFF* t = open_memory(&m, "w");
  set_fax_fields(t, c);
  tmsize_t n = TIFFWriteEncodedStrip(t, 0, black_ones.data(), static_cast<tmsize_t>(black_ones.size()));
  TIFFClose(t);
  return n < 0 ? 0 : static_cast<size_t>(m.size);
}

// ---- checks before timing

// libtiff decodes our file to the page (its samples are the file's: 1 is black under
// WhiteIsZero, white under BlackIsZero).
bool libtiff_reads_ours(std::vector<uint8_t>& file, size_t size, const std::vector<uint8_t>& black_ones) {
  MemFile m{&file, 0, size};
  TIFF* t = open_memory(&m, "rm");
  if (!t) return false;
  uint16_t photometric = PHOTOMETRIC_MINISWHITE;
  TIFFGetField(t, TIFFTAG_PHOTOMETRIC, &photometric);
  std::vector<uint8_t> decoded(black_ones.size());
  tmsize_t n = TIFFReadEncodedStrip(t, 0, decoded.data(), static_cast<tmsize_t>(decoded.size()));
  TIFFClose(t);
  if (photometric != PHOTOMETRIC_MINISWHITE) {
    for (uint8_t& b : decoded) b = static_cast<uint8_t>(~b);
  }
  return n == static_cast<tmsize_t>(decoded.size()) && decoded == black_ones;
}

struct Collect {
  std::vector<uint8_t>* rows;
  bool white_is_one = true;
};
int collect_header(IMG_BITMAPINFOHEADER* h, void* user) {
  const auto* palette = reinterpret_cast<const IMG_RGBQUAD*>(reinterpret_cast<const uint8_t*>(h) + h->biSize);
  static_cast<Collect*>(user)->white_is_one = palette[1].rgbRed > palette[0].rgbRed;
  return 0;
}
int collect_row(uint8_t* row, void* user, int index, int) {
  auto* c = static_cast<Collect*>(user);
  uint8_t* to = c->rows->data() + size_t{kRowBytes} * static_cast<uint32_t>(index);
  for (uint32_t i = 0; i < kRowBytes; ++i) to[i] = c->white_is_one ? row[i] : static_cast<uint8_t>(~row[i]);
  return 0;
}

// Our reader decodes libtiff's file to the page.
bool ours_reads_libtiff(const std::vector<uint8_t>& file, size_t size, const std::vector<uint8_t>& white_ones) {
  std::vector<uint8_t> decoded(white_ones.size());
  Collect collect{&decoded};
  int r = IMGLOW_decompress_bitmap_mem_len(file.data(), static_cast<uint32_t>(size), 0, collect_row, &collect,
                                           collect_header);
  return r >= 0 && decoded == white_ones;
}

}  // namespace

int main() {
  TIFFSetWarningHandler(nullptr);
  std::printf("%d A4 pages at 300 dpi per run (%u x %u), %d repetitions each, paired\n", kPages, kWidth, kHeight,
              kRepetitions);
  std::printf("%-14s %12s %14s %12s %14s %16s\n", "pages", "ours B/page", "libtiff B/page", "ours page/s", "libtiff page/s",
              "ours / libtiff");
  for (bool dense : {false, true}) {
    std::vector<std::vector<uint8_t>> black_ones, white_ones;
    for (int i = 0; i < kDistinctPages; ++i) {
      black_ones.push_back(make_page(dense, 2024 + static_cast<uint32_t>(i)));
      white_ones.push_back(black_ones.back());
      for (uint8_t& b : white_ones.back()) b = static_cast<uint8_t>(~b);
    }
    for (const Coding& c : kCodings) {
      std::vector<uint8_t> ours(size_t{kWidth} * kHeight * 2), theirs;
      size_t our_bytes = 0, peer_bytes = 0;
      for (int i = 0; i < kDistinctPages; ++i) {
        size_t n = ours_encode(c, white_ones[i], ours);
        our_bytes += n;
        size_t file_size = libtiff_encode(c, black_ones[i], theirs);
        peer_bytes += file_size;
        if (n == 0 || !libtiff_reads_ours(ours, n, black_ones[i]) || file_size == 0 ||
            !ours_reads_libtiff(theirs, file_size, white_ones[i])) {
          std::fprintf(stderr, "%s %s page %d: the streams do not decode to the page\n", dense ? "dense" : "text",
                       c.name, i);
          return 1;
        }
      }
      char work[64];
      std::snprintf(work, sizeof work, "CCITT encode %s %s, %d pages", dense ? "dense" : "text", c.name, kPages);
      bench::Figures f = bench::pair_up(
          work, "libtiff", [&] { for (int p = 0; p < kPages; ++p) ours_encode(c, white_ones[p % kDistinctPages], ours); },
          [&] { for (int p = 0; p < kPages; ++p) libtiff_encode(c, black_ones[p % kDistinctPages], theirs); },
          kRepetitions);
      std::printf("%-6s %-7s %12zu %14zu %12.1f %14.1f %16.3f\n", dense ? "dense" : "text", c.name,
                  our_bytes / kDistinctPages, peer_bytes / kDistinctPages, kPages / f.ours_seconds,
                  kPages / f.peer_seconds, f.ratio);
    }
  }
  return 0;
}
