// JPEG inside TIFF: compression 6 with its tables in tags (built here from cjpeg's streams: the
// tables go into the tag arrays, 8 filler bytes precede the entropy-coded data) compared with
// djpeg's pixels of the same stream, and compression 7 files from libtiff and ImageMagick
// compared with PIL's.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "support/test_support.h"
#include "tiff_builder.h"

namespace {

using namespace tifftest;
using testsupport::Picture;
using testsupport::TempDir;

struct JpegParts {
  int width = 0, height = 0, components = 0;
  std::map<int, std::vector<uint8_t>> quant;      // by table id: 64 values in zigzag order
  std::map<int, std::vector<uint8_t>> dc, ac;     // by table id: 16 counts, then the symbols
  std::vector<uint8_t> entropy;                   // the scan's data up to EOI
};

bool split_jpeg(const std::vector<uint8_t>& j, JpegParts* out) {
  size_t p = 2;
  while (p + 4 <= j.size()) {
    if (j[p] != 0xFF) return false;
    int marker = j[p + 1];
    size_t len = static_cast<size_t>(j[p + 2] << 8 | j[p + 3]);
    const uint8_t* seg = &j[p + 4];
    if (marker == 0xDB) {
      for (size_t q = 0; q + 65 <= len - 2; q += 65) out->quant[seg[q] & 15] = {seg + q + 1, seg + q + 65};
    } else if (marker == 0xC4) {
      for (size_t q = 0; q < len - 2;) {
        int cls = seg[q] >> 4, id = seg[q] & 15;
        size_t n = 0;
        for (int i = 1; i <= 16; ++i) n += seg[q + i];
        (cls ? out->ac : out->dc)[id] = {seg + q + 1, seg + q + 17 + n};
        q += 17 + n;
      }
    } else if (marker == 0xC0) {
      out->height = seg[1] << 8 | seg[2];
      out->width = seg[3] << 8 | seg[4];
      out->components = seg[5];
    } else if (marker == 0xDA) {
      out->entropy.assign(j.begin() + static_cast<long>(p + 2 + len), j.end() - 2);
      return true;
    }
    p += 2 + len;
  }
  return false;
}

// An old-style JPEG TIFF: component k uses table k of each kind, so the chroma tables are named
// twice. `subsampling` is the YCbCrSubSampling pair as stored.
std::vector<uint8_t> old_style_tiff(const JpegParts& j, uint32_t sub_first, uint32_t sub_second) {
  TiffBuilder b;
  std::vector<std::vector<uint8_t>> blobs;
  std::vector<uint8_t> strip(8, 0xAA);
  strip.insert(strip.end(), j.entropy.begin(), j.entropy.end());
  blobs.push_back(strip);
  for (int id : {0, 1}) {
    blobs.push_back(j.quant.count(id) ? j.quant.at(id) : j.quant.at(0));
    blobs.push_back(j.dc.count(id) ? j.dc.at(id) : j.dc.at(0));
    blobs.push_back(j.ac.count(id) ? j.ac.at(id) : j.ac.at(0));
  }
  std::vector<uint32_t> at;
  uint32_t pos = 8;
  for (const auto& blob : blobs) {
    b.blob(blob);
    at.push_back(pos);
    pos += static_cast<uint32_t>(blob.size() + (blob.size() & 1));
  }
  const uint32_t s = static_cast<uint32_t>(j.components);
  Directory& d = b.directory();
  d.entries = {{256, kLong, {static_cast<uint32_t>(j.width)}},
               {257, kLong, {static_cast<uint32_t>(j.height)}},
               {258, kShort, std::vector<uint32_t>(s, 8)},
               {259, kShort, {6}},
               {262, kShort, {s == 3 ? 6u : 1u}},
               {273, kLong, {at[0]}},
               {277, kShort, {s}},
               {278, kLong, {static_cast<uint32_t>(j.height)}},
               {519, kLong, {at[1], at[4], at[4]}},
               {520, kLong, {at[2], at[5], at[5]}},
               {521, kLong, {at[3], at[6], at[6]}}};
  if (s == 3) d.entries.push_back({530, kShort, {sub_first, sub_second}});
  return b.build();
}

struct Difference {
  int max = 0;
  double mean = 0;
};

Difference compare(const Picture& got, const Picture& want) {
  Difference d;
  EXPECT_EQ(got.width, want.width);
  EXPECT_EQ(got.height, want.height);
  if (got.width != want.width || got.height != want.height) return {999, 999};
  long total = 0;
  for (size_t i = 0; i < want.pixels.size(); ++i) {
    int v = std::abs(got.pixels[i] - want.pixels[i]);
    total += v;
    d.max = std::max(d.max, v);
  }
  d.mean = static_cast<double>(total) / static_cast<double>(want.pixels.size());
  return d;
}

bool decode_file(const std::string& path, Picture* out, int* rc) {
  *rc = IMG_decompress_bitmap(path.c_str());
  if (*rc < 0) return false;
  bool ok = testsupport::picture_of_handle(*rc, out);
  IMG_delete_bitmap(*rc);
  return ok;
}

struct OldStyleCase {
  const char* name;
  const char* cjpeg;  // options; the source is a smooth colour picture
  uint32_t sub_first, sub_second;
  int max;
  double mean;
};

// The stored pair is read with its halves swapped: (1, 2) is two luma blocks across.
const OldStyleCase kOldStyle[] = {
    {"grey", "-grayscale", 0, 0, 8, 1.0},
    {"colour_1x1", "-sample 1x1", 1, 1, 16, 2.0},
    {"colour_2x1", "-sample 2x1", 1, 2, 16, 2.0},
    {"colour_2x2", "-sample 2x2", 2, 2, 16, 2.0},
};

class TiffOldJpeg : public ::testing::TestWithParam<OldStyleCase> {};

TEST_P(TiffOldJpeg, MatchesDjpeg) {
  for (const char* p : {"cjpeg", "djpeg", "convert-im6.q16"}) {
    if (!testsupport::have_program(p)) GTEST_SKIP() << p << " is not installed";
  }
  const OldStyleCase& c = GetParam();
  TempDir dir;
  std::string cd = "cd " + dir.path() + " && ";
  ASSERT_EQ(testsupport::run(cd + "convert-im6.q16 -size 61x37 gradient:orange-navy -depth 8 s.ppm && cjpeg -baseline " +
                             c.cjpeg + " s.ppm > s.jpg && djpeg -nosmooth -pnm s.jpg > ref.pnm"),
            0);
  JpegParts parts;
  ASSERT_TRUE(split_jpeg(testsupport::read_file(dir.file("s.jpg")), &parts));
  testsupport::write_file(dir.file("t.tif"), old_style_tiff(parts, c.sub_first, c.sub_second));
  Picture got, want;
  int rc;
  ASSERT_TRUE(decode_file(dir.file("t.tif"), &got, &rc)) << rc;
  ASSERT_TRUE(testsupport::read_pnm(dir.file("ref.pnm"), &want));
  Difference d = compare(got, testsupport::as_rgb(want));
  EXPECT_LE(d.max, c.max);
  EXPECT_LE(d.mean, c.mean);
}

INSTANTIATE_TEST_SUITE_P(Tiff, TiffOldJpeg, ::testing::ValuesIn(kOldStyle),
                         [](const auto& info) { return std::string(info.param.name); });

// The JPEG stream's segments before its entropy-coded data, and that data cut at its restart
// markers (the markers left out).
struct JpegPieces {
  std::vector<uint8_t> head;
  std::vector<std::vector<uint8_t>> intervals;
};

bool cut_at_restarts(const std::vector<uint8_t>& j, JpegPieces* out) {
  size_t p = 2;
  while (p + 4 <= j.size() && j[p] == 0xFF && j[p + 1] != 0xDA) p += 2 + static_cast<size_t>(j[p + 2] << 8 | j[p + 3]);
  if (p + 4 > j.size()) return false;
  const size_t data = p + 2 + static_cast<size_t>(j[p + 2] << 8 | j[p + 3]);
  out->head.assign(j.begin(), j.begin() + static_cast<long>(data));
  out->intervals.emplace_back();
  for (size_t i = data; i + 1 < j.size(); ++i) {
    if (j[i] == 0xFF && j[i + 1] >= 0xD0 && j[i + 1] <= 0xD9) {
      if (j[i + 1] == 0xD9) return true;
      out->intervals.emplace_back();
      ++i;
      continue;
    }
    out->intervals.back().push_back(j[i]);
  }
  return false;
}

// Old-style JPEG as libtiff reads it: JPEGInterchangeFormat points at a stream of the tables,
// the frame and the scan header (no data, no EOI), and each strip holds one restart interval's
// data. Or (`whole`) the stream is the whole JPEG file, which is also the one strip, and
// RowsPerStrip is left out.
struct OldStyleLayout {
  int width, height, components;
  uint32_t rows_per_strip, sub_h, sub_v;
  bool whole, reference;  // reference: ReferenceBlackWhite of studio range, 16-235 and 16-240
};

std::vector<uint8_t> interchange_tiff(const std::vector<uint8_t>& jpeg, const JpegPieces& j, const OldStyleLayout& l) {
  TiffBuilder b;
  // No EOI after the tables: libtiff takes one as the end of the image and reads no strip.
  const std::vector<uint8_t>& tables = l.whole ? jpeg : j.head;
  b.blob(tables);
  std::vector<uint32_t> offsets, counts;
  if (l.whole) offsets.push_back(8), counts.push_back(static_cast<uint32_t>(tables.size()));
  uint32_t pos = 8 + static_cast<uint32_t>(tables.size() + (tables.size() & 1));
  for (const auto& strip : l.whole ? std::vector<std::vector<uint8_t>>{} : j.intervals) {
    b.blob(strip);
    offsets.push_back(pos);
    counts.push_back(static_cast<uint32_t>(strip.size()));
    pos += static_cast<uint32_t>(strip.size() + (strip.size() & 1));
  }
  const uint32_t s = static_cast<uint32_t>(l.components);
  Directory& d = b.directory();
  d.entries = {{256, kLong, {static_cast<uint32_t>(l.width)}},
               {257, kLong, {static_cast<uint32_t>(l.height)}},
               {258, kShort, std::vector<uint32_t>(s, 8)},
               {259, kShort, {6}},
               {262, kShort, {s == 3 ? 6u : 1u}},
               {273, kLong, offsets},
               {277, kShort, {s}},
               {279, kLong, counts},
               {513, kLong, {8}},
               {514, kLong, {static_cast<uint32_t>(tables.size())}}};
  if (!l.whole) d.entries.push_back({278, kLong, {l.rows_per_strip}});
  if (s == 3) d.entries.push_back({530, kShort, {l.sub_h, l.sub_v}});
  if (l.reference) d.entries.push_back({532, kRational, {16, 1, 235, 1, 128, 1, 240, 1, 128, 1, 240, 1}});
  std::sort(d.entries.begin(), d.entries.end(), [](const Entry& a, const Entry& b) { return a.tag < b.tag; });
  return b.build();
}

struct InterchangeCase {
  const char* name;
  const char* cjpeg;
  uint32_t rows_per_strip, sub_h, sub_v;
  bool whole, reference;
  int max;
  double mean;
  const char* picture = "gradient:orange-navy";
};

const InterchangeCase kInterchange[] = {
    {"grey", "-grayscale", 8, 1, 1, false, false, 8, 1.0},
    {"colour_1x1", "-sample 1x1", 8, 1, 1, false, false, 16, 2.0},
    {"colour_2x1", "-sample 2x1", 8, 2, 1, false, false, 16, 2.0},
    {"colour_2x2", "-sample 2x2", 16, 2, 2, false, false, 16, 2.0},
    {"colour_2x2_reference", "-sample 2x2", 16, 2, 2, false, true, 16, 2.0},
    {"whole_2x2_reference", "-sample 2x2", 0, 2, 2, true, true, 16, 2.0},
    {"whole_1x1_reference", "-sample 1x1", 0, 1, 1, true, true, 16, 2.0},
    // Black to white and saturated colours: the range's scaling is in libtiff's direction
    // over the whole scale (Y from 16..235 to 0..255, chroma about 128 by 127/112).
    {"full_scale_reference", "-sample 1x1", 8, 1, 1, false, true, 16, 2.0, "gradient:white-black"},
    {"colours_reference", "-sample 2x1", 8, 2, 1, false, true, 16, 2.0, "xc:red xc:lime xc:blue xc:yellow +append -resize 61x37!"},
};

class TiffOldJpegInterchange : public ::testing::TestWithParam<InterchangeCase> {};

// Compared with djpeg's pixels of the stream the file was cut from, which are tiff2rgba's too;
// with a reference range, with tiff2rgba's.
TEST_P(TiffOldJpegInterchange, StripsAreTheRestartIntervals) {
  for (const char* p : {"cjpeg", "djpeg", "tiff2rgba", "convert-im6.q16", "/usr/bin/python3"}) {
    if (!testsupport::have_program(p)) GTEST_SKIP() << p << " is not installed";
  }
  const InterchangeCase& c = GetParam();
  TempDir dir;
  std::string cd = "cd " + dir.path() + " && ";
  ASSERT_EQ(testsupport::run(cd + "convert-im6.q16 -size 61x37 gradient:orange-navy -depth 8 s.ppm && cjpeg -baseline -restart 1 " +
                             c.cjpeg + " s.ppm > s.jpg && djpeg -nosmooth -pnm s.jpg > ref.pnm"),
            0);
  JpegPieces pieces;
  const std::vector<uint8_t> jpeg = testsupport::read_file(dir.file("s.jpg"));
  ASSERT_TRUE(cut_at_restarts(jpeg, &pieces));
  const int components = std::string(c.name) == "grey" ? 1 : 3;
  if (!c.whole) {
    ASSERT_EQ(pieces.intervals.size(), (37 + c.rows_per_strip - 1) / c.rows_per_strip);
  }
  const OldStyleLayout layout{61, 37, components, c.rows_per_strip, c.sub_h, c.sub_v, c.whole, c.reference};
  testsupport::write_file(dir.file("t.tif"), interchange_tiff(jpeg, pieces, layout));
  Picture got, want, libtiff;
  int rc;
  ASSERT_TRUE(testsupport::read_pnm(dir.file("ref.pnm"), &want));
  want = testsupport::as_rgb(want);
  // The fixture is what libtiff reads: its pixels are djpeg's.
  ASSERT_EQ(testsupport::run(cd + "tiff2rgba t.tif r.tif 2>/dev/null && /usr/bin/python3 -c \"from PIL import Image; "
                             "Image.open('r.tif').convert('RGB').save('r.ppm')\""), 0);
  ASSERT_TRUE(testsupport::read_pnm(dir.file("r.ppm"), &libtiff));
  Difference d = compare(libtiff, want);
  // The reference range changes the colours (by 17 levels at most for this picture).
  ASSERT_LE(d.max, c.reference ? 24 : 0) << "libtiff does not read the fixture as intended";
  if (c.reference) want = libtiff;
  ASSERT_TRUE(decode_file(dir.file("t.tif"), &got, &rc)) << rc;
  d = compare(got, want);
  EXPECT_LE(d.max, c.max);
  EXPECT_LE(d.mean, c.mean);
}

INSTANTIATE_TEST_SUITE_P(Tiff, TiffOldJpegInterchange, ::testing::ValuesIn(kInterchange),
                         [](const auto& info) { return std::string(info.param.name); });

// Damaged files of the tables-stream kind end with a negative code, never a crash or a hang.
TEST(TiffOldJpegInterchange, DamagedFilesFailCleanly) {
  for (const char* p : {"cjpeg", "convert-im6.q16"}) {
    if (!testsupport::have_program(p)) GTEST_SKIP() << p << " is not installed";
  }
  TempDir dir;
  ASSERT_EQ(testsupport::run("cd " + dir.path() + " && convert-im6.q16 -size 61x37 gradient:orange-navy -depth 8 s.ppm && "
                             "cjpeg -baseline -restart 1 -sample 2x2 s.ppm > s.jpg"),
            0);
  const std::vector<uint8_t> jpeg = testsupport::read_file(dir.file("s.jpg"));
  JpegPieces pieces;
  ASSERT_TRUE(cut_at_restarts(jpeg, &pieces));
  const OldStyleLayout colour{61, 37, 3, 16, 2, 2, false, false};
  struct Case {
    const char* name;
    std::function<void(std::vector<uint8_t>&)> damage;
  } cases[] = {
      // The frame says one component, the tags three.
      {"frame_components", [](std::vector<uint8_t>& f) {
         for (size_t i = 8; i + 10 < f.size(); ++i) {
           if (f[i] == 0xFF && f[i + 1] == 0xC0) f[i + 9] = 1;
         }
       }},
      // The file ends inside the first strip.
      {"cut", [&](std::vector<uint8_t>& f) { f.resize(8 + pieces.head.size() + 6); }},
  };
  for (const Case& c : cases) {
    std::vector<uint8_t> file = interchange_tiff(jpeg, pieces, colour);
    c.damage(file);
    testsupport::write_file(dir.file("t.tif"), file);
    Picture got;
    int rc;
    const long blocks = testsupport::live_blocks();
    EXPECT_FALSE(decode_file(dir.file("t.tif"), &got, &rc)) << c.name;
    EXPECT_LT(rc, 0) << c.name;
    EXPECT_EQ(testsupport::live_blocks(), blocks) << c.name;
  }
}

// Old-style JPEG in tiles, both of its kinds that tiles suit: tables in tags with each tile an
// entropy-coded segment behind 8 filler bytes, or an interchange stream of the tables, frame
// and scan header with each tile the data of one scan of the tile's size. Every tile is a
// cjpeg stream of that part of the picture (cut at the image's edges, padded black); djpeg's
// pixels of the tiles, put together, are the reference.
TEST(TiffOldJpegTiles, TilesAreTheirOwnScans) {
  for (const char* p : {"cjpeg", "djpeg", "convert-im6.q16"}) {
    if (!testsupport::have_program(p)) GTEST_SKIP() << p << " is not installed";
  }
  constexpr int kW = 61, kH = 37, kTw = 32, kTl = 16;
  struct Case {
    const char* name;
    const char* cjpeg;
    uint32_t sub_h, sub_v;
    bool interchange;
  } cases[] = {
      {"tags_grey", "-grayscale", 1, 1, false},
      {"tags_2x2", "-sample 2x2", 2, 2, false},
      {"interchange_1x1", "-sample 1x1", 1, 1, true},
      {"interchange_2x2", "-sample 2x2", 2, 2, true},
  };
  for (const Case& c : cases) {
    TempDir dir;
    const std::string cd = "cd " + dir.path() + " && ";
    ASSERT_EQ(testsupport::run(cd + "convert-im6.q16 -size 61x37 gradient:orange-navy -depth 8 s.ppm"), 0);
    Picture want;
    want.width = kW;
    want.height = kH;
    want.channels = 3;
    want.pixels.assign(static_cast<size_t>(kW) * kH * 3, 0);
    std::vector<JpegParts> tiles;
    std::vector<uint8_t> head;  // the first tile's stream up to its scan's data
    for (int ty = 0; ty < kH; ty += kTl) {
      for (int tx = 0; tx < kW; tx += kTw) {
        const std::string geometry = std::to_string(kTw) + "x" + std::to_string(kTl);
        ASSERT_EQ(testsupport::run(cd + "convert-im6.q16 s.ppm -crop " + geometry + "+" + std::to_string(tx) + "+" +
                                   std::to_string(ty) + " +repage -background black -extent " + geometry +
                                   " t.ppm && cjpeg -baseline " + c.cjpeg + " t.ppm > t.jpg && djpeg -nosmooth -pnm t.jpg > t.pnm"),
                  0);
        const std::vector<uint8_t> stream = testsupport::read_file(dir.file("t.jpg"));
        JpegParts parts;
        ASSERT_TRUE(split_jpeg(stream, &parts));
        tiles.push_back(parts);
        if (head.empty()) head.assign(stream.begin(), stream.end() - static_cast<long>(parts.entropy.size() + 2));
        Picture tile;
        ASSERT_TRUE(testsupport::read_pnm(dir.file("t.pnm"), &tile));
        tile = testsupport::as_rgb(tile);
        for (int y = ty; y < std::min(kH, ty + kTl); ++y) {
          for (int x = tx; x < std::min(kW, tx + kTw); ++x) {
            for (int k = 0; k < 3; ++k) {
              want.pixels[(static_cast<size_t>(y) * kW + x) * 3 + k] =
                  tile.pixels[(static_cast<size_t>(y - ty) * kTw + (x - tx)) * 3 + k];
            }
          }
        }
      }
    }
    const JpegParts& first = tiles.front();
    const uint32_t s = static_cast<uint32_t>(first.components);
    TiffBuilder b;
    uint32_t pos = 8;
    auto place = [&](const std::vector<uint8_t>& blob) {
      b.blob(blob);
      const uint32_t at = pos;
      pos += static_cast<uint32_t>(blob.size() + (blob.size() & 1));
      return at;
    };
    std::vector<uint32_t> offsets;
    const uint32_t head_at = c.interchange ? place(head) : 0;
    for (const JpegParts& t : tiles) {
      std::vector<uint8_t> data(c.interchange ? 0 : 8, 0xAA);
      data.insert(data.end(), t.entropy.begin(), t.entropy.end());
      offsets.push_back(place(data));
    }
    Directory& d = b.directory();
    d.entries = {{256, kLong, {kW}},       {257, kLong, {kH}},       {258, kShort, std::vector<uint32_t>(s, 8)},
                 {259, kShort, {6}},       {262, kShort, {s == 3 ? 6u : 1u}}, {277, kShort, {s}},
                 {322, kLong, {kTw}},      {323, kLong, {kTl}},      {324, kLong, offsets}};
    if (c.interchange) {
      d.entries.push_back({513, kLong, {head_at}});
      d.entries.push_back({514, kLong, {static_cast<uint32_t>(head.size())}});
    } else {
      std::vector<uint32_t> tables[3];
      for (int id : {0, 1}) {
        tables[0].push_back(place(first.quant.count(id) ? first.quant.at(id) : first.quant.at(0)));
        tables[1].push_back(place(first.dc.count(id) ? first.dc.at(id) : first.dc.at(0)));
        tables[2].push_back(place(first.ac.count(id) ? first.ac.at(id) : first.ac.at(0)));
      }
      for (int kind = 0; kind < 3; ++kind) {
        d.entries.push_back({static_cast<uint16_t>(519 + kind), kLong, {tables[kind][0], tables[kind][1], tables[kind][1]}});
      }
    }
    if (s == 3) d.entries.push_back({530, kShort, {c.sub_h, c.sub_v}});
    testsupport::write_file(dir.file("t.tif"), b.build());
    Picture got;
    int rc;
    ASSERT_TRUE(decode_file(dir.file("t.tif"), &got, &rc)) << c.name << ": " << rc;
    Difference diff = compare(got, want);
    EXPECT_LE(diff.max, 16) << c.name;
    EXPECT_LE(diff.mean, 2.0) << c.name;
  }
}

// YCbCr streams sampled 1 x 1 (YCbCrSubSampling 1, 1, as Pillow writes them), in strips and in
// tiles, compared with libtiff's pixels: the stream's factors are followed, not 2 x 1.
TEST(TiffJpegStreams, OneByOneYcbcr) {
  for (const char* p : {"tiffcp", "tiff2rgba", "convert-im6.q16", "/usr/bin/python3"}) {
    if (!testsupport::have_program(p)) GTEST_SKIP() << p << " is not installed";
  }
  TempDir dir;
  std::string cd = "cd " + dir.path() + " && ";
  ASSERT_EQ(testsupport::run(cd + "convert-im6.q16 -size 70x45 gradient:orange-navy -depth 8 s.ppm && "
                             "/usr/bin/python3 -c \"from PIL import Image; "
                             "Image.open('s.ppm').convert('YCbCr').save('y.tif', compression='jpeg')\" && "
                             "tiffcp -t -w 32 -l 32 y.tif yt.tif"),
            0);
  for (const char* name : {"y.tif", "yt.tif"}) {
    ASSERT_EQ(testsupport::run(cd + "tiffinfo " + name + " | grep -q 'YCbCr Subsampling: 1, 1' && tiff2rgba " + name +
                               " r.tif && /usr/bin/python3 -c \"from PIL import Image; "
                               "Image.open('r.tif').convert('RGB').save('r.ppm')\""),
              0) << name;
    Picture got, want;
    int rc;
    ASSERT_TRUE(decode_file(dir.file(name), &got, &rc)) << name << ": " << rc;
    ASSERT_TRUE(testsupport::read_pnm(dir.file("r.ppm"), &want));
    Difference d = compare(got, want);
    EXPECT_LE(d.max, 16) << name;
    EXPECT_LE(d.mean, 2.0) << name;
  }
}

TEST(TiffJpegStreams, LibtiffAndImageMagickFiles) {
  for (const char* p : {"tiffcp", "pnmtotiff", "convert-im6.q16", "/usr/bin/python3"}) {
    if (!testsupport::have_program(p)) GTEST_SKIP() << p << " is not installed";
  }
  TempDir dir;
  std::string cd = "cd " + dir.path() + " && ";
  ASSERT_EQ(testsupport::run(cd + "convert-im6.q16 -size 70x45 gradient:orange-navy -depth 8 s.ppm && "
                             "convert-im6.q16 s.ppm -colorspace gray g.pgm && pnmtotiff -truecolor s.ppm > s.tif 2>/dev/null"),
            0);
  struct Case {
    const char* make;
    int max;
    double mean;
  } cases[] = {
      // YCbCr 2 x 2 in strips of 16 rows; libtiff's upsampling is smoother than the decoder's.
      {"tiffcp -c jpeg -r 16 s.tif t.tif", 24, 3.0},
      {"tiffcp -c jpeg -r 16 -t -w 32 -l 32 s.tif t.tif", 24, 3.0},
      {"convert-im6.q16 g.pgm -compress JPEG t.tif", 8, 1.0},
      // RGB samples in the stream (ImageMagick's default for colour): taken as stored.
      {"convert-im6.q16 s.ppm -compress JPEG t.tif", 8, 1.0},
      {"convert-im6.q16 s.ppm -compress JPEG -quality 60 t.tif", 16, 2.0},
      // Big-endian files: JPEGTables is an UNDEFINED entry whose offset is in the file's order.
      {"tiffcp -B -c jpeg -r 16 s.tif t.tif", 24, 3.0},
      {"convert-im6.q16 s.ppm -define tiff:endian=msb -compress JPEG t.tif", 8, 1.0},
  };
  for (const Case& c : cases) {
    ASSERT_EQ(testsupport::run(cd + c.make + " 2>/dev/null && /usr/bin/python3 -c \"from PIL import Image; "
                               "Image.open('t.tif').convert('RGB').save('ref.ppm')\""), 0) << c.make;
    Picture got, want;
    int rc;
    ASSERT_TRUE(decode_file(dir.file("t.tif"), &got, &rc)) << c.make << ": " << rc;
    ASSERT_TRUE(testsupport::read_pnm(dir.file("ref.ppm"), &want));
    want = testsupport::as_rgb(want);
    Difference d = compare(got, want);
    EXPECT_LE(d.max, c.max) << c.make;
    EXPECT_LE(d.mean, c.mean) << c.make;
  }
  // CMYK samples show as the same page stored uncompressed does.
  ASSERT_EQ(testsupport::run(cd + "convert-im6.q16 s.ppm -colorspace cmyk -compress JPEG r.tif && "
                                  "convert-im6.q16 s.ppm -colorspace cmyk -depth 8 -compress none p.tif"),
            0);
  Picture got, plain;
  int rc;
  ASSERT_TRUE(decode_file(dir.file("r.tif"), &got, &rc)) << rc;
  ASSERT_TRUE(decode_file(dir.file("p.tif"), &plain, &rc)) << rc;
  Difference d = compare(got, plain);
  EXPECT_LE(d.max, 32);
  EXPECT_LE(d.mean, 3.0);
}

}  // namespace
