// ILBM rules other programs' files do not reach: plane counts and masks, CMAPs of any size and
// place, IFF pad bytes, ByteRun1 packets that run past a plane row, and the writer's layout.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "imgkit.h"
#include "support/decoder_checks.h"
#include "support/dib_fixture.h"
#include "support/test_support.h"

namespace {

using Bytes = std::vector<uint8_t>;

// Big-endian, as IFF stores its numbers: 300 becomes 01 2C. Bits above the low 16 are dropped
// without a check.
void put16(Bytes& b, uint32_t v) {
  b.push_back(static_cast<uint8_t>(v >> 8));
  b.push_back(static_cast<uint8_t>(v));
}
void put32(Bytes& b, uint32_t v) {
  put16(b, v >> 16);
  put16(b, v & 0xFFFF);
}
// The caller must make sure that at + 3 lies inside b, as nothing is checked here. The top byte is
// widened to unsigned before its shift, since a value of 0x80 or more shifted by 24 would reach
// the sign bit of an int.
uint32_t be32(const Bytes& b, size_t at) {
  return static_cast<uint32_t>(b[at]) << 24 | b[at + 1] << 16 | b[at + 2] << 8 | b[at + 3];
}

// A chunk with its pad byte when the size is odd; `size` other than -1 states a size of its own.
Bytes chunk(const char* id, const Bytes& data, int64_t size = -1) {
  Bytes b(id, id + 4);
  // The parameter is 64 bits wide so that a claimed 0xFFFFFFFF stays positive and is not taken for
  // the -1 that means "use the real size".
  put32(b, static_cast<uint32_t>(size < 0 ? data.size() : size));
  b.insert(b.end(), data.begin(), data.end());
  // Parity comes from the bytes really held, not from the stated size, and the pad byte is not
  // counted in the size field: 21 bytes of data state 21 and take 22.
  if (data.size() & 1) b.push_back(0);
  return b;
}

// The 20 bytes of a BMHD: size at 0, origin at 4, planes at 8, masking at 9, compression at 10,
// aspect bytes at 14 and 15, page size at 16. Note that compression comes before masking in the
// parameters but after it in the bytes. The defaults mean uncompressed data and no mask plane.
Bytes bmhd(int width, int height, int planes, int compression = 0, int masking = 0) {
  Bytes b;
  put16(b, static_cast<uint32_t>(width));
  put16(b, static_cast<uint32_t>(height));
  put32(b, 0);
  b.push_back(static_cast<uint8_t>(planes));
  b.push_back(static_cast<uint8_t>(masking));
  b.push_back(static_cast<uint8_t>(compression));
  b.push_back(0);
  put16(b, 0);
  b.push_back(10);
  b.push_back(11);
  put16(b, static_cast<uint32_t>(width));
  put16(b, static_cast<uint32_t>(height));
  return b;
}

// Chunks go in exactly as given and in the order given, so a test can misplace, repeat or leave
// out any of them. The size counts the four type bytes and the chunks, but not the eight bytes of
// "FORM" and the size itself.
Bytes form(const std::vector<Bytes>& chunks, const char* type = "ILBM") {
  Bytes body(type, type + 4);
  for (const Bytes& c : chunks) body.insert(body.end(), c.begin(), c.end());
  Bytes b = {'F', 'O', 'R', 'M'};
  put32(b, static_cast<uint32_t>(body.size()));
  b.insert(b.end(), body.begin(), body.end());
  return b;
}

// Plane rows of one image row from pixel values: plane k holds bit k, rows padded to words.
Bytes plane_rows(const std::vector<uint32_t>& values, int planes) {
  // Whole 16-bit words, in bytes: 10 pixels take 2 bytes, 17 take 4.
  const size_t row = (values.size() + 15) / 16 * 2;
  Bytes b;
  for (int k = 0; k < planes; ++k) {
    Bytes p(row, 0);
    for (size_t x = 0; x < values.size(); ++x) {
      // The shift binds tighter than the &, so this tests bit k of the value. The leftmost pixel
      // goes to the top bit of its byte: x = 9 sets 0x40 in byte 1.
      if (values[x] >> k & 1) p[x / 8] |= static_cast<uint8_t>(0x80 >> (x % 8));
    }
    b.insert(b.end(), p.begin(), p.end());
  }
  return b;
}

// Green falls by one per entry, so all colours differ up to 256 entries, even though red wraps
// from entry 32 on. Blue always has bit 0x40 set, so no entry is black and a missing colour can't
// pass for one from the map.
Bytes cmap(int colours) {
  Bytes b;
  for (int i = 0; i < colours; ++i) {
    b.push_back(static_cast<uint8_t>(i * 8));
    b.push_back(static_cast<uint8_t>(255 - i));
    b.push_back(static_cast<uint8_t>(i | 0x40));
  }
  return b;
}
// The same formula as cmap(), packed as 0xRRGGBB to compare with Decoded::at(); the two must
// change together. Entry 1 is 0x08FE41.
uint32_t cmap_colour(int i) { return static_cast<uint32_t>((i * 8 & 0xFF) << 16 | (255 - i) << 8 | (i | 0x40)); }

struct Decoded {
  int status = 0;
  int bits = 0;
  testsupport::Picture picture;
  // Three bytes per pixel, rows without padding, red taken from the first byte. Coordinates are
  // not checked, and after a failed decode there are no pixels, so tests assert the status first.
  uint32_t at(int x, int y) const {
    const uint8_t* p = picture.pixels.data() + 3 * (static_cast<size_t>(y) * picture.width + x);
    return static_cast<uint32_t>(p[0] << 16 | p[1] << 8 | p[2]);
  }
};

// A negative result is an error code and leaves bits at 0 and the picture empty. Otherwise it is a
// bitmap handle, owned here and deleted once its pixels have been copied out. The bit depth comes
// from a separate call that gets the file again.
Decoded decode(const Bytes& file) {
  Decoded d;
  int h = IMG_decompress_bitmap_mem_len(file.data(), static_cast<uint32_t>(file.size()), 0);
  if (h < 0) {
    d.status = h;
    return d;
  }
  d.bits = testsupport::decode_summary(file).bits;
  testsupport::picture_of_handle(h, &d.picture);
  IMG_delete_bitmap(h);
  return d;
}

TEST(IffRead, PlaneCountsGiveTheirDepthsAndValues) {
  struct Case {
    const char* what;
    int planes, width, colours;  // colours: CMAP entries (-1 none)
    int bits;
  } cases[] = {
      {"1 plane", 1, 10, 2, 1},
      {"3 planes, 17 pixels (4-byte plane rows)", 3, 17, 8, 8},
      {"4 planes", 4, 9, 16, 4},
      {"5 planes, 32 colours", 5, 33, 32, 8},
      {"8 planes", 8, 20, 256, 8},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::vector<uint32_t> top, bottom;
    for (int x = 0; x < c.width; ++x) {
      // The two rows differ so that a mix-up of rows shows. With 3 planes the top one runs 1, 6,
      // 3, 0, 5 and the bottom one 7, 6, 5, 4, 3.
      top.push_back(static_cast<uint32_t>(x * 5 + 1) % (1u << c.planes));
      bottom.push_back(static_cast<uint32_t>((1 << c.planes) - 1 - x % (1 << c.planes)));
    }
    // The BODY is interleaved by row: all planes of row 0, then all planes of row 1.
    Bytes data = plane_rows(top, c.planes), second = plane_rows(bottom, c.planes);
    data.insert(data.end(), second.begin(), second.end());
    Decoded d = decode(form({chunk("BMHD", bmhd(c.width, 2, c.planes)), chunk("CMAP", cmap(c.colours)),
                             chunk("BODY", data)}));
    ASSERT_EQ(d.status, 0);
    EXPECT_EQ(d.bits, c.bits);
    for (int x = 0; x < c.width; ++x) {
      ASSERT_EQ(d.at(x, 0), cmap_colour(static_cast<int>(top[static_cast<size_t>(x)]))) << x;
      ASSERT_EQ(d.at(x, 1), cmap_colour(static_cast<int>(bottom[static_cast<size_t>(x)]))) << x;
    }
  }
}

TEST(IffRead, ExtraHalfBriteShowsTheUpper32ColoursAtHalfTheLowerOnes) {
  std::vector<uint32_t> row;
  // Pixel x holds value x, so the row shows all 64 values of six planes while the CMAP supplies
  // only the lower 32.
  for (uint32_t v = 0; v < 64; ++v) row.push_back(v);
  Decoded d = decode(form({chunk("BMHD", bmhd(64, 1, 6)), chunk("CAMG", {0, 0, 0, 0x80}), chunk("CMAP", cmap(32)),
                           chunk("BODY", plane_rows(row, 6))}));
  ASSERT_EQ(d.status, 0);
  EXPECT_EQ(d.bits, 8);
  for (int i = 0; i < 32; ++i) {
    EXPECT_EQ(d.at(i, 0), cmap_colour(i)) << i;
    // One shift halves all three channels, and the mask clears the bit that each channel drops
    // into the top of the next. Entry 0 is 0x00FF40: shifted it is 0x007FA0, masked 0x007F20,
    // which is half of each byte.
    EXPECT_EQ(d.at(32 + i, 0), cmap_colour(i) >> 1 & 0x7F7F7F) << i + 32;
  }
}

TEST(IffRead, TwentyFourPlanesAreRedGreenBlueFromTheLeastSignificantBit) {
  const std::vector<uint32_t> rgb = {0x123456, 0x80FF01, 0x000000, 0xFEDCBA};  // red in the low byte's planes
  std::vector<uint32_t> planar;
  // Swaps red and blue, because plane 0 has to carry the lowest bit of red: 0x123456 becomes
  // 0x563412.
  for (uint32_t v : rgb) planar.push_back((v >> 16) | (v & 0xFF00) | (v & 0xFF) << 16);
  Decoded d = decode(form({chunk("BMHD", bmhd(4, 1, 24)), chunk("BODY", plane_rows(planar, 24))}));
  ASSERT_EQ(d.status, 0);
  EXPECT_EQ(d.bits, 24);
  for (int x = 0; x < 4; ++x) EXPECT_EQ(d.at(x, 0), rgb[static_cast<size_t>(x)]) << x;
}

TEST(IffRead, ChunksAroundTheImageAreTakenByTheirSizes) {
  // Value 7 is left out on purpose: three planes could hold it, but the CMAP of seven colours ends
  // at entry 6.
  const std::vector<uint32_t> row = {0, 1, 2, 3, 4, 5, 6, 2};
  const Bytes body = plane_rows(row, 3);
  struct Case {
    const char* what;
    std::vector<Bytes> chunks;
  } cases[] = {
      // ppmtoilbm writes 21 bytes for 7 colours; the pad byte after them must be passed over.
      {"an odd CMAP and an odd chunk after it",
       {chunk("BMHD", bmhd(8, 1, 3)), chunk("CMAP", cmap(7)), chunk("ANNO", Bytes(5, 'a')), chunk("BODY", body)}},
      {"CMAP before BMHD", {chunk("CMAP", cmap(7)), chunk("BMHD", bmhd(8, 1, 3)), chunk("BODY", body)}},
      {"a CMAP of more colours than the planes index",
       {chunk("BMHD", bmhd(8, 1, 3)), chunk("CMAP", cmap(200)), chunk("BODY", body)}},
      {"a BMHD of 22 bytes",
       {chunk("BMHD", [] { Bytes b = bmhd(8, 1, 3); b.push_back(9); b.push_back(9); return b; }()),
        chunk("CMAP", cmap(7)), chunk("BODY", body)}},
  };
  for (Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Each arrangement must give the same eight pixels, since a chunk skipped by the wrong length
    // would make the reader miss the BODY or the colours.
    Decoded d = decode(form(c.chunks));
    ASSERT_EQ(d.status, 0);
    for (size_t x = 0; x < row.size(); ++x) {
      EXPECT_EQ(d.at(static_cast<int>(x), 0), cmap_colour(static_cast<int>(row[x]))) << x;
    }
  }

  // A CMAP short of what the planes index leaves the rest black; none at all gives a grey ramp.
  Decoded d = decode(form({chunk("BMHD", bmhd(8, 1, 3)), chunk("CMAP", cmap(3)), chunk("BODY", body)}));
  ASSERT_EQ(d.status, 0);
  EXPECT_EQ(d.at(2, 0), cmap_colour(2));
  // Zero can only mean a missing entry here, as colour 3 of a longer CMAP would be 0x18FC43.
  EXPECT_EQ(d.at(3, 0), 0u);
  d = decode(form({chunk("BMHD", bmhd(8, 1, 3)), chunk("BODY", body)}));
  ASSERT_EQ(d.status, 0);
  EXPECT_EQ(d.at(0, 0), 0x000000u);
  EXPECT_EQ(d.at(1, 0), 0x242424u);
  // 255 * 6 / 7 is 218.57, so rounding gives DB where truncation would give DA. Entry 1, at 36.43,
  // is 24 either way and could not tell them apart.
  EXPECT_EQ(d.at(6, 0), 0xDBDBDBu) << "6 / 7 of white, rounded";
}

TEST(IffRead, ByteRun1StaysInsideItsPlaneRowAndMaskPlanesArePassedOver) {
  // 16 pixels, 1 plane, 2 rows: a literal packet of 4 bytes for a 2-byte plane row (the rest
  // is dropped), a no-operation byte, and a run.
  Bytes packed = {0x03, 0xF0, 0x0F, 0xAA, 0xBB, 0x80, 0xFF, 0x55};
  Decoded d = decode(form({chunk("BMHD", bmhd(16, 2, 1, 1)), chunk("CMAP", cmap(2)), chunk("BODY", packed)}));
  ASSERT_EQ(d.status, 0);
  // F0 0F sets pixels 0 to 3 and 12 to 15 and clears those between.
  EXPECT_EQ(d.at(0, 0), cmap_colour(1));
  EXPECT_EQ(d.at(4, 0), cmap_colour(0));
  EXPECT_EQ(d.at(12, 0), cmap_colour(1));
  // The run FF 55 means two bytes of 55, which sets the odd pixels. Had the surplus AA BB spilled
  // into this row, pixel 0 would be set.
  for (int x = 0; x < 16; ++x) ASSERT_EQ(d.at(x, 1), cmap_colour(x % 2 ? 1 : 0)) << x;

  // Masking 1: each row's colour planes are followed by a mask plane, which is not a colour.
  std::vector<uint32_t> row = {1, 2, 3, 0};
  // The mask is all ones so that a mistake shows: read as a third plane it would add 4 to each
  // index, and read as the next row's first plane it would spoil row 1.
  Bytes body = plane_rows(row, 2), mask(2, 0xFF);
  body.insert(body.end(), mask.begin(), mask.end());
  Bytes two = body;
  // Both rows are alike: two colour planes and a mask of 2 bytes each, so 6 bytes per row and 12
  // in all.
  body.insert(body.end(), two.begin(), two.end());
  d = decode(form({chunk("BMHD", bmhd(4, 2, 2, 0, 1)), chunk("CMAP", cmap(4)), chunk("BODY", body)}));
  ASSERT_EQ(d.status, 0);
  for (int y = 0; y < 2; ++y) {
    for (int x = 0; x < 4; ++x) EXPECT_EQ(d.at(x, y), cmap_colour(static_cast<int>(row[static_cast<size_t>(x)]))) << x;
  }
}

TEST(IffRead, HostileHeadersAreRefused) {
  auto with_planes = [](int planes) {
    // 64 bytes are enough for even 32 planes of one 2-byte row, so the plane count is the only
    // reason to refuse these files.
    return form({chunk("BMHD", bmhd(4, 1, planes)), chunk("BODY", Bytes(64, 0))});
  };
  Bytes short_bmhd = bmhd(4, 1, 1);
  // The chunk states its 12 bytes truthfully. Width, height and planes are still present; the
  // header is refused for its length.
  short_bmhd.resize(12);
  struct Case {
    const char* what;
    Bytes file;
    int want;
  } cases[] = {
      {"0 planes", with_planes(0), IMG_ERR_HEADER},
      {"9 planes", with_planes(9), IMG_ERR_HEADER},
      {"23 planes", with_planes(23), IMG_ERR_HEADER},
      {"25 planes", with_planes(25), IMG_ERR_HEADER},
      {"32 planes", with_planes(32), IMG_ERR_HEADER},
      {"a BMHD of 12 bytes", form({chunk("BMHD", short_bmhd), chunk("BODY", Bytes(64, 0))}), IMG_ERR_HEADER},
      {"no BMHD before BODY", form({chunk("CMAP", cmap(2)), chunk("BODY", Bytes(64, 0))}), IMG_ERR_HEADER},
      {"a width of 0", form({chunk("BMHD", bmhd(0, 1, 1)), chunk("BODY", Bytes(64, 0))}), IMG_ERR_HEADER},
      {"hold and modify at 5 planes", form({chunk("BMHD", bmhd(4, 1, 5)), chunk("CAMG", {0, 0, 8, 0}),
                                            chunk("BODY", Bytes(64, 0))}), IMG_ERR_FORMAT},
      {"compression 2", form({chunk("BMHD", bmhd(4, 1, 1, 2)), chunk("BODY", Bytes(64, 0))}), IMG_ERR_FORMAT},
      {"a chunky PBM form", form({chunk("BMHD", bmhd(4, 1, 8)), chunk("BODY", Bytes(4, 0))}, "PBM "), IMG_ERR_HEADER},
      {"no BODY", form({chunk("BMHD", bmhd(4, 1, 1))}), IMG_ERR_READ},
      {"a CMAP claiming 48 MiB", form({chunk("BMHD", bmhd(4, 1, 24)), chunk("CMAP", cmap(2), 3 << 24)}), IMG_ERR_READ},
      {"a chunk claiming 4 GiB", form({chunk("BMHD", bmhd(4, 1, 1)), chunk("JUNK", {}, 0xFFFFFFFF)}), IMG_ERR_READ},
      {"a row short", form({chunk("BMHD", bmhd(4, 3, 1)), chunk("BODY", Bytes(4, 0))}), IMG_ERR_READ},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // The exact code matters, not just a failure: it separates bad header fields, coding that is
    // not supported, and data that ends too soon.
    EXPECT_EQ(decode(c.file).status, c.want);
  }
}

// ---- The writer

testsupport::TestDib sample_dib(int width, int height, int bits) {
  testsupport::TestDib d(width, height, bits);
  // Zero for 24 bits, which keeps the palette loop from running and so from dividing by colours -
  // 1. The modulo by colours below is likewise reached only at palette depths.
  const int colours = bits == 24 ? 0 : 1 << bits;
  for (int i = 0; i < colours; ++i) {
    d.set_palette(i, static_cast<uint8_t>(i * 255 / (colours - 1)), static_cast<uint8_t>(i * 37),
                  static_cast<uint8_t>(255 - i));
  }
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x) {
      // Runs, pairs and single bytes in every plane row.
      uint32_t v = static_cast<uint32_t>(x < width / 3 ? 7 + y : (x * x + y) / 3);
      // At 24 bits the factor spreads v over the channels as v, 3v and 5v, and x is added to the
      // lowest. In the left third of row 0, v is 7, giving 0x071523 + x: two channels stay flat
      // while the third counts up, so the packer meets both runs and literals.
      d.set(x, y, bits == 24 ? (v * 0x10305u + static_cast<uint32_t>(x)) & 0xFFFFFF
                             : v % static_cast<uint32_t>(colours));
    }
  }
  return d;
}

Bytes saved(const testsupport::TestDib& d) {
  int h = d.make_handle();
  // The size is asked for first and the buffer made to fit exactly, so the write succeeds only if
  // the announced size is enough, and the check below wants it to be exact.
  int size = IMG_save_bitmap_size(h, IMG_TYPE_IFF);
  Bytes out(size > 0 ? static_cast<size_t>(size) : 0);
  int n = size > 0 ? IMG_save_bitmap_mem_len(h, out.data(), static_cast<uint32_t>(out.size()), IMG_TYPE_IFF) : size;
  IMG_delete_bitmap(h);
  // EXPECT and not ASSERT, since a fatal gtest check can't be used in a function that returns a
  // value. If the size call fails, n equals size and this passes; the empty result then fails in
  // the caller's checks.
  EXPECT_EQ(n, size);
  return out;
}

TEST(IffWrite, EveryDepthReadsBackWithItsLayout) {
  for (int bits : {1, 4, 8, 24}) {
    SCOPED_TRACE(bits);
    const testsupport::TestDib dib = sample_dib(300, 5, bits);
    const Bytes file = saved(dib);
    // Ends the test before the fixed offsets below are read from a file that is too short to have
    // them.
    ASSERT_GT(file.size(), 48u);
    EXPECT_EQ(std::string(file.begin(), file.begin() + 4), "FORM");
    EXPECT_EQ(be32(file, 4), file.size() - 8);
    EXPECT_EQ(std::string(file.begin() + 8, file.begin() + 16), "ILBMBMHD");
    EXPECT_EQ(file[28], bits) << "planes";
    EXPECT_EQ(file[30], 1) << "ByteRun1";
    // FORM, its size and the type take 12 bytes and the BMHD chunk 28, so 24-bit files have the
    // BODY at 40. A CMAP adds 8 bytes and 3 per colour, which puts it at 54, 96 and 816 for 1, 4
    // and 8 bits. These CMAP sizes are all even, so no pad byte comes in.
    const size_t body = bits == 24 ? 40 : 48 + 3 * (size_t{1} << bits);
    ASSERT_LT(body + 8, file.size());
    EXPECT_EQ(std::string(file.begin() + static_cast<long>(body), file.begin() + static_cast<long>(body + 4)), "BODY");
    EXPECT_EQ(be32(file, body + 4), file.size() - body - 8) << "the BODY runs to the end, unpadded";

    Decoded back = decode(file);
    ASSERT_EQ(back.status, 0);
    EXPECT_EQ(back.bits, bits);
    for (int y = 0; y < dib.height(); ++y) {
      for (int x = 0; x < dib.width(); ++x) ASSERT_EQ(back.at(x, y), dib.colour(x, y)) << x << "," << y;
    }
    EXPECT_TRUE(testsupport::truncation_sweep(file));
    EXPECT_TRUE(testsupport::slices_match_whole(file));
  }
}

TEST(IffWrite, PlaneRowsPackWithoutStallingOnPairsAndRuns) {
  // 1-bit rows are their own plane rows: byte patterns straight into the packer.
  const std::vector<Bytes> rows = {
      {1, 1, 2, 3, 3, 4, 5, 5, 6, 6, 7, 7},          // pairs, never a run
      Bytes(300, 0xAB),                              // runs longer than a packet
      {9, 8, 7, 7, 7, 1, 1, 1, 1, 2, 2, 2},          // a run of three close to the end
      {5, 5, 5, 5, 5, 5, 5, 5, 5, 5, 5, 4},
      [] {  // a byte and a pair, over and over: no packet may cost more than it holds
        Bytes b;
        // The counter stops at 99 and so never equals EE, which would join the pairs into longer
        // runs.
        for (int i = 0; i < 100; ++i) b.insert(b.end(), {static_cast<uint8_t>(i), 0xEE, 0xEE});
        return b;
      }(),
  };
  for (const Bytes& r : rows) {
    // Each pattern has an even number of bytes, so the plane row is exactly the pattern with no
    // word padding after it. The pattern goes into row 1 only, and only that row is compared.
    testsupport::TestDib d(static_cast<int>(r.size() * 8), 2, 1);
    for (size_t i = 0; i < r.size(); ++i) {
      for (int b = 0; b < 8; ++b) d.set(static_cast<int>(8 * i) + b, 1, r[i] >> (7 - b) & 1);
    }
    Decoded back = decode(saved(d));
    ASSERT_EQ(back.status, 0);
    for (int x = 0; x < d.width(); ++x) ASSERT_EQ(back.at(x, 1), d.colour(x, 1)) << x;
  }
}

TEST(IffWrite, TheAspectBytesAreTheResolutionsLowBytesAndShortWritesFail) {
  IMG_IMAGEHEADER header{};
  header.bmi.biSize = 40;
  header.bmi.biWidth = 6;
  header.bmi.biHeight = 2;
  header.bmi.biPlanes = 1;
  header.bmi.biBitCount = 4;
  header.bmi.biXPelsPerMeter = 300;
  header.bmi.biYPelsPerMeter = 72;
  // Stands in for a bitmap: the writer asks for one line at a time, and 0 tells it to go on. Each
  // line gets the same bytes, 12, 24, 36 and so on.
  auto fetch = [](void*, uint8_t* buffer, int, int bytes) {
    for (int i = 0; i < bytes; ++i) buffer[i] = static_cast<uint8_t>(0x12 * (i + 1));
    return 0;
  };
  Bytes out(4096);
  const int n = IMGLOW_save_bitmap_mem_len(out.data(), static_cast<uint32_t>(out.size()), &header.bmi, IMG_TYPE_IFF,
                                           fetch, nullptr);
  ASSERT_GT(n, 0);
  // The aspect bytes are at 14 in the BMHD data, which starts at 20. 300 is 0x12C, so only 2C (44)
  // fits.
  EXPECT_EQ(out[34], 300 & 0xFF);
  EXPECT_EQ(out[35], 72);
  // Every length from 0 to one byte short is tried, so the target runs out once at each position
  // of the file, in headers, CMAP and BODY alike.
  for (int cut = 0; cut < n; ++cut) {
    ASSERT_EQ(IMGLOW_save_bitmap_mem_len(out.data(), static_cast<uint32_t>(cut), &header.bmi, IMG_TYPE_IFF, fetch,
                                         nullptr),
              IMG_ERR_WRITE)
        << "a target of " << cut << " bytes";
  }
  auto failing = [](void*, uint8_t*, int line, int) { return line == 1 ? -55 : 0; };
  EXPECT_EQ(IMGLOW_save_bitmap_mem_len(out.data(), static_cast<uint32_t>(out.size()), &header.bmi, IMG_TYPE_IFF,
                                       failing, nullptr),
            -55);
}

}  // namespace
