// The LZW decoder shared by GIF and TIFF, fed its input in small pieces: codes straddle every
// refill of the bit window, and strings straddle the caller's output requests.
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <vector>

#include "coding/lzw_decode.h"
#include "support/lzw_reference.h"

namespace {

using imgkit::BitOrder;
using imgkit::LzwDecoder;
using imgkit::LzwEnd;
using imgkit::LzwVariant;
using testsupport::LzwCoding;

// Hands out the coded bytes a few at a time, the count cycling through `pieces`.
struct PieceSource {
  const std::vector<uint8_t>* bytes;
  std::vector<size_t> pieces;
  size_t at = 0, turn = 0;
};

size_t next_piece(void* context, uint8_t* dst, size_t room) {
  auto* s = static_cast<PieceSource*>(context);
  size_t n = std::min({room, s->pieces[s->turn++ % s->pieces.size()], s->bytes->size() - s->at});
  std::copy_n(s->bytes->begin() + static_cast<long>(s->at), n, dst);
  s->at += n;
  return n;
}

struct Result {
  std::vector<uint8_t> bytes;
  LzwEnd end = LzwEnd::kNotYet;
};

template <BitOrder Order>
Result decode(const std::vector<uint8_t>& coded, const LzwVariant& variant, std::vector<size_t> pieces,
              size_t request) {
  auto decoder = std::make_unique<LzwDecoder<Order>>();
  PieceSource source{&coded, std::move(pieces)};
  decoder->start(variant, next_piece, &source);
  Result r;
  std::vector<uint8_t> out(request + imgkit::kLzwDecodeSlack);
  while (!decoder->finished()) {
    size_t n = decoder->decode(out.data(), request);
    r.bytes.insert(r.bytes.end(), out.begin(), out.begin() + static_cast<long>(n));
  }
  r.end = decoder->end();
  return r;
}

Result decode_as(const LzwCoding& c, const std::vector<uint8_t>& coded, std::vector<size_t> pieces, size_t request) {
  LzwVariant v;
  v.root_bits = c.root_bits;
  v.early_change = c.early_change;
  v.clear_first = c.leading_clear;
  return c.msb_first ? decode<BitOrder::kMsbFirst>(coded, v, std::move(pieces), request)
                     : decode<BitOrder::kLsbFirst>(coded, v, std::move(pieces), request);
}

// Runs of one value (long strings, and the code defined by its own step), then noise (short
// strings, the table filling up).
std::vector<uint8_t> sample(size_t count, int root_bits) {
  std::vector<uint8_t> v;
  uint32_t s = 7;
  const uint32_t roots = 1u << std::min(root_bits, 8);
  while (v.size() < count) {
    s = s * 1103515245u + 12345u;
    size_t run = (s >> 20) % 3 == 0 ? (s >> 8) % 300 : 1;
    v.insert(v.end(), run, static_cast<uint8_t>((s >> 12) % roots));
  }
  v.resize(count);
  return v;
}

TEST(LzwDecode, InputInSmallPiecesDecodesLikeOnePiece) {
  struct Case {
    const char* name;
    LzwCoding coding;
  };
  const Case cases[] = {
      {"TIFF 6: MSB first, early change", {8, true, true, true, true}},
      {"old-style TIFF: LSB first, no early change", {8, false, false, true, true}},
      {"GIF, 2-bit roots, table kept full", {2, false, false, true, false}},
      {"GIF, 5-bit roots, no Clear first", {5, false, false, false, true}},
      {"MSB first, table kept full", {8, true, true, true, false}},
  };
  const std::vector<std::vector<size_t>> piece_plans = {{1}, {2, 3, 1}, {7}, {9, 1, 16}, {100000}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::vector<uint8_t> data = sample(60000, c.coding.root_bits);
    const std::vector<uint8_t> coded = testsupport::lzw_reference_encode(data, c.coding);
    for (const auto& pieces : piece_plans) {
      for (size_t request : {size_t{1}, size_t{13}, size_t{65536}}) {
        SCOPED_TRACE(testing::Message() << "first piece " << pieces[0] << ", request " << request);
        Result r = decode_as(c.coding, coded, pieces, request);
        EXPECT_EQ(r.end, LzwEnd::kEndCode);
        ASSERT_EQ(r.bytes.size(), data.size());
        ASSERT_TRUE(r.bytes == data);
      }
    }
  }
}

TEST(LzwDecode, StopsSayWhy) {
  LzwCoding tiff;  // TIFF 6
  const std::vector<uint8_t> data = sample(5000, 8);
  std::vector<uint8_t> coded = testsupport::lzw_reference_encode(data, tiff);

  std::vector<uint8_t> cut(coded.begin(), coded.begin() + static_cast<long>(coded.size() / 2));
  Result r = decode_as(tiff, cut, {3}, 100);
  EXPECT_EQ(r.end, LzwEnd::kDataEnd);
  EXPECT_GT(r.bytes.size(), 0u);
  EXPECT_TRUE(std::equal(r.bytes.begin(), r.bytes.end(), data.begin()));

  // 9-bit codes MSB first: Clear, 'A', then 300 (beyond the next free code 258).
  const std::vector<uint8_t> beyond = {0x80, 0x10, 0x65, 0x80};
  r = decode_as(tiff, beyond, {1}, 100);
  EXPECT_EQ(r.end, LzwEnd::kBadCode);
  EXPECT_EQ(r.bytes, std::vector<uint8_t>{'A'});

  // 'A' first where the variant wants Clear.
  r = decode_as(tiff, {0x20, 0x80}, {1}, 100);
  EXPECT_EQ(r.end, LzwEnd::kNoClear);
  EXPECT_TRUE(r.bytes.empty());

  // Clear, Clear, 'A', End: the second Clear clears again.
  const std::vector<uint8_t> twice = {0x80, 0x40, 0x08, 0x30, 0x10};
  r = decode_as(tiff, twice, {1}, 100);
  EXPECT_EQ(r.end, LzwEnd::kEndCode);
  EXPECT_EQ(r.bytes, std::vector<uint8_t>{'A'});
}

}  // namespace
