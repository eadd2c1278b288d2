/*
 * Turns raw arguments into a plain list of options and values, and gives the commands shared
 * number parsing and error wording. The failure helpers print to stderr and return the exit code,
 * so a caller can report and leave in one return statement. The verbosity level is a global that
 * the rest of the tool reads.
 */
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <strings.h>

#include "cli.h"
#include "core/detect.h"
#include "core/errors.h"

namespace cli {

Verbosity g_verbosity = Verbosity::Normal;

// Splits joined options so that later parsers see one word per element: "--size=80x60" gives
// "--size", "80x60" and "-j4" gives "-j", "4".
Args normalise_args(const Args& args) {
  // Short options that take a value may have it attached ("-j4", "-oDIR").
  constexpr const char* kShortWithValue = "oj";
  Args out;
  bool files_only = false;
  for (const std::string& a : args) {
    if (files_only) {
      // After "--" a leading dash gets "./" in front, so "-q" becomes "./-q" and no later parser
      // takes it for an option; a lone "-" stays as it is.
      out.push_back(a.size() > 1 && a[0] == '-' ? "./" + a : a);
    } else if (a == "--") {
      files_only = true;
    } else if (a.rfind("--", 0) == 0 && a.find('=') != std::string::npos) {
      size_t eq = a.find('=');
      out.push_back(a.substr(0, eq));
      out.push_back(a.substr(eq + 1));
    } else if (a.size() > 2 && a[0] == '-' && a[1] != '-' && std::strchr(kShortWithValue, a[1])) {
      out.push_back(a.substr(0, 2));
      out.push_back(a.substr(2));
    } else {
      out.push_back(a);
    }
  }
  return out;
}

std::string describe_error(int code) {
  return std::string(imgkit::error_text(code)) + " (" + std::to_string(code) + ")";
}

int fail(const std::string& subject, int code) {
  std::fprintf(stderr, "imgkit: %s: %s\n", subject.c_str(), describe_error(code).c_str());
  return kExitFailure;
}

int fail_because(const std::string& subject, const std::string& reason) {
  std::fprintf(stderr, "imgkit: %s: %s\n", subject.c_str(), reason.c_str());
  return kExitFailure;
}

bool ends_with_ignoring_case(const std::string& text, const std::string& ending) {
  return text.size() >= ending.size() && strcasecmp(text.c_str() + text.size() - ending.size(), ending.c_str()) == 0;
}

int usage_error(const std::string& message) {
  std::fprintf(stderr, "imgkit: %s\nTry 'imgkit --help'.\n", message.c_str());
  return kExitUsage;
}

bool parse_int(const std::string& text, long* value) {
  if (text.empty()) return false;
  // strtol sets errno on overflow but does not clear it, so an old error would reject a good
  // number.
  errno = 0;
  char* end = nullptr;
  long v = std::strtol(text.c_str(), &end, 10);
  // Trailing text such as "12x" leaves end on the 'x'; *value is written only on success.
  if (errno || *end) return false;
  *value = v;
  return true;
}

std::string type_label(int code) {
  const char* name = imgkit::type_name(code);
  return std::to_string(code) + " " + (name ? name : "unknown");
}

}  // namespace cli
