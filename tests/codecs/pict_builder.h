// Hand-built PICT files for the reader's tests: the preamble and picture header, opcodes (one
// byte in version 1, word-aligned words in version 2), bitmap and pixel-map records, and rows
// packed as plain literal groups (so the tests do not lean on the library's own packer).
#pragma once

#include <cstdint>
#include <vector>

namespace pictbuild {

using Bytes = std::vector<uint8_t>;

struct Colour {
  uint8_t r, g, b;
};

class Picture {
 public:
  Picture(int version, int frame_bottom, int frame_right) : version_(version) {
    b_.assign(512, 0);
    u16(0);
    rect(0, 0, frame_bottom, frame_right);
    if (version == 2) {
      u16(0x0011);
      u16(0x02FF);
      u16(0x0C00);
      u16(0xFFFF);
      u16(0xFFFF);
      zeros(20);
    } else {
      u8(0x11);
      u8(0x01);
    }
  }

  void u8(unsigned v) { b_.push_back(static_cast<uint8_t>(v)); }
  void u16(unsigned v) { u8(v >> 8); u8(v); }
  void u32(uint32_t v) { u16(v >> 16); u16(v & 0xFFFF); }
  void zeros(size_t n) { b_.insert(b_.end(), n, 0); }
  void bytes(const Bytes& v) { b_.insert(b_.end(), v.begin(), v.end()); }
  void rect(int top, int left, int bottom, int right) {
    u16(static_cast<unsigned>(top));
    u16(static_cast<unsigned>(left));
    u16(static_cast<unsigned>(bottom));
    u16(static_cast<unsigned>(right));
  }
  void op(unsigned code) {
    if (version_ == 2) {
      if (b_.size() & 1) u8(0);
      u16(code);
    } else {
      u8(code);
    }
  }

  // A 1-bit bitmap record (BitsRect 0x90 or BitsRgn 0x91) up to its rows.
  void bitmap(unsigned opcode, int row_bytes, int top, int bottom, int width) {
    op(opcode);
    u16(static_cast<unsigned>(row_bytes));
    rect(top, 0, bottom, width);
    tail(opcode, bottom - top, width);
  }

  struct PixMap {
    unsigned opcode = 0x98;
    int row_bytes = 0;
    int width = 0, height = 0;
    int pack_type = 0, pixel_size = 8;
    uint32_t vres = 72u << 16;
    int table_size = -1;  // entries in the colour table, -1: 2^pixel size
    std::vector<Colour> colours;
    int region_size = 10;  // for the region opcodes
  };
  // A pixel-map record (0x98, 0x99, 0x9A, or 0x90/0x91 with a pixel map) up to its rows.
  void pixmap(const PixMap& m) {
    op(m.opcode);
    const bool direct = m.opcode == 0x9A;
    if (direct) u32(0xFF);
    u16(static_cast<unsigned>(m.row_bytes) | 0x8000);
    rect(0, 0, m.height, m.width);
    u16(0);
    u16(static_cast<unsigned>(m.pack_type));
    u32(0);
    u32(72u << 16);
    u32(m.vres);
    u16(direct ? 16 : 0);
    u16(static_cast<unsigned>(m.pixel_size));
    u16(direct ? 3 : 1);
    u16(direct ? 8 : static_cast<unsigned>(m.pixel_size));
    zeros(12);
    if (!direct) {
      const int entries = m.table_size >= 0 ? m.table_size : 1 << m.pixel_size;
      u32(0);
      u16(0x8000);
      u16(static_cast<unsigned>(entries - 1));
      for (int i = 0; i < entries; ++i) {
        Colour c = i < static_cast<int>(m.colours.size()) ? m.colours[static_cast<size_t>(i)] : Colour{0, 0, 0};
        u16(static_cast<unsigned>(i));
        u16(c.r * 257u);
        u16(c.g * 257u);
        u16(c.b * 257u);
      }
    }
    region_size_ = m.region_size;
    tail(m.opcode, m.height, m.width);
  }

  // Rows as a reader expects them: unpacked when `packed` is false, else each as a byte count
  // (a word when `word_counts`) and literal groups of up to 128 bytes.
  void rows(const std::vector<Bytes>& rows, bool packed, bool word_counts) {
    for (const Bytes& row : rows) {
      if (!packed) {
        bytes(row);
        continue;
      }
      Bytes body;
      for (size_t i = 0; i < row.size(); i += 128) {
        size_t n = std::min<size_t>(128, row.size() - i);
        body.push_back(static_cast<uint8_t>(n - 1));
        body.insert(body.end(), row.begin() + static_cast<long>(i), row.begin() + static_cast<long>(i + n));
      }
      if (word_counts) u16(static_cast<unsigned>(body.size()));
      else u8(static_cast<unsigned>(body.size()));
      bytes(body);
    }
  }

  Bytes finish() {
    op(version_ == 2 ? 0x00FF : 0xFF);
    return b_;
  }
  Bytes& data() { return b_; }

 private:
  void tail(unsigned opcode, int height, int width) {
    rect(0, 0, height, width);
    rect(0, 0, height, width);
    u16(0);
    if (opcode == 0x91 || opcode == 0x99) {
      u16(static_cast<unsigned>(region_size_));
      if (region_size_ > 2) zeros(static_cast<size_t>(region_size_ - 2));
    }
  }

  int version_;
  int region_size_ = 10;
  Bytes b_;
};

}  // namespace pictbuild
