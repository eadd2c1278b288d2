// Saving to a file by name as a transaction: the new file is written beside its target and
// takes its place only when complete.
#pragma once

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "core/stream.h"
#include "imgkit_platform.h"

namespace imgkit {

// A new file is written beside its target under a temporary name and renamed over it only
// when the save succeeded, so that a failed save leaves an existing file as it was. A symbolic
// link is followed: the file it names is replaced, the link stays. The new file gets the old
// one's permissions, or those an ordinary create would give.
class ReplacingTarget {
 public:
  explicit ReplacingTarget(const char* file_name) : target_(file_name) {
    struct stat st {};
    if (lstat(file_name, &st) == 0 && S_ISLNK(st.st_mode)) {
      if (char* real = realpath(file_name, nullptr)) {
        target_ = real;
        std::free(real);
      }
    }
    // What is not a regular file (a device such as /dev/null, a pipe) is written as it is:
    // renaming over it would put a file in its place.
    if (stat(target_.c_str(), &st) == 0 && !S_ISREG(st.st_mode)) {
      if (!S_ISDIR(st.st_mode)) {
        fd_ = plat_file_open(target_.c_str(), PLAT_OF_CREATE);
        direct_ = fd_ >= 0;
      }
      return;
    }
    size_t slash = target_.rfind('/');
    std::string dir = slash == std::string::npos ? "." : slash == 0 ? "/" : target_.substr(0, slash);
    std::string base = slash == std::string::npos ? target_ : target_.substr(slash + 1);
    temp_ = dir + (dir == "/" ? "." : "/.") + base + ".XXXXXX";
    fd_ = mkostemp(temp_.data(), O_CLOEXEC);
    if (fd_ < 0) {
      temp_.clear();
      return;
    }
    mode_t mode;
    if (stat(target_.c_str(), &st) == 0) {
      if (S_ISDIR(st.st_mode)) {
        discard();
        return;
      }
      mode = st.st_mode & 07777;
    } else {
      mode_t mask = umask(0);
      umask(mask);
      mode = 0666 & ~mask;
    }
    fchmod(fd_, mode);
    if (fd_ == kMemoryFile) {
      // The memory stream's designator names no file.
      int other = fcntl(fd_, F_DUPFD_CLOEXEC, 0);
      close(fd_);
      fd_ = other;
      if (fd_ < 0) discard();
    }
  }
  ~ReplacingTarget() { discard(); }
  ReplacingTarget(const ReplacingTarget&) = delete;
  ReplacingTarget& operator=(const ReplacingTarget&) = delete;

  int fd() const { return fd_; }

  // Closes the new file and puts it in place; false when it cannot be (the temporary file is
  // removed then).
  bool commit() {
    if (fd_ < 0) return false;
    if (direct_) {
      bool closed = close(fd_) == 0;
      fd_ = -1;
      return closed;
    }
    bool ok = close(fd_) == 0;
    fd_ = -1;
    if (ok && std::rename(temp_.c_str(), target_.c_str()) == 0) {
      temp_.clear();
      return true;
    }
    discard();
    return false;
  }

 private:
  void discard() {
    if (fd_ >= 0) close(fd_);
    fd_ = -1;
    if (!temp_.empty()) unlink(temp_.c_str());
    temp_.clear();
  }

  std::string target_;
  std::string temp_;
  int fd_ = -1;
  bool direct_ = false;  // the target itself, not a temporary file
};

}  // namespace imgkit
