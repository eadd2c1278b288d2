// `imgkit fax`: argument handling and exit statuses, and that a good stream gets through the
// decode (the error then names the output, whose save code is unknown).
#include <gtest/gtest.h>

#include <string>

#include "fax_test_util.h"
#include "support/test_support.h"

namespace {

using testsupport::run;

struct Outcome {
  int status;
  std::string errors;
};

Outcome run_fax(const testsupport::TempDir& dir, const std::string& args) {
  std::string err = dir.file("stderr.txt");
  int status = run(std::string(IMGKIT_TOOL_PATH) + " fax " + args + " 2> " + err);
  std::vector<uint8_t> text = testsupport::read_file(err);
  return {status, std::string(text.begin(), text.end())};
}

TEST(FaxCommand, ExitStatuses) {
  if (!testsupport::have_program("pbmtog3")) GTEST_SKIP() << "pbmtog3 missing";
  testsupport::TempDir dir;
  faxtest::write_pbm(dir.file("in.pbm"), faxtest::make_picture(faxtest::Content::kText, 300, 40));
  ASSERT_EQ(run("pbmtog3 -nofixedwidth " + dir.file("in.pbm") + " > " + dir.file("in.g3")), 0);
  std::string in = dir.file("in.g3"), out = dir.file("out.unknownsave");
  struct Case {
    const char* name;
    std::string args;
    int status;
    std::string names;  // the file the message must name, if any
  };
  const Case kCases[] = {
      {"no arguments", "", 2, ""},
      {"no width", in + " " + out, 2, ""},
      {"width 0", in + " " + out + " --width 0", 2, ""},
      {"type 5", in + " " + out + " --width 300 --type 5", 2, ""},
      {"fill order 3", in + " " + out + " --width 300 --fill-order 3", 2, ""},
      {"value missing", in + " " + out + " --width", 2, ""},
      {"unknown option", in + " " + out + " --width 300 --colour", 2, ""},
      {"missing input", dir.file("none.g3") + " " + out + " --width 300", 1, dir.file("none.g3")},
      {"width the decoder refuses", in + " " + out + " --width 2000000", 1, in},
      // The decode succeeds; only the save of an unknown kind of file fails.
      {"decoded, then the save fails", in + " " + out + " --width 300 --height 0 --type 3 --fill-order 1", 1, out},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    Outcome o = run_fax(dir, c.args);
    EXPECT_EQ(o.status, c.status) << o.errors;
    if (!c.names.empty()) {
      EXPECT_NE(o.errors.find("imgkit: " + c.names + ":"), std::string::npos) << o.errors;
    }
  }
}

}  // namespace
