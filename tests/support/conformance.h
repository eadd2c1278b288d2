// Conformance against independent programs: source pictures are written by other tools at
// test time, decoded by imgkit and by the tool itself, and compared pixel by pixel; files
// imgkit writes are read back by the tools. Every format's conformance suite uses these.
//
// Tool commands are patterns in which {in} and {out} stand for (quoted) file names and {im}
// for the ImageMagick program, e.g. "{im} {in} -type Palette bmp3:{out}" or
// "bmptopnm {in} > {out}".
#pragma once

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "support/test_support.h"

namespace conformance {

using testsupport::Picture;

// ImageMagick's own program (the `convert` first on PATH may be a wrapper script), or "".
const std::string& imagemagick();
// Whether the system Python has Pillow, and a pattern that decodes {in} with it to an RGB PPM.
bool have_pillow();
extern const char* const kPillowRgb;
// Whether every program a pattern names is installed ({im} needs ImageMagick, python3 Pillow).
bool have_tools(const std::string& pattern);

// A test picture of the given size: colours 2 (black and white), up to 256 (that many
// colours in blocks and stripes), or 0 (a colour gradient with every pixel distinct-ish).
Picture make_picture(int width, int height, int colours);
bool write_ppm(const std::string& path, const Picture& picture);

// Runs a pattern; the exit status (some tools exit 1 while writing a good file: judge the
// output, not the status, where a suite says so).
int run_tool(const std::string& pattern, const std::string& in, const std::string& out);
// A tool-written file of a test picture: the pattern writes {out} (the file) from {in} (a PPM
// of the picture). Returns the file's path in dir; "" when the tool is missing.
std::string tool_written(const std::string& pattern, const Picture& picture, const testsupport::TempDir& dir,
                         const std::string& name);
// A tool's own decode: the pattern writes a PNM to {out}, which is read back as RGB.
bool tool_decode(const std::string& pattern, const std::string& in, Picture* out);

// imgkit's decode of a file, as RGB; returns the decode's result (a handle or the error).
int imgkit_decode(const std::string& path, Picture* out, int* bits = nullptr);  // bits: the DIB's depth
// imgkit's decode of a file saved under a save code; returns the save result.
int imgkit_transcode(const std::string& in, const std::string& out, int save_code);

// Pixel comparison on RGB (grey pictures are expanded).
struct Difference {
  bool same_size = false;
  int max = 0;            // largest channel difference
  double mean = 0;        // mean absolute channel difference
  long pixels_off = 0;    // pixels with any difference
  std::string describe() const;
};
Difference compare(const Picture& a, const Picture& b);

// Same size, no channel further apart than max_difference and (for lossy formats) a mean
// difference of at most mean_difference. A failure names the decoder: "ImageMagick differs:
// max 12, mean 0.4, 31 pixels".
::testing::AssertionResult same_within(const Picture& expected, const Picture& actual,
                                       int max_difference, const std::string& what,
                                       double mean_difference = 255);

}  // namespace conformance
