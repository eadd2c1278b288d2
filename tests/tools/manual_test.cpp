// The manual page describes the tool that --help describes: every command and every option
// --help names appears in it.
#include <gtest/gtest.h>

#include <regex>
#include <sstream>
#include <set>
#include <string>

#include "support/test_support.h"
#include "support/tool_runner.h"

namespace {

TEST(ToolManual, EveryCommandAndOptionOfHelpIsInTheManualPage) {
  testsupport::TempDir dir;
  testsupport::ToolResult help = testsupport::run_imgkit("--help", dir);
  ASSERT_EQ(help.status, 0);
  std::vector<uint8_t> raw = testsupport::read_file(std::string(IMGKIT_SOURCE_DIR) + "/docs/imgkit.1");
  ASSERT_FALSE(raw.empty());
  // The page's own escapes: "\-" is a hyphen.
  std::string page(raw.begin(), raw.end());
  page = std::regex_replace(page, std::regex(R"(\\-)"), "-");

  std::set<std::string> names;
  const std::regex command(R"(^  ([a-z]+) )");
  const std::regex option(R"((^|[^A-Za-z0-9-])(--?[a-z][a-z-]*))");
  bool in_commands = false;
  std::istringstream lines(help.out);
  for (std::string line; std::getline(lines, line);) {
    if (line == "commands:") in_commands = true;
    if (line.rfind("readable formats", 0) == 0) break;  // the format lists come from the library
    std::smatch m;
    if (in_commands && std::regex_search(line, m, command) && line.rfind("  imgkit", 0) != 0) names.insert(m[1]);
    for (auto it = std::sregex_iterator(line.begin(), line.end(), option); it != std::sregex_iterator(); ++it)
      names.insert((*it)[2]);
  }
  names.erase("--opt");  // "--opt VALUE": the form options take, not an option
  EXPECT_GT(names.size(), 40u) << "the help text was read";
  for (const std::string& name : names) {
    EXPECT_NE(page.find(name), std::string::npos) << name << " is in --help but not in the manual page";
  }
}

}  // namespace
