#include "support/tool_runner.h"

namespace testsupport {

ToolResult run_imgkit(const std::string& args, const TempDir& dir) {
  std::string out = dir.file("stdout"), err = dir.file("stderr");
  int status = run(std::string(IMGKIT_TOOL_PATH) + " " + args + " >" + out + " 2>" + err);
  auto text = [](const std::string& p) {
    auto b = read_file(p);
    return std::string(b.begin(), b.end());
  };
  return ToolResult{status, text(out), text(err)};
}

}  // namespace testsupport
