// GIF's LZW encoder.
#include "codecs/gif/gif_lzw.h"

#include <cstring>

namespace imgkit {

bool GifLzwEncoder::start(int root_bits, uint16_t* table, Sink sink, void* context) {
  root_bits_ = root_bits;
  clear_ = 1u << root_bits;
  end_ = clear_ + 1;
  first_free_ = clear_ + 2;
  free_ = first_free_;
  width_ = root_bits + 1;
  limit_ = 1u << width_;
  next_ = table;
  have_prefix_ = false;
  sink_ = sink;
  sink_context_ = context;
  bits_ = BitWriter<BitOrder::kLsbFirst>(block_);
  block_len_ = 0;
  output_len_ = 0;
  return put_code(clear_);
}

bool GifLzwEncoder::add(const uint8_t* pixels, size_t count) {
  if (count == 0) return true;
  const uint32_t mask = clear_ - 1;
  size_t i = 0;
  if (!have_prefix_) {
    prefix_ = pixels[0] & mask;
    have_prefix_ = true;
    i = 1;
  }
  uint32_t prefix = prefix_;
  for (; i < count; ++i) {
    uint32_t c = pixels[i] & mask;
    uint32_t key = prefix << root_bits_ | c;
    uint32_t code = next_[key];
    if (code - first_free_ < free_ - first_free_ && key_[code] == key) {
      prefix = code;
      continue;
    }
    if (!put_code(prefix)) return false;
    uint32_t added = free_++;
    next_[key] = static_cast<uint16_t>(added);
    key_[added] = key;
    prefix = c;
    // The width grows one code after the decoder's does, because the decoder defines each
    // code one step later than the encoder.
    if (added == limit_) {
      if (width_ == kLzwMaxBits) {
        if (!put_code(clear_)) return false;
        free_ = first_free_;
        width_ = root_bits_ + 1;
      } else {
        ++width_;
      }
      limit_ = 1u << width_;
      // The table restarts once code 4080 is defined, before it is full: no code above 4080
      // ever appears in the data.
      if (limit_ == kLzwMaxCodes) limit_ = kLzwMaxCodes - 16;
    }
  }
  prefix_ = prefix;
  return true;
}

bool GifLzwEncoder::finish() {
  if (have_prefix_ && !put_code(prefix_)) return false;
  // Reading the last string defines one more entry in the decoder (unless that string came
  // first after a clear); when that entry fills the current width, the decoder reads the end
  // code one bit wider, so it is written that wide.
  if (free_ != first_free_ && free_ == 1u << width_ && width_ < kLzwMaxBits) ++width_;
  if (!put_code(end_)) return false;
  bits_.align_to_byte();  // the unused high bits are zero
  block_len_ = static_cast<uint32_t>(bits_.position() - block_);
  if (block_len_ > 0 && !cut_block()) return false;
  output_[output_len_++] = 0;  // the zero-length block ends the data
  next_ = nullptr;
  return flush_output();
}

bool GifLzwEncoder::put_code(uint32_t code) {
  if (block_len_ >= kBlockCut && !cut_block()) return false;
  bits_.put(code, static_cast<uint32_t>(width_));
  block_len_ = static_cast<uint32_t>(bits_.position() - block_);
  return true;
}

bool GifLzwEncoder::cut_block() {
  if (output_len_ + 1 + block_len_ + 1 > kOutputSize && !flush_output()) return false;
  output_[output_len_++] = static_cast<uint8_t>(block_len_);
  std::memcpy(output_ + output_len_, block_, block_len_);
  output_len_ += block_len_;
  block_len_ = 0;
  bits_.set_position(block_);  // the pending bits are stored there by the next code
  return true;
}

bool GifLzwEncoder::flush_output() {
  if (output_len_ == 0) return true;
  bool ok = sink_(sink_context_, output_, output_len_);
  output_len_ = 0;
  return ok;
}

}  // namespace imgkit
