// A system directory holding the manager and one source, made for a test and put back after.
#pragma once

#include <dlfcn.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "imgkit.h"
#include "imgkit_platform.h"
#include "scan/scan.h"
#include "support/test_support.h"

namespace scantest {

inline std::string build_dir() { return IMGKIT_SCAN_BUILD_DIR; }

// <dir>/twain.so and <dir>/sources/<source file>, as links into the build tree.
class SystemDir {
 public:
  // source: a path under the build's scanning directory, or "" for a manager without sources.
  explicit SystemDir(const std::string& source, const std::string& manager = "twain.so") {
    mkdir(dir_.file("sources").c_str(), 0755);
    if (!manager.empty()) symlink((build_dir() + "/" + manager).c_str(), dir_.file("twain.so").c_str());
    if (!source.empty()) {
      std::string name = source.substr(source.rfind('/') + 1);
      source_path_ = dir_.file("sources/" + name);
      symlink((build_dir() + "/" + source).c_str(), source_path_.c_str());
    }
    plat_set_system_directory(dir_.path().c_str());
    imgkit::scan_reset();
    PLAT_MSG m;
    while (plat_get_message(&m, 0, 0, 0) >= 0) {
    }
  }
  ~SystemDir() {
    imgkit::scan_reset();
    plat_set_system_directory(nullptr);
    PLAT_MSG m;
    while (plat_get_message(&m, 0, 0, 0) >= 0) {
    }
  }
  const std::string& path() const { return dir_.path(); }
  std::string file(const std::string& name) const { return dir_.file(name); }
  const std::string& source_path() const { return source_path_; }

 private:
  testsupport::TempDir dir_;
  std::string source_path_;
};

}  // namespace scantest
