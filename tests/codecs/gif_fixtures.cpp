/*
 * Builds GIF files in memory and reads decoded results back for comparison. Colours and codes go
 * in at one end: RootCoder picks each code's width, CodeStream packs the bits and cuts them into
 * sub-blocks, and make_gif puts headers and tables around that data. On the way back, a recorded
 * decode becomes RGB, and oracle_decode runs an external tool on the same file, so both pictures
 * can be compared byte for byte. RootCoder has to mirror the decoder's table growth, so the order
 * of its calls decides the width of later codes.
 */
#include "gif_fixtures.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <fstream>

#include "core/dib.h"

namespace giftest {

using testsupport::Picture;

// Fewer than 8 bits wait in bits_ between calls. Codes 4, 1, 5 at width 3 add up to 0x14C: byte
// 0x4C goes out and one bit stays behind.
void CodeStream::put(uint32_t code, int width) {
  bits_ |= uint64_t{code & ((1u << width) - 1)} << count_;
  count_ += width;
  while (count_ >= 8) {
    bytes_.push_back(static_cast<uint8_t>(bits_));
    bits_ >>= 8;
    count_ -= 8;
  }
}

std::vector<uint8_t> CodeStream::bytes() const {
  std::vector<uint8_t> all = bytes_;
  // The partial byte goes into the copy alone, so more codes can still be put afterwards.
  if (count_ > 0) all.push_back(static_cast<uint8_t>(bits_));
  return all;
}

std::vector<uint8_t> CodeStream::sub_blocks(size_t block_size) const {
  std::vector<uint8_t> all = bytes();
  std::vector<uint8_t> out;
  // block_size must be 1 to 255: the length has to fit one byte, and 0 would never advance. An
  // empty stream gives just the closing zero.
  for (size_t i = 0; i < all.size(); i += block_size) {
    size_t n = std::min(block_size, all.size() - i);
    out.push_back(static_cast<uint8_t>(n));
    out.insert(out.end(), all.begin() + static_cast<long>(i), all.begin() + static_cast<long>(i + n));
  }
  out.push_back(0);
  return out;
}

// The clear code is 2^root_bits and the end code is one more, so the first free code is
// 2^root_bits + 2. Two root bits give width 3, free_ 6 and limit_ 8.
RootCoder::RootCoder(int root_bits) : root_bits_(root_bits) {
  width_ = root_bits + 1;
  free_ = (1u << root_bits) + 2;
  limit_ = 1u << width_;
}

void RootCoder::clear() {
  // Written before the reset, because the decoder still reads at the old width when the clear code
  // arrives.
  stream_.put(1u << root_bits_, width_);
  width_ = root_bits_ + 1;
  free_ = (1u << root_bits_) + 2;
  limit_ = 1u << width_;
  after_clear_ = true;
}

void RootCoder::pixel(uint32_t value) { code(value); }

void RootCoder::code(uint32_t c) {
  stream_.put(c, width_);
  step();
}

void RootCoder::step() {
  // The decoder defines an entry for every code but the first after a clear.
  if (!after_clear_ && free_ < 4096) {
    // With two root bits, the first code after a clear leaves free_ at 6, the second makes it 7
    // and the third 8, so the fourth is written with 4 bits. At 12 bits the width stays put until
    // the next clear.
    ++free_;
    if (free_ == limit_ && width_ < 12) {
      ++width_;
      limit_ <<= 1;
    }
  }
  after_clear_ = false;
}

void RootCoder::end() { stream_.put((1u << root_bits_) + 1, width_); }

// Five entries give 2 (a table of 8). Zero to two entries give 0, and the result stops at 7, a
// table of 256.
int size_code_for(size_t entries) {
  int n = 0;
  while ((size_t{2} << n) < entries && n < 7) ++n;
  return n;
}

namespace {
void put16(std::vector<uint8_t>& out, int v) {
  out.push_back(static_cast<uint8_t>(v));
  out.push_back(static_cast<uint8_t>(v >> 8));
}
// The size code, not the table's length, sets how many entries are written: a short table is
// filled up with black, a long one is cut.
void put_table(std::vector<uint8_t>& out, const std::vector<Rgb>& table, int size_code) {
  size_t entries = size_t{2} << size_code;
  for (size_t i = 0; i < entries; ++i) {
    Rgb c = i < table.size() ? table[i] : Rgb{0, 0, 0};
    out.push_back(c.r);
    out.push_back(c.g);
    out.push_back(c.b);
  }
}
}  // namespace

std::vector<uint8_t> make_gif(const GifParts& p) {
  std::vector<uint8_t> out;
  out.reserve(1024 + p.data.size());
  for (char ch : "GIF" + p.version) out.push_back(static_cast<uint8_t>(ch));
  put16(out, p.screen_width < 0 ? p.width : p.screen_width);
  put16(out, p.screen_height < 0 ? p.height : p.screen_height);
  int global_code = p.global_size_code >= 0 ? p.global_size_code : size_code_for(p.global_table.size());
  out.push_back(static_cast<uint8_t>((p.global_table.empty() ? 0 : 0x80) | global_code));
  // Background index, at offset 11 of the file, then the pixel aspect byte.
  out.push_back(0);
  out.push_back(0);
  if (!p.global_table.empty()) put_table(out, p.global_table, global_code);
  out.insert(out.end(), p.before_image.begin(), p.before_image.end());
  out.push_back(0x2C);
  put16(out, p.left);
  put16(out, p.top);
  put16(out, p.width);
  put16(out, p.height);
  int local_code = p.local_size_code >= 0 ? p.local_size_code
                   : p.local_table.empty() ? 0
                                           : size_code_for(p.local_table.size());
  out.push_back(static_cast<uint8_t>((p.local_table.empty() ? 0 : 0x80) | (p.interlaced ? 0x40 : 0) |
                                     local_code));
  if (!p.local_table.empty()) put_table(out, p.local_table, local_code);
  out.push_back(static_cast<uint8_t>(p.min_code_size));
  // Copied unchecked, so that tests can pass truncated or malformed streams.
  out.insert(out.end(), p.data.begin(), p.data.end());
  if (p.trailer) out.push_back(0x3B);
  return out;
}

std::vector<uint8_t> sample_extensions() {
  // Graphic control (delay 10, transparent index 1) and a comment of two sub-blocks.
  std::vector<uint8_t> e = {0x21, 0xF9, 4, 0x01, 10, 0, 1, 0};
  // The comment holds 0x2C and 0x3B, the image separator and trailer values, so a reader must skip
  // sub-blocks by length instead of searching for a separator.
  std::vector<uint8_t> comment = {0x21, 0xFE, 3, 'a', ',', 'b', 2, 0x2C, 0x3B, 0};
  e.insert(e.end(), comment.begin(), comment.end());
  return e;
}

void decode_bytes(const std::vector<uint8_t>& file, Decoded* out) { testsupport::record_decode(file, out); }

// The leftmost pixel sits in the highest bits: 4-bit bytes 0x70 0x42 read as 7, 0, 4, 2, and the
// 1-bit byte 0xA0 starts 1, 0, 1.
int index_at(const Decoded& d, int row, int x) {
  const std::vector<uint8_t>& r = d.rows[static_cast<size_t>(row)];
  switch (d.header.bmi.biBitCount) {
    case 8: return r[static_cast<size_t>(x)];
    case 4: return x & 1 ? r[static_cast<size_t>(x / 2)] & 15 : r[static_cast<size_t>(x / 2)] >> 4;
    default: return (r[static_cast<size_t>(x / 8)] >> (7 - x % 8)) & 1;
  }
}

Picture rgb_of(const Decoded& d) {
  Picture p;
  p.width = d.header.bmi.biWidth;
  p.height = d.header.bmi.biHeight;
  p.channels = 3;
  p.pixels.assign(static_cast<size_t>(p.width) * p.height * 3, 0);
  for (int y = 0; y < p.height; ++y) {
    if (d.rows[static_cast<size_t>(y)].empty()) continue;
    for (int x = 0; x < p.width; ++x) {
      uint8_t* px = &p.pixels[(static_cast<size_t>(y) * p.width + x) * 3];
      if (d.header.bmi.biBitCount == 24) {
        const uint8_t* bgr = &d.rows[static_cast<size_t>(y)][3 * static_cast<size_t>(x)];
        // 24-bit rows are stored blue first.
        px[0] = bgr[2];
        px[1] = bgr[1];
        px[2] = bgr[0];
        continue;
      }
      const IMG_RGBQUAD& q = d.header.palette[index_at(d, y, x)];
      px[0] = q.rgbRed;
      px[1] = q.rgbGreen;
      px[2] = q.rgbBlue;
    }
  }
  return p;
}

const char* oracle_name(Oracle o) {
  switch (o) {
    case Oracle::kGiftopnm: return "giftopnm";
    case Oracle::kImageMagick: return "ImageMagick";
    default: return "Pillow";
  }
}

bool oracle_available(Oracle o) {
  switch (o) {
    case Oracle::kGiftopnm: return testsupport::have_program("giftopnm");
    case Oracle::kImageMagick: return testsupport::have_program("convert-im6.q16");
    default:
      // The interpreter may exist without the module, so the import itself is tried.
      return testsupport::run("/usr/bin/python3 -c 'import PIL' >/dev/null 2>&1") == 0;
  }
}

bool oracle_decode(Oracle o, const std::string& gif, const std::string& dir, Picture* out) {
  std::string pnm = dir + "/oracle.pnm";
  // Removes an earlier result, so that it can't be read as this file's picture.
  std::remove(pnm.c_str());
  std::string cmd;
  switch (o) {
    case Oracle::kGiftopnm: cmd = "giftopnm '" + gif + "' > '" + pnm + "'"; break;
    // [0] selects the first frame; otherwise an animation would yield several pictures.
    case Oracle::kImageMagick: cmd = "convert-im6.q16 '" + gif + "[0]' ppm:'" + pnm + "'"; break;
    default:
      cmd = "/usr/bin/python3 -c 'import sys; from PIL import Image; "
            "Image.open(sys.argv[1]).convert(\"RGB\").save(sys.argv[2], \"PPM\")' '" +
            gif + "' '" + pnm + "'";
      break;
  }
  if (testsupport::run(cmd + " 2>/dev/null") != 0) return false;
  Picture p;
  if (!testsupport::read_pnm(pnm, &p)) return false;
  *out = as_rgb(p);
  return true;
}

void write_ppm(const std::string& path, const Picture& rgb) {
  std::ofstream out(path, std::ios::binary);
  out << "P6\n" << rgb.width << " " << rgb.height << "\n255\n";
  out.write(reinterpret_cast<const char*>(rgb.pixels.data()), static_cast<std::streamsize>(rgb.pixels.size()));
}

Picture test_picture(int width, int height, int colours, unsigned seed) {
  Picture p;
  p.width = width;
  p.height = height;
  p.channels = 3;
  p.pixels.resize(static_cast<size_t>(width) * height * 3);
  unsigned s = seed;
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x) {
      // Unsigned arithmetic wraps, so a seed gives the same picture on each run. The index comes
      // from bits 16 and up, as the low bits of such a generator repeat quickly.
      s = s * 1103515245u + 12345u;
      int index = ((x / 7 + y / 5) % 3 == 0) ? static_cast<int>((s >> 16) % colours)
                                             : (x / 11 + y / 3) % colours;
      uint8_t* px = &p.pixels[(static_cast<size_t>(y) * width + x) * 3];
      // Distinct colours, none of them grey, so no tool turns the picture into a grey one.
      px[0] = static_cast<uint8_t>(index);
      px[1] = static_cast<uint8_t>(index * 53 + 17);
      px[2] = static_cast<uint8_t>(index * 199 + 101);
    }
  }
  return p;
}

}  // namespace giftest
