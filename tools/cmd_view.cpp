// imgkit view: starts the viewer program, which lives apart so that the tool itself never
// needs the X libraries.
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "cli.h"

namespace cli {

namespace {

constexpr const char* kViewer = "imgkit-view";

// The viewer beside this program (an install prefix's bin, or the build tree), else "".
std::string viewer_beside_us() {
  char self[PATH_MAX];
  ssize_t n = readlink("/proc/self/exe", self, sizeof self - 1);
  if (n <= 0) return "";
  self[n] = '\0';
  std::string dir(self);
  size_t slash = dir.rfind('/');
  if (slash == std::string::npos) return "";
  std::string path = dir.substr(0, slash + 1) + kViewer;
  return access(path.c_str(), X_OK) == 0 ? path : "";
}

}  // namespace

int cmd_view(const Args& args) {
  if (args.empty()) return usage_error("view: no file given");
  std::vector<std::string> owned(args.begin(), args.end());
  std::vector<char*> argv;
  argv.push_back(const_cast<char*>(kViewer));
  for (std::string& a : owned) argv.push_back(a.data());
  argv.push_back(nullptr);
  std::fflush(nullptr);
  std::string beside = viewer_beside_us();
  if (!beside.empty()) execv(beside.c_str(), argv.data());
  execvp(kViewer, argv.data());  // returns only when it failed
  return fail_because("view", std::string(kViewer) + " cannot be started (" + std::strerror(errno) +
                                  "); it is built only where the X11 development files (Xlib) are installed");
}

}  // namespace cli
