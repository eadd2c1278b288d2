// GX2 files built here (no program at hand writes them): pictures of known pixels coded as
// change masks against the row before, packed in runs and literals.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "imgkit.h"
#include "support/decoder_checks.h"

namespace {

using Bytes = std::vector<uint8_t>;

struct Picture {
  int bits = 8, width = 0, height = 0;
  bool planar = false;
  std::vector<Bytes> pixels;  // an index per pixel, top row first
  Bytes palette;              // red, green, blue per entry; empty: no colour table
  bool extra = false;         // the 16 optional bytes
  int dpi_x = 0, dpi_y = 0;
};

size_t plane_row_bytes(const Picture& p) { return p.planar ? (p.width + 7) / 8 : p.width; }
int plane_count(const Picture& p) { return p.planar && p.bits == 4 ? 4 : 1; }

// The plane rows in file order: every row of plane 0, then of plane 1, ...
std::vector<Bytes> plane_rows(const Picture& p) {
  std::vector<Bytes> rows;
  for (int plane = 0; plane < plane_count(p); ++plane) {
    for (const Bytes& px : p.pixels) {
      Bytes row(plane_row_bytes(p), 0);
      for (int x = 0; x < p.width; ++x) {
        if (!p.planar) {
          row[x] = px[x];
        } else if ((px[x] >> plane) & 1) {
          row[x / 8] |= static_cast<uint8_t>(0x80 >> (x % 8));
        }
      }
      rows.push_back(row);
    }
  }
  return rows;
}

// Units of mask + row bytes: the first row as it is, then masks of the bytes that changed.
Bytes units(const Picture& p) {
  std::vector<Bytes> rows = plane_rows(p);
  const size_t l = plane_row_bytes(p), m = (l + 7) / 8;
  Bytes out;
  for (size_t i = 0; i < rows.size(); ++i) {
    Bytes unit(m + l, 0);
    if (i == 0) {
      std::memcpy(unit.data(), rows[0].data(), l);
    } else {
      size_t k = m;
      for (size_t j = 0; j < l; ++j) {
        if (rows[i][j] == rows[i - 1][j]) continue;
        unit[j / 8] |= static_cast<uint8_t>(0x80 >> (j % 8));
        unit[k++] = rows[i][j];
      }
    }
    out.insert(out.end(), unit.begin(), unit.end());
  }
  return out;
}

// One packed stream over all units: runs of three or more equal bytes, literals between.
Bytes pack(const Bytes& data) {
  Bytes out;
  size_t i = 0;
  while (i < data.size()) {
    size_t run = 1;
    while (i + run < data.size() && run < 127 && data[i + run] == data[i]) ++run;
    if (run >= 3) {
      out.push_back(static_cast<uint8_t>(128 + run));
      out.push_back(data[i]);
      i += run;
      continue;
    }
    size_t n = 0;
    while (i + n < data.size() && n < 127) {
      size_t r = 1;
      while (i + n + r < data.size() && r < 3 && data[i + n + r] == data[i + n]) ++r;
      if (r >= 3) break;
      ++n;
    }
    out.push_back(static_cast<uint8_t>(n));
    out.insert(out.end(), data.begin() + static_cast<long>(i), data.begin() + static_cast<long>(i + n));
    i += n;
  }
  return out;
}

Bytes header(int bits, int width, int height, int info_offset = 16, int dpi_x = 0, int dpi_y = 0) {
  return {'G', 'X', '2', 0, static_cast<uint8_t>(info_offset), static_cast<uint8_t>(info_offset >> 8),
          static_cast<uint8_t>(bits), static_cast<uint8_t>(width), static_cast<uint8_t>(width >> 8),
          static_cast<uint8_t>(height), static_cast<uint8_t>(height >> 8), static_cast<uint8_t>(dpi_x),
          static_cast<uint8_t>(dpi_x >> 8), static_cast<uint8_t>(dpi_y), static_cast<uint8_t>(dpi_y >> 8), 0};
}

Bytes gx2_file(const Picture& p) {
  Bytes f = header(p.bits, p.width, p.height, 16, p.dpi_x, p.dpi_y);
  f.push_back(static_cast<uint8_t>((p.palette.empty() ? 0 : 2) | (p.extra ? 0x40 : 0) | (p.planar ? 0x80 : 0)));
  f.insert(f.end(), p.palette.begin(), p.palette.end());
  if (p.extra) f.insert(f.end(), 16, 0xEE);
  Bytes data = pack(units(p));
  f.insert(f.end(), data.begin(), data.end());
  return f;
}

// What a decode delivered: the header, the palette and the DIB rows as the reader gave them.
struct Decoded {
  int status = 0, header_calls = 0;
  IMG_BITMAPINFOHEADER info{};
  IMG_RGBQUAD palette[256]{};
  std::vector<Bytes> rows;
};
int on_header(IMG_BITMAPINFOHEADER* h, void* user) {
  auto* d = static_cast<Decoded*>(user);
  ++d->header_calls;
  d->info = *h;
  std::memcpy(d->palette, reinterpret_cast<uint8_t*>(h) + 40, 4u << (h->biBitCount == 24 ? 0 : h->biBitCount));
  d->rows.assign(static_cast<size_t>(h->biHeight), Bytes());
  return 0;
}
int on_line(uint8_t* line, void* user, int n, int bytes) {
  auto* d = static_cast<Decoded*>(user);
  d->rows.at(static_cast<size_t>(n)).assign(line, line + bytes);
  return 0;
}
Decoded decode(const Bytes& f) {
  Decoded d;
  d.status = IMGLOW_decompress_bitmap_mem_len(f.data(), static_cast<uint32_t>(f.size()), 0, on_line, &d, on_header);
  return d;
}

// The DIB row of a picture row: pixels packed at the bit count, padded to 4 bytes with zeros.
Bytes dib_row(const Picture& p, const Bytes& px) {
  size_t bytes = p.bits == 1 ? (p.width + 7) / 8 : p.bits == 4 ? (p.width + 1) / 2 : p.width;
  Bytes row((bytes + 3) & ~size_t{3}, 0);
  for (int x = 0; x < p.width; ++x) {
    if (p.bits == 8) row[x] = px[x];
    if (p.bits == 4) row[x / 2] |= static_cast<uint8_t>(px[x] << (x % 2 ? 0 : 4));
    if (p.bits == 1 && px[x]) row[x / 8] |= static_cast<uint8_t>(0x80 >> (x % 8));
  }
  return row;
}

Bytes ramp_palette(int entries) {
  Bytes pal;
  for (int i = 0; i < entries; ++i) {
    pal.push_back(static_cast<uint8_t>(i * 7));
    pal.push_back(static_cast<uint8_t>(255 - i));
    pal.push_back(static_cast<uint8_t>(i * 3 + 1));
  }
  return pal;
}

// Rows that repeat, change in a byte or two, and change throughout.
Picture picture(int bits, int width, int height, bool planar) {
  Picture p;
  p.bits = bits, p.width = width, p.height = height, p.planar = planar;
  const int levels = 1 << bits;
  Bytes row(static_cast<size_t>(width));
  for (int x = 0; x < width; ++x) row[x] = static_cast<uint8_t>((x * 5 + 3) % levels);
  for (int y = 0; y < height; ++y) {
    if (y % 3 == 1) row[(y * 7) % width] = static_cast<uint8_t>((row[(y * 7) % width] + 1) % levels);  // a pixel
    if (y % 3 == 2) {
      for (int x = 0; x < width; ++x) row[x] = static_cast<uint8_t>((x + y * 11) % levels);  // all of it
    }
    p.pixels.push_back(row);  // y % 3 == 0: as the row before
  }
  return p;
}

TEST(Gx2, PicturesDecodeToTheirPixels) {
  struct Case {
    const char* what;
    Picture p;
  } cases[] = {
      {"1-bit, planar", picture(1, 45, 9, true)},
      {"8-bit", picture(8, 300, 9, false)},
      {"4 planes", picture(4, 37, 12, true)},
      {"4 planes, 16 wide", picture(4, 16, 7, true)},
      {"4 planes, 1000 wide", picture(4, 1000, 6, true)},
  };
  for (Case& c : cases) {
    c.p.palette = ramp_palette(1 << c.p.bits);
    c.p.extra = c.p.bits == 4;
    c.p.dpi_x = 96, c.p.dpi_y = 72;
    Decoded d = decode(gx2_file(c.p));
    ASSERT_EQ(d.status, 0) << c.what;
    EXPECT_EQ(d.info.biWidth, c.p.width) << c.what;
    EXPECT_EQ(d.info.biHeight, c.p.height) << c.what;
    EXPECT_EQ(d.info.biBitCount, c.p.bits) << c.what;
    EXPECT_EQ(d.info.biXPelsPerMeter, 96) << c.what;
    EXPECT_EQ(d.info.biYPelsPerMeter, 72) << c.what;
    const IMG_RGBQUAD last = d.palette[(1 << c.p.bits) - 1];
    const uint8_t* want = &c.p.palette[c.p.palette.size() - 3];
    EXPECT_TRUE(last.rgbRed == want[0] && last.rgbGreen == want[1] && last.rgbBlue == want[2]) << c.what;
    for (int y = 0; y < c.p.height; ++y) EXPECT_EQ(d.rows[y], dib_row(c.p, c.p.pixels[y])) << c.what << ", row " << y;
  }
}

TEST(Gx2, MasksAgainstThePreviousRowAndPlaneAsWritten) {
  // 4 planes of a 16 x 2 picture: plane rows of 2 bytes, masks of 1. Plane 0 row 0 is
  // FF 00; row 1 changes the first byte (mask 0x80) to 0F. Plane 1 row 0 is coded against
  // plane 0 row 1: an empty mask repeats 0F 00; its row 1 changes the second byte to F0.
  // Every row of planes 2 and 3 repeats that 0F F0.
  Bytes f = header(4, 16, 2);
  f.push_back(0x80);
  const Bytes data = {0xFF, 0x00, 0x00,  0x80, 0x0F, 0x00,  0x00, 0x00, 0x00,  0x40, 0xF0, 0x00,
                      0x00, 0x00, 0x00,  0x00, 0x00, 0x00,  0x00, 0x00, 0x00,  0x00, 0x00, 0x00};
  f.push_back(static_cast<uint8_t>(data.size()));
  f.insert(f.end(), data.begin(), data.end());
  Decoded d = decode(f);
  ASSERT_EQ(d.status, 0);
  // Row 0: planes FF00, 0F00, 0FF0, 0FF0 -> 0-3: 1, 4-7: 15, 8-11: 12, 12-15: 0.
  // Row 1: planes 0F00, 0FF0, 0FF0, 0FF0 -> 0-3: 0, 4-7: 15, 8-11: 14, 12-15: 0.
  EXPECT_EQ(d.rows[0], (Bytes{0x11, 0x11, 0xFF, 0xFF, 0xCC, 0xCC, 0x00, 0x00}));
  EXPECT_EQ(d.rows[1], (Bytes{0x00, 0x00, 0xFF, 0xFF, 0xEE, 0xEE, 0x00, 0x00}));
  // Without a colour table: a grey ramp.
  EXPECT_EQ(d.palette[15].rgbRed, 240);
}

TEST(Gx2, PacketsRunOnAcrossUnits) {
  // 8-bit, 4 x 3: units of 5 bytes. A run of five fills unit 0 (row 0 and its unused byte);
  // a literal of seven holds unit 1 (mask F0, four bytes) and the start of unit 2 (mask 0,
  // one byte); a run of four ends unit 2.
  Bytes f = header(8, 4, 3);
  f.push_back(0);
  const Bytes data = {0x85, 0x07, 0x07, 0xF0, 1, 2, 3, 4, 0x00, 0x00, 0x84, 0x09};
  f.insert(f.end(), data.begin(), data.end());
  Decoded d = decode(f);
  ASSERT_EQ(d.status, 0);
  EXPECT_EQ(d.rows[0], (Bytes{7, 7, 7, 7}));
  EXPECT_EQ(d.rows[1], (Bytes{1, 2, 3, 4}));
  EXPECT_EQ(d.rows[2], (Bytes{1, 2, 3, 4}));
  EXPECT_EQ(d.palette[255].rgbGreen, 255);  // grey ramp
}

TEST(Gx2, OnePlaneRowsWiderThanTheDibRowDeliverItsShare) {
  // Without the planar bit a row holds a byte per pixel: 64 at 1 bit, whose DIB row is 8.
  for (int bits : {1, 4}) {
    Picture p = picture(8, 64, 4, false);
    Bytes f = gx2_file(p);
    f[6] = static_cast<uint8_t>(bits);
    Decoded d = decode(f);
    ASSERT_EQ(d.status, 0) << bits;
    size_t dib = bits == 1 ? 8 : 32;
    for (int y = 0; y < 4; ++y) EXPECT_EQ(d.rows[y], Bytes(p.pixels[y].begin(), p.pixels[y].begin() + dib)) << bits;
  }
}

TEST(Gx2, HostileHeadersAndShortDataAreRefused) {
  const Bytes good = gx2_file(picture(4, 37, 12, true));
  auto with = [&](size_t at, uint8_t v) { Bytes f = good; f[at] = v; return f; };
  auto cut = [&](size_t n) { return Bytes(good.begin(), good.begin() + static_cast<long>(n)); };
  Bytes with_table = gx2_file([] { Picture p = picture(8, 10, 2, false); p.palette = ramp_palette(256); return p; }());
  struct Case {
    const char* what;
    Bytes file;
    int want;
    bool header_seen;
  } cases[] = {
      {"16 bits per pixel", with(6, 16), IMG_ERR_HEADER, false},
      {"24 bits per pixel", with(6, 24), IMG_ERR_HEADER, false},
      {"2 bits per pixel", with(6, 2), IMG_ERR_HEADER, false},
      {"width 0", with(7, 0), IMG_ERR_HEADER, false},
      {"height 0", with(9, 0), IMG_ERR_HEADER, false},
      {"the header cut", cut(12), IMG_ERR_HEADER, false},
      {"the information byte past the end", with(5, 0x40), IMG_ERR_READ, false},
      {"the colour table cut", Bytes(with_table.begin(), with_table.begin() + 300), IMG_ERR_READ, false},
      {"the data cut", cut(good.size() - 3), IMG_ERR_READ, true},
  };
  for (const Case& c : cases) {
    Decoded d = decode(c.file);
    EXPECT_EQ(d.status, c.want) << c.what;
    EXPECT_EQ(d.header_calls, c.header_seen ? 1 : 0) << c.what;
  }
  Decoded d;
  auto stop = [](uint8_t*, void*, int n, int) { return n == 3 ? -77 : 0; };
  EXPECT_EQ(IMGLOW_decompress_bitmap_mem_len(good.data(), static_cast<uint32_t>(good.size()), 0, stop, &d, on_header),
            -77);
  EXPECT_EQ(IMG_decompress_bitmap_mem_len(good.data(), static_cast<uint32_t>(good.size()), 1), IMG_ERR_PAGE);
}

TEST(Gx2, CutFilesAndSlicedReads) {
  for (const Picture& p : {picture(1, 45, 9, true), picture(8, 300, 9, false), picture(4, 37, 12, true)}) {
    Bytes f = gx2_file(p);
    EXPECT_TRUE(testsupport::truncation_sweep(f)) << p.bits;
    EXPECT_TRUE(testsupport::slices_match_whole(f)) << p.bits;
  }
}

}  // namespace
