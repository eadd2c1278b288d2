// X window dump and Sun raster rules other programs' files do not reach: pixel byte orders and
// masks, wide lines, planes, hostile depths and sizes, run-length edges, colour map bounds, and
// the writers' headers.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "imgkit.h"
#include "support/writer_image.h"
#include "support/decoder_checks.h"
#include "support/test_support.h"

namespace {

using Bytes = std::vector<uint8_t>;

// Checks how the library reads and writes X window dumps and Sun rasters, using small files built
// in memory. For reading, Xwd::bytes() or sun_file() lays out a header, colours and pixel data,
// and decode() turns the result into 0xRRGGBB values that a test compares with numbers worked out
// by hand. For writing, Image::save() produces a file whose header words are read with get32be(),
// and the file is then decoded again and compared with Image::shown(). The decoder and shown()
// must therefore agree on row order, top row first. The window name is the one piece of library
// state a test changes, and that test puts it back.
void put32be(Bytes& b, uint32_t v) {
  for (int s = 24; s >= 0; s -= 8) b.push_back(static_cast<uint8_t>(v >> s));
}
uint32_t get32be(const Bytes& b, size_t at) {
  // The first byte is widened to uint32_t because a byte of 128 or more shifted left by 24 would
  // not fit a signed int. There is no bounds check, so callers make sure the file is long enough
  // first.
  return uint32_t{b[at]} << 24 | b[at + 1] << 16 | b[at + 2] << 8 | b[at + 3];
}

// Decodes from memory; the picture's pixels as 0xRRGGBB, top row first.
int decode(const Bytes& file, std::vector<uint32_t>* pixels = nullptr, int* bits = nullptr) {
  // A negative handle is the library's error code and goes back unchanged, which lets the refusal
  // tests compare it with IMG_ERR_HEADER or IMG_ERR_READ.
  int h = IMG_decompress_bitmap_mem_len(file.data(), static_cast<uint32_t>(file.size()), 0);
  if (h < 0) return h;
  if (bits) {
    int32_t w, ht, b;
    IMG_bitmap_info(h, &w, &ht, &b);
    *bits = b;
  }
  testsupport::Picture p;
  bool ok = testsupport::picture_of_handle(h, &p);
  // The handle is released before ok is looked at, so a failed conversion does not leak the
  // bitmap. That failure returns -100, which keeps it apart from success.
  IMG_delete_bitmap(h);
  if (!ok) return -100;
  if (pixels) {
    pixels->clear();
    // Three bytes make one pixel, and writing the test as i + 2 < size keeps an empty picture from
    // wrapping below zero.
    for (size_t i = 0; i + 2 < p.pixels.size(); i += 3)
      pixels->push_back(uint32_t{p.pixels[i]} << 16 | p.pixels[i + 1] << 8 | p.pixels[i + 2]);
  }
  return 0;
}

// ---- X window dump ---------------------------------------------------------------------------

struct Xwd {
  // The header as 25 big-endian words: word i lands at byte 4 x i, so the fixed part is 100 bytes.
  // Tests overwrite single words after construction to make odd or broken headers.
  uint32_t f[25] = {};
  std::string name = "w";
  std::vector<std::vector<uint32_t>> colours;  // pixel, red, green, blue (16-bit)
  Bytes data;
  Xwd(int format, int depth, int width, int height, int bpp, int bytes_per_line) {
    f[1] = 7;
    f[2] = static_cast<uint32_t>(format);
    f[3] = static_cast<uint32_t>(depth);
    f[4] = static_cast<uint32_t>(width);
    f[5] = static_cast<uint32_t>(height);
    // 1 means the most significant byte comes first, 0 the least; the byte order cases set both.
    f[7] = 1;
    f[11] = static_cast<uint32_t>(bpp);
    f[12] = static_cast<uint32_t>(bytes_per_line);
  }
  Bytes bytes() const {
    Bytes b;
    uint32_t h[25];
    // Works on a copy, so bytes() can stay const and f keeps what the test put in it.
    std::memcpy(h, f, sizeof h);
    // A header size left at zero becomes the true one, the fixed part plus the name and its
    // closing zero: 102 for "w". A test that sets its own value, such as 99, keeps it. The colour
    // count has no such escape and is always taken from the list.
    if (!h[0]) h[0] = static_cast<uint32_t>(100 + name.size() + 1);
    h[19] = static_cast<uint32_t>(colours.size());
    for (uint32_t v : h) put32be(b, v);
    b.insert(b.end(), name.begin(), name.end());
    b.push_back(0);
    for (const auto& c : colours) {
      put32be(b, c[0]);
      // Each colour is 16 bits, high byte first. With the 4-byte pixel number before and two bytes
      // after, an entry takes 12 bytes.
      for (int k = 1; k <= 3; ++k) {
        b.push_back(static_cast<uint8_t>(c[k] >> 8));
        b.push_back(static_cast<uint8_t>(c[k]));
      }
      b.push_back(7);
      b.push_back(0);
    }
    b.insert(b.end(), data.begin(), data.end());
    return b;
  }
};

// Each case spells the same colour, 0x112233, in another layout. With blue in the high byte, the
// bytes 0, 0x33, 0x22, 0x11 make 0x00332211; mask 0xFF then picks red 0x11 and mask 0xFF0000 picks
// blue 0x33. Zero masks must act like the usual red-high ones.
TEST(Xwd, ColourPixelsFollowTheByteOrderAndTheMasks) {
  struct Case {
    const char* what;
    int bpp;
    uint32_t byte_order;
    uint32_t masks[3];
    Bytes pixel;
  } cases[] = {
      {"32 bits, most significant byte first", 32, 1, {0xFF0000, 0xFF00, 0xFF}, {0, 0x11, 0x22, 0x33}},
      {"32 bits, least significant byte first", 32, 0, {0xFF0000, 0xFF00, 0xFF}, {0x33, 0x22, 0x11, 0}},
      {"24 bits, most significant byte first", 24, 1, {0xFF0000, 0xFF00, 0xFF}, {0x11, 0x22, 0x33}},
      {"24 bits, least significant byte first", 24, 0, {0xFF0000, 0xFF00, 0xFF}, {0x33, 0x22, 0x11}},
      {"blue in the high byte", 32, 1, {0xFF, 0xFF00, 0xFF0000}, {0, 0x33, 0x22, 0x11}},
      {"masks left zero", 32, 1, {0, 0, 0}, {0, 0x11, 0x22, 0x33}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Xwd x(2, 24, 1, 1, c.bpp, c.bpp / 8);
    x.f[7] = c.byte_order;
    for (int k = 0; k < 3; ++k) x.f[14 + k] = c.masks[k];
    x.data = c.pixel;
    Bytes file = x.bytes();
    EXPECT_EQ(IMGLOW_get_filetype_mem_len(file.data(), static_cast<uint32_t>(file.size())), IMG_TYPE_XWD);
    std::vector<uint32_t> px;
    int bits;
    ASSERT_EQ(decode(file, &px, &bits), 0);
    EXPECT_EQ(bits, 24);
    EXPECT_EQ(px, (std::vector<uint32_t>{0x112233}));
  }
}

TEST(Xwd, PalettesTakeTheHighBytesAndLinesMayBeWiderThanTheBlock) {
  // An 8-bit dump with 256 colours (one beyond the palette, ignored) and lines of 12000 bytes.
  Xwd x(2, 8, 3, 2, 8, 12000);
  // The low byte of red is 0xFF throughout, so taking the wrong half would show. Entry 1 is red
  // 0x01FF, green 0x10FF, blue 0xFE00, which gives 0x0110FE.
  for (uint32_t i = 0; i < 256; ++i) x.colours.push_back({i, i * 256 + 0xFF, 0x10FF, 0xFF00 - i * 256});
  x.colours.push_back({300, 0xFFFF, 0xFFFF, 0xFFFF});
  x.data.assign(24000, 0xEE);
  x.data[0] = 1;
  x.data[1] = 2;
  x.data[2] = 255;
  // The first byte of the second row. The two pixels after it keep the 0xEE fill, hence the
  // repeated 0xEE1011.
  x.data[12000] = 0;
  std::vector<uint32_t> px;
  ASSERT_EQ(decode(x.bytes(), &px), 0);
  EXPECT_EQ(px, (std::vector<uint32_t>{0x0110FE, 0x0210FD, 0xFF1000, 0x0010FF, 0xEE1011, 0xEE1011}));
  // Without colours: black and white, or a grey ramp.
  Xwd mono(2, 1, 2, 1, 1, 1);
  // 0x40 is 01 in its top two bits: the first pixel is 0, black, and the second is 1, white.
  mono.data = {0x40};
  ASSERT_EQ(decode(mono.bytes(), &px), 0);
  EXPECT_EQ(px, (std::vector<uint32_t>{0, 0xFFFFFF}));
}

TEST(Xwd, XyPixmapPlanesGiveTheMostSignificantBitFirst) {
  // Two pixels, two rows: plane k of row y at (k x 2 + y) x 2 bytes.
  Xwd x(1, 8, 2, 2, 8, 2);
  // i x 257 puts i in both bytes, so the decoded grey level equals the pixel value.
  for (uint32_t i = 0; i < 256; ++i) x.colours.push_back({i, i * 257, i * 257, i * 257});
  x.data.assign(8 * 2 * 2, 0);
  x.data[0] = 0x80;             // plane 0, row 0: pixel 0
  x.data[2 * (2 * 7 + 1)] = 0xC0;  // plane 7, row 1: both pixels
  // Plane k carries bit 7 - k, so plane 3 adds 0x10 and plane 7 adds 0x01. The last pixel has
  // both, giving 0x11, while its left neighbour has only 0x01.
  x.data[2 * (2 * 3 + 1)] = 0x40;  // plane 3, row 1: pixel 1
  std::vector<uint32_t> px;
  int bits;
  ASSERT_EQ(decode(x.bytes(), &px, &bits), 0);
  EXPECT_EQ(bits, 8);
  EXPECT_EQ(px, (std::vector<uint32_t>{0x808080, 0, 0x010101, 0x111111}));
}

TEST(Xwd, DepthsWeDoNotConvertAndShortFilesAreRefused) {
  struct Case {
    const char* what;
    int format, depth, bpp, bytes_per_line;
    // The defaults are a valid version and a header size that bytes() fills in, so a row names
    // only the values it is about.
    uint32_t version = 7, header_size = 0;
    int want = IMG_ERR_HEADER;
  } cases[] = {
      {"depth 16", 2, 16, 16, 2},
      {"depth 32", 2, 32, 32, 4},
      {"24 bits in 16", 2, 24, 16, 2},
      {"8 bits in 16", 2, 8, 16, 2},
      {"an XY pixmap of depth 4", 1, 4, 4, 1},
      {"a bitmap format of depth 8", 0, 8, 8, 1},
      {"lines shorter than their pixels", 2, 24, 32, 3},
      {"a header size below 100", 2, 8, 8, 4, 7, 99},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Xwd x(c.format, c.depth, 1, 1, c.bpp, c.bytes_per_line);
    x.f[1] = c.version;
    x.f[0] = c.header_size;
    // 64 bytes are more than any of these one-pixel pictures needs, so the refusal comes from the
    // header and not from missing data.
    x.data.assign(64, 0);
    EXPECT_EQ(decode(x.bytes()), c.want);
  }
  Xwd x(2, 8, 2, 2, 8, 2);
  x.colours.push_back({0, 0, 0, 0});
  x.data = {1, 2, 3, 4};
  EXPECT_TRUE(testsupport::truncation_sweep(x.bytes()));
  EXPECT_TRUE(testsupport::slices_match_whole(x.bytes()));
  Xwd planes(1, 8, 9, 2, 8, 2);
  // Nine pixels need two bytes a row, so eight planes of two rows take 8 x 2 x 2 = 32 bytes.
  planes.data.assign(32, 0x5A);
  EXPECT_TRUE(testsupport::truncation_sweep(planes.bytes()));
  Xwd colour(2, 24, 2, 2, 32, 8);
  colour.data.assign(16, 0x77);
  EXPECT_TRUE(testsupport::truncation_sweep(colour.bytes()));
}

// An image header and rows handed straight to a writer.
struct Image : testsupport::WriterImage {
  using WriterImage::WriterImage;
  Bytes save(int code) {
    Bytes out;
    // The size allows for pixels growing on the way out, as 24 bits become 32 in a window dump,
    // and 4096 covers the largest header and colour map here: 110 + 256 x 12 = 3182 bytes.
    int n = write(code, 4 * rows.size() + 4096, &out);
    EXPECT_GT(n, 0);
    return out;
  }
  // What the image shows, 0xRRGGBB, top row first.
  std::vector<uint32_t> shown() const {
    std::vector<uint32_t> px;
    const IMG_BITMAPINFOHEADER& bmi = header.bmi;
    const int bits = bmi.biBitCount;
    for (int y = 0; y < bmi.biHeight; ++y) {
      const uint8_t* row = rows.data() + static_cast<size_t>(y) * row_bytes;
      for (int x = 0; x < bmi.biWidth; ++x) {
        if (bits == 24) {
          // Rows hold blue, green, red, so the bytes are taken in reverse.
          px.push_back(uint32_t{row[3 * x + 2]} << 16 | row[3 * x + 1] << 8 | row[3 * x]);
          continue;
        }
        // Pixels are packed from the high bits down. At 4 bits, x = 1 reads byte 0 with shift 8 -
        // 4 - 4 = 0, the low half; at 1 bit, x = 9 reads byte 1 with shift 6. At 8 bits the shift
        // is always 0.
        int index = (row[x * bits / 8] >> (8 - bits - (x * bits) % 8)) & ((1 << bits) - 1);
        const IMG_RGBQUAD& q = header.palette[index];
        px.push_back(uint32_t{q.rgbRed} << 16 | q.rgbGreen << 8 | q.rgbBlue);
      }
    }
    return px;
  }
};

TEST(XwdWriter, HeadersOtherReadersTakeAndEveryDepthReadsBack) {
  struct Case {
    int bits;
    uint32_t format, visual, bits_per_rgb, bpp, masks[3];
  } cases[] = {
      {1, 1, 0, 1, 1, {0, 0, 0}},
      {4, 2, 3, 4, 4, {0, 0, 0}},
      {8, 2, 3, 8, 8, {0, 0, 0}},
      {24, 2, 4, 8, 32, {0xFF0000, 0xFF00, 0xFF}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.bits);
    Image image(3, 2, c.bits);
    // The name belongs to the library and not to an image, so the old one is kept and put back
    // right after saving, before any ASSERT can leave the test early.
    char name[200], date[40];
    IMGLOW_get_bitmap_name(name, date);
    IMGLOW_set_bitmap_name("a picture", nullptr);  // the window name
    Bytes f = image.save(IMG_TYPE_XWD);
    IMGLOW_set_bitmap_name(name, nullptr);
    ASSERT_GT(f.size(), 110u);
    // "a picture" is nine characters and a closing zero, so the colours start at byte 110.
    EXPECT_EQ(get32be(f, 0), 100u + 10);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(f.data() + 100)), "a picture");
    // Byte offsets here are four times the word indexes in Xwd::f: 44 is f[11], bits per pixel,
    // and 56 to 64 are the three masks.
    EXPECT_EQ((std::vector<uint32_t>{get32be(f, 8), get32be(f, 12), get32be(f, 44), get32be(f, 52),
                                     get32be(f, 56), get32be(f, 60), get32be(f, 64), get32be(f, 68)}),
              (std::vector<uint32_t>{c.format, static_cast<uint32_t>(c.bits), c.bpp, c.visual, c.masks[0],
                                     c.masks[1], c.masks[2], c.bits_per_rgb}));
    const uint32_t colours = c.bits == 24 ? 0 : 1u << c.bits;
    EXPECT_EQ(get32be(f, 76), colours);
    const size_t data = 110 + 12 * size_t{colours};
    if (c.bits == 24) {
      EXPECT_EQ(get32be(f, 48), 12u) << "bytes per line";
      const uint8_t* p = image.rows.data();
      // Each pixel goes out as a zero byte, then red, green, blue, while the image row holds blue
      // first.
      EXPECT_EQ((Bytes{f[data], f[data + 1], f[data + 2], f[data + 3]}), (Bytes{0, p[2], p[1], p[0]}));
    } else {
      // Colour values fill both bytes: red of entry 1 is 3 x 257.
      EXPECT_EQ((Bytes{f[110 + 12 + 4], f[110 + 12 + 5]}), (Bytes{3, 3}));
    }
    // Ties the length to the header: two rows of the stated line size and nothing after them.
    EXPECT_EQ(f.size(), data + 2 * size_t{get32be(f, 48)});
    std::vector<uint32_t> px;
    ASSERT_EQ(decode(f, &px), 0);
    EXPECT_EQ(px, image.shown());
  }
}

// ---- Sun raster ------------------------------------------------------------------------------

Bytes sun_file(int width, int height, int depth, int type, int map_type, const Bytes& map, const Bytes& data) {
  Bytes b;
  // Eight words make a 32-byte header, so the map starts at byte 32 and the pixels right after it.
  // The stated lengths follow the real sizes; a test wanting a false one patches the bytes
  // afterwards.
  for (uint32_t v : {0x59A66A95u, static_cast<uint32_t>(width), static_cast<uint32_t>(height),
                     static_cast<uint32_t>(depth), static_cast<uint32_t>(data.size()), static_cast<uint32_t>(type),
                     static_cast<uint32_t>(map_type), static_cast<uint32_t>(map.size())})
    put32be(b, v);
  b.insert(b.end(), map.begin(), map.end());
  b.insert(b.end(), data.begin(), data.end());
  return b;
}

// Rows of three pixels are padded to four bytes, and runs count the padding too. In the second
// case 0x80 5 9 gives six nines: four fill the first row with its pad, two start the next, then 1
// is the last pixel and 2 is padding.
TEST(Sun, RunLengthCodesAndRunsAcrossRows) {
  struct Case {
    const char* what;
    Bytes data;
    std::vector<uint32_t> grey;  // levels, top row first (3 x 2 pixels, 4-byte rows)
  } cases[] = {
      {"0x80 3 v is four bytes v, 0x80 0 one 0x80", {0x80, 3, 0x41, 0x80, 0, 5, 6, 7}, {0x41, 0x41, 0x41, 0x80, 5, 6}},
      {"a run goes on into the next row", {0x80, 5, 9, 1, 2}, {9, 9, 9, 9, 9, 1}},
      {"one run covers both rows", {0x80, 7, 3}, {3, 3, 3, 3, 3, 3}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Bytes file = sun_file(3, 2, 8, 2, 0, {}, c.data);
    std::vector<uint32_t> px, want;
    for (uint32_t g : c.grey) want.push_back(g * 0x010101);
    ASSERT_EQ(decode(file, &px), 0);
    EXPECT_EQ(px, want);
    EXPECT_TRUE(testsupport::slices_match_whole(file));
    EXPECT_TRUE(testsupport::truncation_sweep(file));
  }
}

TEST(Sun, PixelLayoutsAndColourMaps) {
  std::vector<uint32_t> px;
  // Seven pixels wide: bytes 4 to 7 read 0, 0, 0, 7 as a window dump's version does.
  Bytes seven = sun_file(7, 1, 8, 1, 0, {}, Bytes(8, 2));
  EXPECT_EQ(IMGLOW_get_filetype_mem_len(seven.data(), static_cast<uint32_t>(seven.size())), IMG_TYPE_SUN);
  ASSERT_EQ(decode(seven, &px), 0);
  EXPECT_EQ(px, std::vector<uint32_t>(7, 0x020202));
  // One pixel wide, one bit deep: rows of two bytes; set bits are black without a map.
  ASSERT_EQ(decode(sun_file(1, 2, 1, 1, 0, {}, {0x80, 0xFF, 0x00, 0xFF}), &px), 0);
  EXPECT_EQ(px, (std::vector<uint32_t>{0, 0xFFFFFF}));
  struct Case {
    const char* what;
    int depth, type;
    Bytes data;
  } colour[] = {
      {"24 bits blue first", 24, 1, {0x33, 0x22, 0x11, 0}},
      {"24 bits red first (RGB type)", 24, 3, {0x11, 0x22, 0x33, 0}},
      {"24 bits run-length, blue first", 24, 2, {0x33, 0x22, 0x11, 0}},
      {"32 bits: pad, blue, green, red", 32, 1, {0xAA, 0x33, 0x22, 0x11}},
      {"32 bits RGB type: pad, red, green, blue", 32, 3, {0xAA, 0x11, 0x22, 0x33}},
  };
  // The run-length case contains no 0x80, so its coded bytes equal the plain ones and only the
  // channel order is tested. The fourth byte of the 24-bit cases pads the row to an even length.
  for (const Case& c : colour) {
    SCOPED_TRACE(c.what);
    int bits;
    ASSERT_EQ(decode(sun_file(1, 1, c.depth, c.type, 0, {}, c.data), &px, &bits), 0);
    EXPECT_EQ(bits, 24);
    EXPECT_EQ(px, (std::vector<uint32_t>{0x112233}));
  }
  // A map of planes gives at most what the depth holds: 300 entries for 8 bits give the first
  // 256 of each plane, 2 entries leave the rest black; a 24-bit file's map is passed over, and
  // so is a raw map.
  Bytes big_map(900);
  // Each plane is 300 long and starts 0x40 higher than the one before, wrapping at 256. Entry 255
  // is therefore 0xFF, 0x3F, 0x7F, which comes out right only if planes are stepped by a third of
  // the map length and not by 256.
  for (size_t i = 0; i < 900; ++i) big_map[i] = static_cast<uint8_t>(i / 300 * 0x40 + i % 300);
  ASSERT_EQ(decode(sun_file(2, 1, 8, 1, 1, big_map, {255, 7}), &px), 0);
  EXPECT_EQ(px, (std::vector<uint32_t>{0xFF3F7F, 0x074787}));
  // Two entries per plane: entry 1 is 20, 40, 60, or 0x14283C, and pixel 2 lies past the map.
  ASSERT_EQ(decode(sun_file(2, 1, 8, 1, 1, {10, 20, 30, 40, 50, 60}, {1, 2}), &px), 0);
  EXPECT_EQ(px, (std::vector<uint32_t>{0x14283C, 0}));
  ASSERT_EQ(decode(sun_file(1, 1, 24, 1, 1, {1, 2, 3}, {0x33, 0x22, 0x11, 0}), &px), 0);
  EXPECT_EQ(px, (std::vector<uint32_t>{0x112233}));
  ASSERT_EQ(decode(sun_file(1, 1, 8, 1, 2, {1, 2, 3, 4}, {9, 0}), &px), 0);
  EXPECT_EQ(px, (std::vector<uint32_t>{0x090909}));
}

// Bad header values give IMG_ERR_HEADER, and data that runs out gives IMG_ERR_READ. The 4 x 2
// picture needs eight bytes but has five, and the cut run has its count but no value.
TEST(Sun, HostileHeadersAndShortFilesAreRefused) {
  struct Case {
    const char* what;
    Bytes file;
    int want;
  } cases[] = {
      {"depth 16", sun_file(1, 1, 16, 1, 0, {}, {0, 0}), IMG_ERR_HEADER},
      {"depth 2", sun_file(1, 1, 2, 1, 0, {}, {0, 0}), IMG_ERR_HEADER},
      {"width 0", sun_file(0, 1, 8, 1, 0, {}, {0, 0}), IMG_ERR_HEADER},
      {"no rows after the map", sun_file(1, 1, 8, 1, 1, {1, 2, 3}, {}), IMG_ERR_READ},
      {"rows cut short", sun_file(4, 2, 8, 1, 0, {}, {1, 2, 3, 4, 5}), IMG_ERR_READ},
      {"a run cut short", sun_file(4, 1, 8, 2, 0, {}, {0x80, 2}), IMG_ERR_READ},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(decode(c.file), c.want);
  }
  // A huge map length must not be read into memory or allocate.
  Bytes huge = sun_file(1, 1, 8, 1, 1, {}, {0, 0});
  // Byte 28 is the top byte of the map length, so the length becomes 0x7F000000 in a file of 34
  // bytes.
  huge[28] = 0x7F;
  EXPECT_EQ(decode(huge), IMG_ERR_READ);
  // Five pixels pad to six bytes, so three rows take 18; the map is three planes of 256.
  EXPECT_TRUE(testsupport::truncation_sweep(sun_file(5, 3, 8, 1, 1, Bytes(768, 9), Bytes(18, 4))));
  EXPECT_TRUE(testsupport::truncation_sweep(sun_file(5, 3, 32, 3, 0, {}, Bytes(60, 4))));
}

TEST(SunWriter, DepthsMapsAndTheMonoMapsBlackFirst) {
  // A 4-bit image: depth 8, a 768-byte map, one byte a pixel.
  Image four(3, 2, 4);
  Bytes f = four.save(IMG_TYPE_SUN);
  // Words from byte 12: depth, data length, type, map type, map length. Three pixels pad to four
  // bytes, so two rows give a data length of 8.
  EXPECT_EQ((std::vector<uint32_t>{get32be(f, 12), get32be(f, 16), get32be(f, 20), get32be(f, 24), get32be(f, 28)}),
            (std::vector<uint32_t>{8, 8, 1, 1, 768}));
  // Pixels start after the header and map. Each packed byte becomes two, high half first.
  EXPECT_EQ((Bytes{f[32 + 768], f[32 + 769], f[32 + 770]}),
            (Bytes{static_cast<uint8_t>(four.rows[0] >> 4), static_cast<uint8_t>(four.rows[0] & 15),
                   static_cast<uint8_t>(four.rows[1] >> 4)}));
  for (int bits : {1, 4, 8, 24}) {
    SCOPED_TRACE(bits);
    // Seven is odd, so 8-bit rows (7 bytes) and 24-bit rows (21 bytes) both need a pad byte in the
    // file.
    Image image(7, 3, bits);
    if (bits == 1) {
      image.header.palette[0] = IMG_RGBQUAD{0, 0, 0, 0};
      image.header.palette[1] = IMG_RGBQUAD{255, 255, 255, 0};
    }
    std::vector<uint32_t> px;
    ASSERT_EQ(decode(image.save(IMG_TYPE_SUN), &px), 0);
    EXPECT_EQ(px, image.shown());
  }
  // White first: the file's map is black then white, so the bits go out inverted and the
  // picture reads back the same.
  Image mono(9, 2, 1);
  mono.header.palette[0] = IMG_RGBQUAD{255, 255, 255, 0};
  mono.header.palette[1] = IMG_RGBQUAD{0, 0, 0, 0};
  Bytes m = mono.save(IMG_TYPE_SUN);
  // The map is stored by planes: black and white for red, then for green, then for blue, six bytes
  // in all.
  EXPECT_EQ((Bytes{m[32], m[33], m[34], m[35], m[36], m[37]}), (Bytes{0, 255, 0, 255, 0, 255}));
  // The pixels begin at 32 + 6 = 38. All eight bits of this byte are pixels, since the image is
  // nine wide, so it can be compared whole; the cast drops the high bits that ~ sets on the
  // promoted int.
  EXPECT_EQ(m[38], static_cast<uint8_t>(~mono.rows[0]));
  std::vector<uint32_t> px;
  ASSERT_EQ(decode(m, &px), 0);
  EXPECT_EQ(px, mono.shown());
}

}  // namespace
