// The GIF writer: files read back exactly by three other decoders and by our reader, the
// layout of what it writes, and the shape of its code stream.
#include <gtest/gtest.h>

#include <cstring>
#include <ostream>

#include "core/dib.h"
#include "gif_fixtures.h"
#include "imgkit.h"
#include "imgkit_platform.h"
#include "support/test_support.h"

using giftest::CodeStream;
using giftest::Decoded;
using giftest::Oracle;
using testsupport::Picture;
using testsupport::TempDir;

namespace {

// Saves generated 4 and 8 bit images through the GIF writer and checks the bytes that come out. An
// Image keeps palette indexes top row first, so one object feeds the writer, through handle_of,
// and gives the expected colours, through rgb. The compressed part is checked in two stages:
// data_blocks strips the sub-block framing, and trace_codes replays the joined bytes as an LZW
// decoder would. The later tests skip the handle and feed rows from callbacks, which lets them
// inject fetch errors, odd sizes and short buffers.
enum class Pattern { kNoise, kSmooth, kFlat, kStripes };

// The seed advances on every call, whatever the pattern, and only kNoise reads it, from bit 16 up.
// kSmooth gives runs of three that shift by one index a row: x = 7, y = 2 gives 2 + 2 = 4.
// kStripes alternates 17-pixel columns of index 0 with columns of the row's own index.
int index_for(Pattern p, int x, int y, int colours, unsigned* seed) {
  *seed = *seed * 1103515245u + 12345u;
  switch (p) {
    case Pattern::kNoise: return static_cast<int>((*seed >> 16) % static_cast<unsigned>(colours));
    case Pattern::kSmooth: return (x / 3 + y) % colours;
    case Pattern::kFlat: return colours - 1;
    default: return (x / 17) % 2 ? (y % colours) : 0;
  }
}

// An image as our handles hold it, with the picture every decoder should see.
struct Image {
  int bits = 8, width = 0, height = 0;
  std::vector<int> indexes;  // top row first
  IMG_RGBQUAD palette[256] = {};
  Picture rgb() const {
    Picture p;
    p.width = width;
    p.height = height;
    p.channels = 3;
    // Expands indexes in the same top-down order, red first, so the result compares directly with
    // a decoder's picture.
    for (int i : indexes) p.pixels.insert(p.pixels.end(), {palette[i].rgbRed, palette[i].rgbGreen, palette[i].rgbBlue});
    return p;
  }
};

Image make_image(int bits, int width, int height, Pattern pattern) {
  Image im;
  im.bits = bits;
  im.width = width;
  im.height = height;
  int colours = 1 << bits;
  for (int i = 0; i < colours; ++i) {
    // Blue equals the index, so no two entries share a colour and a wrong index shows up as a
    // wrong pixel in the RGB comparison. Red and green wrap modulo 256: entry 1 has red 300 - 256
    // = 44.
    im.palette[i] = IMG_RGBQUAD{static_cast<uint8_t>(i * 199 + 101), static_cast<uint8_t>(i * 53 + 17), static_cast<uint8_t>(i), 0};
  }
  unsigned seed = static_cast<unsigned>(width * 31 + height);
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x) im.indexes.push_back(index_for(pattern, x, y, colours, &seed));
  }
  return im;
}

// A handle adopting a packed DIB of the image (rows bottom-up, padded to 4 bytes).
int handle_of(const Image& im) {
  uint32_t stride = imgkit::row_size(im.width, im.bits);
  // Four bytes for each of 1 << bits colours: 64 at 4 bits, 1024 at 8.
  uint32_t palette_bytes = 4u << im.bits;
  size_t size = imgkit::kHeaderSize + palette_bytes + size_t{stride} * im.height;
  PLAT_HGLOBAL block = plat_global_alloc(size);
  auto* dib = static_cast<uint8_t*>(plat_global_lock(block));
  auto* h = reinterpret_cast<IMG_BITMAPINFOHEADER*>(dib);
  imgkit::header_init(h, im.width, im.height, im.bits);
  std::memcpy(dib + imgkit::kHeaderSize, im.palette, palette_bytes);
  uint8_t* rows = dib + imgkit::kHeaderSize + palette_bytes;
  for (int y = 0; y < im.height; ++y) {
    // Picture row 0 goes to the last stored row, as a bottom-up DIB needs.
    uint8_t* row = rows + static_cast<size_t>(im.height - 1 - y) * stride;
    for (int x = 0; x < im.width; ++x) {
      int v = im.indexes[static_cast<size_t>(y * im.width + x)];
      if (im.bits == 8) {
        row[x] = static_cast<uint8_t>(v);
      } else {
        // The left pixel of a pair takes the high nibble: x = 2 goes to the top of byte 1, x = 3
        // to its bottom.
        row[x / 2] |= static_cast<uint8_t>(x & 1 ? v : v << 4);
      }
    }
  }
  // The handle takes over the block, so nothing is freed here; the caller's IMG_delete_bitmap
  // releases it.
  return IMG_create_handle_keep(dib);
}

// The data sub-blocks of a file we wrote, and where they start.
struct DataBlocks {
  size_t start = 0;
  std::vector<size_t> lengths;
  std::vector<uint8_t> bytes;
  // Stays false when the file runs out before a zero length byte.
  bool ended = false;
  size_t after = 0;  // position after the zero-length block
};

// Works only for the layout this writer produces, with one global table of 1 << bits colours and
// no extension blocks.
DataBlocks data_blocks(const std::vector<uint8_t>& file, int bits) {
  DataBlocks d;
  // Signature and screen descriptor take 13 bytes, the table 3 per colour, and the image
  // descriptor with the root size byte 11. That puts the first length byte at 72 for 4 bits and
  // 792 for 8.
  d.start = 13 + 3 * (size_t{1} << bits) + 11;
  size_t p = d.start;
  while (p < file.size()) {
    size_t n = file[p++];
    if (n == 0) {
      d.ended = true;
      break;
    }
    d.lengths.push_back(n);
    // The copy is clamped to the file's end, while lengths keeps the declared size, so a block cut
    // short leaves fewer bytes than its length says.
    d.bytes.insert(d.bytes.end(), file.begin() + static_cast<long>(p), file.begin() + static_cast<long>(std::min(file.size(), p + n)));
    p += n;
  }
  d.after = p;
  return d;
}

// The codes of a data stream, read with the code width a decoder uses, and the number of
// table entries the decoder had defined when each code came.
struct CodeTrace {
  std::vector<uint32_t> codes;
  // Holds the decoder's next free code, which counts the clear and end codes too; it is 258 right
  // after a clear at 8 bits.
  std::vector<uint32_t> defined_before;
  bool ok = true;
};

// Returns with ok still true only if no code ran ahead of the table and an end code was read at
// full width. Bits left over that are too few for a code are not read, so a clipped end code
// counts as missing.
CodeTrace trace_codes(const std::vector<uint8_t>& data, int root_bits) {
  CodeTrace t;
  const uint32_t clear = 1u << root_bits, end = clear + 1;
  uint32_t next = clear + 2;
  int width = root_bits + 1;
  bool after_clear = true;
  uint64_t pos = 0;
  const uint64_t total = data.size() * 8;
  while (pos + static_cast<uint64_t>(width) <= total) {
    uint32_t code = 0;
    // GIF packs codes from the least significant bit up, so a code may straddle bytes.
    for (int i = 0; i < width; ++i, ++pos) code |= ((data[pos / 8] >> (pos % 8)) & 1u) << i;
    t.codes.push_back(code);
    t.defined_before.push_back(next);
    if (code == end) return t;
    if (code == clear) {
      next = clear + 2;
      width = root_bits + 1;
      after_clear = true;
      continue;
    }
    // A code equal to next is legal: it names the entry this very code completes, as happens when
    // one pixel value repeats.
    if (code > next) t.ok = false;
    // The first code after a clear has no predecessor and so defines nothing. From then on each
    // code adds one entry until 4096. The width grows as soon as next no longer fits: at 8 bits,
    // codes go from 9 to 10 bits when next reaches 512.
    if (!after_clear && next < 4096) {
      ++next;
      if (next == (1u << width) && width < 12) ++width;
    }
    after_clear = false;
  }
  t.ok = false;  // no end code
  return t;
}

struct WriteCase {
  const char* name;
  int bits, width, height;
  Pattern pattern;
};

// GoogleTest finds this by name and prints the case name instead of the struct's raw bytes.
void PrintTo(const WriteCase& c, std::ostream* os) { *os << c.name; }

const WriteCase kWriteCases[] = {
    {"noise8", 8, 257, 190, Pattern::kNoise},     // many table restarts
    {"smooth8", 8, 640, 9, Pattern::kSmooth},
    {"flat8", 8, 300, 301, Pattern::kFlat},       // strings thousands of pixels long
    {"stripes8", 8, 1000, 7, Pattern::kStripes},
    {"narrow8", 8, 1, 500, Pattern::kNoise},
    {"pixel8", 8, 1, 1, Pattern::kFlat},
    {"noise4", 4, 101, 77, Pattern::kNoise},      // odd width: the last byte holds one pixel
    {"smooth4", 4, 333, 40, Pattern::kSmooth},
    {"flat4", 4, 64, 64, Pattern::kFlat},
    {"pixel4", 4, 1, 1, Pattern::kNoise},
};

class WrittenFiles : public ::testing::TestWithParam<WriteCase> {};

TEST_P(WrittenFiles, ReadBackExactlyEverywhere) {
  const WriteCase& c = GetParam();
  Image im = make_image(c.bits, c.width, c.height, c.pattern);
  TempDir dir;
  std::string path = dir.file("ours.gif");
  // Taken before the handle exists, so the later comparison covers both the handle's block and
  // whatever the save allocates.
  long blocks = testsupport::live_blocks();
  int h = handle_of(im);
  ASSERT_GE(h, 0);
  ASSERT_EQ(IMG_save_bitmap(h, path.c_str(), IMG_TYPE_GIF), 0);
  IMG_delete_bitmap(h);
  EXPECT_EQ(testsupport::live_blocks(), blocks);

  std::vector<uint8_t> file = testsupport::read_file(path);
  Decoded d;
  giftest::decode_bytes(file, &d);
  ASSERT_EQ(d.result, 0);
  // The unary plus makes a temporary int, because the assertion binds references and the header is
  // packed.
  ASSERT_EQ(+d.header.bmi.biBitCount, c.bits);
  ASSERT_EQ(d.order.size(), static_cast<size_t>(c.height));
  for (int y = 0; y < c.height; ++y) {
    for (int x = 0; x < c.width; ++x) {
      ASSERT_EQ(giftest::index_at(d, y, x), im.indexes[static_cast<size_t>(y * c.width + x)]) << x << "," << y;
    }
  }

  const Picture want = im.rgb();
  for (Oracle o : {Oracle::kGiftopnm, Oracle::kImageMagick, Oracle::kPillow}) {
    // Decoders that are not installed are passed over; the check with our own reader above still
    // runs.
    if (!giftest::oracle_available(o)) continue;
    SCOPED_TRACE(giftest::oracle_name(o));
    Picture theirs;
    ASSERT_TRUE(giftest::oracle_decode(o, path, dir.path(), &theirs));
    ASSERT_EQ(theirs.width, c.width);
    ASSERT_EQ(theirs.height, c.height);
    EXPECT_TRUE(theirs.pixels == want.pixels);
  }

  // The code stream: a clear first, every code defined, the table restarted once code 4080 is
  // defined and never beyond, the end code last; sub-blocks of 253 or 254 bytes but the last.
  DataBlocks blocks_of = data_blocks(file, c.bits);
  ASSERT_TRUE(blocks_of.ended);
  // Only the trailer byte 0x3B may follow the zero-length block.
  EXPECT_EQ(blocks_of.after + 1, file.size());
  EXPECT_EQ(file.back(), 0x3B);
  // Written as i + 1 < size so that an empty list does not wrap around.
  for (size_t i = 0; i + 1 < blocks_of.lengths.size(); ++i) {
    ASSERT_TRUE(blocks_of.lengths[i] == 253 || blocks_of.lengths[i] == 254) << blocks_of.lengths[i];
  }
  CodeTrace t = trace_codes(blocks_of.bytes, c.bits);
  ASSERT_TRUE(t.ok);
  const uint32_t clear = 1u << c.bits;
  ASSERT_EQ(t.codes.front(), clear);
  EXPECT_EQ(t.codes.back(), clear + 1);
  for (size_t i = 0; i < t.codes.size(); ++i) {
    ASSERT_LE(t.codes[i], 4080u);
    if (i > 0 && t.codes[i] == clear) {
      // A decoder runs one entry behind the writer, so its next free code is 4080 when the writer
      // has just defined 4080. At 8 bits that means 3823 codes between clears: one that defines
      // nothing, then 3822 for entries 258 to 4079.
      ASSERT_EQ(t.defined_before[i], 4080u) << "restart at code " << i;
    }
  }
}

// The case names become part of the test names, so they must be unique and alphanumeric.
INSTANTIATE_TEST_SUITE_P(Gif, WrittenFiles, ::testing::ValuesIn(kWriteCases),
                         [](const ::testing::TestParamInfo<WriteCase>& info) { return info.param.name; });

TEST(GifWriter, HeaderAndTableAreLaidOutForGif87a) {
  for (int bits : {4, 8}) {
    SCOPED_TRACE(bits);
    Image im = make_image(bits, 300, 2, Pattern::kSmooth);
    int h = handle_of(im);
    TempDir dir;
    std::string path = dir.file("h.gif");
    ASSERT_EQ(IMG_save_bitmap(h, path.c_str(), -1), 0) << "the .gif ending picks the GIF writer";
    IMG_delete_bitmap(h);
    std::vector<uint8_t> f = testsupport::read_file(path);
    const size_t colours = size_t{1} << bits;
    ASSERT_GT(f.size(), 13 + 3 * colours + 10);
    EXPECT_EQ(std::string(f.begin(), f.begin() + 6), "GIF87a");
    // Sizes are little-endian: 300 is 0x012C, stored 2C 01. The flag byte is 0x87 at 8 bits and
    // 0x83 at 4: a global table is present, with 2 to the power (low three bits + 1) colours.
    const std::vector<uint8_t> screen = {0x2C, 0x01, 0x02, 0x00, static_cast<uint8_t>(0x80 | (bits - 1)), 0, 0};
    EXPECT_EQ(std::vector<uint8_t>(f.begin() + 6, f.begin() + 13), screen);
    for (size_t i = 0; i < colours; ++i) {
      ASSERT_EQ(f[13 + 3 * i], im.palette[i].rgbRed);
      ASSERT_EQ(f[14 + 3 * i], im.palette[i].rgbGreen);
      ASSERT_EQ(f[15 + 3 * i], im.palette[i].rgbBlue);
    }
    const size_t d = 13 + 3 * colours;
    // The first 0x2C is the image separator; the second is the low byte of the width 300. Then
    // come the flags, whose clear top bit means no local table, and the LZW root size.
    const std::vector<uint8_t> descriptor = {0x2C, 0, 0, 0, 0, 0x2C, 0x01, 0x02, 0x00,
                                             static_cast<uint8_t>(bits - 1), static_cast<uint8_t>(bits)};
    EXPECT_EQ(std::vector<uint8_t>(f.begin() + static_cast<long>(d), f.begin() + static_cast<long>(d + 11)), descriptor);
    // The clear code opens the data in root size + 1 bits.
    EXPECT_EQ((f[d + 12] | f[d + 13] << 8) & ((1 << (bits + 1)) - 1), 1 << bits);
  }
}

TEST(GifWriter, OnePixelIsClearPixelEnd) {
  for (int bits : {4, 8}) {
    Image im = make_image(bits, 1, 1, Pattern::kFlat);
    int h = handle_of(im);
    std::vector<uint8_t> target(4096);
    void* block = testsupport::global_copy(target);
    int n = IMG_save_bitmap_mem(h, block, IMG_TYPE_GIF);
    IMG_delete_bitmap(h);
    ASSERT_GT(n, 0);
    std::vector<uint8_t> f(static_cast<uint8_t*>(block), static_cast<uint8_t*>(block) + n);
    testsupport::free_global(block);
    CodeStream want;
    const uint32_t clear = 1u << bits;
    // The three codes share one width because the only pixel follows a clear and defines no entry.
    // At 8 bits they are 256, 255, 257 in 27 bits; at 4 bits 16, 15, 17 in 15 bits.
    want.put(clear, bits + 1);
    want.put(static_cast<uint32_t>(im.indexes[0]), bits + 1);
    want.put(clear + 1, bits + 1);
    std::vector<uint8_t> data = want.sub_blocks();
    data.push_back(0x3B);
    const size_t start = 13 + 3 * (size_t{1} << bits) + 11;
    EXPECT_EQ(std::vector<uint8_t>(f.begin() + static_cast<long>(start), f.end()), data) << bits;
  }
}

// The context is a vector of rows laid end to end, each exactly as long as the byte count the
// writer asks for.
int fetch_from(void* context, uint8_t* buffer, int line, int bytes) {
  const auto* rows = static_cast<const std::vector<uint8_t>*>(context);
  std::memcpy(buffer, rows->data() + static_cast<size_t>(line) * static_cast<size_t>(bytes), static_cast<size_t>(bytes));
  return 0;
}

// Reading the last string makes the decoder define one more entry, which can widen its codes
// just before the end code: the end code must be written that wide, or a decoder that meets
// it on a byte boundary finds it cut short (giftopnm: "Stream ends with a partial code").
TEST(GifWriter, EndCodeHasTheWidthTheDecoderReadsItWith) {
  for (int bits : {4, 8}) {
    int cut_short = 0;
    // An end code written one bit narrow usually still reads correctly, because zero padding
    // supplies the missing bit; it fails only where the code ends on a byte boundary. Sweeping the
    // widths moves the end code across such boundaries and across the points where codes widen,
    // the first after 15 codes at 4 bits and 255 at 8.
    for (int width = 1; width <= (bits == 4 ? 700 : 1300); ++width) {
      IMG_IMAGEHEADER h{};
      imgkit::header_init(&h.bmi, width, 1, bits);
      std::vector<uint8_t> row(imgkit::row_size(width, bits));
      unsigned s = static_cast<unsigned>(width);
      for (uint8_t& b : row) b = static_cast<uint8_t>((s = s * 1103515245u + 12345u) >> 16);
      std::vector<uint8_t> out(1 << 16);
      int n = IMGLOW_save_bitmap_mem_len(out.data(), static_cast<uint32_t>(out.size()), &h.bmi, IMG_TYPE_GIF,
                                         fetch_from, &row);
      ASSERT_GT(n, 0);
      out.resize(static_cast<size_t>(n));
      CodeTrace t = trace_codes(data_blocks(out, bits).bytes, bits);
      if (!t.ok) ++cut_short;
    }
    EXPECT_EQ(cut_short, 0) << bits << " bits";
  }
}

// ---- Refusals and failures --------------------------------------------------------------

struct Source {
  // The default -1 matches no line, so a plain Source never fails.
  int fail_at = -1;  // line number whose fetch fails
  int fail_code = 0;
  int fetched = 0;
};

int fetch_grey(void* context, uint8_t* buffer, int line, int bytes) {
  auto* s = static_cast<Source*>(context);
  // Tested before the count, so fetched holds successful lines only.
  if (line == s->fail_at) return s->fail_code;
  ++s->fetched;
  for (int i = 0; i < bytes; ++i) buffer[i] = static_cast<uint8_t>(line * 3 + i);
  return 0;
}

IMG_IMAGEHEADER header_of(int bits, int width, int height) {
  IMG_IMAGEHEADER h{};
  imgkit::header_init(&h.bmi, width, height, bits);
  return h;
}

// GIF stores width and height in 16 bits, which is why 65536 and 70000 are refused along with
// zero. The fetch count shows that the refusal comes before any row is requested.
TEST(GifWriter, RefusesWhatGifCannotHold) {
  struct Case {
    int bits, width, height, result;
  };
  const Case cases[] = {
      {1, 8, 8, IMG_ERR_DEPTH},  {24, 8, 8, IMG_ERR_DEPTH},     {4, 0, 8, IMG_ERR_HEADER},
      {8, 8, 0, IMG_ERR_HEADER}, {8, 65536, 1, IMG_ERR_HEADER}, {8, 1, 70000, IMG_ERR_HEADER},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.bits << " bits " << c.width << "x" << c.height);
    IMG_IMAGEHEADER h = header_of(c.bits, c.width, c.height);
    std::vector<uint8_t> target(4096, 0xEE);
    Source src;
    EXPECT_EQ(IMGLOW_save_bitmap_mem_len(target.data(), static_cast<uint32_t>(target.size()), &h.bmi,
                                         IMG_TYPE_GIF, fetch_grey, &src),
              c.result);
    EXPECT_EQ(src.fetched, 0);
    EXPECT_EQ(target[0], 0xEE) << "nothing written";
  }
}

TEST(GifWriter, FetchFailureIsPassedBackAndWriteFailureIsMinus9) {
  IMG_IMAGEHEADER h = header_of(8, 50, 40);
  long blocks = testsupport::live_blocks();
  std::vector<uint8_t> target(1 << 16);
  Source failing{17, -55};
  EXPECT_EQ(IMGLOW_save_bitmap_mem_len(target.data(), static_cast<uint32_t>(target.size()), &h.bmi,
                                       IMG_TYPE_GIF, fetch_grey, &failing),
            -55);
  EXPECT_EQ(failing.fetched, 17);
  // The three limits run out in different parts of the file: 10 inside the 13-byte opening, 786
  // inside the image descriptor, and 1000 in the code data, which starts at 792.
  for (uint32_t room : {10u, 13u + 768u + 5u, 1000u}) {
    SCOPED_TRACE(room);
    Source src;
    EXPECT_EQ(IMGLOW_save_bitmap_mem_len(target.data(), room, &h.bmi, IMG_TYPE_GIF, fetch_grey, &src),
              IMG_ERR_WRITE);
  }
  EXPECT_EQ(testsupport::live_blocks(), blocks);
}

}  // namespace
