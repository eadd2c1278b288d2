// The windowed inflater of PNG image data against zlib: every block type and the strategies
// that make them, streams larger than the window, input and output in ragged pieces, and damaged
// or cut streams, where it must stop where zlib stops and hand out only what zlib hands out.
#include <gtest/gtest.h>
#include <zlib.h>

#include <random>
#include <vector>

#include "codecs/png/inflate_stream.h"

namespace {

using imgkit::StreamInflater;
using Bytes = std::vector<uint8_t>;

Bytes deflate_with(const Bytes& data, int level, int strategy, bool raw) {
  z_stream z{};
  EXPECT_EQ(deflateInit2(&z, level, Z_DEFLATED, raw ? -15 : 15, 8, strategy), Z_OK);
  Bytes out(deflateBound(&z, data.size()) + 64);
  z.next_in = const_cast<uint8_t*>(data.data());
  z.avail_in = static_cast<uInt>(data.size());
  z.next_out = out.data();
  z.avail_out = static_cast<uInt>(out.size());
  EXPECT_EQ(deflate(&z, Z_FINISH), Z_STREAM_END);
  out.resize(z.total_out);
  deflateEnd(&z);
  return out;
}

// zlib's raw inflate of as much as it can: the bytes, and whether the stream ended soundly.
Bytes zlib_inflate(const Bytes& in, bool raw, bool* sound) {
  z_stream z{};
  inflateInit2(&z, raw ? -15 : 15);
  Bytes out, buf(1 << 16);
  z.next_in = const_cast<uint8_t*>(in.data());
  z.avail_in = static_cast<uInt>(in.size());
  int r = Z_OK;
  do {
    z.next_out = buf.data();
    z.avail_out = static_cast<uInt>(buf.size());
    r = inflate(&z, Z_NO_FLUSH);
    out.insert(out.end(), buf.data(), buf.data() + (buf.size() - z.avail_out));
  } while (r == Z_OK && (z.avail_out == 0 || z.avail_in));
  *sound = r == Z_STREAM_END;
  inflateEnd(&z);
  return out;
}

// A source handing out the compressed bytes a random few at a time.
struct Source {
  const Bytes* bytes;
  size_t at = 0;
  std::mt19937 rng{5};
  size_t most = 1;
  static size_t pull(void* c, uint8_t* dst, size_t cap) {
    auto* s = static_cast<Source*>(c);
    size_t n = std::min({cap, s->bytes->size() - s->at, size_t{1} + s->rng() % s->most});
    std::copy(s->bytes->begin() + static_cast<long>(s->at), s->bytes->begin() + static_cast<long>(s->at + n), dst);
    s->at += n;
    return n;
  }
};

// Ours: everything handed out in runs of up to `run` bytes, and the final status.
Bytes ours_inflate(const Bytes& in, bool zlib_header, size_t run, size_t piece, StreamInflater::Status* status) {
  Source src{&in};
  src.most = piece;
  StreamInflater inflater;
  EXPECT_TRUE(inflater.start(zlib_header, run, Source::pull, &src));
  Bytes out;
  std::mt19937 rng(9);
  for (;;) {
    size_t n = 1 + rng() % run;
    const uint8_t* p = nullptr;
    StreamInflater::Status s = inflater.next(n, &p);
    if (s != StreamInflater::kReady) {
      // What is left short of a whole run comes out one byte at a time.
      while (inflater.next(1, &p) == StreamInflater::kReady) out.push_back(*p);
      *status = inflater.next(1, &p);
      return out;
    }
    out.insert(out.end(), p, p + n);
  }
}

Bytes picture_like(size_t n, int kind, uint32_t seed) {
  std::mt19937 rng(seed);
  Bytes d(n);
  for (size_t i = 0; i < n; ++i) {
    switch (kind) {
      case 0: d[i] = static_cast<uint8_t>(rng()); break;                             // noise
      case 1: d[i] = static_cast<uint8_t>((i / 97) % 7 + (rng() % 3 == 0)); break;  // runs, grain
      case 2: d[i] = static_cast<uint8_t>("the rows of a picture "[i % 22]); break;  // long matches
      default: d[i] = static_cast<uint8_t>(i % 5 ? d[i - 1 + (i == 0)] : rng() % 4); break;
    }
  }
  return d;
}

TEST(StreamInflate, AgreesWithZlibOnEveryKindOfStream) {
  struct Case {
    const char* name;
    size_t size;
    int kind, level, strategy;
  } cases[] = {
      {"empty", 0, 0, 6, Z_DEFAULT_STRATEGY},
      {"one byte", 1, 0, 6, Z_DEFAULT_STRATEGY},
      {"stored blocks over the window", 300000, 0, 0, Z_DEFAULT_STRATEGY},
      {"noise, dynamic", 200000, 0, 9, Z_DEFAULT_STRATEGY},
      {"fixed codes", 70000, 1, 6, Z_FIXED},
      {"Huffman only", 120000, 1, 6, Z_HUFFMAN_ONLY},
      {"runs, distance one", 700000, 1, 6, Z_RLE},
      {"filtered", 900000, 3, 6, Z_FILTERED},
      {"long matches over a megabyte", 1500000, 2, 9, Z_DEFAULT_STRATEGY},
      {"fast level", 600000, 3, 1, Z_DEFAULT_STRATEGY},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Bytes data = picture_like(c.size, c.kind, 3);
    for (bool zlib_header : {true, false}) {
      const Bytes z = deflate_with(data, c.level, c.strategy, !zlib_header);
      for (size_t piece : {size_t{1} << 20, size_t{7}}) {
        if (piece == 7 && c.size > 300000) continue;  // a byte at a time is slow for nothing
        StreamInflater::Status status{};
        const Bytes got = ours_inflate(z, zlib_header, 20000, piece, &status);
        EXPECT_EQ(status, StreamInflater::kEnded);
        EXPECT_TRUE(got == data) << "sizes " << got.size() << " and " << data.size();
      }
    }
  }
}

// Damage anywhere: we stop where zlib stops, every byte handed out is zlib's, and a stream
// zlib finds sound we find sound.
TEST(StreamInflate, DamagedAndCutStreamsStopWhereZlibDoes) {
  std::mt19937 rng(11);
  const Bytes sources[] = {picture_like(40000, 1, 1), picture_like(30000, 0, 2), picture_like(50000, 2, 3)};
  int trials = 0, refused = 0;
  for (const Bytes& data : sources) {
    for (int strategy : {Z_DEFAULT_STRATEGY, Z_FIXED}) {
      const Bytes z = deflate_with(data, 6, strategy, true);
      for (int k = 0; k < 150; ++k) {
        Bytes bad = z;
        if (k % 3 == 0) {
          bad.resize(rng() % bad.size());
        } else {
          for (int flips = 1 + k % 3; flips; --flips) bad[rng() % std::min<size_t>(bad.size(), 600)] ^= static_cast<uint8_t>(1 + rng() % 255);
        }
        bool sound = false;
        const Bytes theirs = zlib_inflate(bad, true, &sound);
        StreamInflater::Status status{};
        const Bytes ours = ours_inflate(bad, false, 4096, 1 << 20, &status);
        ++trials;
        if (!sound) ++refused;
        ASSERT_EQ(status == StreamInflater::kEnded, sound) << "trial " << trials << " status " << status;
        if (sound) {
          EXPECT_TRUE(ours == theirs) << "trial " << trials;
        } else {
          ASSERT_LE(ours.size(), theirs.size()) << "trial " << trials;
          EXPECT_TRUE(std::equal(ours.begin(), ours.end(), theirs.begin())) << "trial " << trials;
          // A cut stream is short, not corrupt.
          if (k % 3 == 0) {
            EXPECT_EQ(status, StreamInflater::kShort) << "trial " << trials;
          }
        }
      }
    }
  }
  EXPECT_GT(refused, trials / 2);
}

// A zlib stream's checksum counts once the caller reads past the end: every byte still comes out.
TEST(StreamInflate, AWrongChecksumShowsAtTheEndOnly) {
  const Bytes data = picture_like(90000, 1, 6);
  for (bool spoil : {false, true}) {
    SCOPED_TRACE(spoil ? "spoilt" : "sound");
    Bytes z = deflate_with(data, 6, Z_DEFAULT_STRATEGY, false);
    if (spoil) z.back() ^= 1;
    StreamInflater::Status status{};
    EXPECT_TRUE(ours_inflate(z, true, 5000, 1 << 20, &status) == data);
    EXPECT_EQ(status, spoil ? StreamInflater::kCorrupt : StreamInflater::kEnded);
    z.resize(z.size() - 2);  // the checksum cut short
    EXPECT_TRUE(ours_inflate(z, true, 5000, 1 << 20, &status) == data);
    EXPECT_EQ(status, StreamInflater::kShort);
  }
}

// The walk of a raw stream finds its last block and where that block's end-of-block code ends.
TEST(StreamInflate, WalkFindsTheFinalBlock) {
  for (size_t size : {size_t{0}, size_t{100}, size_t{400000}}) {
    SCOPED_TRACE(size);
    const Bytes z = deflate_with(picture_like(size, 1, 4), 9, Z_DEFAULT_STRATEGY, true);
    Source src{&z};
    src.most = 1 << 20;
    StreamInflater walk;
    ASSERT_TRUE(walk.start(false, 1, Source::pull, &src));
    ASSERT_EQ(walk.skip_to_end(), StreamInflater::kEnded);
    const uint64_t header = walk.last_block_header_bit(), end = walk.last_block_end_bit();
    EXPECT_EQ(z[header / 8] >> (header % 8) & 1, 1) << "the last header has BFINAL set";
    EXPECT_LT(header, end);
    EXPECT_EQ((end + 7) / 8, z.size()) << "only padding follows the end-of-block code";
  }
}

}  // namespace
