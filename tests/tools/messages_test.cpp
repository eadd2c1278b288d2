// Messages a user can act on: the system's reason for a failed write, what a writer takes, a
// terminal spared binary data; every format convert reads named by type, info and pages.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "support/conformance.h"
#include "support/test_support.h"
#include "support/tool_runner.h"

namespace {

namespace fs = std::filesystem;
using testsupport::run_in;
using testsupport::ToolResult;

// Runs the imgkit command line through a shell and checks its exit status and the text it prints
// on standard output and standard error. SetUp fills the directory's run folder, where the
// commands work, with a 40x30 colour picture, a 48x20 one and an IMT file the tool makes from the
// latter, so a broken conversion to IMT stops each test before its body. The tests share no files,
// because GoogleTest builds a new fixture object, and with it a new directory, for each one.
class ToolMessages : public ::testing::Test {
 protected:
  void SetUp() override {
    fs::create_directories(dir_.file("run"));
    ASSERT_TRUE(conformance::write_ppm(dir_.file("run/p.ppm"), conformance::make_picture(40, 30, 0)));
    ASSERT_TRUE(conformance::write_ppm(dir_.file("run/bw.ppm"), conformance::make_picture(48, 20, 2)));
    ASSERT_EQ(run_in("$IMGKIT convert bw.ppm bw.imt --mono diffusion", dir_).status, 0);
  }
  testsupport::TempDir dir_;
};

// Status 1 goes with a command that was understood but could not be carried out, 2 with an option
// value that is refused. The messages are matched as fragments, so text around them may change
// without breaking a row. /dev/full makes the first row repeatable: the kernel fails each write to
// it with the no-space error.
TEST_F(ToolMessages, FailuresSayWhy) {
  struct Case {
    const char* command;
    int status;
    const char* err;  // found in standard error
  } cases[] = {
      {"$IMGKIT convert p.ppm - --to bmp > /dev/full", 1, "imgkit: -: No space left on device"},
      {"$IMGKIT convert p.ppm x.ico", 1,
       "imgkit: x.ico: a Windows icon is 16, 32, 48, 64 or 256 pixels square, and this image is 40x30 (--resize 32x32 makes one)"},
      {"$IMGKIT convert p.ppm x.cal --grey", 1, "imgkit: x.cal: CALS raster takes images of 1 bit per pixel, and this one has 8"},
      {"$IMGKIT print p.ppm x.ps --paper b5", 2, "bad --paper 'b5': it takes a4 or letter"},
      // A bad value names the values the option takes.
      {"$IMGKIT convert p.ppm x.bmp --rotate 45", 2, "bad value '45' for --rotate: it takes 90, 180 or 270"},
      {"$IMGKIT convert p.ppm x.bmp --colors 17", 2, "bad value '17' for --colors: it takes 16 or 256"},
      {"$IMGKIT convert p.ppm x.bmp --mono ordered", 2, "bad value 'ordered' for --mono: it takes bayer, halftone or diffusion"},
      {"$IMGKIT render p.ppm x.bmp --rop NOSUCH", 2, "bad --rop 'NOSUCH': it takes a raster operation's name"},
      {"$IMGKIT merge p.ppm p.ppm x.bmp --at 1", 2, "bad value '1' for --at: it takes X,Y"},
      {"$IMGKIT print p.ppm x.ps --dpi 0", 2, "bad --dpi '0': it takes a number from 1 to 2400"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.command);
    ToolResult r = run_in(c.command, dir_);
    EXPECT_EQ(r.status, c.status);
    EXPECT_NE(r.err.find(c.err), std::string::npos) << r.err;
  }
  // Follows the advice of the icon message above: the 40x30 picture that was refused is accepted
  // once it is 32x32.
  EXPECT_EQ(run_in("$IMGKIT convert p.ppm x.ico --resize 32x32 --colors 16", dir_).status, 0);
}

TEST_F(ToolMessages, AFullFileSystemIsNamedAsSuch) {
  // A small file system of its own, where the process may mount one.
  fs::create_directories(dir_.file("run/small"));
  // Mounting needs privileges that many test runs lack, hence the skip. The 8 KiB are too small
  // for the output at any depth: even at 1 bit per pixel, 400 rows of 52 bytes make 20800.
  if (run_in("mount -t tmpfs -o size=8k tmpfs small 2>/dev/null", dir_).status != 0)
    GTEST_SKIP() << "cannot mount a small file system here";
  // The converter's status is saved before umount runs, since otherwise the shell would report
  // umount's. The unmount comes first so that the directory is no longer a mount point when the
  // test ends.
  ToolResult r = run_in("$IMGKIT convert p.ppm small/x.bmp --resize 400x400; s=$?; umount small; exit $s", dir_);
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.err.find("imgkit: small/x.bmp: No space left on device (-9)"), std::string::npos) << r.err;
}

// A target that is no regular file (a pipe here, /dev/null and devices alike) is written into,
// never replaced by a renamed file.
TEST_F(ToolMessages, APipeTargetIsWrittenIntoNotReplaced) {
  // The reader starts in the background first, because opening a pipe for writing blocks until
  // something reads it; the timeouts keep a failure from hanging the run. The name has no ending
  // to choose a format by, so --code gives it. The sleep lets cat finish got.bmp, and status 9
  // means the pipe was replaced by something else.
  ToolResult r = run_in("mkfifo pipe && (timeout 20 cat pipe > got.bmp &) && "
                        "timeout 20 $IMGKIT convert p.ppm pipe --code 1; s=$?; sleep 0.2; "
                        "test -p pipe || s=9; exit $s",
                        dir_);
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(run_in("$IMGKIT type got.bmp", dir_).out, "1 Windows bitmap\n");
}

TEST_F(ToolMessages, BinaryDataIsNotWrittenToATerminal) {
  if (!testsupport::have_program("script")) GTEST_SKIP() << "script(1) is needed for a terminal";
  // script runs the command on a pseudo-terminal and copies what appears there to its own output,
  // so the tool's error message turns up in out, not in err.
  ToolResult shown = run_in("script -qec \"$IMGKIT convert p.ppm - --to bmp\" /dev/null", dir_);
  EXPECT_NE(shown.out.find("standard output is a terminal"), std::string::npos) << shown.out;
  // A Windows bitmap starts with the letters BM, so finding them would mean that image data
  // reached the terminal.
  EXPECT_EQ(shown.out.find("BM"), std::string::npos);
  // The same conversion into a pipe must still work, which shows that the refusal depends on the
  // terminal and not on the name "-".
  EXPECT_EQ(run_in("$IMGKIT convert p.ppm - --to bmp | $IMGKIT type -", dir_).out, "1 Windows bitmap\n");
}

TEST_F(ToolMessages, EveryFormatConvertReadsIsNamedByTheQueries) {
  struct Case {
    const char* command;
    const char* out;
  } cases[] = {
      {"$IMGKIT type bw.imt", "42 IMT\n"},
      {"$IMGKIT type --json bw.imt", "{\"path\": \"bw.imt\", \"type\": 42, \"type_name\": \"IMT\"}\n"},
      {"$IMGKIT pages bw.imt", "1\n"},
      {"$IMGKIT pages --json bw.imt p.ppm",
       "{\"path\": \"bw.imt\", \"type\": 42, \"type_name\": \"IMT\", \"pages\": 1}\n"
       "{\"path\": \"p.ppm\", \"type\": 46, \"type_name\": \"PNM\", \"pages\": 1}\n"},
      {"$IMGKIT info bw.imt | grep -e width -e type", "width: 48\ntype: 42 IMT\n"},
      {"$IMGKIT --help | grep -e '  42 ' -e '  34 '", "   34  raw CCITT group 4\n   42  IMT (.imt)\n"},
  };
  // The whole output is compared here, so an extra line or a changed space fails a row.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.command);
    ToolResult r = run_in(c.command, dir_);
    EXPECT_EQ(r.out, c.out) << r.err;
  }
}

TEST_F(ToolMessages, PrintTakesA4Paper) {
  struct Case {
    const char* paper;
    const char* size;  // of the PBM page at 100 dpi
  } cases[] = {{"", "850 1100"}, {"--paper letter", "850 1100"}, {"--paper a4", "827 1169"}};
  // Letter is 8.5 x 11 inches, which gives 850 x 1100 at 100 dpi. A4 is 210 x 297 mm, about 8.268
  // x 11.693 inches, which rounds to 827 x 1169. The empty row pins letter as the default.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.paper);
    // Old pages are removed first, so a print that writes nothing cannot pass on the page of the
    // row before. The second line of the PBM header holds the width and height.
    ToolResult r = run_in("rm -f pg-*.pbm; $IMGKIT print p.ppm pg-%03d.pbm --dpi 100 " + std::string(c.paper) +
                              " >/dev/null && sed -n 2p pg-001.pbm",
                          dir_);
    EXPECT_EQ(r.out, std::string(c.size) + "\n") << r.err;
  }
}

}  // namespace
