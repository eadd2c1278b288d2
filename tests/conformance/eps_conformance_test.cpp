// EPS against independent programs: ImageMagick's binary EPS files decode to their TIFF
// previews' pixels as tifftopnm reads them, and the EPS files the imgkit tool writes, at every
// depth, render in Ghostscript to the image's pixels.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/conformance.h"
#include "support/test_support.h"
#include "support/tool_runner.h"

namespace {

using conformance::Picture;
using Bytes = std::vector<uint8_t>;

uint32_t le32(const Bytes& b, size_t at) {
  return b[at] | b[at + 1] << 8 | b[at + 2] << 16 | static_cast<uint32_t>(b[at + 3]) << 24;
}

TEST(EpsConformance, ImageMagickPreviewsDecodeAsTifftopnmReadsThem) {
  if (conformance::imagemagick().empty() || !testsupport::have_program("tifftopnm"))
    GTEST_SKIP() << "ImageMagick or netpbm is not installed";
  struct Variant {
    const char* name;
    int colours;
    const char* writer;
  } variants[] = {
      {"ept2, two colours", 2, "{im} {in} ept2:{out}"},
      {"ept2, 16 colours", 16, "{im} {in} ept2:{out}"},
      {"ept2, gradient", 0, "{im} {in} ept2:{out}"},
      {"ept2, 200 colours", 200, "{im} {in} ept2:{out}"},
      {"ept2, grey", 0, "{im} {in} -colorspace Gray ept2:{out}"},
  };
  for (const Variant& v : variants) {
    SCOPED_TRACE(v.name);
    testsupport::TempDir dir;
    std::string eps = conformance::tool_written(v.writer, conformance::make_picture(37, 23, v.colours), dir, "im.eps");
    ASSERT_FALSE(eps.empty());
    Bytes file = testsupport::read_file(eps);
    ASSERT_GE(file.size(), 30u);
    const uint32_t at = le32(file, 20), length = le32(file, 24);
    ASSERT_GT(at, 0u) << "ImageMagick wrote no TIFF preview";
    ASSERT_LE(uint64_t{at} + length, file.size());
    testsupport::write_file(dir.file("preview.tif"), Bytes(file.begin() + at, file.begin() + at + length));
    Picture ours, theirs;
    ASSERT_GE(conformance::imgkit_decode(eps, &ours), 0);
    ASSERT_TRUE(conformance::tool_decode("tifftopnm {in} > {out} 2>/dev/null", dir.file("preview.tif"), &theirs));
    EXPECT_TRUE(conformance::same_within(theirs, ours, 0, "tifftopnm"));
  }
}

// Ghostscript's rendering of an EPS file at 300 dpi, sampled at the centre of each image
// pixel. The program draws its picture 2400 device pixels wide with its top edge 10.75 inches
// above the page's bottom and its left edge a quarter inch in, whatever the paper size.
bool render(const std::string& eps, int width, int height, const testsupport::TempDir& dir, Picture* out) {
  std::string page = dir.file("page.ppm");
  if (testsupport::run("gs -q -dSAFER -dBATCH -dNOPAUSE -sDEVICE=ppmraw -r300 -sOutputFile='" + page + "' '" + eps +
                       "' > /dev/null 2>&1") != 0) {
    return false;
  }
  Picture rendered;
  if (!testsupport::read_pnm(page, &rendered)) return false;
  rendered = testsupport::as_rgb(rendered);
  const double scale = 2400.0 / width;
  const int left = 75, top = rendered.height - 3225;
  out->width = width;
  out->height = height;
  out->channels = 3;
  out->pixels.clear();
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x) {
      const int dx = left + static_cast<int>((x + 0.5) * scale), dy = top + static_cast<int>((y + 0.5) * scale);
      if (dx >= rendered.width || dy < 0 || dy >= rendered.height) return false;
      const uint8_t* p = rendered.pixels.data() + 3 * (static_cast<size_t>(dy) * rendered.width + dx);
      out->pixels.insert(out->pixels.end(), p, p + 3);
    }
  }
  return true;
}

TEST(EpsConformance, TheToolsEpsFilesRenderInGhostscriptAtEveryDepth) {
  if (!testsupport::have_program("gs") || !testsupport::have_program("cjpeg"))
    GTEST_SKIP() << "Ghostscript or cjpeg is not installed";
  constexpr int kWidth = 37, kHeight = 23;  // an odd width: 4-bit rows end in half a byte
  testsupport::TempDir dir;
  ASSERT_TRUE(conformance::write_ppm(dir.file("photo.ppm"), conformance::make_picture(kWidth, kHeight, 0)));
  ASSERT_EQ(testsupport::run("cjpeg '" + dir.file("photo.ppm") + "' > '" + dir.file("photo.jpg") + "'"), 0);
  struct Depth {
    int bits;
    const char* options;
    int tolerance;
  } depths[] = {{1, " --mono diffusion", 0}, {4, " --colors 16", 2}, {8, " --colors 256", 2}, {24, "", 2}};
  for (const Depth& d : depths) {
    SCOPED_TRACE(d.bits);
    // The same conversion to a BMP gives the pixels the EPS file must show.
    for (const char* out : {"out.eps", "out.bmp"}) {
      testsupport::ToolResult r = testsupport::run_imgkit(
          "convert '" + dir.file("photo.jpg") + "' '" + dir.file(out) + "'" + d.options, dir);
      ASSERT_EQ(r.status, 0) << r.err;
    }
    Picture expected, shown;
    int bits = 0;
    ASSERT_GE(conformance::imgkit_decode(dir.file("out.bmp"), &expected, &bits), 0);
    ASSERT_EQ(bits, d.bits);
    ASSERT_TRUE(render(dir.file("out.eps"), kWidth, kHeight, dir, &shown)) << "Ghostscript cannot render it";
    EXPECT_TRUE(conformance::same_within(expected, shown, d.tolerance, "Ghostscript"));
  }
}

}  // namespace
