// TIFF writing speed of imgkit next to libtiff from the same rows: LZW of a 4000 x 3000 RGB
// photograph-like picture and of a 6000 x 4000 8-bit picture into memory, in strips of the same
// rows (8000 bytes at most), and a 50-page Group 4 document of A4 pages at 300 dpi written page
// by page into a file, and Deflate with the predictor of both pictures, in our strips on both
// sides and in libtiff's default strips. Timed through the pairing harness (ours / libtiff,
// lower is better); the Deflate rows carry the size ratio ours / libtiff in their names.
// Before timing, both files are decoded by libtiff and must give the source pixels exactly.
#include <tiffio.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <vector>

#include <cstdio>
#include <string>
#include <unistd.h>

#include "imgkit.h"
#include "imgkit_platform.h"
#include "pairing.h"

namespace {

// Serves as input to both writers and as the reference for the checks. The rows are padded to the
// stride, so code that needs the packed row length works it out from width and bits.
struct Picture {
  int width, height, bits;
  std::vector<uint8_t> rows;  // top first, DIB layout (blue, green, red for 24 bits)
  size_t stride;
  IMG_IMAGEHEADER header{};
};

// Gradients with patches and noise, so that LZW sees photograph-like statistics.
Picture photo_like(int width, int height, int bits) {
  Picture p{width, height, bits, {}, 0};
  // Rounds the row up to four bytes: 4000 pixels of 24 bits give 12000, already a multiple, while
  // 4001 would give 12003 and be rounded to 12004.
  p.stride = (static_cast<size_t>(width) * bits / 8 + 3) & ~size_t{3};
  p.rows.resize(p.stride * height);
  uint32_t seed = 1;
  for (int y = 0; y < height; ++y) {
    uint8_t* row = p.rows.data() + p.stride * y;
    for (int x = 0; x < width; ++x) {
      seed = seed * 1103515245u + 12345u;
      // Noise runs from -2 to 2. It comes from the generator's upper bits, as the low bits of such
      // a generator repeat quickly.
      int noise = static_cast<int>((seed >> 16) % 5) - 2;
      int r = (x * 255 / width + (y / 40) * 7) & 255, g = y * 255 / height, b = 255 - (x + y) * 255 / (width + height);
      // The picture is divided into cells of 97 x 61 pixels, and cells whose column and row
      // numbers add up to a multiple of 7 get inverted red and a fixed blue. This puts hard edges
      // into the smooth gradients.
      if ((x / 97 + y / 61) % 7 == 0) r = 255 - r, b = 30;
      // Noise can push a value past either end; clamping stores 257 as 255, where a plain cast
      // would wrap it to 1.
      auto clamp = [](int v) { return static_cast<uint8_t>(v < 0 ? 0 : v > 255 ? 255 : v); };
      if (bits == 24) {
        row[3 * x] = clamp(b + noise), row[3 * x + 1] = clamp(g), row[3 * x + 2] = clamp(r - noise);
      } else {
        // The weights add up to 10, so the grey stays within 0 to 255 before noise: r = 255, g =
        // 0, b = 30 gives 825 / 10 = 82.
        row[x] = clamp((3 * r + 5 * g + 2 * b) / 10 + noise);
      }
    }
  }
  IMG_BITMAPINFOHEADER& h = p.header.bmi;
  h.biSize = 40;
  h.biWidth = width;
  h.biHeight = height;
  h.biPlanes = 1;
  h.biBitCount = static_cast<uint16_t>(bits);
  h.biXPelsPerMeter = h.biYPelsPerMeter = 300;
  // A grey ramp makes each 8-bit index its own level, so libtiff can be given the same bytes as
  // plain grey.
  for (int k = 0; k < 256; ++k) p.header.palette[k] = IMG_RGBQUAD{uint8_t(k), uint8_t(k), uint8_t(k), 0};
  return p;
}

// Hands our writer one row, counted from the top. The copy is limited by both the stride and the
// requested size; if more is requested than a row holds, the end of the buffer is left untouched.
// The picture is just read, so the callers may cast its const away.
int fetch_row(void* context, uint8_t* buffer, int line, int bytes) {
  const Picture* p = static_cast<const Picture*>(context);
  std::memcpy(buffer, p->rows.data() + p->stride * static_cast<size_t>(line), std::min<size_t>(p->stride, size_t(bytes)));
  return 0;
}

size_t write_ours(const Picture& p, std::vector<uint8_t>* out, int type = IMG_TYPE_TIFF_LZW) {
  int r = IMGLOW_save_bitmap_mem_len(out->data(), static_cast<uint32_t>(out->size()), &p.header.bmi, type,
                                     fetch_row, const_cast<Picture*>(&p));
  return r > 0 ? static_cast<size_t>(r) : 0;
}

// libtiff on a memory file.
struct MemoryFile {
  // Borrowed from the caller. The vector may be larger than the file: size is the file's logical
  // end, and bytes beyond it do not belong to the file.
  std::vector<uint8_t>* bytes;
  size_t size = 0, position = 0;
};
tsize_t mem_read(thandle_t h, tdata_t data, tsize_t n) {
  auto* m = static_cast<MemoryFile*>(h);
  // A seek may leave the position beyond the end; the test then yields 0 bytes, where the unsigned
  // subtraction would wrap to a huge count.
  size_t take = std::min<size_t>(static_cast<size_t>(n), m->size > m->position ? m->size - m->position : 0);
  std::memcpy(data, m->bytes->data() + m->position, take);
  m->position += take;
  return static_cast<tsize_t>(take);
}
tsize_t mem_write(thandle_t h, tdata_t data, tsize_t n) {
  auto* m = static_cast<MemoryFile*>(h);
  // Growing to twice the needed end keeps repeated small writes from reallocating each time. A
  // write ending at byte 10 of a full buffer makes it 20 bytes long.
  if (m->position + static_cast<size_t>(n) > m->bytes->size()) m->bytes->resize((m->position + n) * 2);
  std::memcpy(m->bytes->data() + m->position, data, static_cast<size_t>(n));
  m->position += static_cast<size_t>(n);
  // libtiff goes back to fill in offsets, so a write may end before the file does; taking the
  // maximum keeps such a write from shortening the file.
  m->size = std::max(m->size, m->position);
  return n;
}
toff_t mem_seek(thandle_t h, toff_t offset, int whence) {
  auto* m = static_cast<MemoryFile*>(h);
  m->position = whence == SEEK_SET ? offset : whence == SEEK_CUR ? m->position + offset : m->size + offset;
  return m->position;
}
// There is nothing to release, since the vector belongs to the caller.
int mem_close(thandle_t) { return 0; }
toff_t mem_size(thandle_t h) { return static_cast<MemoryFile*>(h)->size; }
// Returning 0 tells libtiff that the file cannot be mapped, so it reads through mem_read instead.
int mem_map(thandle_t, tdata_t*, toff_t*) { return 0; }
void mem_unmap(thandle_t, tdata_t, toff_t) {}

// The fields both of libtiff's photo writers set alike: size, samples, contiguous planes.
void describe_photo(TIFF* t, const Picture& p, bool colour) {
  TIFFSetField(t, TIFFTAG_IMAGEWIDTH, p.width);
  TIFFSetField(t, TIFFTAG_IMAGELENGTH, p.height);
  TIFFSetField(t, TIFFTAG_BITSPERSAMPLE, 8);
  TIFFSetField(t, TIFFTAG_SAMPLESPERPIXEL, colour ? 3 : 1);
  TIFFSetField(t, TIFFTAG_PHOTOMETRIC, colour ? PHOTOMETRIC_RGB : PHOTOMETRIC_MINISBLACK);
  TIFFSetField(t, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
}

size_t write_libtiff(const Picture& p, std::vector<uint8_t>* out, std::vector<uint8_t>* rgb_row) {
  MemoryFile m{out};
  TIFF* t = TIFFClientOpen("bench", "w", &m, mem_read, mem_write, mem_seek, mem_close, mem_size, mem_map, mem_unmap);
  if (!t) return 0;
  bool colour = p.bits == 24;
  describe_photo(t, p, colour);
  TIFFSetField(t, TIFFTAG_COMPRESSION, COMPRESSION_LZW);
  TIFFSetField(t, TIFFTAG_ROWSPERSTRIP, std::max<uint32_t>(1, static_cast<uint32_t>(8000 / p.stride)));
  size_t packed = static_cast<size_t>(p.width) * p.bits / 8;
  for (int y = 0; y < p.height; ++y) {
    const uint8_t* row = p.rows.data() + p.stride * y;
    // libtiff takes red, green, blue: the same exchange ours makes.
    if (colour) {
      for (size_t x = 0; x < packed; x += 3) (*rgb_row)[x] = row[x + 2], (*rgb_row)[x + 1] = row[x + 1], (*rgb_row)[x + 2] = row[x];
    } else {
      std::memcpy(rgb_row->data(), row, packed);
    }
    if (TIFFWriteScanline(t, rgb_row->data(), static_cast<uint32_t>(y), 0) < 0) {
      TIFFClose(t);
      return 0;
    }
  }
  TIFFClose(t);
  return m.size;
}

// The strips of a file and its rows per strip, as libtiff reads them: both sides must lay out
// the same strips for the times to compare.
std::string strip_layout(std::vector<uint8_t>& file, size_t size) {
  MemoryFile m{&file, size, 0};
  TIFF* t = TIFFClientOpen("layout", "r", &m, mem_read, mem_write, mem_seek, mem_close, mem_size, mem_map, mem_unmap);
  if (!t) return "unreadable";
  uint32_t rows = 0;
  uint16_t predictor = 1;
  TIFFGetField(t, TIFFTAG_ROWSPERSTRIP, &rows);
  TIFFGetField(t, TIFFTAG_PREDICTOR, &predictor);
  std::string text = std::to_string(TIFFNumberOfStrips(t)) + " strips of " + std::to_string(rows) + " rows, predictor " +
                     std::to_string(predictor);
  TIFFClose(t);
  return text;
}

// Whether libtiff decodes a file to the picture's pixels.
bool decodes_to(const Picture& p, std::vector<uint8_t>& file, size_t size) {
  // The size bounds what libtiff can read from the larger buffer. A failed write passes 0, so the
  // open finds no header and the check returns false.
  MemoryFile m{&file, size, 0};
  TIFF* t = TIFFClientOpen("check", "r", &m, mem_read, mem_write, mem_seek, mem_close, mem_size, mem_map, mem_unmap);
  if (!t) return false;
  std::vector<uint8_t> row(TIFFScanlineSize(t));
  bool same = true;
  for (int y = 0; y < p.height && same; ++y) {
    if (TIFFReadScanline(t, row.data(), static_cast<uint32_t>(y), 0) < 0) same = false;
    const uint8_t* src = p.rows.data() + p.stride * y;
    for (int x = 0; x < p.width && same; ++x) {
      if (p.bits == 24) same = row[3 * x] == src[3 * x + 2] && row[3 * x + 1] == src[3 * x + 1] && row[3 * x + 2] == src[3 * x];
      else same = row[x] == src[x];
    }
  }
  TIFFClose(t);
  return same;
}

void lzw(int bits) {
  static Picture colour = photo_like(4000, 3000, 24), grey = photo_like(6000, 4000, 8);
  const Picture& p = bits == 24 ? colour : grey;
  std::vector<uint8_t> ours(p.rows.size() * 2 + 100000), peer(p.rows.size() * 2 + 100000), rgb_row(p.stride);
  size_t our_size = write_ours(p, &ours), peer_size = write_libtiff(p, &peer, &rgb_row);
  bench::require(decodes_to(p, ours, our_size) && decodes_to(p, peer, peer_size), "a file does not decode to the picture");
  std::printf("LZW %d-bit: ours %zu bytes (%s), libtiff %zu bytes (%s)\n", bits, our_size,
              strip_layout(ours, our_size).c_str(), peer_size, strip_layout(peer, peer_size).c_str());
  bench::pair_up(bits == 24 ? "TIFF write LZW 24-bit photo" : "TIFF write LZW 8-bit photo", "libtiff",
                 [&] { write_ours(p, &ours); }, [&] { write_libtiff(p, &peer, &rgb_row); });
}

// Deflate with the horizontal predictor at libtiff's default level, in two layouts: the strips
// ours writes (the same rows per strip on both sides, so both deflate the same bytes), and
// libtiff's own default strips (TIFFDefaultStripSize, about 8 KB of rows). Either way libtiff
// is given each strip in one call, which is how it deflates through libdeflate; with a strip
// at a time through TIFFWriteScanline it would go through zlib instead.
size_t write_libtiff_deflate(const Picture& p, std::vector<uint8_t>* out, std::vector<uint8_t>* image,
                             uint32_t rows_per_strip, bool scanlines = false) {
  MemoryFile m{out};
  TIFF* t = TIFFClientOpen("bench", "w", &m, mem_read, mem_write, mem_seek, mem_close, mem_size, mem_map, mem_unmap);
  if (!t) return 0;
  const bool colour = p.bits == 24;
  describe_photo(t, p, colour);
  TIFFSetField(t, TIFFTAG_COMPRESSION, COMPRESSION_ADOBE_DEFLATE);
  TIFFSetField(t, TIFFTAG_PREDICTOR, PREDICTOR_HORIZONTAL);
  if (rows_per_strip == 0) rows_per_strip = TIFFDefaultStripSize(t, 0);
  TIFFSetField(t, TIFFTAG_ROWSPERSTRIP, rows_per_strip);
  const size_t packed = static_cast<size_t>(p.width) * p.bits / 8;
  for (int y = 0; y < p.height; ++y) {
    const uint8_t* row = p.rows.data() + p.stride * y;
    uint8_t* to = image->data() + packed * y;
    if (colour) {
      for (size_t x = 0; x < packed; x += 3) to[x] = row[x + 2], to[x + 1] = row[x + 1], to[x + 2] = row[x];
    } else {
      std::memcpy(to, row, packed);
    }
  }
  bool ok = true;
  if (scanlines) {
    for (int y = 0; y < p.height && ok; ++y) ok = TIFFWriteScanline(t, image->data() + packed * y, static_cast<uint32_t>(y), 0) >= 0;
  } else {
    for (uint32_t first = 0, k = 0; first < static_cast<uint32_t>(p.height) && ok; first += rows_per_strip, ++k) {
      const uint32_t rows = std::min<uint32_t>(rows_per_strip, static_cast<uint32_t>(p.height) - first);
      ok = TIFFWriteEncodedStrip(t, k, image->data() + packed * first, static_cast<tmsize_t>(packed * rows)) >= 0;
    }
  }
  TIFFClose(t);
  return ok ? m.size : 0;
}

uint32_t rows_per_strip_of(std::vector<uint8_t>& file, size_t size) {
  MemoryFile m{&file, size, 0};
  TIFF* t = TIFFClientOpen("layout", "r", &m, mem_read, mem_write, mem_seek, mem_close, mem_size, mem_map, mem_unmap);
  if (!t) return 0;
  uint32_t rows = 0;
  TIFFGetField(t, TIFFTAG_ROWSPERSTRIP, &rows);
  TIFFClose(t);
  return rows;
}

void deflate(int bits) {
  static Picture colour = photo_like(4000, 3000, 24), grey = photo_like(6000, 4000, 8);
  const Picture& p = bits == 24 ? colour : grey;
  std::vector<uint8_t> ours(p.rows.size() * 2 + 100000), peer(p.rows.size() * 2 + 100000), image(p.rows.size());
  const size_t our_size = write_ours(p, &ours, IMG_TYPE_TIFF_DEFLATE);
  const uint32_t our_rows = rows_per_strip_of(ours, our_size);
  bench::require(our_rows > 0 && decodes_to(p, ours, our_size), "our file does not decode to the picture");
  struct Layout {
    const char* name;
    uint32_t rows_per_strip;  // 0: libtiff's default
  } layouts[] = {{"same strips", our_rows}, {"libtiff default strips", 0}};
  for (const Layout& l : layouts) {
    const size_t peer_size = write_libtiff_deflate(p, &peer, &image, l.rows_per_strip);
    bench::require(peer_size > 0 && decodes_to(p, peer, peer_size), "libtiff's file does not decode to the picture");
    const double size_ratio = static_cast<double>(our_size) / static_cast<double>(peer_size);
    std::printf("Deflate %d-bit, %s: ours %zu bytes (%s), libtiff %zu bytes (%s), size ours/libtiff %.4f\n", bits, l.name,
                our_size, strip_layout(ours, our_size).c_str(), peer_size, strip_layout(peer, peer_size).c_str(), size_ratio);
    if (l.rows_per_strip == 0) {
      std::vector<uint8_t> other(peer.size());
      const size_t scanline_size = write_libtiff_deflate(p, &other, &image, 0, true);
      std::printf("  libtiff through TIFFWriteScanline: %zu bytes, %.1f ms; a strip a call: %.1f ms\n", scanline_size,
                  1e3 * bench::seconds([&] { write_libtiff_deflate(p, &other, &image, 0, true); }),
                  1e3 * bench::seconds([&] { write_libtiff_deflate(p, &other, &image, 0); }));
    }
    char work[120];
    std::snprintf(work, sizeof work, "TIFF write Deflate %d-bit photo, %s (size %.3f)", bits, l.name, size_ratio);
    bench::pair_up(work, "libtiff", [&] { write_ours(p, &ours, IMG_TYPE_TIFF_DEFLATE); },
                   [&] { write_libtiff_deflate(p, &peer, &image, l.rows_per_strip); });
  }
}

// A page of text-like marks: lines of word-sized blobs of strokes, black on white (bit 1 white).
Picture document_page(int page) {
  const int width = 2480, height = 3508;
  Picture p{width, height, 1, {}, 0};
  // 2480 pixels take 78 words of 32 bits, or 312 bytes, of which the last two are padding.
  p.stride = ((width + 31) / 32) * 4;
  p.rows.assign(p.stride * height, 0xFF);
  uint32_t seed = 7 + static_cast<uint32_t>(page);
  for (int line = 200; line + 40 < height - 200; line += 60) {
    // Words start before x = 2180 and are at most 239 pixels wide, so they end inside the page and
    // the drawing loop needs no clipping.
    for (int x = 150; x < width - 300;) {
      seed = seed * 1103515245u + 12345u;
      int word = 40 + static_cast<int>((seed >> 16) % 200);
      for (int y = line; y < line + 36; ++y) {
        for (int i = x; i < x + word; ++i) {
          // The seed changes with each word, so the stroke pattern varies between words. About two
          // pixels in five turn black.
          if (((i * 7 + y * 3) ^ (seed >> 8)) % 5 < 2) p.rows[p.stride * y + i / 8] &= static_cast<uint8_t>(~(0x80 >> (i % 8)));
        }
      }
      x += word + 25;
    }
  }
  IMG_BITMAPINFOHEADER& h = p.header.bmi;
  h.biSize = 40;
  h.biWidth = width;
  h.biHeight = height;
  h.biPlanes = 1;
  h.biBitCount = 1;
  h.biXPelsPerMeter = h.biYPelsPerMeter = 300;
  p.header.palette[0] = IMG_RGBQUAD{0, 0, 0, 0};
  p.header.palette[1] = IMG_RGBQUAD{255, 255, 255, 0};
  return p;
}

constexpr int kPages = 50;

bool write_ours_pages(const std::vector<Picture>& pages, const std::string& path) {
  int fd = plat_file_open(path.c_str(), PLAT_OF_CREATE);
  if (fd < 0) return false;
  bool ok = true;
  for (const Picture& p : pages) {
    plat_file_seek(fd, 0, 0);  // each page's save starts at the file's start and appends
    // Once a page fails, the && skips the remaining saves, and the descriptor is still closed
    // below.
    ok = ok && IMGLOW_save_bitmap(fd, &p.header.bmi, IMG_TYPE_TIFF_G4, fetch_row, const_cast<Picture*>(&p)) >= 0;
  }
  plat_file_close(fd);
  return ok;
}

bool write_libtiff_pages(const std::vector<Picture>& pages, const std::string& path) {
  TIFF* t = TIFFOpen(path.c_str(), "w");
  if (!t) return false;
  for (const Picture& p : pages) {
    TIFFSetField(t, TIFFTAG_IMAGEWIDTH, p.width);
    TIFFSetField(t, TIFFTAG_IMAGELENGTH, p.height);
    TIFFSetField(t, TIFFTAG_BITSPERSAMPLE, 1);
    TIFFSetField(t, TIFFTAG_SAMPLESPERPIXEL, 1);
    TIFFSetField(t, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_MINISBLACK);  // 1 is white, as in the rows
    TIFFSetField(t, TIFFTAG_COMPRESSION, COMPRESSION_CCITTFAX4);
    // This reverses the bit order of the coded bytes in the file; the rows passed in still have
    // their leftmost pixel in the high bit.
    TIFFSetField(t, TIFFTAG_FILLORDER, FILLORDER_LSB2MSB);
    TIFFSetField(t, TIFFTAG_ROWSPERSTRIP, p.height);
    for (int y = 0; y < p.height; ++y) {
      if (TIFFWriteScanline(t, const_cast<uint8_t*>(p.rows.data()) + p.stride * y, static_cast<uint32_t>(y), 0) < 0) {
        TIFFClose(t);
        return false;
      }
    }
    TIFFWriteDirectory(t);
  }
  TIFFClose(t);
  return true;
}

// Every page of a file decodes to its picture, as black and white.
bool pages_decode_to(const std::vector<Picture>& pages, const std::string& path) {
  TIFF* t = TIFFOpen(path.c_str(), "r");
  if (!t) return false;
  bool same = true;
  int n = 0;
  do {
    // Stops before pages is indexed past its end if the file has too many pages. Too few are
    // caught by the final comparison with kPages.
    if (n >= kPages) { same = false; break; }
    const Picture& p = pages[n++];
    // libtiff stores this tag through the pointer as 16 bits, so the variable must have that
    // width.
    uint16_t photometric = 0;
    TIFFGetField(t, TIFFTAG_PHOTOMETRIC, &photometric);
    std::vector<uint8_t> row(TIFFScanlineSize(t));
    for (int y = 0; y < p.height && same; ++y) {
      same = TIFFReadScanline(t, row.data(), static_cast<uint32_t>(y), 0) >= 0;
      for (size_t i = 0; i < row.size() && same; ++i) {
        uint8_t white_is_one = photometric == PHOTOMETRIC_MINISWHITE ? static_cast<uint8_t>(~row[i]) : row[i];
        // Ignores the unused low bits of the last byte: a width of 2483 would leave 3 pixels there
        // and give the mask 0xE0. At 2480 the mask is 0xFF throughout.
        uint8_t mask = i + 1 == row.size() && p.width % 8 ? static_cast<uint8_t>(0xFF << (8 - p.width % 8)) : 0xFF;
        same = (white_is_one & mask) == (p.rows[p.stride * y + i] & mask);
      }
    }
  } while (same && TIFFReadDirectory(t));
  TIFFClose(t);
  return same && n == kPages;
}

void g4_document() {
  std::vector<Picture> pages;
  // Five different pages repeat ten times, which makes up the 50 pages that pages_decode_to
  // expects.
  for (int k = 0; k < kPages; ++k) pages.push_back(document_page(k % 5));
  // The process id keeps runs at the same time from writing to each other's files.
  std::string ours = "/tmp/imgkit_bench_g4_ours_" + std::to_string(getpid()) + ".tif";
  std::string peer = "/tmp/imgkit_bench_g4_peer_" + std::to_string(getpid()) + ".tif";
  bench::require(write_ours_pages(pages, ours) && write_libtiff_pages(pages, peer) && pages_decode_to(pages, ours) &&
                     pages_decode_to(pages, peer),
                 "a document does not decode to its pages");
  // Each timed run writes the whole document again to the same path, including opening and closing
  // the file.
  bench::pair_up("TIFF write G4 document", "libtiff", [&] { write_ours_pages(pages, ours); },
                 [&] { write_libtiff_pages(pages, peer); });
  std::remove(ours.c_str());
  std::remove(peer.c_str());
}

}  // namespace

int main() {
  TIFFSetWarningHandler(nullptr);
  g4_document();
  const std::string version = TIFFGetVersion();
  std::printf("peer: %s\n", version.substr(0, version.find('\n')).c_str());
  lzw(24);
  lzw(8);
  deflate(24);
  deflate(8);
  return 0;
}
