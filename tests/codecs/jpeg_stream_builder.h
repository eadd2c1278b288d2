// A small baseline JPEG writer for tests: it codes the quantised coefficients it is given, so
// a test controls every value the decoder sees and can predict its output exactly.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <vector>

namespace jpegtest {

// Quantised coefficients of one block in zigzag order (index 0 is DC).
using Block = std::array<int, 64>;

struct HuffmanSpec {
  uint8_t class_id;          // 0x00..0x02 DC, 0x10..0x12 AC
  std::array<uint8_t, 16> bits;
  std::vector<uint8_t> values;
};
// The example tables of T.81 Annex K (K.3 to K.6): luminance DC and AC as id 0, chrominance as
// id 1. The luminance AC table has 16-bit codes whose top bit is set.
HuffmanSpec standard_dc(int id);
HuffmanSpec standard_ac(int id);

struct ComponentSpec {
  int h = 1, v = 1;
  int quant = 0;  // frame quantisation selector
  int dc = 0, ac = 0;  // scan table selectors
};

struct StreamSpec {
  int width = 8, height = 8;
  std::vector<ComponentSpec> components{ComponentSpec{}};
  // Quantisation tables by id, entries in zigzag order; table 0 is all 1 unless replaced.
  std::vector<std::pair<int, std::array<uint16_t, 64>>> quant;
  std::vector<HuffmanSpec> huffman;  // empty: the four standard tables
  int restart_interval = 0;
  std::vector<int> omit_restart;     // restart numbers (0 = first) whose marker is left out
  uint8_t sof_marker = 0xC0;
  uint8_t precision = 8;
  int density_x = 0, density_y = 0;  // a JFIF APP0 when either is non-zero
  int density_unit = 1;              // 0 aspect ratio, 1 dots per inch, 2 dots per centimetre
  int scan_count = -1;               // components in the scan; -1: all of them
  // Block b (counted in coding order) of the MCU m, for scan component c.
  std::function<Block(int c, int m, int b)> block;
};

// MCUs of the stream: (padded width / 8 H1) x ceil(height / 8 V1).
int mcu_count(const StreamSpec& spec);
std::vector<uint8_t> build_stream(const StreamSpec& spec);

Block dc_block(int dc);

}  // namespace jpegtest
