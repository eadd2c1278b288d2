// The fax decoders on hand-made bit streams: the coding rules that real encoders rarely show
// (byte-aligned modified Huffman rows, the return to control, pass mode, runs past the width),
// and hostile streams that must end cleanly.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/stream.h"
#include "fax_test_util.h"
#include "imgkit.h"
#include "support/test_support.h"
#include "coding/ccitt_tables.h"

using namespace faxtest;
using imgkit::FaxCoding;

namespace {

// T.4 codes used below, as the recommendation prints them.
constexpr const char* kEol = "000000000001";

// A row written as 'x' (black) and '.' (white), as delivered (1 = white).
std::string row_text(const std::vector<uint8_t>& row, uint32_t width) {
  std::string s;
  for (uint32_t x = 0; x < width; ++x) s += (row[x / 8] & (0x80 >> (x % 8))) ? '.' : 'x';
  return s;
}

struct BitCase {
  const char* name;
  FaxCoding coding;
  uint32_t width, photometric;
  std::string bits;
  std::vector<std::string> rows;  // the rows expected, all delivered
  uint32_t rows_decoded;          // how many of them came from the data
};

std::string repeat(const std::string& s, int n) {
  std::string out;
  for (int i = 0; i < n; ++i) out += s;
  return out;
}

const std::string kRowThreeFourThree = "001 1000 011";  // horizontal: white 3, black 4

const BitCase kBitCases[] = {
    {"an all-white row is one white run", FaxCoding::kModifiedHuffman, 5, 1, "1100", {"....."}, 1},
    {"a white run of 0 starts the row with black", FaxCoding::kModifiedHuffman, 5, 1, "00110101 0011", {"xxxxx"}, 1},
    {"make-up plus terminating code: 1731", FaxCoding::kOneDPlain, 1733, 1, "010011011 1000 11",
     {std::string(1731, '.') + "xx"}, 1},
    {"extended make-up codes in both colours", FaxCoding::kOneDPlain, 1792 + 2563 + 2, 1,
     "00000001000 00110101  000000011111 10  0111",
     {std::string(1792, '.') + std::string(2563, 'x') + ".."}, 1},
    {"modified Huffman rows start on a byte boundary", FaxCoding::kModifiedHuffman, 5, 1,
     "1100 0000  0111 10 11  1000 10 00", {".....", "..xxx", "...xx"}, 3},
    {"the return to control ends the data; the other rows are white", FaxCoding::kG3OneD, 5, 1,
     std::string(kEol) + "0111 10" + repeat(kEol, 6) + "0111 10", {"..xxx", ".....", "....."}, 1},
    {"EOLs with zero fill before them", FaxCoding::kG3OneD, 5, 1,
     std::string("0000") + kEol + "0111 10" + "0000000" + kEol + "1000 11", {"..xxx", "...xx"}, 2},
    {"photometric 0 complements the rows", FaxCoding::kModifiedHuffman, 5, 0, "0111 10", {"xx..."}, 1},
    {"a row of V0 codes repeats the reference line", FaxCoding::kG4, 10, 1,
     kRowThreeFourThree + "1" + "111", {"...xxxx...", "...xxxx..."}, 2},
    {"a horizontal run past the width ends the row there", FaxCoding::kG4, 10, 1,
     "001 1000 00001101000" + std::string("11"), {"...xxxxxxx", "...xxxxxxx"}, 2},
    {"pass mode moves a0 to b2 and keeps the colour", FaxCoding::kG4, 10, 1,
     kRowThreeFourThree + "1" + "0001 1", {"...xxxx...", ".........."}, 2},
    {"vertical modes move a1 off b1", FaxCoding::kG4, 10, 1,
     kRowThreeFourThree + "1" + "011 010 1", {"...xxxx...", "....xx...."}, 2},
    {"Group 4 data end at EOFB; the other rows are white", FaxCoding::kG4, 10, 1,
     kRowThreeFourThree + "1" + kEol + kEol, {"...xxxx...", ".........."}, 1},
    {"Group 3 two-dimensional: the tag bit picks the coding of each row", FaxCoding::kG3TwoD, 10, 1,
     std::string(kEol) + "1" + "1000 011 1000" + kEol + "0" + "111" + kEol + "0" + "011 010 1",
     {"...xxxx...", "...xxxx...", "....xx...."}, 3},
    // Faults mended: a1 left of a0, and a row of endless empty horizontal runs. Both rows are
    // corrupt and end where they went wrong; the next row is decoded from the following bits.
    {"a change left of a0 ends the row", FaxCoding::kG4, 8, 1,
     "001 00110101 11" + std::string("1") + "010" + "1", {"xx......", "........", "........"}, 3},
    {"a row that only appends empty runs ends when its list is full", FaxCoding::kG4, 8, 1,
     repeat("001 00110101 0000110111", 40) + "1", {"........", "........"}, 2},
};

TEST(FaxDecode, HandMadeStreams) {
  for (const BitCase& c : kBitCases) {
    SCOPED_TRACE(c.name);
    imgkit::FaxParams params = fax_params(c.coding, c.width, static_cast<uint32_t>(c.rows.size()), c.photometric);
    Rows rows;
    imgkit::FaxOutcome outcome;
    ASSERT_EQ(decode_bytes(params, pack_bits(c.bits), 0, params.rows, &rows, &outcome), 0);
    for (size_t y = 0; y < c.rows.size(); ++y) {
      ASSERT_EQ(rows.calls[y], 1) << "row " << y;
      EXPECT_EQ(row_text(rows.bytes[y], c.width), c.rows[y]) << "row " << y;
      EXPECT_EQ(rows.lengths[y], (c.width + 31) / 32 * 4);
    }
    EXPECT_EQ(rows.extra_calls, 0u);
    EXPECT_EQ(outcome.rows_decoded, c.rows_decoded);
  }
}

TEST(FaxDecode, Group3TwoDimensionalWithoutEolStopsWithoutTheOtherRows) {
  imgkit::FaxParams params = fax_params(FaxCoding::kG3TwoD, 10, 4, 1);
  Rows rows;
  // Well over 2002 codes (white runs of 2) and no EOL anywhere.
  ASSERT_EQ(decode_bytes(params, pack_bits(repeat("0111", 2100)), 0, 4, &rows), 0);
  for (int calls : rows.calls) EXPECT_EQ(calls, 0);
}

// The mode table leaves 0000001x undefined; it means V0 with one bit, as 0000000x does.
TEST(FaxDecode, PatternsOfSixZerosAreOneBitV0) {
  using namespace imgkit::fax;
  for (uint32_t index : {0u, 1u}) {
    EXPECT_EQ(mode_of(kModeLookup[index]), kV0) << index;
    EXPECT_EQ(mode_length(kModeLookup[index]), 1) << index;
  }
}

struct DecoderRoad {
  const char* name;
  FaxCoding coding;
};

const DecoderRoad kRoads[] = {
    {"modified Huffman", FaxCoding::kModifiedHuffman},
    {"Group 3 one-dimensional", FaxCoding::kG3OneD},
    {"one-dimensional, no EOLs", FaxCoding::kOneDPlain},
    {"Group 3 two-dimensional", FaxCoding::kG3TwoD},
    {"Group 3 two-dimensional, segmented", FaxCoding::kG3TwoDSegmented},
    {"Group 4", FaxCoding::kG4},
    {"Group 4, segmented", FaxCoding::kG4Segmented},
};

// Hostile data: every road ends cleanly, delivers every row once at full length and returns 0;
// nothing is read past the data (the sanitizer build checks) and no row spins on zero bits.
// Group 3 two-dimensional data without the EOLs they need stop instead, after the rows before.
TEST(FaxDecode, HostileDataEndsCleanlyOnEveryRoad) {
  std::vector<uint8_t> noise(20000);
  uint32_t state = 12345;
  for (uint8_t& b : noise) b = static_cast<uint8_t>((state = state * 1103515245u + 12345u) >> 16);
  const std::pair<const char*, std::vector<uint8_t>> kData[] = {
      {"empty", {}},
      {"zeros", std::vector<uint8_t>(65536, 0)},
      {"ones", std::vector<uint8_t>(4096, 0xFF)},
      {"noise", noise},
      {"segment markers only", {0xFE, 0x92, 0x00, 0x00, 0xFE, 0x92, 0xFF}},
  };
  for (const DecoderRoad& road : kRoads) {
    for (const auto& [data_name, data] : kData) {
      SCOPED_TRACE(std::string(road.name) + " / " + data_name);
      imgkit::FaxParams params = fax_params(road.coding, 1728, 300, 1);
      params.first_segment = static_cast<uint32_t>(data.size() / 2);
      int tracked = imgkit::tracked_count();
      Rows rows;
      ASSERT_EQ(decode_bytes(params, data, 0, 300, &rows), 0);
      uint32_t delivered = 0;
      while (delivered < 300 && rows.calls[delivered] == 1) ASSERT_EQ(rows.lengths[delivered++], 216u);
      if (road.coding != FaxCoding::kG3TwoD && road.coding != FaxCoding::kG3TwoDSegmented) {
        EXPECT_EQ(delivered, 300u);
      }
      for (uint32_t y = delivered; y < 300; ++y) ASSERT_EQ(rows.calls[y], 0) << "row " << y;
      EXPECT_EQ(imgkit::tracked_count(), tracked);
    }
  }
}

TEST(FaxDecode, WidthsTheListsCannotHoldAreRefused) {
  for (uint32_t width : {0u, imgkit::kFaxMaxWidth + 1, 0xFFFFFFFFu}) {
    for (const DecoderRoad& road : kRoads) {
      imgkit::FaxParams params = fax_params(road.coding, width, 2, 1);
      Rows rows;
      EXPECT_EQ(decode_bytes(params, {0x80}, 0, 2, &rows), IMG_ERR_HEADER) << road.name;
    }
  }
  std::vector<uint8_t> data{0x80};
  imgkit::ScopedStream memory(imgkit::stream_open_memory(data.data(), 1));
  EXPECT_EQ(IMG_decompress_fax(memory.fd(), 0, 10, 4, 1), IMG_ERR_HEADER);
  EXPECT_EQ(IMG_decompress_fax(memory.fd(), static_cast<int32_t>(imgkit::kFaxMaxWidth) + 1, 10, 4, 1),
            IMG_ERR_HEADER);
  EXPECT_EQ(IMG_decompress_fax(IMG_MEMORY_FILE, 100, -1, 4, 1), IMG_ERR_HEADER);
}

// Rows wider than 2500 bytes are delivered whole and complemented whole.
TEST(FaxDecode, WideRowsAreDeliveredWhole) {
  imgkit::FaxParams params = fax_params(FaxCoding::kG4, 24000, 3, 0);
  Rows rows;
  ASSERT_EQ(decode_bytes(params, pack_bits("1 1 1"), 0, 3, &rows), 0);
  for (uint32_t y = 0; y < 3; ++y) {
    ASSERT_EQ(rows.lengths[y], 3000u);
    EXPECT_EQ(std::count(rows.bytes[y].begin(), rows.bytes[y].end(), 0), 3000) << "row " << y;
  }
}

int stop_at_row_three(void* user, uint8_t*, uint32_t index, uint32_t) {
  ++*static_cast<int*>(user);
  return index == 3 ? -5 : 0;
}

// A negative callback result stops the decode, also among the white rows after the data end.
TEST(FaxDecode, NegativeCallbackResultStopsTheDecode) {
  const std::pair<const char*, std::string> kStreams[] = {
      {"rows from the data", repeat("1100", 8)},
      {"white rows after the data", "1100"},
  };
  for (const auto& [name, bits] : kStreams) {
    imgkit::FaxParams params = fax_params(FaxCoding::kOneDPlain, 5, 8, 1);
    std::vector<uint8_t> data = pack_bits(bits);
    imgkit::ScopedStream memory(imgkit::stream_open_memory(data.data(), static_cast<uint32_t>(data.size())));
    int calls = 0;
    EXPECT_EQ(imgkit::fax_decode(params, memory.fd(), 0, 8, stop_at_row_three, &calls), -5) << name;
    EXPECT_EQ(calls, 4) << name;
  }
}

// A stream cut short: the rows before the cut are exact, the rest white, and with height 0 the
// image has just the rows the data held.
TEST(FaxDecode, TruncatedStreamKeepsItsRowsAndFillsWhite) {
  if (!testsupport::have_program("pbmtog3")) GTEST_SKIP() << "pbmtog3 missing";
  testsupport::TempDir dir;
  Bilevel picture = make_picture(Content::kText, 1728, 160);
  write_pbm(dir.file("in.pbm"), picture);
  ASSERT_EQ(testsupport::run("pbmtog3 " + dir.file("in.pbm") + " > " + dir.file("in.g3")), 0);
  std::vector<uint8_t> g3 = testsupport::read_file(dir.file("in.g3"));
  g3.resize(g3.size() / 2);
  imgkit::FaxParams params = fax_params(FaxCoding::kG3OneD, 1728, 160, 1);
  Rows rows;
  imgkit::FaxOutcome outcome;
  ASSERT_EQ(decode_bytes(params, g3, 0, 160, &rows, &outcome), 0);
  uint32_t kept = outcome.rows_decoded;
  ASSERT_GT(kept, 10u);
  ASSERT_LT(kept, 160u);
  Bilevel head = picture;
  head.height = kept;
  EXPECT_EQ(first_mismatch(rows, head), -1);
  for (uint32_t y = kept; y < 160; ++y) {
    EXPECT_EQ(row_text(rows.bytes[y], 1728), std::string(1728, '.')) << "row " << y;
  }

  void* block = testsupport::global_copy(g3);
  imgkit::ScopedStream memory(imgkit::stream_open_memory(block, static_cast<uint32_t>(g3.size())));
  int handle = IMG_decompress_fax(memory.fd(), 1728, 0, 3, 1);
  ASSERT_GE(handle, 0);
  EXPECT_EQ(compare_handle(handle, head), "");
  IMG_delete_bitmap(handle);
  testsupport::free_global(block);
}

// Bits appended to a byte buffer, for splicing hand-written codes with encoder output.
struct BitSink {
  std::vector<uint8_t> bytes;
  uint64_t count = 0;
  void put(bool bit) {
    if (count % 8 == 0) bytes.push_back(0);
    if (bit) bytes.back() = static_cast<uint8_t>(bytes.back() | (0x80 >> (count % 8)));
    ++count;
  }
  void text(const std::string& s) {
    for (char c : s) {
      if (c == '0' || c == '1') put(c == '1');
    }
  }
  void all(const std::vector<uint8_t>& data) {
    for (uint8_t b : data) {
      for (int i = 7; i >= 0; --i) put(b >> i & 1);
    }
  }
};

// Type 2 reads Group 3 two-dimensional data in IOCA segments: row 0 one-dimensional and row 1
// two-dimensional behind EOLs, later rows without. With a white row 0 that is the Group 4
// coding of rows 1 on, which ImageMagick writes (with EOFB at the end, which must not count as
// a row). The segments are cut to cross the read block (the noise page has one of 30000
// bytes), with an empty one and stray bytes between markers.
TEST(FaxDecode, SegmentedGroup3TwoDimensional) {
  if (!testsupport::have_program("convert-im6.q16")) GTEST_SKIP() << "ImageMagick missing";
  testsupport::TempDir dir;
  const uint32_t width = 1728, height = 240;
  for (Content content : {Content::kNoise, Content::kText}) {
    Bilevel picture = make_picture(content, width, height);
    picture.rows[0].assign(width, false);
    Bilevel rest = picture;
    rest.rows.erase(rest.rows.begin());
    rest.height = height - 1;
    write_pbm(dir.file("rest.pbm"), rest);
    ASSERT_EQ(testsupport::run("convert-im6.q16 " + dir.file("rest.pbm") + " group4:" + dir.file("rest.g4")), 0);
    BitSink bits;
    bits.text(std::string(kEol) + "1" + "010011011 00110101");  // row 0: a white run of 1728
    bits.text(std::string(kEol) + "0");
    bits.all(testsupport::read_file(dir.file("rest.g4")));
    const std::vector<uint8_t>& coded = bits.bytes;
    if (content == Content::kNoise) {
      ASSERT_GT(coded.size(), 40000u);
    }

    std::vector<uint8_t> framed{0x12, 0x34};  // bytes before the first marker are passed over
    size_t at = 0;
    const size_t kPieces[] = {30000, 0, 7, 4093};
    for (size_t i = 0; at < coded.size(); ++i) {
      size_t n = std::min(kPieces[std::min<size_t>(i, 3)], coded.size() - at);
      framed.insert(framed.end(), {0xFE, 0x92, static_cast<uint8_t>(n >> 8), static_cast<uint8_t>(n)});
      framed.insert(framed.end(), coded.begin() + at, coded.begin() + at + n);
      if (i % 2) framed.push_back(0xAA);  // a stray byte before the next marker
      at += n;
    }
    void* block = testsupport::global_copy(framed);
    for (int32_t h : {static_cast<int32_t>(height), 0}) {
      imgkit::ScopedStream memory(imgkit::stream_open_memory(block, static_cast<uint32_t>(framed.size())));
      int handle = IMG_decompress_fax(memory.fd(), width, h, 2, 1);
      ASSERT_GE(handle, 0);
      EXPECT_EQ(compare_handle(handle, picture), "") << "height " << h;
      IMG_delete_bitmap(handle);
    }
    testsupport::free_global(block);
  }
}

}  // namespace
