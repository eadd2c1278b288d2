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

}  // namespace testsupport
