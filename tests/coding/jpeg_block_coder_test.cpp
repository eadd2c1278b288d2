// The encoder's block coder: every AC value codes to its T.81 F.1.2 size and amplitude bits
// (worked out here bit by bit, not from the coder's table), and a run of blocks coded in one call
// writes what coding them one at a time writes, predictors and tables switching between blocks.
#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <random>
#include <vector>

#include "coding/jpeg_huffman_encode.h"

namespace {

using imgkit::JpegCodeTable;
using imgkit::StuffingBitWriter;

struct Tables {
  JpegCodeTable dc, ac;
  Tables() {
    imgkit::jpeg_derive_codes(imgkit::kJpegDcLuminance, &dc);
    imgkit::jpeg_derive_codes(imgkit::kJpegAcLuminance, &ac);
  }
};

// The bytes a writer has put, all bits flushed.
std::vector<uint8_t> finish(StuffingBitWriter out, const uint8_t* start) {
  out.flush();
  return std::vector<uint8_t>(start, static_cast<const uint8_t*>(out.position()));
}

void put_symbol(const JpegCodeTable& table, uint32_t symbol, uint32_t bits, StuffingBitWriter* out) {
  const uint32_t entry = table.entry[symbol];
  out->put(entry >> 5 | bits, entry & 31);
}

TEST(JpegBlockCoder, EveryAcValueCodesItsSizeAndBits) {
  Tables t;
  for (int v = -imgkit::kJpegMaxAc; v <= imgkit::kJpegMaxAc; ++v) {
    if (v == 0) continue;
    int16_t coefficients[64] = {};
    coefficients[imgkit::kJpegZigzag[5]] = static_cast<int16_t>(v);  // four zeros before it
    int16_t predictor = 0;
    std::vector<uint8_t> got(256), want(256);
    StuffingBitWriter out(got.data());
    imgkit::jpeg_encode_block(coefficients, imgkit::jpeg_nonzero_mask(coefficients), &predictor, t.dc, t.ac, &out);

    // Size: the bits of |v|; amplitude: v itself, or v - 1 in that many bits when negative.
    const int magnitude = v < 0 ? -v : v;
    uint32_t size = 0;
    while (magnitude >> size) ++size;
    const uint32_t bits = static_cast<uint32_t>(v < 0 ? v + (1 << size) - 1 : v);
    StuffingBitWriter expected(want.data());
    put_symbol(t.dc, 0, 0, &expected);             // DC difference 0
    put_symbol(t.ac, 4 << 4 | size, bits, &expected);  // run 4, size
    put_symbol(t.ac, 0x00, 0, &expected);          // end of block
    ASSERT_EQ(finish(out, got.data()), finish(expected, want.data())) << v;
  }
}

TEST(JpegBlockCoder, RunOfBlocksMatchesOneAtATime) {
  JpegCodeTable dc[2], ac[2];
  imgkit::jpeg_derive_codes(imgkit::kJpegDcLuminance, &dc[0]);
  imgkit::jpeg_derive_codes(imgkit::kJpegAcLuminance, &ac[0]);
  imgkit::jpeg_derive_codes(imgkit::kJpegDcChrominance, &dc[1]);
  imgkit::jpeg_derive_codes(imgkit::kJpegAcChrominance, &ac[1]);
  std::mt19937 random(3);
  constexpr int kBlocks = 40;
  std::vector<std::array<int16_t, 64>> blocks(kBlocks);
  for (int b = 0; b < kBlocks; ++b) {
    // Sparse and dense blocks, long zero runs, the extreme values, 0xFF-rich codes.
    const int density = b % 4 == 0 ? 64 : b % 4 == 1 ? 3 : 12;
    for (int i = 0; i < 64; ++i) {
      int v = static_cast<int>(random() % 2047) - imgkit::kJpegMaxAc;
      blocks[b][i] = static_cast<int16_t>(static_cast<int>(random() % 64) < density ? v : 0);
    }
    if (b % 7 == 0) blocks[b][63] = imgkit::kJpegMaxAc;
    blocks[b][0] = static_cast<int16_t>(static_cast<int>(random() % 4096) - 2048);
  }
  // Luminance, luminance, Cb, Cr, as a colour MCU takes them; three predictors.
  auto component = [](int b) { return b % 4 < 2 ? 0 : b % 4 - 1; };
  int16_t one_predictors[3] = {}, run_predictors[3] = {};
  std::vector<uint8_t> one(kBlocks * imgkit::kJpegMaxBlockBytes + 64), run(one.size());
  StuffingBitWriter one_out(one.data()), run_out(run.data());
  std::vector<imgkit::JpegBlockJob> jobs;
  for (int b = 0; b < kBlocks; ++b) {
    const int c = component(b), table = c == 0 ? 0 : 1;
    const uint64_t mask = imgkit::jpeg_nonzero_mask(blocks[b].data());
    imgkit::jpeg_encode_block(blocks[b].data(), mask, &one_predictors[c], dc[table], ac[table], &one_out);
    jobs.push_back({blocks[b].data(), mask, &run_predictors[c], &dc[table], &ac[table]});
  }
  // In two calls, the second starting mid-MCU.
  imgkit::jpeg_encode_blocks(jobs.data(), 13, &run_out);
  imgkit::jpeg_encode_blocks(jobs.data() + 13, jobs.size() - 13, &run_out);
  EXPECT_EQ(finish(run_out, run.data()), finish(one_out, one.data()));
  EXPECT_EQ(0, std::memcmp(one_predictors, run_predictors, sizeof one_predictors));
}

}  // namespace
