// PNG: PngSuite and files other programs write decode as Pillow shows them composited over
// white; corrupt files are refused; our files read back exactly in Pillow, ImageMagick and
// pngtopnm.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "imgkit.h"
#include "support/conformance.h"
#include "support/decoder_checks.h"
#include "support/dib_fixture.h"
#include "support/line_recorder.h"
#include "support/test_support.h"

namespace {

using conformance::Picture;
using Bytes = std::vector<uint8_t>;

// A Pillow script: its picture over a white background; 16-bit grey by its high byte, as we
// read it. Arguments: the file and the PPM to write.
const std::string& over_white_script() {
  // The lambda runs once, on the first call, so the script is written once and later callers get
  // the same path. The directory object finishes construction before this string does and is
  // therefore destroyed after it.
  static const std::string script = [] {
    static testsupport::TempDir keep;  // lives as long as the test binary
    std::string path = keep.file("over_white.py");
    std::string text =
        "import sys\n"
        "from PIL import Image\n"
        "im = Image.open(sys.argv[1]); im.load()\n"
        "if im.mode in ('I', 'I;16', 'I;16B'):\n"
        "    t = im.info.get('transparency')\n"
        "    wide = im.convert('I')\n"
        "    grey = wide.point(lambda v: v / 256).convert('L')\n"
        "    if t is not None:\n"
        "        grey.paste(255, mask=wide.point(lambda v: 255 if v == t else 0).convert('L'))\n"
        "    im = grey\n"
        "bg = Image.new('RGBA', im.size, (255, 255, 255, 255))\n"
        "Image.alpha_composite(bg, im.convert('RGBA')).convert('RGB').save(sys.argv[2], 'PPM')\n";
    testsupport::write_file(path, Bytes(text.begin(), text.end()));
    return path;
  }();
  return script;
}

// The result is a tool pattern: {in} and {out} stay as placeholders for tool_decode() to fill,
// while the script's path is already in place and quoted for the shell. The first call also writes
// the script.
std::string pillow_over_white() { return "/usr/bin/python3 '" + over_white_script() + "' {in} {out}"; }


TEST(PngSuite, EveryFileDecodesAsPillowShowsItAndCorruptOnesAreRefused) {
  std::string corpus = testsupport::corpus_dir();
  if (corpus.empty()) GTEST_SKIP() << "the shared corpus is not beside the project (set IMGKIT_CORPUS)";
  if (!conformance::have_pillow()) GTEST_SKIP() << "Pillow is not installed";
  // One Pillow process for the whole suite: NAME.png -> NAME.ppm in the directory.
  testsupport::TempDir dir;
  // The batch runs the one-file script through runpy inside a single interpreter, resetting
  // sys.argv for each picture, so Python and Pillow start once. Names beginning with x are left
  // out because a picture Pillow refuses would raise, end the batch and fail the exit status check
  // below.
  std::string batch = dir.file("batch.py");
  std::string text =
      "import sys, os, runpy\n"
      "src, dst, one = sys.argv[1], sys.argv[2], sys.argv[3]\n"
      "for name in sorted(os.listdir(src)):\n"
      "    if name.endswith('.png') and not name.startswith('x'):\n"
      "        sys.argv = [one, os.path.join(src, name), os.path.join(dst, name[:-4] + '.ppm')]\n"
      "        runpy.run_path(one, run_name='__main__')\n";
  testsupport::write_file(batch, Bytes(text.begin(), text.end()));
  ASSERT_EQ(testsupport::run("/usr/bin/python3 '" + batch + "' '" + corpus + "/pngsuite' '" + dir.path() + "' '" +
                             over_white_script() + "'"),
            0);
  int good = 0, corrupt = 0;
  for (const auto& entry : std::filesystem::directory_iterator(corpus + "/pngsuite")) {
    std::string name = entry.path().filename().string();
    if (entry.path().extension() != ".png") continue;
    SCOPED_TRACE(name);
    // The count is taken before the decode and compared right after it, ahead of the branch on the
    // name. Refused files are therefore held to it too, and an error path that keeps a block fails
    // here.
    long blocks = testsupport::live_blocks();
    Picture ours, theirs;
    int r = conformance::imgkit_decode(entry.path().string(), &ours);
    EXPECT_EQ(testsupport::live_blocks(), blocks);
    if (name[0] == 'x') {
      EXPECT_LT(r, 0) << "a corrupt file decoded";
      ++corrupt;
      continue;
    }
    ASSERT_GE(r, 0);
    // The name loses its four characters of ".png" and gains ".ppm", just as the batch named its
    // output: NAME.png is looked up as NAME.ppm. The two rules must change together.
    ASSERT_TRUE(testsupport::read_pnm(dir.file(name.substr(0, name.size() - 4) + ".ppm"), &theirs));
    EXPECT_TRUE(conformance::same_within(theirs, ours, 0, "Pillow"));
    ++good;
  }
  // These floors keep the test from passing on nothing: a directory that is empty or holds few
  // files would otherwise go through the loop without a failed comparison.
  EXPECT_GT(good, 150);
  EXPECT_GT(corrupt, 10);
}

// One foreign way of making a PNG. The colours field goes straight to make_picture(), and the
// pattern is a command line whose {im}, {in} and {out} are filled in before it runs; have_tools()
// decides from the same pattern whether the row can run at all.
struct Writer {
  const char* name;
  int colours;
  const char* pattern;  // {in} is a PPM
};

// The rows vary colour type, depth, interlacing and alpha. The alpha rows matter for compositing:
// ImageMagick's 'i/w' rises from 0 at the left edge to 36/37 at the right of a 37 pixel picture,
// and the LA row gives grey v an alpha of 255 - v, so grey 100 has alpha 155 and shows over white
// as about 161.
const Writer kWriters[] = {
    {"ImageMagick RGB", 0, "{im} {in} png24:{out}"},
    {"ImageMagick palette", 200, "{im} {in} png8:{out}"},
    {"ImageMagick grey 16-bit", 0, "{im} {in} -colorspace Gray -depth 16 png:{out}"},
    {"ImageMagick RGBA", 0, "{im} {in} -alpha set -channel A -fx 'i/w' png32:{out}"},
    {"ImageMagick interlaced", 0, "{im} {in} -interlace PNG png24:{out}"},
    {"pnmtopng", 0, "pnmtopng {in} > {out}"},
    {"pnmtopng interlaced", 200, "pnmtopng -interlace {in} > {out}"},
    {"Pillow RGB", 0,
     "/usr/bin/python3 -c \"import sys; from PIL import Image; Image.open(sys.argv[1]).save(sys.argv[2], 'PNG')\" "
     "{in} {out}"},
    {"Pillow 1-bit", 2,
     "/usr/bin/python3 -c \"import sys; from PIL import Image; Image.open(sys.argv[1]).convert('1').save(sys.argv[2], "
     "'PNG')\" {in} {out}"},
    {"Pillow LA", 0,
     "/usr/bin/python3 -c \"import sys; from PIL import Image; im = Image.open(sys.argv[1]).convert('L'); "
     "im.putalpha(im.point(lambda v: 255 - v)); im.save(sys.argv[2], 'PNG')\" {in} {out}"},
};


TEST(PngFiles, FilesOtherProgramsWriteDecodeAsPillowShowsThemAndOursReadBackEverywhere) {
  if (!conformance::have_pillow()) GTEST_SKIP() << "Pillow is not installed";
  struct Oracle {
    const char* name;
    std::string decoder;
  };
  // Each reader is told to write an ordinary PPM, so palette, grey and 1-bit files can all be
  // compared as RGB samples. The patterns flatten no alpha; they are used on files from our own
  // writer.
  const Oracle readers[] = {
      {"Pillow", "/usr/bin/python3 -c \"import sys; from PIL import Image; "
                 "Image.open(sys.argv[1]).convert('RGB').save(sys.argv[2], 'PPM')\" {in} {out}"},
      {"ImageMagick", "{im} {in} -depth 8 ppm:{out}"},
      {"pngtopnm", "pngtopnm {in} > {out}"},
  };
  for (const Writer& w : kWriters) {
    SCOPED_TRACE(w.name);
    // A missing tool drops this row alone, and the other writers are still tested. The readers
    // below are skipped one by one in the same way.
    if (!conformance::have_tools(w.pattern)) continue;
    testsupport::TempDir dir;
    std::string ppm = dir.file("in.ppm"), png = dir.file("in.png"), ours = dir.file("ours.png");
    // The odd sizes leave rows that do not fill their last byte: 37 pixels at 1 bit take 5 bytes
    // with 3 bits to spare. Interlaced passes come out uneven as well.
    conformance::write_ppm(ppm, conformance::make_picture(37, 23, w.colours));
    conformance::run_tool(w.pattern, ppm, png);
    Picture mine, theirs;
    ASSERT_GE(conformance::imgkit_decode(png, &mine), 0);
    ASSERT_TRUE(conformance::tool_decode(pillow_over_white(), png, &theirs));
    EXPECT_TRUE(conformance::same_within(theirs, mine, 0, "Pillow"));
    // Our file is made from the foreign PNG, and the readers are then compared with our own decode
    // of that PNG, which has just been matched to Pillow. A mismatch below therefore points to the
    // writing side, or to the reader named in the message.
    ASSERT_GE(conformance::imgkit_transcode(png, ours, IMG_TYPE_PNG), 0);
    for (const Oracle& o : readers) {
      if (!conformance::have_tools(o.decoder)) continue;
      ASSERT_TRUE(conformance::tool_decode(o.decoder, ours, &theirs)) << o.name;
      EXPECT_TRUE(conformance::same_within(mine, theirs, 0, o.name));
    }
  }
}

// A minimal grey 8-bit PNG of w x h made with zlib-free stored blocks, so its bytes can be cut
// and damaged at will.
Bytes stored_png(int w, int h) {
  // Each row is a filter byte of 0, meaning no filter, and then w samples. For 5 x 4 that is 4 * 6
  // = 24 bytes, with samples running from 0 to 43. Larger pictures wrap modulo 256.
  Bytes raw;
  for (int y = 0; y < h; ++y) {
    raw.push_back(0);
    for (int x = 0; x < w; ++x) raw.push_back(static_cast<uint8_t>(x * 10 + y));
  }
  // Two bytes of zlib header, a block header of 01 (final, stored), then the length and its
  // complement, low byte first. For 24 bytes this is 78 01 01 18 00 E7 FF. A stored block holds at
  // most 65535 bytes; with both sides up to 255 the rows take at most 255 * 256 = 65280, so one
  // block is enough.
  Bytes z = {0x78, 0x01, 0x01, static_cast<uint8_t>(raw.size()), static_cast<uint8_t>(raw.size() >> 8),
             static_cast<uint8_t>(~raw.size()), static_cast<uint8_t>(~raw.size() >> 8)};
  for (uint8_t b : raw) z.push_back(b);
  // Adler-32 of the rows before compression, not of the block's bytes. Both sums are kept below
  // 65521, the checksum goes out high byte first, and so it differs in byte order from the block
  // length above.
  uint32_t a = 1, b = 0;
  for (uint8_t c : raw) {
    a = (a + c) % 65521;
    b = (b + a) % 65521;
  }
  uint32_t adler = b << 16 | a;
  for (int k = 3; k >= 0; --k) z.push_back(static_cast<uint8_t>(adler >> (8 * k)));
  Bytes file = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
  auto chunk = [&](const char* type, const Bytes& data) {
    Bytes c;
    for (int k = 3; k >= 0; --k) c.push_back(static_cast<uint8_t>(data.size() >> (8 * k)));
    for (int i = 0; i < 4; ++i) c.push_back(static_cast<uint8_t>(type[i]));
    for (uint8_t v : data) c.push_back(v);
    uint32_t crc = 0xFFFFFFFFu;
    // The CRC covers the type and the data but not the length, so it starts after the first four
    // bytes of the chunk. It is computed bit by bit with the reflected polynomial, starting from
    // all ones and inverted at the end.
    for (size_t i = 4 + 0; i < c.size(); ++i) {
      crc ^= c[i];
      for (int k = 0; k < 8; ++k) crc = crc & 1 ? 0xEDB88320u ^ (crc >> 1) : crc >> 1;
    }
    crc ^= 0xFFFFFFFFu;
    for (int k = 3; k >= 0; --k) c.push_back(static_cast<uint8_t>(crc >> (8 * k)));
    for (uint8_t v : c) file.push_back(v);
  };
  // Width and height each get one byte here, so both must lie between 1 and 255. The five bytes
  // after them are depth 8, colour type 0 for grey, and zeros for compression, filter and
  // interlace.
  chunk("IHDR", {0, 0, 0, static_cast<uint8_t>(w), 0, 0, 0, static_cast<uint8_t>(h), 8, 0, 0, 0, 0});
  chunk("IDAT", z);
  chunk("IEND", {});
  return file;
}

// A PNG of 5 x 4 grey pixels whose image data (a stored zlib stream) come in IDAT chunks of
// `piece` bytes; `bad_crc` spoils that chunk's CRC, `trailing` adds an IDAT after the stream and
// `bad_adler` spoils the stream's checksum.
Bytes chunked_png(size_t piece, int bad_crc, bool trailing, bool bad_adler) {
  Bytes raw;
  for (int y = 0; y < 4; ++y) {
    raw.push_back(0);
    for (int x = 0; x < 5; ++x) raw.push_back(static_cast<uint8_t>(x * 10 + y));
  }
  // The rows are always 24 bytes here, so the high byte of the length is 0 and its complement
  // 0xFF. The whole stream is 7 + 24 + 4 = 35 bytes.
  Bytes z = {0x78, 0x01, 0x01, static_cast<uint8_t>(raw.size()), 0, static_cast<uint8_t>(~raw.size()), 0xFF};
  z.insert(z.end(), raw.begin(), raw.end());
  uint32_t a = 1, b = 0;
  for (uint8_t c : raw) {
    a = (a + c) % 65521;
    b = (b + a) % 65521;
  }
  const uint32_t adler = (b << 16 | a) ^ (bad_adler ? 1u : 0u);
  for (int k = 3; k >= 0; --k) z.push_back(static_cast<uint8_t>(adler >> (8 * k)));
  Bytes file = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
  auto chunk = [&](const char* type, const Bytes& data, bool spoil) {
    Bytes c;
    for (int k = 3; k >= 0; --k) c.push_back(static_cast<uint8_t>(data.size() >> (8 * k)));
    for (int i = 0; i < 4; ++i) c.push_back(static_cast<uint8_t>(type[i]));
    c.insert(c.end(), data.begin(), data.end());
    uint32_t crc = 0xFFFFFFFFu;
    for (size_t i = 4; i < c.size(); ++i) {
      crc ^= c[i];
      for (int k = 0; k < 8; ++k) crc = crc & 1 ? 0xEDB88320u ^ (crc >> 1) : crc >> 1;
    }
    // Spoiling changes the final inversion by one bit, so the stored CRC differs from the right
    // one in its lowest bit while length, type and data stay sound.
    crc ^= spoil ? 0xFFFFFFFEu : 0xFFFFFFFFu;
    for (int k = 3; k >= 0; --k) c.push_back(static_cast<uint8_t>(crc >> (8 * k)));
    file.insert(file.end(), c.begin(), c.end());
  };
  chunk("IHDR", {0, 0, 0, 5, 0, 0, 0, 4, 8, 0, 0, 0, 0}, false);
  // A piece must be at least 1 or the loop would not advance. With 7, the 35 bytes make five
  // chunks numbered 0 to 4: chunk 0 holds just the stream's headers, chunks 1 to 3 hold row bytes
  // 0 to 20, and chunk 4 holds the last three row bytes and the checksum. A bad_crc of -1 matches
  // no chunk.
  for (size_t at = 0, k = 0; at < z.size(); at += piece, ++k) {
    chunk("IDAT", Bytes(z.begin() + static_cast<long>(at), z.begin() + static_cast<long>(std::min(at + piece, z.size()))),
          static_cast<int>(k) == bad_crc);
  }
  // The three extra bytes are no part of the stream and their chunk has a wrong CRC as well, so a
  // decoder that checked chunks after the stream's end would report an error.
  if (trailing) chunk("IDAT", {1, 2, 3}, true);
  chunk("IEND", {}, false);
  return file;
}

// Image data over many IDAT chunks: inflated whole when all is sound; a chunk whose CRC is wrong
// gives the rows its data complete before the error; what follows the stream is not looked at.
TEST(Png, ImageDataOverManyChunks) {
  // The stream: 7 bytes of headers, then rows of 6 bytes (filter byte and 5 samples).
  struct Case {
    const char* name;
    int bad_crc;
    bool trailing, bad_adler;
    int result;
    // The rows expected, in the order they are handed out. With chunk 3 damaged, the data up to
    // and including that chunk hold 21 row bytes: three rows of 6 and 3 bytes over, hence rows 0
    // to 2. Had the chunk's own data been dropped, 14 bytes would give two rows.
    std::vector<int> rows;
  } cases[] = {
      {"sound", -1, false, false, 0, {0, 1, 2, 3}},
      {"chunk 3 damaged", 3, false, false, IMG_ERR_HEADER, {0, 1, 2}},
      {"a damaged chunk after the stream", -1, true, false, 0, {0, 1, 2, 3}},
      {"a wrong checksum", -1, false, true, 0, {0, 1, 2, 3}},
  };
  // The reference has the same pixels in a single IDAT, so any difference in a row comes from the
  // chunking and not from the samples.
  const testsupport::LineRecord whole = testsupport::record_decode(stored_png(5, 4));
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Bytes file = chunked_png(7, c.bad_crc, c.trailing, c.bad_adler);
    testsupport::LineRecord got = testsupport::record_decode(file);
    EXPECT_EQ(got.result, c.result);
    EXPECT_EQ(got.order, c.rows);
    for (int y : c.rows) EXPECT_EQ(got.rows[static_cast<size_t>(y)], whole.rows[static_cast<size_t>(y)]) << "row " << y;
    // The sweeps over slices and cut lengths are run on the sound file alone, where the expected
    // outcome does not mix with a deliberate error.
    if (c.bad_crc < 0 && !c.trailing && !c.bad_adler) {
      EXPECT_TRUE(testsupport::slices_match_whole(file));
      EXPECT_TRUE(testsupport::truncation_sweep(file, true));  // cut after its rows, the picture is whole
    }
  }
}

TEST(Png, DamagedCutAndEndlessFiles) {
  Bytes good = stored_png(5, 4);
  testsupport::LineRecord rows = testsupport::record_decode(good);
  ASSERT_EQ(rows.result, 0);
  EXPECT_EQ(rows.order.size(), 4u);

  // An IEND chunk is 12 bytes, four each for length, type and CRC with no data, so this removes
  // exactly that chunk.
  Bytes no_iend(good.begin(), good.end() - 12);
  EXPECT_EQ(IMG_decompress_bitmap_mem_len(no_iend.data(), static_cast<uint32_t>(no_iend.size()), 0) >= 0, true)
      << "complete image data without IEND decodes";

  Bytes bad_crc = good;
  // Past the 8 signature bytes, 8 bytes of length and type and 13 of data, index 29 is the first
  // byte of the CRC. The header's fields are untouched, so the refusal comes from the CRC check
  // alone.
  bad_crc[8 + 8 + 13] ^= 1;  // IHDR's CRC
  EXPECT_EQ(IMG_decompress_bitmap_mem_len(bad_crc.data(), static_cast<uint32_t>(bad_crc.size()), 0), IMG_ERR_HEADER);

  // Cut inside the third row: two rows come out, then the read error.
  size_t idat_data = 8 + 25 + 8;
  Bytes cut(good.begin(), good.begin() + static_cast<long>(idat_data + 7 + 2 * 6 + 3));
  testsupport::LineRecord partial = testsupport::record_decode(cut);
  EXPECT_EQ(partial.result, IMG_ERR_READ);
  EXPECT_EQ(partial.order, (std::vector<int>{0, 1}));
}

TEST(Png, WriterChoosesGreyForTheRampAndCarriesTheResolution) {
  if (!conformance::have_pillow()) GTEST_SKIP() << "Pillow is not installed";
  testsupport::TempDir dir;
  struct Case {
    const char* name;
    int bits;
    bool ramp;
    const char* mode;  // Pillow's mode of our file
  } cases[] = {{"grey ramp", 8, true, "L"}, {"palette", 8, false, "P"}, {"4-bit grey ramp", 4, true, "L"},
               {"1-bit", 1, true, "1"}, {"colour", 24, false, "RGB"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Nine pixels leave a partly used last byte at the lower depths: 2 bytes with 7 spare bits at
    // 1 bit, and 5 bytes with half of one spare at 4 bits.
    testsupport::TestDib dib(9, 5, c.bits);
    if (c.bits < 24) {
      int levels = 1 << c.bits;
      for (int i = 0; i < levels; ++i) {
        // The levels are spread evenly over 0 to 255: 4 bits step by 17, 1 bit gives 0 and 255.
        // Without the ramp the middle component is 0, so the entries are colours rather than greys
        // and the file has to keep its palette.
        uint8_t v = static_cast<uint8_t>(i * 255 / (levels - 1));
        dib.set_palette(i, v, c.ramp ? v : 0, v);
      }
    }
    for (int y = 0; y < 5; ++y) {
      for (int x = 0; x < 9; ++x) dib.set(x, y, static_cast<uint32_t>(x * 3 + y) % (c.bits < 24 ? (1u << c.bits) : 1u << 24));
    }
    int h = dib.make_handle();
    ASSERT_GE(h, 0);
    std::string png = dir.file("out.png"), out = dir.file("info.txt");
    ASSERT_EQ(IMG_save_bitmap(h, png.c_str(), IMG_TYPE_PNG), 0);
    Picture mine, theirs;
    // The handle's pixels are copied out before it is deleted, and they are the reference for what
    // Pillow reads from the saved file.
    ASSERT_TRUE(testsupport::picture_of_handle(h, &mine));
    IMG_delete_bitmap(h);
    ASSERT_TRUE(conformance::tool_decode(pillow_over_white(), png, &theirs));
    EXPECT_TRUE(conformance::same_within(mine, theirs, 0, "Pillow"));
    ASSERT_EQ(testsupport::run("/usr/bin/python3 -c \"import sys; from PIL import Image; im = Image.open(sys.argv[1]); "
                               "open(sys.argv[2], 'w').write(im.mode)\" '" + png + "' '" + out + "'"),
              0);
    Bytes mode = testsupport::read_file(out);
    EXPECT_EQ(std::string(mode.begin(), mode.end()), c.mode);
  }
}

TEST(Png, ResolutionGoesBothWays) {
  testsupport::TempDir dir;
  testsupport::TestDib dib(3, 2, 24);
  int h = dib.make_handle();
  IMG_IMAGEHEADER header;
  ASSERT_GE(IMGLOW_get_bitmap_header(h, &header), 0);
  std::string bmp = dir.file("a.bmp"), png = dir.file("a.png");
  // Through a BMP of 300 x 150 dpi, as a scan would come.
  IMG_BITMAPINFOHEADER* info = &header.bmi;
  // The two values differ so that exchanged axes would show, and both must come back as exactly
  // these integers.
  info->biXPelsPerMeter = 300;
  info->biYPelsPerMeter = 150;
  // Supplies the rows to the writer: it fills the n bytes asked for with one value and returns 0
  // for success. The pixels do not matter here, since only the header is read back.
  auto fetch = [](void*, uint8_t* b, int, int n) {
    std::fill(b, b + n, 0x40);
    return 0;
  };
  Bytes file(4096);
  int n = IMGLOW_save_bitmap_mem_len(file.data(), static_cast<uint32_t>(file.size()), info, IMG_TYPE_PNG, fetch, nullptr);
  ASSERT_GT(n, 0);
  file.resize(static_cast<size_t>(n));
  IMG_BITMAPINFOHEADER back{};
  testsupport::write_file(png, file);
  ASSERT_EQ(IMGLOW_get_fileinfo(png.c_str(), &back), 0);
  EXPECT_EQ(back.biXPelsPerMeter, 300);
  EXPECT_EQ(back.biYPelsPerMeter, 150);
  IMG_delete_bitmap(h);
}

}  // namespace

// Photographs come out no larger than libpng makes them (with its filtered zlib strategy for
// filtered rows): what decides the compression level of filtered rows, for a small photograph
// and for a smooth one of several pieces, as a JPEG decodes (where the level that grain needs
// would be far too slow, and the fast one too large).
TEST(PngFiles, PhotographsAreAsSmallAsLibpngMakesThem) {
  std::string corpus = testsupport::corpus_dir();
  if (corpus.empty()) GTEST_SKIP() << "the shared corpus is missing";
  if (!testsupport::have_program("pnmtopng")) GTEST_SKIP() << "pnmtopng is not installed";
  testsupport::TempDir dir;
  const std::string smooth = dir.file("smooth.ppm");
  struct Case {
    const char* name;
    // An empty make means that the photograph is already in the corpus. Otherwise it is the
    // command that draws a picture, which the loop then sends through JPEG to produce the photo
    // path.
    std::string photo, make;
  } cases[] = {
      {"small photograph", corpus + "/libjpeg-turbo/testorig.ppm", ""},
      {"smooth photograph from a JPEG", smooth,
       "{im} -size 1000x1500 gradient:red-blue -rotate 90 \\( -size 1500x1000 gradient:green-black \\) "
       "-compose screen -composite +noise Uniform -depth 8 ppm:{out}"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    if (!c.make.empty()) {
      if (!conformance::have_tools(c.make) || !testsupport::have_program("cjpeg")) continue;
      const std::string raw = dir.file("raw.ppm");
      ASSERT_EQ(conformance::run_tool(c.make, "", raw), 0);
      // The trip through cjpeg and djpeg replaces the raw noise with what a decoded JPEG has,
      // which compresses differently. The PPM it leaves is the input to both writers, so their
      // sizes are for the same pixels.
      ASSERT_EQ(testsupport::run("cjpeg -quality 90 '" + raw + "' | djpeg -ppm > '" + c.photo + "'"), 0);
    }
    if (testsupport::read_file(c.photo).empty()) GTEST_SKIP() << c.photo << " is missing";
    std::string ours = dir.file("ours.png"), theirs = dir.file("theirs.png");
    int h = IMG_decompress_bitmap(c.photo.c_str());
    ASSERT_GE(h, 0);
    ASSERT_EQ(IMG_save_bitmap(h, ours.c_str(), IMG_TYPE_PNG), 0);
    IMG_delete_bitmap(h);
    ASSERT_EQ(testsupport::run("pnmtopng '" + c.photo + "' > '" + theirs + "' 2>/dev/null"), 0);
    const double a = static_cast<double>(testsupport::read_file(ours).size());
    const double b = static_cast<double>(testsupport::read_file(theirs).size());
    // One percent of slack is allowed: against 100000 bytes from libpng, ours may take 101000.
    EXPECT_LE(a, 1.01 * b) << "ours " << a << " bytes, libpng's " << b;
  }
}

namespace {

// A strict check of a PNG's zlib stream in Python's zlib: the IDAT data joined make exactly one
// stream whose Adler-32 holds, with nothing after it, of the size the header implies.
const char kStrictZlib[] =
    "import sys, zlib, struct\n"
    "d = open(sys.argv[1], 'rb').read(); at = 8; idat = b''; ihdr = None\n"
    "while at < len(d):\n"
    "    n, t = struct.unpack('>I4s', d[at:at + 8]); body = d[at + 8:at + 8 + n]\n"
    "    if t == b'IHDR': ihdr = struct.unpack('>IIBB', body[:10])\n"
    "    if t == b'IDAT': idat += body\n"
    "    at += 12 + n\n"
    "z = zlib.decompressobj(); raw = z.decompress(idat)\n"
    "w, h, depth, colour = ihdr; ch = {0: 1, 2: 3, 3: 1}[colour]\n"
    "sys.exit(0 if z.eof and not z.unused_data and len(raw) == h * (1 + (w * ch * depth + 7) // 8) else 1)\n";

// Large images are deflated in pieces joined into one stream: other readers take every size,
// from a pixel to pieces of noise nothing compresses, and give back our pixels exactly.
TEST(PngFiles, ImagesOfManyPiecesReadBackExactlyEverywhere) {
  if (!conformance::have_pillow()) GTEST_SKIP() << "Pillow is not installed";
  struct Case {
    const char* name;
    int width, height, bits;
    bool noise;
    bool grain = false;  // smooth light under a little grain: where literals alone are coded
  } cases[] = {
      {"one pixel", 1, 1, 24, false},
      {"RGB grain over pieces", 1400, 1100, 24, false, true},
      {"a tiny palette picture", 3, 2, 8, false},
      {"RGB noise over pieces", 1300, 900, 24, true},
      {"smooth RGB over three pieces", 1500, 1000, 24, false},
      {"grey noise over pieces", 3000, 1100, 8, true},
      {"1-bit, unfiltered, over pieces", 12000, 1600, 1, true},  // ImageMagick takes 16K wide at most
  };
  const std::string pillow = "/usr/bin/python3 -c \"import sys; from PIL import Image; "
                             "Image.open(sys.argv[1]).convert('RGB').save(sys.argv[2], 'PPM')\" {in} {out}";
  testsupport::TempDir dir;
  const std::string strict = dir.file("strict.py");
  // The size of the array counts the terminating zero, which must not end up in the script.
  testsupport::write_file(strict, Bytes(kStrictZlib, kStrictZlib + sizeof kStrictZlib - 1));
  uint32_t seed = 12345;
  // A linear congruential generator that wraps at 32 bits. Its low bits are poor, bit 0 merely
  // alternating, and the 1-bit case takes just the lowest bit of the result; the shift drops eight
  // of them and leaves the 24 bits an RGB pixel needs.
  auto random = [&] { return seed = seed * 1103515245u + 12345u, seed >> 8; };
  std::mt19937 rng(47);
  std::normal_distribution<float> grain(0.0f, 3.0f);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    testsupport::TestDib dib(c.width, c.height, c.bits);
    if (c.bits == 8) {
      // Palette entry i is grey i, so an 8-bit pixel's index is also its grey level.
      for (int i = 0; i < 256; ++i) dib.set_palette(i, static_cast<uint8_t>(i), static_cast<uint8_t>(i), static_cast<uint8_t>(i));
    }
    if (c.bits == 1) {
      dib.set_palette(0, 0, 0, 0);
      dib.set_palette(1, 255, 255, 255);
    }
    for (int y = 0; y < c.height; ++y) {
      for (int x = 0; x < c.width; ++x) {
        // The top channel is not reduced here and can pass 255: at x = 1499, y = 999 it is 374 +
        // 999 = 1373. The mask in dib.set() below keeps its low 8 bits, so that channel wraps to
        // 93.
        uint32_t v = c.noise ? random() : static_cast<uint32_t>((x / 4 + y) << 16 | (x * y / 64 % 256) << 8 | (x + 3 * y) % 256);
        if (c.grain) {
          v = 0;
          for (int k = 0; k < 3; ++k) {
            // In the 1400 x 1100 case the light runs from 60 to 60 + 124 + 40 = 224 before the
            // grain is added. The clamp keeps each sample in one byte, since a negative or larger
            // one would spill into its neighbours when shifted and joined.
            v = v << 8 | static_cast<uint32_t>(std::clamp(static_cast<int>(60 + (x + y) / 20 + 20 * k + grain(rng)), 0, 255));
          }
        }
        dib.set(x, y, c.bits == 24 ? v & 0xFFFFFF : v % (1u << c.bits));
      }
    }
    const int h = dib.make_handle();
    ASSERT_GE(h, 0);
    const std::string png = dir.file("out.png");
    ASSERT_EQ(IMG_save_bitmap(h, png.c_str(), IMG_TYPE_PNG), 0);
    Picture mine, theirs;
    ASSERT_TRUE(testsupport::picture_of_handle(h, &mine));
    IMG_delete_bitmap(h);
    // The script exits with 0 when the inflated size matches the header exactly: 12000 pixels at 1
    // bit make rows of 1 + 1500 bytes, and 1600 of them 2401600. A wrong checksum raises in
    // Python, which also gives a nonzero status.
    EXPECT_EQ(testsupport::run("/usr/bin/python3 '" + strict + "' '" + png + "'"), 0) << "the zlib stream is not sound";
    ASSERT_TRUE(conformance::tool_decode(pillow, png, &theirs));
    EXPECT_TRUE(conformance::same_within(mine, theirs, 0, "Pillow"));
    if (conformance::have_tools("{im}")) {
      ASSERT_TRUE(conformance::tool_decode("{im} {in} -depth 8 ppm:{out}", png, &theirs));
      EXPECT_TRUE(conformance::same_within(mine, theirs, 0, "ImageMagick"));
    }
    if (testsupport::have_program("pngcheck")) {
      EXPECT_EQ(testsupport::run("pngcheck -q '" + png + "' >/dev/null"), 0) << "pngcheck refuses the file";
    }
    Picture back;
    // Our own decoder is checked as well as the outside ones, because a writer and a reader that
    // shared one misunderstanding of the format would still agree with each other.
    ASSERT_GE(conformance::imgkit_decode(png, &back), 0);
    EXPECT_TRUE(conformance::same_within(mine, back, 0, "ourselves"));
  }
}

}  // namespace
