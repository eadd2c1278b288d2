/*
 * Runs shell commands with both output streams sent to files in a test's directory, then reads
 * them back as strings; another run in that directory overwrites them.
 */
#include "support/tool_runner.h"

namespace testsupport {

namespace {

ToolResult run_captured(const std::string& command, const TempDir& dir) {
  std::string out = dir.file("stdout"), err = dir.file("stderr");
  // The braces redirect the whole of a compound command, and the newline ends it before the
  // closing brace.
  int status = run("{ " + command + "\n} >'" + out + "' 2>'" + err + "'");
  auto text = [](const std::string& p) {
    auto b = read_file(p);
    return std::string(b.begin(), b.end());
  };
  return ToolResult{status, text(out), text(err)};
}

}  // namespace

ToolResult run_imgkit(const std::string& args, const TempDir& dir) {
  return run_captured(std::string(IMGKIT_TOOL_PATH) + " " + args, dir);
}

ToolResult run_in(const std::string& command, const TempDir& dir) {
  return run_captured("mkdir -p '" + dir.file("run") + "' && cd '" + dir.file("run") + "' && IMGKIT='" +
                          IMGKIT_TOOL_PATH + "' && export IMGKIT && " + command,
                      dir);
}

}  // namespace testsupport
