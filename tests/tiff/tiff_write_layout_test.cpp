// The TIFF writer's files as bytes: entry counts, tags in ascending order, the data offset D,
// photometric and fill order rules, colour maps, resolutions, LZW strip arrays, pages added
// to an existing file, PackBits packets, and the refusals.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>

#include "imgkit.h"
#include "imgkit_platform.h"
#include "tiff/tiff_write.h"
#include "tiff_write_fixtures.h"

using testsupport::TempDir;
using tiffwrite::Directory;
using tiffwrite::Palette;

namespace {

// Saves small sample images as TIFF and checks the stored bytes and directory fields, not the
// decoded pictures. Many tests go through one helper that saves into a temporary directory and
// parses the result, so a test names a depth and a save code and compares tags. The append tests
// save repeatedly to one path, or plant another file there first, because what the path already
// holds decides between adding a page, replacing the file and refusing. Further tests save to
// memory through bitmap handles or row callbacks, and the PackBits packer is called directly.
enum Tag : uint16_t {
  kBitsPerSample = 258, kCompression = 259, kPhotometric = 262, kFillOrder = 266, kStripOffsets = 273,
  kSamplesPerPixel = 277, kRowsPerStrip = 278, kStripByteCounts = 279, kXResolution = 282,
  kYResolution = 283, kT4Options = 292, kArtist = 315, kColorMap = 320, kJpegInterchange = 513,
};

// Makes its own TempDir on each call, so the save finds no earlier file to append to and the
// result has one directory. A failed save is reported with EXPECT, because gtest's fatal ASSERT
// needs a void function. Callers therefore assert the directory count before they index the
// result.
std::vector<Directory> save_and_parse(const testsupport::TestDib& dib, int code, std::vector<uint8_t>* bytes = nullptr) {
  TempDir dir;
  std::string path = dir.file("out.tif");
  EXPECT_EQ(tiffwrite::save(dib, path, code), 0) << "save code " << code;
  std::vector<uint8_t> file = testsupport::read_file(path);
  if (bytes) *bytes = file;
  return tiffwrite::parse_tiff(file);
}

// One row of the table below. The numeric fields hold raw TIFF values: photometric 0 is white at
// zero, 1 black at zero, 2 RGB and 3 palette; fill order 2 puts the first pixel in the lowest bit;
// compression 5 is LZW, 6 old-style JPEG and 32773 PackBits.
struct LayoutCase {
  const char* name;
  int bits, code;
  Palette palette;
  size_t entries;
  uint32_t data;  // D, or 0 when not checked
  uint32_t photometric, fill_order, compression;
  uint32_t colour_map_values;  // 0: none
};

TEST(TiffWriteLayout, DirectoryByDepthAndCode) {
  const LayoutCase cases[] = {
      {"1-bit none", 1, 0, Palette::kColour, 18, 486, 1, 1, 1, 0},
      {"4-bit none", 4, 0, Palette::kColour, 19, 594, 3, 1, 1, 48},
      {"8-bit grey ramp", 8, 0, Palette::kGreyRamp, 18, 486, 1, 1, 1, 0},
      {"8-bit grey levels keep their map", 8, 0, Palette::kGreyLevels, 19, 0, 3, 1, 1, 768},
      {"8-bit colour", 8, 0, Palette::kColour, 19, 0, 3, 1, 1, 768},
      {"24-bit", 24, 0, Palette::kColour, 18, 492, 2, 1, 1, 0},
      {"1-bit PackBits", 1, 16, Palette::kColour, 18, 486, 1, 1, 32773, 0},
      {"4-bit LZW", 4, 9, Palette::kColour, 19, 594, 3, 1, 5, 48},
      {"8-bit grey JPEG", 8, 40, Palette::kGreyRamp, 19, 486 + 12, 1, 1, 6, 0},
      {"8-bit colour JPEG as YCbCr", 8, 40, Palette::kColour, 21, 492 + 12 + 24 + 48, 6, 1, 6, 0},
      {"modified Huffman", 1, 7, Palette::kColour, 18, 486, 0, 1, 2, 0},
      {"Group 3", 1, 8, Palette::kColour, 19, 486 + 12, 0, 2, 3, 0},
      {"Group 4", 1, 10, Palette::kColour, 18, 486, 0, 2, 4, 0},
  };
  for (const LayoutCase& c : cases) {
    std::vector<uint8_t> bytes;
    std::vector<Directory> dirs = save_and_parse(tiffwrite::sample_image(37, 11, c.bits, c.palette), c.code, &bytes);
    ASSERT_EQ(dirs.size(), 1u) << c.name;
    const Directory& d = dirs[0];
    EXPECT_EQ(d.order.size(), c.entries) << c.name;
    EXPECT_TRUE(std::is_sorted(d.order.begin(), d.order.end())) << c.name;
    EXPECT_EQ(d.value(kPhotometric), c.photometric) << c.name;
    EXPECT_EQ(d.value(kFillOrder), c.fill_order) << c.name;
    EXPECT_EQ(d.value(kCompression), c.compression) << c.name;
    if (c.data) {
      EXPECT_EQ(d.value(kStripOffsets), c.data) << c.name;
    }
    EXPECT_EQ(d.fields.count(kColorMap) ? d.fields.at(kColorMap).count : 0u, c.colour_map_values) << c.name;
  }
}

TEST(TiffWriteLayout, GroupThreeOptions) {
  std::vector<Directory> d = save_and_parse(tiffwrite::sample_image(40, 7, 1), 8);
  ASSERT_EQ(d.size(), 1u);
  // Bit 2 alone is set: one-dimensional coding, with fill bits before the end-of-line codes so
  // that they end on a byte boundary.
  EXPECT_EQ(d[0].value(kT4Options), 4u);
}

TEST(TiffWriteLayout, ColourMapAndSamples) {
  testsupport::TestDib dib = tiffwrite::sample_image(8, 2, 4, Palette::kColour);
  std::vector<Directory> d = save_and_parse(dib, 0);
  ASSERT_EQ(d.size(), 1u);
  // Red values, then green, then blue, each byte << 8.
  const uint8_t* palette = dib.bytes().data() + 40;
  for (int i = 0; i < 16; ++i) {
    // The DIB palette interleaves four bytes per colour, blue first, while the TIFF map holds 16
    // reds, then 16 greens, then 16 blues. Colour 1 has its red in palette[6] and in map value 1,
    // its green in map value 17 and its blue in map value 33. A byte of 255 is stored as 65280.
    EXPECT_EQ(d[0].value(kColorMap, i), uint32_t{palette[4 * i + 2]} << 8);
    EXPECT_EQ(d[0].value(kColorMap, 16 + i), uint32_t{palette[4 * i + 1]} << 8);
    EXPECT_EQ(d[0].value(kColorMap, 32 + i), uint32_t{palette[4 * i]} << 8);
  }
  std::vector<Directory> rgb = save_and_parse(tiffwrite::sample_image(8, 2, 24), 0);
  ASSERT_EQ(rgb.size(), 1u);
  // Three SHORTs take 6 bytes, too many for an entry's 4-byte value field, so they are stored
  // outside the entry. This is the 6-byte difference between the 24-bit data offset and the 1-bit
  // one.
  EXPECT_EQ(rgb[0].fields.at(kBitsPerSample).values, (std::vector<uint32_t>{8, 8, 8}));
  EXPECT_EQ(rgb[0].value(kSamplesPerPixel), 3u);
}

// Rows are stored red, green, blue.
TEST(TiffWriteLayout, RgbOrderOfStoredRows) {
  testsupport::TestDib dib(2, 1, 24);
  dib.set(0, 0, testsupport::rgb(10, 20, 30));
  dib.set(1, 0, testsupport::rgb(40, 50, 60));
  std::vector<uint8_t> bytes;
  std::vector<Directory> d = save_and_parse(dib, 0, &bytes);
  ASSERT_EQ(d.size(), 1u);
  uint32_t at = d[0].value(kStripOffsets);
  // Guards the slice below, which would read past the vector if the strip offset were wrong.
  ASSERT_LE(at + 6, bytes.size());
  EXPECT_EQ(std::vector<uint8_t>(bytes.begin() + at, bytes.begin() + at + 6), (std::vector<uint8_t>{10, 20, 30, 40, 50, 60}));
  // Two pixels of three bytes. A DIB pads this row to 8 bytes, and the padding must not reach the
  // strip.
  EXPECT_EQ(d[0].value(kStripByteCounts), 6u);
}

TEST(TiffWriteLayout, Resolutions) {
  // A resolution counts only when both directions are nonzero. With {0, 200} the 200 is dropped as
  // well, and both fields fall back to 640/9 and 480/7, or to 200/1 for code 8.
  struct Case {
    int32_t x, y;
    int code;
    std::vector<uint32_t> xres, yres;
  } cases[] = {
      {300, 200, 0, {300, 1}, {200, 1}},
      {0, 200, 0, {640, 9}, {480, 7}},
      {300, 0, 9, {640, 9}, {480, 7}},
      {0, 0, 8, {200, 1}, {200, 1}},  // Group 3 without a resolution: fax's own
      {0, 0, 10, {640, 9}, {480, 7}},
  };
  for (const Case& c : cases) {
    testsupport::TestDib dib = tiffwrite::sample_image(9, 3, 1);
    // The info header sits at the start of the DIB's bytes, so both resolutions are patched in
    // place before the save reads them.
    auto* h = reinterpret_cast<IMG_BITMAPINFOHEADER*>(const_cast<uint8_t*>(dib.bytes().data()));
    h->biXPelsPerMeter = c.x;
    h->biYPelsPerMeter = c.y;
    std::vector<Directory> d = save_and_parse(dib, c.code);
    ASSERT_EQ(d.size(), 1u);
    EXPECT_EQ(d[0].fields.at(kXResolution).values, c.xres) << c.x << " " << c.y;
    EXPECT_EQ(d[0].fields.at(kYResolution).values, c.yres) << c.x << " " << c.y;
  }
}

// A DIB row of 3000 bytes: two rows per strip, so five rows make three strips whose offset and
// byte count arrays follow the directory's values; every strip starts where the last ended.
TEST(TiffWriteLayout, LzwStripArrays) {
  std::vector<uint8_t> bytes;
  std::vector<Directory> d = save_and_parse(tiffwrite::sample_image(1000, 5, 24), 9, &bytes);
  ASSERT_EQ(d.size(), 1u);
  EXPECT_EQ(d[0].value(kRowsPerStrip), 2u);
  const tiffwrite::Field& offsets = d[0].fields.at(kStripOffsets);
  const tiffwrite::Field& counts = d[0].fields.at(kStripByteCounts);
  ASSERT_EQ(offsets.count, 3u);
  ASSERT_EQ(counts.count, 3u);
  // The 24-bit data offset from the table above. With three strips, the two arrays of LONGs take
  // that place first, 12 bytes each, and the pixel data begins at 492 + 24 = 516.
  uint32_t D = 492;
  // Three LONGs do not fit in the entry, so the raw field is the file position of the array. With
  // a single strip it would be the strip's own offset.
  EXPECT_EQ(offsets.raw, D);
  EXPECT_EQ(counts.raw, D + 12);
  EXPECT_EQ(offsets.values[0], D + 24);
  for (int k = 0; k < 2; ++k) EXPECT_EQ(offsets.values[k + 1], offsets.values[k] + counts.values[k]);
  // The last strip ends exactly at the end of the file, so nothing follows the pixel data and no
  // strip's count is short or long.
  EXPECT_EQ(offsets.values[2] + counts.values[2], bytes.size());
}

TEST(TiffWriteLayout, JpegEntryPointsAtTheStream) {
  std::vector<uint8_t> bytes;
  std::vector<Directory> d = save_and_parse(tiffwrite::sample_image(21, 13, 8, Palette::kGreyRamp), 40, &bytes);
  ASSERT_EQ(d.size(), 1u);
  uint32_t at = d[0].value(kJpegInterchange);
  // The JPEG stream is reachable in two ways, through its own tag and as the single strip, and
  // both must name the same byte.
  EXPECT_EQ(at, d[0].value(kStripOffsets));
  EXPECT_EQ(d[0].order.back(), kJpegInterchange);
  ASSERT_LE(at + d[0].value(kStripByteCounts), bytes.size());
  // FF D8 is the JPEG start marker. Together with the D9 of the end marker as the file's last
  // byte, it shows that the strip spans the whole stream.
  EXPECT_EQ(bytes[at], 0xFF);
  EXPECT_EQ(bytes[at + 1], 0xD8);
  EXPECT_EQ(at + d[0].value(kStripByteCounts), bytes.size());
  EXPECT_EQ(bytes[bytes.size() - 1], 0xD9);
}

TEST(TiffWriteLayout, ShortArtistLivesInTheEntry) {
  char name[200], date[40];
  // The name is state shared by later saves in this process, so the old value is kept and put back
  // straight after the save, before an assertion can leave the test.
  IMGLOW_get_bitmap_name(name, date);
  IMGLOW_set_bitmap_name("abc", date);
  std::vector<Directory> d = save_and_parse(tiffwrite::sample_image(8, 1, 1), 0);
  IMGLOW_set_bitmap_name(name, date);
  ASSERT_EQ(d.size(), 1u);
  // Three letters and the terminating NUL make 4 bytes, the most an entry's value field holds, so
  // no offset is stored. The expected string is built with an explicit length to keep that NUL.
  EXPECT_EQ(d[0].fields.at(kArtist).count, 4u);
  EXPECT_EQ(d[0].fields.at(kArtist).text, std::string("abc\0", 4));
}

TEST(TiffWriteLayout, PagesAppend) {
  TempDir dir;
  std::string path = dir.file("pages.tif");
  // The pages differ in width, depth and save code, so the widths read back below (tag 256,
  // ImageWidth) show which page landed where in the chain.
  ASSERT_EQ(tiffwrite::save(tiffwrite::sample_image(10, 4, 1), path, 0), 0);
  ASSERT_EQ(tiffwrite::save(tiffwrite::sample_image(12, 5, 24), path, 9), 0);
  ASSERT_EQ(tiffwrite::save(tiffwrite::sample_image(14, 6, 8), path, 40), 0);
  std::vector<uint8_t> bytes = testsupport::read_file(path);
  std::vector<Directory> d = tiffwrite::parse_tiff(bytes);
  ASSERT_EQ(d.size(), 3u);
  EXPECT_EQ(d[0].next, d[1].offset);
  EXPECT_EQ(d[1].next, d[2].offset);
  // A next offset of 0 ends the chain. Appending has to link the previous last directory to the
  // new one and leave the new one as the end.
  EXPECT_EQ(d[2].next, 0u);
  EXPECT_EQ(d[1].value(256), 12u);
  EXPECT_EQ(d[2].value(256), 14u);
  EXPECT_EQ(IMGLOW_get_pages(path.c_str()), 3);
}

// A file the writer cannot add a page to is replaced whole, however long it was: nothing of
// it is left past the new file's end.
TEST(TiffWriteLayout, FilesThatTakeNoPageAreReplaced) {
  TempDir dir;
  testsupport::TestDib dib = tiffwrite::sample_image(10, 4, 24);
  int handle = dib.make_handle();
  ASSERT_GE(handle, 0);
  const std::string fresh_path = dir.file("fresh.tif");
  ASSERT_EQ(IMG_save_bitmap(handle, fresh_path.c_str(), 0), 0);
  // The size of a save to a path that held nothing is the yardstick: a replaced file must come out
  // just as long.
  const size_t fresh_size = testsupport::read_file(fresh_path).size();
  struct Case {
    const char* name;
    std::vector<uint8_t> start;
  };
  // The headers range from no image at all to real TIFF variants: MM marks big-endian byte order,
  // and version 43 in place of 42 marks BigTIFF.
  const Case cases[] = {
      {"not an image", {'#', '!'}},
      {"big-endian TIFF", {'M', 'M', 0, 42, 0, 0, 0, 8}},
      {"BigTIFF", {'I', 'I', 43, 0, 8, 0, 0, 0, 16, 0, 0, 0, 0, 0, 0, 0}},
  };
  int k = 0;
  for (const Case& c : cases) {
    std::vector<uint8_t> old = c.start;
    while (old.size() < 20000) old.push_back(0xA5);
    const std::string path = dir.file("old" + std::to_string(k++) + ".tif");
    testsupport::write_file(path, old);
    ASSERT_EQ(IMG_save_bitmap(handle, path.c_str(), 0), 0) << c.name;
    // The date written may differ by a second: the size and the directories say enough.
    std::vector<uint8_t> now = testsupport::read_file(path);
    // The old file was filled up to 20000 bytes, far more than a 10 by 4 image needs, so a save
    // that overwrote the start without truncating would show here.
    EXPECT_EQ(now.size(), fresh_size) << c.name;
    EXPECT_EQ(tiffwrite::parse_tiff(now).size(), 1u) << c.name;
  }
  IMG_delete_bitmap(handle);
}

// A chain that loops back is refused before anything is written.
TEST(TiffWriteLayout, CyclicChainRefused) {
  TempDir dir;
  std::string path = dir.file("loop.tif");
  ASSERT_EQ(tiffwrite::save(tiffwrite::sample_image(10, 4, 1), path, 0), 0);
  std::vector<uint8_t> bytes = testsupport::read_file(path);
  std::vector<Directory> d = tiffwrite::parse_tiff(bytes);
  ASSERT_EQ(d.size(), 1u);
  // A directory is a 2-byte count, 12 bytes per entry, then the 4-byte next offset. With 18
  // entries at offset 8 the field is at 8 + 2 + 216 = 226. Its bytes were 0, so setting the lowest
  // one is enough to store 8.
  size_t next_field = d[0].offset + 2 + 12 * d[0].order.size();
  bytes[next_field] = 8;  // the directory points at itself
  testsupport::write_file(path, bytes);
  EXPECT_EQ(tiffwrite::save(tiffwrite::sample_image(10, 4, 1), path, 0), IMG_ERR_HEADER);
  EXPECT_EQ(testsupport::read_file(path), bytes);
}

// A chain of more directories than a TIFF may have is refused too, and without delay.
TEST(TiffWriteLayout, EndlessChainRefused) {
  TempDir dir;
  std::string path = dir.file("long.tif");
  // The chain ends properly and never loops, so it is the number of directories that must cause
  // the refusal, not a revisited offset.
  const uint32_t directories = 65536;
  std::vector<uint8_t> bytes = {'I', 'I', 42, 0, 8, 0, 0, 0};
  for (uint32_t k = 0; k < directories; ++k) {
    // Each directory is 6 bytes, a zero entry count and a next offset, so number k starts at 8 +
    // 6k. The first points to 14, and the last stores 0.
    uint32_t next = k + 1 < directories ? 8 + 6 * (k + 1) : 0;
    bytes.insert(bytes.end(), {0, 0, uint8_t(next), uint8_t(next >> 8), uint8_t(next >> 16), uint8_t(next >> 24)});
  }
  testsupport::write_file(path, bytes);
  EXPECT_EQ(tiffwrite::save(tiffwrite::sample_image(10, 4, 1), path, 0), IMG_ERR_HEADER);
  EXPECT_EQ(testsupport::read_file(path), bytes);
}

// A memory target is never appended to: a block that holds a TIFF gets a new one from 0.
TEST(TiffWriteLayout, MemoryTargetsNeverAppend) {
  testsupport::TestDib dib = tiffwrite::sample_image(10, 4, 1);
  int handle = dib.make_handle();
  ASSERT_GE(handle, 0);
  std::vector<uint8_t> block(4096, 0);
  int first = IMG_save_bitmap_mem_len(handle, block.data(), static_cast<uint32_t>(block.size()), 0);
  ASSERT_GT(first, 0);
  // Copied before the second save, which writes over the same block. Equal length and bytes then
  // show that it started again from 0.
  std::vector<uint8_t> once(block.begin(), block.begin() + first);
  int second = IMG_save_bitmap_mem_len(handle, block.data(), static_cast<uint32_t>(block.size()), 0);
  IMG_delete_bitmap(handle);
  EXPECT_EQ(second, first);
  EXPECT_EQ(std::vector<uint8_t>(block.begin(), block.begin() + second), once);
  EXPECT_EQ(tiffwrite::parse_tiff(once).size(), 1u);
}

TEST(TiffWriteLayout, Refusals) {
  struct Case {
    // PackBits (16) and the fax codes (7, 8, 10) take 1-bit images only, and JPEG (40) takes
    // neither 1-bit nor 4-bit ones.
    int bits, code, result;
  } cases[] = {
      {8, 16, IMG_ERR_DEPTH}, {24, 16, IMG_ERR_DEPTH}, {1, 40, IMG_ERR_DEPTH}, {4, 40, IMG_ERR_DEPTH},
      {4, 7, IMG_ERR_DEPTH},  {8, 8, IMG_ERR_DEPTH},   {24, 10, IMG_ERR_DEPTH},
  };
  for (const Case& c : cases) {
    TempDir dir;
    EXPECT_EQ(tiffwrite::save(tiffwrite::sample_image(8, 2, c.bits), dir.file("x.tif"), c.code), c.result)
        << c.bits << " bits, code " << c.code;
  }
  // An empty crop: no division by its width, a refusal.
  testsupport::TestDib dib = tiffwrite::sample_image(8, 2, 8);
  IMG_IMAGEHEADER header{};
  // Copies the 40-byte info header and the 256 palette entries of 4 bytes each, which an 8-bit
  // image needs.
  std::memcpy(&header, dib.bytes().data(), 40 + 1024);
  header.bmi.biWidth = 0;
  std::vector<uint8_t> out(4096);
  auto fetch = [](void*, uint8_t*, int, int) { return 0; };
  for (int code : {0, 9}) {
    EXPECT_EQ(IMGLOW_save_bitmap_mem_len(out.data(), 4096, &header.bmi, code, fetch, nullptr), IMG_ERR_HEADER);
  }
  // The fetch callback's error, and a target too small.
  header.bmi.biWidth = 8;
  // The image has two rows, so one fetch succeeds and the other fails. The callback's own number
  // must come back unchanged, whichever codec was running.
  auto failing = [](void*, uint8_t*, int line, int) { return line == 1 ? -77 : 0; };
  for (int code : {0, 9, 40}) {
    EXPECT_EQ(IMGLOW_save_bitmap_mem_len(out.data(), 4096, &header.bmi, code, failing, nullptr), -77) << code;
    // 300 bytes end before the pixel data can begin: the colour map alone is 1536 bytes, and the
    // JPEG case, stored as RGB, has its data at 504.
    EXPECT_EQ(IMGLOW_save_bitmap_mem_len(out.data(), 300, &header.bmi, code, fetch, nullptr), IMG_ERR_WRITE) << code;
  }
}

// PackBits: a repeat needs three equal bytes before the last three positions and takes at most
// 127; literals stop before two equal bytes. Every packing unpacks to its row.
TEST(TiffWritePackBits, Packets) {
  // A control byte n below 128 means n + 1 literal bytes follow; above 128 the next byte repeats
  // 257 - n times. So 0x82 is 127 copies, which leaves three of the 130 sevens as literals, and
  // 0xFD is 4 copies.
  struct Case {
    std::vector<uint8_t> row, packed;
  } cases[] = {
      {std::vector<uint8_t>(130, 7), {0x82, 7, 0x00, 7, 0x01, 7, 7}},
      {{1, 2, 3}, {0x02, 1, 2, 3}},
      {{5, 5, 5, 5}, {0xFD, 5}},
      {{5, 5, 5}, {0x00, 5, 0x01, 5, 5}},
      {{1, 2, 2, 3}, {0x00, 1, 0x02, 2, 2, 3}},  // a pair only stops a literal that runs into it
  };
  for (const Case& c : cases) {
    // Room for two output bytes per input byte and two more. The vector is then cut to the length
    // the packer returns.
    std::vector<uint8_t> out(2 * c.row.size() + 2);
    out.resize(imgkit::tiff_packbits(c.row.data(), c.row.size(), out.data()));
    EXPECT_EQ(out, c.packed);
  }
  unsigned seed = 3;
  for (int trial = 0; trial < 200; ++trial) {
    std::vector<uint8_t> row(1 + trial * 3);
    for (uint8_t& b : row) {
      seed = seed * 1103515245u + 12345u;
      // About three bytes in four are 9 and the rest vary, so the rows mix runs with literals. The
      // fixed seed makes a failure repeatable, and row lengths go from 1 to 598.
      b = static_cast<uint8_t>((seed >> 16) % 4 == 0 ? (seed >> 20) : 9);
    }
    std::vector<uint8_t> out(2 * row.size() + 2), back;
    out.resize(imgkit::tiff_packbits(row.data(), row.size(), out.data()));
    for (size_t i = 0; i < out.size();) {
      uint8_t control = out[i++];
      // PackBits reserves 128 as a no-op, so the packer must not emit it; the branches below have
      // no meaning for it.
      ASSERT_NE(control, 128);
      if (control < 128) {
        back.insert(back.end(), out.begin() + long(i), out.begin() + long(i + control + 1));
        i += control + 1;
      } else {
        back.insert(back.end(), size_t(257 - control), out[i++]);
      }
    }
    EXPECT_EQ(back, row);
  }
}

}  // namespace

namespace {

// The size a save will have (counted without writing, with the byte count patches) is the
// size the save to memory writes.
TEST(TiffWriteLayout, CountedSizeIsTheWrittenSize) {
  for (auto [bits, code] : {std::pair{24, 0}, std::pair{8, 9}, std::pair{24, 9}, std::pair{1, 16}, std::pair{24, 40}}) {
    testsupport::TestDib dib = tiffwrite::sample_image(300, 40, bits);
    int handle = dib.make_handle();
    ASSERT_GE(handle, 0);
    int size = IMG_save_bitmap_size(handle, code);
    // The extra 100 bytes let a save that writes more than it counted finish and show up as a
    // mismatch, not as a write error. The max keeps a negative error code from becoming a huge
    // size.
    std::vector<uint8_t> block(static_cast<size_t>(std::max(size, 0)) + 100);
    int written = IMG_save_bitmap_mem_len(handle, block.data(), static_cast<uint32_t>(block.size()), code);
    IMG_delete_bitmap(handle);
    EXPECT_GT(size, 0) << code;
    EXPECT_EQ(size, written) << bits << " bits, code " << code;
    EXPECT_EQ(tiffwrite::parse_tiff(std::vector<uint8_t>(block.begin(), block.begin() + std::max(written, 0))).size(), 1u);
  }
}

}  // namespace

namespace {

struct FailingFetch {
  const testsupport::TestDib* dib;
  int fail_at;
};
int fetch_until(void* context, uint8_t* buffer, int line, int bytes) {
  auto* f = static_cast<FailingFetch*>(context);
  if (line == f->fail_at) return -42;
  const testsupport::TestDib& d = *f->dib;
  size_t stride = (static_cast<size_t>(d.width()) * d.bits() + 31) / 32 * 4;
  const uint8_t* row = d.pixels() + stride * static_cast<size_t>(d.height() - 1 - line);
  std::memcpy(buffer, row, std::min<size_t>(stride, static_cast<size_t>(bytes)));
  return 0;
}

int append_failing(const testsupport::TestDib& dib, const std::string& path, int code, int fail_at) {
  int fd = plat_file_open(path.c_str(), PLAT_OF_READWRITE);
  if (fd < 0) return IMG_ERR_OPEN;
  IMG_IMAGEHEADER header{};
  std::memcpy(&header, dib.bytes().data(), std::min<size_t>(sizeof header, dib.bytes().size()));
  FailingFetch f{&dib, fail_at};
  int r = IMGLOW_save_bitmap(fd, &header.bmi, code, fetch_until, &f);
  plat_file_close(fd);
  return r;
}

}  // namespace

// A page that fails half-way is cut off again and never linked in: the file is byte for byte
// what it was, whatever the compression, and still has its pages.
TEST(TiffWriteLayout, FailedAppendLeavesTheFileAsItWas) {
  TempDir dir;
  std::string path = dir.file("pages.tif");
  ASSERT_EQ(tiffwrite::save(tiffwrite::sample_image(10, 4, 1), path, 0), 0);
  ASSERT_EQ(tiffwrite::save(tiffwrite::sample_image(12, 5, 24), path, 9), 0);
  const std::vector<uint8_t> before = testsupport::read_file(path);
  struct Case {
    int code, bits, height, fail_at, result;
  } cases[] = {
      {IMG_TYPE_TIFF, 24, 8, 5, -42},        {IMG_TYPE_TIFF_LZW, 8, 400, 300, -42},
      {IMG_TYPE_TIFF_G4, 1, 8, 5, -42},      {IMG_TYPE_TIFF_G3, 1, 8, 5, -42},
      {IMG_TYPE_TIFF_JPEG, 24, 32, 20, -42}, {IMG_TYPE_TIFF_DEFLATE, 24, 8, 5, -42},
      {IMG_TYPE_TIFF_PACKBITS, 1, 8, 5, -42},
      // Refused by the JPEG encoder's frame limit before anything is written.
      {IMG_TYPE_TIFF_JPEG, 8, 70000, -1, IMG_ERR_HEADER},
  };
  for (const Case& c : cases) {
    testsupport::TestDib dib = tiffwrite::sample_image(64, c.height, c.bits);
    EXPECT_EQ(append_failing(dib, path, c.code, c.fail_at), c.result) << "code " << c.code;
    EXPECT_EQ(testsupport::read_file(path), before) << "code " << c.code;
    EXPECT_EQ(IMGLOW_get_pages(path.c_str()), 2) << "code " << c.code;
  }
}

// TIFF 6.0 puts directories and the values they point at on word boundaries; a file of odd
// length gets a pad byte before the new page.
TEST(TiffWriteLayout, AppendedDirectoriesStartOnWordBoundaries) {
  TempDir dir;
  std::string path = dir.file("odd.tif");
  ASSERT_EQ(tiffwrite::save(tiffwrite::sample_image(9, 3, 1), path, IMG_TYPE_TIFF), 0);
  std::vector<uint8_t> bytes = testsupport::read_file(path);
  if (bytes.size() % 2 == 0) bytes.push_back(0);  // make it odd
  testsupport::write_file(path, bytes);
  for (int code : {IMG_TYPE_TIFF, IMG_TYPE_TIFF_LZW, IMG_TYPE_TIFF_G4}) {
    ASSERT_EQ(tiffwrite::save(tiffwrite::sample_image(9, 3, 1), path, code), 0);
    bytes = testsupport::read_file(path);
    if (bytes.size() % 2 == 0) bytes.push_back(0);
    testsupport::write_file(path, bytes);
  }
  std::vector<Directory> d = tiffwrite::parse_tiff(bytes);
  ASSERT_EQ(d.size(), 4u);
  for (const Directory& dir_entry : d) {
    EXPECT_EQ(dir_entry.offset % 2, 0u);
    for (const auto& [tag, field] : dir_entry.fields) {
      const bool inline_value = field.count * (field.type == 3 ? 2u : field.type == 5 ? 8u : field.type == 2 ? 1u : 4u) <= 4;
      if (!inline_value) {
        EXPECT_EQ(field.raw % 2, 0u) << "tag " << tag;
      }
    }
  }
  EXPECT_EQ(IMGLOW_get_pages(path.c_str()), 4);
  int fd = plat_file_open(path.c_str(), PLAT_OF_READ);
  for (int page = 0; page < 4; ++page) {
    int h = IMG_decompress_bitmap_fd(fd, 0, page);
    EXPECT_GE(h, 0) << page;
    if (h >= 0) IMG_delete_bitmap(h);
  }
  plat_file_close(fd);
}

// Colour JPEG pages say what the stream holds (YCbCr, chroma halved across, the full range);
// the reader takes them, and files of the older description (Photometric RGB, no subsampling
// tag) still read the same.
TEST(TiffWriteLayout, ColourJpegIsDescribedAsYCbCr) {
  // Reading a TIFF keeps its DateTime for the next write: start from the library's own date
  // whatever ran before in this process.
  IMGLOW_set_bitmap_name(nullptr, "11-24-1992");
  testsupport::TestDib dib(48, 16, 24);
  for (int y = 0; y < 16; ++y)
    for (int x = 0; x < 48; ++x) dib.set(x, y, testsupport::rgb(x * 5, 255 - y * 12, 90));
  std::vector<uint8_t> bytes;
  std::vector<Directory> d = save_and_parse(dib, IMG_TYPE_TIFF_JPEG, &bytes);
  ASSERT_EQ(d.size(), 1u);
  EXPECT_EQ(d[0].value(kPhotometric), 6u);
  EXPECT_EQ(d[0].fields.at(530).values, (std::vector<uint32_t>{2, 1}));
  EXPECT_EQ(d[0].fields.at(532).values, (std::vector<uint32_t>{0, 1, 255, 1, 128, 1, 255, 1, 128, 1, 255, 1}));
  EXPECT_EQ(d[0].fields.at(306).count, 11u) << "\"11-24-1992\" and its NUL";

  auto decode = [](const std::vector<uint8_t>& file) {
    testsupport::Picture p;
    int h = IMG_decompress_bitmap_mem_len(file.data(), static_cast<uint32_t>(file.size()), 0);
    EXPECT_GE(h, 0);
    if (h >= 0) {
      testsupport::picture_of_handle(h, &p);
      IMG_delete_bitmap(h);
    }
    return p;
  };
  testsupport::Picture now = decode(bytes);
  ASSERT_EQ(now.pixels.size(), 48u * 16 * 3);
  for (int y = 0; y < 16; y += 5) {
    for (int x = 0; x < 48; x += 7) {
      const uint8_t* px = &now.pixels[3 * (y * 48 + x)];
      EXPECT_NEAR(px[0], x * 5, 12);
      EXPECT_NEAR(px[1], 255 - y * 12, 12);
      EXPECT_NEAR(px[2], 90, 12);
    }
  }
  // The older description: Photometric RGB.
  size_t entry = d[0].offset + 2;
  for (uint16_t tag : d[0].order) {
    if (tag == kPhotometric) bytes[entry + 8] = 2;
    entry += 12;
  }
  EXPECT_EQ(decode(bytes).pixels, now.pixels);
}
