/*
 * Carries pictures and coded streams between the library and outside programs, so that the fax
 * tests can hold one against the other. Tools work on files in a temporary directory, while the
 * library's reader and writer work in memory. A tool or save that fails yields an empty result,
 * not a test failure, so callers must check for it. Delivered rows have 1 for white, whereas a
 * Bilevel has true for black.
 */
#include "fax_container_util.h"

#include <utility>

#include "ccitt_encode_util.h"
#include "coding/bit_reversal.h"
#include "support/line_recorder.h"
#include "support/test_support.h"

namespace faxtest {

namespace {

// Writes the picture as PBM, puts the paths in place of %in and %out, and returns what the command
// wrote.
std::vector<uint8_t> run_tool(const Bilevel& picture, const std::string& command) {
  testsupport::TempDir dir;
  std::string pbm = dir.file("in.pbm"), out = dir.file("out.raw");
  write_pbm(pbm, picture);
  std::string line = command;
  for (auto [key, value] : {std::pair<std::string, std::string>{"%in", pbm}, {"%out", out}}) {
    // Each search starts again at the front, so a path must not contain its own placeholder or the
    // loop would not end.
    for (size_t at; (at = line.find(key)) != std::string::npos;) line.replace(at, key.size(), value);
  }
  if (testsupport::run(line + " 2>/dev/null") != 0) return {};
  return testsupport::read_file(out);
}

}  // namespace

Delivered read_file_bytes(const std::vector<uint8_t>& file, int page) {
  testsupport::LineRecord r = testsupport::record_decode(file, page);
  Delivered d;
  d.result = r.stray ? -1000 : r.result;  // a line never asked for
  d.header_called = r.header_seen;
  d.header = r.header.bmi;
  d.rows = std::move(r.rows);
  return d;
}

int delivered_mismatch(const Delivered& d, const Bilevel& p) {
  // A wrong width or row count is reported as row 0.
  if (static_cast<uint32_t>(d.header.biWidth) != p.width || d.rows.size() != p.height) return 0;
  for (uint32_t y = 0; y < p.height; ++y) {
    const std::vector<uint8_t>& row = d.rows[y];
    if (row.size() < (p.width + 7) / 8) return static_cast<int>(y);
    for (uint32_t x = 0; x < p.width; ++x) {
      bool white = row[x / 8] & (0x80 >> (x % 8));
      // The two polarities are opposite, so equal values mean a difference.
      if (white == p.rows[y][x]) return static_cast<int>(y);
    }
  }
  return -1;
}

std::vector<uint8_t> pbmtog3_stream(const Bilevel& picture) {
  return run_tool(picture, "pbmtog3 -nofixedwidth %in > %out");
}

std::vector<uint8_t> imagemagick_group4_stream(const Bilevel& picture) {
  return run_tool(picture, "convert-im6.q16 %in group4:%out");
}

std::vector<uint8_t> reversed_bits(std::vector<uint8_t> bytes) {
  for (uint8_t& b : bytes) b = imgkit::kReversedBits[b];
  return bytes;
}

Bilevel libtiff_decode(const std::vector<uint8_t>& stream, uint32_t width, uint32_t height, bool group4,
                       bool lsb_first) {
  testsupport::TempDir dir;
  std::string raw = dir.file("in.raw"), tif = dir.file("out.tif"), pbm = dir.file("out.pbm");
  testsupport::write_file(raw, stream);
  std::string command = std::string("fax2tiff ") + (group4 ? "-4" : "-3") + (lsb_first ? " -L" : " -M") +
                        " -X " + std::to_string(width) + " -o " + tif + " " + raw + " && tifftopnm " + tif +
                        " > " + pbm;
  Bilevel p;
  testsupport::Picture pic;
  // The parentheses silence both programs; tifftopnm's own redirection to the PBM still holds.
  // Extra rows are accepted, too few are not.
  if (testsupport::run("(" + command + ") >/dev/null 2>&1") != 0 || !testsupport::read_pnm(pbm, &pic) ||
      static_cast<uint32_t>(pic.width) != width || static_cast<uint32_t>(pic.height) < height) {
    return p;
  }
  p.width = width;
  p.height = height;
  p.rows.assign(height, std::vector<bool>(width));
  for (uint32_t y = 0; y < height; ++y) {
    for (uint32_t x = 0; x < width; ++x) p.rows[y][x] = pic.pixels[size_t{y} * width + x] == 0;
  }
  return p;
}

std::vector<uint8_t> save_picture(const Bilevel& picture, int code, int* result, int32_t dpi_x, int32_t dpi_y) {
  PictureImage image;
  make_image(&image, picture);
  // The numbers go into the header as given, with no conversion to pixels per metre.
  image.header.bmi.biXPelsPerMeter = dpi_x;
  image.header.bmi.biYPelsPerMeter = dpi_y;
  // Two bytes a pixel and 64 a row, plus 4096 for headers: 356096 bytes for 1728 x 100.
  std::vector<uint8_t> out((size_t{picture.width} * 2 + 64) * picture.height + 4096);
  int r = IMGLOW_save_bitmap_mem_len(out.data(), static_cast<uint32_t>(out.size()), &image.header.bmi, code,
                                     fetch_picture, &image);
  if (result) *result = r;
  if (r < 0) return {};
  out.resize(static_cast<size_t>(r));
  return out;
}

}  // namespace faxtest
