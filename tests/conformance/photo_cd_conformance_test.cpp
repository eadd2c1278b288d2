// Photo CD packs written by ImageMagick (Base/16, Base/4 and Base). Its colour mapping is its
// own (a stronger saturation that mixes the channels), so the pixels are compared for
// structure: each channel of our decode must be an affine function of the source picture's
// channels, led by its own, and the three pages must agree when brought to one size.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "imgkit.h"
#include "support/conformance.h"
#include "support/test_support.h"

namespace {

using conformance::Picture;

// Gentle, independent waves in each channel, away from the ends of the range so that neither
// conversion clips, and a checkerboard step in green for edges.
Picture source_picture() {
  Picture p;
  p.width = 768;
  p.height = 512;
  p.channels = 3;
  p.pixels.resize(768 * 512 * 3);
  for (int y = 0; y < 512; ++y) {
    for (int x = 0; x < 768; ++x) {
      uint8_t* q = &p.pixels[(static_cast<size_t>(y) * 768 + x) * 3];
      q[0] = static_cast<uint8_t>(90 + 30 * std::sin(x / 37.0) + 15 * std::cos(y / 23.0));
      q[1] = static_cast<uint8_t>(90 + 30 * std::sin((x + y) / 41.0) + 10 * ((x / 64 + y / 64) % 2));
      q[2] = static_cast<uint8_t>(90 + 30 * std::cos(x / 29.0 - y / 31.0));
    }
  }
  return p;
}

// Mean of f x f blocks, per channel.
std::vector<double> shrink(const Picture& p, int f) {
  int w = p.width / f, h = p.height / f;
  std::vector<double> out(static_cast<size_t>(w) * h * 3, 0);
  for (int y = 0; y < h * f; ++y) {
    for (int x = 0; x < w * f; ++x) {
      for (int c = 0; c < 3; ++c) {
        out[(static_cast<size_t>(y / f) * w + x / f) * 3 + c] += p.pixels[(static_cast<size_t>(y) * p.width + x) * 3 + c];
      }
    }
  }
  for (double& v : out) v /= f * f;
  return out;
}

double correlation(const std::vector<double>& a, const std::vector<double>& b) {
  double n = static_cast<double>(a.size()), sa = 0, sb = 0, saa = 0, sbb = 0, sab = 0;
  for (size_t i = 0; i < a.size(); ++i) {
    sa += a[i], sb += b[i], saa += a[i] * a[i], sbb += b[i] * b[i], sab += a[i] * b[i];
  }
  return (n * sab - sa * sb) / std::sqrt((n * saa - sa * sa) * (n * sbb - sb * sb));
}

std::vector<double> channel(const std::vector<double>& rgb, int c) {
  std::vector<double> out(rgb.size() / 3);
  for (size_t i = 0; i < out.size(); ++i) out[i] = rgb[3 * i + c];
  return out;
}

// Least squares of y on (r, g, b, 1): the weights, by the normal equations.
std::vector<double> affine_fit(const std::vector<double>& rgb, const std::vector<double>& y) {
  double m[4][5] = {};
  for (size_t i = 0; i < y.size(); ++i) {
    double v[4] = {rgb[3 * i], rgb[3 * i + 1], rgb[3 * i + 2], 1};
    for (int r = 0; r < 4; ++r) {
      for (int c = 0; c < 4; ++c) m[r][c] += v[r] * v[c];
      m[r][4] += v[r] * y[i];
    }
  }
  for (int k = 0; k < 4; ++k) {
    for (int r = k + 1; r < 4; ++r) {
      double f = m[r][k] / m[k][k];
      for (int c = k; c < 5; ++c) m[r][c] -= f * m[k][c];
    }
  }
  std::vector<double> w(4);
  for (int k = 3; k >= 0; --k) {
    double s = m[k][4];
    for (int c = k + 1; c < 4; ++c) s -= m[k][c] * w[c];
    w[k] = s / m[k][k];
  }
  return w;
}

bool decode_page(const std::vector<uint8_t>& file, int page, Picture* out) {
  int h = IMG_decompress_bitmap_mem_len(file.data(), static_cast<uint32_t>(file.size()), page);
  if (h < 0) return false;
  bool ok = testsupport::picture_of_handle(h, out);
  IMG_delete_bitmap(h);
  return ok;
}

TEST(PhotoCdConformance, ImageMagickPagesHaveTheSourceStructure) {
  if (!conformance::have_tools("{im}")) GTEST_SKIP() << "ImageMagick is not installed";
  testsupport::TempDir dir;
  Picture source = source_picture();
  std::string file = conformance::tool_written("{im} {in} pcd:{out}", source, dir, "im.pcd");
  ASSERT_FALSE(file.empty());
  std::vector<uint8_t> bytes = testsupport::read_file(file);
  EXPECT_EQ(IMGLOW_get_filetype_mem_len(bytes.data(), static_cast<uint32_t>(bytes.size())), 39);

  Picture pages[3];
  for (int page = 0; page < 3; ++page) {
    ASSERT_TRUE(decode_page(bytes, page, &pages[page])) << "page " << page;
    ASSERT_EQ(pages[page].width, 768 >> page);
    ASSERT_EQ(pages[page].height, 512 >> page);
    std::vector<double> src = shrink(source, 1 << page), ours = shrink(pages[page], 1);
    for (int c = 0; c < 3; ++c) {
      std::vector<double> y = channel(ours, c), w = affine_fit(src, y), fit(y.size());
      for (size_t i = 0; i < y.size(); ++i) fit[i] = w[0] * src[3 * i] + w[1] * src[3 * i + 1] + w[2] * src[3 * i + 2] + w[3];
      EXPECT_GE(correlation(fit, y), 0.99) << "page " << page << " channel " << c;
      for (int other = 0; other < 3; ++other) {
        if (other != c) {
          EXPECT_GT(w[c], 2 * std::fabs(w[other])) << "page " << page << " channel " << c;
        }
      }
    }
  }
  // Base shrunk to the smaller pages' sizes agrees with them channel by channel.
  for (int page = 1; page < 3; ++page) {
    std::vector<double> big = shrink(pages[0], 1 << page), small = shrink(pages[page], 1);
    double mean = 0;
    for (size_t i = 0; i < big.size(); ++i) mean += std::fabs(big[i] - small[i]);
    mean /= static_cast<double>(big.size());
    EXPECT_LT(mean, 4.0) << "page " << page;
    for (int c = 0; c < 3; ++c) EXPECT_GE(correlation(channel(big, c), channel(small, c)), 0.99) << "page " << page;
  }
  // No residuals in these files: the higher pages are not there.
  EXPECT_EQ(IMG_decompress_bitmap_mem_len(bytes.data(), static_cast<uint32_t>(bytes.size()), 3), IMG_ERR_PAGE);
}

}  // namespace
