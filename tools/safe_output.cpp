/*
 * Writes each output under a temporary name and moves it into place only once it is complete, so a
 * failed save leaves an existing file as it was. SafeOutput handles one file and PageFilesOutput a
 * directory of pages; both go through open, writing by the caller, then commit, and their
 * destructors discard what was not committed. SafeOutput also lists its file in a fixed table,
 * from which the signal handler removes pending files when the program is interrupted. The handler
 * passes the signal on to tracked child processes too.
 */
#include "safe_output.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <system_error>
#include <vector>

#include "cli.h"
#include "formats.h"
#include "image_source.h"
#include "imgkit.h"

namespace cli {

namespace {

// Paths the signal handler unlinks: fixed storage, since a handler may not allocate.
constexpr int kPendingSlots = 16;
constexpr size_t kPathRoom = 4096;
struct PendingTemp {
  volatile sig_atomic_t used;
  char path[kPathRoom];
};
PendingTemp g_pending[kPendingSlots];
constexpr int kChildSlots = 256;
// Process ids the handler signals; 0 marks a free slot.
volatile sig_atomic_t g_children[kChildSlots];

// Gives -1 for a path too long for the slot or when all 16 are in use. The output still works
// then, but a signal does not remove its temporary file.
int claim_slot(const std::string& path) {
  if (path.size() >= kPathRoom) return -1;
  for (int i = 0; i < kPendingSlots; ++i) {
    if (g_pending[i].used) continue;
    std::memcpy(g_pending[i].path, path.c_str(), path.size() + 1);
    // Set after the path is in place, because the handler reads the path of any slot marked used.
    g_pending[i].used = 1;
    return i;
  }
  return -1;
}

void release_slot(int slot) {
  if (slot >= 0) g_pending[slot].used = 0;
}

// Only calls permitted in a signal handler are made here: kill, unlink, signal and raise.
extern "C" void remove_pending_and_die(int sig) {
  for (volatile sig_atomic_t& pid : g_children) {
    if (pid > 0) kill(pid, sig);
  }
  for (PendingTemp& p : g_pending) {
    if (p.used) unlink(p.path);
  }
  // With the default action restored, raising the signal again ends the process by that signal, so
  // its parent sees an interruption and not an ordinary exit.
  signal(sig, SIG_DFL);
  raise(sig);
}

// "out/a.png" gives "out", "a.png" gives "." and "/a.png" gives "/".
std::string directory_of(const std::string& path) {
  size_t slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  return slash == 0 ? "/" : path.substr(0, slash);
}

std::string base_of(const std::string& path) {
  size_t slash = path.rfind('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

std::string temp_directory() {
  const char* t = std::getenv("TMPDIR");
  return t && *t ? t : "/tmp";
}

// Copies the file's bytes to the descriptor.
bool copy_to(const std::string& path, int out) {
  int fd = ::open(path.c_str(), O_RDONLY);
  if (fd < 0) return false;
  char buffer[65536];
  bool ok = true;
  for (;;) {
    ssize_t n = read(fd, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      ok = n == 0;
      break;
    }
    // A write to a pipe or device may take only part of the buffer, so it goes on from where the
    // last one stopped.
    for (ssize_t done = 0; done < n;) {
      ssize_t w = write(out, buffer + done, static_cast<size_t>(n - done));
      if (w < 0 && errno == EINTR) continue;
      if (w <= 0) {
        ok = false;
        break;
      }
      done += w;
    }
    if (!ok) break;
  }
  close(fd);
  return ok;
}

}  // namespace

PageFilesOutput::~PageFilesOutput() { discard(); }

void PageFilesOutput::discard() {
  if (temp_dir_.empty()) return;
  std::error_code ec;
  std::filesystem::remove_all(temp_dir_, ec);
  temp_dir_.clear();
}

std::string PageFilesOutput::open(const std::string& pattern) {
  discard();
  target_dir_ = directory_of(pattern);
  // Made inside the target directory, so that commit's renames stay on one file system. mkdtemp
  // replaces the Xs in place.
  std::string dir = target_dir_ + "/.imgkit-pages-XXXXXX";
  if (!mkdtemp(dir.data())) return std::strerror(errno);
  temp_dir_ = dir;
  temp_pattern_ = dir + "/" + base_of(pattern);
  return "";
}

std::string PageFilesOutput::commit() {
  std::error_code ec;
  std::vector<std::filesystem::path> pages;
  // The names are collected before any page is moved, as renaming files during a directory scan
  // can upset the scan.
  for (const auto& e : std::filesystem::directory_iterator(temp_dir_, ec)) pages.push_back(e.path());
  if (ec) return ec.message();
  for (const std::filesystem::path& page : pages) {
    std::string target = target_dir_ + "/" + page.filename().string();
    struct stat st {};
    if (stat(target.c_str(), &st) == 0) chmod(page.c_str(), st.st_mode & 07777);  // a replaced file keeps its mode
    if (std::rename(page.c_str(), target.c_str()) != 0) return std::strerror(errno);
  }
  discard();
  return "";
}

int save_safely(int handle, const std::string& output, int save_code) {
  // A negative code asks for the format to be chosen from the output's name.
  if (save_code < 0) save_code = save_code_for_target(output);
  if (save_code < 0) return fail_because(output, "its ending names no writable format");
  if (std::string problem = unwritable_reason(save_code); !problem.empty()) return fail_because(output, problem);
  SafeOutput target;
  if (std::string problem = target.open(output); !problem.empty()) return fail_because(output, problem);
  // Cleared so that a nonzero errno after the save comes from the save and not from an earlier
  // call.
  errno = 0;
  int r = IMG_save_bitmap(handle, target.path().c_str(), save_code);
  // Returning here destroys target, which removes the partly written file.
  if (r < 0) return fail_because(output, describe_save_failure(handle, save_code, r, errno));
  std::string problem = target.commit();
  return problem.empty() ? kExitOk : fail_because(output, problem);
}

void track_child(int pid) {
  for (volatile sig_atomic_t& slot : g_children) {
    if (slot == 0) {
      slot = pid;
      return;
    }
  }
}

void untrack_child(int pid) {
  for (volatile sig_atomic_t& slot : g_children) {
    if (slot == pid) slot = 0;
  }
}

void install_interrupt_cleanup() {
  static bool installed = false;
  if (installed) return;
  installed = true;
  for (int sig : {SIGINT, SIGTERM, SIGHUP}) {
    struct sigaction old {};
    sigaction(sig, nullptr, &old);
    if (sig == SIGHUP && old.sa_handler == SIG_IGN) continue;  // run under nohup: keep going
    struct sigaction a {};
    a.sa_handler = remove_pending_and_die;
    sigemptyset(&a.sa_mask);
    sigaction(sig, &a, nullptr);
  }
}

SafeOutput::~SafeOutput() { discard(); }

void SafeOutput::discard() {
  if (temp_.empty()) return;
  // The file is removed before its slot is released, so a signal in between still finds it listed.
  unlink(temp_.c_str());
  release_slot(slot_);
  slot_ = -1;
  temp_.clear();
}

std::string SafeOutput::open(const std::string& target) {
  install_interrupt_cleanup();
  discard();
  target_ = target;
  struct stat st {};
  if (target != "-" && stat(target.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) return std::strerror(EISDIR);
  // A device, a pipe or a socket is written into, never replaced: the complete image is copied
  // there, as to standard output.
  stream_target_ = target == "-" || (stat(target.c_str(), &st) == 0 && !S_ISREG(st.st_mode));
  const bool to_stdout = stream_target_;
  // The temporary file keeps the target's ending: some writers look at the name.
  std::string dir = to_stdout ? temp_directory() : directory_of(target);
  std::string name = target == "-" ? "imgkit-stdout" : base_of(target);
  std::string temp = dir + "/." + name + ".XXXXXX";
  size_t dot = name.rfind('.');
  // "photo.tif" gives ".photo.tif.XXXXXX.tif". A leading dot, as in ".hidden", does not start an
  // ending.
  std::string ending = dot == std::string::npos || dot == 0 ? "" : name.substr(dot);
  temp += ending;
  sigset_t block, old;
  sigemptyset(&block);
  sigaddset(&block, SIGINT);
  sigaddset(&block, SIGTERM);
  sigaddset(&block, SIGHUP);
  sigprocmask(SIG_BLOCK, &block, &old);  // no window in which the file exists unlisted
  // The suffix length, 4 for ".tif", tells mkstemps where the Xs stop.
  int fd = mkstemps(temp.data(), static_cast<int>(ending.size()));
  // Kept now, since sigprocmask may change errno before it is reported.
  int error = errno;
  if (fd >= 0) {
    close(fd);
    temp_ = temp;
    slot_ = claim_slot(temp);
  }
  sigprocmask(SIG_SETMASK, &old, nullptr);
  if (fd < 0) return std::strerror(error);
  // Keep the permissions an ordinary create would give, or the existing file's own.
  mode_t mode;
  if (!to_stdout && stat(target.c_str(), &st) == 0) {
    mode = st.st_mode & 07777;
  } else {
    // The mask can only be read by setting it, so it is put back at once. A mask of 022 gives mode
    // 0644, where mkstemps alone leaves 0600.
    mode_t mask = umask(0);
    umask(mask);
    mode = 0666 & ~mask;
  }
  chmod(temp_.c_str(), mode);
  return "";
}

std::string SafeOutput::commit() {
  if (temp_.empty()) return "nothing written";
  std::string problem;
  if (target_ == "-") {
    if (!copy_to(temp_, STDOUT_FILENO)) problem = std::strerror(errno ? errno : EIO);
  } else if (stream_target_) {
    // O_NOCTTY keeps a terminal device from becoming the controlling terminal.
    int out = ::open(target_.c_str(), O_WRONLY | O_NOCTTY);
    if (out < 0 || !copy_to(temp_, out)) problem = std::strerror(errno ? errno : EIO);
    if (out >= 0) close(out);
  } else if (std::rename(temp_.c_str(), target_.c_str()) != 0) {
    problem = std::strerror(errno);
  } else {
    // After the rename the temporary name is gone; clearing temp_ leaves the destructor nothing to
    // unlink.
    release_slot(slot_);
    slot_ = -1;
    temp_.clear();
    return "";
  }
  // Reached after a copy to a stream, successful or not, and after a failed rename.
  discard();
  return problem;
}

}  // namespace cli
