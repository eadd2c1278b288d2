// The BMP writers: files that decode to the picture saved, the header fields, the sizes of
// run-length files, every target (file, memory, the caller's hooks) writing the same bytes, and
// the line encoders.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "core/dib.h"
#include "imgkit_platform.h"
#include "raster/bmp.h"
#include "raster/bmp_fixtures.h"
#include "support/test_support.h"

using namespace imgkit;

namespace {

// Returns the first result bytes of the 64 KiB buffer, or nothing when the save reports an error,
// so a test must look at result before it reads any field.
Bytes save(int handle, int code, int* result) {
  Bytes out(1 << 16);
  *result = IMG_save_bitmap_mem_len(handle, out.data(), static_cast<uint32_t>(out.size()), code);
  out.resize(*result > 0 ? static_cast<size_t>(*result) : 0);
  return out;
}

// Reads four bytes, lowest first. The top byte is widened to uint32_t before the shift because
// 0x80 or more shifted by 24 would not fit a signed int. There is no bounds check: b must reach at
// + 3.
uint32_t field32(const Bytes& b, size_t at) {
  return b[at] | b[at + 1] << 8 | b[at + 2] << 16 | uint32_t{b[at + 3]} << 24;
}

TEST_F(Bmp, SavedFilesDecodeToTheSamePictureAtEveryDepthAndWidth) {
  for (uint16_t bits : {1, 4, 8, 24}) {
    for (int32_t width : {1, 2, 3, 5, 8, 13, 33}) {
      SCOPED_TRACE(std::to_string(bits) + " bits, width " + std::to_string(width));
      BmpFields s;
      s.bits = bits;
      s.width = width;
      s.height = 5;
      if (bits <= 8) s.palette = grey_palette(1 << bits);
      uint32_t row = row_size(width, bits);
      // The bytes below fill the whole padded row. In row 0 they come in threes (0 0 0 17 17 17),
      // which gives runs; in later rows each odd byte is y higher (row 1: 0 1 0 18 17 18), which
      // breaks them up.
      for (int y = 0; y < 5; ++y)
        for (uint32_t i = 0; i < row; ++i) s.body.push_back(static_cast<uint8_t>((i / 3) * 17 + y * (i % 2)));
      testsupport::Picture original;
      // Both temporaries from bmp_bytes live until the end of this statement, so the pointer stays
      // valid throughout the call.
      int h = IMG_decompress_bitmap_mem_len(bmp_bytes(s).data(), static_cast<uint32_t>(bmp_bytes(s).size()), 0);
      ASSERT_GE(h, 0);
      testsupport::picture_of_handle(h, &original);
      for (int code : {1, 12}) {
        int result = 0;
        Bytes saved = save(h, code, &result);
        // The refused depths skip only the decoding; the handle is still needed for the other code
        // and is deleted after the loop.
        if (code == 12 && (bits == 1 || bits == 24)) {
          EXPECT_EQ(result, IMG_ERR_DEPTH);
          continue;
        }
        ASSERT_GT(result, 0) << code;
        testsupport::Picture again;
        ASSERT_GE(decode(saved, &again), 0) << code;
        EXPECT_EQ(again.pixels, original.pixels) << code;
      }
      IMG_delete_bitmap(h);
    }
  }
}

TEST_F(Bmp, WrittenHeadersGiveTheSizesWrittenAndPixelsPerMetre) {
  BmpFields s;
  s.width = 6;
  s.height = 3;
  s.x_ppm = s.y_ppm = 2835;  // 72 dpi
  s.palette = grey_palette(256);
  // Six 8-bit pixels pad to 8 bytes a row, so three rows take 24 bytes.
  s.body.assign(24, 5);
  Bytes file = bmp_bytes(s);
  int h = IMG_decompress_bitmap_mem_len(file.data(), static_cast<uint32_t>(file.size()), 0);
  ASSERT_GE(h, 0);
  for (int code : {1, 12}) {
    int result = 0;
    Bytes out = save(h, code, &result);
    // Also keeps the field reads below inside the buffer, the last of which ends at byte 45.
    ASSERT_GT(result, 54);
    EXPECT_EQ(out[0], 'B');
    // Plain rows: the sizes follow from the dimensions. Run-length rows: the sizes of what
    // was written, which a seekable target gets patched in.
    EXPECT_EQ(field32(out, 2), code == 12 ? out.size() : 54u + 1024 + 8 * 3);
    // The pixels start after the 14-byte file header, the 40-byte info header and 256 palette
    // entries of 4 bytes, at 1078 in both forms.
    EXPECT_EQ(field32(out, 10), 54u + 1024);
    EXPECT_EQ(field32(out, 14), 40u);
    EXPECT_EQ(field32(out, 30), code == 12 ? 1u : 0u);
    EXPECT_EQ(field32(out, 34), code == 12 ? out.size() - 54 - 1024 : 8u * 3);
    EXPECT_EQ(field32(out, 38), 2835u);  // 72 * 39.37 + 0.5
    EXPECT_EQ(field32(out, 42), 2835u);
    if (code == 12) {
      // A run-length bitmap closes with the escape pair 0 1, end of bitmap.
      EXPECT_EQ((Bytes{out.end() - 2, out.end()}), (Bytes{0, 1}));
    }
  }
  IMG_delete_bitmap(h);
}

// A file held by the caller's I/O hooks: reads hand over at most three bytes a call, and the
// target may refuse to seek.
struct HookedFile {
  Bytes bytes;
  // Shared by reads, writes and seeks, as in a real file.
  int64_t position = 0;
  bool seekable = true;
};
// The hooks are plain functions with no context argument, so the file they work on has to be
// global. Only one can exist at a time.
HookedFile g_hooked;
constexpr int kHookedDesignator = 4242;
// Returns 0 at the end of the bytes or for a foreign designator. Otherwise it gives the least of
// count, 3 and what is left, so a reader that wants 14 bytes has to call at least five times.
int hooked_read(int fd, void* buffer, int count) {
  if (fd != kHookedDesignator || g_hooked.position >= static_cast<int64_t>(g_hooked.bytes.size())) return 0;
  int n = static_cast<int>(std::min<int64_t>({count, 3, static_cast<int64_t>(g_hooked.bytes.size()) - g_hooked.position}));
  std::memcpy(buffer, g_hooked.bytes.data() + g_hooked.position, static_cast<size_t>(n));
  g_hooked.position += n;
  return n;
}
// Overwrites at the current position and grows the file only when the write ends past it. Patching
// a header field after a seek back therefore leaves the length unchanged.
int hooked_write(int fd, const void* buffer, int count) {
  if (fd != kHookedDesignator) return 0;
  size_t end = static_cast<size_t>(g_hooked.position) + static_cast<size_t>(count);
  if (g_hooked.bytes.size() < end) g_hooked.bytes.resize(end);
  std::memcpy(g_hooked.bytes.data() + g_hooked.position, buffer, static_cast<size_t>(count));
  g_hooked.position = static_cast<int64_t>(end);
  return count;
}
// Origin 0 counts from the start, 1 from the current position, anything else from the end. A
// refused seek returns -1 and leaves the position where it was.
int32_t hooked_seek(int fd, int32_t offset, int origin) {
  if (fd != kHookedDesignator || !g_hooked.seekable) return -1;
  int64_t base = origin == 0 ? 0 : origin == 1 ? g_hooked.position : static_cast<int64_t>(g_hooked.bytes.size());
  if (base + offset < 0) return -1;
  g_hooked.position = base + offset;
  return static_cast<int32_t>(g_hooked.position);
}
// Installs the hooks for one scope. Two of these must not overlap: the second replaces the first
// one's file, and whichever ends first withdraws the hooks from both.
class Hooks {
 public:
  explicit Hooks(Bytes bytes, bool seekable = true) {
    g_hooked = HookedFile{std::move(bytes), 0, seekable};
    IMGLOW_set_fileio(hooked_read, hooked_write, hooked_seek);
  }
  // g_hooked is left alone here, so tests can examine the written bytes after the scope has
  // closed.
  ~Hooks() { IMGLOW_set_fileio(nullptr, nullptr, nullptr); }
};

// An 8-bit image of 13 x 7 with runs and literals in every row.
int run_length_friendly_handle() {
  BmpFields s;
  s.width = 13;
  s.height = 7;
  s.palette = grey_palette(256);
  uint32_t row = row_size(13, 8);
  // Five equal pixels and then steps of three: row 2 is 2 2 2 2 2 17 20 23 and so on up to 38. The
  // caller owns the handle returned below and must delete it.
  for (int y = 0; y < 7; ++y)
    for (uint32_t x = 0; x < row; ++x) s.body.push_back(static_cast<uint8_t>(x < 5 ? y : x * 3 + y));
  Bytes file = bmp_bytes(s);
  return IMG_decompress_bitmap_mem_len(file.data(), static_cast<uint32_t>(file.size()), 0);
}

TEST_F(Bmp, FileMemoryAndHookTargetsWriteTheSameBytes) {
  int h = run_length_friendly_handle();
  ASSERT_GE(h, 0);
  testsupport::TempDir dir;
  for (int code : {IMG_TYPE_BMP, IMG_TYPE_BMP_RLE}) {
    SCOPED_TRACE(code);
    std::string path = dir.file("out.bmp");
    ASSERT_EQ(IMG_save_bitmap(h, path.c_str(), code), 0);
    Bytes on_disk = testsupport::read_file(path);
    ASSERT_GT(on_disk.size(), 54u);
    EXPECT_EQ(field32(on_disk, 2), on_disk.size());
    // The memory save is given no length, so the block must be large enough by itself. The 0xEE
    // filling makes bytes the writer skipped show up in the comparison with the disk file.
    void* block = testsupport::global_copy(Bytes(8192, 0xEE));
    int n = IMG_save_bitmap_mem(h, block, code);
    EXPECT_EQ(n, static_cast<int>(on_disk.size()));
    EXPECT_EQ(Bytes(static_cast<uint8_t*>(block), static_cast<uint8_t*>(block) + on_disk.size()), on_disk);
    testsupport::free_global(block);
    EXPECT_EQ(IMG_save_bitmap_size(h, code), static_cast<int>(on_disk.size()));
    {
      Hooks hooks({});
      ASSERT_EQ(IMG_save_bitmap_fd(h, kHookedDesignator, code), 0);
    }
    EXPECT_EQ(g_hooked.bytes, on_disk);
  }
  // A target that cannot seek back keeps the uncompressed sizes, and the file still reads.
  {
    Hooks hooks({}, false);
    ASSERT_EQ(IMG_save_bitmap_fd(h, kHookedDesignator, IMG_TYPE_BMP_RLE), 0);
  }
  // The header still holds the size of plain rows, 16 * 7 = 112, although the rows are run-length
  // coded; decoding must not depend on that field being exact.
  Bytes unpatched = g_hooked.bytes;
  EXPECT_EQ(field32(unpatched, 34), row_size(13, 8) * 7u);
  testsupport::Picture original, again;
  testsupport::picture_of_handle(h, &original);
  ASSERT_GE(decode(unpatched, &again), 0);
  EXPECT_EQ(again.pixels, original.pixels);
  IMG_delete_bitmap(h);
}

TEST_F(Bmp, HooksHandingOverAFewBytesAtATimeReadWholeFiles) {
  int h = run_length_friendly_handle();
  ASSERT_GE(h, 0);
  testsupport::Picture original;
  testsupport::picture_of_handle(h, &original);
  for (int code : {IMG_TYPE_BMP, IMG_TYPE_BMP_RLE}) {
    SCOPED_TRACE(code);
    Bytes file(8192);
    file.resize(static_cast<size_t>(IMG_save_bitmap_mem_len(h, file.data(), static_cast<uint32_t>(file.size()), code)));
    int decoded;
    {
      Hooks hooks(file);
      EXPECT_EQ(IMGLOW_get_filetype_fd(kHookedDesignator), code);
      // Finding the type reads from the file and may move the position, so the decoder is put back
      // at the first byte.
      hooked_seek(kHookedDesignator, 0, 0);
      decoded = IMG_decompress_bitmap_fd(kHookedDesignator, 0, 0);
    }
    ASSERT_GE(decoded, 0);
    testsupport::Picture again;
    testsupport::picture_of_handle(decoded, &again);
    EXPECT_EQ(again.pixels, original.pixels);
    IMG_delete_bitmap(decoded);
  }
  IMG_delete_bitmap(h);
}

// The -5 is this test's own error value; the writer has to return it unchanged.
int fetch_fails(void*, uint8_t*, int, int) { return -5; }
int fetch_zero(void*, uint8_t* buffer, int, int bytes) {
  std::memset(buffer, 0, static_cast<size_t>(bytes));
  return 0;
}

TEST_F(Bmp, RunLengthSaveOfTwentyFourBitsWritesNothing) {
  BmpFields s;
  s.bits = 24;
  s.width = s.height = 2;
  // Two 24-bit pixels take 6 bytes, padded to 8, for each of two rows.
  s.body.assign(16, 9);
  Bytes file = bmp_bytes(s);
  int h = IMG_decompress_bitmap_mem_len(file.data(), static_cast<uint32_t>(file.size()), 0);
  ASSERT_GE(h, 0);
  testsupport::TempDir dir;
  EXPECT_EQ(IMG_save_bitmap(h, dir.file("out.bmp").c_str(), 12), IMG_ERR_DEPTH);
  EXPECT_TRUE(testsupport::read_file(dir.file("out.bmp")).empty());
  IMG_delete_bitmap(h);
}

TEST_F(Bmp, WriterErrors) {
  IMG_IMAGEHEADER header{};
  header_init(&header.bmi, 16, 4, 24);
  uint8_t target[4096];
  // Run-length coding holds 4 and 8 bits only, and nothing is written for the others.
  EXPECT_EQ(IMGLOW_save_bitmap_mem_len(target, sizeof target, &header.bmi, 12, fetch_zero, nullptr), IMG_ERR_DEPTH);
  header.bmi.biBitCount = 1;
  EXPECT_EQ(IMGLOW_save_bitmap_mem_len(target, sizeof target, &header.bmi, 12, fetch_zero, nullptr), IMG_ERR_DEPTH);
  header_init(&header.bmi, 16, 4, 8);
  for (int code : {1, 12}) {
    EXPECT_EQ(IMGLOW_save_bitmap_mem_len(target, sizeof target, &header.bmi, code, fetch_fails, nullptr), -5);
    EXPECT_EQ(IMGLOW_save_bitmap_mem_len(target, 100, &header.bmi, code, fetch_zero, nullptr), IMG_ERR_WRITE);
    // Headers and a 256-entry palette take 1078 bytes, which leaves 2 for pixels. Even a
    // run-length row of 16 zeros needs 4 (16 0 0 0), so both codes run out of room in the pixel
    // data, where a limit of 100 already stops them before it.
    EXPECT_EQ(IMGLOW_save_bitmap_mem_len(target, 1080, &header.bmi, code, fetch_zero, nullptr), IMG_ERR_WRITE);
  }
}

// ---- Line encoders ---------------------------------------------------------------------------

TEST(BmpEncode, RunsAndLiteralsAsTheRulesGive) {
  // A pair of count and value is a run; 0 and a count of 3 or more start a literal, padded to an
  // even length; 0 0 ends the line. Counts 1 and 2 after a 0 are taken by other escapes, so
  // leftovers that short must be written as runs, as 7 becomes 1 7.
  struct Case {
    int bits;
    Bytes row;
    // Counted in pixels, so a 4-bit row holds (width + 1) / 2 bytes.
    int32_t width;
    Bytes encoded;
  } cases[] = {
      {8, {5, 6, 7, 8, 9, 9, 9, 9}, 8, {0, 4, 5, 6, 7, 8, 4, 9, 0, 0}},
      {4, {0x11, 0x11, 0x23, 0x45}, 8, {4, 0x11, 2, 0x23, 2, 0x45, 0, 0}},
      {8, {1, 2, 3, 4, 5}, 5, {0, 5, 1, 2, 3, 4, 5, 0, 0, 0}},  // odd literal padded
      {8, {7}, 1, {1, 7, 0, 0}},
      {4, {0x12, 0x34, 0x56, 0x78, 0x9A}, 10, {0, 10, 0x12, 0x34, 0x56, 0x78, 0x9A, 0, 0, 0}},
      // Odd widths count the pixels the row has, not the pad nibble of its last byte: the last
      // byte is a run of one pixel, or the last pixel of the run before it.
      {4, {0x12, 0x34, 0x56, 0x78, 0x90}, 9, {0, 8, 0x12, 0x34, 0x56, 0x78, 1, 0x90, 0, 0}},
      {4, {0x11, 0x11, 0x20}, 5, {4, 0x11, 1, 0x20, 0, 0}},
      {4, {0x33, 0x33, 0x33, 0x33, 0x30}, 9, {9, 0x33, 0, 0}},
      {4, {0x34, 0x34, 0x34, 0x34, 0x40}, 9, {8, 0x34, 1, 0x40, 0, 0}},
      {4, {0x33, 0x33, 0x33, 0x33, 0x33}, 9, {9, 0x33, 0, 0}},
      {4, {0x70}, 1, {1, 0x70, 0, 0}},
      {4, {0x12, 0x30}, 3, {2, 0x12, 1, 0x30, 0, 0}},
  };
  for (const Case& c : cases) {
    // The row in a block of exactly its size: reading past it is a sanitizer report.
    std::vector<uint8_t> row(c.row);
    // The worst case is a run for every pixel, two bytes each, plus the two of the line end.
    Bytes out(2 * static_cast<size_t>(c.width) + 4);
    size_t n = c.bits == 8 ? bmp_encode_rle8(row.data(), c.width, out.data())
                           : bmp_encode_rle4(row.data(), c.width, out.data());
    out.resize(n);
    EXPECT_EQ(out, c.encoded);
  }
}

TEST(BmpEncode, LongRowsSplitIntoRunsAndLiteralsOfAtMost255) {
  std::vector<uint8_t> row(1000, 4);
  // The middle 600 bytes count upwards modulo 256 (300 gives 44), so no neighbours are equal and
  // they must become literals. The 300 fours before them exceed one count byte and need at least
  // two runs, such as 255 and 45.
  for (int i = 300; i < 900; ++i) row[i] = static_cast<uint8_t>(i);
  Bytes out(2 * row.size() + 4);
  size_t n = bmp_encode_rle8(row.data(), static_cast<int32_t>(row.size()), out.data());
  // Decode it back by the rules.
  Bytes decoded;
  for (size_t i = 0; i + 1 < n;) {
    uint8_t c = out[i], v = out[i + 1];
    i += 2;
    if (c) {
      decoded.insert(decoded.end(), c, v);
    } else if (v >= 3) {
      decoded.insert(decoded.end(), out.begin() + static_cast<long>(i), out.begin() + static_cast<long>(i + v));
      // An odd literal is followed by a pad byte: after 255 values the next pair is 256 bytes on.
      i += v + (v & 1);
    } else {
      EXPECT_EQ(v, 0);
      // The line end may appear once only, as the very last pair.
      EXPECT_EQ(i, n);
    }
  }
  EXPECT_EQ(decoded, Bytes(row.begin(), row.end()));
}

}  // namespace
