// Damaged inputs: what the library decodes by filling in (a JPEG cut short) is refused unless
// the user allows it, and never passes for a sound picture.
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

TEST(ToolDamage, ACutJpegFailsNamingTheFilledRowsUnlessAllowed) {
  if (!testsupport::have_program("cjpeg")) GTEST_SKIP() << "cjpeg missing";
  testsupport::TempDir dir;
  fs::create_directories(dir.file("run"));
  ASSERT_TRUE(conformance::write_ppm(dir.file("run/p.ppm"), conformance::make_picture(64, 160, 0)));
  ToolResult made = run_in("cjpeg -quality 90 p.ppm > p.jpg && head -c $(( $(wc -c < p.jpg) / 2 )) p.jpg > cut.jpg", dir);
  ASSERT_EQ(made.status, 0) << made.err;

  struct Case {
    const char* command;
    int status;
    const char* message;  // on standard error
    bool written;         // out.png exists afterwards
  } cases[] = {
      {"$IMGKIT convert p.jpg out.png", 0, "", true},
      {"$IMGKIT convert cut.jpg out.png", 1, "imgkit: cut.jpg: damaged: the JPEG data end early (rows ", false},
      {"$IMGKIT convert cut.jpg out.png --allow-damaged", 0, "imgkit: cut.jpg: damaged: the JPEG data end early (rows ",
       true},
      {"$IMGKIT convert - out.png < cut.jpg", 1, "imgkit: -: damaged: ", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.command);
    fs::remove(dir.file("run/out.png"));
    ToolResult r = run_in(c.command, dir);
    EXPECT_EQ(r.status, c.status) << r.err;
    EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
    EXPECT_EQ(fs::exists(dir.file("run/out.png")), c.written);
  }
  // The rows named are the ones past the cut: up to the last, and starting after the first.
  ToolResult r = run_in("$IMGKIT convert cut.jpg out.png", dir);
  EXPECT_NE(r.err.find("\u2013159 filled)"), std::string::npos) << r.err;
  EXPECT_EQ(r.err.find("(rows 0\u2013"), std::string::npos) << r.err;
}

}  // namespace
