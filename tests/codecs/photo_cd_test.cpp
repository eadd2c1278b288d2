// Photo CD packs built here: stored planes with known samples, residual streams with known
// corrections, so that every page's pixels are known exactly. No program at hand writes 4Base
// or 16Base data.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "imgkit.h"
#include "support/decoder_checks.h"
#include "support/test_support.h"
#include "support/tool_runner.h"

namespace {

using Bytes = std::vector<uint8_t>;

constexpr size_t kBase16At = 0x2000, kBase4At = 0xB800, kBaseAt = 0x30000;
constexpr size_t kTable4At = 0xC2000, kStream4At = 0xC2800, kSector = 2048;
constexpr int kNeutralC1 = 156, kNeutralC2 = 137;

int clamp255(int v) { return v < 0 ? 0 : v > 255 ? 255 : v; }

// The published integer conversion, in 1/4096.
struct Bgr {
  int b, g, r;
  bool operator==(const Bgr&) const = default;
};
Bgr ycc(int y, int c1, int c2) {
  int l = 2048 + 5564 * y;
  return Bgr{clamp255((l - 1417185 + 9085 * c1) >> 12), clamp255((l + 274934 - 1762 * c1 + 520268 - 3798 * c2) >> 12),
             clamp255((l - 1022138 + 7461 * c2) >> 12)};
}

using Plane = std::function<int(int x, int y)>;

// Row pairs Y(2k), Y(2k + 1), C1, C2 of a w x h page at `at`.
void put_planes(Bytes& f, size_t at, int w, int h, const Plane& y, const Plane& c1, const Plane& c2) {
  if (f.size() < at + static_cast<size_t>(w) * h * 3 / 2) f.resize(at + static_cast<size_t>(w) * h * 3 / 2, 0);
  uint8_t* p = f.data() + at;
  for (int k = 0; k < h / 2; ++k) {
    for (int x = 0; x < w; ++x) *p++ = static_cast<uint8_t>(y(x, 2 * k));
    for (int x = 0; x < w; ++x) *p++ = static_cast<uint8_t>(y(x, 2 * k + 1));
    for (int j = 0; j < w / 2; ++j) *p++ = static_cast<uint8_t>(c1(j, k));
    for (int j = 0; j < w / 2; ++j) *p++ = static_cast<uint8_t>(c2(j, k));
  }
}

Bytes pack_start() { return Bytes(kBase16At, 0xFF); }

int neutral1(int, int) { return kNeutralC1; }
int neutral2(int, int) { return kNeutralC2; }

// Residual codes: length - 1, left-aligned code, value; the zero correction first.
struct Code {
  int length;
  int bits;
  int value;
};
constexpr Code kCodes[] = {
    {1, 0b0, 0}, {3, 0b100, 3}, {3, 0b101, -3}, {4, 0b1100, 20}, {4, 0b1101, -20}, {12, 0b111000000000, 100},
};

void put_table(Bytes& f, size_t at) {
  if (f.size() < at + 189) f.resize(at + 189, 0);
  f[at] = 47;
  size_t e = at + 1;
  for (const Code& c : kCodes) {
    int left = c.bits << (16 - c.length);
    f[e] = static_cast<uint8_t>(c.length - 1);
    f[e + 1] = static_cast<uint8_t>(left >> 8);
    f[e + 2] = static_cast<uint8_t>(left);
    f[e + 3] = static_cast<uint8_t>(static_cast<int8_t>(c.value));
    e += 4;
  }
}

class BitWriter {
 public:
  void put(uint32_t v, int n) {
    for (int i = n - 1; i >= 0; --i) {
      if (used_ == 0) bytes.push_back(0);
      if ((v >> i) & 1) bytes.back() |= static_cast<uint8_t>(0x80 >> used_);
      used_ = (used_ + 1) & 7;
    }
  }
  void align() { used_ = 0; }
  Bytes bytes;

 private:
  int used_ = 0;
};

// A stream of rows of n corrections each: a row header, the codes, then zero bits up to the
// next byte (at least one), so that no row's last 1 bits run into the next header's.
Bytes residual_stream(int rows, int n, const std::function<int(int row, int x)>& value, bool first_marked) {
  BitWriter w;
  for (int r = 0; r < rows; ++r) {
    w.put(0xFFFF, 16);
    w.put(r == 0 && first_marked ? 0xFE0000 : 0x000000, 24);
    for (int x = 0; x < n; ++x) {
      int v = value(r, x);
      const Code* code = nullptr;
      for (const Code& c : kCodes) {
        if (c.value == v) code = &c;
      }
      w.put(static_cast<uint32_t>(code->bits), code->length);
    }
    w.put(0, 1);
    w.align();
  }
  return w.bytes;
}

void put_bytes(Bytes& f, size_t at, const Bytes& b) {
  if (f.size() < at + b.size()) f.resize(at + b.size(), 0);
  std::copy(b.begin(), b.end(), f.begin() + static_cast<std::ptrdiff_t>(at));
}

// The Base picture of the residual fixtures: steps of 5 along a row (so that the means between
// samples round), shifted by 3 a row, and two samples low and high enough for the corrections
// to clamp.
int base_luma(int x, int i) {
  if (x == 300 && i == 50) return 5;
  if (x == 200 && i == 100) return 180;
  return 30 + (x * 5 + i * 3) % 120;
}
// Corrections of the 4Base rows: a few of each code, the level-12 one at the last sample.
int correction4(int r, int x) {
  if (r == 0 && x == 0) return 3;
  if (r == 0 && x == 1) return -3;
  if (r == 0 && x == 5) return 20;
  if (r == 0 && x == 1535) return 100;
  if (r == 100 && x == 600) return -20;  // on Base (300, 50): clamps at 0
  if (r == 200 && x == 400) return 100;  // on Base (200, 100): clamps at 255
  if (r == 31 && x == 7) return -3;      // the middle row across Base rows 15 and 16
  if (r == 1023 && x == 100) return 20;  // the last row, which has no Base row below
  return 0;
}
int correction16(int r, int x) {
  if (r == 0 && x == 0) return -20;
  if (r == 1 && x == 3071) return 100;
  if (r == 2047 && x == 9) return 3;
  if (r == 1234 && x == 2000) return -3;
  return 0;
}
// Chrominance: neutral but for one red sample in the first row pair.
int base_c2(int j, int k) { return j == 10 && k == 0 ? 237 : kNeutralC2; }

// That sample doubled once (4Base, rows 0 to 3) and twice (16Base, rows 0 to 7).
int chroma4(int s) { return s == 20 ? 237 : (s == 19 || s == 21) ? (kNeutralC2 + 237 + 1) >> 1 : kNeutralC2; }
int chroma16(int t) { return t % 2 == 0 ? chroma4(t / 2) : (chroma4(t / 2) + chroma4(t / 2 + 1) + 1) >> 1; }

struct Residuals {
  bool with4 = true, with16 = false;
  int rows4 = 1024;  // fewer: the stream ends early
  bool mark16 = true;
};

Bytes residual_pack(const Residuals& r) {
  Bytes f = pack_start();
  put_planes(f, kBase16At, 192, 128, base_luma, neutral1, neutral2);
  put_planes(f, kBase4At, 384, 256, base_luma, neutral1, neutral2);
  put_planes(f, kBaseAt, 768, 512, base_luma, neutral1, base_c2);
  if (!r.with4) return f;
  put_table(f, kTable4At);
  Bytes s4 = residual_stream(r.rows4, 1536, correction4, false);
  put_bytes(f, kStream4At, s4);
  if (!r.with16) return f;
  size_t table16 = (kStream4At + s4.size() + kSector - 1) / kSector * kSector;
  put_table(f, table16);
  Bytes s16 = residual_stream(2048, 3072, correction16, r.mark16);
  put_bytes(f, table16 + 2 * kSector, s16);
  return f;
}

struct Decoded {
  int status = 0;
  int width = 0, height = 0;
  std::vector<uint8_t> bgr;  // top row first
  Bgr at(int x, int y) const {
    const uint8_t* p = bgr.data() + 3 * (static_cast<size_t>(y) * width + x);
    return Bgr{p[0], p[1], p[2]};
  }
};

int on_header(IMG_BITMAPINFOHEADER* h, void* user) {
  auto* d = static_cast<Decoded*>(user);
  if (h->biBitCount != 24) return IMG_ERR_HEADER;
  d->width = h->biWidth;
  d->height = h->biHeight;
  d->bgr.assign(static_cast<size_t>(d->width) * d->height * 3, 0);
  return 0;
}
int on_line(uint8_t* line, void* user, int n, int) {
  auto* d = static_cast<Decoded*>(user);
  std::memcpy(d->bgr.data() + static_cast<size_t>(n) * d->width * 3, line, static_cast<size_t>(d->width) * 3);
  return 0;
}

Decoded decode(const Bytes& f, int page) {
  Decoded d;
  d.status = IMGLOW_decompress_bitmap_mem_len(f.data(), static_cast<uint32_t>(f.size()), page, on_line, &d, on_header);
  return d;
}

TEST(PhotoCd, StoredPagesAreReadFromTheirOwnPlanes) {
  // Each page's planes carry a luminance of their own: the page asked for is the one read.
  Bytes f = pack_start();
  put_planes(f, kBase16At, 192, 128, [](int, int) { return 0; }, neutral1, neutral2);
  put_planes(f, kBase4At, 384, 256, [](int, int) { return 100; }, neutral1, neutral2);
  put_planes(f, kBaseAt, 768, 512, [](int, int) { return 188; }, neutral1, neutral2);
  struct Case {
    int page, width, height;
    Bgr pixel;
  } cases[] = {{0, 768, 512, {255, 255, 255}}, {1, 384, 256, {136, 136, 136}}, {2, 192, 128, {0, 0, 0}}};
  for (const Case& c : cases) {
    Decoded d = decode(f, c.page);
    ASSERT_EQ(d.status, 0) << "page " << c.page;
    EXPECT_EQ(d.width, c.width);
    EXPECT_EQ(d.height, c.height);
    EXPECT_EQ(d.at(c.width - 1, c.height - 1), c.pixel) << "page " << c.page;
  }
  EXPECT_EQ(decode(f, 5).status, IMG_ERR_PAGE);
  EXPECT_EQ(IMGLOW_get_pages_mem_len(f.data(), static_cast<uint32_t>(f.size())), 5);
  EXPECT_EQ(IMGLOW_get_filetype_mem_len(f.data(), static_cast<uint32_t>(f.size())), 39);
}

TEST(PhotoCd, ConversionClampsByComparisonAndChromaCoversTwoByTwo) {
  // Base/16 with neutral chrominance but for chosen samples; luminance per pixel.
  struct Cell {
    int j, k;     // chrominance sample and row pair
    int y, c1, c2;
    Bgr want;
  } cells[] = {
      {1, 1, 0, kNeutralC1, kNeutralC2, {0, 0, 0}},        // black
      {2, 1, 188, kNeutralC1, kNeutralC2, {255, 255, 255}},  // white
      {3, 1, 100, kNeutralC1, kNeutralC2, {136, 136, 136}},
      {4, 1, 255, 255, 255, {255, 194, 255}},  // the sums reach 566 and 561: above any table
      {5, 1, 0, 0, 0, {0, 194, 0}},            // -346 and -250 below
      {6, 2, 120, 56, 237, {0, 113, 255}},
  };
  auto find = [&](int x, int y) -> const Cell* {
    for (const Cell& c : cells) {
      if (x / 2 == c.j && y / 2 == c.k) return &c;
    }
    return nullptr;
  };
  Bytes f = pack_start();
  put_planes(
      f, kBase16At, 192, 128, [&](int x, int y) { const Cell* c = find(x, y); return c ? c->y : 40; },
      [&](int j, int k) { const Cell* c = find(2 * j, 2 * k); return c ? c->c1 : kNeutralC1; },
      [&](int j, int k) { const Cell* c = find(2 * j, 2 * k); return c ? c->c2 : kNeutralC2; });
  Decoded d = decode(f, 2);
  ASSERT_EQ(d.status, 0);
  for (const Cell& c : cells) {
    for (int p = 0; p < 4; ++p) {
      int x = 2 * c.j + p % 2, y = 2 * c.k + p / 2;
      EXPECT_EQ(d.at(x, y), c.want) << x << "," << y;
    }
    EXPECT_EQ(ycc(c.y, c.c1, c.c2), c.want);
  }
  EXPECT_EQ(d.at(2 * 6 - 1, 4), ycc(40, kNeutralC1, kNeutralC2));  // the neighbours keep theirs
  EXPECT_EQ(d.at(2 * 6 + 2, 5), ycc(40, kNeutralC1, kNeutralC2));
}

// The expected luminance of the residual fixtures, by the doubling rules: even places keep the
// sample, odd ones the rounded mean with the next, the last sample twice; a middle row is the
// rounded mean of its neighbours; then the corrections, clamped.
std::vector<int> expected_4base() {
  auto doubled = [](int X, int i) {
    i = std::min(i, 511);
    int x = X / 2;
    if (X % 2 == 0 || x == 767) return base_luma(x, i);
    return (base_luma(x, i) + base_luma(x + 1, i) + 1) >> 1;
  };
  std::vector<int> l(1536 * 1024);
  for (int r = 0; r < 1024; ++r) {
    for (int X = 0; X < 1536; ++X) {
      int i = r / 2;
      int v = r % 2 == 0 ? doubled(X, i) : (doubled(X, i) + doubled(X, i + 1) + 1) >> 1;
      l[static_cast<size_t>(r) * 1536 + X] = clamp255(v + correction4(r, X));
    }
  }
  return l;
}

TEST(PhotoCd, FourBaseIsBaseDoubledWithItsCorrections) {
  Bytes f = residual_pack(Residuals{});
  Decoded d = decode(f, 3);
  ASSERT_EQ(d.status, 0);
  ASSERT_EQ(d.width, 1536);
  ASSERT_EQ(d.height, 1024);
  std::vector<int> want = expected_4base();
  long off = 0;
  for (int r = 0; r < 1024; ++r) {
    for (int X = 0; X < 1536; ++X) {
      int c2 = r < 4 ? chroma4(X / 2) : kNeutralC2;
      if (d.at(X, r) != ycc(want[static_cast<size_t>(r) * 1536 + X], kNeutralC1, c2) && off++ < 5)
        ADD_FAILURE() << "4Base (" << X << ", " << r << ")";
    }
  }
  EXPECT_EQ(off, 0);
  // The spots the rules are about, in luminance.
  EXPECT_EQ(want[100 * 1536 + 600], 0);
  EXPECT_EQ(want[200 * 1536 + 400], 255);
  EXPECT_EQ(want[0 * 1536 + 1535], base_luma(767, 0) + 100);
  EXPECT_EQ(want[1023 * 1536 + 101], want[1022 * 1536 + 101]);  // no row below the last
}

TEST(PhotoCd, SixteenBaseFindsItsStreamAndDoublesTheFourBaseRows) {
  Residuals with16;
  with16.with16 = true;
  Bytes f = residual_pack(with16);
  Decoded d = decode(f, 4);
  ASSERT_EQ(d.status, 0);
  ASSERT_EQ(d.width, 3072);
  ASSERT_EQ(d.height, 2048);
  std::vector<int> four = expected_4base();
  auto luma4 = [&](int X, int r) { return four[static_cast<size_t>(r) * 1536 + X]; };
  // The third row of each group is the next Base row doubled, without its corrections.
  auto below4 = [](int X, int i) {
    i = std::min(i + 1, 511);
    int x = X / 2;
    if (X % 2 == 0 || x == 767) return base_luma(x, i);
    return (base_luma(x, i) + base_luma(x + 1, i) + 1) >> 1;
  };
  auto doubled = [](const std::function<int(int)>& row, int X) {
    int x = X / 2;
    if (X % 2 == 0 || x == 1535) return row(x);
    return (row(x) + row(x + 1) + 1) >> 1;
  };
  long off = 0;
  for (int i = 0; i < 512; ++i) {
    for (int X = 0; X < 3072; ++X) {
      int s0 = doubled([&](int x) { return luma4(x, 2 * i); }, X);
      int s2 = doubled([&](int x) { return luma4(x, 2 * i + 1); }, X);
      int s4 = doubled([&](int x) { return below4(x, i); }, X);
      int rows[4] = {s0, (s0 + s2 + 1) >> 1, s2, (s2 + s4 + 1) >> 1};
      for (int k = 0; k < 4; ++k) {
        int r = 4 * i + k;
        int c2 = r < 8 ? chroma16(X / 2) : kNeutralC2;
        Bgr want = ycc(clamp255(rows[k] + correction16(r, X)), kNeutralC1, c2);
        if (d.at(X, r) != want && off++ < 5) ADD_FAILURE() << "16Base (" << X << ", " << r << ")";
      }
    }
  }
  EXPECT_EQ(off, 0);
}

TEST(PhotoCd, DamagedResidualsAndShortPlanesAreRefused) {
  Residuals no16;
  Residuals short4;
  short4.rows4 = 700;
  Residuals unmarked;
  unmarked.with16 = true;
  unmarked.mark16 = false;
  Residuals three;
  three.with4 = false;
  Bytes cut_table = residual_pack(Residuals{});
  cut_table.resize(kTable4At + 100);
  Bytes cut_base = residual_pack(three);
  cut_base.resize(kBaseAt + 5000);
  Bytes cut_codes = residual_pack(Residuals{});
  cut_codes.resize(kStream4At + 3000);
  struct Case {
    const char* what;
    Bytes file;
    int page, want;
  } cases[] = {
      {"no residuals at all", residual_pack(three), 3, IMG_ERR_PAGE},
      {"the 4Base stream ends without a row header", residual_pack(short4), 3, IMG_ERR_HEADER},
      {"no 16Base stream", residual_pack(no16), 4, IMG_ERR_HEADER},
      {"no sector marks the 16Base stream", residual_pack(unmarked), 4, IMG_ERR_HEADER},
      {"the residual table cut", cut_table, 3, IMG_ERR_READ},
      {"a row's codes cut", cut_codes, 3, IMG_ERR_READ},
      {"Base planes cut", cut_base, 0, IMG_ERR_READ},
      {"Base planes cut under 4Base", cut_base, 3, IMG_ERR_PAGE},
  };
  for (const Case& c : cases) EXPECT_EQ(decode(c.file, c.page).status, c.want) << c.what;
}

TEST(PhotoCd, CallbackRefusalsEndTheRead) {
  Bytes f = residual_pack(Residuals{});
  Decoded d;
  auto stop_at_row_5 = [](uint8_t*, void*, int n, int) { return n == 5 ? -77 : 0; };
  auto refuse = [](IMG_BITMAPINFOHEADER*, void*) { return -78; };
  for (int page : {0, 3}) {
    EXPECT_EQ(IMGLOW_decompress_bitmap_mem_len(f.data(), static_cast<uint32_t>(f.size()), page, stop_at_row_5, &d,
                                               on_header),
              -77);
    EXPECT_EQ(IMGLOW_decompress_bitmap_mem_len(f.data(), static_cast<uint32_t>(f.size()), page, on_line, &d, refuse),
              -78);
  }
}

TEST(PhotoCd, CutFilesAndSlicedReadsOfEveryPage) {
  // Base/16 alone is a small file to cut; 4Base reads the Base planes and a residual stream
  // side by side.
  Bytes small = pack_start();
  put_planes(small, kBase16At, 192, 128, base_luma, neutral1, base_c2);
  EXPECT_TRUE(testsupport::truncation_sweep(small, false, 2));
  EXPECT_TRUE(testsupport::slices_match_whole(small, 2));
  EXPECT_TRUE(testsupport::slices_match_whole(residual_pack(Residuals{}), 3));
}

TEST(PhotoCd, TheToolCountsFivePagesAndConvertsFourBase) {
  testsupport::TempDir dir;
  testsupport::write_file(dir.file("pack.pcd"), residual_pack(Residuals{}));
  testsupport::ToolResult pages = testsupport::run_imgkit("pages '" + dir.file("pack.pcd") + "'", dir);
  EXPECT_EQ(pages.status, 0) << pages.err;
  EXPECT_EQ(pages.out, "5\n");
  testsupport::ToolResult convert =
      testsupport::run_imgkit("convert '" + dir.file("pack.pcd") + "' --page 3 '" + dir.file("out.bmp") + "'", dir);
  ASSERT_EQ(convert.status, 0) << convert.err;
  int h = IMG_decompress_bitmap(dir.file("out.bmp").c_str());
  ASSERT_GE(h, 0);
  testsupport::Picture p;
  ASSERT_TRUE(testsupport::picture_of_handle(h, &p));
  IMG_delete_bitmap(h);
  EXPECT_EQ(p.width, 1536);
  EXPECT_EQ(p.height, 1024);
}

}  // namespace
