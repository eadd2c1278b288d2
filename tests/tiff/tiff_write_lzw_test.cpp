// The TIFF LZW encoder against a strict decoder written here from the TIFF 6.0 rules (codes
// most significant bit first, the width one code early): every stream decodes to its input and
// ends with End of Information at the width a decoder expects, then only padding. libtiff
// stops at a strip's last pixel, so only a decoder that reads to the end sees that width.
#include <gtest/gtest.h>

#include <vector>

#include "tiff/tiff_write_lzw.h"

namespace {

bool collect(void* sink, const uint8_t* data, size_t n) {
  auto* out = static_cast<std::vector<uint8_t>*>(sink);
  out->insert(out->end(), data, data + n);
  return true;
}

std::vector<uint8_t> encode(const std::vector<uint8_t>& input, size_t piece) {
  std::vector<uint8_t> table(imgkit::TiffLzwEncoder::table_bytes()), out;
  imgkit::TiffLzwEncoder lzw(table.data(), collect, &out);
  EXPECT_TRUE(lzw.start());
  for (size_t i = 0; i < input.size(); i += piece) {
    EXPECT_TRUE(lzw.add(input.data() + i, std::min(piece, input.size() - i)));
  }
  EXPECT_TRUE(lzw.finish());
  EXPECT_EQ(lzw.bytes_out(), out.size());
  return out;
}

// Decodes to End of Information; false when the stream breaks a rule or has more than padding
// after it.
bool strict_decode(const std::vector<uint8_t>& s, std::vector<uint8_t>* out) {
  std::vector<std::vector<uint8_t>> table(4096);
  size_t bit = 0;
  int width = 9;
  uint32_t next = 258;
  int previous = -1;
  auto read = [&](uint32_t* code) {
    if (bit + width > s.size() * 8) return false;
    uint32_t v = 0;
    for (int i = 0; i < width; ++i, ++bit) v = v << 1 | ((s[bit / 8] >> (7 - bit % 8)) & 1);
    *code = v;
    return true;
  };
  for (uint32_t code; read(&code);) {
    if (code == 256) {
      width = 9, next = 258, previous = -1;
      continue;
    }
    if (code == 257) {
      // Only zero padding of the last byte may follow.
      return s.size() * 8 - bit < 8 && (bit % 8 == 0 || (s.back() & ((1 << (8 - bit % 8)) - 1)) == 0);
    }
    std::vector<uint8_t> entry;
    if (code < 256) entry = {static_cast<uint8_t>(code)};
    else if (code < next) entry = table[code];
    else if (code == next && previous >= 0) entry = table[previous], entry.push_back(table[previous][0]);
    else return false;
    if (previous >= 0) {
      if (next >= 4096) return false;
      table[next] = table[previous];
      table[next].push_back(entry[0]);
      ++next;
      if (next == (1u << width) - 1 && width < 12) ++width;
    }
    for (int i = 0; i < 256; ++i) table[i] = {static_cast<uint8_t>(i)};
    out->insert(out->end(), entry.begin(), entry.end());
    previous = static_cast<int>(code);
  }
  return false;
}

TEST(TiffWriteLzw, StrictDecoderReadsEveryStreamToItsEnd) {
  std::vector<std::vector<uint8_t>> inputs;
  // Rows whose every adjacent pair is new end with the next code at 258 + length - 1.
  for (uint32_t next : {510u, 511u, 512u, 1022u, 1023u, 2047u, 2048u, 4079u}) {
    std::vector<uint8_t> row;
    for (uint32_t x = 0; x < next - 257; ++x) row.push_back(static_cast<uint8_t>((x % 256) * (2 * (x / 256) + 1)));
    inputs.push_back(row);
  }
  unsigned seed = 5;
  for (size_t n : {0u, 1u, 2u, 3000u, 70000u}) {
    std::vector<uint8_t> noise(n);
    for (uint8_t& b : noise) {
      seed = seed * 1103515245u + 12345u;
      b = static_cast<uint8_t>((seed >> 16) % 5 == 0 ? seed >> 24 : 7);
    }
    inputs.push_back(noise);
  }
  inputs.push_back(std::vector<uint8_t>(100000, 3));
  for (const std::vector<uint8_t>& input : inputs) {
    for (size_t piece : {size_t{1}, size_t{777}, input.size() + 1}) {
      std::vector<uint8_t> decoded;
      ASSERT_TRUE(strict_decode(encode(input, piece), &decoded)) << input.size() << " in pieces of " << piece;
      EXPECT_EQ(decoded, input) << input.size();
    }
  }
}

}  // namespace
