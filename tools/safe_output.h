// Output files that appear whole or not at all: the image is written to a temporary file beside
// the target and renamed over it only when everything succeeded. An interrupt (SIGINT, SIGTERM,
// SIGHUP) removes the temporary files still open and leaves the targets as they were. "-" is
// standard output: the file is copied there once it is complete.
#pragma once

#include <string>

namespace cli {

class SafeOutput {
 public:
  SafeOutput() = default;
  ~SafeOutput();  // removes the temporary file unless committed
  SafeOutput(const SafeOutput&) = delete;
  SafeOutput& operator=(const SafeOutput&) = delete;

  // Creates the temporary file for target: "" on success, else the reason ("Permission
  // denied", "Is a directory").
  std::string open(const std::string& target);
  // Where to write meanwhile.
  const std::string& path() const { return temp_; }
  // Renames the temporary file over the target (or copies it to standard output): "" or the
  // reason it failed.
  std::string commit();

 private:
  void discard();
  std::string target_, temp_;
  bool stream_target_ = false;  // standard output, a device or a pipe: copied into, not renamed over
  int slot_ = -1;  // in the interrupt clean-up list
};

// Output that is a set of files from a name pattern (a printer's "page-%03d.pbm"): written into
// a temporary directory beside the targets, moved to their names only when all are complete,
// removed on failure. (An interrupt leaves the hidden directory behind, never a page.)
class PageFilesOutput {
 public:
  PageFilesOutput() = default;
  ~PageFilesOutput();
  PageFilesOutput(const PageFilesOutput&) = delete;
  PageFilesOutput& operator=(const PageFilesOutput&) = delete;

  // "" on success, else the system's reason.
  std::string open(const std::string& pattern);
  // The pattern to write meanwhile.
  const std::string& pattern() const { return temp_pattern_; }
  // Moves every file written to the target directory: "" or the reason it failed.
  std::string commit();

 private:
  void discard();
  std::string target_dir_, temp_dir_, temp_pattern_;
};

// Child processes an interrupt is passed on to (a batch's jobs), so that they remove their own
// temporary files before the batch stops.
void track_child(int pid);
void untrack_child(int pid);

// Installs the interrupt handlers that remove pending temporary files; idempotent.
void install_interrupt_cleanup();

}  // namespace cli
