// Saves are transactions: a save that fails leaves an existing file as it was, whether the
// writer refuses the image before writing or stops half-way; a save that succeeds replaces the
// file that a link names and keeps its permissions.
#include <gtest/gtest.h>

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "support/dib_fixture.h"
#include "support/test_support.h"

namespace {

using testsupport::TestDib;

// The names come in directory order, not sorted, and a directory that cannot be opened gives an
// empty list, so the tests compare the count.
std::vector<std::string> names_in(const std::string& dir) {
  std::vector<std::string> names;
  if (DIR* d = opendir(dir.c_str())) {
    while (dirent* e = readdir(d)) {
      std::string n = e->d_name;
      if (n != "." && n != "..") names.push_back(n);
    }
    closedir(d);
  }
  return names;
}

int g_calls;
// Cancelling at the third call rather than the first lets the writer get under way, so the failure
// comes part-way through a save. The counter is global and has to be zeroed before use.
int cancel_third(int32_t, int32_t) { return ++g_calls == 3 ? -42 : 0; }

TEST(SaveTransaction, FailedSavesLeaveTheOldFileAndNoLitter) {
  testsupport::TempDir dir;
  TestDib tall(1, 70000, 8);  // beyond a JPEG frame's 16-bit height
  for (int i = 0; i < 256; ++i) tall.set_palette(i, uint8_t(i), uint8_t(i), uint8_t(i));
  TestDib wide((1 << 20) + 8, 1, 1);  // beyond the widest row a fax decoder takes
  TestDib small(16, 16, 24);
  int tall_h = tall.make_handle(), wide_h = wide.make_handle(), small_h = small.make_handle();
  ASSERT_GE(tall_h, 0);
  ASSERT_GE(wide_h, 0);
  ASSERT_GE(small_h, 0);
  struct Case {
    const char* what;
    const char* name;
    int handle, code;
    bool cancel;
    int result;
  } cases[] = {
      {"JPEG too tall", "a.jpg", tall_h, IMG_TYPE_JPEG, false, IMG_ERR_HEADER},
      {"TIFF JPEG too tall", "b.tif", tall_h, IMG_TYPE_TIFF_JPEG, false, IMG_ERR_HEADER},
      {"fax TIFF too wide", "c.tif", wide_h, IMG_TYPE_TIFF_G4, false, IMG_ERR_HEADER},
      {"raw fax too wide", "d.g3", wide_h, IMG_TYPE_RAW_G3, false, IMG_ERR_HEADER},
      {"cancelled bitmap", "e.bmp", small_h, IMG_TYPE_BMP, true, -42},
      {"cancelled PNG", "f.png", small_h, IMG_TYPE_PNG, true, -42},
      {"cancelled TIFF over a file that takes no page", "g.tif", small_h, IMG_TYPE_TIFF_LZW, true, -42},
  };
  const std::vector<uint8_t> old = {'o', 'l', 'd', ' ', 'b', 'y', 't', 'e', 's'};
  for (const Case& c : cases) {
    std::string path = dir.file(c.name);
    testsupport::write_file(path, old);
    g_calls = 0;
    // Cases refused for their size run without the callback. It is removed after the save, since
    // it would otherwise stay installed for the next case.
    if (c.cancel) IMG_set_statusbar(0, cancel_third, 1);
    EXPECT_EQ(IMG_save_bitmap(c.handle, path.c_str(), c.code), c.result) << c.what;
    IMG_set_statusbar(0, nullptr, 0);
    EXPECT_EQ(testsupport::read_file(path), old) << c.what;
    std::vector<std::string> names = names_in(dir.path());
    EXPECT_EQ(names.size(), 1u) << c.what << ": a temporary file was left behind";
    // Emptied again, so that a count of one in the next round still means the target and nothing
    // else.
    unlink(path.c_str());
  }
  for (int h : {tall_h, wide_h, small_h}) IMG_delete_bitmap(h);
}

TEST(SaveTransaction, ReplacedFilesKeepTheirModeAndLinks) {
  testsupport::TempDir dir;
  TestDib image(8, 8, 24);
  int h = image.make_handle();
  ASSERT_GE(h, 0);
  std::string file = dir.file("real.bmp"), link = dir.file("link.bmp");
  testsupport::write_file(file, {1, 2, 3});
  ASSERT_EQ(chmod(file.c_str(), 0640), 0);
  // The link's target is relative, so it is resolved from the link's own directory and names the
  // file written above.
  ASSERT_EQ(symlink("real.bmp", link.c_str()), 0);

  ASSERT_EQ(IMG_save_bitmap(h, link.c_str(), IMG_TYPE_BMP), 0);
  struct stat st {};
  // lstat looks at the link itself and would show a regular file had the save replaced it; the
  // stat below follows the link to real.bmp.
  ASSERT_EQ(lstat(link.c_str(), &st), 0);
  EXPECT_TRUE(S_ISLNK(st.st_mode)) << "the link is kept";
  ASSERT_EQ(stat(file.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0640u);
  EXPECT_GT(testsupport::read_file(file).size(), 3u) << "the file the link names is the one written";
  // The two names are real.bmp and link.bmp; a third would be a leftover temporary file.
  EXPECT_EQ(names_in(dir.path()).size(), 2u);

  // A new file gets what an ordinary create gives.
  mode_t mask = umask(022);
  std::string fresh = dir.file("fresh.bmp");
  ASSERT_EQ(IMG_save_bitmap(h, fresh.c_str(), IMG_TYPE_BMP), 0);
  umask(mask);
  ASSERT_EQ(stat(fresh.c_str(), &st), 0);
  // 0666 with the umask bits 022 removed leaves 0644. A mode of 0600, which mkstemp gives its
  // files, would fail here.
  EXPECT_EQ(st.st_mode & 07777, 0644u);

  // A device is written as it is, never replaced by a file.
  if (stat("/dev/null", &st) == 0 && S_ISCHR(st.st_mode) && access("/dev/null", W_OK) == 0) {
    EXPECT_EQ(IMG_save_bitmap(h, "/dev/null", IMG_TYPE_BMP), 0);
    // Looked up afresh after the save: a file renamed over the device's name would show up here as
    // a regular file.
    ASSERT_EQ(stat("/dev/null", &st), 0);
    EXPECT_TRUE(S_ISCHR(st.st_mode));
  }
  IMG_delete_bitmap(h);
}

TEST(SaveTransaction, AnUnwritableDirectoryIsACreateError) {
  if (geteuid() == 0) GTEST_SKIP() << "root writes into any directory";
  testsupport::TempDir dir;
  TestDib image(8, 8, 24);
  int h = image.make_handle();
  ASSERT_GE(h, 0);
  std::string sub = dir.file("ro");
  // Mode 0555 has no write bit, so neither the target nor a temporary file beside it can be
  // created.
  ASSERT_EQ(mkdir(sub.c_str(), 0555), 0);
  EXPECT_EQ(IMG_save_bitmap(h, (sub + "/x.bmp").c_str(), IMG_TYPE_BMP), IMG_ERR_CREATE);
  chmod(sub.c_str(), 0755);
  IMG_delete_bitmap(h);
}

}  // namespace
