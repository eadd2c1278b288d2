// IOCA images in MO:DCA structured fields, built here around streams from ImageMagick (Group 4),
// pbmtog3 (modified Huffman runs) and cjpeg: pages, the page counter, Image Data segments (one
// larger than the reader's block, others spread over several Image Picture Data fields), the
// bare image segment, resolutions, and fields that cannot be walked.
#include <gtest/gtest.h>

#include <string>

#include "core/errors.h"
#include "fax_container_util.h"
#include "support/test_support.h"

using namespace faxtest;

namespace {

using Bytes = std::vector<uint8_t>;

constexpr uint32_t kBeginDocument = 0xD3A8A8, kEndDocument = 0xD3A9A8, kBeginImage = 0xD3A8FB,
                   kEndImage = 0xD3A9FB, kImageDataDescriptor = 0xD3A6FB, kImagePictureData = 0xD3EEFB;

void put16(Bytes& b, uint32_t v) {
  b.push_back(static_cast<uint8_t>(v >> 8));
  b.push_back(static_cast<uint8_t>(v));
}
Bytes field(uint32_t id, const Bytes& data, int length_adjust = 0) {
  Bytes b;
  put16(b, static_cast<uint32_t>(static_cast<int>(data.size()) + 8 + length_adjust));
  b.push_back(static_cast<uint8_t>(id >> 16));
  b.push_back(static_cast<uint8_t>(id >> 8));
  b.push_back(static_cast<uint8_t>(id));
  b.insert(b.end(), {0, 0, 0});
  b.insert(b.end(), data.begin(), data.end());
  return b;
}
Bytes& operator+=(Bytes& a, const Bytes& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

struct ImageSpec {
  uint32_t width, height;
  uint8_t compression;
  Bytes stream;
  std::vector<size_t> segments;  // sizes of the first Image Data segments; the rest follows in 32000s
  uint32_t resolution = 2000;    // per ten inches
  bool lsb_first = false;        // the three-byte Image Encoding Parameter with bit order set
};

// The IOCA image segment, its Image Data segments each in an Image Picture Data field of its own
// when `fields` is set.
std::vector<Bytes> image_content(const ImageSpec& s) {
  Bytes head = {0x70, 0x00, 0x91, 0x01, 0xFF, 0x94, 0x09, 0x00};
  put16(head, s.resolution);
  put16(head, s.resolution);
  put16(head, s.width);
  put16(head, s.height);
  if (s.lsb_first) head += Bytes{0x95, 0x03, s.compression, 0x01, 0x01};
  else head += Bytes{0x95, 0x02, s.compression, 0x01};
  std::vector<Bytes> parts = {head};
  size_t at = 0;
  for (size_t i = 0; at < s.stream.size(); ++i) {
    size_t n = std::min(i < s.segments.size() ? s.segments[i] : 32000, s.stream.size() - at);
    Bytes seg = {0xFE, 0x92};
    put16(seg, static_cast<uint32_t>(n));
    seg.insert(seg.end(), s.stream.begin() + static_cast<std::ptrdiff_t>(at),
               s.stream.begin() + static_cast<std::ptrdiff_t>(at + n));
    parts.push_back(seg);
    at += n;
  }
  parts.push_back({0x93, 0x00, 0x71, 0x00});
  return parts;
}

Bytes document(const std::vector<ImageSpec>& pages) {
  Bytes doc = field(kBeginDocument, {'D', 'O', 'C', '1'});
  for (const ImageSpec& s : pages) {
    doc += field(kBeginImage, {'I', 'M', 'G'});
    doc += field(kImageDataDescriptor, {0x00, 0x07, 0xD0});
    std::vector<Bytes> parts = image_content(s);
    // The parameters with the first segment in one field, every later segment in its own.
    Bytes first = parts[0];
    first += parts[1];
    doc += field(kImagePictureData, first);
    for (size_t i = 2; i < parts.size(); ++i) doc += field(kImagePictureData, parts[i]);
    doc += field(kEndImage, {});
  }
  doc += field(kEndDocument, {});
  return doc;
}

int pages_of(const Bytes& file) {
  testsupport::TempDir dir;
  testsupport::write_file(dir.file("doc.ica"), file);
  return IMGLOW_get_pages(dir.file("doc.ica").c_str());
}

struct Fixtures {
  Bilevel text = make_picture(Content::kText, 1728, 120);
  Bilevel noise = make_picture(Content::kNoise, 2560, 300);  // over 65280 coded bytes in Group 4
  Bilevel runs = make_picture(Content::kRuns, 2900, 20);
  Bytes text_g4 = imagemagick_group4_stream(text);
  Bytes noise_g4 = imagemagick_group4_stream(noise);
  Bytes runs_mh = pbmtog3_stream(runs);
};
const Fixtures& fixtures() {
  static const Fixtures f;
  return f;
}

TEST(Ioca, PagesAndTheirCounter) {
  const Fixtures& f = fixtures();
  ASSERT_GT(f.noise_g4.size(), 65280u + 2000u);
  ASSERT_FALSE(f.runs_mh.empty());
  const Bilevel libtiff_noise = libtiff_decode(f.noise_g4, f.noise.width, f.noise.height, true, false);
  ASSERT_EQ(libtiff_noise.rows, f.noise.rows);
  std::vector<ImageSpec> pages = {
      {f.text.width, f.text.height, 0x82, f.text_g4, {f.text_g4.size() / 4, f.text_g4.size() / 2}},
      // One segment larger than the 65280-byte block, then more.
      {f.noise.width, f.noise.height, 0x82, f.noise_g4, {100, 65500}, 3000},
      // Runs alone: the segments are joined before the one-dimensional decoder reads them.
      {f.runs.width, f.runs.height, 0x80, f.runs_mh, {333, f.runs_mh.size() / 2}},
  };
  const Bilevel* pictures[] = {&f.text, &libtiff_noise, &f.runs};
  Bytes file = document(pages);
  EXPECT_EQ(IMGLOW_get_filetype_mem_len(file.data(), static_cast<uint32_t>(file.size())), IMG_TYPE_IOCA);
  EXPECT_EQ(pages_of(file), 3);
  for (int page = 0; page < 3; ++page) {
    SCOPED_TRACE(page);
    Delivered d = read_file_bytes(file, page);
    ASSERT_GE(d.result, 0);
    EXPECT_EQ(delivered_mismatch(d, *pictures[page]), -1);
    int dpi = static_cast<int>(pages[static_cast<size_t>(page)].resolution / 10);
    EXPECT_EQ(d.header.biXPelsPerMeter, dpi);
    EXPECT_EQ(d.header.biYPelsPerMeter, dpi);
  }
  EXPECT_EQ(read_file_bytes(file, 3).result, imgkit::kErrPage);
}

TEST(Ioca, BareImageSegmentWithItsBytesTurnedRound) {
  const Fixtures& f = fixtures();
  ImageSpec s{f.text.width, f.text.height, 0x82, reversed_bits(f.text_g4), {500}};
  s.lsb_first = true;
  Bytes file;
  for (const Bytes& part : image_content(s)) file += part;
  ASSERT_EQ(file[0], 0x70);
  Delivered d = read_file_bytes(file);
  ASSERT_GE(d.result, 0);
  EXPECT_EQ(delivered_mismatch(d, f.text), -1);
  EXPECT_EQ(pages_of(file), 1);
  EXPECT_EQ(read_file_bytes(file, 1).result, imgkit::kErrPage);
}

TEST(Ioca, JpegImagesGoToTheJpegReader) {
  if (!testsupport::have_program("cjpeg")) GTEST_SKIP() << "cjpeg is missing";
  testsupport::TempDir dir;
  ASSERT_EQ(testsupport::run("pgmramp -lr 96 64 > " + dir.file("ramp.pgm") + " && cjpeg -grayscale " +
                             dir.file("ramp.pgm") + " > " + dir.file("ramp.jpg")),
            0);
  Bytes jpeg = testsupport::read_file(dir.file("ramp.jpg"));
  Delivered direct = read_file_bytes(jpeg);
  ASSERT_GE(direct.result, 0);
  // A page of Group 4 first, so the JPEG stream is not at the start of the file.
  const Fixtures& f = fixtures();
  Bytes file = document({{f.text.width, f.text.height, 0x82, f.text_g4, {}},
                         {96, 64, 0x83, jpeg, {jpeg.size() / 3}}});
  Delivered d = read_file_bytes(file, 1);
  ASSERT_GE(d.result, 0);
  EXPECT_EQ(d.header.biBitCount, direct.header.biBitCount);
  EXPECT_EQ(d.rows, direct.rows);
}

TEST(Ioca, FieldsThatCannotBeWalked) {
  const Fixtures& f = fixtures();
  ImageSpec s{f.text.width, f.text.height, 0x82, f.text_g4, {}};
  Bytes good = document({s});
  // A field whose length does not cover its own introducer, before the page and after it.
  Bytes short_first = field(kBeginDocument, {'D'});
  short_first += field(kBeginImage, {}, -8);  // length 0
  short_first += Bytes(good.begin() + 12, good.end());
  Bytes short_later = good;
  short_later += field(kBeginImage, {}, -3);
  short_later += good;
  // Structured fields that end before any image data.
  Bytes no_data = field(kBeginDocument, {'D'});
  no_data += field(kBeginImage, {});
  no_data += field(kEndImage, {});
  // Image Picture Data without an Image Data segment.
  Bytes no_segment = field(kBeginDocument, {'D'});
  no_segment += field(kBeginImage, {});
  no_segment += field(kImagePictureData, {0x70, 0x00, 0x94, 0x09, 0, 0, 100, 0, 100, 0, 64, 0, 8});
  struct Case {
    const char* name;
    Bytes file;
    int page, result, pages;
  };
  const Case cases[] = {
      {"zero-length field", short_first, 0, imgkit::kErrBadHeader, 1},
      {"short field after a page", short_later, 1, imgkit::kErrBadHeader, 1},
      {"no image data", no_data, 0, imgkit::kErrBadHeader, 1},
      {"page past the last", no_data, 1, imgkit::kErrPage, 1},
      {"no image data segment", no_segment, 0, imgkit::kErrBadHeader, 1},
  };
  long blocks = testsupport::live_blocks();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(read_file_bytes(c.file, c.page).result, c.result);
    EXPECT_EQ(pages_of(c.file), c.pages);
  }
  EXPECT_EQ(testsupport::live_blocks(), blocks);
  EXPECT_GE(read_file_bytes(short_later, 0).result, 0);  // the page before the bad field
}

}  // namespace
