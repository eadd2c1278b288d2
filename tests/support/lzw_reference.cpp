#include "support/lzw_reference.h"

#include <map>
#include <string>

namespace testsupport {

namespace {

class CodeWriter {
 public:
  explicit CodeWriter(bool msb_first) : msb_first_(msb_first) {}
  void put(uint32_t code, int width) {
    for (int i = 0; i < width; ++i) {
      int bit = msb_first_ ? (code >> (width - 1 - i)) & 1 : (code >> i) & 1;
      if (used_ == 0) bytes_.push_back(0);
      if (msb_first_) {
        bytes_.back() |= static_cast<uint8_t>(bit << (7 - used_));
      } else {
        bytes_.back() |= static_cast<uint8_t>(bit << used_);
      }
      used_ = (used_ + 1) % 8;
    }
  }
  std::vector<uint8_t> bytes() const { return bytes_; }

 private:
  bool msb_first_;
  std::vector<uint8_t> bytes_;
  int used_ = 0;
};

}  // namespace

// The width of each code follows the decoder's table: reading a code (other than the first
// after a Clear) defines one entry, and the width grows when the count of entries reaches
// 2^width, or one less with the early change.
std::vector<uint8_t> lzw_reference_encode(const std::vector<uint8_t>& data, const LzwCoding& c) {
  const uint32_t clear = 1u << c.root_bits, end = clear + 1, first_free = clear + 2;
  const uint32_t early = c.early_change ? 1 : 0;
  CodeWriter out(c.msb_first);
  std::map<std::string, uint32_t> table;
  uint32_t next = first_free;   // the encoder's next code
  uint32_t decoder_next = first_free;
  int width = c.root_bits + 1;
  bool first_after_clear = true;
  auto restart = [&] {
    table.clear();
    next = decoder_next = first_free;
    width = c.root_bits + 1;
    first_after_clear = true;
  };
  auto emit = [&](uint32_t code) {
    out.put(code, width);
    if (first_after_clear) {
      first_after_clear = false;
      return;
    }
    if (decoder_next < 4096) {
      ++decoder_next;
      if (decoder_next == (1u << width) - early && width < 12) ++width;
    }
  };
  auto code_of = [&](const std::string& s) {
    return s.size() == 1 ? static_cast<uint8_t>(s[0]) : table.at(s);
  };
  if (c.leading_clear) out.put(clear, width);
  std::string w;
  for (uint8_t byte : data) {
    std::string ws = w + static_cast<char>(byte);
    if (w.empty() || table.count(ws)) {
      w = ws;
      continue;
    }
    emit(code_of(w));
    if (next < 4096) table[ws] = next++;
    w = std::string(1, static_cast<char>(byte));
    if (next == 4096 && c.clear_when_full) {
      emit(code_of(w));
      out.put(clear, width);
      restart();
      w.clear();
    }
  }
  if (!w.empty()) emit(code_of(w));
  out.put(end, width);
  return out.bytes();
}

}  // namespace testsupport
