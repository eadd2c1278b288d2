// LSD, KFX, BTR and IMT: no tool writes them, so the files are built here around raw streams
// that pbmtog3 and ImageMagick wrote, and our pixels are compared with libtiff's decoding of the
// same streams. Our own IMT and BTR files are read back by our readers and, through the streams
// behind their headers, by libtiff.
#include <gtest/gtest.h>

#include <string>

#include "ccitt_encode_util.h"
#include "core/byte_order.h"
#include "core/errors.h"
#include "fax_container_util.h"
#include "support/test_support.h"
#include "support/tool_runner.h"

using namespace faxtest;
using imgkit::store_u16le;
using imgkit::store_u32le;

namespace {

using Bytes = std::vector<uint8_t>;

Bytes with_header(Bytes header, const Bytes& stream) {
  header.insert(header.end(), stream.begin(), stream.end());
  return header;
}

// Keeps the first n bytes; n must not exceed the size, since resize would then add zeros.
Bytes cut(Bytes b, size_t n) {
  b.resize(n);
  return b;
}

// Sizes are 16-bit fields, height before width. In the cases below coding 2 is one-dimensional and
// codings 0 and 4 are Group 4; bit orders 0 and 2 mean bytes turned round, 1 and 3 the most
// significant bit first.
Bytes lsd_header(const Bilevel& p, uint8_t coding, uint8_t bit_order) {
  Bytes h(512, 0);
  h[0] = h[1] = 0xDC;
  store_u16le(&h[6], static_cast<uint16_t>(p.height));
  store_u16le(&h[8], static_cast<uint16_t>(p.width));
  h[12] = coding;
  h[13] = bit_order;
  return h;
}
// The width is kept in bytes, 1728 pixels as 216, so it must be a multiple of 8 or the last
// columns are lost. No coding or bit order is set; the table below pairs this header with Group 4
// in turned bytes.
Bytes kfx_header(const Bilevel& p) {
  Bytes h(512, 0);
  h[0] = '.';
  h[1] = 'K';
  h[2] = 'F';
  store_u16le(&h[12], static_cast<uint16_t>(p.width / 8));
  store_u16le(&h[14], static_cast<uint16_t>(p.height));
  return h;
}
// The width is in pixels at the odd offset 9. Coding 1 goes with one-dimensional data and 2 with
// Group 4, both most significant bit first.
Bytes btr_header(const Bilevel& p, uint8_t coding) {
  Bytes h(128, 0);
  h[0] = 0xBB;
  h[1] = h[3] = h[8] = 1;
  store_u16le(&h[9], static_cast<uint16_t>(p.width));
  h[11] = coding;
  store_u16le(&h[45], static_cast<uint16_t>(p.height));
  return h;
}
// A 22-byte header with 32-bit sizes, the width again in bytes. Coding 1 is one-dimensional and 3
// is Group 4; a bit order of 1 means turned bytes.
Bytes imt_header(const Bilevel& p, uint16_t version, uint8_t coding, uint8_t bit_order) {
  Bytes h = {0x27, 'C', '1', 0};
  h.resize(22, 0);
  store_u16le(&h[4], version);
  h[6] = coding;
  store_u32le(&h[8], p.height);
  store_u32le(&h[12], p.width / 8);
  h[18] = bit_order;
  h[20] = 1;
  return h;
}

struct ContainerCase {
  const char* name;
  // A plain function pointer, so the lambdas in the table must not capture anything.
  Bytes (*header)(const Bilevel&);
  bool group4;     // the stream ImageMagick wrote, else pbmtog3's
  bool lsb_first;  // the stream is stored with its bytes turned round
};

// Each entry's flags must agree with the coding and bit order its header declares, because the
// test picks and turns the stream by the flags while the reader goes by the header.
const ContainerCase kCases[] = {
    {"lsd_1d_msb", [](const Bilevel& p) { return lsd_header(p, 2, 1); }, false, false},
    {"lsd_1d_lsb_order_0", [](const Bilevel& p) { return lsd_header(p, 2, 0); }, false, true},
    {"lsd_g4_lsb_order_2", [](const Bilevel& p) { return lsd_header(p, 4, 2); }, true, true},
    {"lsd_g4_msb", [](const Bilevel& p) { return lsd_header(p, 0, 3); }, true, false},
    {"kfx_g4", kfx_header, true, true},
    {"btr_1d", [](const Bilevel& p) { return btr_header(p, 1); }, false, false},
    {"btr_g4", [](const Bilevel& p) { return btr_header(p, 2); }, true, false},
    {"imt_1d", [](const Bilevel& p) { return imt_header(p, 1, 1, 0); }, false, false},
    {"imt_g4_lsb", [](const Bilevel& p) { return imt_header(p, 1, 3, 1); }, true, true},
};

TEST(FaxContainers, FilesAroundIndependentStreamsDecodeAsLibtiffDecodesThem) {
  for (const char* program : {"pbmtog3", "convert-im6.q16", "fax2tiff", "tifftopnm"}) {
    if (!testsupport::have_program(program)) GTEST_SKIP() << program << " is missing";
  }
  // Widths in whole bytes, for KFX and IMT.
  const Bilevel pictures[] = {make_picture(Content::kText, 1728, 120), make_picture(Content::kNoise, 336, 40)};
  for (const Bilevel& p : pictures) {
    const Bytes g3 = pbmtog3_stream(p), g4 = imagemagick_group4_stream(p);
    ASSERT_FALSE(g3.empty());
    ASSERT_FALSE(g4.empty());
    const Bilevel libtiff_g3 = libtiff_decode(g3, p.width, p.height, false, false);
    const Bilevel libtiff_g4 = libtiff_decode(g4, p.width, p.height, true, false);
    // The streams must give back the original picture through libtiff first; a mismatch further
    // down then points at our reader or at the header built here.
    ASSERT_EQ(libtiff_g3.rows, p.rows);
    ASSERT_EQ(libtiff_g4.rows, p.rows);
    for (const ContainerCase& c : kCases) {
      SCOPED_TRACE(std::string(c.name) + ", width " + std::to_string(p.width));
      const Bytes& stream = c.group4 ? g4 : g3;
      // The tools' streams have the most significant bit first, so they are turned only for the
      // containers that store them the other way.
      Delivered d = read_file_bytes(with_header(c.header(p), c.lsb_first ? reversed_bits(stream) : stream));
      ASSERT_GE(d.result, 0);
      EXPECT_EQ(d.header.biBitCount, 1);
      EXPECT_EQ(delivered_mismatch(d, c.group4 ? libtiff_g4 : libtiff_g3), -1);
    }
  }
}

TEST(FaxContainers, HeadersThatSayNothingUsable) {
  Bilevel p = make_picture(Content::kText, 64, 8);
  Bytes g4 = encode_picture({Coding::kGroup4, imgkit::FaxBitOrder::kMsbFirst}, p);
  struct Case {
    const char* name;
    Bytes file;
    int result;
    bool header_called;
  };
  Bytes negative_width = btr_header(p, 2);
  // 0x8000 is -32768 when read as a signed 16-bit number.
  store_u16le(&negative_width[9], 0x8000);
  Bytes zero_height = lsd_header(p, 4, 1);
  store_u16le(&zero_height[6], 0);
  Bytes huge_imt = imt_header(p, 1, 3, 0);
  // The product is exactly 2^32, which would wrap to a width of 0.
  store_u32le(&huge_imt[12], 0x20000000);  // 8 x this overflows 32 bits
  // Unusable field values and short headers give different codes, and none of them may reach the
  // header callback. The one exception is IMT coding 2, which succeeds with a header and no row
  // data. The KFX cut at 21 bytes still contains the size fields at 12 to 15, yet it must fail as
  // a short read.
  const Case cases[] = {
      {"imt version 2", with_header(imt_header(p, 2, 3, 0), g4), imgkit::kErrFormat, false},
      {"imt coding 2: the header, no rows", with_header(imt_header(p, 1, 2, 0), g4), 0, true},
      {"negative btr width", with_header(negative_width, g4), imgkit::kErrBadHeader, false},
      {"lsd height 0", with_header(zero_height, g4), imgkit::kErrBadHeader, false},
      {"imt width past 32 bits", with_header(huge_imt, g4), imgkit::kErrBadHeader, false},
      {"lsd header cut short", cut(lsd_header(p, 4, 1), 300), imgkit::kErrRead, false},
      {"imt header cut short", cut(imt_header(p, 1, 3, 0), 20), imgkit::kErrRead, false},
      {"kfx header cut short", cut(kfx_header(p), 21), imgkit::kErrRead, false},
      {"btr header cut short", cut(btr_header(p, 1), 127), imgkit::kErrRead, false},
  };
  long blocks = testsupport::live_blocks();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Delivered d = read_file_bytes(c.file);
    EXPECT_EQ(d.result, c.result);
    EXPECT_EQ(d.header_called, c.header_called);
    if (c.header_called) {
      for (const auto& row : d.rows) EXPECT_TRUE(row.empty());
    }
  }
  // Compared with the count taken before the loop, so a refused file that leaves a block allocated
  // is caught.
  EXPECT_EQ(testsupport::live_blocks(), blocks);
}

// The header fields our writers set, and their files read back by our readers and, past the
// header, by libtiff.
TEST(FaxContainers, WrittenImtAndBtrFilesReadBack) {
  Bilevel p = make_picture(Content::kText, 1728, 100);
  struct Case {
    int code;
    size_t header_size;
    bool group4, lsb_first;
  };
  // The IMT writer is expected to produce Group 4 in turned bytes behind 22 bytes, the BTR writer
  // one-dimensional data, most significant bit first, behind 128.
  for (Case c : {Case{IMG_TYPE_IMT, 22, true, true}, Case{IMG_TYPE_BTR, 128, false, false}}) {
    SCOPED_TRACE(c.code);
    Bytes file = save_picture(p, c.code, nullptr, 196, 196);
    // Also makes sure the iterator past the header below stays within the file.
    ASSERT_GT(file.size(), c.header_size);
    Delivered d = read_file_bytes(file);
    ASSERT_GE(d.result, 0);
    EXPECT_EQ(delivered_mismatch(d, p), -1);
    Bytes stream(file.begin() + static_cast<std::ptrdiff_t>(c.header_size), file.end());
    EXPECT_EQ(libtiff_decode(stream, p.width, p.height, c.group4, c.lsb_first).rows, p.rows);
  }
  Bytes imt = save_picture(p, IMG_TYPE_IMT, nullptr, 196, 98);
  // In order: magic, version 1, coding 3, height 100, width 216 bytes, resolution 196, bit order 1
  // and a final 1. Only the horizontal resolution is stored; the 98 appears nowhere.
  EXPECT_EQ(Bytes(imt.begin(), imt.begin() + 22),
            (Bytes{0x27, 'C', '1', 0, 1, 0, 3, 0, 100, 0, 0, 0, 216, 0, 0, 0, 196, 0, 1, 0, 1, 0}));
}

TEST(FaxContainers, BtrVerticalResolutionIsFineOrNormal) {
  Bilevel p = make_picture(Content::kText, 64, 8);
  // Vertical values up to 100, 0 included, are stored as 100 and those above as 200, so 101 is the
  // first fine one. The horizontal value is kept as it is.
  for (auto [dpi, stored] : {std::pair{100, 100}, {0, 100}, {101, 200}, {196, 200}}) {
    Bytes file = save_picture(p, IMG_TYPE_BTR, nullptr, 200, dpi);
    ASSERT_GE(file.size(), 128u);
    EXPECT_EQ(imgkit::load_u16le(&file[6]), stored) << dpi;
    EXPECT_EQ(imgkit::load_u16le(&file[4]), 200);
  }
}

// A width the header cannot hold in whole bytes is coded to the last whole byte, so the file
// reads back as the image's first columns.
TEST(FaxContainers, ImtWidthOfPartBytesKeepsTheWholeBytes) {
  Bilevel p = make_picture(Content::kNoise, 1727, 30);
  Bytes file = save_picture(p, IMG_TYPE_IMT);
  ASSERT_GT(file.size(), 22u);
  // 1727 / 8 gives 215 whole bytes, or 1720 columns; the last 7 are dropped.
  EXPECT_EQ(imgkit::load_u32le(&file[12]), 215u);
  Delivered d = read_file_bytes(file);
  ASSERT_GE(d.result, 0);
  // The expected picture must be narrowed too, since delivered_mismatch reports any other width as
  // a difference in row 0.
  Bilevel cut = p;
  cut.width = 1720;
  for (auto& row : cut.rows) row.resize(1720);
  EXPECT_EQ(delivered_mismatch(d, cut), -1);

  int result = 0;
  // Seven columns make no whole byte, so the width would be 0 and the save is refused.
  save_picture(make_picture(Content::kNoise, 7, 4), IMG_TYPE_IMT, &result);
  EXPECT_EQ(result, imgkit::kErrBadHeader);
}

TEST(FaxContainers, WritersTakeOneBitImagesOnly) {
  Bilevel p = make_picture(Content::kText, 64, 8);
  PictureImage image;
  make_image(&image, p);
  // Only the declared depth changes, and the target is roomy, so the error can come from nothing
  // else.
  image.header.bmi.biBitCount = 8;
  Bytes out(100000);
  for (int code : {IMG_TYPE_CALS, IMG_TYPE_IMT, IMG_TYPE_BTR, IMG_TYPE_RAW_G3, IMG_TYPE_RAW_G4}) {
    EXPECT_EQ(IMGLOW_save_bitmap_mem_len(out.data(), static_cast<uint32_t>(out.size()), &image.header.bmi, code,
                                         fetch_picture, &image),
              imgkit::kErrDepth)
        << code;
  }
  // A header that does not fit the target.
  make_image(&image, p);
  for (int code : {IMG_TYPE_CALS, IMG_TYPE_IMT, IMG_TYPE_BTR}) {
    // 20 bytes are fewer than even the 22 of the IMT header, so the failure must come from writing
    // the header, before any row.
    EXPECT_EQ(IMGLOW_save_bitmap_mem_len(out.data(), 20, &image.header.bmi, code, fetch_picture, &image),
              imgkit::kErrWrite)
        << code;
  }
}

}  // namespace

namespace {

// The tool: a 1-bit BMP saved by ending as CALS, IMT and BTR, each converted back.
TEST(FaxContainers, ToolConvertsToEveryWrittenContainerAndBack) {
  for (const char* program : {"ppmtobmp", "bmptopnm"}) {
    if (!testsupport::have_program(program)) GTEST_SKIP() << program << " is missing";
  }
  testsupport::TempDir dir;
  // 1728 is a multiple of 8, so the IMT file loses no columns and the same comparison serves all
  // three containers.
  Bilevel p = make_picture(Content::kText, 1728, 90);
  write_pbm(dir.file("in.pbm"), p);
  ASSERT_EQ(testsupport::run("ppmtobmp -bpp 1 " + dir.file("in.pbm") + " > " + dir.file("in.bmp") + " 2>/dev/null"), 0);
  for (const char* ending : {"cal", "imt", "btr"}) {
    SCOPED_TRACE(ending);
    std::string out = dir.file(std::string("page.") + ending);
    auto r = testsupport::run_imgkit("convert " + dir.file("in.bmp") + " " + out, dir);
    ASSERT_EQ(r.status, 0) << r.err;
    r = testsupport::run_imgkit("convert " + out + " " + dir.file("back.bmp"), dir);
    ASSERT_EQ(r.status, 0) << r.err;
    // The check goes through our own BMP reader, so the picture has passed from BMP to the
    // container and back before it is compared with the original.
    Delivered d = read_file_bytes(testsupport::read_file(dir.file("back.bmp")));
    EXPECT_EQ(delivered_mismatch(d, p), -1);
  }
}

}  // namespace
