// PCX and DCX: the rules other programs' files do not reach (palettes by version, inverted
// 1-bit pairs, hostile layouts, truncation, the DCX table's limits).
#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <vector>

#include "core/stream.h"
#include "imgkit.h"
#include "imgkit_platform.h"
#include "raster/pcx.h"
#include "support/test_support.h"

namespace {

using Bytes = std::vector<uint8_t>;

// The defaults describe a 4 x 2 picture of 8-bit pixels, and a test changes only the fields it is
// about. Nothing checks that the fields agree, so a spec can also describe a header that
// contradicts itself or its data.
struct PcxSpec {
  int version = 5, plane_bits = 8, planes = 1;
  int width = 4, height = 2;
  int bytes_per_line = 4;
  int palette_info = 1;
  std::vector<uint8_t> palette16;  // up to 48 bytes
  Bytes body;                      // encoded lines
  bool palette256 = true;          // 0x0C and 768 bytes after the body for 8-bit images
};

// Little-endian, over bytes that must already exist: 300 becomes 0x2C, 0x01.
void put16(Bytes& b, size_t at, int v) {
  b[at] = static_cast<uint8_t>(v);
  b[at + 1] = static_cast<uint8_t>(v >> 8);
}

// Lays out the 128-byte header, the body exactly as given, then the 256-colour palette where it
// applies. The body must already be run-length encoded; an empty one gives a file without pixel
// data.
Bytes pcx_file(const PcxSpec& s) {
  Bytes b(128, 0);
  b[0] = 10;
  b[1] = static_cast<uint8_t>(s.version);
  b[2] = 1;
  b[3] = static_cast<uint8_t>(s.plane_bits);
  // The header holds the last column and row, not the size: a width of 4 is stored as 3, with the
  // first corner left at 0.
  put16(b, 8, s.width - 1);
  put16(b, 10, s.height - 1);
  put16(b, 12, 300);
  put16(b, 14, 200);
  // The 16-colour palette has bytes 16 to 63. More than 48 bytes here would spill into the fields
  // after it, the plane count at 65 among them.
  std::copy(s.palette16.begin(), s.palette16.end(), b.begin() + 16);
  b[65] = static_cast<uint8_t>(s.planes);
  put16(b, 66, s.bytes_per_line);
  put16(b, 68, s.palette_info);
  for (uint8_t v : s.body) b.push_back(v);
  // The marker 12 and the 768 bytes must end the file, since the palette is found by counting back
  // from there. Entry i is (i, 255 - i, 7), so the red of a decoded pixel is its index.
  if (s.plane_bits == 8 && s.planes == 1 && s.palette256) {
    b.push_back(12);
    for (int i = 0; i < 256; ++i) {
      b.push_back(static_cast<uint8_t>(i));
      b.push_back(static_cast<uint8_t>(255 - i));
      b.push_back(7);
    }
  }
  return b;
}

// Gives 0 or the negative error code, never a handle: the bitmap is deleted here, so callers have
// nothing to free. On an error, out and bits are left untouched.
int decode(const Bytes& file, testsupport::Picture* out = nullptr, int* bits = nullptr) {
  int h = IMG_decompress_bitmap_mem_len(file.data(), static_cast<uint32_t>(file.size()), 0);
  if (h < 0) return h;
  int32_t w, ht, b;
  IMG_bitmap_info(h, &w, &ht, &b);
  if (bits) *bits = b;
  if (out) testsupport::picture_of_handle(h, out);
  IMG_delete_bitmap(h);
  return 0;
}

// The last two cases pin the opposite: odd depths that are still accepted, with a result of 0.
TEST(Pcx, LayoutsAndSizesNoReaderAgreesOnAreRefused) {
  struct Case {
    const char* what;
    int plane_bits, planes, bytes_per_line, width;
    int want;
  } cases[] = {
      {"8 bits x 4 planes (RGBA)", 8, 4, 4, 4, IMG_ERR_HEADER},
      {"8 bits x 255 planes", 8, 255, 4, 4, IMG_ERR_HEADER},
      {"2 bits", 2, 1, 1, 4, IMG_ERR_HEADER},
      {"bytes per line short of the width", 8, 3, 3, 4, IMG_ERR_HEADER},
      {"1 bit, one byte short", 1, 1, 1, 9, IMG_ERR_HEADER},
      {"16 bits read as 4", 16, 1, 2, 4, 0},
      {"four 4-bit planes read as 1-bit planes", 4, 4, 1, 4, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    PcxSpec s;
    s.plane_bits = c.plane_bits;
    s.planes = c.planes;
    s.bytes_per_line = c.bytes_per_line;
    s.width = c.width;
    // Enough data for both lines, so a refusal comes from the header and not from a short file.
    // 0x11 lacks the two top bits of a count, so each byte stands for itself; 8 bits x 4 planes
    // gets 2 * 4 * 4 = 32 of them.
    s.body.assign(static_cast<size_t>(2 * c.planes * c.bytes_per_line), 0x11);
    EXPECT_EQ(decode(pcx_file(s)), c.want);
  }
}

// With three planes pcx_file adds no palette, so the file really ends with the body. A line takes
// 3 * 4 = 12 bytes and the picture 24.
TEST(Pcx, DataThatEndEarlyAreAReadErrorNotStaleRows) {
  PcxSpec s;
  s.plane_bits = 8;
  s.planes = 3;
  s.body = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12};  // one line of two
  EXPECT_EQ(decode(pcx_file(s)), IMG_ERR_READ);
  s.body.push_back(0xC4);  // a count with no byte after it
  EXPECT_EQ(decode(pcx_file(s)), IMG_ERR_READ);
}

// A run may overshoot its line (the overshoot is dropped) but not past twice the line: such
// runs are no PCX data. Lines of 4 bytes here.
TEST(Pcx, RunsPastTwiceTheLineAreRefused) {
  struct Case {
    const char* what;
    Bytes body;
    int want;
  } cases[] = {
      {"a run that fills the line", {0xC4, 7, 0xC4, 8}, 0},
      {"a run ending at twice the line", {0xC8, 7, 0xC4, 8}, 0},
      {"a run one past twice the line", {0xC9, 7, 0xC4, 8}, IMG_ERR_HEADER},
      {"a long run after literals", {1, 2, 3, 0xFF, 9, 0xC4, 8}, IMG_ERR_HEADER},
  };
  // The low six bits of a count are its length: 0xC8 is 8, just twice the line, and 0xC9 is 9.
  // 0xFF after three literals reaches 3 + 63 = 66.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    PcxSpec s;
    s.body = c.body;
    testsupport::Picture p;
    EXPECT_EQ(decode(pcx_file(s), &p), c.want);
    if (c.want == 0) {
      // Entry i of the palette is (i, 255 - i, 7): the rows are runs of 7 and of 8.
      ASSERT_EQ(p.height, 2);
      EXPECT_EQ(p.pixels[0], 7);
      // Three bytes a pixel and four pixels a row put the second row at 12. An overshoot carried
      // over from the first row would show as 7 here.
      EXPECT_EQ(p.pixels[3 * 4], 8);
    }
  }
}

TEST(Pcx, TheEightBitPaletteNeedsAKnownEnd) {
  PcxSpec s;
  s.body = {0xC8, 5, 0xC4, 6};  // runs never carry into the next line: the rest is dropped
  Bytes file = pcx_file(s);
  testsupport::Picture p;
  ASSERT_EQ(decode(file, &p), 0);
  EXPECT_EQ(p.pixels[0], 5);
  // Green is 255 - 5, which shows that the whole palette entry was found and not just its first
  // byte.
  EXPECT_EQ(p.pixels[1], 250);
  EXPECT_EQ(p.pixels[3 * 4], 6) << "the second line starts with its own run";
  // Foreign memory has no size to count back 768 bytes from.
  EXPECT_EQ(IMG_decompress_bitmap_mem(file.data(), 0), IMG_ERR_HEADER);
  // The file is now 128 + 4 = 132 bytes, fewer than the 769 of the marker and palette.
  s.palette256 = false;
  EXPECT_EQ(decode(pcx_file(s)), IMG_ERR_HEADER) << "shorter than a palette";
}

TEST(Pcx, PalettesByVersionAndTheOneBitPairs) {
  struct Case {
    const char* what;
    int version, plane_bits, palette_info;
    std::vector<uint8_t> palette16;
    uint32_t first, second;  // colours of pixel values 0 and 1 (1 bit) or 0 and 9 (4 bits)
    uint8_t stored, shown;   // first stored byte and the delivered one (1 bit)
  } cases[] = {
      {"white first: black and white, bits inverted", 5, 1, 1, {255, 255, 255, 0, 0, 0}, 0x000000, 0xFFFFFF, 0xF0, 0x0F},
      {"two blacks: black and white", 5, 1, 1, {}, 0x000000, 0xFFFFFF, 0xF0, 0xF0},
      {"two whites: black and white", 5, 1, 1, {255, 255, 255, 255, 255, 255}, 0x000000, 0xFFFFFF, 0xF0, 0xF0},
      {"any other pair as stored", 5, 1, 1, {10, 20, 30, 40, 50, 60}, 0x0A141E, 0x28323C, 0xF0, 0xF0},
      {"version 3: the built-in 16 colours", 3, 4, 1, {}, 0x000000, 0xFF0000, 0, 0},
      {"grey information: a grey ramp", 5, 4, 2, {}, 0x000000, 0x909090, 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    PcxSpec s;
    s.version = c.version;
    s.plane_bits = c.plane_bits;
    s.palette_info = c.palette_info;
    s.palette16 = c.palette16;
    s.width = 2;
    s.height = 1;
    s.bytes_per_line = 1;
    // One byte is the whole line. As 4-bit pixels 0x09 is the values 0 and 9, the two entries
    // checked below.
    s.body = {c.plane_bits == 1 ? c.stored : uint8_t{0x09}};
    // 0xF0 has both top bits set and would be read as a count of 48, so it goes in as a run of
    // one: 0xC1, 0xF0.
    if (c.plane_bits == 1 && (c.stored & 0xC0) == 0xC0) s.body.insert(s.body.begin(), 0xC1);
    Bytes file = pcx_file(s);
    int h = IMG_decompress_bitmap_mem_len(file.data(), static_cast<uint32_t>(file.size()), 0);
    ASSERT_GE(h, 0);
    IMG_IMAGEHEADER header;
    ASSERT_GE(IMGLOW_get_bitmap_header(h, &header), 0);
    // Packs an entry as 0xRRGGBB, the form the cases are written in. The grey ramp's entry 9 is 9
    // * 0x10 = 0x90 in each channel.
    auto colour = [&](int i) {
      const IMG_RGBQUAD& q = header.palette[i];
      return static_cast<uint32_t>(q.rgbRed << 16 | q.rgbGreen << 8 | q.rgbBlue);
    };
    EXPECT_EQ(colour(0), c.first);
    EXPECT_EQ(colour(c.plane_bits == 1 ? 1 : 9), c.second);
    if (c.plane_bits == 1) {
      int32_t w, ht, bits;
      PLAT_HGLOBAL mem = IMG_bitmap_info(h, &w, &ht, &bits);
      auto* dib = static_cast<uint8_t*>(plat_global_lock(mem));
      // The pixels follow the 40-byte header and two palette entries of 4 bytes. The whole byte is
      // compared, so inversion must reach the bits beyond the two visible pixels too.
      EXPECT_EQ(dib[40 + 8], c.shown);
      plat_global_unlock(mem);
    }
    IMG_delete_bitmap(h);
  }
}

// A lone byte of 0xC0 or more must be written as a run of one, or a reader would take it for a
// count. A count holds at most 63, so 70 nines become runs of 63 (0xFF) and 7 (0xC7).
TEST(PcxEncode, RunsAndBytesThatLookLikeCounts) {
  struct Case {
    Bytes in, out;
  } cases[] = {
      {{0xC5}, {0xC1, 0xC5}},
      {{1, 2, 2, 3}, {1, 0xC2, 2, 3}},
      {Bytes(70, 9), {0xFF, 9, 0xC7, 9}},
      {{}, {}},
  };
  for (const Case& c : cases) {
    Bytes target(256, 0);
    imgkit::ScopedStream m(imgkit::stream_open_memory(target.data(), static_cast<uint32_t>(target.size())));
    ASSERT_EQ(imgkit::pcx_encode_line(m.fd(), c.in.data(), static_cast<int>(c.in.size())), 0);
    // The stream's length is what was written, not the 256 bytes of room, so the comparison sees
    // the encoder's output alone.
    target.resize(static_cast<size_t>(imgkit::stream_length(m.fd())));
    EXPECT_EQ(target, c.out);
  }
}

// Three saves to one file make one DCX of three pages; each 8-bit page keeps its own palette.
TEST(Dcx, SavesAppendPagesEachWithItsOwnPalette) {
  testsupport::TempDir dir;
  std::string path = dir.file("fax.dcx");
  std::vector<int> handles;
  for (int k = 0; k < 3; ++k) {
    PcxSpec s;
    s.body = {static_cast<uint8_t>(k + 1), 0, 0, 0, static_cast<uint8_t>(k + 1), 0, 0, 0};
    Bytes f = pcx_file(s);
    // The palette is the last 768 bytes, and entry 2 starts 6 bytes into it: its red goes from 2
    // to 0x42. If pages shared a palette, the check below would fail for one of them.
    if (k == 1) f[f.size() - 768 + 3 * 2] = 0x42;  // page 1: entry 2 differs
    int h = IMG_decompress_bitmap_mem_len(f.data(), static_cast<uint32_t>(f.size()), 0);
    ASSERT_GE(h, 0);
    ASSERT_EQ(IMG_save_bitmap(h, path.c_str(), -1), 0);
    handles.push_back(h);
  }
  EXPECT_EQ(IMGLOW_get_pages(path.c_str()), 3);
  Bytes file = testsupport::read_file(path);
  ASSERT_GT(file.size(), 404u);
  uint32_t first = file[4] | file[5] << 8 | file[6] << 16 | uint32_t{file[7]} << 24;
  // 4 bytes of magic and 100 entries of 4 bytes come before the first page.
  EXPECT_EQ(first, 404u);
  // All pages are read through one descriptor, so each call has to find its page wherever the
  // previous one left the file position.
  int fd = plat_file_open(path.c_str(), PLAT_OF_READ);
  for (int page = 0; page < 3; ++page) {
    int h = IMG_decompress_bitmap_fd(fd, 0, page);
    ASSERT_GE(h, 0) << page;
    IMG_IMAGEHEADER header;
    IMGLOW_get_bitmap_header(h, &header);
    EXPECT_EQ(header.palette[2].rgbRed, page == 1 ? 0x42 : 2) << page;
    IMG_delete_bitmap(h);
  }
  EXPECT_EQ(IMG_decompress_bitmap_fd(fd, 0, 5), IMG_ERR_PAGE);
  plat_file_close(fd);
  for (int h : handles) IMG_delete_bitmap(h);
}

TEST(Dcx, ANewFileOverALongerOneLeavesNothingOfIt) {
  testsupport::TempDir dir;
  std::string path = dir.file("old.dcx");
  // The old content does not start with the DCX magic, so the save has to begin a new file and not
  // append to this one.
  testsupport::write_file(path, Bytes(100000, 0x55));
  PcxSpec s;
  s.body = {1, 2, 3, 4, 5, 6, 7, 8};
  Bytes f = pcx_file(s);
  int h = IMG_decompress_bitmap_mem_len(f.data(), static_cast<uint32_t>(f.size()), 0);
  ASSERT_GE(h, 0);
  ASSERT_EQ(IMG_save_bitmap(h, path.c_str(), IMG_TYPE_DCX), 0);
  IMG_delete_bitmap(h);
  // A page like pcx_file's is 128 + 8 + 769 = 905 bytes, about 1309 with the table. The limit
  // leaves some slack but is far below the old 100000.
  EXPECT_LT(testsupport::read_file(path).size(), 2000u);
  EXPECT_EQ(IMGLOW_get_pages(path.c_str()), 1);
}

TEST(Dcx, AFullTableIsNeitherOverrunWhenReadNorWhenAppending) {
  // 99 pages, the most our 404-byte table holds: every entry but the last points at page data
  // that starts right after it.
  testsupport::TempDir dir;
  std::string path = dir.file("full.dcx");
  PcxSpec s;
  s.body = {1, 2, 3, 4, 5, 6, 7, 8};
  Bytes page = pcx_file(s);
  Bytes file(404, 0);
  const uint8_t magic[4] = {0xB1, 0x68, 0xDE, 0x3A};
  std::copy(magic, magic + 4, file.begin());
  // All 100 entries are filled, so no 0 ends the table. A reader has to stop at offset 404, where
  // the first page starts, or it would take that page's header for more offsets.
  for (int k = 0; k < 100; ++k) {
    uint32_t at = static_cast<uint32_t>(file.size());
    // Three bytes are enough: 100 pages of 905 bytes end at 90904, so the top byte of each offset
    // stays 0.
    file[4 + 4 * k] = static_cast<uint8_t>(at);
    file[5 + 4 * k] = static_cast<uint8_t>(at >> 8);
    file[6 + 4 * k] = static_cast<uint8_t>(at >> 16);
    for (uint8_t v : page) file.push_back(v);
  }
  testsupport::write_file(path, file);
  EXPECT_EQ(IMGLOW_get_pages(path.c_str()), 100);
  int h = IMG_decompress_bitmap_mem_len(page.data(), static_cast<uint32_t>(page.size()), 0);
  ASSERT_GE(h, 0);
  EXPECT_EQ(IMG_save_bitmap(h, path.c_str(), IMG_TYPE_DCX), IMG_ERR_WRITE);
  IMG_delete_bitmap(h);
  EXPECT_EQ(testsupport::read_file(path), file) << "a refused page changes nothing";
}

}  // namespace

namespace {

// Makes a table of the given length whose first entries point at copies of one page and whose rest
// stay 0. pages must not exceed entries, or the offsets would be written over page data.
Bytes dcx_with_table(int entries, int pages, const Bytes& page) {
  Bytes file(4 + 4 * static_cast<size_t>(entries), 0);
  const uint8_t magic[4] = {0xB1, 0x68, 0xDE, 0x3A};
  std::copy(magic, magic + 4, file.begin());
  for (int k = 0; k < pages; ++k) {
    uint32_t at = static_cast<uint32_t>(file.size());
    for (int i = 0; i < 4; ++i) file[4 + 4 * k + i] = static_cast<uint8_t>(at >> (8 * i));
    file.insert(file.end(), page.begin(), page.end());
  }
  return file;
}

// The descriptor whose writes are limited, -1 for none, and the bytes it still accepts. They are
// globals because the file routines are plain functions with no context argument.
int g_target = -1;
size_t g_room = 0;
// A write to the target that does not fit stores nothing and returns 0, and the room stays as it
// was, so a smaller one may still succeed. Other descriptors are written without a limit.
int write_until_full(int fd, const void* buffer, int count) {
  if (fd == g_target) {
    if (static_cast<size_t>(count) > g_room) return 0;
    g_room -= static_cast<size_t>(count);
  }
  return static_cast<int>(::write(fd, buffer, static_cast<size_t>(count)));
}
// The file routines are installed as a set of three, so reading and seeking need plain versions
// beside the limited write.
int read_through(int fd, void* buffer, int count) { return static_cast<int>(::read(fd, buffer, static_cast<size_t>(count))); }
int32_t seek_through(int fd, int32_t offset, int origin) {
  return static_cast<int32_t>(::lseek(fd, offset, origin == 0 ? SEEK_SET : origin == 1 ? SEEK_CUR : SEEK_END));
}

// An unusual value, so the test can tell that the save returns the callback's own code and not one
// of the library's.
int cancel_at_once(int32_t, int32_t) { return -42; }

}  // namespace

// Other programs write tables of 1024 entries: a page goes into the first free one, wherever
// it is, as long as the 0 after it still fits before the first page.
TEST(Dcx, AppendsToTablesOfAnyLength) {
  testsupport::TempDir dir;
  PcxSpec s;
  s.body = {1, 2, 3, 4, 5, 6, 7, 8};
  Bytes page = pcx_file(s);
  int h = IMG_decompress_bitmap_mem_len(page.data(), static_cast<uint32_t>(page.size()), 0);
  ASSERT_GE(h, 0);
  // With 1022 of 1024 entries used, the new page takes one and the last stays 0 as the end. With
  // 1023 used, the page would take that end, so it is refused; 3 entries with 2 pages is the same
  // case in small.
  struct Case {
    int entries, pages, result;
  } cases[] = {{1024, 1, 0}, {1024, 200, 0}, {1024, 1022, 0}, {1024, 1023, IMG_ERR_WRITE}, {3, 1, 0}, {3, 2, IMG_ERR_WRITE}};
  for (const Case& c : cases) {
    std::string path = dir.file("t" + std::to_string(c.entries) + "_" + std::to_string(c.pages) + ".dcx");
    Bytes file = dcx_with_table(c.entries, c.pages, page);
    testsupport::write_file(path, file);
    EXPECT_EQ(IMG_save_bitmap(h, path.c_str(), IMG_TYPE_DCX), c.result) << c.entries << " " << c.pages;
    EXPECT_EQ(IMGLOW_get_pages(path.c_str()), c.pages + (c.result == 0 ? 1 : 0)) << c.entries << " " << c.pages;
    if (c.result != 0) {
      EXPECT_EQ(testsupport::read_file(path), file);
    }
  }
  if (testsupport::have_program("convert-im6.q16")) {
    // ImageMagick's own table.
    std::string path = dir.file("im.dcx");
    ASSERT_EQ(testsupport::run("convert-im6.q16 -size 8x4 xc:red xc:blue " + path), 0);
    ASSERT_EQ(IMGLOW_get_pages(path.c_str()), 2);
    EXPECT_EQ(IMG_save_bitmap(h, path.c_str(), IMG_TYPE_DCX), 0);
    EXPECT_EQ(IMGLOW_get_pages(path.c_str()), 3);
    testsupport::Picture p;
    std::string ppm = dir.file("im.ppm");
    // ImageMagick counts from 0, so [2] is the third page, the one just added. If it cannot
    // convert the page, the comparison is skipped.
    if (testsupport::run("convert-im6.q16 " + path + "[2] " + ppm + " 2>/dev/null") == 0) {
      ASSERT_TRUE(testsupport::read_pnm(ppm, &p));
      testsupport::Picture mine;
      ASSERT_TRUE(testsupport::picture_of_handle(h, &mine));
      EXPECT_EQ(testsupport::as_rgb(p).pixels, mine.pixels) << "ImageMagick reads the page we added";
    }
  }
  IMG_delete_bitmap(h);
}

// The page is written before the entry that points at it: a page that fails, however far it
// got, leaves the table as it was (and the file as long as it was where it can be cut).
TEST(Dcx, FailedAppendLeavesTheTableAsItWas) {
  testsupport::TempDir dir;
  PcxSpec s;
  s.body = {1, 2, 3, 4, 5, 6, 7, 8};
  Bytes page = pcx_file(s);
  int h = IMG_decompress_bitmap_mem_len(page.data(), static_cast<uint32_t>(page.size()), 0);
  ASSERT_GE(h, 0);
  std::string path = dir.file("two.dcx");
  // 98 entries are free, so neither failure below can come from a full table.
  Bytes file = dcx_with_table(100, 2, page);
  testsupport::write_file(path, file);

  IMG_set_statusbar(0, cancel_at_once, 1);
  EXPECT_EQ(IMG_save_bitmap(h, path.c_str(), IMG_TYPE_DCX), -42);
  // The callback is global and would cancel every later save, so it is removed before anything
  // else is done.
  IMG_set_statusbar(0, nullptr, 0);
  EXPECT_EQ(testsupport::read_file(path), file);

  // A disk that fills while the page is copied in.
  int fd = plat_file_open(path.c_str(), PLAT_OF_READWRITE);
  ASSERT_GE(fd, 0);
  g_target = fd;
  // Less than the 128 bytes of a PCX header, so the page cannot be completed.
  g_room = 100;
  IMGLOW_set_fileio(read_through, write_until_full, seek_through);
  EXPECT_EQ(IMG_save_bitmap_fd(h, fd, IMG_TYPE_DCX), IMG_ERR_WRITE);
  // The normal routines come back before the descriptor is closed and its number forgotten;
  // otherwise a later file given the same number would meet the limit.
  IMGLOW_set_fileio(nullptr, nullptr, nullptr);
  plat_file_close(fd);
  g_target = -1;
  Bytes now = testsupport::read_file(path);
  // None of the three routines can shorten a file, so part of the page may remain past the old
  // end. The original bytes, table included, must still be there unchanged.
  ASSERT_GE(now.size(), file.size());
  EXPECT_TRUE(std::equal(file.begin(), file.end(), now.begin()));
  EXPECT_EQ(IMGLOW_get_pages(path.c_str()), 2);
  IMG_delete_bitmap(h);
}
