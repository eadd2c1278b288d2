#include "tiff/tiff_write_lzw.h"

#include <cstring>

#include "core/byte_order.h"

namespace imgkit {

namespace {
constexpr uint32_t kClear = 256;
constexpr uint32_t kEndOfInformation = 257;
constexpr uint32_t kFirstCode = 258;
constexpr uint32_t kMaxWidth = 12;
// The table is cleared once code 4079 is assigned, well before 12 bits run out.
constexpr uint32_t kLastLimit = 4080;
// An empty lane: its prefix would be 4095, which no string has, so it never matches.
constexpr uint32_t kEmpty = 0xFFFFFFFF;
constexpr uint32_t kCodeLimit = 1u << kMaxWidth;

uint32_t limit_for(uint32_t width) {
  uint32_t limit = 1u << width;
  return limit == (1u << kMaxWidth) ? kLastLimit : limit;
}

// A string's bucket is its prefix xor a multiplicative hash of its byte: the hash needs only
// the next input byte, so the next lookup waits on the prefix this one found and one xor.
// (Adding the prefix in the load's own address arithmetic saves that xor, but the sum crowds
// the low buckets, and the probes past full buckets cost more than the xor.)
constexpr uint32_t kByteHashBits = 13;
constexpr uint32_t byte_hash(uint32_t byte) { return (byte * 2654435761u) >> (32 - kByteHashBits); }

// Per byte value, its hash and its place in a key, looked up: loads are cheaper here than the
// arithmetic units, which the step keeps busy.
struct BytePart {
  uint32_t hash, key;
};
constexpr auto kByteParts = [] {
  struct {
    BytePart part[256];
  } t{};
  for (uint32_t c = 0; c < 256; ++c) t.part[c] = {byte_hash(c), c << 12};
  return t;
}();

// The value unchanged, but unknown to the optimizer, so that selections made with it stay
// arithmetic instead of turning into branches on a condition no predictor can learn.
inline uint32_t opaque(uint32_t v) {
  asm("" : "+r"(v));
  return v;
}
}  // namespace

TiffLzwEncoder::TiffLzwEncoder(void* table, Sink write, void* sink)
    : buckets_(static_cast<uint32_t*>(table)), write_(write), sink_(sink) {
  clear_table();
}

void TiffLzwEncoder::clear_table() {
  // 64 KiB once per table of about 3800 codes: cheaper than tagging entries, and it leaves the
  // table in the cache for the strings to come.
  std::memset(buckets_, 0xFF, table_bytes());
  next_code_ = kFirstCode;
  width_ = 9;
  limit_ = limit_for(static_cast<uint32_t>(width_));
}

bool TiffLzwEncoder::flush_bytes() {
  if (out_n_ == 0) return true;
  bool ok = write_(sink_, out_, out_n_);
  bytes_out_ += out_n_;
  out_n_ = 0;
  return ok;
}

// A run's codes through a local copy of the bit writer, which the loop keeps in registers.
void TiffLzwEncoder::put_codes(const uint16_t* codes, size_t n) {
  BitWriter<BitOrder::kMsbFirst> bits = bits_;
  bits.set_position(out_ + out_n_);
  for (size_t k = 0; k < n; ++k) bits.put(codes[k] & 0xFFFu, codes[k] >> 12);
  bits_ = bits;
  out_n_ = static_cast<size_t>(bits.position() - out_);
}

bool TiffLzwEncoder::put(uint32_t code) {
  const uint16_t tagged = static_cast<uint16_t>(width_ << 12 | code);
  put_codes(&tagged, 1);
  if (out_n_ > kOutBytes - kRunOut) return flush_bytes();
  return true;
}

bool TiffLzwEncoder::start() {
  clear_table();
  prefix_ = -1;
  return put(kClear);
}

bool TiffLzwEncoder::add(const uint8_t* bytes, size_t n) {
  const uint8_t* const end = bytes + n;
  if (prefix_ < 0 && bytes < end) prefix_ = *bytes++;
  while (bytes < end) {
    if (out_n_ > kOutBytes - kRunOut && !flush_bytes()) return false;
    bytes = encode_run(bytes, end);
    if (next_code_ == kLastLimit) clear_table();  // its Clear is out already
  }
  return true;
}

const uint8_t* TiffLzwEncoder::encode_run(const uint8_t* p, const uint8_t* end) {
  // A run takes at most kRunBytes and stops early at a Clear, where the table must be wiped;
  // with no call in the loop, the whole state stays in registers.
  if (static_cast<size_t>(end - p) > kRunBytes) end = p + kRunBytes;
  uint32_t* const buckets = buckets_;
  uint16_t* const codes = codes_;
  size_t n = 0;
  uint32_t prefix = static_cast<uint32_t>(prefix_);
  uint32_t next = next_code_, limit = limit_, width = static_cast<uint32_t>(width_);
  uint32_t width_tag = width << 12;
  // Hits and misses alternate at random on photographs (about 2.4 bytes to a code), so the
  // step has no branch on them: the next prefix, whether the code goes out (it is stored
  // either way, and counted on a miss) and where the new string goes (a scrap lane on a hit)
  // are all selected, and the next lookup waits only on this one's loads. An entry xor the
  // string's key (prefix << 20 | byte << 12) is below kCodeLimit only when prefix and byte
  // agree, and is then the entry's code; empty lanes never agree.
  while (p < end) {
    const uint32_t c = *p++;
    const BytePart part = kByteParts.part[c];
    const uint32_t key = prefix << 20 | part.key;
    const uint32_t bucket = prefix ^ part.hash;
    // Both lanes in one load; the first lane is tested first as it needs no shift, so the
    // second lane's test ends the chain.
    uint64_t pair;
    std::memcpy(&pair, buckets + 2 * size_t{bucket}, sizeof pair);
    const uint32_t first = static_cast<uint32_t>(pair), second = static_cast<uint32_t>(pair >> 32);
    const uint32_t m1 = first ^ key, m2 = second ^ key;
    uint32_t found = m1 < kCodeLimit ? m1 : c;
    found = m2 < kCodeLimit ? m2 : found;
    // Codes of strings start at 258, so only a miss leaves a byte value here.
    uint32_t miss = opaque(0u - (found < 256));  // all ones on a miss
    uint32_t slot = 2 * bucket + (first != kEmpty);
    // Lanes fill first lane first and never empty within a table; a miss in a full bucket
    // goes on to the following buckets, where the strings that found theirs full went. One
    // branch, and a predictable one.
    if (miss & ~second) [[unlikely]] {
      for (uint32_t other = bucket;;) {
        other = (other + 1) & (kBuckets - 1);
        const uint32_t o1 = buckets[2 * other], o2 = buckets[2 * other + 1];
        if ((o1 ^ key) < kCodeLimit || (o2 ^ key) < kCodeLimit) {
          found = (o1 ^ key) < kCodeLimit ? o1 ^ key : o2 ^ key;
          miss = 0;
          break;
        }
        if (o1 == kEmpty || o2 == kEmpty) {
          slot = 2 * other + (o1 != kEmpty);
          break;
        }
      }
    }
    constexpr uint32_t kScrap = 2 * kBuckets;
    slot = kScrap ^ ((kScrap ^ slot) & miss);
    buckets[slot] = key | next;
    codes[n] = static_cast<uint16_t>(width_tag | prefix);
    n += miss & 1;
    next += miss & 1;
    prefix = found;
    if (next == limit) [[unlikely]] {
      if (width < kMaxWidth) {
        ++width;
        width_tag = width << 12;
        limit = limit_for(width);
      } else {
        codes[n++] = static_cast<uint16_t>(kMaxWidth << 12 | kClear);
        break;
      }
    }
  }
  next_code_ = next, limit_ = limit, width_ = static_cast<int>(width), prefix_ = static_cast<int32_t>(prefix);
  put_codes(codes, n);
  return p;
}

bool TiffLzwEncoder::finish() {
  if (prefix_ >= 0 && !put(static_cast<uint32_t>(prefix_))) return false;
  if (prefix_ >= 0 && next_code_ == limit_ - 1 && width_ < static_cast<int>(kMaxWidth)) ++width_;
  if (!put(kEndOfInformation)) return false;
  bits_.set_position(out_ + out_n_);
  bits_.align_to_byte();
  out_n_ = static_cast<size_t>(bits_.position() - out_);
  return flush_bytes();
}

}  // namespace imgkit
