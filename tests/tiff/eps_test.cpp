// EPS: the binary header's TIFF preview read through the TIFF reader, hostile headers, and the
// PostScript text the writer makes (its exact lines, every write checked).
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "imgkit.h"
#include "imgkit_platform.h"
#include "support/decoder_checks.h"
#include "support/dib_fixture.h"
#include "support/test_support.h"
#include "tiff_builder.h"

namespace {

using Bytes = std::vector<uint8_t>;

// Stores v least significant byte first, the order of the binary header's words: 30 becomes 1E 00
// 00 00. The four bytes from at must already lie within b.
void put32(Bytes& b, size_t at, uint32_t v) {
  for (int i = 0; i < 4; ++i) b[at + i] = static_cast<uint8_t>(v >> (8 * i));
}

// A binary EPS header and a few PostScript bytes, then the preview (if any).
Bytes eps_file(const Bytes& preview, uint32_t offset_field = 0, uint32_t length_field = 0) {
  const std::string ps = "%!PS-Adobe-3.0 EPSF-3.0\n";
  // The text is 24 bytes long, so an intact file has its preview at byte 54, right behind the
  // PostScript.
  const uint32_t at = static_cast<uint32_t>(30 + ps.size());
  Bytes b(at + preview.size(), 0);
  b[0] = 0xC5, b[1] = 0xD0, b[2] = 0xD3, b[3] = 0xC6;
  put32(b, 4, 30);
  put32(b, 8, static_cast<uint32_t>(ps.size()));
  // A nonzero argument replaces the true value in the header while the preview bytes stay where
  // they are, which gives headers that disagree with their file. Since 0 stands for "use the true
  // value", an offset of 0 is written only when the preview is empty.
  put32(b, 20, offset_field ? offset_field : preview.empty() ? 0 : at);
  put32(b, 24, length_field ? length_field : static_cast<uint32_t>(preview.size()));
  std::memcpy(b.data() + 30, ps.data(), ps.size());
  if (!preview.empty()) std::memcpy(b.data() + at, preview.data(), preview.size());
  return b;
}

// Makes a picture whose neighbouring pixels, rows and palette entries differ, so that a shifted
// row or a wrong palette entry shows. At 24 bits there is no palette: colours is 0, and neither
// the loop nor the remainder below uses it.
testsupport::TestDib sample_dib(int width, int height, int bits) {
  testsupport::TestDib d(width, height, bits);
  const int colours = bits == 24 ? 0 : 1 << bits;
  for (int i = 0; i < colours; ++i) {
    // Red rises and green falls evenly over the whole range: 0 and 255 at 1 bit, steps of 17 at 4
    // bits, steps of 1 at 8 bits.
    d.set_palette(i, static_cast<uint8_t>(i * 255 / (colours - 1)), static_cast<uint8_t>(255 - i * 255 / (colours - 1)),
                  static_cast<uint8_t>(i & 0x3F));
  }
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x) {
      uint32_t v = static_cast<uint32_t>(x * 7 + y * 3);
      // The value grows by 7 a column and 3 a row. At 8 bits the first row is 0, 7, 14, 21 and so
      // on; at 24 bits the factor spreads it over three bytes, so 1 becomes 0x010305.
      d.set(x, y, bits == 24 ? (v * 0x10305u) & 0xFFFFFF : v % static_cast<uint32_t>(colours));
    }
  }
  return d;
}

// Saves in two calls, the first for the size and the second into a buffer of exactly that size,
// and expects both to agree. When the size is 0 or negative the save is skipped and the result is
// empty, so callers see the failure as missing data.
Bytes saved(const testsupport::TestDib& d, int code) {
  int h = d.make_handle();
  int size = IMG_save_bitmap_size(h, code);
  Bytes out(size > 0 ? static_cast<size_t>(size) : 0);
  int n = size > 0 ? IMG_save_bitmap_mem_len(h, out.data(), static_cast<uint32_t>(out.size()), code) : size;
  IMG_delete_bitmap(h);
  EXPECT_EQ(n, size);
  return out;
}

TEST(EpsRead, ThePreviewDecodesAsTheTiffItHolds) {
  // A preview at 30 + 24 within the EPS, and the EPS itself at an offset in a larger file: the
  // preview offset counts from the EPS's start.
  for (int bits : {1, 4, 8, 24}) {
    SCOPED_TRACE(bits);
    const Bytes tiff = saved(sample_dib(19, 7, bits), IMG_TYPE_TIFF);
    const Bytes eps = eps_file(tiff);
    EXPECT_EQ(IMGLOW_get_filetype_mem_len(eps.data(), static_cast<uint32_t>(eps.size())), IMG_TYPE_EPS);
    const testsupport::DecodeSummary want = testsupport::decode_summary(tiff);
    // Without this check two decodes that fail alike would compare equal below.
    ASSERT_EQ(want.status, 0);
    EXPECT_EQ(testsupport::decode_summary(eps), want);

    testsupport::TempDir dir;
    // The filler in front makes an offset counted from the file's start land 1000 bytes too early,
    // so the decode only works if the EPS's own start is added.
    Bytes padded(1000, 0x55);
    padded.insert(padded.end(), eps.begin(), eps.end());
    testsupport::write_file(dir.file("inside.bin"), padded);
    int fd = plat_file_open(dir.file("inside.bin").c_str(), PLAT_OF_READ);
    ASSERT_GE(fd, 0);
    int handle = IMG_decompress_bitmap_fd(fd, 1000, 0);
    // Closed before the handle is checked, since a failed ASSERT leaves the test at once and would
    // keep the file open.
    plat_file_close(fd);
    ASSERT_GE(handle, 0);
    testsupport::Picture ours, theirs;
    ASSERT_TRUE(testsupport::picture_of_handle(handle, &ours));
    IMG_delete_bitmap(handle);
    handle = IMG_decompress_bitmap_mem_len(tiff.data(), static_cast<uint32_t>(tiff.size()), 0);
    ASSERT_TRUE(testsupport::picture_of_handle(handle, &theirs));
    IMG_delete_bitmap(handle);
    // The picture from inside the larger file must equal that of the bare TIFF, pixel for pixel.
    EXPECT_EQ(ours.pixels, theirs.pixels);
  }
}

TEST(EpsRead, CutFilesAndSlicedReadsBehave) {
  // An LZW preview is used here because each code depends on those before it, so a cut or a split
  // read within the strip matters as well as one in the headers.
  const Bytes eps = eps_file(saved(sample_dib(23, 9, 8), IMG_TYPE_TIFF_LZW));
  EXPECT_TRUE(testsupport::truncation_sweep(eps));
  EXPECT_TRUE(testsupport::slices_match_whole(eps));
}

TEST(EpsRead, HeadersWithoutAUsablePreviewAreRefused) {
  const Bytes tiff = saved(sample_dib(5, 3, 8), IMG_TYPE_TIFF);
  Bytes not_tiff = tiff;
  // Neither "II" nor "MM", the two byte-order marks a TIFF can begin with; the rest of the file
  // stays intact.
  not_tiff[0] = not_tiff[1] = 'X';
  tifftest::TiffBuilder builder;
  // One strip of 5 x 3 pixels at one byte each, matching the sizes in the directory, so that the
  // compression number is the only thing left to refuse.
  const int strip = builder.blob(Bytes(15, 0));
  builder.directory().entries = {
      {256, tifftest::kShort, {5}},   {257, tifftest::kShort, {3}},
      {258, tifftest::kShort, {8}},   {259, tifftest::kShort, {99}},  // no compression the reader knows
      {262, tifftest::kShort, {1}},   {273, tifftest::kLong, {0}, {}, strip},
      {278, tifftest::kShort, {3}},   {279, tifftest::kLong, {15}},
  };
  const Bytes unknown_compression = builder.build();
  // Eight bytes: the magic and the PostScript offset, with the words for its length and for the
  // preview cut off.
  Bytes magic_only = {0xC5, 0xD0, 0xD3, 0xC6, 30, 0, 0, 0};
  // The expected codes split in two groups. When the header itself gives no range inside the file
  // the result is IMG_ERR_HEADER; when the range is good but the bytes there cannot be decoded as
  // a TIFF it is IMG_ERR_DEVICE. The length case is one byte too long, the smallest excess there
  // is.
  struct Case {
    const char* what;
    Bytes file;
    int want;
  } cases[] = {
      {"no TIFF preview (offset 0)", eps_file({}), IMG_ERR_HEADER},
      {"a header cut after the magic", magic_only, IMG_ERR_HEADER},
      {"a preview beyond the file's end", eps_file(tiff, 0, static_cast<uint32_t>(tiff.size() + 1)), IMG_ERR_HEADER},
      {"a preview offset past 2^31", eps_file(tiff, 0x80000000u), IMG_ERR_HEADER},
      {"a preview that is no TIFF", eps_file(not_tiff), IMG_ERR_DEVICE},
      {"a TIFF of a compression the reader does not know", eps_file(unknown_compression), IMG_ERR_DEVICE},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(testsupport::decode_summary(c.file).status, c.want);
  }
  // Pages count from 0, so page 1 asks for a second image.
  EXPECT_EQ(testsupport::decode_summary(eps_file(tiff), 1).status, IMG_ERR_PAGE) << "the preview is one image";
}

// A stream behind the caller's hooks, of a length the library cannot ask.
struct HookedBytes {
  // The hooks get no user pointer, so the data and the position are static. A test must set both
  // before installing the hooks, and the bytes must outlive their use.
  static inline const Bytes* bytes = nullptr;
  static inline int64_t pos = 0;
  static int read(int, void* buffer, int count) {
    // The count is cut to what is left. At the end, or past it after a far seek, n is 0 or
    // negative and the read reports 0 bytes.
    int64_t n = std::min<int64_t>(count, static_cast<int64_t>(bytes->size()) - pos);
    if (n <= 0) return 0;
    std::memcpy(buffer, bytes->data() + pos, static_cast<size_t>(n));
    pos += n;
    return static_cast<int>(n);
  }
  static int write(int, const void*, int) { return 0; }
  static int32_t seek(int, int32_t offset, int origin) {
    // Origins are 0 for the start, 1 for the current position and anything else for the end. The
    // sum is made in 64 bits; a target before the start fails and leaves pos alone, while one past
    // the end is accepted.
    int64_t to = origin == 0 ? offset : origin == 1 ? pos + offset : static_cast<int64_t>(bytes->size()) + offset;
    if (to < 0) return -1;
    pos = to;
    return static_cast<int32_t>(to);
  }
};

// These two sinks accept whatever they are given, so a negative result of the decode cannot come
// from them.
int record_header(IMG_BITMAPINFOHEADER*, void*) { return 0; }
int record_line(uint8_t*, void*, int, int) { return 0; }

TEST(EpsRead, APreviewPast2To31IsRefusedWhereTheStreamLengthIsUnknown) {
  // The start word's top bit would ask the TIFF reader for a page instead.
  const Bytes tiff = saved(sample_dib(5, 3, 8), IMG_TYPE_TIFF);
  {
    Bytes file = eps_file(tiff, 0x80000010u);
    HookedBytes::bytes = &file;
    HookedBytes::pos = 0;
    IMGLOW_set_fileio(HookedBytes::read, HookedBytes::write, HookedBytes::seek);
    const int fd = 4000;  // served by the hooks alone: no length to be had
    int r = IMGLOW_decompress_bitmap(fd, 0, 0, record_line, nullptr, record_header);
    // The hooks are global to the library, so they are taken out before the check and before file
    // goes out of scope.
    IMGLOW_set_fileio(nullptr, nullptr, nullptr);
    EXPECT_EQ(r, IMG_ERR_HEADER);
  }
}

// ---- The writer

std::string eps_text(const testsupport::TestDib& d) {
  Bytes b = saved(d, IMG_TYPE_EPS);
  return std::string(b.begin(), b.end());
}

// Splits at CR LF alone, so a bare LF stays inside its line. A tail without CR LF is marked, which
// makes a comparison with the expected line fail; text that ends properly adds no empty last line.
std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> lines;
  size_t at = 0;
  while (at < text.size()) {
    size_t end = text.find("\r\n", at);
    if (end == std::string::npos) {
      lines.push_back(text.substr(at) + "<no CR LF>");
      break;
    }
    lines.push_back(text.substr(at, end - at));
    at = end + 2;
  }
  return lines;
}

// The 3 x 2 picture is scaled to 2400 units across, 800 a pixel, hence 1600 down. Each 4-bit index
// becomes a whole byte, so the row 1, 15, 2 reads 010F02, and picstr holds 3 bytes against 9 in
// rgbstr for the looked-up colours. The -2 in the matrix turns the y axis, because rows are
// written from the top.
TEST(EpsWrite, AFourBitPictureIsWrittenAsByteIndexesThroughItsPalette) {
  testsupport::TestDib d(3, 2, 4);
  for (int i = 0; i < 16; ++i) d.set_palette(i, static_cast<uint8_t>(i * 17), static_cast<uint8_t>(0xA0 + i), 0x0B);
  d.set(0, 0, 1), d.set(1, 0, 0xF), d.set(2, 0, 2);
  d.set(0, 1, 0xA), d.set(1, 1, 0), d.set(2, 1, 5);
  const std::string want =
      "%!PS-Adobe-2.0 EPSF-2.0\r\n"
      "%%BoundingBox: 0 0 2400 1600\r\n"
      "gsave\r\n"
      "/inch { 72 mul } def\r\n"
      "/pixel { 72 mul 300 div } def\r\n"
      "/imagetop { 10.75 inch 0 pixel sub } def\r\n"
      "/imagebottom { imagetop 1600 pixel sub } def\r\n"
      "/imageleft { 0.25 inch 0 pixel add } def\r\n"
      "/picstr 3 string def\r\n"
      "imageleft imagebottom translate\r\n"
      "2400 pixel 1600 pixel scale\r\n"
      "/pal <\r\n"
      "00A00B 11A10B 22A20B 33A30B 44A40B 55A50B 66A60B 77A70B 88A80B 99A90B AAAA0B BBAB0B CCAC0B DDAD0B "
      "EEAE0B FFAF0B\r\n"
      "> def\r\n"
      "/rgbstr 9 string def\r\n"
      "/read_raw {currentfile picstr readhexstring pop} def\r\n"
      "/read8_24 {\r\n"
      "  read_raw\r\n"
      "  /rgb_ndx 0 def\r\n"
      "  {\r\n"
      "     3 mul pal exch 3 getinterval rgbstr exch rgb_ndx exch putinterval\r\n"
      "     /rgb_ndx rgb_ndx 3 add def\r\n"
      "  } forall rgbstr\r\n"
      "} def\r\n"
      "3 2 8 [3 0 0 -2 0 2] {read8_24} false 3 colorimage\r\n"
      "010F02\r\n"
      "0A0005\r\n"
      "grestore\r\n"
      "showpage\r\n";
  EXPECT_EQ(eps_text(d), want);
}

TEST(EpsWrite, LineLayoutAtOneEightAnd24Bits) {
  // 1 bit: the packed rows as they are, through `image`.
  testsupport::TestDib mono(1000, 500, 1);
  mono.set(0, 0, 1);
  mono.set(999, 499, 1);
  std::vector<std::string> lines = lines_of(eps_text(mono));
  // Twelve lines come before the data, then one line a row, then grestore and showpage.
  ASSERT_EQ(lines.size(), 12u + 500 + 2);
  EXPECT_EQ(lines[1], "%%BoundingBox: 0 0 2400 1200");
  EXPECT_EQ(lines[8], "/picstr 125 string def");
  EXPECT_EQ(lines[11], "1000 500 1 [1000 0 0 -500 0 500] {currentfile picstr readhexstring pop} image");
  // 1000 pixels pack into 125 bytes or 250 hex digits. A DIB row is padded to 128 bytes, and the
  // padding must not be written.
  for (size_t i = 12; i < 512; ++i) ASSERT_EQ(lines[i].size(), 250u) << "row " << i - 12;
  EXPECT_EQ(lines[12].substr(0, 4), "8000") << "top row first";
  // Pixel 999 is the lowest bit of byte 124, the last one, so the row ends in 01.
  EXPECT_EQ(lines[511].substr(246), "0001");
  EXPECT_EQ(lines[513], "showpage");

  // 8 bits: 256 palette entries in 16 lines of 16.
  lines = lines_of(eps_text(sample_dib(7, 2, 8)));
  EXPECT_EQ(lines[11], "/pal <");
  // Sixteen entries of six digits with a space between them: 16 x 7 - 1 = 111 characters, no space
  // at the end.
  for (int i = 12; i < 28; ++i) EXPECT_EQ(lines[static_cast<size_t>(i)].size(), 16u * 7 - 1) << i;
  EXPECT_EQ(lines[28], "> def");
  EXPECT_EQ(lines[29], "/rgbstr 21 string def");
  EXPECT_EQ(lines[39], "7 2 8 [7 0 0 -2 0 2] {read8_24} false 3 colorimage");
  // The first row of sample_dib, 0 to 42 in steps of 7, as hex.
  EXPECT_EQ(lines[40], "00070E151C232A");

  // 24 bits: red, green, blue bytes read straight into colorimage.
  testsupport::TestDib rgb(2, 1, 24);
  // Six different byte values, so that any exchange of channels or pixels shows.
  rgb.set(0, 0, 0x123456);
  rgb.set(1, 0, 0xABCDEF);
  lines = lines_of(eps_text(rgb));
  EXPECT_EQ(lines[8], "/picstr 6 string def");
  EXPECT_EQ(lines[11], "2 1 8 [2 0 0 -1 0 1] {currentfile picstr readhexstring pop} false 3 colorimage");
  EXPECT_EQ(lines[12], "123456ABCDEF");
  EXPECT_EQ(lines[13], "grestore");

  // The scale is truncated: 2400 / 281 x 281 falls just short of 2400 in double precision.
  EXPECT_EQ(lines_of(eps_text(testsupport::TestDib(281, 10, 1)))[1], "%%BoundingBox: 0 0 2399 85");
}

TEST(EpsWrite, EveryShortWriteFailsTheSave) {
  const testsupport::TestDib d = sample_dib(9, 4, 8);
  const int handle = d.make_handle();
  const int size = IMG_save_bitmap_size(handle, IMG_TYPE_EPS);
  ASSERT_GT(size, 0);
  Bytes out(static_cast<size_t>(size));
  // Tries each target size from 0 to one byte short, so the end of the room falls once on every
  // byte of the output, whichever write that belongs to.
  for (int n = 0; n < size; ++n) {
    ASSERT_EQ(IMG_save_bitmap_mem_len(handle, out.data(), static_cast<uint32_t>(n), IMG_TYPE_EPS), IMG_ERR_WRITE)
        << "a target of " << n << " bytes";
  }
  // The exact size must do, which shows that the failures above came from the missing room alone.
  EXPECT_EQ(IMG_save_bitmap_mem_len(handle, out.data(), static_cast<uint32_t>(size), IMG_TYPE_EPS), size);
  IMG_delete_bitmap(handle);
}

TEST(EpsWrite, AFailingFetchStopsTheSaveWithItsStatus) {
  IMG_IMAGEHEADER header{};
  header.bmi.biSize = 40;
  header.bmi.biWidth = 4;
  header.bmi.biHeight = 3;
  header.bmi.biPlanes = 1;
  header.bmi.biBitCount = 24;
  auto fetch = [](void*, uint8_t*, int line, int) { return line == 1 ? -77 : 0; };
  Bytes out(4096);
  EXPECT_EQ(IMGLOW_save_bitmap_mem_len(out.data(), static_cast<uint32_t>(out.size()), &header.bmi, IMG_TYPE_EPS,
                                       fetch, nullptr),
            -77);
}

}  // namespace
