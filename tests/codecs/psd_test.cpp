// Photoshop rules other programs' files seldom reach: each colour mode's conversion on
// hand-made files, the run-length row table of files with extra channels, rows that overshoot,
// hostile headers, and what the writer stores.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "imgkit.h"
#include "support/decoder_checks.h"
#include "support/dib_fixture.h"
#include "support/test_support.h"
#include "tiff/tiff_fields.h"

namespace {

using Bytes = std::vector<uint8_t>;

// Stores the low 16 bits of v high byte first, as the Photoshop fields need; higher bits are
// dropped, so 0x0102 becomes 01 02.
void put16(Bytes& b, uint32_t v) {
  b.push_back(static_cast<uint8_t>(v >> 8));
  b.push_back(static_cast<uint8_t>(v));
}
void put32(Bytes& b, uint32_t v) {
  put16(b, v >> 16);
  put16(b, v & 0xFFFF);
}

// The defaults describe a raw RGB file of 2 x 1 pixels at 8 bits. psd_file copies the fields
// without checking them against each other, which lets a test pair a header with rows that do not
// suit it.
struct PsdSpec {
  int version = 1, channels = 3, height = 1, width = 2, depth = 8, mode = 3;
  Bytes mode_data;
  int compression = 0;
  // Raw: the stored rows of every channel, channel by channel. Run-length: each stored row's
  // packed bytes, channel by channel; the table is made from their sizes.
  std::vector<Bytes> rows;
};

// Fixes the offsets that the tests rely on: channels at 12, height at 14, width at 18, depth at
// 22, mode at 24 and the length of the mode data at 26. An optional table moves what follows it.
Bytes psd_file(const PsdSpec& s) {
  Bytes b = {'8', 'B', 'P', 'S'};
  put16(b, static_cast<uint32_t>(s.version));
  b.insert(b.end(), 6, 0);
  put16(b, static_cast<uint32_t>(s.channels));
  put32(b, static_cast<uint32_t>(s.height));
  put32(b, static_cast<uint32_t>(s.width));
  put16(b, static_cast<uint32_t>(s.depth));
  put16(b, static_cast<uint32_t>(s.mode));
  put32(b, static_cast<uint32_t>(s.mode_data.size()));
  b.insert(b.end(), s.mode_data.begin(), s.mode_data.end());
  put32(b, 4);  // image resources of four bytes, skipped
  b.insert(b.end(), {'x', 'x', 'x', 'x'});
  // The layer section is empty too, so the compression word comes right after this length.
  put32(b, 0);
  put16(b, static_cast<uint32_t>(s.compression));
  // The counts of the whole file stand together before any packed data. They come from rows alone,
  // so the caller must supply channels x height rows in channel order for the table to agree with
  // the header.
  if (s.compression == 1) {
    for (const Bytes& r : s.rows) put16(b, static_cast<uint32_t>(r.size()));
  }
  for (const Bytes& r : s.rows) b.insert(b.end(), r.begin(), r.end());
  return b;
}

// A raw row packed as one literal run per row.
Bytes literal(const Bytes& row) {
  // A flag n below 128 announces n + 1 literal bytes, so {10, 20} becomes {1, 10, 20}. This works
  // for rows of 1 to 128 bytes: 129 bytes would give 128, the no-op flag.
  Bytes b = {static_cast<uint8_t>(row.size() - 1)};
  b.insert(b.end(), row.begin(), row.end());
  return b;
}

// Returns 0 or the reader's negative error code. Picture and bit depth are fetched while the
// handle still exists, and the handle is deleted before returning, so callers have nothing to
// release.
int decode(const Bytes& file, testsupport::Picture* out = nullptr, int* bits = nullptr) {
  int h = IMG_decompress_bitmap_mem_len(file.data(), static_cast<uint32_t>(file.size()), 0);
  // There is no handle to delete here, and out and bits keep their old contents. Callers that go
  // on to look at pixels therefore assert on the result first.
  if (h < 0) return h;
  if (out) testsupport::picture_of_handle(h, out);
  if (bits) {
    int32_t w = 0, ht = 0, b = 0;
    IMG_bitmap_info(h, &w, &ht, &b);
    *bits = b;
  }
  IMG_delete_bitmap(h);
  return 0;
}

// Pixels are three bytes each, red first, in rows without padding, so pixel (x, y) starts at 3 *
// (y * width + x). The result reads as 0xRRGGBB; x and y are not checked against the picture.
uint32_t rgb_at(const testsupport::Picture& p, int x, int y = 0) {
  const uint8_t* q = p.pixels.data() + 3 * (static_cast<size_t>(y) * p.width + x);
  return static_cast<uint32_t>(q[0] << 16 | q[1] << 8 | q[2]);
}

// The TIFF reader's CIELab conversion of L (0..255) and signed a*, b*.
uint32_t lab_colour(int l, int a, int b) {
  // The casts keep a negative a or b as its two's complement byte: -38 is passed as 218.
  const uint8_t lab[3] = {static_cast<uint8_t>(l), static_cast<uint8_t>(static_cast<int8_t>(a)),
                          static_cast<uint8_t>(static_cast<int8_t>(b))};
  uint8_t bgr[3];
  // The conversion delivers blue first, so the bytes are swapped round below to match rgb_at.
  imgkit::lab_to_bgr(lab, bgr);
  return static_cast<uint32_t>(bgr[2] << 16 | bgr[1] << 8 | bgr[0]);
}

// Each case is decoded raw and again run-length packed against the same expected colours, so the
// compression must not influence the conversion.
TEST(Psd, EachModeConvertsItsChannels) {
  // The table is planar, 256 reds, then 256 greens, then 256 blues, which puts the levels of one
  // entry 256 bytes apart. Entry 0 stays black for the second pixel of the indexed case.
  Bytes palette(768, 0);
  palette[7] = 0x11;        // entry 7: red
  palette[256 + 7] = 0x22;  // green
  palette[512 + 7] = 0x33;  // blue
  // Both pixels of the default 2 x 1 picture are checked through first and second; bits is the
  // depth of the decoded bitmap, not of the file. In the integer CMYK case 200 * 128 / 255 is 100,
  // 100 gives 50 and 50 gives 25, hence 0x643219. In the Lab case the stored 150 and 90 stand for
  // 22 and -38.
  struct Case {
    const char* what;
    int mode, channels, depth;
    std::vector<Bytes> rows;
    int bits;
    uint32_t first, second;
  } cases[] = {
      {"RGB: red is channel 0, blue channel 2", 3, 3, 8, {{10, 20}, {30, 40}, {50, 60}}, 24, 0x0A1E32, 0x14283C},
      {"RGB with alpha: the fourth channel is not read", 3, 4, 8, {{1, 2}, {3, 4}, {5, 6}, {0, 0}}, 24, 0x010305,
       0x020406},
      {"CMYK: stored inverted, colour = ink x black / 255", 4, 4, 8, {{255, 255}, {255, 128}, {255, 255}, {255, 0}},
       24, 0xFFFFFF, 0x000000},
      {"CMYK: integer products", 4, 5, 8, {{200, 1}, {100, 2}, {50, 3}, {128, 255}, {0, 0}}, 24,
       (200 * 128 / 255) << 16 | (100 * 128 / 255) << 8 | 50 * 128 / 255, 0x010203},
      {"Lab: a and b offset by 128, through the TIFF reader's conversion", 9, 3, 8,
       {{255, 100}, {128, 150}, {128, 90}}, 24, lab_colour(255, 0, 0), lab_colour(100, 22, -38)},
      {"grey", 1, 1, 8, {{0, 200}}, 8, 0x000000, 0xC8C8C8},
      {"grey, 16 bits: the high byte", 1, 2, 16, {{0x12, 0xFF, 0xAB, 0x01}, {0, 0, 0, 0}}, 8, 0x121212, 0xABABAB},
      {"RGB, 16 bits", 3, 3, 16, {{1, 9, 2, 9}, {3, 9, 4, 9}, {5, 9, 6, 9}}, 24, 0x010305, 0x020406},
      {"indexed: planar table", 2, 1, 8, {{7, 0}}, 8, 0x112233, 0x000000},
      {"bitmap: a set bit is black", 0, 1, 1, {{0x40}}, 1, 0xFFFFFF, 0x000000},
  };
  for (const Case& c : cases) {
    for (int compression : {0, 1}) {
      SCOPED_TRACE(std::string(c.what) + (compression ? ", run-length" : ", raw"));
      PsdSpec s;
      s.mode = c.mode;
      s.channels = c.channels;
      s.depth = c.depth;
      if (c.mode == 2) s.mode_data = palette;
      s.compression = compression;
      s.rows = c.rows;
      if (compression) {
        // Packs the copy held by the spec, so the table of cases is unchanged. A 16-bit row of two
        // pixels has four bytes and gets flag 3.
        for (Bytes& r : s.rows) r = literal(r);
      }
      testsupport::Picture p;
      int bits = 0;
      // A failed decode leaves p empty and rgb_at would index into nothing, so the test stops
      // here; the trace names the case and the compression.
      ASSERT_EQ(decode(psd_file(s), &p, &bits), 0);
      EXPECT_EQ(bits, c.bits);
      EXPECT_EQ(rgb_at(p, 0), c.first);
      EXPECT_EQ(rgb_at(p, 1), c.second);
    }
  }
}

TEST(Psd, TheRunLengthTableCoversEveryChannelOfTheFile) {
  // RGB with alpha and a spot channel, two rows: the table holds 5 x 2 counts, all of which
  // lie before the first row's data.
  PsdSpec s;
  s.channels = 5;
  s.height = 2;
  s.compression = 1;
  for (int c = 0; c < 5; ++c) {
    // The first byte encodes channel and row as 16 * c + r, so a misplaced row shows in the
    // colour: channels 0, 1 and 2 give 0x001020 in row 0 and 0x011121 in row 1. A table sized for
    // three channels would take 12 bytes instead of 20 and read the last four counts as pixel
    // data.
    for (int r = 0; r < 2; ++r) s.rows.push_back(literal({static_cast<uint8_t>(16 * c + r), 0x77}));
  }
  testsupport::Picture p;
  ASSERT_EQ(decode(psd_file(s), &p), 0);
  EXPECT_EQ(rgb_at(p, 0, 0), 0x001020u);
  EXPECT_EQ(rgb_at(p, 0, 1), 0x011121u);
  EXPECT_EQ(rgb_at(p, 1, 1), 0x777777u);
}

TEST(Psd, RunLengthRowsStopAtTheirEnd) {
  // Grey, 3 pixels a row. Row 0 is a run of 128 bytes: it fills its 3 pixels and no more (the
  // rest would overrun the row). Row 1 begins with the no-op flag 128, then a literal whose
  // count runs past its data: the data present are taken, the rest is zero.
  PsdSpec s;
  s.mode = 1;
  s.channels = 1;
  s.width = 3;
  s.height = 3;
  s.compression = 1;
  // A flag above 128 repeats the next byte 257 - flag times: 0x81 means 128 times, 0xFE three
  // times. 0x7F promises 128 literals where only 5 and 6 exist. In the last row the literal 1, 2,
  // 3 already fills the width, so the run of 4s has no place left.
  s.rows = {{0x81, 9}, {0x80, 0x7F, 5, 6}, {0x02, 1, 2, 3, 0xFE, 4}};
  testsupport::Picture p;
  ASSERT_EQ(decode(psd_file(s), &p), 0);
  EXPECT_EQ(rgb_at(p, 2, 0), 0x090909u);
  EXPECT_EQ(rgb_at(p, 0, 1), 0x050505u);
  EXPECT_EQ(rgb_at(p, 1, 1), 0x060606u);
  // The missing pixel must be zero, neither the 9 of the row above nor the first packed byte of
  // the row below.
  EXPECT_EQ(rgb_at(p, 2, 1), 0x000000u);
  EXPECT_EQ(rgb_at(p, 2, 2), 0x030303u) << "bytes beyond a full row are dropped";
}

TEST(Psd, HostileHeadersAreRefusedBeforeAnythingIsDelivered) {
  // mode_data is a count of zero bytes, not their content; the indexed case with 12 falls short of
  // the 768 that a table needs. The last case wants 0 and so shows that the same set-up can
  // decode.
  struct Case {
    const char* what;
    int version, mode, channels, depth;
    size_t mode_data;
    int compression;
    int want;
  } cases[] = {
      {"the large-document version", 2, 3, 3, 8, 0, 0, IMG_ERR_HEADER},
      {"depth 2", 1, 1, 1, 2, 0, 0, IMG_ERR_HEADER},
      {"depth 32", 1, 3, 3, 32, 0, 0, IMG_ERR_HEADER},
      {"bitmap at 8 bits", 1, 0, 1, 8, 0, 0, IMG_ERR_HEADER},
      {"grey at 1 bit", 1, 1, 1, 1, 0, 0, IMG_ERR_HEADER},
      {"indexed at 16 bits", 1, 2, 1, 16, 768, 0, IMG_ERR_HEADER},
      {"mode 5", 1, 5, 3, 8, 0, 0, IMG_ERR_HEADER},
      {"RGB with two channels", 1, 3, 2, 8, 0, 0, IMG_ERR_HEADER},
      {"CMYK with three", 1, 4, 3, 8, 0, 0, IMG_ERR_HEADER},
      {"no channels", 1, 1, 0, 8, 0, 0, IMG_ERR_HEADER},
      {"indexed without its table", 1, 2, 1, 8, 12, 0, IMG_ERR_HEADER},
      {"zip compression", 1, 1, 1, 8, 0, 2, IMG_ERR_HEADER},
      {"multichannel reads its first channel", 1, 7, 2, 8, 0, 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    PsdSpec s;
    s.version = c.version;
    s.mode = c.mode;
    s.channels = c.channels;
    s.depth = c.depth;
    s.mode_data.assign(c.mode_data, 0);
    s.compression = c.compression;
    // Eight bytes hold two pixels even at 32 bits, so a refusal comes from the header and not from
    // short data. The minimum of one row covers the case that declares no channels.
    s.rows.assign(static_cast<size_t>(std::max(c.channels, 1)), Bytes(8, 0));
    EXPECT_EQ(decode(psd_file(s)), c.want);
  }
  PsdSpec wide;
  // Three bytes for each of these pixels exceed 32 bits. The spec has no rows either, so the
  // header error shows that the size is judged before pixel data is missed.
  wide.width = 0x7FFFFFFF;
  EXPECT_EQ(decode(psd_file(wide)), IMG_ERR_HEADER);
  Bytes cut = psd_file(PsdSpec{});
  // Offsets 0 to 28 remain, which cuts the last byte of the mode data length at 26 to 29. The
  // fields before it are whole and valid, so the result is a read error and not a header error.
  cut.resize(29);
  EXPECT_EQ(decode(cut), IMG_ERR_READ);
}

TEST(Psd, RawRowsLongerThanTheReadBlockDecode) {
  PsdSpec s;
  s.mode = 1;
  s.channels = 1;
  s.width = 12000;
  s.height = 2;
  s.rows = {Bytes(12000, 0), Bytes(12000, 0)};
  // This is the last byte of the file, so a byte lost or shifted between two reads would miss it.
  // The same column of row 0 is checked for zero to catch mixed rows.
  s.rows[1][11999] = 0x42;
  testsupport::Picture p;
  ASSERT_EQ(decode(psd_file(s), &p), 0);
  EXPECT_EQ(rgb_at(p, 11999, 1), 0x424242u);
  EXPECT_EQ(rgb_at(p, 11999, 0), 0u);
}

TEST(Psd, HandMadeFilesSurviveCutsAndSmallReads) {
  PsdSpec rle;
  rle.height = 3;
  rle.compression = 1;
  // Flag 0xFF repeats its byte twice, exactly one row of the default width. Nine rows make three
  // channels of three rows, with values 0 to 2, 3 to 5 and 6 to 8.
  for (int i = 0; i < 9; ++i) rle.rows.push_back({0xFF, static_cast<uint8_t>(i)});
  PsdSpec bitmap;
  bitmap.mode = 0;
  bitmap.channels = 1;
  bitmap.depth = 1;
  bitmap.width = 13;
  bitmap.height = 4;
  // Thirteen pixels take two bytes and leave three unused low bits. 0x08 sets the last real pixel,
  // while 0xFF also sets the unused bits.
  bitmap.rows = {{0x80, 0x08}, {0x01, 0xFF}, {0xAA, 0x55}, {0xF0, 0x00}};
  for (const PsdSpec& s : {rle, bitmap}) {
    Bytes file = psd_file(s);
    EXPECT_TRUE(testsupport::truncation_sweep(file));
    EXPECT_TRUE(testsupport::slices_match_whole(file));
  }
}

// ---- Writer

Bytes save(const testsupport::TestDib& dib) {
  int handle = dib.make_handle();
  // A negative size is raised to 0, since the cast would otherwise turn it into an enormous
  // allocation.
  Bytes out(static_cast<size_t>(std::max(IMG_save_bitmap_size(handle, IMG_TYPE_PSD), 0)));
  int n = IMG_save_bitmap_mem_len(handle, out.data(), static_cast<uint32_t>(out.size()), IMG_TYPE_PSD);
  IMG_delete_bitmap(handle);
  // Keeps just the bytes written. A failed save gives an empty file, which the tests catch by
  // asserting on its size before they index it.
  out.resize(n > 0 ? static_cast<size_t>(n) : 0);
  return out;
}

// Reads n bytes, at most four, high byte first: 00 00 03 00 gives 768. The range at to at + n must
// lie inside b, as the index is not checked.
uint32_t be(const Bytes& b, size_t at, int n) {
  uint32_t v = 0;
  for (int i = 0; i < n; ++i) v = v << 8 | b[at + static_cast<size_t>(i)];
  return v;
}

TEST(PsdWriter, TrueColourGoesOutAsThreePlanesOfRedGreenBlue) {
  testsupport::TestDib dib(3, 2, 24);
  dib.set(0, 0, testsupport::rgb(1, 2, 3));
  dib.set(2, 1, testsupport::rgb(7, 8, 9));
  Bytes f = save(dib);
  // The header of 26 bytes, three empty length fields and the compression word make 40, then three
  // planes of 2 x 3 bytes follow without row padding: 58 in total.
  ASSERT_EQ(f.size(), 26u + 4 + 4 + 4 + 2 + 3 * 2 * 3);
  EXPECT_EQ(be(f, 12, 2), 3u) << "channels";
  EXPECT_EQ(be(f, 14, 4), 2u) << "height";
  EXPECT_EQ(be(f, 18, 4), 3u) << "width";
  EXPECT_EQ(be(f, 22, 2), 8u);
  EXPECT_EQ(be(f, 24, 2), 3u) << "RGB mode";
  const size_t data = 40;
  EXPECT_EQ((Bytes(f.begin() + data, f.end())),
            (Bytes{1, 0, 0, 0, 0, 7, 2, 0, 0, 0, 0, 8, 3, 0, 0, 0, 0, 9}));
}

TEST(PsdWriter, PaletteImagesReadBackWithTheirPaletteAndPixels) {
  for (int bits : {4, 8}) {
    SCOPED_TRACE(bits);
    testsupport::TestDib dib(5, 3, bits);
    // The casts wrap red and blue past 255, but green, 255 - i, differs for each entry, so a wrong
    // index cannot pass as the right colour.
    for (int i = 0; i < (1 << bits); ++i) dib.set_palette(i, static_cast<uint8_t>(i * 13), 255 - i, static_cast<uint8_t>(i * 7));
    for (int y = 0; y < 3; ++y) {
      for (int x = 0; x < 5; ++x) dib.set(x, y, static_cast<uint32_t>((x * 3 + y) % (1 << bits)));
    }
    Bytes f = save(dib);
    ASSERT_FALSE(f.empty());
    EXPECT_EQ(be(f, 24, 2), 2u) << "indexed mode";
    EXPECT_EQ(be(f, 26, 4), 768u);
    testsupport::Picture p;
    int read_bits = 0;
    ASSERT_EQ(decode(f, &p, &read_bits), 0);
    // The 4-bit image comes back with 8 bits too, because it is stored as an indexed file with a
    // full table of 256 entries.
    EXPECT_EQ(read_bits, 8);
    for (int y = 0; y < 3; ++y) {
      for (int x = 0; x < 5; ++x) EXPECT_EQ(rgb_at(p, x, y), dib.colour(x, y)) << x << "," << y;
    }
  }
}

TEST(PsdWriter, MonoImagesStoreTheirDarkerColourAsOneWhateverThePalette) {
  // The same picture with palette black, white and with white, black (as a decoded file may
  // leave it): both files hold a set bit where the picture is black and read back as it.
  for (bool white_first : {false, true}) {
    SCOPED_TRACE(white_first ? "white, black" : "black, white");
    struct Image {
      IMG_IMAGEHEADER header{};
      uint8_t rows[2][4] = {};
    } image;
    // The writer receives just the address of this header, so the palette it needs must follow it
    // in the same IMG_IMAGEHEADER.
    IMG_BITMAPINFOHEADER& h = image.header.bmi;
    h.biSize = 40;
    h.biWidth = 10;
    h.biHeight = 2;
    h.biPlanes = 1;
    h.biBitCount = 1;
    const uint8_t light = 255, dark = 0;
    image.header.palette[0] = IMG_RGBQUAD{white_first ? light : dark, white_first ? light : dark, white_first ? light : dark, 0};
    image.header.palette[1] = IMG_RGBQUAD{white_first ? dark : light, white_first ? dark : light, white_first ? dark : light, 0};
    // Black at (0, 0), (0, 1) and (9, 1), white elsewhere, in DIB bits of this palette.
    const uint8_t black_bits[2][2] = {{0x80, 0x00}, {0x80, 0x40}};
    for (int y = 0; y < 2; ++y) {
      for (int i = 0; i < 2; ++i) {
        // The inversion also sets the six unused bits of the second byte: 0x40 becomes 0xBF. The
        // stored bytes expected below have those bits clear.
        image.rows[y][i] = static_cast<uint8_t>(white_first ? black_bits[y][i] : ~black_bits[y][i]);
      }
    }
    auto fetch = [](void* context, uint8_t* buffer, int line, int bytes) {
      std::memcpy(buffer, static_cast<Image*>(context)->rows[line], static_cast<size_t>(bytes));
      return 0;
    };
    Bytes f(256);
    int n = IMGLOW_save_bitmap_mem_len(f.data(), static_cast<uint32_t>(f.size()), &h, IMG_TYPE_PSD, fetch, &image);
    ASSERT_EQ(n, 40 + 2 * 2);
    f.resize(static_cast<size_t>(n));
    EXPECT_EQ(be(f, 24, 2), 0u) << "bitmap mode";
    EXPECT_EQ(be(f, 22, 2), 1u);
    EXPECT_EQ((Bytes(f.begin() + 40, f.end())), (Bytes{0x80, 0x00, 0x80, 0x40}));
    testsupport::Picture p;
    ASSERT_EQ(decode(f, &p), 0);
    EXPECT_EQ(rgb_at(p, 0, 0), 0u);
    EXPECT_EQ(rgb_at(p, 1, 0), 0xFFFFFFu);
    EXPECT_EQ(rgb_at(p, 9, 1), 0u);
  }
}

}  // namespace
