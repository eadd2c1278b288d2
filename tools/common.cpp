/*
 * Helpers shared by the command line tool: they bring arguments into one form, parse numbers, put
 * library codes into words and print messages to stderr. fail, fail_because and usage_error print
 * and then return an exit code, so a caller can return their result directly.
 * describe_save_failure looks for a more exact reason first and falls back to describe_error.
 */
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <strings.h>

#include <string>
#include <vector>

#include "cli.h"
#include "core/detect.h"
#include "core/errors.h"
#include "core/format_table.h"
#include "imgkit.h"

namespace cli {

Verbosity g_verbosity = Verbosity::Normal;

Args normalise_args(const Args& args) {
  // Short options that take a value may have it attached ("-j4", "-oDIR").
  constexpr const char* kShortWithValue = "oj";
  Args out;
  bool files_only = false;
  for (const std::string& a : args) {
    if (files_only) {
      // After "--" a name such as "-x" becomes "./-x", so later parsing cannot take it for an
      // option. A lone "-" stays as it is.
      out.push_back(a.size() > 1 && a[0] == '-' ? "./" + a : a);
    } else if (a == "--") {
      files_only = true;
    } else if (a.rfind("--", 0) == 0 && a.find('=') != std::string::npos) {
      // Only the first '=' splits: "--a=b=c" gives "--a" and "b=c", and "--a=" gives an empty
      // value.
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

// saved_errno must be taken right after the save, before another call can change errno.
std::string describe_save_failure(int handle, int save_code, int code, int saved_errno) {
  int32_t w = 0, h = 0, bits = 0;
  IMG_bitmap_info(handle, &w, &h, &bits);
  const char* name = imgkit::type_name(save_code);
  const std::string format = name ? name : "the format";
  // Only the reasons a write gives: another call inside the save may have left errno set.
  const bool write_reason = saved_errno == ENOSPC || saved_errno == EDQUOT || saved_errno == EFBIG ||
                            saved_errno == EIO || saved_errno == EROFS || saved_errno == EPIPE;
  if (code == IMG_ERR_WRITE && write_reason) return std::string(std::strerror(saved_errno)) + " (" + std::to_string(code) + ")";
  if (code == IMG_ERR_DEPTH) {
    std::vector<std::string> depths;
    for (int d : {1, 4, 8, 24}) {
      if (imgkit::save_code_takes_depth(save_code, d)) depths.push_back(std::to_string(d));
    }
    std::string list;  // "1, 4 or 8"
    // The first depth gets no separator, the last gets " or " and those between get a comma.
    for (size_t i = 0; i < depths.size(); ++i) list += (i == 0 ? "" : i + 1 == depths.size() ? " or " : ", ") + depths[i];
    const char* unit = depths.size() == 1 && depths[0] == "1" ? " bit" : " bits";
    return format + " takes " + (depths.empty() ? "no image" : "images of " + list + unit + " per pixel") +
           ", and this one has " + std::to_string(bits) + " (" + std::to_string(code) + ")";
  }
  // Sizes a writer holds, where it refuses others with the code for an unknown format.
  if (code == IMG_ERR_FORMAT && save_code == IMG_TYPE_ICO) {
    return "a Windows icon is 16, 32, 48, 64 or 256 pixels square, and this image is " + std::to_string(w) + "x" +
           std::to_string(h) + " (--resize 32x32 makes one)";
  }
  return describe_error(code);
}

int fail_because(const std::string& subject, const std::string& reason) {
  std::fprintf(stderr, "imgkit: %s: %s\n", subject.c_str(), reason.c_str());
  return kExitFailure;
}

bool ends_with_ignoring_case(const std::string& text, const std::string& ending) {
  // The size test comes first because the subtraction would wrap for a text shorter than the
  // ending. An empty ending matches any text.
  return text.size() >= ending.size() && strcasecmp(text.c_str() + text.size() - ending.size(), ending.c_str()) == 0;
}

int usage_error(const std::string& message) {
  std::fprintf(stderr, "imgkit: %s\nTry 'imgkit --help'.\n", message.c_str());
  return kExitUsage;
}

bool parse_int(const std::string& text, long* value) {
  if (text.empty()) return false;
  // strtol reports overflow only through errno and does not reset it, so an old error would reject
  // a good number.
  errno = 0;
  char* end = nullptr;
  long v = std::strtol(text.c_str(), &end, 10);
  // *end must be the terminator: "16x" stops at 'x' and fails, and so does text without digits.
  // *value is then left untouched.
  if (errno || *end) return false;
  *value = v;
  return true;
}

std::string type_label(int code) {
  const char* name = imgkit::type_name(code);
  return std::to_string(code) + " " + (name ? name : "unknown");
}

}  // namespace cli
