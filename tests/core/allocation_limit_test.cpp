// Decoding under an address-space limit: a reader whose working buffers cannot be had returns
// the memory code through the C API instead of ending the process with an uncaught bad_alloc.
// Each case runs in a child process whose address space is capped a little above what it
// already uses, so every large buffer (a row vector, a tracked block, the DIB) fails.
#include <gtest/gtest.h>
#include <zlib.h>

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "imgkit.h"
#include "core/work_buffer.h"
#include "support/address_limit.h"
#include "support/test_support.h"

namespace {

// Head room above the address space in use when the child starts: enough for the decoder's
// small state, far too little for a row of the images below.
constexpr uint64_t kHeadRoom = uint64_t{48} << 20;

void put16be(std::vector<uint8_t>& v, uint32_t x) {
  v.push_back(static_cast<uint8_t>(x >> 8));
  v.push_back(static_cast<uint8_t>(x));
}
void put32be(std::vector<uint8_t>& v, uint32_t x) {
  put16be(v, x >> 16);
  put16be(v, x & 0xFFFF);
}
void put16le(std::vector<uint8_t>& v, uint32_t x) {
  v.push_back(static_cast<uint8_t>(x));
  v.push_back(static_cast<uint8_t>(x >> 8));
}
void put32le(std::vector<uint8_t>& v, uint32_t x) {
  put16le(v, x & 0xFFFF);
  put16le(v, x >> 16);
}

std::vector<uint8_t> deflate_zeros(uint64_t count) {
  std::vector<uint8_t> zeros(static_cast<size_t>(count), 0);
  uLongf size = compressBound(static_cast<uLong>(count));
  std::vector<uint8_t> out(size);
  EXPECT_EQ(compress2(out.data(), &size, zeros.data(), static_cast<uLong>(count), 9), Z_OK);
  out.resize(size);
  return out;
}

// One RGB row this wide is 45 MB: more than the head room, a trifle for zlib to hold.
constexpr uint32_t kWideRow = 15'000'000;

// A Deflate-compressed RGB TIFF of one row of kWideRow pixels.
std::vector<uint8_t> wide_tiff() {
  std::vector<uint8_t> strip = deflate_zeros(uint64_t{kWideRow} * 3);
  std::vector<uint8_t> f{'I', 'I'};
  put16le(f, 42);
  put32le(f, 8);
  struct E {
    uint16_t tag, type;
    uint32_t count, value;
  };
  const uint32_t n = 10;
  const uint32_t bits_at = 8 + 2 + 12 * n + 4;
  const uint32_t strip_at = bits_at + 6;
  const E entries[n] = {{256, 4, 1, kWideRow}, {257, 4, 1, 1},   {258, 3, 3, bits_at},
                        {259, 3, 1, 8},        {262, 3, 1, 2},   {273, 4, 1, strip_at},
                        {277, 3, 1, 3},        {278, 4, 1, 1},   {279, 4, 1, static_cast<uint32_t>(strip.size())},
                        {284, 3, 1, 1}};
  put16le(f, n);
  for (const E& e : entries) {
    put16le(f, e.tag);
    put16le(f, e.type);
    put32le(f, e.count);
    if (e.type == 3 && e.count == 1) {
      put16le(f, e.value);
      put16le(f, 0);
    } else {
      put32le(f, e.value);
    }
  }
  put32le(f, 0);
  for (int i = 0; i < 3; ++i) put16le(f, 8);
  f.insert(f.end(), strip.begin(), strip.end());
  return f;
}

void png_chunk(std::vector<uint8_t>& f, const char* type, const std::vector<uint8_t>& data) {
  put32be(f, static_cast<uint32_t>(data.size()));
  std::vector<uint8_t> body(type, type + 4);
  body.insert(body.end(), data.begin(), data.end());
  f.insert(f.end(), body.begin(), body.end());
  put32be(f, static_cast<uint32_t>(crc32(0, body.data(), static_cast<uInt>(body.size()))));
}

// An RGB PNG of one row of kWideRow pixels.
std::vector<uint8_t> wide_png() {
  std::vector<uint8_t> f{0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
  std::vector<uint8_t> ihdr;
  put32be(ihdr, kWideRow);
  put32be(ihdr, 1);
  ihdr.insert(ihdr.end(), {8, 2, 0, 0, 0});
  png_chunk(f, "IHDR", ihdr);
  png_chunk(f, "IDAT", deflate_zeros(uint64_t{kWideRow} * 3 + 1));
  png_chunk(f, "IEND", {});
  return f;
}

// A progressive JPEG frame of 30000 x 30000 pixels: its coefficients need gigabytes. One DC
// scan of zero differences follows.
std::vector<uint8_t> huge_progressive_jpeg() {
  std::vector<uint8_t> f{0xFF, 0xD8};
  f.insert(f.end(), {0xFF, 0xDB});
  put16be(f, 67);
  f.push_back(0);
  for (int i = 0; i < 64; ++i) f.push_back(1);
  f.insert(f.end(), {0xFF, 0xC2});
  put16be(f, 8 + 3 * 3);
  f.push_back(8);
  put16be(f, 30000);
  put16be(f, 30000);
  f.push_back(3);
  for (uint8_t c = 1; c <= 3; ++c) f.insert(f.end(), {c, 0x11, 0});
  // A DC table with the single one-bit code 0 for category 0.
  f.insert(f.end(), {0xFF, 0xC4});
  put16be(f, 2 + 1 + 16 + 1);
  f.push_back(0x00);
  f.push_back(1);
  for (int i = 1; i < 16; ++i) f.push_back(0);
  f.push_back(0);
  f.insert(f.end(), {0xFF, 0xDA});
  put16be(f, 6 + 2 * 3);
  f.push_back(3);
  for (uint8_t c = 1; c <= 3; ++c) f.insert(f.end(), {c, 0x00});
  f.insert(f.end(), {0, 0, 0});
  for (int i = 0; i < 4096; ++i) f.push_back(0);
  f.insert(f.end(), {0xFF, 0xD9});
  return f;
}

// A sink that takes the header without allocating anything, so that the reader's own working
// buffers are what meets the limit.
int header_only(IMG_BITMAPINFOHEADER*, void*) { return 0; }
int count_line(uint8_t*, void* user, int, int) {
  ++*static_cast<int*>(user);
  return 0;
}

struct Case {
  const char* name;
  std::vector<uint8_t> (*make)();
};

class AllocationLimit : public ::testing::TestWithParam<Case> {};

TEST_P(AllocationLimit, ReaderBuffersFailWithTheMemoryCode) {
  if (testsupport::kAddressSanitizer) GTEST_SKIP() << testsupport::kNoCapUnderSanitizer;
  std::vector<uint8_t> file = GetParam().make();
  testsupport::ChildResult r = testsupport::run_limited(kHeadRoom, [&] {
    int lines = 0;
    return IMGLOW_decompress_bitmap_mem_len(file.data(), static_cast<uint32_t>(file.size()), 0,
                                            count_line, &lines, header_only);
  });
  ASSERT_TRUE(r.returned) << r.how;
  EXPECT_EQ(r.code, IMG_ERR_MEMORY);
}

TEST_P(AllocationLimit, HandleDecodeFailsWithTheMemoryCodeAndLeavesNoHandle) {
  if (testsupport::kAddressSanitizer) GTEST_SKIP() << testsupport::kNoCapUnderSanitizer;
  std::vector<uint8_t> file = GetParam().make();
  testsupport::ChildResult r = testsupport::run_limited(kHeadRoom, [&] {
    long before = testsupport::live_blocks();
    int h = IMG_decompress_bitmap_mem_len(file.data(), static_cast<uint32_t>(file.size()), 0);
    if (h >= 0) return 0;
    // A failed decode keeps no block of its own: the count is back where it started.
    return testsupport::live_blocks() == before ? h : -100;
  });
  ASSERT_TRUE(r.returned) << r.how;
  EXPECT_EQ(r.code, IMG_ERR_MEMORY);
}

INSTANTIATE_TEST_SUITE_P(LargeImages, AllocationLimit,
                         ::testing::Values(Case{"tiff", wide_tiff}, Case{"png", wide_png},
                                           Case{"jpeg", huge_progressive_jpeg}),
                         [](const ::testing::TestParamInfo<Case>& info) { return std::string(info.param.name); });

}  // namespace

namespace {

// A size reckoned from a file can pass 2^64 when multiplied out: it must be refused, not wrapped
// into a small block that the caller then overruns.
TEST(WorkBuffer, SizesThatDoNotFitAreRefusedNotWrapped) {
  imgkit::WorkBuffer<uint32_t> wraps(uint64_t{1} << 62);  // 2^64 bytes: wraps to 0
  EXPECT_FALSE(wraps);
  EXPECT_EQ(wraps.size(), 0u);
  imgkit::WorkBuffer<uint32_t> small(3);
  ASSERT_TRUE(small);
  EXPECT_EQ(small[0] | small[1] | small[2], 0u);  // zero-filled
}

}  // namespace
