// `imgkit view` on a virtual X server: keys sent with xdotool, the screen read back with xwd,
// the pixels shown checked against the pictures the file holds, at 1:1, zoomed, scrolled and on
// the next page. Every wait has a deadline; without the X tools the test skips.
#include <gtest/gtest.h>

#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>
#include <thread>

#include "imgkit.h"
#include "support/dib_fixture.h"
#include "support/test_support.h"
#include "support/tool_runner.h"

namespace {

using testsupport::Picture;
using testsupport::TempDir;
using testsupport::TestDib;

constexpr const char* kMagick = "convert-im6.q16";

std::string viewer_path() {
  std::string tool = IMGKIT_TOOL_PATH;
  return tool.substr(0, tool.rfind('/') + 1) + "imgkit-view";
}

// Output of a shell command (standard output only), trailing newline dropped.
std::string capture(const std::string& command) {
  std::string text;
  if (FILE* p = popen(command.c_str(), "r")) {
    char buffer[4096];
    size_t n;
    while ((n = fread(buffer, 1, sizeof buffer, p)) > 0) text.append(buffer, n);
    pclose(p);
  }
  while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
  return text;
}

bool wait_until(const std::function<bool()>& done, double seconds = 10) {
  auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(static_cast<int>(seconds * 1000));
  while (std::chrono::steady_clock::now() < end) {
    if (done()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  return done();
}

long read_pid(const std::string& path) {
  auto bytes = testsupport::read_file(path);
  return std::strtol(std::string(bytes.begin(), bytes.end()).c_str(), nullptr, 10);
}

// An X server of its own on a free display, ended with the test.
class VirtualDisplay {
 public:
  explicit VirtualDisplay(const TempDir& dir) : dir_(dir) {
    testsupport::run("(Xvfb -displayfd 3 -screen 0 640x480x24 -nolisten tcp 3>'" + dir.file("display") +
                     "' >/dev/null 2>&1 & echo $! >'" + dir.file("xvfb.pid") + "')");
    pid_ = read_pid(dir.file("xvfb.pid"));
    wait_until([&] { return !capture("cat '" + dir.file("display") + "' 2>/dev/null").empty(); });
    std::string n = capture("cat '" + dir.file("display") + "' 2>/dev/null");
    if (!n.empty()) name_ = ":" + n;
  }
  ~VirtualDisplay() {
    if (pid_ > 0) kill(static_cast<pid_t>(pid_), SIGTERM);
  }
  const std::string& name() const { return name_; }
  std::string env() const { return "DISPLAY=" + name_ + " "; }

 private:
  const TempDir& dir_;
  long pid_ = 0;
  std::string name_;
};

// Two pages in which every pixel differs from every other, in one TIFF file.
uint32_t page_colour(int page, int x, int y) {
  if (page == 0) return testsupport::rgb(x & 255, y, 40 + (x >> 8) * 100);
  return testsupport::rgb(255 - (x & 255), 199 - y, 200);
}

TestDib page_dib(int page, int w, int h) {
  TestDib d(w, h, 24);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) d.set(x, y, page_colour(page, x, y));
  return d;
}

uint32_t shown(const Picture& p, int x, int y) {
  const uint8_t* px = &p.pixels[(static_cast<size_t>(y) * p.width + x) * 3];
  return testsupport::rgb(px[0], px[1], px[2]);
}

class ViewTool : public ::testing::Test {
 protected:
  void TearDown() override {
    if (viewer_pid_ > 0) kill(static_cast<pid_t>(viewer_pid_), SIGTERM);
  }
  long viewer_pid_ = 0;
};

TEST_F(ViewTool, ShowsTheFileAtOneToOneZoomedScrolledAndPaged) {
  for (const char* program : {"Xvfb", "xdotool", "xwd", kMagick, "timeout"}) {
    if (!testsupport::have_program(program)) GTEST_SKIP() << program << " is not installed";
  }
  if (access(viewer_path().c_str(), X_OK) != 0) GTEST_SKIP() << "the viewer is not built (no Xlib development files)";
  TempDir dir;
  const int W = 300, H = 200;
  for (int page = 0; page < 2; ++page) {
    TestDib d = page_dib(page, W, H);
    int h = d.make_handle();
    ASSERT_EQ(IMG_save_bitmap(h, dir.file("page" + std::to_string(page) + ".bmp").c_str(), IMG_TYPE_BMP), 0);
    IMG_delete_bitmap(h);
  }
  const std::string file = dir.file("two.tif");
  ASSERT_EQ(testsupport::run(std::string(kMagick) + " '" + dir.file("page0.bmp") + "' '" + dir.file("page1.bmp") +
                             "' -compress none '" + file + "'"),
            0);
  ASSERT_EQ(IMGLOW_get_pages(file.c_str()), 2);

  VirtualDisplay x(dir);
  ASSERT_FALSE(x.name().empty()) << "Xvfb did not start";
  testsupport::run("(" + x.env() + "timeout 120 '" + IMGKIT_TOOL_PATH + "' view '" + file + "' >'" + dir.file("view.out") +
                   "' 2>&1; echo $? >'" + dir.file("view.status") + "') & echo $! >'" + dir.file("view.pid") + "'");
  viewer_pid_ = read_pid(dir.file("view.pid"));
  const std::string window = capture(x.env() + "timeout 15 xdotool search --sync --name '^imgkit-view: '");
  ASSERT_FALSE(window.empty()) << "no viewer window; it said: " << capture("cat '" + dir.file("view.out") + "'");
  const std::string id = window.substr(0, window.find('\n'));
  auto title = [&] { return capture(x.env() + "timeout 5 xdotool getwindowname " + id); };
  auto keys = [&](const std::string& k) { testsupport::run(x.env() + "timeout 5 xdotool key --window " + id + " " + k + " 2>/dev/null"); };
  EXPECT_EQ(capture(x.env() + "timeout 5 xdotool getwindowgeometry --shell " + id + " | grep -E '^(X|Y)=' | tr '\\n' ' '"),
            "X=0 Y=0 ");

  Picture screen;
  auto grab = [&] {
    const std::string xwd = dir.file("screen.xwd"), ppm = dir.file("screen.ppm");
    return testsupport::run(x.env() + "timeout 10 xwd -root -silent >'" + xwd + "' && timeout 10 " + kMagick + " xwd:'" +
                            xwd + "' '" + ppm + "'") == 0 &&
           testsupport::read_pnm(ppm, &screen) && screen.channels == 3;
  };
  // Every pixel of the client area shows page `page` at `scale` from (cx, cy).
  auto view_is = [&](int page, int scale, int cx, int cy, int cw, int ch) {
    for (int y = 0; y < ch; ++y)
      for (int xx = 0; xx < cw; ++xx)
        if (shown(screen, xx, y) != page_colour(page, cx + xx / scale, cy + y / scale)) return false;
    return true;
  };

  // Opened fitted: the window is the image's size, so one image pixel per screen pixel.
  EXPECT_TRUE(wait_until([&] { return grab() && view_is(0, 1, 0, 0, W, H); })) << title();
  EXPECT_NE(title().find("[page 1/2] 100%"), std::string::npos) << title();

  // 150 %, then 200 %: both bars show, the view keeps its centre.
  keys("plus plus");
  ASSERT_TRUE(wait_until([&] { return title().find(" 200%") != std::string::npos; })) << title();
  const int cw = W - 16, ch = H - 16;
  int cx = -1, cy = -1;
  auto origin = [&] {
    uint32_t p = shown(screen, 0, 0);
    cx = static_cast<int>((p >> 16) + ((p & 255) - 40) / 100 * 256);
    cy = static_cast<int>((p >> 8) & 255);
  };
  EXPECT_TRUE(wait_until([&] {
    if (!grab()) return false;
    origin();
    return view_is(0, 2, cx, cy, cw, ch);
  }));
  EXPECT_NEAR(cx + cw / 4, W / 2, 2);
  EXPECT_NEAR(cy + ch / 4, H / 2, 2);

  // A line to the right (a sixteenth of the range, 9 pixels) and one down (6): the strips the
  // scrolls expose are painted alone, and the whole view is right.
  const int right = cx + (W - cw / 2) / 16, down = cy + (H - ch / 2) / 16;
  keys("Right");
  EXPECT_TRUE(wait_until([&] { return grab() && view_is(0, 2, right, cy, cw, ch); }));
  keys("Down");
  EXPECT_TRUE(wait_until([&] { return grab() && view_is(0, 2, right, down, cw, ch); }));

  // The next page opens fitted, and 1 shows it at 1:1 again.
  keys("Next");
  ASSERT_TRUE(wait_until([&] { return title().find("[page 2/2]") != std::string::npos; })) << title();
  EXPECT_TRUE(wait_until([&] { return grab() && view_is(1, 1, 0, 0, W, H); }));

  keys("q");
  EXPECT_TRUE(wait_until([&] { return !capture("cat '" + dir.file("view.status") + "' 2>/dev/null").empty(); }));
  EXPECT_EQ(capture("cat '" + dir.file("view.status") + "' 2>/dev/null"), "0");
  viewer_pid_ = 0;
}

TEST_F(ViewTool, WithoutADisplayItSaysSoAndExitsTwo) {
  if (access(viewer_path().c_str(), X_OK) != 0) GTEST_SKIP() << "the viewer is not built (no Xlib development files)";
  TempDir dir;
  TestDib d = page_dib(0, 4, 4);
  int h = d.make_handle();
  ASSERT_EQ(IMG_save_bitmap(h, dir.file("a.bmp").c_str(), IMG_TYPE_BMP), 0);
  IMG_delete_bitmap(h);
  auto r = testsupport::run_in("env -u DISPLAY timeout 20 \"$IMGKIT\" view '" + dir.file("a.bmp") + "'", dir);
  EXPECT_EQ(r.status, 2);
  EXPECT_NE(r.err.find("cannot open the X display"), std::string::npos) << r.err;
  r = testsupport::run_imgkit("view", dir);
  EXPECT_EQ(r.status, 2);
}

}  // namespace
