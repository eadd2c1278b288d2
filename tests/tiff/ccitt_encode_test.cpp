// The fax encoders: the exact streams of small pages, round trips through our decoders over
// every width class and picture kind, and what happens when a fetch or a write fails.
#include <gtest/gtest.h>

#include <string>

#include "ccitt_encode_util.h"
#include "core/errors.h"
#include "core/stream.h"
#include "support/test_support.h"

using namespace faxtest;
using imgkit::FaxBitOrder;

namespace imgkit {
int fax_raw_write_g3(int, const IMG_BITMAPINFOHEADER*, IMG_FETCH_CALLBACK, void*);
int fax_raw_write_g4(int, const IMG_BITMAPINFOHEADER*, IMG_FETCH_CALLBACK, void*);
}  // namespace imgkit

namespace {

constexpr EncodeCase kHuffman{Coding::kHuffman, FaxBitOrder::kMsbFirst};
constexpr EncodeCase kGroup3{Coding::kGroup3, FaxBitOrder::kMsbFirst};
constexpr EncodeCase kGroup3Lsb{Coding::kGroup3, FaxBitOrder::kLsbFirst};
constexpr EncodeCase kGroup4{Coding::kGroup4, FaxBitOrder::kMsbFirst};
constexpr EncodeCase kGroup4Lsb{Coding::kGroup4, FaxBitOrder::kLsbFirst};

// A picture from rows written as text: '#' black, anything else white.
Bilevel picture_of(std::initializer_list<std::string> rows) {
  Bilevel p;
  p.width = static_cast<uint32_t>(rows.begin()->size());
  for (const std::string& r : rows) {
    std::vector<bool> row;
    for (char c : r) row.push_back(c == '#');
    p.rows.push_back(row);
  }
  p.height = static_cast<uint32_t>(p.rows.size());
  return p;
}
Bilevel white_picture(uint32_t width, uint32_t height) {
  Bilevel p;
  p.width = width;
  p.height = height;
  p.rows.assign(height, std::vector<bool>(width, false));
  return p;
}

std::vector<uint8_t> bytes_of(std::initializer_list<int> list) {
  return std::vector<uint8_t>(list.begin(), list.end());
}
std::vector<uint8_t> repeated(std::vector<uint8_t> v, const std::vector<uint8_t>& part, int times) {
  for (int i = 0; i < times; ++i) v.insert(v.end(), part.begin(), part.end());
  return v;
}

struct ExactCase {
  const char* name;
  EncodeCase coding;
  Bilevel picture;
  std::vector<uint8_t> stream;
};

TEST(CcittEncode, SmallPagesGiveTheExactStream) {
  const std::vector<uint8_t> g3_end = repeated({}, bytes_of({0x00, 0x00, 0x00, 0x01}), 4);
  const std::vector<uint8_t> g3_end_lsb = repeated({}, bytes_of({0x00, 0x00, 0x00, 0x80}), 4);
  std::vector<uint8_t> g3_white8 = bytes_of({0x00, 0x00, 0x00, 0x01, 0x98, 0x00, 0x00, 0x01});
  g3_white8.insert(g3_white8.end(), g3_end.begin(), g3_end.end());
  g3_white8.insert(g3_white8.end(), {0x00, 0x00});
  std::vector<uint8_t> g3_white8_lsb = bytes_of({0x00, 0x00, 0x00, 0x80, 0x19, 0x00, 0x00, 0x80});
  g3_white8_lsb.insert(g3_white8_lsb.end(), g3_end_lsb.begin(), g3_end_lsb.end());
  g3_white8_lsb.insert(g3_white8_lsb.end(), {0x00, 0x00});
  // A row codes to 10011 (white 8): 11 fill bits complete its word before the EOL word.
  const ExactCase cases[] = {
      // Make-up 1728 and terminating 0, then padding to the byte.
      {"huffman_white_1728", kHuffman, white_picture(1728, 1), pack_bits("010011011 00110101")},
      // Every row starts on a byte: two rows of white 8 (10011).
      {"huffman_rows_byte_aligned", kHuffman, white_picture(8, 2), pack_bits("10011000 10011")},
      // A row that starts black: a white run of 0 first (00110101), black 2 (11), white 6 (1110).
      {"huffman_black_first", kHuffman, picture_of({"##......"}), pack_bits("00110101 11 1110")},
      // 2560 is the extended make-up code and white 0.
      {"huffman_run_2560", kHuffman, white_picture(2560, 1), pack_bits("000000011111 00110101")},
      // 2560 + 70: the make-up codes 2560 and 64, then 6.
      {"huffman_run_2630", kHuffman, white_picture(2630, 1), pack_bits("000000011111 11011 1110")},
      // Fill word and EOL, the row, the EOL word, four zero words with EOLs, a zero word.
      {"group3_white_8", kGroup3, white_picture(8, 1), g3_white8},
      {"group3_white_8_lsb_first", kGroup3Lsb, white_picture(8, 1), g3_white8_lsb},
      // Row 1 against white: horizontal (001, white 2 = 0111, black 4 = 011), then V0 at the
      // end. Row 2 against row 1: V0 for each change and at the end. Then four EOLs, of which
      // the last 14 bits (the incomplete word) are not written.
      {"group4_repeated_row", kGroup4, picture_of({"..####..", "..####.."}),
       pack_bits("001 0111 011 1  111  000000000001 000000000001 0000000000")},
  };
  for (const ExactCase& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(encode_picture(c.coding, c.picture), c.stream);
  }
}

// Every EOL of a Group 3 stream ends a 16-bit word, also when the output block was written
// out in the middle of a row: eleven zeros and a one occur only as EOL, and the one must be the
// last bit of its word.
TEST(CcittEncode, Group3EolsEndTheirWordsAcrossOutputBlocks) {
  for (const Bilevel& p : {alternating_picture(20011, 6), make_picture(Content::kNoise, 7001, 9)}) {
    std::vector<uint8_t> stream = encode_picture(kGroup3, p);
    int zeros = 0, eols = 0;
    for (size_t bit = 0; bit < stream.size() * 8; ++bit) {
      bool one = stream[bit / 8] >> (7 - bit % 8) & 1;
      if (one && zeros >= 11) {
        ++eols;
        EXPECT_EQ(bit % 16, 15u) << "EOL ending at bit " << bit;
      }
      zeros = one ? 0 : zeros + 1;
    }
    EXPECT_EQ(eols, static_cast<int>(p.height) + 5);  // the first, one per row, four more after the last
  }
}

struct Width {
  uint32_t width, height;
};

// Widths around the byte and word edges, the fax widths, the longest make-up code, and rows
// far wider than one output block holds when every pixel changes.
constexpr Width kWidths[] = {{1, 9},     {7, 9},     {8, 9},      {9, 9},    {63, 6},
                             {65, 6},    {1728, 40}, {2560, 20},  {5000, 12}, {20011, 4},
                             {70001, 2}};

TEST(CcittEncode, EveryStreamDecodesToTheSourcePicture) {
  const EncodeCase codings[] = {kHuffman, kGroup3, kGroup3Lsb, kGroup4, kGroup4Lsb};
  for (const Width& w : kWidths) {
    Bilevel pictures[] = {make_picture(Content::kText, w.width, w.height),
                          make_picture(Content::kRuns, w.width, w.height),
                          make_picture(Content::kNoise, w.width, w.height),
                          alternating_picture(w.width, w.height)};
    for (const Bilevel& p : pictures) {
      for (size_t k = 0; k < std::size(codings); ++k) {
        SCOPED_TRACE("width " + std::to_string(w.width) + ", picture " +
                     std::to_string(&p - pictures) + ", coding " + std::to_string(k));
        std::vector<uint8_t> stream = encode_picture(codings[k], p);
        ASSERT_FALSE(stream.empty());
        EXPECT_EQ(decode_mismatch(codings[k], stream, p), -1);
      }
    }
  }
}

// An image whose palette lists white first is coded as it looks, not as its negative.
TEST(CcittEncode, WhiteFirstPaletteIsCodedAsTheImageShows) {
  Bilevel p = make_picture(Content::kText, 300, 40);
  for (EncodeCase c : {kHuffman, kGroup3, kGroup4}) {
    PictureImage image;
    make_image(&image, p, true);
    std::vector<uint8_t> stream;
    ASSERT_EQ(encode_image(c, image, &stream), 0);
    EXPECT_EQ(decode_mismatch(c, stream, p), -1);
    EXPECT_EQ(stream, encode_picture(c, p));
  }
}

TEST(CcittEncode, FailuresGiveTheirCodes) {
  long blocks = testsupport::live_blocks();
  Bilevel p = make_picture(Content::kNoise, 1728, 30);
  for (EncodeCase c : {kHuffman, kGroup3, kGroup4}) {
    SCOPED_TRACE(static_cast<int>(c.coding));
    PictureImage image;
    make_image(&image, p);
    std::vector<uint8_t> out;
    image.fail_at_row = 12;
    image.fetch_result = -77;
    EXPECT_EQ(encode_image(c, image, &out), -77);

    make_image(&image, p);
    image.fail_at_row = -1;
    EXPECT_EQ(encode_image(c, image, &out, 100), imgkit::kErrWrite);

    // Wider than the decoders read: refused before a byte is written.
    Bilevel line = white_picture((1u << 20) + 1, 1);
    make_image(&image, line);
    EXPECT_EQ(encode_image(c, image, &out), imgkit::kErrBadHeader);
    EXPECT_TRUE(out.empty());
  }
  EXPECT_EQ(testsupport::live_blocks(), blocks);
}

TEST(CcittEncode, RawWritersTakeOneBitImagesOnly) {
  Bilevel p = white_picture(16, 2);
  PictureImage image;
  make_image(&image, p);
  image.header.bmi.biBitCount = 4;
  for (auto write : {imgkit::fax_raw_write_g3, imgkit::fax_raw_write_g4}) {
    EXPECT_EQ(write(imgkit::kMemoryFile, &image.header.bmi, fetch_picture, &image), imgkit::kErrDepth);
  }
}

}  // namespace
