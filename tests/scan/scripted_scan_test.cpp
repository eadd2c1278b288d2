// Acquisition against the scripted source: what is sent, in which order, with which data, and
// how every way a transfer can end comes back to a closed source and a closed manager.
#include <dirent.h>
#include <dlfcn.h>

#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "scan/twain.h"
#include "scan_fixture.h"
#include "scanning/scripted_source.h"

using namespace twain;

namespace {

// No window is made for this number. The tests only follow it into the parent handle given to the
// source and post their own message with it.
constexpr int32_t kWindow = 77;

// The scripted source, loaded by the test so that its script and record can be reached.
class ScriptedTest : public ::testing::Test {
 protected:
  // Opening the file a second time in one process gives the same loaded object, so a script set
  // through these pointers is the one an acquisition from this path runs on. Holding module_ until
  // TearDown also keeps the record readable after the library has let go of the source.
  void SetUp() override {
    module_ = dlopen(dir_.source_path().c_str(), RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(module_, nullptr) << dlerror();
    set_ = reinterpret_cast<ScriptedSetFn>(dlsym(module_, "scripted_set"));
    count_ = reinterpret_cast<ScriptedCountFn>(dlsym(module_, "scripted_calls"));
    call_ = reinterpret_cast<ScriptedCallFn>(dlsym(module_, "scripted_call"));
    state_ = reinterpret_cast<ScriptedStateFn>(dlsym(module_, "scripted_state"));
    runaway_ = reinterpret_cast<ScriptedStateFn>(dlsym(module_, "scripted_runaway"));
    ASSERT_TRUE(set_ && count_ && call_ && state_ && runaway_);
    // Tests that run several cases in one body rely on this call emptying the record as well as
    // setting the script: they look at index 0 or count calls after each new script.
    script(ScriptedScript{});
  }
  // The library gives up its hold on the source first, and only then is the test's own reference
  // dropped. TearDown also runs when SetUp stopped at a failed load, hence the null check.
  void TearDown() override {
    imgkit::scan_reset();
    if (module_) dlclose(module_);
  }

  void script(const ScriptedScript& s) { set_(&s); }
  // Copies the record out call by call in the order the source received them, so the result stays
  // valid when a later script or acquisition changes the record.
  std::vector<ScriptedCall> calls() {
    std::vector<ScriptedCall> out(static_cast<size_t>(count_()));
    for (size_t i = 0; i < out.size(); ++i) call_(static_cast<int>(i), &out[i]);
    return out;
  }
  // Keeps the order of the full record, so index 0 is the first call of that kind since the script
  // was set.
  std::vector<ScriptedCall> calls(TW_UINT16 dat, TW_UINT16 msg) {
    std::vector<ScriptedCall> out;
    for (const ScriptedCall& c : calls()) {
      if (c.dat == dat && c.msg == msg) out.push_back(c);
    }
    return out;
  }
  // Capabilities set, as (capability, value) in order; every one must be a 16-bit one-value.
  std::vector<std::pair<int, uint32_t>> capabilities() {
    std::vector<std::pair<int, uint32_t>> out;
    for (const ScriptedCall& c : calls(DAT_CAPABILITY, MSG_SET)) {
      TW_CAPABILITY cap;
      // The recorded data is raw bytes, so it is copied into a structure instead of being read
      // through a cast pointer. The structure holds only a handle to the value's container, which
      // is freed by now; type and value therefore come from the record's own item fields.
      std::memcpy(&cap, c.data, sizeof cap);
      EXPECT_EQ(cap.ConType, TWON_ONEVALUE);
      EXPECT_EQ(c.item_type, TWTY_UINT16);
      out.emplace_back(cap.Cap, c.item_value);
    }
    return out;
  }
  int state() { return state_(); }
  int runaway() { return runaway_(); }

  // Built with the fixture, so the link exists before SetUp loads it, and destroyed after TearDown
  // has dropped the module. Its destructor then puts the system directory back.
  scantest::SystemDir dir_{"test_sources/scripted.so"};
  void* module_ = nullptr;
  ScriptedSetFn set_ = nullptr;
  ScriptedCountFn count_ = nullptr;
  ScriptedCallFn call_ = nullptr;
  ScriptedStateFn state_ = nullptr;
  ScriptedStateFn runaway_ = nullptr;
};

// Compares an image with what the script says the source drew for that page, counted from 0. An
// ASSERT in here leaves only this function: the calling test is marked failed but carries on, and
// still deletes its handle.
void expect_pixels(int handle, const ScriptedScript& s, int page) {
  testsupport::Picture pic;
  ASSERT_TRUE(testsupport::picture_of_handle(handle, &pic));
  ASSERT_EQ(pic.width, s.width);
  ASSERT_EQ(pic.height, s.height);
  for (int y = 0; y < s.height; ++y) {
    for (int x = 0; x < s.width; ++x) {
      uint32_t want = scripted_pixel(s.bits, s.pattern, page, x, y);
      // Three bytes a pixel, rows without padding, top row first: in a picture 10 wide, x 2 on row
      // 1 starts at byte (10 + 2) * 3 = 36. The bytes 12 34 56 (hex) are then joined to 0x123456,
      // the form scripted_pixel returns.
      const uint8_t* p = &pic.pixels[(static_cast<size_t>(y) * pic.width + x) * 3];
      ASSERT_EQ(static_cast<uint32_t>(p[0] << 16 | p[1] << 8 | p[2]), want) << "page " << page << " at " << x << "," << y;
    }
  }
}

bool exists(const std::string& path) { return access(path.c_str(), F_OK) == 0; }

// Sorted because readdir promises no order, so that tests can compare with a fixed list. Names
// beginning with a dot are left out, which drops the directory's own two entries. A directory that
// cannot be opened gives an empty list.
std::vector<std::string> names_in(const std::string& dir) {
  std::vector<std::string> out;
  if (DIR* d = opendir(dir.c_str())) {
    while (dirent* e = readdir(d)) {
      if (e->d_name[0] != '.') out.push_back(e->d_name);
    }
    closedir(d);
  }
  std::sort(out.begin(), out.end());
  return out;
}

// Unpacks the layout from a recorded call and checks on the way that document, page and frame
// number all went out as 0, so each test that uses the frame checks this too.
TW_FRAME frame_of(const ScriptedCall& c) {
  TW_IMAGELAYOUT layout;
  std::memcpy(&layout, c.data, sizeof layout);
  EXPECT_EQ(layout.DocumentNumber, 0u);
  EXPECT_EQ(layout.PageNumber, 0u);
  EXPECT_EQ(layout.FrameNumber, 0u);
  return layout.Frame;
}

TEST_F(ScriptedTest, HiddenInterfaceSendsTheDefaultSettingsThenAcquiresOneImage) {
  ScriptedScript s;
  // The source draws at the script's depth, whatever depth it is asked for: here the request below
  // is for 1 bit and the image still arrives with 8.
  s.bits = 8;
  script(s);
  // Counted before the acquisition, so that the last line of the test can show that the whole
  // round trip left nothing allocated.
  long blocks = testsupport::live_blocks();
  int handle = IMG_scan_acquire(kWindow, 0);
  ASSERT_GE(handle, 0);
  expect_pixels(handle, s, 0);

  using P = std::pair<int, uint32_t>;
  // The order is part of the check. Pixel type comes before bit depth, because the depths on offer
  // depend on it, and units come before the resolutions and the frame, which are measured in them.
  EXPECT_EQ(capabilities(), (std::vector<P>{{ICAP_PIXELTYPE, 0}, {ICAP_BITDEPTH, 1}, {ICAP_UNITS, 0},
                                            {ICAP_XRESOLUTION, 300}, {ICAP_YRESOLUTION, 300},
                                            {CAP_FEEDERENABLED, 0}, {CAP_AUTOFEED, 0}}));
  auto layouts = calls(DAT_IMAGELAYOUT, MSG_SET);
  ASSERT_EQ(layouts.size(), 1u);
  // The default frame is 8.5 by 11 inches. Fractions are counted in 65536ths, so the half inch is
  // 0.5 * 65536 = 32768.
  TW_FRAME f = frame_of(layouts[0]);
  EXPECT_EQ(f.Left.Whole, 0);
  EXPECT_EQ(f.Left.Frac, 0);
  EXPECT_EQ(f.Top.Whole, 0);
  EXPECT_EQ(f.Right.Whole, 8);
  EXPECT_EQ(f.Right.Frac, 32768);
  EXPECT_EQ(f.Bottom.Whole, 11);
  EXPECT_EQ(f.Bottom.Frac, 0);

  auto enables = calls(DAT_USERINTERFACE, MSG_ENABLEDS);
  ASSERT_EQ(enables.size(), 1u);
  TW_USERINTERFACE ui;
  std::memcpy(&ui, enables[0].data, sizeof ui);
  EXPECT_EQ(ui.ShowUI, 0);
  EXPECT_EQ(ui.ModalUI, 0);
  EXPECT_EQ(ui.hParent, static_cast<TW_HANDLE>(kWindow));

  // The whole conversation with the source, in order.
  std::vector<std::pair<int, int>> order;
  // Capability calls are left out here because their own order has been checked above.
  for (const ScriptedCall& c : calls()) {
    if (c.dat != DAT_CAPABILITY) order.emplace_back(c.dat, c.msg);
  }
  using T = std::pair<int, int>;
  EXPECT_EQ(order, (std::vector<T>{{DAT_IDENTITY, MSG_OPENDS}, {DAT_IMAGELAYOUT, MSG_SET},
                                   {DAT_USERINTERFACE, MSG_ENABLEDS}, {DAT_EVENT, MSG_PROCESSEVENT},
                                   {DAT_IMAGEINFO, MSG_GET}, {DAT_IMAGENATIVEXFER, MSG_GET},
                                   {DAT_PENDINGXFERS, MSG_ENDXFER}, {DAT_USERINTERFACE, MSG_DISABLEDS},
                                   {DAT_IDENTITY, MSG_CLOSEDS}}));
  // State 3 is a closed source under an open manager, counted as TWAIN numbers its states. It is
  // what the source must report after each acquisition, good or bad.
  EXPECT_EQ(state(), 3);
  EXPECT_EQ(IMG_delete_bitmap(handle), 0);
  // The capability containers and the transferred block are all freed.
  EXPECT_EQ(testsupport::live_blocks(), blocks);
}

TEST_F(ScriptedTest, ShownInterfaceGetsOnlyTheFeederSettings) {
  int handle = IMG_scan_acquire(kWindow, 1);
  ASSERT_GE(handle, 0);
  using P = std::pair<int, uint32_t>;
  // With the interface shown, type, depth, resolution and frame are left to the source's own
  // dialog, so none of them may be sent. The two feeder settings still go out, as 0 for a single
  // acquisition.
  EXPECT_EQ(capabilities(), (std::vector<P>{{CAP_FEEDERENABLED, 0}, {CAP_AUTOFEED, 0}}));
  EXPECT_TRUE(calls(DAT_IMAGELAYOUT, MSG_SET).empty());
  TW_USERINTERFACE ui;
  // at(0) throws when the source was never enabled, which fails the test instead of reading past
  // an empty list.
  std::memcpy(&ui, calls(DAT_USERINTERFACE, MSG_ENABLEDS).at(0).data, sizeof ui);
  EXPECT_EQ(ui.ShowUI, 1);
  IMG_delete_bitmap(handle);
}

TEST_F(ScriptedTest, SettingsRecordIsReadByItsOffsets) {
  struct Case {
    uint32_t bits;
    double left, top, right, bottom;
    uint32_t dpi_x, dpi_y;
    uint32_t pixel_type;
    int16_t whole[4];
    uint16_t frac[4];
  };
  // Edges are signed whole inches plus an unsigned fraction in 65536ths: 4.75 becomes 4 and 0.75 *
  // 65536 = 49152. One half is added before truncating, which is where the .83 and .5 below come
  // from. A negative edge has its whole part rounded down, and the fraction counts up from there:
  // -1 * 65536 + 32769 = -32767.
  const Case cases[] = {
      {24, 0.25, 0.5, 4.75, 6.0, 150, 200, TWPT_RGB, {0, 0, 4, 6}, {16384, 32768, 49152, 0}},
      {8, 1.0, 2.0, 3.0, 4.0, 75, 75, TWPT_GRAY, {1, 2, 3, 4}, {0, 0, 0, 0}},
      // A third of an inch: 21845.83 truncates to 21845; -0.5 gives -32767.5, truncated towards
      // zero to -32767: whole -1 and fraction 32769.
      {4, 1.0 / 3, -0.5, 8.5, 11.0, 600, 300, TWPT_BW, {0, -1, 8, 11}, {21845, 32769, 32768, 0}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.bits);
    // The caller's record: packed, the doubles at offset 4.
    uint8_t record[44];
    // Written field by field, so the test does not lean on the structure it checks. With natural
    // alignment the first double would move to offset 8 and the record would grow from 44 to 48
    // bytes; the offsets here and the assertion below hold it to the packed form.
    std::memcpy(record, &c.bits, 4);
    std::memcpy(record + 4, &c.left, 8);
    std::memcpy(record + 12, &c.top, 8);
    std::memcpy(record + 20, &c.right, 8);
    std::memcpy(record + 28, &c.bottom, 8);
    std::memcpy(record + 36, &c.dpi_x, 4);
    std::memcpy(record + 40, &c.dpi_y, 4);
    static_assert(sizeof(IMG_SCAN_SETTINGS) == 44);
    ASSERT_EQ(IMG_scan_set_caps(record), 0);
    script(ScriptedScript{});
    int handle = IMG_scan_acquire(kWindow, 0);
    ASSERT_GE(handle, 0);
    IMG_delete_bitmap(handle);
    auto caps = capabilities();
    ASSERT_GE(caps.size(), 5u);
    // Index 2, the units, does not depend on the record and is passed over.
    EXPECT_EQ(caps[0], std::make_pair(int{ICAP_PIXELTYPE}, c.pixel_type));
    EXPECT_EQ(caps[1], std::make_pair(int{ICAP_BITDEPTH}, c.bits));
    EXPECT_EQ(caps[3], std::make_pair(int{ICAP_XRESOLUTION}, c.dpi_x));
    EXPECT_EQ(caps[4], std::make_pair(int{ICAP_YRESOLUTION}, c.dpi_y));
    TW_FRAME f = frame_of(calls(DAT_IMAGELAYOUT, MSG_SET).at(0));
    const TW_FIX32 got[4] = {f.Left, f.Top, f.Right, f.Bottom};
    for (int i = 0; i < 4; ++i) {
      EXPECT_EQ(got[i].Whole, c.whole[i]) << "edge " << i;
      EXPECT_EQ(got[i].Frac, c.frac[i]) << "edge " << i;
    }
  }
  // A missing record is refused with a code, not read.
  EXPECT_EQ(IMG_scan_set_caps(nullptr), IMG_ERR_MEMORY);
}

TEST_F(ScriptedTest, EveryEventGoesOutWithAClearedMessageField) {
  // A message of the application's own is in the queue first: it is not the source's, and the
  // source's answer to it must not be taken for the answer to the notification before.
  plat_post_message(kWindow, PLAT_WM_USER + 5, 0, 0);
  ScriptedScript s;
  // Two pages but only one notification: the event count of 2 below is the application's message
  // plus that one, so the second page is fetched without waiting for another event.
  s.pages = 2;
  script(s);
  int handle = IMG_scan_pages(kWindow, dir_.file("p").c_str(), IMG_TYPE_BMP, 1);
  ASSERT_GE(handle, 0);
  auto events = calls(DAT_EVENT, MSG_PROCESSEVENT);
  ASSERT_EQ(events.size(), 2u);
  EXPECT_EQ(events[0].window_message, PLAT_WM_USER + 5);
  EXPECT_EQ(events[0].rc, TWRC_NOTDSEVENT);
  EXPECT_EQ(events[1].window_message, kSourceNotifyMessage);
  // The record shows the field as it reached the source, before any answer was written into it. A
  // value left over from one event would otherwise be read as the answer to the next.
  for (const ScriptedCall& e : events) {
    TW_EVENT ev;
    std::memcpy(&ev, e.data, sizeof ev);
    EXPECT_EQ(ev.TWMessage, MSG_NULL);
  }
}

TEST_F(ScriptedTest, PagesGoToNumberedBmpFiles) {
  ScriptedScript s;
  s.pages = 3;
  s.bits = 24;
  s.pattern = 9;
  script(s);
  std::string prefix = dir_.file("page");
  int r = IMG_scan_pages(kWindow, prefix.c_str(), IMG_TYPE_BMP, 0);
  ASSERT_GE(r, 0);
  using P = std::pair<int, uint32_t>;
  auto caps = capabilities();
  // The five settings for type, depth, units and resolution come first, which puts the feeder pair
  // at 5 and 6. Scanning pages switches both on, where a single acquisition sends 0.
  ASSERT_EQ(caps.size(), 7u);
  EXPECT_EQ(caps[5], (P{CAP_FEEDERENABLED, 1}));
  EXPECT_EQ(caps[6], (P{CAP_AUTOFEED, 1}));
  EXPECT_EQ(calls(DAT_IMAGENATIVEXFER, MSG_GET).size(), 3u);
  // A name is the prefix, the page number from 0 in eight digits, and .img. The full listing also
  // shows that no other file was left in the directory.
  EXPECT_EQ(names_in(dir_.path()), (std::vector<std::string>{"page00000000.img", "page00000001.img",
                                                              "page00000002.img", "sources", "twain.so"}));
  for (int page = 0; page < 3; ++page) {
    char name[32];
    std::snprintf(name, sizeof name, "page%08d.img", page);
    std::string path = dir_.file(name);
    // The .img ending does not tell the format, so the file itself is asked.
    EXPECT_EQ(IMGLOW_get_filetype(path.c_str()), IMG_TYPE_BMP);
    int h = IMG_decompress_bitmap(path.c_str());
    ASSERT_GE(h, 0);
    expect_pixels(h, s, page);
    IMG_delete_bitmap(h);
  }
  EXPECT_EQ(state(), 3);
}

TEST_F(ScriptedTest, PagesWithoutPrefixAreNamedByNumberAlone) {
  char cwd[4096];
  ASSERT_NE(getcwd(cwd, sizeof cwd), nullptr);
  // Without a prefix the names are relative, so the test moves into its own directory to keep the
  // pages out of the caller's.
  ASSERT_EQ(chdir(dir_.path().c_str()), 0);
  ScriptedScript s;
  s.pages = 2;
  script(s);
  int r = IMG_scan_pages(kWindow, nullptr, -1, 0);
  // EXPECT and not ASSERT between the two directory changes: an early return would leave the
  // process in a directory that is about to be removed. The result is checked last for the same
  // reason.
  EXPECT_TRUE(exists("00000000.img") && exists("00000001.img"));
  EXPECT_EQ(IMGLOW_get_filetype("00000001.img"), IMG_TYPE_BMP);
  ASSERT_EQ(chdir(cwd), 0);
  EXPECT_GE(r, 0);
}

TEST_F(ScriptedTest, MultiPageFormatsGetEveryPageInOneFileReplacingAnOldOne) {
  struct Case {
    int code;
    int bits;
  };
  // The code alone chooses the format, so the DCX batch also goes into a file named batch.tif.
  // Group 4 stores black and white only, hence its 1 bit. Using the code as the pattern gives each
  // format different pixels.
  for (Case c : {Case{IMG_TYPE_TIFF, 8}, Case{IMG_TYPE_TIFF_G4, 1}, Case{IMG_TYPE_DCX, 8}}) {
    SCOPED_TRACE(c.code);
    std::string target = dir_.file("batch.tif");
    // Content that is no image stands in the way, so a batch appended to the old file instead of
    // replacing it would not read back as three pages.
    testsupport::write_file(target, std::vector<uint8_t>(100, 'x'));
    ScriptedScript s;
    s.pages = 3;
    s.bits = c.bits;
    s.pattern = c.code;
    script(s);
    int r = IMG_scan_pages(kWindow, target.c_str(), c.code, 0);
    ASSERT_GE(r, 0);
    EXPECT_EQ(IMGLOW_get_pages(target.c_str()), 3);
    for (int page = 0; page < 3; ++page) {
      // Opened anew for each page, so that no page depends on where the read before it left the
      // file position.
      int fd = plat_file_open(target.c_str(), PLAT_OF_READ);
      int h = IMG_decompress_bitmap_fd(fd, 0, page);
      plat_file_close(fd);
      ASSERT_GE(h, 0);
      expect_pixels(h, s, page);
      IMG_delete_bitmap(h);
    }
    // Nothing but the one file: no page files, no file it was built in.
    EXPECT_EQ(names_in(dir_.path()), (std::vector<std::string>{"batch.tif", "sources", "twain.so"}));
  }
}

TEST_F(ScriptedTest, BatchThatFailsLeavesTheEarlierFileAsItWas) {
  std::string target = dir_.file("batch.tif");
  const std::vector<uint8_t> old(100, 'x');
  testsupport::write_file(target, old);
  ScriptedScript s;
  s.pages = 3;
  // Pages count from 0, so the first one arrives and the second fails. The batch is thus already
  // under way when it is given up, and neither the old file nor the listing may show it.
  s.fail_at = 1;
  script(s);
  EXPECT_EQ(IMG_scan_pages(kWindow, target.c_str(), IMG_TYPE_TIFF, 0), IMG_ERR_MEMORY);
  EXPECT_EQ(testsupport::read_file(target), old);
  EXPECT_EQ(names_in(dir_.path()), (std::vector<std::string>{"batch.tif", "sources", "twain.so"}));
  EXPECT_EQ(state(), 3);
}

TEST_F(ScriptedTest, SeveralImagesForOneAcquisitionKeepEveryHandle) {
  ScriptedScript s;
  s.pages = 2;
  script(s);
  int last = IMG_scan_acquire(kWindow, 0);
  ASSERT_GE(last, 0);
  expect_pixels(last, s, 1);
  // The first image's handle is still allocated: the one below the last.
  int32_t w, h, bits;
  // Only the last handle is returned. The earlier one is found because handles here are given out
  // in sequence; the caller owns both and must delete both.
  int first = last - 1;
  EXPECT_GE(IMG_bitmap_info(first, &w, &h, &bits), 0);
  expect_pixels(first, s, 0);
  IMG_delete_bitmap(first);
  IMG_delete_bitmap(last);
}

// How an acquisition ends when the source misbehaves: the code, and a source taken all the way
// back to closed with every block freed, for either kind of acquisition.
TEST_F(ScriptedTest, EveryWayATransferEndsClosesTheSource) {
  struct Case {
    const char* name;
    // A plain function pointer, so the lambdas in the table can capture nothing and change only
    // the script they are given.
    void (*change)(ScriptedScript&);
    int result;
    size_t transfers;  // native transfers asked for
  };
  // The codes fall into groups: no image when nothing is offered or the user cancels, the memory
  // code when a transfer fails or its handle is unusable, the read code when a real block holds no
  // image, and the source code when opening or enabling is refused. A cancel or failure on the
  // first of three pages ends after 1 transfer, and a pending count that never reaches zero ends
  // after 3.
  const Case cases[] = {
      {"close request", [](ScriptedScript& s) { s.close_request = 1; }, IMG_ERR_NO_IMAGE, 0},
      {"image information refused", [](ScriptedScript& s) { s.refuse_image_info = 1; }, IMG_ERR_NO_IMAGE, 0},
      {"cancelled", [](ScriptedScript& s) { s.cancel_at = 0; s.pages = 3; }, IMG_ERR_NO_IMAGE, 1},
      {"transfer fails", [](ScriptedScript& s) { s.fail_at = 0; s.pages = 3; }, IMG_ERR_MEMORY, 1},
      {"handle below 32", [](ScriptedScript& s) { s.bad_handle = 1; }, IMG_ERR_MEMORY, 1},
      {"handle of no block", [](ScriptedScript& s) { s.bad_handle = 2; }, IMG_ERR_MEMORY, 1},
      // The block is read like any image file held in memory, bounded by its size.
      {"block without an image", [](ScriptedScript& s) { s.bad_handle = 3; }, IMG_ERR_READ, 1},
      {"endless pending", [](ScriptedScript& s) { s.endless_pending = 1; s.pages = 2; }, IMG_ERR_MEMORY, 3},
      {"never notifies", [](ScriptedScript& s) { s.silent = 1; }, IMG_ERR_NO_IMAGE, 0},
      {"quit", [](ScriptedScript& s) { s.post_quit = 1; }, IMG_ERR_NO_IMAGE, 0},
      {"enable refused", [](ScriptedScript& s) { s.refuse_enable = 1; }, IMG_ERR_SCAN_SOURCE, 0},
      {"open refused", [](ScriptedScript& s) { s.refuse_open = 1; }, IMG_ERR_SCAN_SOURCE, 0},
  };
  for (const Case& c : cases) {
    for (bool pages : {false, true}) {
      SCOPED_TRACE(std::string(c.name) + (pages ? " (pages)" : " (acquire)"));
      ScriptedScript s;
      c.change(s);
      script(s);
      // Taken inside the loop, so a leak is charged to the case and the kind of call that caused
      // it.
      long blocks = testsupport::live_blocks();
      int r = pages ? IMG_scan_pages(kWindow, dir_.file("f").c_str(), IMG_TYPE_BMP, 0)
                    : IMG_scan_acquire(kWindow, 0);
      EXPECT_EQ(r, c.result);
      EXPECT_EQ(state(), 3);
      EXPECT_EQ(runaway(), 0);
      EXPECT_EQ(calls(DAT_IMAGENATIVEXFER, MSG_GET).size(), c.transfers);
      // Every transfer asked for is ended, whatever came of it.
      EXPECT_EQ(calls(DAT_PENDINGXFERS, MSG_ENDXFER).size(), c.transfers);
      // Images that came before a failed one stay allocated as handles; nothing else is left.
      for (int h = 0; h < 64; ++h) IMG_delete_bitmap(h);
      EXPECT_EQ(testsupport::live_blocks(), blocks);
      if (s.post_quit) {
        // The quit is the application's: it is in the queue again for its own loop.
        PLAT_MSG m;
        // The message must be taken out here: the queue is expected to be empty just below, and a
        // quit left in it would end the next case's wait. Its parameter has to survive being taken
        // and put back.
        ASSERT_EQ(plat_peek_message(&m, 0, 0, 0, PLAT_PM_REMOVE), 1);
        EXPECT_EQ(m.message, PLAT_WM_QUIT);
        EXPECT_EQ(m.wparam, 7u);
      }
      EXPECT_EQ(plat_pending_messages(), 0);
      // A refused enable leaves the manager open, as selecting a source does: the next
      // acquisition starts from there.
      imgkit::scan_reset();
    }
  }
}

TEST_F(ScriptedTest, SelectingASourceKeepsTheManagerForTheAcquisition) {
  // There is no reset between the two calls, so the acquisition starts with the manager already
  // open and must still end with the source closed.
  EXPECT_EQ(IMG_scan_open_source(kWindow), 0);
  int handle = IMG_scan_acquire(kWindow, 0);
  EXPECT_GE(handle, 0);
  IMG_delete_bitmap(handle);
  EXPECT_EQ(state(), 3);
}

TEST_F(ScriptedTest, PrefixTooLongForANameIsRefusedBeforeTheSourceIsAsked) {
  // The letters alone reach the limit, and the directory in front takes the prefix past it.
  std::string prefix = dir_.file(std::string(imgkit::kScanNameLimit, 'a'));
  EXPECT_EQ(IMG_scan_pages(kWindow, prefix.c_str(), IMG_TYPE_BMP, 0), IMG_ERR_CREATE);
  // No call at all, not even an open: the name is checked before the source is touched, so no
  // paper is fed for pages that could not be stored.
  EXPECT_EQ(count_(), 0);
  EXPECT_EQ(state(), 3);
}

TEST(ScanManager, MissingOrUnusableManagerGivesTheManagerCode) {
  struct Case {
    const char* name;
    std::string manager;  // what twain.so in the system directory is
  };
  const Case cases[] = {
      {"no manager", ""},
      {"no entry", "test_sources/scripted.so"},  // a shared object, but not a manager
  };
  // The three entry points must agree on the code, whichever of them is first to need the manager.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    scantest::SystemDir dir("", c.manager);
    EXPECT_EQ(IMG_scan_open_source(1), IMG_ERR_SCAN_MANAGER);
    EXPECT_EQ(IMG_scan_acquire(1, 0), IMG_ERR_SCAN_MANAGER);
    EXPECT_EQ(IMG_scan_pages(1, dir.file("p").c_str(), IMG_TYPE_BMP, 0), IMG_ERR_SCAN_MANAGER);
  }
  {
    SCOPED_TRACE("not a shared object");
    // The empty manager name matters: with a link at twain.so, the write below would go through it
    // and overwrite the manager in the build tree.
    scantest::SystemDir dir("", "");
    testsupport::write_file(dir.file("twain.so"), std::vector<uint8_t>(64, 0x7F));
    EXPECT_EQ(IMG_scan_acquire(1, 0), IMG_ERR_SCAN_MANAGER);
  }
}

TEST(ScanManager, ManagerWithoutSourcesRefusesToOpenOne) {
  scantest::SystemDir dir("");
  EXPECT_EQ(IMG_scan_open_source(1), 0);  // nothing chosen is no failure
  // Here the manager loads and only the source is lacking, so the code differs from that of the
  // test above.
  EXPECT_EQ(IMG_scan_acquire(1, 0), IMG_ERR_SCAN_SOURCE);
}

}  // namespace
