/*
 * Builds reproducible black-and-white pictures, hands them to outside encoders as PBM files, and
 * checks what the fax decoder makes of the encoded bytes. Decoded rows travel through a callback
 * into a Rows record, which is sized before decoding starts and can gather several strips of one
 * image. Comparison is then done pixel by pixel, either on those packed rows or on the image
 * behind a handle. The two sides use opposite polarity: a picture holds true for black, while a
 * decoded row has a set bit for white.
 */
#include "fax_test_util.h"

#include <cstdio>
#include <fstream>

#include "core/stream.h"
#include "support/test_support.h"

namespace faxtest {

namespace {

// A small linear congruential generator: the pictures must be the same on every machine.
struct Lcg {
  uint32_t state;
  // The comma operator stores the new state first and then yields it shifted right by 8, so
  // callers get the upper 24 bits.
  uint32_t next() { return state = state * 1664525u + 1013904223u, state >> 8; }
  uint32_t below(uint32_t n) { return next() % n; }
};

// Clips at the row's end, so callers may pass a run that goes past the width.
void fill(std::vector<bool>& row, uint32_t from, uint32_t to, bool black) {
  for (uint32_t x = from; x < to && x < row.size(); ++x) row[x] = black;
}

}  // namespace

Bilevel make_picture(Content content, uint32_t width, uint32_t height) {
  Bilevel p;
  p.width = width;
  p.height = height;
  p.rows.assign(height, std::vector<bool>(width, false));
  // The seed depends on the size alone, so equal arguments give equal pictures. Adding or
  // reordering draws below changes every later stroke or dot.
  Lcg rng{width * 7919u + height};
  switch (content) {
    case Content::kText: {
      // Lines of "characters": each a few vertical and horizontal strokes in a 10 x 14 cell.
      for (uint32_t top = 4; top + 14 < height; top += 20) {
        for (uint32_t left = 8; left + 10 < width; left += 12) {
          if (rng.below(7) == 0) continue;  // a space
          uint32_t strokes = 1 + rng.below(3);
          for (uint32_t s = 0; s < strokes; ++s) {
            uint32_t x = left + rng.below(8), y = top + rng.below(10);
            bool vertical = rng.below(2);
            for (uint32_t k = 0; k < (vertical ? 12u : 8u); ++k) {
              uint32_t px = vertical ? x : left + k, py = vertical ? top + k : y;
              if (py < height) fill(p.rows[py], px, px + 2, true);
            }
          }
        }
      }
      break;
    }
    case Content::kRuns: {
      // Lengths that reach every code: 1..80, and k * 64 + t up to 2600.
      std::vector<uint32_t> lengths;
      for (uint32_t n = 1; n <= 80; ++n) lengths.push_back(n);
      for (uint32_t k = 1; k * 64 <= 2600; ++k) {
        for (uint32_t t : {0u, 1u, 17u, 63u}) lengths.push_back(k * 64 + t);
      }
      // Carries on across rows, so successive rows work through the list instead of restarting it.
      // At width 2900, row 0 takes lengths 1 to 76, the last cut to 50 pixels, and row 1 starts
      // with 77 in black.
      size_t next = 0;
      for (uint32_t y = 0; y < height; ++y) {
        uint32_t x = 0;
        bool black = y % 3 == 1;  // some rows start with black (a white run of 0)
        while (x < width) {
          uint32_t run = lengths[next++ % lengths.size()];
          fill(p.rows[y], x, x + run, black);
          x += run;
          black = !black;
        }
      }
      break;
    }
    case Content::kNoise:
      for (auto& row : p.rows) {
        for (uint32_t x = 0; x < width; ++x) row[x] = rng.below(3) == 0;
      }
      break;
  }
  return p;
}

void write_pbm(const std::string& path, const Bilevel& p) {
  std::ofstream out(path, std::ios::binary);
  out << "P4\n" << p.width << " " << p.height << "\n";
  std::vector<char> bytes((p.width + 7) / 8);
  for (const auto& row : p.rows) {
    // The buffer is reused and bits are only ORed in, so without this the black pixels of earlier
    // rows would stay set.
    std::fill(bytes.begin(), bytes.end(), 0);
    for (uint32_t x = 0; x < p.width; ++x) {
      if (row[x]) bytes[x / 8] = static_cast<char>(bytes[x / 8] | (0x80 >> (x % 8)));
    }
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  }
}

int collect_row(void* user, uint8_t* row, uint32_t index, uint32_t bytes) {
  auto* rows = static_cast<Rows*>(user);
  // The three vectors are resized together, so this one check covers them all. A row out of range
  // is counted, not stored.
  if (index >= rows->bytes.size()) {
    ++rows->extra_calls;
    return 0;
  }
  rows->bytes[index].assign(row, row + bytes);
  ++rows->calls[index];
  rows->lengths[index] = bytes;
  return 0;
}

imgkit::FaxParams fax_params(imgkit::FaxCoding coding, uint32_t width, uint32_t rows, uint32_t photometric) {
  imgkit::FaxParams p;
  p.coding = coding;
  p.width = width;
  p.rows = rows;
  p.complement = photometric == 0;
  return p;
}

int decode_bytes(const imgkit::FaxParams& params,
                 const std::vector<uint8_t>& data, uint32_t first_row, uint32_t row_count,
                 Rows* rows, imgkit::FaxOutcome* outcome) {
  // Covers both the whole image and this strip: with 40 rows, a strip of 7 from row 35 needs 42
  // entries. Rows only grows, so earlier strips' results survive later calls.
  size_t size = std::max<size_t>(params.rows, first_row + row_count);
  if (rows->bytes.size() < size) {
    rows->bytes.resize(size);
    rows->calls.resize(size);
    rows->lengths.resize(size);
  }
  static const uint8_t kEmpty = 0;
  imgkit::ScopedStream memory(
      imgkit::stream_open_memory(data.empty() ? &kEmpty : data.data(), static_cast<uint32_t>(data.size())));
  return imgkit::fax_decode(params, memory.fd(), first_row, row_count, collect_row, rows, outcome);
}

int first_mismatch(const Rows& rows, const Bilevel& p) {
  for (uint32_t y = 0; y < p.height; ++y) {
    // A missing or short row counts as a mismatch; longer rows are accepted and their padding
    // ignored.
    if (y >= rows.bytes.size() || rows.bytes[y].size() < (p.width + 7) / 8) return static_cast<int>(y);
    for (uint32_t x = 0; x < p.width; ++x) {
      bool white = rows.bytes[y][x / 8] & (0x80 >> (x % 8));
      // Equal values mean a difference here, because one flag says white and the other black.
      if (white == p.rows[y][x]) return static_cast<int>(y);
    }
  }
  return -1;
}

std::string compare_handle(int handle, const Bilevel& p) {
  testsupport::Picture pic;
  if (!testsupport::picture_of_handle(handle, &pic)) return "no picture for handle " + std::to_string(handle);
  if (static_cast<uint32_t>(pic.width) != p.width || static_cast<uint32_t>(pic.height) != p.height) {
    return "size " + std::to_string(pic.width) + "x" + std::to_string(pic.height) + ", want " +
           std::to_string(p.width) + "x" + std::to_string(p.height);
  }
  for (uint32_t y = 0; y < p.height; ++y) {
    for (uint32_t x = 0; x < p.width; ++x) {
      // Pixels take three bytes each, and only the first is tested: 0 is black, anything else
      // white.
      bool black = pic.pixels[(size_t{y} * p.width + x) * 3] == 0;
      if (black != p.rows[y][x]) {
        return "pixel " + std::to_string(x) + "," + std::to_string(y) + " differs";
      }
    }
  }
  return "";
}

std::vector<uint8_t> pack_bits(const std::string& text) {
  std::vector<uint8_t> out;
  int n = 0;
  for (char c : text) {
    // Skipped characters do not advance n, so "0011 0101" gives the single byte 0x35. A last
    // partial byte is padded with zeros: "101" gives 0xA0.
    if (c != '0' && c != '1') continue;
    if (n % 8 == 0) out.push_back(0);
    if (c == '1') out.back() = static_cast<uint8_t>(out.back() | (0x80 >> (n % 8)));
    ++n;
  }
  return out;
}

}  // namespace faxtest
