// GIF images as pages: the count, and each page composed on the logical screen as
// ImageMagick's -coalesce composes it, on Pillow's test GIFs (transparency, disposal methods,
// frames smaller than the screen and offset in it) and on files gifbuild writes to order.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>

#include "imgkit.h"
#include "imgkit_platform.h"
#include "support/test_support.h"

namespace {

using testsupport::Picture;
using testsupport::TempDir;

bool have_imagemagick() { return testsupport::have_program("convert-im6.q16"); }

// ImageMagick's pages: colours, and where each page is opaque (its transparent areas keep
// whatever colours were last there, which no viewer shows).
struct Coalesced {
  std::vector<Picture> colours, alpha;
};

bool coalesce(const std::string& gif, const std::string& dir, Coalesced* out) {
  std::string command = "cd '" + dir + "' && rm -f c-*.ppm a-*.pgm && convert-im6.q16 '" + gif +
                        "' -coalesce -alpha off c-%d.ppm 2>/dev/null && convert-im6.q16 '" + gif +
                        "' -coalesce -alpha extract a-%d.pgm 2>/dev/null";
  if (testsupport::run(command) != 0) return false;
  for (int k = 0;; ++k) {
    Picture c, a;
    if (!testsupport::read_pnm(dir + "/c-" + std::to_string(k) + ".ppm", &c)) break;
    if (!testsupport::read_pnm(dir + "/a-" + std::to_string(k) + ".pgm", &a)) return false;
    out->colours.push_back(c);
    out->alpha.push_back(a);
  }
  return !out->colours.empty();
}

bool decode_page(const std::string& gif, int page, Picture* out, int* rc) {
  int fd = plat_file_open(gif.c_str(), PLAT_OF_READ);
  if (fd < 0) return false;
  int handle = IMG_decompress_bitmap_fd(fd, 0, page);
  plat_file_close(fd);
  *rc = handle;
  if (handle < 0) return false;
  bool ok = testsupport::picture_of_handle(handle, out);
  IMG_delete_bitmap(handle);
  return ok;
}

// Every page against ImageMagick's, wherever its page is opaque; the page after the last
// is -11. Returns the count of pages compared.
int compare_pages(const std::string& gif, const std::string& dir) {
  Coalesced theirs;
  if (!coalesce(gif, dir, &theirs)) return 0;
  const int pages = IMGLOW_get_pages(gif.c_str());
  EXPECT_EQ(pages, static_cast<int>(theirs.colours.size()));
  for (int k = 0; k < pages && k < static_cast<int>(theirs.colours.size()); ++k) {
    SCOPED_TRACE("page " + std::to_string(k));
    Picture ours;
    int rc = 0;
    if (!decode_page(gif, k, &ours, &rc)) {
      ADD_FAILURE() << "decode: " << rc;
      return 0;
    }
    const Picture& colours = theirs.colours[static_cast<size_t>(k)];
    const Picture& alpha = theirs.alpha[static_cast<size_t>(k)];
    EXPECT_EQ(ours.width, colours.width);
    EXPECT_EQ(ours.height, colours.height);
    if (ours.width != colours.width || ours.height != colours.height) return 0;
    int differing = 0;
    for (size_t i = 0; i < size_t(ours.width) * size_t(ours.height); ++i) {
      if (alpha.pixels[i] == 0) continue;
      if (std::memcmp(&ours.pixels[3 * i], &colours.pixels[3 * i], 3) != 0) ++differing;
    }
    EXPECT_EQ(differing, 0);
  }
  Picture none;
  int rc = 0;
  EXPECT_FALSE(decode_page(gif, pages, &none, &rc));
  EXPECT_EQ(rc, IMG_ERR_PAGE);
  return pages;
}

TEST(GifPages, PillowFilesComposeAsImageMagickComposesThem) {
  std::string corpus = testsupport::corpus_dir();
  if (corpus.empty() || !std::filesystem::is_directory(corpus + "/pillow")) GTEST_SKIP() << "no corpus";
  if (!have_imagemagick()) GTEST_SKIP() << "ImageMagick missing";
  TempDir dir;
  int files = 0, multi = 0;
  for (const auto& entry : std::filesystem::directory_iterator(corpus + "/pillow")) {
    if (entry.path().extension() != ".gif") continue;
    SCOPED_TRACE(entry.path().filename().string());
    int pages = compare_pages(entry.path().string(), dir.path());
    files += pages > 0;
    multi += pages > 1;
  }
  EXPECT_GT(files, 10);
  EXPECT_GT(multi, 3);
}

// Each disposal method, transparency, a frame offset inside the screen, a later frame that
// overlaps the screen's edge and one with a colour table of its own.
TEST(GifPages, DisposalMethodsComposeAsImageMagickComposesThem) {
  if (!testsupport::have_program("gifbuild") || !have_imagemagick()) GTEST_SKIP() << "gifbuild or ImageMagick missing";
  const char* text = R"(screen width 9
screen height 7
screen colors 4
screen background 2
pixel aspect byte 0
screen map
	rgb 010 010 010 is 0
	rgb 200 000 000 is 1
	rgb 000 200 000 is 2
	rgb 000 000 200 is 3
end
graphics control
	disposal mode 2
	transparent index 0
end
image
image left 1
image top 1
image bits 4 by 3
0113
1031
3110
graphics control
	disposal mode 3
	transparent index 0
end
image
image left 3
image top 2
image bits 3 by 3
101
333
010
graphics control
	disposal mode 1
end
image
image left 7
image top 5
image bits 3 by 3
313
131
313
image
image left 0
image top 0
image map
	rgb 255 255 000 is 0
	rgb 000 255 255 is 1
end
image bits 2 by 2
01
10
)";
  TempDir dir;
  const std::string source = dir.file("frames.txt"), gif = dir.file("frames.gif");
  std::ofstream(source) << text;
  ASSERT_EQ(testsupport::run("gifbuild '" + source + "' > '" + gif + "' 2>/dev/null"), 0);
  EXPECT_EQ(compare_pages(gif, dir.path()), 4);
}

}  // namespace
