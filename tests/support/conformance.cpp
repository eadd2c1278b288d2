/*
 * Turns command patterns into shell commands, runs them on test pictures and measures how far two
 * decodes lie apart. A suite usually asks have_tools first, writes a source picture as PPM, lets a
 * tool convert it, and then decodes the result through both imgkit_decode and tool_decode. Both
 * decoders yield RGB pictures, which same_within judges from the figures compare collects. Tool
 * exit statuses are not checked by the helpers here, so a failed command shows up as a file that
 * is absent or cannot be read.
 */
#include "support/conformance.h"

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>

#include "imgkit.h"

namespace conformance {

namespace {

// A single quote cannot be escaped inside single quotes, so the string is closed, an escaped quote
// added and the string reopened: it's becomes 'it'\''s'.
std::string quoted(const std::string& s) {
  std::string q = "'";
  for (char c : s) q += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return q + "'";
}

// The pattern is scanned once and inserted text is not scanned again, so a file name containing
// "{out}" stays as it is. After a match i moves to the placeholder's last character and the loop's
// own step passes it.
std::string expand(const std::string& pattern, const std::string& in, const std::string& out) {
  std::string r;
  for (size_t i = 0; i < pattern.size(); ++i) {
    if (pattern.compare(i, 4, "{in}") == 0) { r += quoted(in); i += 3; }
    else if (pattern.compare(i, 5, "{out}") == 0) { r += quoted(out); i += 4; }
    else if (pattern.compare(i, 4, "{im}") == 0) { r += imagemagick(); i += 3; }
    else r += pattern[i];
  }
  return r;
}

}  // namespace

// The search runs once per process. The result is empty when the program is absent, and a pattern
// expanded then would start with its first argument, so have_tools must be asked beforehand.
const std::string& imagemagick() {
  static const std::string program = testsupport::have_program("convert-im6.q16") ? "convert-im6.q16" : "";
  return program;
}

bool have_pillow() {
  static const bool ok = testsupport::run("/usr/bin/python3 -c 'import PIL' >/dev/null 2>&1") == 0;
  return ok;
}

const char* const kPillowRgb =
    "/usr/bin/python3 -c \"import sys; from PIL import Image; "
    "Image.open(sys.argv[1]).convert('RGB').save(sys.argv[2], 'PPM')\" {in} {out}";

bool have_tools(const std::string& pattern) {
  if (pattern.find("{im}") != std::string::npos && imagemagick().empty()) return false;
  // Python commands here are Pillow's.
  if (pattern.find("python3") != std::string::npos && !have_pillow()) return false;
  // The first word of every command in a pipeline.
  std::istringstream words(pattern);
  // Splitting is by white space alone, so a separator counts only when it stands as a word of its
  // own. In "pnmdepth 15 {in} | pnmtopnm -plain > {out}" the words looked up are pnmdepth and
  // pnmtopnm.
  std::string word;
  bool command_next = true;
  while (words >> word) {
    if (word == "|" || word == "&&" || word == ";") { command_next = true; continue; }
    if (command_next && word != "{im}" && !testsupport::have_program(word)) return false;
    command_next = false;
  }
  return true;
}

Picture make_picture(int width, int height, int colours) {
  Picture p;
  p.width = width;
  p.height = height;
  p.channels = 3;
  p.pixels.resize(static_cast<size_t>(width) * height * 3);
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x) {
      uint8_t* px = &p.pixels[(static_cast<size_t>(y) * width + x) * 3];
      if (colours == 0) {
        // The ramp reaches 255 at the last column; at width 37, column 18 gives 127. The lower
        // bound of 1 avoids dividing by zero when the picture is one pixel wide, and likewise for
        // the height.
        px[0] = static_cast<uint8_t>(x * 255 / std::max(1, width - 1));
        px[1] = static_cast<uint8_t>(y * 255 / std::max(1, height - 1));
        px[2] = static_cast<uint8_t>((x * 7 + y * 13) & 0xFF);
      } else if (colours == 2) {
        // A checkerboard of cells 3 wide and 2 high: in row 0, columns 0 to 2 are black and 3 to 5
        // white.
        uint8_t v = ((x / 3 + y / 2) & 1) ? 255 : 0;
        px[0] = px[1] = px[2] = v;
      } else {
        // Runs of one colour (so run-length coders have work) between single-pixel changes.
        int index = ((x / 4) * 5 + y * 3 + (x % 7 == 0 ? x : 0)) % colours;
        // The factor 37 is odd, so the products differ modulo 256 for all indexes below 256 and no
        // two indexes share a colour. Index 15 gives 555, stored as 43.
        px[0] = static_cast<uint8_t>(index * 37);
        px[1] = static_cast<uint8_t>(255 - index * 11);
        px[2] = static_cast<uint8_t>((index * 97) >> 1);
      }
    }
  }
  return p;
}

bool write_ppm(const std::string& path, const Picture& picture) {
  Picture rgb = testsupport::as_rgb(picture);
  std::ofstream out(path, std::ios::binary);
  out << "P6\n" << rgb.width << " " << rgb.height << "\n255\n";
  out.write(reinterpret_cast<const char*>(rgb.pixels.data()), static_cast<std::streamsize>(rgb.pixels.size()));
  return static_cast<bool>(out);
}

int run_tool(const std::string& pattern, const std::string& in, const std::string& out) {
  // The parentheses make the redirection cover every command of a pipeline, not just the last.
  return testsupport::run("(" + expand(pattern, in, out) + ") 2>/dev/null");
}

// Success depends only on whether the output reads as a PNM, and *out is left alone on failure.
bool tool_decode(const std::string& pattern, const std::string& in, Picture* out) {
  testsupport::TempDir dir;
  std::string pnm = dir.file("decoded.pnm");
  run_tool(pattern, in, pnm);
  Picture p;
  if (!testsupport::read_pnm(pnm, &p)) return false;
  *out = testsupport::as_rgb(p);
  return true;
}

// The handle is deleted before its number is returned, so a caller may test the result for being
// negative but must not use it as a bitmap.
int imgkit_decode(const std::string& path, Picture* out, int* bits) {
  int handle = IMG_decompress_bitmap(path.c_str());
  if (handle < 0) return handle;
  if (bits) {
    int32_t w, h, b;
    IMG_bitmap_info(handle, &w, &h, &b);
    *bits = b;
  }
  bool ok = testsupport::picture_of_handle(handle, out);
  IMG_delete_bitmap(handle);
  return ok ? handle : IMG_ERR_MEMORY;
}

// The path comes back even if the tool failed. Each call overwrites source.ppm in dir, so only the
// converted files can be kept side by side.
std::string tool_written(const std::string& pattern, const Picture& picture, const testsupport::TempDir& dir,
                         const std::string& name) {
  if (!have_tools(pattern)) return "";
  std::string ppm = dir.file("source.ppm"), file = dir.file(name);
  write_ppm(ppm, picture);
  run_tool(pattern, ppm, file);
  return file;
}

int imgkit_transcode(const std::string& in, const std::string& out, int save_code) {
  int handle = IMG_decompress_bitmap(in.c_str());
  if (handle < 0) return handle;
  int r = IMG_save_bitmap(handle, out.c_str(), save_code);
  IMG_delete_bitmap(handle);
  return r;
}

std::string Difference::describe() const {
  if (!same_size) return "sizes differ";
  std::ostringstream s;
  s << "max " << max << ", mean " << mean << ", " << pixels_off << " pixels";
  return s.str();
}

Difference compare(const Picture& a0, const Picture& b0) {
  Difference d;
  Picture a = testsupport::as_rgb(a0), b = testsupport::as_rgb(b0);
  d.same_size = a.width == b.width && a.height == b.height && a.pixels.size() == b.pixels.size();
  // The other figures stay at zero here, so a caller has to look at same_size before trusting
  // them.
  if (!d.same_size) return d;
  long total = 0;
  for (size_t i = 0; i < a.pixels.size(); i += 3) {
    bool off = false;
    for (int c = 0; c < 3; ++c) {
      int diff = std::abs(a.pixels[i + c] - b.pixels[i + c]);
      d.max = std::max(d.max, diff);
      total += diff;
      off |= diff != 0;
    }
    d.pixels_off += off;
  }
  // The mean is per channel, not per pixel: two pixels with a single channel off by 3 give 3 / 6 =
  // 0.5, with pixels_off 1.
  d.mean = a.pixels.empty() ? 0 : static_cast<double>(total) / static_cast<double>(a.pixels.size());
  return d;
}

::testing::AssertionResult same_within(const Picture& expected, const Picture& actual,
                                       int max_difference, const std::string& what,
                                       double mean_difference) {
  Difference d = compare(expected, actual);
  // Both limits are inclusive, and the default mean limit of 255 can never be exceeded.
  if (d.same_size && d.max <= max_difference && d.mean <= mean_difference)
    return ::testing::AssertionSuccess();
  return ::testing::AssertionFailure() << what << " differs: " << d.describe() << " ("
                                       << expected.width << "x" << expected.height << " vs "
                                       << actual.width << "x" << actual.height << ")";
}

}  // namespace conformance
