// GIF test fixtures: files assembled byte by byte, raw LZW code streams, a capturing line
// sink, our pixels as RGB, and the pixels other decoders see in a file.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "imgkit.h"
#include "support/line_recorder.h"
#include "support/test_support.h"

namespace giftest {

struct Rgb {
  uint8_t r, g, b;
};

// Packs codes least significant bit first, as GIF does.
class CodeStream {
 public:
  void put(uint32_t code, int width);
  // The packed bytes (the last one padded with zero bits) cut into data sub-blocks, with the
  // zero-length block at the end.
  std::vector<uint8_t> sub_blocks(size_t block_size = 255) const;
  std::vector<uint8_t> bytes() const;

 private:
  std::vector<uint8_t> bytes_;
  uint64_t bits_ = 0;
  int count_ = 0;
};

// Codes that spell the pixels one root at a time, keeping the code width in step with the
// entries a decoder defines meanwhile.
class RootCoder {
 public:
  explicit RootCoder(int root_bits);
  void clear();
  void pixel(uint32_t value);
  void code(uint32_t code);  // any code at the current width; counts as one step
  void end();
  int width() const { return width_; }
  CodeStream& stream() { return stream_; }

 private:
  void step();
  int root_bits_, width_;
  uint32_t free_, limit_;
  bool after_clear_ = true;
  CodeStream stream_;
};

// The parts of a one-image GIF file; make_gif() lays them out as the format does.
struct GifParts {
  std::string version = "89a";
  int screen_width = -1, screen_height = -1;  // -1: the image size
  std::vector<Rgb> global_table;              // empty: no global table
  int global_size_code = -1;                  // -1: from the table's length
  std::vector<uint8_t> before_image;          // extension blocks, stray bytes
  int left = 0, top = 0;
  int width = 1, height = 1;
  bool interlaced = false;
  std::vector<Rgb> local_table;
  int local_size_code = -1;                   // -1: from the table's length (0 without one)
  int min_code_size = 8;
  std::vector<uint8_t> data;                  // the sub-blocks, zero-length block included
  bool trailer = true;
};
std::vector<uint8_t> make_gif(const GifParts& parts);
// Size code of a table: the smallest n with 2^(n+1) >= entries.
int size_code_for(size_t entries);
// A graphic control extension and a comment extension.
std::vector<uint8_t> sample_extensions();

// What a reader handed to the line sink.
using Decoded = testsupport::LineRecord;
void decode_bytes(const std::vector<uint8_t>& file, Decoded* out);
// Pixel index x of a delivered row, by the header's bit count.
int index_at(const Decoded& d, int row, int x);
// Delivered rows as RGB through the header's palette, or as they are at 24 bits (rows never
// delivered are black).
testsupport::Picture rgb_of(const Decoded& d);

// Another decoder's view of the first image of a file, as RGB; false when the tool is
// missing or refuses the file.
enum class Oracle { kGiftopnm, kImageMagick, kPillow };
const char* oracle_name(Oracle o);
bool oracle_available(Oracle o);
bool oracle_decode(Oracle o, const std::string& gif_path, const std::string& work_dir,
                   testsupport::Picture* out);
// Grey pictures become RGB, so that any two decoders compare byte for byte.
using testsupport::as_rgb;

// Writes a binary PPM (the source picture handed to the tools that write fixtures).
void write_ppm(const std::string& path, const testsupport::Picture& rgb);
// A picture with `colours` distinct colours in a pattern with runs and noise, so that the
// coder meets long strings, short strings and table resets.
testsupport::Picture test_picture(int width, int height, int colours, unsigned seed);

}  // namespace giftest
