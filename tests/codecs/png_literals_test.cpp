// Deflate of literals alone, against zlib's inflate: streams of every shape of statistics must
// come back byte for byte, end where they claim to, and stay within the room promised for them.
#include <gtest/gtest.h>
#include <zlib.h>

#include <random>
#include <vector>

#include "codecs/png/deflate_literals.h"

namespace {

using Bytes = std::vector<uint8_t>;

// zlib's raw inflate: the bytes, and whether a final block ended the stream.
Bytes inflate_raw(const Bytes& in, bool* ended) {
  z_stream z{};
  inflateInit2(&z, -15);
  Bytes out, buf(1 << 16);
  z.next_in = const_cast<uint8_t*>(in.data());
  z.avail_in = static_cast<uInt>(in.size());
  int r = Z_OK;
  do {
    z.next_out = buf.data();
    z.avail_out = static_cast<uInt>(buf.size());
    r = inflate(&z, Z_SYNC_FLUSH);
    out.insert(out.end(), buf.data(), buf.data() + (buf.size() - z.avail_out));
  } while (r == Z_OK && (z.avail_in > 0 || z.avail_out == 0));
  *ended = r == Z_STREAM_END && z.avail_in == 0;
  if (r != Z_STREAM_END && r != Z_OK && r != Z_BUF_ERROR) out.clear();
  inflateEnd(&z);
  return out;
}

TEST(DeflateLiterals, EveryKindOfInputComesBackExactly) {
  std::mt19937 rng(47);
  auto make = [&](size_t n, auto byte) {
    Bytes b(n);
    for (size_t i = 0; i < n; ++i) b[i] = static_cast<uint8_t>(byte(i));
    return b;
  };
  std::normal_distribution<double> grain(0.0, 3.0);
  struct Case {
    const char* name;
    Bytes data;
  } cases[] = {
      {"nothing", {}},
      {"one byte", {7}},
      {"one value repeated", make(100000, [](size_t) { return 200; })},
      {"two values", make(5000, [](size_t i) { return i % 3 ? 0 : 255; })},
      {"grain over several blocks", make(700001, [&](size_t) { return static_cast<int>(std::lround(grain(rng))) & 0xFF; })},
      // Uniform bytes do not shrink: they go stored, in blocks of at most 65535 bytes.
      {"uniform noise", make(300000, [&](size_t) { return rng() & 0xFF; })},
      // Frequencies doubling from byte to byte make codes deeper than the 15 bits allowed.
      {"frequencies that overrun the length limit", [] {
         Bytes b;
         for (int v = 0; v < 22; ++v)
           for (size_t k = 0; k < (size_t{1} << v) / 16 + 1; ++k) b.push_back(static_cast<uint8_t>(v));
         return b;
       }()},
  };
  for (const Case& c : cases) {
    for (bool final : {true, false}) {
      SCOPED_TRACE(std::string(c.name) + (final ? ", final" : ", followed"));
      Bytes out(imgkit::deflate_literals_bound(c.data.size()));
      const size_t n = imgkit::deflate_literals(c.data.data(), c.data.size(), final, out.data(), out.size());
      ASSERT_GT(n, 0u);
      out.resize(n);
      bool ended = false;
      EXPECT_EQ(inflate_raw(out, &ended), c.data);
      EXPECT_EQ(ended, final);
      if (!final) {
        // A sync flush's ending, so that the next piece starts on a byte.
        ASSERT_GE(n, 4u);
        EXPECT_EQ(Bytes(out.end() - 4, out.end()), (Bytes{0, 0, 0xFF, 0xFF}));
      }
      // Too little room is refused, not overrun.
      Bytes tight(n - 1);
      EXPECT_EQ(imgkit::deflate_literals(c.data.data(), c.data.size(), final, tight.data(), tight.size()), 0u);
    }
  }
}

TEST(DeflateLiterals, CodeLengthsAreCompleteAndWithinTheLimit) {
  struct Case {
    const char* name;
    std::vector<uint32_t> freq;
    int limit;
  } cases[] = {
      {"none", std::vector<uint32_t>(19, 0), 7},
      {"one symbol", {0, 0, 5, 0}, 7},
      {"fibonacci", {}, 15},
      {"fibonacci, short limit", {}, 7},
      {"flat", std::vector<uint32_t>(257, 3), 15},
  };
  uint32_t a = 1, b = 1;
  for (int i = 0; i < 30; ++i, b = a + b, a = b - a) cases[2].freq.push_back(a);
  cases[3].freq = std::vector<uint32_t>(cases[2].freq.begin(), cases[2].freq.begin() + 19);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<uint8_t> lengths(c.freq.size());
    imgkit::huffman_lengths(c.freq.data(), static_cast<int>(c.freq.size()), c.limit, lengths.data());
    double kraft = 0;
    int coded = 0;
    for (size_t s = 0; s < c.freq.size(); ++s) {
      EXPECT_LE(lengths[s], c.limit);
      if (c.freq[s]) {
        EXPECT_GT(lengths[s], 0) << "symbol " << s << " occurs but has no code";
      }
      if (lengths[s]) {
        kraft += 1.0 / (1u << lengths[s]);
        ++coded;
      }
    }
    EXPECT_GE(coded, 2);
    EXPECT_DOUBLE_EQ(kraft, 1.0);  // complete: no code wasted, none ambiguous
  }
}

}  // namespace
