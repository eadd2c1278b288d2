/*
 * Turns a StreamSpec into the bytes of a baseline JPEG, so a test knows the coefficients a decoder
 * will meet. build_stream writes the header segments into one byte vector, then a BitWriter
 * holding a reference to that same vector appends the Huffman-coded data. A marker may follow
 * coded data only after pad() has emptied the bit accumulator. Each Huffman spec serves twice,
 * copied into the stream for the decoder and expanded by codes_of for coding, so both sides use
 * the same codes.
 */
#include "jpeg_stream_builder.h"

#include <stdexcept>

namespace jpegtest {

namespace {

// Big-endian, as JPEG stores its 16-bit fields; bits above the low 16 are dropped.
void put16(std::vector<uint8_t>& out, int v) {
  out.push_back(static_cast<uint8_t>(v >> 8));
  out.push_back(static_cast<uint8_t>(v));
}

void segment(std::vector<uint8_t>& out, uint8_t marker, const std::vector<uint8_t>& body) {
  out.push_back(0xFF);
  out.push_back(marker);
  // The length counts its own two bytes but not the marker: a 3-byte body gives 5. A body above
  // 65533 bytes would wrap.
  put16(out, static_cast<int>(body.size()) + 2);
  out.insert(out.end(), body.begin(), body.end());
}

struct Code {
  uint32_t code = 0;
  int length = 0;
};

// Canonical codes: those of one length are consecutive, and the shift moves on to the next length.
// With standard_dc(0), value 0 gets 00, values 1 to 5 get 010 to 110 and value 6 gets 1110. The
// result is indexed by symbol; length 0 marks a symbol without a code.
std::array<Code, 256> codes_of(const HuffmanSpec& h) {
  std::array<Code, 256> codes{};
  uint32_t code = 0;
  size_t k = 0;
  for (int l = 1; l <= 16; ++l) {
    for (int i = 0; i < h.bits[l - 1]; ++i) {
      if (k < h.values.size()) codes[h.values[k++]] = Code{code, l};
      ++code;
    }
    code <<= 1;
  }
  return codes;
}

class BitWriter {
 public:
  explicit BitWriter(std::vector<uint8_t>& out) : out_(out) {}
  void put(uint32_t value, int n) {
    for (int i = n - 1; i >= 0; --i) {
      acc_ = static_cast<uint8_t>(acc_ << 1 | ((value >> i) & 1));
      if (++count_ == 8) flush_byte();
    }
  }
  // Fills the open byte with 1 bits, so 101 becomes 10111111; on a byte boundary it adds nothing.
  void pad() {
    while (count_ != 0) put(1, 1);
  }

 private:
  void flush_byte() {
    out_.push_back(acc_);
    // A zero byte after a coded 0xFF keeps a decoder from reading it as a marker.
    if (acc_ == 0xFF) out_.push_back(0x00);
    acc_ = 0;
    count_ = 0;
  }
  std::vector<uint8_t>& out_;
  uint8_t acc_ = 0;
  int count_ = 0;
};

// Number of bits in the magnitude: 0 gives 0, -1 gives 1, 5 gives 3.
int category(int v) {
  int a = v < 0 ? -v : v;
  int s = 0;
  while (a) {
    ++s;
    a >>= 1;
  }
  return s;
}

// Negative values are sent as v + 2^s - 1, so their top bit is 0: with s = 2, -3 is 00, -2 is 01,
// 2 is 10 and 3 is 11. s must be category(v).
void put_value(BitWriter& w, int v, int s) {
  if (s == 0) return;
  uint32_t bits = v >= 0 ? static_cast<uint32_t>(v) : static_cast<uint32_t>(v + (1 << s) - 1);
  w.put(bits & ((1u << s) - 1), s);
}

void put_symbol(BitWriter& w, const std::array<Code, 256>& codes, int symbol) {
  const Code& c = codes[symbol];
  // Also reached when a component selects a table the spec never defined, since unfilled tables
  // have length 0 throughout.
  if (c.length == 0) throw std::logic_error("symbol missing from the Huffman table");
  w.put(c.code, c.length);
}

}  // namespace

// Any id but 0 gives the second table. Categories stop at 11, so a DC difference of 2048 or more
// makes put_symbol throw.
HuffmanSpec standard_dc(int id) {
  if (id == 0) return {0x00, {0, 1, 5, 1, 1, 1, 1, 1, 1, 0, 0, 0, 0, 0, 0, 0}, {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11}};
  return {0x01, {0, 3, 1, 1, 1, 1, 1, 1, 1, 1, 1, 0, 0, 0, 0, 0}, {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11}};
}

HuffmanSpec standard_ac(int id) {
  if (id == 0) {
    return {0x10,
            {0, 2, 1, 3, 3, 2, 4, 3, 5, 5, 4, 4, 0, 0, 1, 0x7d},
            {0x01, 0x02, 0x03, 0x00, 0x04, 0x11, 0x05, 0x12, 0x21, 0x31, 0x41, 0x06, 0x13, 0x51, 0x61,
             0x07, 0x22, 0x71, 0x14, 0x32, 0x81, 0x91, 0xa1, 0x08, 0x23, 0x42, 0xb1, 0xc1, 0x15, 0x52,
             0xd1, 0xf0, 0x24, 0x33, 0x62, 0x72, 0x82, 0x09, 0x0a, 0x16, 0x17, 0x18, 0x19, 0x1a, 0x25,
             0x26, 0x27, 0x28, 0x29, 0x2a, 0x34, 0x35, 0x36, 0x37, 0x38, 0x39, 0x3a, 0x43, 0x44, 0x45,
             0x46, 0x47, 0x48, 0x49, 0x4a, 0x53, 0x54, 0x55, 0x56, 0x57, 0x58, 0x59, 0x5a, 0x63, 0x64,
             0x65, 0x66, 0x67, 0x68, 0x69, 0x6a, 0x73, 0x74, 0x75, 0x76, 0x77, 0x78, 0x79, 0x7a, 0x83,
             0x84, 0x85, 0x86, 0x87, 0x88, 0x89, 0x8a, 0x92, 0x93, 0x94, 0x95, 0x96, 0x97, 0x98, 0x99,
             0x9a, 0xa2, 0xa3, 0xa4, 0xa5, 0xa6, 0xa7, 0xa8, 0xa9, 0xaa, 0xb2, 0xb3, 0xb4, 0xb5, 0xb6,
             0xb7, 0xb8, 0xb9, 0xba, 0xc2, 0xc3, 0xc4, 0xc5, 0xc6, 0xc7, 0xc8, 0xc9, 0xca, 0xd2, 0xd3,
             0xd4, 0xd5, 0xd6, 0xd7, 0xd8, 0xd9, 0xda, 0xe1, 0xe2, 0xe3, 0xe4, 0xe5, 0xe6, 0xe7, 0xe8,
             0xe9, 0xea, 0xf1, 0xf2, 0xf3, 0xf4, 0xf5, 0xf6, 0xf7, 0xf8, 0xf9, 0xfa}};
  }
  return {0x11,
          {0, 2, 1, 2, 4, 4, 3, 4, 7, 5, 4, 4, 0, 1, 2, 0x77},
          {0x00, 0x01, 0x02, 0x03, 0x11, 0x04, 0x05, 0x21, 0x31, 0x06, 0x12, 0x41, 0x51, 0x07, 0x61,
           0x71, 0x13, 0x22, 0x32, 0x81, 0x08, 0x14, 0x42, 0x91, 0xa1, 0xb1, 0xc1, 0x09, 0x23, 0x33,
           0x52, 0xf0, 0x15, 0x62, 0x72, 0xd1, 0x0a, 0x16, 0x24, 0x34, 0xe1, 0x25, 0xf1, 0x17, 0x18,
           0x19, 0x1a, 0x26, 0x27, 0x28, 0x29, 0x2a, 0x35, 0x36, 0x37, 0x38, 0x39, 0x3a, 0x43, 0x44,
           0x45, 0x46, 0x47, 0x48, 0x49, 0x4a, 0x53, 0x54, 0x55, 0x56, 0x57, 0x58, 0x59, 0x5a, 0x63,
           0x64, 0x65, 0x66, 0x67, 0x68, 0x69, 0x6a, 0x73, 0x74, 0x75, 0x76, 0x77, 0x78, 0x79, 0x7a,
           0x82, 0x83, 0x84, 0x85, 0x86, 0x87, 0x88, 0x89, 0x8a, 0x92, 0x93, 0x94, 0x95, 0x96, 0x97,
           0x98, 0x99, 0x9a, 0xa2, 0xa3, 0xa4, 0xa5, 0xa6, 0xa7, 0xa8, 0xa9, 0xaa, 0xb2, 0xb3, 0xb4,
           0xb5, 0xb6, 0xb7, 0xb8, 0xb9, 0xba, 0xc2, 0xc3, 0xc4, 0xc5, 0xc6, 0xc7, 0xc8, 0xc9, 0xca,
           0xd2, 0xd3, 0xd4, 0xd5, 0xd6, 0xd7, 0xd8, 0xd9, 0xda, 0xe2, 0xe3, 0xe4, 0xe5, 0xe6, 0xe7,
           0xe8, 0xe9, 0xea, 0xf2, 0xf3, 0xf4, 0xf5, 0xf6, 0xf7, 0xf8, 0xf9, 0xfa}};
}

Block dc_block(int dc) {
  Block b{};
  b[0] = dc;
  return b;
}

// Rounds up to whole MCUs: width 17 with h = 2 gives (17 + 15) / 16 = 2 across. The first
// component sets the MCU size, so it must exist and have the largest sampling factors.
int mcu_count(const StreamSpec& spec) {
  int h1 = spec.components[0].h, v1 = spec.components[0].v;
  int across = (spec.width + 8 * h1 - 1) / (8 * h1);
  int down = (spec.height + 8 * v1 - 1) / (8 * v1);
  return across * down;
}

std::vector<uint8_t> build_stream(const StreamSpec& spec) {
  std::vector<uint8_t> out{0xFF, 0xD8};
  if (spec.density_x || spec.density_y) {
    std::vector<uint8_t> app{'J', 'F', 'I', 'F', 0, 1, 1, static_cast<uint8_t>(spec.density_unit)};
    put16(app, spec.density_x);
    put16(app, spec.density_y);
    app.push_back(0);
    app.push_back(0);
    segment(out, 0xE0, app);
  }
  std::vector<std::pair<int, std::array<uint16_t, 64>>> quant = spec.quant;
  // With a table of ones the dequantised coefficients equal those given. It is added only when the
  // spec lists no table at all.
  if (quant.empty()) {
    std::array<uint16_t, 64> ones{};
    ones.fill(1);
    quant.push_back({0, ones});
  }
  for (const auto& [id, table] : quant) {
    std::vector<uint8_t> body{static_cast<uint8_t>(id)};
    // The id byte's zero high nibble announces 8-bit entries, so only the low byte of q is
    // written.
    for (uint16_t q : table) body.push_back(static_cast<uint8_t>(q));
    segment(out, 0xDB, body);
  }
  std::vector<uint8_t> sof{spec.precision};
  put16(sof, spec.height);
  put16(sof, spec.width);
  sof.push_back(static_cast<uint8_t>(spec.components.size()));
  for (size_t k = 0; k < spec.components.size(); ++k) {
    const ComponentSpec& c = spec.components[k];
    sof.push_back(static_cast<uint8_t>(k + 1));
    sof.push_back(static_cast<uint8_t>(c.h << 4 | c.v));
    sof.push_back(static_cast<uint8_t>(c.quant));
  }
  segment(out, spec.sof_marker, sof);
  std::vector<HuffmanSpec> huffman = spec.huffman;
  if (huffman.empty()) huffman = {standard_dc(0), standard_ac(0), standard_dc(1), standard_ac(1)};
  std::array<std::array<Code, 256>, 3> dc_codes{}, ac_codes{};
  for (const HuffmanSpec& h : huffman) {
    std::vector<uint8_t> body{h.class_id};
    body.insert(body.end(), h.bits.begin(), h.bits.end());
    body.insert(body.end(), h.values.begin(), h.values.end());
    segment(out, 0xC4, body);
    int id = h.class_id & 15;
    // Later specs with the same class and id replace earlier ones, as they do in a decoder.
    if (id < 3) (h.class_id >> 4 ? ac_codes : dc_codes)[id] = codes_of(h);
  }
  if (spec.restart_interval) {
    std::vector<uint8_t> dri;
    put16(dri, spec.restart_interval);
    segment(out, 0xDD, dri);
  }
  const size_t scanned = spec.scan_count < 0 ? spec.components.size() : static_cast<size_t>(spec.scan_count);
  std::vector<uint8_t> sos{static_cast<uint8_t>(scanned)};
  for (size_t k = 0; k < scanned; ++k) {
    sos.push_back(static_cast<uint8_t>(k + 1));
    sos.push_back(static_cast<uint8_t>(spec.components[k].dc << 4 | spec.components[k].ac));
  }
  sos.insert(sos.end(), {0, 63, 0});
  segment(out, 0xDA, sos);

  BitWriter w(out);
  std::vector<int> predictor(spec.components.size(), 0);
  int mcus = mcu_count(spec);
  int restart = 0;
  for (int m = 0; m < mcus; ++m) {
    if (spec.restart_interval && m > 0 && m % spec.restart_interval == 0) {
      bool omit = false;
      // Omitted restarts still count: with interval 2 and restart 0 left out, the first marker
      // written is 0xD1, before MCU 4.
      for (int o : spec.omit_restart) omit |= o == restart;
      // Without its marker the interval runs on at the same bit position.
      if (!omit) {
        w.pad();
        out.push_back(0xFF);
        out.push_back(static_cast<uint8_t>(0xD0 + restart % 8));
        // The decoder resets its DC predictions at a marker, so the coder must too; without a
        // marker both carry on.
        std::fill(predictor.begin(), predictor.end(), 0);
      }
      ++restart;
    }
    for (size_t c = 0; c < scanned; ++c) {
      const ComponentSpec& cs = spec.components[c];
      for (int b = 0; b < cs.h * cs.v; ++b) {
        Block blk = spec.block(static_cast<int>(c), m, b);
        int diff = blk[0] - predictor[c];
        predictor[c] = blk[0];
        int s = category(diff);
        put_symbol(w, dc_codes[cs.dc], s);
        put_value(w, diff, s);
        int run = 0;
        // Finds the last non-zero coefficient; 0 means the block has only its DC.
        int last = 63;
        while (last > 0 && blk[last] == 0) --last;
        for (int k = 1; k <= last; ++k) {
          if (blk[k] == 0) {
            ++run;
            continue;
          }
          // A symbol holds a run of at most 15. Twenty zeros before a 5 become 0xF0 for sixteen of
          // them, then 0x43 and the bits 101.
          while (run > 15) {
            put_symbol(w, ac_codes[cs.ac], 0xF0);
            run -= 16;
          }
          int sz = category(blk[k]);
          put_symbol(w, ac_codes[cs.ac], run << 4 | sz);
          put_value(w, blk[k], sz);
          run = 0;
        }
        // End of block stands for the trailing zeros; a block whose coefficient 63 is non-zero has
        // none and must not send it.
        if (last < 63) put_symbol(w, ac_codes[cs.ac], 0x00);
      }
    }
  }
  w.pad();
  out.push_back(0xFF);
  out.push_back(0xD9);
  return out;
}

}  // namespace jpegtest
