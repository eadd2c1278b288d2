// A private temporary directory for the reader's plane and strip files, so that a test can see
// that a decode leaves none behind while other programs use the shared one.
#pragma once

#include <dirent.h>

#include <cstdlib>
#include <cstring>
#include <string>

#include "support/test_support.h"

namespace tifftest {

class PrivateTemp {
 public:
  PrivateTemp() {
    const char* old = std::getenv("TMPDIR");
    had_ = old != nullptr;
    if (old) old_ = old;
    setenv("TMPDIR", dir_.path().c_str(), 1);
  }
  ~PrivateTemp() {
    if (had_) setenv("TMPDIR", old_.c_str(), 1);
    else unsetenv("TMPDIR");
  }
  // Files the library made there (its temporary names begin with "img").
  int files() const {
    int n = 0;
    if (DIR* d = opendir(dir_.path().c_str())) {
      while (dirent* e = readdir(d)) n += std::strncmp(e->d_name, "img", 3) == 0;
      closedir(d);
    }
    return n;
  }

 private:
  testsupport::TempDir dir_;
  std::string old_;
  bool had_ = false;
};

}  // namespace tifftest
