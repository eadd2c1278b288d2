/*
 * Checks which type code, page count or auto-detect flag the library answers for small files built
 * byte by byte in memory. The helpers lay out signatures and TIFF directories, filetype passes
 * them with their exact length, and tables pair them with the expected code, where -7 means that
 * no type is reported. The auto-detect flags outlive a call, so the fixture resets the settings
 * around its tests, and the flag tests depend on the order of their calls. Temporary files and a
 * global block serve the variants that take a path, a descriptor or a block.
 */
#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <string>
#include <vector>

#include "core/detect.h"
#include "core/settings.h"
#include "core/stream.h"
#include "imgkit_platform.h"
#include "support/test_support.h"

using namespace imgkit;

namespace {

using Bytes = std::vector<uint8_t>;

// The length is explicit because signatures contain zero bytes that would end a C string. Shorter
// input is padded with zeros to 16 bytes, so a detector that looks past the signature finds zeros
// there; a pad of 0 keeps the exact length. Longer input is never cut.
Bytes bytes(const char* text, size_t n, size_t pad = 16) {
  Bytes b(text, text + n);
  if (b.size() < pad) b.resize(pad, 0);
  return b;
}

// The filler is 0x20 rather than zero, which gives the leading bytes a fixed nonzero value. The
// tail's first byte lands exactly at the offset: with 522 and a tail of 00 11, the 0x11 is byte
// 523.
Bytes at_offset(size_t offset, const Bytes& tail) {
  Bytes b(offset, 0x20);
  b.insert(b.end(), tail.begin(), tail.end());
  return b;
}

// A minimal TIFF: header, one directory with the given (tag, type, value) entries.
Bytes tiff(bool big_endian, std::vector<std::array<uint32_t, 3>> entries, uint32_t next = 0) {
  Bytes b;
  auto put16 = [&](uint32_t v) {
    if (big_endian) b.insert(b.end(), {uint8_t(v >> 8), uint8_t(v)});
    else b.insert(b.end(), {uint8_t(v), uint8_t(v >> 8)});
  };
  auto put32 = [&](uint32_t v) {
    if (big_endian) b.insert(b.end(), {uint8_t(v >> 24), uint8_t(v >> 16), uint8_t(v >> 8), uint8_t(v)});
    else b.insert(b.end(), {uint8_t(v), uint8_t(v >> 8), uint8_t(v >> 16), uint8_t(v >> 24)});
  };
  b.insert(b.end(), big_endian ? std::initializer_list<uint8_t>{'M', 'M'} : std::initializer_list<uint8_t>{'I', 'I'});
  put16(42);
  // The directory starts at byte 8, directly behind the header, so nothing may be written between
  // this offset and the entry count.
  put32(8);
  put16(static_cast<uint32_t>(entries.size()));
  for (auto& e : entries) {
    put16(e[0]);
    put16(e[1]);
    put32(1);
    // A 16-bit value (type 3) sits in the first half of the four-byte field in either byte order.
    // For 5 in a big-endian file that is 00 05 00 00; writing it with put32 would give 00 00 00
    // 05, which reads as 0.
    if (e[1] == 3) {
      put16(e[2]);
      put16(0);
    } else {
      put32(e[2]);
    }
  }
  put32(next);
  return b;
}

int filetype(const Bytes& b) { return IMGLOW_get_filetype_mem_len(b.data(), static_cast<uint32_t>(b.size())); }

// The settings are shared by the whole process. Resetting them before and after keeps a flag
// changed in one test from altering detection in the next, even when an expectation failed midway.
class Detect : public ::testing::Test {
 protected:
  void SetUp() override { settings_reset(); }
  void TearDown() override { settings_reset(); }
};

TEST_F(Detect, EachFormatByItsContent) {
  // 54 bytes are the 14-byte file header and the 40-byte information header. Byte 30 is 14 + 16,
  // the compression field, and its value 1 (run-length, 8 bits) moves the answer from 1 to 12.
  Bytes bmp_rle = bytes("BM", 2, 54);
  bmp_rle[14] = 40;  // a Windows bitmap header
  bmp_rle[30] = 1;
  // 522 is the 512-byte file prefix, two bytes of size and eight of frame; the version opcode
  // 0x0011 follows.
  Bytes pict = at_offset(522, {0x00, 0x11, 0x02, 0xFF});
  Bytes mac = at_offset(65, bytes("PNTGMPNT", 8));
  Bytes mac_zero = at_offset(65, Bytes(8, 0));
  mac_zero[0] = mac_zero[1] = mac_zero[2] = 0;  // the usual version field 00 00 00 02
  mac_zero[3] = 2;
  // Three big-endian words: header size 100, version 7, pixmap format 2.
  Bytes xwd = {0, 0, 0, 100, 0, 0, 0, 7, 0, 0, 0, 2};
  // Little-endian width 0x0140 = 320 and height 0x00C8 = 200, then the two zero bytes that the
  // test for this format also needs.
  Bytes cut = {0x40, 0x01, 0xC8, 0x00, 0, 0, 3, 3, 3, 3};
  struct Case {
    const char* name;
    Bytes data;
    int code;
  };
  const Case cases[] = {
      {"tiff II", tiff(false, {{259, 3, 1}}), 0},
      {"gif", bytes("GIF89a", 6), 4},
      {"bmp", bytes("BM", 2, 54), 1},
      {"bmp rle", bmp_rle, 12},
      {"bare dib", bytes("\x28\0\0\0", 4, 54), 1},
      {"eps", bytes("\xC5\xD0\xD3\xC6", 4), 14},
      {"dcx", bytes("\xB1\x68\xDE\x3A", 4), 11},
      {"jpeg", bytes("\xFF\xD8\xFF\xE0", 4), 13},
      {"wpg", bytes("\xFFWPC", 4), 5},
      {"cals", bytes("srcdocid", 8), 18},
      {"kfx", bytes(".KFX", 4), 23},
      {"imt", bytes("'C1\0", 4), -7},  // readable but never reported
      {"iff", bytes("FORM\0\0\0\0ILBM", 12), 26},
      {"gx2", bytes("GX2", 3), 22},
      {"lsd", bytes("\xDC\xDC", 2), 19},
      {"pcx", bytes("\x0A\x05\x01\x08", 4), 2},
      {"ico", bytes("\0\0\1\0\1\0\x20\x20", 8), 25},
      {"targa", bytes("\0\0\2\0", 4), 3},
      {"targa colour map", bytes("\0\1\1\0", 4), 3},
      {"targa jpeg", bytes("\x1e\0\x9c", 3), 3},
      {"wmf placeable", bytes("\xD7\xCD\xC6\x9A", 4), 6},
      {"wmf", bytes("\1\0\x08\0", 4), 6},
      {"wmf standard header, no placeable one", bytes("\1\0\x09\0\0\3", 6), 6},
      {"wmf standard header, version 1", bytes("\1\0\x09\0\0\1", 6), 6},
      {"targa run-length colour map", bytes("\1\1\x09\0\0\3", 6), 3},
      {"ioca", bytes("\x5a\0\xD3\xA8\xA8", 5), 24},
      {"pcd", bytes("\xFF\xFF\xFF\xFF", 4), 39},
      {"clp", bytes("\x50\xC3\2\0", 4), 27},
      {"gem", bytes("\0\1\0\x08", 4), 28},
      {"btr", bytes("\xBB\0\0\1", 4), 29},
      {"msp", bytes("LinS", 4), 30},
      {"xbm", bytes("#define w 8", 11), 20},
      {"xpm", bytes("/* XPM */\n", 10), 35},
      {"xwd", xwd, 36},
      {"sun", bytes("\x59\xA6\x6A\x95", 4), 37},
      {"cut", cut, 31},
      {"psd", bytes("8BPS\0\1", 6), 41},
      {"pict", pict, 15},
      {"macpaint", mac, 21},
      {"macpaint zeros", mac_zero, 21},
  };
  for (const Case& c : cases) EXPECT_EQ(filetype(c.data), c.code) << c.name;
}

// These inputs satisfy more than one format's test, so a change in the order of the tests shows up
// here. Compare the plain metafile row with the previous test: 01 00 09 00 followed by zeros is
// Targa (3), while 00 03 or 00 01 in bytes 4 and 5 makes it a metafile (6).
TEST_F(Detect, OrderDecidesBetweenLooseTests) {
  struct Case {
    const char* name;
    Bytes data;
    int code;
  };
  const Case cases[] = {
      // 0x0A with a PCX version and encoding 1 is PCX; a Targa header with a 10-byte
      // identification (byte 1 a colour-map type, byte 2 an image type) is not.
      {"0A then PCX version and encoding", bytes("\x0A\5\1\x08", 4), 2},
      {"0A then targa type", bytes("\x0A\0\2\0", 4), 3},
      // A MacPaint file with 0x11 at 523 is taken as PICT.
      {"macpaint with 0x11", [] { Bytes b = at_offset(65, bytes("PNTG", 4)); b.resize(530, 0x20); b[523] = 0x11; return b; }(), 15},
      // A 'p' at byte 0 is IOCA before anything later.
      {"starts with p", bytes("pamtogif: error", 15), 24},
      // Targa byte 0 is signed: 0x9C-typed data with byte 0 = 0xC8 (-56) is not Targa.
      {"signed targa id", bytes("\xC8\x05\x9C\x07\x01\x01", 6, 0), -7},
      // A plain metafile header (01 00 09 00) looks like a Targa header first.
      {"plain metafile", bytes("\1\0\x09\0", 4), 3},
  };
  for (const Case& c : cases) EXPECT_EQ(filetype(c.data), c.code) << c.name;
}

TEST_F(Detect, ShortDataNeverMatchesOnMissingBytes) {
  struct Case {
    Bytes data;
    int code;
  };
  // The rows are written without the bytes helper, since its zero padding would supply the very
  // bytes whose absence is tested. The empty row passes length 0.
  const Case cases[] = {
      {{}, -7},
      {{'I'}, -7},
      {{'B', 'M'}, 1},          // enough for the bitmap test; the subtype reads what there is
      {{0, 0, 1, 0, 0, 0}, 3},  // not an icon without byte 6; its type byte says Targa
      {{0x50}, -7},
      {{'#', 'd', 'e', 'f'}, -7},
      {{0x40, 0x01, 0xC8, 0x00, 0}, -7},  // cut needs bytes 4 and 5
      {{'a', 'b', 'c'}, -7},  // text needs ten bytes (and is off by default anyway)
  };
  // With the text flag on, the three-letter row has to be refused for its length; with the flag
  // off it would pass for the wrong reason.
  IMGLOW_set_auto_detect(IMG_TYPE_TEXT);
  for (const Case& c : cases) EXPECT_EQ(filetype(c.data), c.code) << c.data.size() << " bytes";
}

TEST_F(Detect, TextIsOptIn) {
  // A pad of 0 keeps the data pure text: 18 characters, above the ten that the text test needs.
  Bytes text = bytes("hello there, world", 18, 0);
  EXPECT_EQ(filetype(text), -7);
  // The setter returns the flag's previous value, hence 0 and then 1 for the same call.
  EXPECT_EQ(IMGLOW_set_auto_detect(38), 0);
  EXPECT_EQ(IMGLOW_set_auto_detect(38), 1);
  EXPECT_EQ(filetype(text), 38);
}

// The calls form one sequence in which a return value reflects the step before it. Codes of one
// family share a flag: clearing through 9 makes 0 and 40 read 0, setting through 17 brings TIFF
// detection back, and clearing through 12 also clears 1.
TEST_F(Detect, AutoDetectFlagsFoldAndReportPreviousValues) {
  EXPECT_EQ(IMGLOW_unset_auto_detect(9), 1) << "any TIFF code clears the TIFF flag";
  EXPECT_EQ(IMGLOW_get_auto_detect(0), 0);
  EXPECT_EQ(IMGLOW_get_auto_detect(40), 0);
  EXPECT_EQ(filetype(tiff(false, {{259, 3, 1}})), -7);
  EXPECT_EQ(IMGLOW_set_auto_detect(17), 0);
  EXPECT_EQ(filetype(tiff(false, {{259, 3, 1}})), 0);
  EXPECT_EQ(IMGLOW_unset_auto_detect(12), 1);
  EXPECT_EQ(IMGLOW_get_auto_detect(1), 0);
  EXPECT_EQ(IMGLOW_get_auto_detect(12), 0);
  EXPECT_EQ(IMGLOW_get_auto_detect(43), 0);
  EXPECT_EQ(IMGLOW_get_auto_detect(38), 0);
  EXPECT_EQ(IMGLOW_get_auto_detect(42), 1);
  EXPECT_EQ(IMGLOW_get_auto_detect(44), 1) << "PNG";
  EXPECT_EQ(IMGLOW_get_auto_detect(46), 1) << "PNM";
  // Codes without a flag are refused by all three functions. 47 comes directly after the last flag
  // read above, 46, so it checks the upper bound.
  for (int bad : {47, -1, 100}) {
    EXPECT_EQ(IMGLOW_set_auto_detect(bad), -7);
    EXPECT_EQ(IMGLOW_unset_auto_detect(bad), -7);
    EXPECT_EQ(IMGLOW_get_auto_detect(bad), -7);
  }
}

TEST_F(Detect, TiffSubtypesInBothByteOrders) {
  struct Case {
    std::vector<std::array<uint32_t, 3>> entries;
    int code;
  };
  const Case cases[] = {
      {{{256, 3, 8}}, 0},                  // no compression tag: uncompressed
      {{{259, 3, 1}}, 0},
      {{{259, 3, 2}}, 7},
      {{{259, 3, 3}}, 8},
      {{{259, 3, 3}, {292, 4, 1}}, 17},    // two-dimensional coding
      {{{259, 3, 3}, {292, 4, 4}}, 8},     // fill bits only
      {{{292, 4, 1}, {259, 3, 3}}, 8},     // options before the compression do not count
      {{{259, 3, 45}}, 17},
      {{{259, 3, 4}}, 10},
      {{{259, 3, 5}}, 9},
      {{{259, 3, 6}}, 40},
      {{{259, 3, 7}}, 40},
      {{{259, 4, 32773}}, 16},
      {{{259, 3, 8}}, 45},                 // deflate
      {{{259, 3, 34676}}, -7},             // SGI LogLuv: no decoder
      {{{259, 3, 34712}}, -7},
  };
  // Both byte orders must give the same code. The message prints the value of the first entry,
  // which is the compression in rows that start with tag 259.
  for (bool be : {false, true}) {
    for (const Case& c : cases) EXPECT_EQ(filetype(tiff(be, c.entries)), c.code) << (be ? "MM " : "II ") << c.entries[0][2];
  }
  // The fd variant answers for the data at the stream's own position.
  testsupport::TempDir dir;
  // The TIFF begins at byte 100, so its directory offset of 8 means file byte 108. Code 9 comes
  // out only if offsets are counted from the stream's position and not from the start of the file.
  Bytes file(100, 0x55);
  Bytes t = tiff(true, {{259, 3, 5}});
  file.insert(file.end(), t.begin(), t.end());
  std::string path = dir.file("embedded");
  testsupport::write_file(path, file);
  int fd = plat_file_open(path.c_str(), PLAT_OF_READ);
  stream_seek(fd, 100, 0);
  EXPECT_EQ(IMGLOW_get_filetype_fd(fd), 9);
  stream_close(fd);
}

TEST_F(Detect, PageCountsFollowTheDirectoryChainAndStopOnLoops) {
  testsupport::TempDir dir;
  auto pages = [&](const Bytes& b) {
    std::string path = dir.file("p");
    testsupport::write_file(path, b);
    return IMGLOW_get_pages(path.c_str());
  };
  // Three directories: 8 -> 26 -> 44 -> 0; each is count 1, one entry, next offset.
  auto chain = [](uint32_t last_next) {
    Bytes b = {'I', 'I', 42, 0, 8, 0, 0, 0};
    uint32_t offsets[] = {26, 44, last_next};
    for (uint32_t next : offsets) {
      // A directory takes 2 + 12 + 4 = 18 bytes, which gives the offsets 8, 26 and 44. Only the
      // low two bytes of the next offset are written, so it must stay below 65536.
      Bytes d = {1, 0, 0x00, 0x01, 3, 0, 1, 0, 0, 0, 8, 0, 0, 0};
      d.insert(d.end(), {uint8_t(next), uint8_t(next >> 8), 0, 0});
      b.insert(b.end(), d.begin(), d.end());
    }
    return b;
  };
  EXPECT_EQ(pages(chain(0)), 3);
  EXPECT_EQ(pages(chain(8)), 3) << "a chain that loops back ends";
  // This loop returns to the second directory, so comparing offsets with the first one alone would
  // not end the count.
  EXPECT_EQ(pages(chain(26)), 3);
  EXPECT_EQ(pages(chain(5000)), 3) << "a next offset past the end ends the count";
  EXPECT_EQ(pages(bytes("GIF89a", 6)), 1);
  EXPECT_EQ(pages(bytes("\xFF\xFF\xFF\xFF", 4)), 5) << "a Photo CD pack: three stored resolutions and two rebuilt";
  EXPECT_EQ(IMGLOW_get_pages("/nonexistent"), -2);
}

TEST_F(Detect, NamedFileVariantAndItsErrors) {
  testsupport::TempDir dir;
  std::string path = dir.file("t");
  testsupport::write_file(path, tiff(false, {{259, 3, 4}}));
  EXPECT_EQ(IMGLOW_get_filetype(path.c_str()), 10);
  EXPECT_EQ(IMGLOW_get_filetype(""), -2);
  EXPECT_EQ(IMGLOW_get_filetype(dir.file("none").c_str()), -2);
  // This variant gets no length, only a global block, which the test must free itself.
  void* block = testsupport::global_copy(tiff(false, {{259, 3, 4}}));
  EXPECT_EQ(IMGLOW_get_filetype_mem(block), 10);
  testsupport::free_global(block);
}

// Names cover 0 to 42 without a gap, and a code without one yields null, so callers must check
// before printing.
TEST(TypeNames, EveryCodeHasOne) {
  for (int code = 0; code <= 42; ++code) EXPECT_NE(type_name(code), nullptr) << code;
  EXPECT_STREQ(type_name(9), "TIFF, LZW");
  EXPECT_EQ(type_name(43), nullptr);
}

}  // namespace
