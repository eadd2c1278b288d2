// The imgkit command-line tool: shared pieces of its commands.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace cli {

// Exit statuses.
constexpr int kExitOk = 0;
constexpr int kExitFailure = 1;
constexpr int kExitUsage = 2;

using Args = std::vector<std::string>;

struct Command {
  const char* name;
  const char* usage;    // arguments, for --help
  const char* summary;  // one line
  int (*run)(const Args& args);
};

// The library's message for a code: "unrecognised file format (-7)".
std::string describe_error(int code);
// Prints "imgkit: <subject>: <message (code)>" on standard error; returns kExitFailure.
int fail(const std::string& subject, int code);
// Prints "imgkit: <message>" and the usage hint on standard error; returns kExitUsage.
int usage_error(const std::string& message);
// Parses a whole decimal integer; false when the text is not one.
bool parse_int(const std::string& text, long* value);
// "9 TIFF, LZW"
std::string type_label(int code);
// Saves the handle as `output`, replacing any file there only when the save succeeded (save
// code from the name when code < 0). The library's result.
int save_replacing(int handle, const std::string& output, int32_t code);
// A raster operation by name ("SRCAND", any case) or number; false when it is neither.
bool parse_rop(const std::string& text, uint32_t* rop);

// Commands, one per file.
int cmd_type(const Args& args);
int cmd_pages(const Args& args);
int cmd_info(const Args& args);
int cmd_convert(const Args& args);
int cmd_fax(const Args& args);
int cmd_render(const Args& args);
int cmd_print(const Args& args);
int cmd_merge(const Args& args);

}  // namespace cli
