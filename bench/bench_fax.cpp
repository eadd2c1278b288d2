// Fax decoding speed against libtiff on the same coded pages: a 1728 x 2200 page of text-like
// marks, a dense halftone page and a page of text set in a real font, each as Group 3
// one-dimensional, Group 3 two-dimensional and Group 4.
// Both decoders decode the whole page into an image buffer of packed rows, top first, from the
// coded strip in memory: libtiff's container is parsed once, outside the timing, as ours needs
// none. Two columns: into fresh memory, each side gets the page's memory anew per run as it
// would for a picture of its own (ours a global memory block, libtiff a malloc'd one), and into
// touched memory, both write into a buffer kept from run to run. The decoded pages are checked
// to be the source page before anything is timed; runs are paired and interleaved, and each
// figure is ours / libtiff (lower is better).
#include <tiffio.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <unistd.h>
#include <vector>

#include "core/stream.h"
#include "imgkit_platform.h"
#include "coding/ccitt_decode.h"
#include "tiff/tiff_fields.h"
#include "pairing.h"
#include "pictures.h"

namespace {

constexpr uint32_t kWidth = 1728, kHeight = 2200, kRowBytes = kWidth / 8;

// Black = 1, as libtiff takes min-is-white samples.
std::vector<uint8_t> make_page(bool dense) {
  std::vector<uint8_t> page(size_t{kRowBytes} * kHeight, 0);
  auto set = [&](uint32_t x, uint32_t y) { page[size_t{y} * kRowBytes + x / 8] |= 0x80 >> (x % 8); };
  uint32_t state = 2024;
  auto rnd = [&](uint32_t n) {
    state = state * 1664525u + 1013904223u;
    return (state >> 8) % n;
  };
  if (!dense) {
    // Lines of 12-point text at 200 dpi: cells of 20 x 28 pixels with a few strokes each.
    for (uint32_t top = 120; top + 28 < kHeight - 120; top += 40) {
      if (rnd(9) == 0) continue;  // paragraph break
      for (uint32_t left = 100; left + 20 < kWidth - 100; left += 22) {
        if (rnd(6) == 0) continue;
        for (uint32_t s = 0, n = 2 + rnd(3); s < n; ++s) {
          bool vertical = rnd(2);
          uint32_t x = left + rnd(16), y = top + rnd(22);
          for (uint32_t k = 0; k < (vertical ? 22u : 16u); ++k) {
            for (uint32_t t = 0; t < 3; ++t) {
              uint32_t px = vertical ? x + t : left + k, py = vertical ? top + k : y + t;
              if (px < kWidth && py < kHeight) set(px, py);
            }
          }
        }
      }
    }
  } else {
    // An ordered-dither halftone of a smooth picture in 2 x 2 dots: changes every few pixels on
    // every row. (libtiff 4.5 cannot read back its own one-dimensional coding of single-pixel
    // dither; it reports a buffer overflow.)
    static const int kBayer[4][4] = {{0, 8, 2, 10}, {12, 4, 14, 6}, {3, 11, 1, 9}, {15, 7, 13, 5}};
    for (uint32_t y = 0; y < kHeight; ++y) {
      for (uint32_t x = 0; x < kWidth; ++x) {
        int level = static_cast<int>(8 + 7.9 * __builtin_sin(x / 97.0) * __builtin_cos(y / 131.0));
        if (level > kBayer[y / 2 % 4][x / 2 % 4]) set(x, y);
      }
    }
  }
  return page;
}

struct Coded {
  std::vector<uint8_t> file;  // the whole TIFF, for libtiff
  std::vector<uint8_t> strip; // its one strip, for imgkit
  uint32_t field;             // imgkit's compression field
};

Coded encode(const std::vector<uint8_t>& page, uint16_t compression, uint32_t g3_options) {
  char path[] = "/tmp/bench_fax_XXXXXX";
  int fd = mkstemp(path);
  close(fd);
  TIFF* t = TIFFOpen(path, "w");
  TIFFSetField(t, TIFFTAG_IMAGEWIDTH, kWidth);
  TIFFSetField(t, TIFFTAG_IMAGELENGTH, kHeight);
  TIFFSetField(t, TIFFTAG_BITSPERSAMPLE, 1);
  TIFFSetField(t, TIFFTAG_SAMPLESPERPIXEL, 1);
  TIFFSetField(t, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_MINISWHITE);
  TIFFSetField(t, TIFFTAG_COMPRESSION, compression);
  if (compression == COMPRESSION_CCITTFAX3) TIFFSetField(t, TIFFTAG_GROUP3OPTIONS, g3_options);
  TIFFSetField(t, TIFFTAG_ROWSPERSTRIP, kHeight);
  TIFFWriteEncodedStrip(t, 0, const_cast<uint8_t*>(page.data()), static_cast<tmsize_t>(page.size()));
  TIFFClose(t);
  Coded c;
  FILE* f = std::fopen(path, "rb");
  for (int ch; (ch = std::fgetc(f)) != EOF;) c.file.push_back(static_cast<uint8_t>(ch));
  std::fclose(f);
  t = TIFFOpen(path, "r");
  c.strip.resize(static_cast<size_t>(TIFFRawStripSize(t, 0)));
  TIFFReadRawStrip(t, 0, c.strip.data(), static_cast<tmsize_t>(c.strip.size()));
  TIFFClose(t);
  std::remove(path);
  c.field = compression == COMPRESSION_CCITTFAX4 ? imgkit::kCompressionG4
            : (g3_options & GROUP3OPT_2DENCODING) ? imgkit::kCompressionG3_2d
                                                   : imgkit::kCompressionG3;
  return c;
}

// libtiff reads the file from memory through its client procedures.
struct MemFile {
  const std::vector<uint8_t>* data;
  toff_t pos = 0;
};
tmsize_t mem_read(thandle_t h, void* buf, tmsize_t n) {
  auto* m = static_cast<MemFile*>(h);
  toff_t left = m->data->size() - std::min<toff_t>(m->pos, m->data->size());
  auto take = static_cast<tmsize_t>(std::min<toff_t>(left, static_cast<toff_t>(n)));
  std::memcpy(buf, m->data->data() + m->pos, static_cast<size_t>(take));
  m->pos += static_cast<toff_t>(take);
  return take;
}
tmsize_t mem_write(thandle_t, void*, tmsize_t) { return 0; }
toff_t mem_seek(thandle_t h, toff_t off, int whence) {
  auto* m = static_cast<MemFile*>(h);
  m->pos = whence == SEEK_SET ? off : whence == SEEK_CUR ? m->pos + off : m->data->size() + off;
  return m->pos;
}
int mem_close(thandle_t) { return 0; }
toff_t mem_size(thandle_t h) { return static_cast<MemFile*>(h)->data->size(); }
int mem_map(thandle_t, void**, toff_t*) { return 0; }
void mem_unmap(thandle_t, void*, toff_t) {}

int copy_row(void* user, uint8_t* row, uint32_t index, uint32_t) {
  std::memcpy(static_cast<uint8_t*>(user) + size_t{index} * kRowBytes, row, kRowBytes);
  return 0;
}

void imgkit_decode(const Coded& c, uint8_t* out) {
  imgkit::tiff_fields record;
  record.width = kWidth;
  record.length = kHeight;
  record.compression = c.field;
  record.photometric = imgkit::kPhotometricBlackIsZero;  // rows as coded: 1 = white
  record.strip_byte_count = static_cast<uint32_t>(c.strip.size());
  imgkit::ScopedStream strip(imgkit::stream_open_memory(c.strip.data(), static_cast<uint32_t>(c.strip.size())));
  imgkit::FaxParams params;
  imgkit::tiff_fax_params(record, &params);
  imgkit::fax_decode(params, strip.fd(), 0, kHeight, copy_row, out, nullptr);
}

void imgkit_decode_fresh(const Coded& c) {
  PLAT_HGLOBAL block = plat_global_alloc(size_t{kRowBytes} * kHeight);
  imgkit_decode(c, static_cast<uint8_t*>(plat_global_lock(block)));
  plat_global_unlock(block);
  plat_global_free(block);
}

struct Peer {
  MemFile mem;
  TIFF* tiff;
  explicit Peer(const Coded& c) : mem{&c.file} {
    tiff = TIFFClientOpen("page", "rm", &mem, mem_read, mem_write, mem_seek, mem_close, mem_size,
                          mem_map, mem_unmap);
  }
  ~Peer() { TIFFClose(tiff); }
  void decode(uint8_t* out, size_t size) { TIFFReadEncodedStrip(tiff, 0, out, static_cast<tmsize_t>(size)); }
  void decode_fresh() {
    const size_t size = size_t{kRowBytes} * kHeight;
    auto* out = static_cast<uint8_t*>(std::malloc(size));
    decode(out, size);
    std::free(out);
  }
};

struct Page {
  const char* name;
  Coded coded;
  std::vector<uint8_t> picture;
};
std::vector<Page>& pages() {
  static std::vector<Page> all = [] {
    std::vector<Page> p;
    auto add = [&p](const char* g31d, const char* g32d, const char* g4, const std::vector<uint8_t>& page) {
      p.push_back({g31d, encode(page, COMPRESSION_CCITTFAX3, 0), page});
      p.push_back({g32d, encode(page, COMPRESSION_CCITTFAX3, GROUP3OPT_2DENCODING), page});
      p.push_back({g4, encode(page, COMPRESSION_CCITTFAX4, 0), page});
    };
    add("text/G3-1D", "text/G3-2D", "text/G4", make_page(false));
    add("dense/G3-1D", "dense/G3-2D", "dense/G4", make_page(true));
    std::vector<uint8_t> set = bench::font_page(kWidth, kHeight, 200, 10);
    if (set.empty()) {
      std::fprintf(stderr, "no page set in a real font (ImageMagick or DejaVu Serif missing)\n");
    } else {
      add("font/G3-1D", "font/G3-2D", "font/G4", set);
    }
    return p;
  }();
  return all;
}

// Both decoders must give the same page before either is timed.
bool same_output(const Coded& c, const std::vector<uint8_t>& page) {
  std::vector<uint8_t> ours(size_t{kRowBytes} * kHeight), theirs(ours.size());
  imgkit_decode(c, ours.data());
  Peer peer(c);
  peer.decode(theirs.data(), theirs.size());
  size_t bad_ours = 0, bad_theirs = 0;
  for (size_t i = 0; i < ours.size(); ++i) {
    bad_ours += static_cast<uint8_t>(~ours[i]) != page[i];
    bad_theirs += theirs[i] != page[i];
  }
  if (bad_ours || bad_theirs) std::fprintf(stderr, "bytes differing from the page: imgkit %zu, libtiff %zu\n", bad_ours, bad_theirs);
  return bad_ours == 0 && bad_theirs == 0;
}

}  // namespace

int main(int argc, char** argv) {
  TIFFSetWarningHandler(nullptr);
  const int pairs = bench::pair_count(argc, argv, 30);
  for (const Page& p : pages()) {
    if (!same_output(p.coded, p.picture)) {
      std::fprintf(stderr, "%s: imgkit and libtiff decode different pages\n", p.name);
      return 1;
    }
  }
  std::printf("fax decode, 1728 x 2200 pages, %d pairs\n", pairs);
  for (const Page& p : pages()) {
    std::vector<uint8_t> ours(size_t{kRowBytes} * kHeight), theirs(ours.size());
    Peer peer(p.coded);
    char work[80];
    std::snprintf(work, sizeof work, "fax %s (%zu B), fresh memory", p.name, p.coded.strip.size());
    bench::pair_up(work, "libtiff", [&] { imgkit_decode_fresh(p.coded); }, [&] { peer.decode_fresh(); }, pairs);
    std::snprintf(work, sizeof work, "fax %s (%zu B), touched memory", p.name, p.coded.strip.size());
    bench::pair_up(work, "libtiff", [&] { imgkit_decode(p.coded, ours.data()); },
                   [&] { peer.decode(theirs.data(), theirs.size()); }, pairs);
  }
  return 0;
}
