// Runs the imgkit tool with arguments and collects its exit status and output.
#pragma once

#include <string>

#include "support/test_support.h"

namespace testsupport {

struct ToolResult {
  int status;
  std::string out, err;
};

// Output goes through files in dir ("stdout", "stderr").
ToolResult run_imgkit(const std::string& args, const TempDir& dir);
// Runs a shell command in dir (a subdirectory "run" of it, made when missing) with $IMGKIT
// naming the tool; output through dir's "stdout" and "stderr" files as above.
ToolResult run_in(const std::string& command, const TempDir& dir);

}  // namespace testsupport
