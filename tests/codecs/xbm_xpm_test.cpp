// X bitmap and pixmap rules on small hand-written files: bit order and polarity, the X10 form,
// colour keys and codes, the colour-name database, the palette fill, long and short lines,
// hostile headers, and the writers' exact text.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "codecs/xpm_colours.h"
#include "imgkit.h"
#include "support/decoder_checks.h"
#include "support/test_support.h"

namespace {

using Bytes = std::vector<uint8_t>;

// What the line sink received: the header with its palette and the rows, top first.
struct Decoded {
  int status = 0;
  IMG_IMAGEHEADER header{};
  std::vector<Bytes> rows;
  // Pixel x of row y as 0xRRGGBB (through the palette below 24 bits).
  uint32_t rgb(int x, int y) const {
    const Bytes& r = rows[static_cast<size_t>(y)];
    if (header.bmi.biBitCount == 24) return static_cast<uint32_t>(r[3 * x + 2] << 16 | r[3 * x + 1] << 8 | r[3 * x]);
    int index = header.bmi.biBitCount == 8 ? r[x] : (r[x / 8] >> (7 - x % 8)) & 1;
    const IMG_RGBQUAD& q = header.palette[index];
    return static_cast<uint32_t>(q.rgbRed << 16 | q.rgbGreen << 8 | q.rgbBlue);
  }
};

Decoded decode(const std::string& text) {
  Decoded d;
  auto on_header = [](IMG_BITMAPINFOHEADER* h, void* user) {
    std::memcpy(&static_cast<Decoded*>(user)->header, h, sizeof(IMG_IMAGEHEADER));
    return 0;
  };
  auto on_line = [](uint8_t* line, void* user, int, int bytes) {
    static_cast<Decoded*>(user)->rows.emplace_back(line, line + bytes);
    return 0;
  };
  d.status = IMGLOW_decompress_bitmap_mem_len(text.data(), static_cast<uint32_t>(text.size()), 0, on_line, &d,
                                              on_header);
  if (d.status > 0) d.status = 0;
  return d;
}

Bytes bytes_of(const std::string& s) { return Bytes(s.begin(), s.end()); }

// An image handed straight to a writer: the header, the palette and rows top first.
struct Image {
  IMG_IMAGEHEADER header{};
  std::vector<Bytes> rows;
  Image(int width, int height, int bits) {
    header.bmi.biSize = 40;
    header.bmi.biWidth = width;
    header.bmi.biHeight = height;
    header.bmi.biPlanes = 1;
    header.bmi.biBitCount = static_cast<uint16_t>(bits);
    const size_t row = ((static_cast<size_t>(width) * static_cast<size_t>(bits) + 31) / 32) * 4;
    rows.assign(static_cast<size_t>(height), Bytes(row, 0));
  }
  // The file the writer of a save code makes, or its negative result as the text "error N".
  std::string save(int code) {
    auto fetch = [](void* context, uint8_t* buffer, int line, int bytes) {
      std::memcpy(buffer, static_cast<Image*>(context)->rows[static_cast<size_t>(line)].data(), static_cast<size_t>(bytes));
      return 0;
    };
    std::string out(1 << 16, '\0');
    int n = IMGLOW_save_bitmap_mem_len(out.data(), static_cast<uint32_t>(out.size()), &header.bmi, code, fetch, this);
    if (n < 0) return "error " + std::to_string(n);
    out.resize(static_cast<size_t>(n));
    return out;
  }
};

// ---- XBM

std::string xbm(const std::string& type, int width, int height, const std::string& values) {
  return "#define t_width " + std::to_string(width) + "\n#define t_height " + std::to_string(height) + "\n" + type +
         " t_bits[] = {\n" + values + "};\n";
}

TEST(Xbm, BitZeroIsTheLeftmostPixelAndASetBitIsBlack) {
  Decoded d = decode(xbm("static char", 8, 1, "0x01"));
  ASSERT_EQ(d.status, 0);
  EXPECT_EQ(d.header.bmi.biBitCount, 1);
  EXPECT_EQ(d.rows[0][0], 0x7F) << "leftmost pixel 0 (black), the rest 1 (white)";
  EXPECT_EQ(d.rgb(0, 0), 0x000000u);
  EXPECT_EQ(d.rgb(1, 0), 0xFFFFFFu);
}

TEST(Xbm, TheX10FormReadsOneWordARowLowByteFirst) {
  // Width 10: one 16-bit word a row; 0x0201 sets pixel 0 (bit 0 of the low byte) and pixel 9.
  Decoded d = decode(xbm("static short", 10, 2, "0x0201, 0x0000"));
  ASSERT_EQ(d.status, 0);
  ASSERT_EQ(d.rows.size(), 2u);
  EXPECT_EQ(d.rows[0][0], 0x7F);
  EXPECT_EQ(d.rows[0][1], 0xBF);
  EXPECT_EQ(d.rgb(9, 0), 0x000000u);
  EXPECT_EQ(d.rgb(9, 1), 0xFFFFFFu);
}

TEST(Xbm, ValuesAreFoundWhereverTheSeparatorsPutThem) {
  // Hot-spot lines, a qualified type, values on the declaration's line, tabs, carriage
  // returns, a row split over lines and decimal values.
  const std::string text =
      "#define t_width 16\r\n#define t_height 2\r\n#define t_x_hot 1\n\n"
      "static const unsigned char t_bits[] = { 0x01,\r\n\t0X80 ,0xff,\n 0 };\n";
  Decoded d = decode(text);
  ASSERT_EQ(d.status, 0);
  EXPECT_EQ(d.rows[0][0], 0x7F);
  EXPECT_EQ(d.rows[0][1], 0xFE);
  EXPECT_EQ(d.rows[1][0], 0x00);
  EXPECT_EQ(d.rows[1][1], 0xFF);
}

TEST(Xbm, MalformedFilesAreRefused) {
  struct Case {
    const char* what;
    std::string text;
  } cases[] = {
      {"no number", "#define t_width\n#define t_height 1\nstatic char t[] = {0x00};\n"},
      {"width 0", xbm("static char", 0, 1, "0x00")},
      {"a width of many digits", "#define a 99999999999999999999999\n#define b 1\nstatic char t[] = {0};\n"},
      {"no height line", "#define t_width 8\nstatic char t[] = {0x00};\n"},
      {"no array", "#define t_width 8\n#define t_height 1\n"},
      {"an int array", xbm("static int", 8, 1, "0x00")},
      {"a value missing", xbm("static char", 16, 1, "0x00")},
      {"a value that is no number", xbm("static char", 8, 1, "0xzz")},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(decode(c.text).status, IMG_ERR_HEADER);
  }
}

TEST(XbmWriter, WritesTheX11FormTwelveValuesALine) {
  // 20 pixels wide: three values a row; the 12th value of a line ends it.
  Image image(20, 5, 1);
  image.header.palette[1] = IMG_RGBQUAD{255, 255, 255, 0};
  for (Bytes& r : image.rows) r = {0xFF, 0xFF, 0xFF, 0};
  image.rows[0][0] = 0x7F;  // pixel 0 black
  image.rows[3][2] = 0xEF;  // pixel 19 black
  const std::string text =
      "#define untitled_width 20\n#define untitled_height 5\nstatic char untitled_bits[] = {\n"
      "    0x01, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x08,\n"
      "    0x00, 0x00, 0x00};\n";
  EXPECT_EQ(image.save(IMG_TYPE_XBM), text);
  // With palette white, black the set DIB bits are the black ones, and so the file's.
  image.header.palette[0] = IMG_RGBQUAD{255, 255, 255, 0};
  image.header.palette[1] = IMG_RGBQUAD{0, 0, 0, 0};
  for (Bytes& r : image.rows) r = {0, 0, 0, 0};
  image.rows[0][0] = 0x80;
  image.rows[3][2] = 0x10;
  EXPECT_EQ(image.save(IMG_TYPE_XBM), text) << "the same picture";
  Decoded back = decode(text);
  ASSERT_EQ(back.status, 0);
  EXPECT_EQ(back.rgb(0, 0), 0x000000u);
  EXPECT_EQ(back.rgb(1, 0), 0xFFFFFFu);
  EXPECT_EQ(back.rgb(19, 3), 0x000000u);
  Image eight(4, 1, 8);
  EXPECT_EQ(eight.save(IMG_TYPE_XBM), "error -21");
}

// ---- XPM

std::string xpm(const std::string& values, const std::vector<std::string>& colours, const std::vector<std::string>& rows,
                const std::string& declaration = "static char *t[] = {") {
  std::string s = "/* XPM */\n" + declaration + "\n\"" + values + "\",\n";
  for (const std::string& c : colours) s += "\"" + c + "\",\n";
  s += "/* pixels */\n";
  for (const std::string& r : rows) s += "\"" + r + "\",\n";
  return s + "};\n";
}

class Xpm : public ::testing::Test {
 protected:
  void TearDown() override { imgkit::xpm_colour_files_reset(); }
};

TEST_F(Xpm, ColourKeysTakeTheirTurns) {
  imgkit::xpm_set_colour_files({});
  struct Case {
    const char* line;
    uint32_t want;
  } cases[] = {
      {"a m #000000 c #FF0000", 0xFF0000},  // c over an earlier m
      {"a m #FFFFFF g #808080", 0x808080},  // g over m
      {"a g4 #404040 m #FFFFFF", 0x404040}, // m does not replace g4
      {"a c #00FF00 g #808080", 0x00FF00},  // nor g a c
      {"a s name c #0000FF", 0x0000FF},     // a symbolic name is skipped
      {"a\tc\t#123456789ABC", 0x12569A},    // 12 digits: the high byte of each level
      {"a c #F0A", 0xFF00AA},
      {"a c #12345", 0x000000},             // no length X knows
      {"a c None", 0x000000},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    Decoded d = decode(xpm("1 1 1 1", {c.line}, {"a"}));
    ASSERT_EQ(d.status, 0);
    EXPECT_EQ(d.rgb(0, 0), c.want);
  }
  EXPECT_EQ(decode(xpm("1 1 1 1", {"a c #000000 q #FFFFFF"}, {"a"})).status, IMG_ERR_HEADER) << "an unknown key";
}

TEST_F(Xpm, CodesAreExactlyCppCharactersSpacesIncluded) {
  // ImageMagick and ppmtoxpm use a space as a code character.
  Decoded d = decode(xpm("3 1 3 2", {"   c #FF0000", " . c #00FF00", ".  c #0000FF"}, {"   .. "}));
  ASSERT_EQ(d.status, 0);
  EXPECT_EQ(d.rgb(0, 0), 0xFF0000u);
  EXPECT_EQ(d.rgb(1, 0), 0x00FF00u);
  EXPECT_EQ(d.rgb(2, 0), 0x0000FFu);
}

TEST_F(Xpm, NamesComeFromTheColourDatabase) {
  testsupport::TempDir dir;
  const std::string db = dir.file("rgb.txt");
  testsupport::write_file(db, bytes_of("! a comment line, and the names out of order\n"
                                       "255 255   0\t\tyellow\n  0   0 255\t\tblue\n"
                                       "250 250 210\t\tlight goldenrod yellow\n"));
  const std::string text =
      xpm("4 1 4 1", {"a c blue", "b c Yellow", "c c LightGoldenrodYellow", "d c #FF0000"}, {"abcd"});
  imgkit::xpm_set_colour_files({dir.file("missing.txt"), db});
  Decoded d = decode(text);
  ASSERT_EQ(d.status, 0);
  EXPECT_EQ(d.rgb(0, 0), 0x0000FFu);
  EXPECT_EQ(d.rgb(1, 0), 0xFFFF00u) << "names match whatever their case";
  EXPECT_EQ(d.rgb(2, 0), 0xFAFAD2u) << "and their spaces";
  // Without a database every name reads as black; numbers still read.
  imgkit::xpm_set_colour_files({});
  d = decode(text);
  ASSERT_EQ(d.status, 0);
  EXPECT_EQ(d.rgb(0, 0), 0u);
  EXPECT_EQ(d.rgb(1, 0), 0u);
  EXPECT_EQ(d.rgb(3, 0), 0xFF0000u);
}

TEST_F(Xpm, ThePaletteIsTheSortedTableFilledOut) {
  // Colours listed out of code order: entry i is the i-th code in byte order.
  Decoded two = decode(xpm("2 1 2 1", {"b c #0000FF", "a c #FF0000"}, {"ab"}));
  ASSERT_EQ(two.status, 0);
  EXPECT_EQ(two.rows[0][0], 0);
  EXPECT_EQ(two.rows[0][1], 1);
  EXPECT_EQ(two.header.palette[1].rgbBlue, 255);
  EXPECT_EQ(two.header.palette[2].rgbRed, 255) << "entries repeat the table";
  EXPECT_EQ(two.header.palette[254].rgbRed, 0) << "two colours: 254 black";
  EXPECT_EQ(two.header.palette[255].rgbRed, 255) << "and 255 white";
  EXPECT_EQ(two.header.palette[255].rgbGreen, 255);
  std::vector<std::string> sixteen;
  for (int i = 0; i < 16; ++i) sixteen.push_back(std::string(1, static_cast<char>('A' + i)) + " c #0000" + (i < 10 ? "0" : "") + std::to_string(i * 6));
  Decoded d16 = decode(xpm("1 1 16 1", sixteen, {"P"}));
  ASSERT_EQ(d16.status, 0);
  EXPECT_EQ(d16.header.palette[240 + 5].rgbBlue, d16.header.palette[5].rgbBlue);
  EXPECT_EQ(d16.header.palette[255].rgbBlue, d16.header.palette[15].rgbBlue);
  Decoded three = decode(xpm("1 1 3 1", {"a c #010101", "b c #020202", "c c #030303"}, {"c"}));
  ASSERT_EQ(three.status, 0);
  EXPECT_EQ(three.header.palette[4].rgbRed, 2) << "entry 4 is entry 4 mod 3";
}

TEST_F(Xpm, MoreThan256ColoursReadAsTrueColour) {
  std::vector<std::string> colours;
  std::string row;
  for (int i = 0; i < 300; ++i) {
    char line[32];
    std::snprintf(line, sizeof line, "%c%c c #%02X%02X%02X", 'A' + i / 26, 'a' + i % 26, i % 256, i / 256, 7);
    colours.push_back(line);
    row += std::string(line, 2);
  }
  Decoded d = decode(xpm("300 1 300 2", colours, {row}));
  ASSERT_EQ(d.status, 0);
  EXPECT_EQ(d.header.bmi.biBitCount, 24);
  EXPECT_EQ(d.rgb(299, 0), static_cast<uint32_t>(43 << 16 | 1 << 8 | 7));
}

TEST_F(Xpm, WideAndShortRowsAndAnUnendedLastLine) {
  // 6000 pixels of two characters: a row of 12000 bytes, longer than the read block. The file
  // has no line feed at its end and its second row is short: the missing pixels take entry 0.
  std::string wide(12000, 'x');
  wide.replace(11998, 2, "yy");
  std::string text = "/* XPM */\nstatic char *t[] = {\n\"6000 2 2 2\",\n\"xx c #000000\",\n\"yy c #FFFFFF\",\n\"" +
                     wide + "\",\n\"yyyy\"};";
  Decoded d = decode(text);
  ASSERT_EQ(d.status, 0);
  ASSERT_EQ(d.rows.size(), 2u);
  EXPECT_EQ(d.rgb(5999, 0), 0xFFFFFFu);
  EXPECT_EQ(d.rgb(5998, 0), 0u);
  EXPECT_EQ(d.rgb(1, 1), 0xFFFFFFu);
  EXPECT_EQ(d.rgb(2, 1), 0u);
  EXPECT_EQ(d.rows[1][2], 0) << "the table's entry 0";
}

TEST_F(Xpm, MalformedFilesAreRefused) {
  struct Case {
    const char* what;
    std::string text;
    int want;
  } cases[] = {
      {"no colours", xpm("1 1 0 1", {}, {"a"}), IMG_ERR_HEADER},
      {"cpp 0", xpm("1 1 1 0", {"a c #000000"}, {"a"}), IMG_ERR_HEADER},
      {"cpp 33", xpm("1 1 1 33", {"a c #000000"}, {"a"}), IMG_ERR_HEADER},
      {"width 0", xpm("0 1 1 1", {"a c #000000"}, {"a"}), IMG_ERR_HEADER},
      {"a height of many digits", xpm("1 999999999999999999999 1 1", {"a c #000000"}, {"a"}), IMG_ERR_HEADER},
      {"second line", xpm("1 1 1 1", {"a c #000000"}, {"a"}, "static int *t[] = {"), IMG_ERR_HEADER},
      {"a colour line that is no string", "/* XPM */\nstatic char *t[] = {\n\"1 1 1 1\",\na c #000000\n", IMG_ERR_HEADER},
      {"a colour line shorter than its code", xpm("1 1 1 2", {"a"}, {"aa"}), IMG_ERR_HEADER},
      {"rows missing", "/* XPM */\nstatic char *t[] = {\n\"1 2 1 1\",\n\"a c #000000\",\n\"a\",\n", IMG_ERR_READ},
      {"a const declaration", xpm("1 1 1 1", {"a c #000000"}, {"a"}, "static const char *t[] = {"), 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(decode(c.text).status, c.want);
  }
}

TEST(XpmWriter, WritesItsTextAtOneOrTwoCharactersAPixel) {
  Image four(3, 2, 4);
  for (int i = 0; i < 16; ++i) four.header.palette[i] = IMG_RGBQUAD{static_cast<uint8_t>(i), 0x80, 0xFF, 0};
  four.rows[0][0] = 0x0F;
  four.rows[0][1] = 0x30;
  four.rows[1][0] = 0x21;
  four.rows[1][1] = 0x00;
  std::string text = four.save(IMG_TYPE_XPM);
  std::string expected =
      "/* XPM */\nstatic char *untitled[] = {\n/* width height ncolors cpp [x_hot] [y_hot] */\n\"3 2 16 1 -1 -1\",\n"
      "/* colors */\n";
  for (int i = 0; i < 16; ++i) {
    char line[40];
    std::snprintf(line, sizeof line, "\"%c\tc #FF80%02X\",\n", 94 + i, i);
    expected += line;
  }
  expected += "/* pixels */\n\"^ma\",\n\"`_^\"};\n";
  EXPECT_EQ(text, expected);

  Image eight(2, 1, 8);
  eight.rows[0][0] = 0;
  eight.rows[0][1] = 255;
  text = eight.save(IMG_TYPE_XPM);
  EXPECT_NE(text.find("\"2 1 256 2 -1 -1\",\n"), std::string::npos);
  EXPECT_NE(text.find("\"^^\tc #000000\",\n"), std::string::npos);
  EXPECT_NE(text.find("\"e}\tc #000000\",\n"), std::string::npos) << "entry 255: 94 + 7, 94 + 31";
  EXPECT_EQ(text.substr(text.size() - 9), "\"^^e}\"};\n");
  Image colour(2, 1, 24);
  EXPECT_EQ(colour.save(IMG_TYPE_XPM), "error -21");
}

TEST(XText, CutFilesAndSmallReads) {
  imgkit::xpm_set_colour_files({});
  const std::string files[] = {
      xbm("static char", 13, 3, "0x01, 0x10, 0xff, 0x00, 0x80, 0x7f"),
      xbm("static short", 13, 2, "0x0102, 0xf00f"),
      xpm("4 3 3 2", {"   c #FF0000", " . c #00FF00", ".  c #0000FF"}, {"  . .   ", ".  .    ", "        "}),
  };
  for (const std::string& f : files) {
    // A cut inside the last value or the last row still reads as text: the format fills it.
    EXPECT_TRUE(testsupport::truncation_sweep(bytes_of(f), true));
    EXPECT_TRUE(testsupport::slices_match_whole(bytes_of(f)));
  }
  imgkit::xpm_colour_files_reset();
}

}  // namespace
