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
// Why a save of the handle under save_code failed with code, in words a user can act on: the
// system's reason for a failed write ("No space left on device", from saved_errno), the sizes
// or depths the writer takes; else the library's message.
std::string describe_save_failure(int handle, int save_code, int code, int saved_errno);
// Prints "imgkit: <subject>: <reason>" on standard error; returns kExitFailure.
int fail_because(const std::string& subject, const std::string& reason);
// Whether text ends with ending, letters compared without case.
bool ends_with_ignoring_case(const std::string& text, const std::string& ending);
// Saves the handle to output through a temporary file renamed over it on success (save code
// -1: from the output's ending); an exit status, with the failure reported.
int save_safely(int handle, const std::string& output, int save_code);
// Prints "imgkit: <message>" and the usage hint on standard error; returns kExitUsage.
int usage_error(const std::string& message);
// Parses a whole decimal integer; false when the text is not one.
bool parse_int(const std::string& text, long* value);
// "9 TIFF, LZW"
std::string type_label(int code);
// A raster operation by name ("SRCAND", any case) or number; false when it is neither.
bool parse_rop(const std::string& text, uint32_t* rop);

// -q and -v, for every command: quiet drops progress and summaries, verbose names each file
// written.
enum class Verbosity { Quiet, Normal, Verbose };
extern Verbosity g_verbosity;

// GNU-style arguments made plain for the commands' own parsers: "--opt=value" and "-j4" become
// two arguments, and after "--" an argument that starts with '-' (other than "-") is a file,
// so it is given as "./NAME".
Args normalise_args(const Args& args);

// Commands, one per file.
int cmd_type(const Args& args);
int cmd_pages(const Args& args);
int cmd_info(const Args& args);
int cmd_convert(const Args& args);
int cmd_fax(const Args& args);
int cmd_render(const Args& args);
int cmd_print(const Args& args);
int cmd_merge(const Args& args);
int cmd_view(const Args& args);
int cmd_scan(const Args& args);

}  // namespace cli
