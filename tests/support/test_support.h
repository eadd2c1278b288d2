// Shared test helpers: images in memory, files written by other tools, leak checks.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "imgkit.h"
#include "platform/testing/gdi_instruments.h"  // object counts and the drawing journal for leak checks

namespace testsupport {

// A directory under the build's temporary area, removed with everything in it.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const std::string& path() const { return path_; }
  std::string file(const std::string& name) const { return path_ + "/" + name; }

 private:
  std::string path_;
};

std::vector<uint8_t> read_file(const std::string& path);
void write_file(const std::string& path, const std::vector<uint8_t>& bytes);

// Runs a shell command; returns its exit status (-1 when it could not run).
int run(const std::string& command);
// Whether a program is on PATH.
bool have_program(const std::string& name);
// The shared corpus directory, or "" when it is not beside the project.
std::string corpus_dir();

// A decoded picture for comparisons: 24-bit RGB or 8-bit grey, top line first.
struct Picture {
  int width = 0, height = 0;
  int channels = 0;  // 1 grey, 3 RGB
  std::vector<uint8_t> pixels;
};
// Reads a binary PNM (P4, P5 or P6; maxval 255 or 1-bit).
bool read_pnm(const std::string& path, Picture* out);
// The same picture with grey expanded to RGB (RGB pictures unchanged).
Picture as_rgb(const Picture& p);
// The picture held by a bitmap handle, expanded through its palette to RGB.
bool picture_of_handle(int handle, Picture* out);

// Copies bytes into a new global block of exactly that size (the block the _mem calls want).
// Returns the block's locked pointer; free it with free_global().
void* global_copy(const std::vector<uint8_t>& bytes);
void free_global(void* p);

long live_blocks();

}  // namespace testsupport
