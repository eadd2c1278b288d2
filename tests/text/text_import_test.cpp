// Text files as page images: the page geometry to the pixel, the byte rules, the attribute
// record, and a rendered page beside other programs' renderings of the same text.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "imgkit.h"
#include "imgkit_platform.h"
#include "support/decoder_checks.h"
#include "support/test_support.h"
#include "text/text_attributes.h"

namespace {

using testsupport::Picture;

struct Record {
  uint8_t bytes[IMG_ASCII_RECORD_SIZE] = {};
  void mask(uint32_t m) { std::memcpy(bytes, &m, 4); }
  template <typename T>
  void put(int offset, T v) { std::memcpy(bytes + offset, &v, sizeof v); }
  template <typename T>
  T get(int offset) const {
    T v;
    std::memcpy(&v, bytes + offset, sizeof v);
    return v;
  }
};

class TextImport : public ::testing::Test {
 protected:
  void SetUp() override { imgkit::text_attributes() = imgkit::TextAttributes{}; }
  void TearDown() override { imgkit::text_attributes() = imgkit::TextAttributes{}; }

  std::string write(const std::string& name, const std::string& text) {
    std::string path = dir_.file(name);
    testsupport::write_file(path, std::vector<uint8_t>(text.begin(), text.end()));
    return path;
  }
  // Page `page` of a text as a picture (grey: 0 ink, 255 paper); the decode's result.
  int render(const std::string& text, int page, Picture* out, int* bits = nullptr) {
    int h = IMG_import_ascii(write("t.txt", text).c_str(), page);
    if (h < 0) return h;
    int32_t w, hh, b;
    IMG_bitmap_info(h, &w, &hh, &b);
    if (bits) *bits = b;
    testsupport::picture_of_handle(h, out);
    IMG_delete_bitmap(h);
    return 0;
  }
  testsupport::TempDir dir_;
};

bool ink(const Picture& p, int x, int y) { return p.pixels[(size_t(y) * p.width + x) * p.channels] < 128; }

// Rows holding ink, and the leftmost inked column.
std::vector<int> ink_rows(const Picture& p, int* left = nullptr) {
  std::vector<int> rows;
  int first = p.width;
  for (int y = 0; y < p.height; ++y) {
    bool any = false;
    for (int x = 0; x < p.width; ++x) {
      if (ink(p, x, y)) {
        any = true;
        first = std::min(first, x);
      }
    }
    if (any) rows.push_back(y);
  }
  if (left) *left = first;
  return rows;
}

// Bands of consecutive inked rows.
int bands(const std::vector<int>& rows) {
  int n = 0;
  for (size_t i = 0; i < rows.size(); ++i) n += i == 0 || rows[i] != rows[i - 1] + 1;
  return n;
}

std::string lines(int n, const std::string& each = "Hello, page") {
  std::string s;
  for (int i = 0; i < n; ++i) s += each + " " + std::to_string(i) + "\n";
  return s;
}

TEST_F(TextImport, DefaultPageIsLetterAt200DpiWithA31PixelLineHeight) {
  Picture p;
  int bits = 0;
  ASSERT_EQ(render(lines(3), 0, &p, &bits), 0);
  EXPECT_EQ(bits, 1);
  EXPECT_EQ(p.width, 1700);
  EXPECT_EQ(p.height, 2200);
  int left = 0;
  std::vector<int> rows = ink_rows(p, &left);
  ASSERT_EQ(bands(rows), 3);
  // Line i occupies the cell from 150 + 31 i; the ink lies inside it, from the left margin.
  for (int y : rows) EXPECT_LT((y - 150) % 31, 31) << y;
  EXPECT_GE(rows.front(), 150);
  EXPECT_LT(rows.back(), 150 + 3 * 31);
  EXPECT_GE(left, 200);
  EXPECT_LT(left, 205);
}

// The counter counts a page once its last line is passed and a last partial page; the reader
// opens a new page as soon as a line feed fills one, so a text of exactly 61 lines has an empty
// second page to the reader and one page to the counter.
TEST_F(TextImport, SixtyOneLinesFillAPage) {
  struct Case {
    int lines;
    int counted;   // IMGLOW_get_pages
    int readable;  // pages the reader draws
  } cases[] = {{1, 1, 1}, {61, 1, 2}, {62, 2, 2}, {122, 2, 3}, {123, 3, 3}};
  IMGLOW_set_auto_detect(IMG_TYPE_TEXT);
  for (const Case& c : cases) {
    std::string path = write("n.txt", lines(c.lines));
    EXPECT_EQ(IMGLOW_get_pages(path.c_str()), c.counted) << c.lines << " lines";
    Picture p;
    EXPECT_EQ(render(lines(c.lines), c.readable - 1, &p), 0) << c.lines;
    EXPECT_EQ(render(lines(c.lines), c.readable, &p), IMG_ERR_PAGE) << c.lines;
  }
  // Without a line feed the counter sees no page, the reader still draws one.
  EXPECT_EQ(IMGLOW_get_pages(write("one.txt", "no line feed here").c_str()), 0);
  Picture p;
  ASSERT_EQ(render("no line feed here", 0, &p), 0);
  EXPECT_EQ(bands(ink_rows(p)), 1);
  IMGLOW_unset_auto_detect(IMG_TYPE_TEXT);
}

TEST_F(TextImport, SecondPageStartsAfterTheSixtyFirstLine) {
  Picture first, second;
  ASSERT_EQ(render(lines(61, "x") + "second page\n", 1, &second), 0);
  ASSERT_EQ(render("second page\n", 0, &first), 0);
  EXPECT_EQ(first.pixels, second.pixels);
}

TEST_F(TextImport, CarriageReturnsAndHighBytesDropTabsExpand) {
  Picture plain, crlf, high, tabbed, spaced;
  ASSERT_EQ(render("ab\ncd\n", 0, &plain), 0);
  ASSERT_EQ(render("ab\r\ncd\r\n", 0, &crlf), 0);
  ASSERT_EQ(render("a\xE9\xFF" "b\ncd\n", 0, &high), 0);
  EXPECT_EQ(plain.pixels, crlf.pixels);
  EXPECT_EQ(plain.pixels, high.pixels);
  // Stops every 4 average characters (16 pixels each): "\tb" puts b where "    b" does.
  ASSERT_EQ(render("\tb\n", 0, &tabbed), 0);
  ASSERT_EQ(render("    b\n", 0, &spaced), 0);
  EXPECT_EQ(tabbed.pixels, spaced.pixels);
}

TEST_F(TextImport, ShortTextsAndTextsThatLookLikeOtherFormatsStillImport) {
  for (const char* text : {"p", "BM\n", "II*\n", "GIF89a\n", "#define x 1\n", "/* XPM */\n"}) {
    Picture p;
    EXPECT_EQ(render(text, 0, &p), 0) << text;
    EXPECT_EQ(p.width, 1700) << text;
  }
}

TEST_F(TextImport, AttributesByTheRecord) {
  Record r;
  r.mask(0xFFF);
  ASSERT_EQ(IMGLOW_get_ascii_attributes(r.bytes), 0);
  EXPECT_EQ(r.get<uint16_t>(4), 200);
  EXPECT_EQ(r.get<int32_t>(12), 750);
  EXPECT_EQ(r.get<uint32_t>(26), 8500u);
  EXPECT_EQ(r.get<int32_t>(34), -1);
  EXPECT_EQ(r.get<uint16_t>(40), 60);
  EXPECT_STREQ(reinterpret_cast<const char*>(r.bytes + 50), "Courier New");

  Record set;
  set.mask(0x001 | 0x002 | 0x010 | 0x020 | 0x800);
  set.put<uint16_t>(4, 100);
  set.put<uint16_t>(6, 100);
  set.put<uint32_t>(26, 4000);
  set.put<uint32_t>(30, 5000);
  std::memset(set.bytes + 50, 'F', 32);  // 40 characters asked for: 31 kept
  ASSERT_EQ(IMGLOW_set_ascii_attributes(set.bytes), 0);
  Record back;
  back.mask(0x800);
  IMGLOW_get_ascii_attributes(back.bytes);
  EXPECT_EQ(std::strlen(reinterpret_cast<const char*>(back.bytes + 50)), 31u);
  // Only the masked fields change: the margins stay.
  Picture p;
  ASSERT_EQ(render("abc\n", 0, &p), 0);
  EXPECT_EQ(p.width, 400);
  EXPECT_EQ(p.height, 500);
}

TEST_F(TextImport, RefusesWhatCannotBeLaidOut) {
  Record r;
  r.mask(0x001);
  r.put<uint16_t>(4, 0);
  IMGLOW_set_ascii_attributes(r.bytes);
  Picture p;
  EXPECT_EQ(render("abc\n", 0, &p), IMG_ERR_HEADER) << "no horizontal resolution";
  imgkit::text_attributes() = imgkit::TextAttributes{};
  Record big;
  big.mask(0x001 | 0x002 | 0x010 | 0x020);
  big.put<uint16_t>(4, 60000);
  big.put<uint16_t>(6, 60000);
  big.put<uint32_t>(26, 100000);
  big.put<uint32_t>(30, 100000);
  IMGLOW_set_ascii_attributes(big.bytes);
  EXPECT_EQ(render("abc\n", 0, &p), IMG_ERR_MEMORY) << "a page bitmap of several GiB";
  EXPECT_EQ(IMG_import_ascii(dir_.file("missing.txt").c_str(), 0), IMG_ERR_OPEN);
}

TEST_F(TextImport, PageWidthFollowsTheLongestLine) {
  std::string text = "short\n" + std::string(100, 'w') + "\nend\n";
  int width = IMGLOW_get_ascii_page_width(write("w.txt", text).c_str());
  // (1700 - 400) / 100 = 13 pixels a character: 1300 pixels, 6.5 inches, plus the margins.
  EXPECT_EQ(width, 8500);
  Record r;
  r.mask(0x080);
  IMGLOW_get_ascii_attributes(r.bytes);
  EXPECT_EQ(r.get<uint16_t>(38), 100);
  EXPECT_EQ(IMGLOW_get_ascii_page_width(write("z.txt", std::string("a\0b", 3)).c_str()), IMG_ERR_HEADER);
}

TEST_F(TextImport, BoldInksMoreThanRegular) {
  Picture regular, bold;
  std::string text = lines(5, "The quick brown fox");
  ASSERT_EQ(render(text, 0, &regular), 0);
  Record r;
  r.mask(0x200);
  r.put<uint32_t>(42, 1);
  IMGLOW_set_ascii_attributes(r.bytes);
  ASSERT_EQ(render(text, 0, &bold), 0);
  auto count = [](const Picture& p) {
    long n = 0;
    for (int y = 0; y < p.height; ++y)
      for (int x = 0; x < p.width; ++x) n += ink(p, x, y);
    return n;
  };
  EXPECT_GT(count(bold), count(regular) * 11 / 10);
}

TEST_F(TextImport, SmallReadsGiveTheSamePage) {
  IMGLOW_set_auto_detect(IMG_TYPE_TEXT);
  std::string text = lines(70);
  EXPECT_TRUE(testsupport::slices_match_whole(std::vector<uint8_t>(text.begin(), text.end()), 1));
  IMGLOW_unset_auto_detect(IMG_TYPE_TEXT);
}

// Layout beside pbmtext, which sets the same lines in a font of its own: the same number of
// inked line bands, in the same order of magnitude of height. Pixels are not compared.
TEST_F(TextImport, LinesLikePbmtext) {
  if (!testsupport::have_program("pbmtext")) GTEST_SKIP() << "pbmtext (netpbm) is not installed";
  std::string text = lines(12, "Line of text");
  std::string in = write("peer.txt", text), out = dir_.file("peer.pbm");
  ASSERT_EQ(testsupport::run("pbmtext < '" + in + "' > '" + out + "'"), 0);
  Picture theirs, ours;
  ASSERT_TRUE(testsupport::read_pnm(out, &theirs));
  ASSERT_EQ(render(text, 0, &ours), 0);
  EXPECT_EQ(bands(ink_rows(ours)), bands(ink_rows(theirs)));
  EXPECT_EQ(bands(ink_rows(ours)), 12);
}

}  // namespace
