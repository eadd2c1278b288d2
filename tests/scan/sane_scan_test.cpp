// Acquisition from SANE's test device through the SANE source, checked against scanimage
// reading the same device with the same options.
#include <dlfcn.h>

#include <cstdlib>
#include <cstring>
#include <string>

#include <gtest/gtest.h>

#include "scan_fixture.h"
#include "support/address_limit.h"
#include "support/tool_runner.h"

namespace {

using ListFn = int (*)(void (*)(const char*, const char*, const char*, const char*, void*), void*);

// SANE reads its configuration from here: dll.conf names only the test backend.
std::string sane_config() { return std::string(IMGKIT_SOURCE_DIR) + "/tests/scan/fixtures/sane"; }

// Each further sheet's start makes the test backend cancel the reader thread of the sheet before,
// which under the sanitizer's runtime can leave the loader's lock taken: the next thread never
// starts (seen once: the tool waiting in pthread_create). The feeder runs in the plain build.
constexpr const char* kFeederUnderSanitizer =
    "the test backend cancels each sheet's reader thread, which can hang the sanitizer's runtime";

class SaneTest : public ::testing::Test {
 protected:
  void SetUp() override {
    setenv("SANE_CONFIG_DIR", sane_config().c_str(), 1);
    unsetenv("IMGKIT_SANE_DEVICE");
    if (access((scantest::build_dir() + "/sources/sane.so").c_str(), F_OK) != 0) {
      GTEST_SKIP() << "the SANE source was not built (libsane-dev missing)";
    }
    void* module = dlopen((scantest::build_dir() + "/sources/sane.so").c_str(), RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(module, nullptr) << dlerror();
    auto list = reinterpret_cast<ListFn>(dlsym(module, "sane_source_list"));
    ASSERT_NE(list, nullptr);
    int devices = list(nullptr, nullptr);
    dlclose(module);
    if (devices <= 0) GTEST_SKIP() << "SANE's test backend is not installed (libsane1 without libsane-test)";
  }
  scantest::SystemDir dir_{"sources/sane.so"};
};

void set_caps(uint32_t bits, double right, double bottom, uint32_t dpi) {
  IMG_SCAN_SETTINGS s{};
  s.bits = bits;
  s.left = 0;
  s.top = 0;
  s.right = right;
  s.bottom = bottom;
  s.x_dpi = s.y_dpi = dpi;
  ASSERT_EQ(IMG_scan_set_caps(&s), 0);
}

TEST_F(SaneTest, AcquiresTheFrameAtTheResolutionInEveryMode) {
  struct Case {
    uint32_t bits;
    const char* mode;  // scanimage's name for it
    int depth;
  };
  // The test device has no lineart mode: black and white is grey at depth 1 there.
  const Case cases[] = {{24, "Color", 8}, {8, "Gray", 8}, {1, "Gray", 1}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.mode);
    // One inch by half an inch at 40 dpi: 40 x 20 pixels.
    set_caps(c.bits, 1.0, 0.5, 40);
    int handle = IMG_scan_acquire(1, 0);
    ASSERT_GE(handle, 0) << IMG_error_string(handle);
    int32_t w = 0, h = 0, bits = 0;
    ASSERT_GE(IMG_bitmap_info(handle, &w, &h, &bits), 0);
    // Frame x resolution, as the device counts it (the test device gives 39 pixels for 25.4 mm
    // at 40 dpi, for scanimage too); the peer below holds it to the pixel.
    EXPECT_NEAR(w, 40, 1);
    EXPECT_EQ(h, 20);
    EXPECT_EQ(bits, static_cast<int32_t>(c.bits));
    testsupport::Picture ours;
    ASSERT_TRUE(testsupport::picture_of_handle(handle, &ours));
    IMG_delete_bitmap(handle);

    if (!testsupport::have_program("scanimage")) {
      std::printf("scanimage missing (sane-utils): pixels not compared\n");
      continue;
    }
    testsupport::TempDir tmp;
    std::string pnm = tmp.file("peer.pnm");
    std::string cmd = "SANE_CONFIG_DIR='" + sane_config() + "' scanimage -d test --format=pnm --mode " + c.mode +
                      " --depth " + std::to_string(c.depth) +
                      " --resolution 40 -l 0 -t 0 -x 25.4 -y 12.7 > '" + pnm + "' 2>/dev/null";
    ASSERT_EQ(testsupport::run(cmd), 0);
    testsupport::Picture peer;
    ASSERT_TRUE(testsupport::read_pnm(pnm, &peer));
    peer = testsupport::as_rgb(peer);
    ASSERT_EQ(peer.width, ours.width);
    ASSERT_EQ(peer.height, ours.height);
    EXPECT_EQ(peer.pixels, ours.pixels);
    // The test picture is not one colour: the comparison sees the rows' order and the channels.
    bool varied = false;
    for (size_t i = 3; i < ours.pixels.size(); ++i) varied |= ours.pixels[i] != ours.pixels[0];
    EXPECT_TRUE(varied);
  }
}

TEST_F(SaneTest, PagesComeFromTheFeederUntilItIsEmpty) {
  if (testsupport::kAddressSanitizer) GTEST_SKIP() << kFeederUnderSanitizer;
  // The test device's feeder holds 10 sheets.
  set_caps(8, 0.5, 0.5, 20);
  std::string target = dir_.file("scan.tif");
  ASSERT_GE(IMG_scan_pages(1, target.c_str(), IMG_TYPE_TIFF, 0), 0);
  EXPECT_EQ(IMGLOW_get_pages(target.c_str()), 10);
}

TEST_F(SaneTest, UnknownDeviceRefusesToOpen) {
  setenv("IMGKIT_SANE_DEVICE", "test:no-such-device", 1);
  EXPECT_EQ(IMG_scan_acquire(1, 0), IMG_ERR_SCAN_SOURCE);
  unsetenv("IMGKIT_SANE_DEVICE");
}

}  // namespace

namespace {

TEST_F(SaneTest, ScanCommandWritesEverySheetIntoAMultiPageTiff) {
  if (testsupport::kAddressSanitizer) GTEST_SKIP() << kFeederUnderSanitizer;
  testsupport::TempDir tmp;
  std::string env = "SANE_CONFIG_DIR='" + sane_config() + "' IMGKIT_SYSTEM_DIR='" + scantest::build_dir() + "' ";
  testsupport::ToolResult listed = testsupport::run_in(env + "\"$IMGKIT\" scan --list", tmp);
  ASSERT_EQ(listed.status, 0) << listed.err;
  EXPECT_NE(listed.out.find("test:0\t"), std::string::npos) << listed.out;

  std::string out = tmp.file("pages.tif");
  testsupport::ToolResult r =
      testsupport::run_in(env + "\"$IMGKIT\" scan '" + out + "' --pages --dpi 5 --mode mono --device test:0", tmp);
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(IMGLOW_get_pages(out.c_str()), 10);
  IMG_BITMAPINFOHEADER h{};
  ASSERT_EQ(IMGLOW_get_fileinfo(out.c_str(), &h), 0);
  EXPECT_EQ(h.biBitCount, 1);

  testsupport::ToolResult bad = testsupport::run_in(env + "\"$IMGKIT\" scan '" + out + "' --device test:9", tmp);
  EXPECT_EQ(bad.status, 1);
  EXPECT_NE(bad.err.find("(-16)"), std::string::npos) << bad.err;
}

}  // namespace

#if defined(__SANITIZE_ADDRESS__)
// SANE's test backend keeps what it allocates for its devices until the process ends.
extern "C" const char* __lsan_default_suppressions() { return "leak:libsane\n"; }
#endif
