// Targa rules other programs' files do not reach: packets that run on past a row, hostile
// depths, truncation, wide rows, the grey writer's palette, JPEG inside a Targa.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "imgkit.h"
#include "support/test_support.h"

namespace {

using Bytes = std::vector<uint8_t>;

// The defaults give an uncompressed 2 x 2 picture at 24 bits with the bottom row stored first,
// which needs 12 bytes of data. As the fields are copied unchecked, a test can declare depths or
// lengths that do not suit the data.
struct TgaSpec {
  int id_length = 0, map_type = 0, image_type = 2;
  int map_first = 0, map_length = 0, map_bits = 0;
  int width = 2, height = 2, depth = 24, descriptor = 0;
  Bytes map, data;
};

// Builds the 18-byte header with 16-bit fields low byte first, so a width of 4000 (0x0FA0) is
// stored as A0 0F. Identification, colour map and pixel data follow in that order.
Bytes tga_file(const TgaSpec& s) {
  Bytes b = {static_cast<uint8_t>(s.id_length), static_cast<uint8_t>(s.map_type), static_cast<uint8_t>(s.image_type),
             static_cast<uint8_t>(s.map_first), static_cast<uint8_t>(s.map_first >> 8),
             static_cast<uint8_t>(s.map_length), static_cast<uint8_t>(s.map_length >> 8),
             static_cast<uint8_t>(s.map_bits), 0, 0, 0, 0,
             static_cast<uint8_t>(s.width), static_cast<uint8_t>(s.width >> 8),
             static_cast<uint8_t>(s.height), static_cast<uint8_t>(s.height >> 8),
             static_cast<uint8_t>(s.depth), static_cast<uint8_t>(s.descriptor)};
  // The filler must be as long as byte 0 declares, or the reader would look for the map and the
  // pixels in the wrong place.
  for (int i = 0; i < s.id_length; ++i) b.push_back('i');
  for (uint8_t v : s.map) b.push_back(v);
  for (uint8_t v : s.data) b.push_back(v);
  return b;
}

// Returns the negative error code before touching out, otherwise 0. The picture is taken before
// the handle is deleted, and one Picture may be passed to several calls in turn.
int decode(const Bytes& file, testsupport::Picture* out = nullptr) {
  int h = IMG_decompress_bitmap_mem_len(file.data(), static_cast<uint32_t>(file.size()), 0);
  if (h < 0) return h;
  if (out) testsupport::picture_of_handle(h, out);
  IMG_delete_bitmap(h);
  return 0;
}

// Here y counts from the top of the picture, whatever order the file stores its rows in. The
// result is 0xRRGGBB, while the file holds blue first.
uint32_t rgb_at(const testsupport::Picture& p, int x, int y) {
  const uint8_t* q = p.pixels.data() + 3 * (static_cast<size_t>(y) * p.width + x);
  return static_cast<uint32_t>(q[0] << 16 | q[1] << 8 | q[2]);
}

TEST(Targa, PacketsRunOnIntoTheNextRowsAndNeverPastTheBuffer) {
  // One run of 128 pixels over a 3 x 2 picture: rows fill from it, the rest is dropped.
  TgaSpec s;
  s.image_type = 10;
  s.width = 3;
  s.descriptor = 0x20;  // top row first
  // The top bit of a packet byte marks a run and the low seven bits hold the count less one, so
  // 0xFF is a run of 128. The colour 10, 20, 30 is blue, green, red and reads back as 0x1E140A.
  s.data = {0xFF, 10, 20, 30};
  testsupport::Picture p;
  ASSERT_EQ(decode(tga_file(s), &p), 0);
  EXPECT_EQ(rgb_at(p, 2, 1), 0x1E140Au);
  // A literal packet carrying over: 4 pixels for a 3-wide row, then a run for the rest.
  s.data = {0x03, 1, 1, 1, 2, 2, 2, 3, 3, 3, 4, 4, 4, 0x81, 5, 5, 5};
  // Packet 0x03 holds four literals: three fill the top row and the fourth starts the next. The
  // run 0x81 supplies the remaining two pixels.
  ASSERT_EQ(decode(tga_file(s), &p), 0);
  EXPECT_EQ(rgb_at(p, 0, 1), 0x040404u);
  EXPECT_EQ(rgb_at(p, 2, 1), 0x050505u);
}

TEST(Targa, HostileHeadersAndShortDataAreRefused) {
  // The 2 x 2 picture stays as it is, so the run-length cases need four pixels. 0x82 gives three,
  // and the next packet has one of its three colour bytes, hence the read error. 0x83 gives four
  // and ends with the file, which must succeed: the reader may not ask for more once the picture
  // is full.
  struct Case {
    const char* what;
    int image_type, depth, map_type, map_bits;
    Bytes data;
    int want;
  } cases[] = {
      {"depth 7", 2, 7, 0, 0, Bytes(12, 0), IMG_ERR_HEADER},
      {"depth 48", 2, 48, 0, 0, Bytes(24, 0), IMG_ERR_HEADER},
      {"colour-mapped 16-bit pixels", 1, 16, 1, 24, Bytes(8, 0), IMG_ERR_HEADER},
      {"map entries of 8 bits", 1, 8, 1, 8, Bytes(4, 0), IMG_ERR_HEADER},
      {"uncompressed, a row short", 2, 24, 0, 0, Bytes(9, 0), IMG_ERR_READ},
      {"run-length, the last packet cut", 10, 24, 0, 0, {0x82, 1, 2, 3, 0x80, 1}, IMG_ERR_READ},
      {"run-length ending in the file's last byte", 10, 24, 0, 0, {0x83, 1, 2, 3}, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TgaSpec s;
    s.image_type = c.image_type;
    s.depth = c.depth;
    s.map_type = c.map_type;
    s.map_bits = c.map_bits;
    if (c.map_type) {
      s.map_length = 2;
      s.map.assign(static_cast<size_t>(2 * (c.map_bits + 7) / 8), 0);
    }
    s.data = c.data;
    EXPECT_EQ(decode(tga_file(s)), c.want);
  }
}

TEST(Targa, FiveBitChannelsWidenByShiftingAndEightBitWithoutAMapIsGrey) {
  TgaSpec s;
  s.width = 1;
  s.height = 1;
  s.depth = 16;
  // Low byte first this is 0x7FFF, three channels of 31. Shifting left by three gives 248 (0xF8),
  // not the 255 that scaling would give.
  s.data = {0xFF, 0x7F};
  testsupport::Picture p;
  ASSERT_EQ(decode(tga_file(s), &p), 0);
  EXPECT_EQ(rgb_at(p, 0, 0), 0xF8F8F8u);

  // The spec is reused, so the picture remains one pixel; from here that pixel is an index into a
  // map of two 16-bit entries.
  s.image_type = 1;
  s.depth = 8;
  s.map_type = 1;
  s.map_bits = 16;
  s.map_length = 2;
  // Entry 1 is 0x001F, whose low five bits are blue, and it widens by the same shift to 0xF8.
  // Entry 0 is black, so a wrong index would show.
  s.map = {0, 0, 0x1F, 0x00};  // entry 1: blue 31
  s.data = {1};
  ASSERT_EQ(decode(tga_file(s), &p), 0);
  EXPECT_EQ(rgb_at(p, 0, 0), 0x0000F8u);

  // A fresh spec, so that no map is left over from the step before; the level 77 is 0x4D in each
  // channel.
  TgaSpec grey;
  grey.image_type = 3;
  grey.depth = 8;
  grey.width = 1;
  grey.height = 1;
  grey.data = {77};
  ASSERT_EQ(decode(tga_file(grey), &p), 0);
  EXPECT_EQ(rgb_at(p, 0, 0), 0x4D4D4Du);
}

TEST(Targa, RowsWiderThanTheReadBlockDecode) {
  TgaSpec s;
  s.width = 4000;  // 12000 bytes a row
  s.height = 2;
  s.data.assign(2 * 12000, 0);
  // The index is 23997, the blue byte of the last pixel. Descriptor 0 stores the bottom row first,
  // so this second row appears at y = 0.
  s.data[12000 + 3 * 3999] = 9;  // the last pixel of the stored (bottom) second row
  testsupport::Picture p;
  ASSERT_EQ(decode(tga_file(s), &p), 0);
  EXPECT_EQ(rgb_at(p, 3999, 0), 0x000009u) << "the second stored row is the top one";
}

TEST(Targa, TheGreyWriterWritesWhatThePaletteShows) {
  // An 8-bit picture with an inverted grey palette: the file must hold the levels it shows.
  IMG_IMAGEHEADER header{};
  header.bmi.biSize = 40;
  header.bmi.biWidth = 3;
  header.bmi.biHeight = 1;
  header.bmi.biPlanes = 1;
  header.bmi.biBitCount = 8;
  // Index i shows the level 255 - i, so the indices 0, 100 and 255 must reach the file as 255, 155
  // and 0. A writer that copied the indices would fail.
  for (int i = 0; i < 256; ++i) {
    uint8_t v = static_cast<uint8_t>(255 - i);
    header.palette[i] = IMG_RGBQUAD{v, v, v, 0};
  }
  // Supplies the same row whatever line is asked for. Three 8-bit pixels fill a DIB row of four
  // bytes, so the last one is padding and must not appear in the file.
  auto fetch = [](void*, uint8_t* buffer, int, int) {
    buffer[0] = 0;
    buffer[1] = 100;
    buffer[2] = 255;
    buffer[3] = 0;
    return 0;
  };
  Bytes out(256);
  int n = IMGLOW_save_bitmap_mem_len(out.data(), static_cast<uint32_t>(out.size()), &header.bmi, IMG_TYPE_TGA,
                                     fetch, nullptr);
  ASSERT_EQ(n, 18 + 3);
  EXPECT_EQ(out[2], 3) << "grey image type";
  EXPECT_EQ((Bytes{out[18], out[19], out[20]}), (Bytes{255, 155, 0}));
  EXPECT_EQ(IMGLOW_save_bitmap_mem_len(out.data(), static_cast<uint32_t>(out.size()), &header.bmi, IMG_TYPE_TGA16,
                                       fetch, nullptr),
            IMG_ERR_FORMAT)
      << "the 16-bit writer takes 24-bit images only";
  // The other fields stay valid, so only the bit count can cause the refusal, and it has its own
  // error code, unlike the 16-bit writer's above.
  header.bmi.biBitCount = 4;
  EXPECT_EQ(IMGLOW_save_bitmap_mem_len(out.data(), static_cast<uint32_t>(out.size()), &header.bmi, IMG_TYPE_TGA,
                                       fetch, nullptr),
            IMG_ERR_DEPTH);
}

TEST(Targa, ATenByteIdentificationIsNotTakenForPcx) {
  TgaSpec s;
  s.id_length = 10;  // byte 0 is 0x0A, the PCX signature
  s.width = 1;
  s.height = 1;
  s.data = {1, 2, 3};
  Bytes file = tga_file(s);
  // Detection and decoding are checked separately, since the first byte alone would suit both
  // formats.
  EXPECT_EQ(IMGLOW_get_filetype_mem_len(file.data(), static_cast<uint32_t>(file.size())), IMG_TYPE_TGA);
  EXPECT_EQ(decode(file), 0);
}

TEST(Targa, AJpegInsideDecodesThroughTheJpegReader) {
  if (!testsupport::have_program("cjpeg")) GTEST_SKIP() << "cjpeg (libjpeg-turbo-progs) is not installed";
  testsupport::TempDir dir;
  std::string pgm = dir.file("in.pgm"), jpg = dir.file("in.jpg");
  // A binary PGM header for 8 x 8 grey pixels with maximum 255; the 64 bytes that follow run from
  // 0 to 252 in steps of four.
  Bytes pixels = {'P', '5', ' ', '8', ' ', '8', ' ', '2', '5', '5', '\n'};
  for (int i = 0; i < 64; ++i) pixels.push_back(static_cast<uint8_t>(i * 4));
  testsupport::write_file(pgm, pixels);
  ASSERT_EQ(testsupport::run("cjpeg -grayscale '" + pgm + "' > '" + jpg + "'"), 0);
  // Width and height keep their default of 2 although the JPEG is 8 pixels wide. The width of 8
  // expected at the end therefore has to come from the JPEG, which starts at byte 48, after the
  // header and 30 bytes of identification.
  TgaSpec s;
  s.id_length = 30;
  s.image_type = 156;
  s.data = testsupport::read_file(jpg);
  Bytes file = tga_file(s);
  EXPECT_EQ(IMGLOW_get_filetype_mem_len(file.data(), static_cast<uint32_t>(file.size())), IMG_TYPE_TGA);
  testsupport::Picture p;
  ASSERT_EQ(decode(file, &p), 0);
  EXPECT_EQ(p.width, 8);
}

// The descriptor's right-to-left bit mirrors the rows back, and a colour map that starts at
// index k holds the colours of indices k and on.
TEST(Targa, RightToLeftRowsAndMapsFromAFirstIndex) {
  struct Case {
    const char* what;
    TgaSpec spec;
    uint32_t want[4];  // top row left to right, then the bottom row
  };
  TgaSpec rtl;
  rtl.descriptor = 0x10;  // bottom-up, right to left
  // Pixels 1 and 2 form the bottom row from its right end, so it reads 2, 1 from the left, and the
  // top row reads 4, 3.
  rtl.data = {1, 1, 1, 2, 2, 2, 3, 3, 3, 4, 4, 4};
  TgaSpec rtl_top = rtl;
  // Adds the top-down bit 0x20 to 0x10; the same data now starts with the top row, and each row is
  // still mirrored.
  rtl_top.descriptor = 0x30;
  TgaSpec rtl_rle = rtl;
  rtl_rle.image_type = 10;
  // The same four pixels as a run of one, a literal of one and a literal of two, so the picture
  // must equal the uncompressed one.
  rtl_rle.data = {0x80, 1, 1, 1, 0x00, 2, 2, 2, 0x01, 3, 3, 3, 4, 4, 4};
  TgaSpec mapped;
  mapped.map_type = 1;
  mapped.image_type = 1;
  mapped.depth = 8;
  mapped.map_first = 2;
  mapped.map_length = 2;
  mapped.map_bits = 24;
  // Entries are blue first, so index 2 is 0x102030 and index 3 is 0x405060. A reader that ignored
  // map_first would look for them beyond the two entries stored.
  mapped.map = {0x30, 0x20, 0x10, 0x60, 0x50, 0x40};  // indices 2 and 3
  mapped.data = {2, 3, 3, 2};
  TgaSpec mapped_rtl = mapped;
  mapped_rtl.descriptor = 0x10;
  const Case cases[] = {
      {"right to left, bottom-up", rtl, {0x040404, 0x030303, 0x020202, 0x010101}},
      {"right to left, top-down", rtl_top, {0x020202, 0x010101, 0x040404, 0x030303}},
      {"right to left, run-length", rtl_rle, {0x040404, 0x030303, 0x020202, 0x010101}},
      {"map from index 2", mapped, {0x405060, 0x102030, 0x102030, 0x405060}},
      {"map from index 2, right to left", mapped_rtl, {0x102030, 0x405060, 0x405060, 0x102030}},
  };
  // One directory serves the whole loop; each case overwrites in.tga and out.ppm.
  testsupport::TempDir dir;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Bytes file = tga_file(c.spec);
    testsupport::Picture p;
    ASSERT_EQ(decode(file, &p), 0);
    EXPECT_EQ(rgb_at(p, 0, 0), c.want[0]);
    EXPECT_EQ(rgb_at(p, 1, 0), c.want[1]);
    EXPECT_EQ(rgb_at(p, 0, 1), c.want[2]);
    EXPECT_EQ(rgb_at(p, 1, 1), c.want[3]);
    // Pillow honours both (tgatoppm only the map's first index, ImageMagick neither).
    if (testsupport::run("/usr/bin/python3 -c 'import PIL' >/dev/null 2>&1") == 0) {
      std::string in = dir.file("in.tga"), out = dir.file("out.ppm");
      testsupport::write_file(in, file);
      ASSERT_EQ(testsupport::run("/usr/bin/python3 -c \"import sys; from PIL import Image; "
                                 "Image.open(sys.argv[1]).convert('RGB').save(sys.argv[2], 'PPM')\" '" + in + "' '" + out + "'"),
                0);
      testsupport::Picture theirs;
      ASSERT_TRUE(testsupport::read_pnm(out, &theirs));
      // Compares the whole picture with an independent reader. Where Pillow cannot be imported,
      // the four expected colours above remain the check.
      EXPECT_EQ(theirs.pixels, p.pixels) << "Pillow";
    }
  }
}

}  // namespace
