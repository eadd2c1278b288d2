#include <cerrno>
#include <cstdio>
#include <cstdlib>

#include "cli.h"
#include "core/detect.h"
#include "core/errors.h"

namespace cli {

std::string describe_error(int code) {
  return std::string(imgkit::error_text(code)) + " (" + std::to_string(code) + ")";
}

int fail(const std::string& subject, int code) {
  std::fprintf(stderr, "imgkit: %s: %s\n", subject.c_str(), describe_error(code).c_str());
  return kExitFailure;
}

int usage_error(const std::string& message) {
  std::fprintf(stderr, "imgkit: %s\nTry 'imgkit --help'.\n", message.c_str());
  return kExitUsage;
}

bool parse_int(const std::string& text, long* value) {
  if (text.empty()) return false;
  errno = 0;
  char* end = nullptr;
  long v = std::strtol(text.c_str(), &end, 10);
  if (errno || *end) return false;
  *value = v;
  return true;
}

std::string type_label(int code) {
  const char* name = imgkit::type_name(code);
  return std::to_string(code) + " " + (name ? name : "unknown");
}

}  // namespace cli
