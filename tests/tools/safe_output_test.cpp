// Every writing command leaves an existing target as it was, and no partial file, when it
// fails or is interrupted; on success the target appears whole.
#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>
#include <string>

#include "support/conformance.h"
#include "support/test_support.h"
#include "support/tool_runner.h"

namespace {

namespace fs = std::filesystem;
using testsupport::run_in;
using testsupport::ToolResult;

// Directory iteration has no fixed order, so the names are sorted before they are joined; two
// listings are then equal exactly when they hold the same names.
std::string names_in(const std::string& dir) {
  std::vector<std::string> names;
  for (const auto& e : fs::directory_iterator(dir)) names.push_back(e.path().filename().string());
  std::sort(names.begin(), names.end());
  std::string out;
  for (const std::string& n : names) out += n + " ";
  return out;
}

// Each test gets a fresh fixture, and with it a new directory. The files lie in its "run"
// subdirectory, where the shell commands find them by bare name.
class ToolSafeOutput : public ::testing::Test {
 protected:
  void SetUp() override {
    // A skip raised in SetUp also keeps the test body from running, so no test meets a half-made
    // directory.
    if (!testsupport::have_program("ppmtobmp")) GTEST_SKIP() << "netpbm missing";
    fs::create_directories(dir_.file("run"));
    ASSERT_TRUE(conformance::write_ppm(dir_.file("run/src.ppm"), conformance::make_picture(21, 13, 0)));
    // good.bmp is a whole picture and cut.bmp only its first 200 bytes, so reading it fails part
    // way. The file keep holds the known contents that stand in each target before a command runs.
    ToolResult made = run_in("ppmtobmp src.ppm > good.bmp 2>/dev/null && head -c 200 good.bmp > cut.bmp && "
                             "printf 'old contents' > keep && printf '\\001\\002' > page.g3",
                             dir_);
    ASSERT_EQ(made.status, 0) << made.err;
  }
  std::string run_dir() const { return dir_.file("run"); }
  testsupport::TempDir dir_;
};

TEST_F(ToolSafeOutput, AFailedWriteLeavesTheTargetAndNoTemporaryFile) {
  struct Case {
    const char* target;
    const char* command;  // with $T for the target
  } cases[] = {
      {"out.bmp", "$IMGKIT convert cut.bmp $T"},
      {"out.png", "$IMGKIT convert cut.bmp $T"},
      {"out.bmp", "$IMGKIT convert good.bmp $T --page 1"},
      {"out.jpg", "$IMGKIT fax page.g3 $T --width 16"},
      {"out.bmp", "$IMGKIT fax missing.g3 $T --width 1728"},
      {"out.bmp", "$IMGKIT render cut.bmp $T"},
      {"out.ps", "$IMGKIT print cut.bmp $T"},
      {"out-001.pbm", "$IMGKIT print cut.bmp out-%03d.pbm"},
      {"out-002.pbm", "$IMGKIT print good.bmp out-%03d.pbm --page 1"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.command);
    // The listing is taken before the target is put in place and compared after it is removed, so
    // a leftover temporary file is the difference that would show.
    std::string before = names_in(run_dir());
    ToolResult setup = run_in(std::string("cp keep ") + c.target, dir_);
    ASSERT_EQ(setup.status, 0);
    std::string command = c.command;
    // The print commands that write PBM pages have no $T, since they take a pattern; their target
    // is the file that the pattern would give, such as out-001.pbm for the first page.
    if (size_t t = command.find("$T"); t != std::string::npos) command.replace(t, 2, c.target);
    ToolResult r = run_in(command, dir_);
    // Status 1 rather than 2 shows that the command got past its argument checks and failed at the
    // work itself.
    EXPECT_EQ(r.status, 1) << r.err;
    EXPECT_EQ(run_in(std::string("cmp keep ") + c.target, dir_).status, 0) << "the old file is intact";
    fs::remove(run_dir() + "/" + c.target);
    EXPECT_EQ(names_in(run_dir()), before);
  }
}

TEST_F(ToolSafeOutput, SuccessReplacesTheTargetWholeWithAnOrdinaryFilesMode) {
  struct Case {
    const char* command;
    const char* target;
  } cases[] = {
      {"$IMGKIT convert good.bmp out.tga", "out.tga"},
      {"$IMGKIT render good.bmp out.bmp --device 256", "out.bmp"},
      {"$IMGKIT print good.bmp out.ps", "out.ps"},
      {"$IMGKIT print good.bmp out-%d.pbm", "out-1.pbm"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.command);
    std::string before = names_in(run_dir());
    // Mode 640 differs from the 644 a new file gets under the common umask of 022, so a mode
    // carried over from the old file can be told from a default one.
    ASSERT_EQ(run_in(std::string("cp keep ") + c.target + " && chmod 640 " + c.target, dir_).status, 0);
    ToolResult r = run_in(c.command, dir_);
    EXPECT_EQ(r.status, 0) << r.err;
    // cmp also returns nonzero for a missing file; the mode check that follows would fail in that
    // case.
    EXPECT_NE(run_in(std::string("cmp -s keep ") + c.target, dir_).status, 0) << "replaced";
    EXPECT_EQ(fs::status(run_dir() + "/" + c.target).permissions() & fs::perms::all,
              fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read)
        << "the replaced file's mode is kept";
    fs::remove(run_dir() + "/" + c.target);
    EXPECT_EQ(names_in(run_dir()), before);
  }
}

// Descriptor 3 holds the pipe open for reading and writing, so opening it does not block and the
// reader never meets end of file. The converter closes its own copy. The script polls up to 1000
// times, 0.01 s apart, for a temporary file before it sends the signal, and counts such files
// again after the process has gone.
TEST_F(ToolSafeOutput, AnInterruptedConvertRemovesItsTemporaryFile) {
  // The input is a pipe that never ends, so the conversion is caught while it has its
  // temporary file beside the target.
  const char* kInterrupt = R"sh(cp keep target.bmp; rm -f feed; mkfifo feed; exec 3<>feed
$IMGKIT convert - target.bmp <feed 3>&- 2>/dev/null & pid=$!
i=0; while ! ls -A | grep -q '^\.target'; do i=$((i+1)); [ $i -lt 1000 ] || break; sleep 0.01; done
echo "temporary files: $(ls -A | grep -c '^\.target')"
kill -SIG $pid; wait $pid; echo "status $?"; exec 3>&-; rm -f feed
echo "left: $(ls -A | grep -c '^\.target')")sh";
  struct Case {
    const char* signal;
    // A shell reports a process ended by a signal as 128 plus the signal's number, so TERM, number
    // 15, gives 143.
    int status;
  } cases[] = {{"TERM", 128 + 15}, {"INT", 128 + 2}, {"HUP", 128 + 1}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.signal);
    std::string script = kInterrupt;
    // The first "SIG" in the script is the one in the kill command, which becomes for example
    // "kill -TERM".
    script.replace(script.find("SIG"), 3, c.signal);
    ToolResult r = run_in(script, dir_);
    EXPECT_EQ(r.out, "temporary files: 1\nstatus " + std::to_string(c.status) + "\nleft: 0\n") << r.err;
    EXPECT_EQ(run_in("cmp keep target.bmp", dir_).status, 0) << "the target is untouched";
  }
}

TEST_F(ToolSafeOutput, AnOutputThatCannotBeCreatedSaysWhyBeforeReadingTheInput) {
  struct Case {
    const char* command;
    const char* error;
  } cases[] = {
      {"$IMGKIT convert good.bmp nowhere/out.bmp", "imgkit: nowhere/out.bmp: No such file or directory"},
      {"mkdir -p adir.bmp && $IMGKIT convert good.bmp adir.bmp", "'adir.bmp' is a directory"},
      {"$IMGKIT convert - nowhere/out.bmp < /dev/zero", "imgkit: nowhere/out.bmp: No such file or directory"},
      {"mkdir -p locked && chmod 500 locked && $IMGKIT convert good.bmp locked/out.bmp",
       "imgkit: locked/out.bmp: Permission denied"},
  };
  // The case that reads /dev/zero proves the order: that input never ends, so the command can
  // return only if it refuses the target without reading to the end.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.command);
    // Root is not bound by the directory's mode 500, so the expected error would not appear.
    if (std::string(c.error).find("Permission") != std::string::npos && geteuid() == 0) continue;  // root may
    ToolResult r = run_in(c.command, dir_);
    EXPECT_NE(r.status, 0);
    EXPECT_NE(r.err.find(c.error), std::string::npos) << r.err;
  }
}

}  // namespace
