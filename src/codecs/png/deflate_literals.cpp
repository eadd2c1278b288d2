/*
 * Turns a byte buffer into raw Deflate made of literals only. The input is cut into pieces of a
 * fixed size; each is counted, given Huffman lengths within Deflate's limits, priced in bits
 * against storing it raw, and written the cheaper way. All output goes through one bit writer that
 * remembers a failure instead of stopping, so the caller learns of a lack of room once, at the
 * end. No piece is marked final: a closing empty block decides whether the stream ends or may go
 * on.
 */
#include "codecs/png/deflate_literals.h"

#include <algorithm>
#include <cstring>

namespace imgkit {

namespace {

// Bytes per block: the grain's statistics hardly change down a page, so the blocks are long
// enough for their code tables (some 90 bytes each) to cost nothing much.
constexpr size_t kBlockBytes = 262144;
constexpr int kEndOfBlock = 256;
constexpr int kLiteralLimit = 15, kLengthCodeLimit = 7;

// Packs values least significant bit first. Between calls fewer than 32 bits wait in buffer_, so
// up to 32 more fit its 64. Once ok_ is false it stays false, whatever later calls manage to
// write.
class BitWriter {
 public:
  BitWriter(uint8_t* out, size_t cap) : p_(out), end_(out + cap) {}
  // At most 32 bits at a time.
  void put(uint32_t value, int bits) {
    // `value` must have no bits set at or above `bits`, or they would be mixed into the value that
    // follows.
    buffer_ |= uint64_t{value} << count_;
    count_ += bits;
    if (count_ >= 32) {
      if (end_ - p_ < 4) {
        ok_ = false;
        buffer_ = 0, count_ = 0;
        return;
      }
      for (int i = 0; i < 4; ++i) p_[i] = static_cast<uint8_t>(buffer_ >> (8 * i));
      p_ += 4;
      buffer_ >>= 32;
      count_ -= 32;
    }
  }
  // Out to the next byte boundary.
  void align() {
    // Only the bytes needed are written: 10 waiting bits give two bytes, the second filled up with
    // six zero bits.
    while (count_ > 0) {
      if (p_ == end_) {
        ok_ = false;
        break;
      }
      *p_++ = static_cast<uint8_t>(buffer_);
      buffer_ >>= 8;
      count_ -= std::min(count_, 8);
    }
    buffer_ = 0, count_ = 0;
  }
  // Goes round the bit buffer, so align() has to come first; bits still waiting would otherwise
  // land after these bytes.
  void bytes(const uint8_t* in, size_t n) {
    if (static_cast<size_t>(end_ - p_) < n) {
      ok_ = false;
      return;
    }
    std::memcpy(p_, in, n);
    p_ += n;
  }
  bool ok() const { return ok_; }
  uint8_t* position() const { return p_; }

 private:
  uint8_t* p_;
  uint8_t* end_;
  uint64_t buffer_ = 0;
  int count_ = 0;
  bool ok_ = true;
};

// Codes from lengths, the canonical way, bit-reversed for the least-significant-first stream.
void canonical_codes(const uint8_t* lengths, int count, uint32_t* codes) {
  int per_length[16] = {};
  for (int i = 0; i < count; ++i) ++per_length[lengths[i]];
  // Length 0 means the symbol has no code, so such symbols must not push up the first code of
  // length 1.
  per_length[0] = 0;
  uint32_t next[16] = {};
  uint32_t code = 0;
  // Lengths 1, 2, 2 give first codes 0 for one bit and (0 + 1) << 1 = 2 for two bits, hence the
  // codes 0, 10 and 11.
  for (int bits = 1; bits < 16; ++bits) {
    code = (code + static_cast<uint32_t>(per_length[bits - 1])) << 1;
    next[bits] = code;
  }
  for (int i = 0; i < count; ++i) {
    const int bits = lengths[i];
    codes[i] = 0;
    if (!bits) continue;
    uint32_t c = next[bits]++, reversed = 0;
    for (int b = 0; b < bits; ++b, c >>= 1) reversed = reversed << 1 | (c & 1);
    codes[i] = reversed;
  }
}

// Symbols 0 to 15 are a code length itself. For 16 to 18 `extra` holds the repeat count less the
// smallest one the symbol can express, written in `extra_bits` bits.
struct LengthSymbol {
  uint8_t symbol, extra_bits, extra;
};

// The code lengths of the literal and distance alphabets run-length coded with symbols 16-18.
int run_length_code(const uint8_t* lengths, int count, LengthSymbol* out) {
  int n = 0;
  // Each entry written covers at least one length, so `out` needs no more than `count` places. A
  // run may cross from the literal into the distance lengths, which Deflate allows.
  for (int i = 0; i < count;) {
    const uint8_t v = lengths[i];
    int run = 1;
    while (i + run < count && lengths[i + run] == v) ++run;
    i += run;
    if (v == 0) {
      // 140 zeros become one symbol 18 for 138 of them and two plain zeros, as the 2 left over are
      // too few for symbol 17.
      while (run >= 11) {
        const int take = std::min(run, 138);
        out[n++] = {18, 7, static_cast<uint8_t>(take - 11)};
        run -= take;
      }
      if (run >= 3) {
        out[n++] = {17, 3, static_cast<uint8_t>(run - 3)};
        run = 0;
      }
    } else {
      // Symbol 16 repeats the length before it, so the first of a run is written plainly. Eight
      // lengths of 7 become a 7, a repeat of 6 and another 7.
      out[n++] = {v, 0, 0};
      --run;
      while (run >= 3) {
        const int take = std::min(run, 6);
        out[n++] = {16, 2, static_cast<uint8_t>(take - 3)};
        run -= take;
      }
    }
    for (; run > 0; --run) out[n++] = {v, 0, 0};
  }
  return n;
}

// The length field has 16 bits, so longer input is split: 70000 bytes become blocks of 65535 and
// 4465.
void stored_blocks(BitWriter& bits, const uint8_t* in, size_t n) {
  do {
    const size_t take = std::min<size_t>(n, 65535);
    bits.put(0, 3);  // not final, stored
    bits.align();
    const uint8_t head[4] = {static_cast<uint8_t>(take), static_cast<uint8_t>(take >> 8), static_cast<uint8_t>(~take),
                             static_cast<uint8_t>(~take >> 8)};
    bits.bytes(head, 4);
    bits.bytes(in, take);
    in += take;
    n -= take;
  } while (n);
}

// Nothing is put into `bits` before the price is known, so falling back to stored blocks has
// nothing to undo.
void literal_block(BitWriter& bits, const uint8_t* in, size_t n) {
  uint32_t freq[kEndOfBlock + 1] = {};
  // Four counters apart, so that runs of one byte do not wait on one another.
  uint32_t part[4][256] = {};
  size_t i = 0;
  for (; i + 4 <= n; i += 4) {
    ++part[0][in[i]];
    ++part[1][in[i + 1]];
    ++part[2][in[i + 2]];
    ++part[3][in[i + 3]];
  }
  for (; i < n; ++i) ++part[0][in[i]];
  for (int s = 0; s < 256; ++s) freq[s] = part[0][s] + part[1][s] + part[2][s] + part[3][s];
  // The end-of-block symbol is written once per block and must have a code even though it is not
  // in the input.
  freq[kEndOfBlock] = 1;

  // The literal lengths, then two distance codes of one bit that go unused.
  constexpr int kLiterals = kEndOfBlock + 1, kAll = kLiterals + 2;
  uint8_t lengths[kAll];
  huffman_lengths(freq, kLiterals, kLiteralLimit, lengths);
  lengths[kLiterals] = lengths[kLiterals + 1] = 1;
  LengthSymbol runs[kAll];
  const int run_count = run_length_code(lengths, kAll, runs);
  uint32_t run_freq[19] = {};
  for (int r = 0; r < run_count; ++r) ++run_freq[runs[r].symbol];
  uint8_t run_lengths[19];
  huffman_lengths(run_freq, 19, kLengthCodeLimit, run_lengths);
  static const uint8_t kOrder[19] = {16, 17, 18, 0, 8, 7, 9, 6, 10, 5, 11, 4, 12, 3, 13, 2, 14, 1, 15};
  // Lengths are sent in kOrder, where unused ones tend to gather at the end and can be left off.
  // The count is sent less 4, so at least four stay.
  int order_count = 19;
  while (order_count > 4 && run_lengths[kOrder[order_count - 1]] == 0) --order_count;

  // Adds up the bits the puts below would write, so the two must change together. For 1000 bytes
  // the block goes stored from 8 * (1000 + 5) + 10 = 8050 bits upwards.
  uint64_t cost = 3 + 5 + 5 + 4 + 3 * static_cast<uint64_t>(order_count);
  for (int r = 0; r < run_count; ++r) cost += run_lengths[runs[r].symbol] + runs[r].extra_bits;
  for (int s = 0; s < kLiterals; ++s) cost += uint64_t{freq[s]} * lengths[s];
  if (cost >= 8 * (uint64_t{n} + 5 * (n / 65535 + 1)) + 10) {
    stored_blocks(bits, in, n);
    return;
  }

  uint32_t codes[kLiterals], run_codes[19];
  canonical_codes(lengths, kLiterals, codes);
  canonical_codes(run_lengths, 19, run_codes);
  bits.put(2 << 1, 3);  // not final, dynamic codes
  bits.put(kLiterals - 257, 5);
  bits.put(2 - 1, 5);
  bits.put(static_cast<uint32_t>(order_count - 4), 4);
  for (int k = 0; k < order_count; ++k) bits.put(run_lengths[kOrder[k]], 3);
  for (int r = 0; r < run_count; ++r) {
    bits.put(run_codes[runs[r].symbol], run_lengths[runs[r].symbol]);
    if (runs[r].extra_bits) bits.put(runs[r].extra, runs[r].extra_bits);
  }
  // Two literals at a time: at most 30 bits.
  i = 0;
  for (; i + 2 <= n; i += 2) {
    const uint8_t a = in[i], b = in[i + 1];
    // The second code sits directly above the first, hence the shift by the first one's length.
    bits.put(codes[a] | codes[b] << lengths[a], lengths[a] + lengths[b]);
  }
  if (i < n) bits.put(codes[in[i]], lengths[in[i]]);
  bits.put(codes[kEndOfBlock], lengths[kEndOfBlock]);
}

}  // namespace

// Builds the tree from two queues. Sorted leaves fill slots 0 to used - 1 and merged nodes follow
// in rising weight, so the lightest node is at one of the two fronts and no heap is needed.
void huffman_lengths(const uint32_t* freq, int count, int limit, uint8_t* lengths) {
  constexpr int kMost = 288;
  std::fill(lengths, lengths + count, uint8_t{0});
  int symbols[kMost];
  int used = 0;
  for (int s = 0; s < count && s < kMost; ++s) {
    if (freq[s]) symbols[used++] = s;
  }
  if (used < 2) {
    // One symbol (or none) still gets a code of one bit, beside a neighbour's unused one.
    const int only = used ? symbols[0] : 0;
    lengths[only] = 1;
    lengths[only == 0 ? 1 : 0] = 1;
    return;
  }
  uint64_t weight[2 * kMost];
  int parent[2 * kMost], depth[2 * kMost];
  for (int shift = 0;; ++shift) {
    // Frequencies flattened until the deepest code fits the limit.
    std::stable_sort(symbols, symbols + used, [&](int a, int b) { return (freq[a] >> shift) < (freq[b] >> shift); });
    // A shifted frequency of 0 still counts as 1. With growing shifts the weights all reach 1 and
    // the tree is balanced, at most 9 deep for 288 symbols, which ends the loop for the limits of
    // 15 and 7 used above.
    for (int k = 0; k < used; ++k) weight[k] = std::max<uint64_t>(1, freq[symbols[k]] >> shift);
    int leaf = 0, inner = used;
    for (int node = used; node < 2 * used - 1; ++node) {
      int pick[2];
      for (int& p : pick) {
        // On equal weights the leaf is taken before the merged node, which keeps the tree
        // shallower.
        if (leaf < used && (inner >= node || weight[leaf] <= weight[inner])) {
          p = leaf++;
        } else {
          p = inner++;
        }
      }
      weight[node] = weight[pick[0]] + weight[pick[1]];
      parent[pick[0]] = parent[pick[1]] = node;
    }
    const int root = 2 * used - 2;
    depth[root] = 0;
    int deepest = 0;
    // A parent has a higher index than its children, so one pass downwards finds each parent's
    // depth already set.
    for (int node = root - 1; node >= 0; --node) {
      depth[node] = depth[parent[node]] + 1;
      if (node < used) deepest = std::max(deepest, depth[node]);
    }
    if (deepest <= limit) {
      for (int k = 0; k < used; ++k) lengths[symbols[k]] = static_cast<uint8_t>(depth[k]);
      return;
    }
  }
}

size_t deflate_literals_bound(size_t n) { return n + 5 * (n / 65535 + 2) + (n / kBlockBytes + 1) * 8 + 16; }

size_t deflate_literals(const uint8_t* in, size_t n, bool final, uint8_t* out, size_t cap) {
  BitWriter bits(out, cap);
  for (size_t at = 0; at < n; at += kBlockBytes) literal_block(bits, in + at, std::min(kBlockBytes, n - at));
  if (final) {
    // In the fixed code the end-of-block symbol is seven zero bits, so this empty block takes 10
    // bits before alignment.
    bits.put(1 | 1 << 1, 3);  // final, fixed codes
    bits.put(0, 7);           // the end-of-block code
    bits.align();
  } else {
    bits.put(0, 3);
    bits.align();
    static const uint8_t kEmpty[4] = {0, 0, 0xFF, 0xFF};
    bits.bytes(kEmpty, 4);
  }
  // Both branches have emptied the bit buffer by now, so the position accounts for all the output.
  return bits.ok() ? static_cast<size_t>(bits.position() - out) : 0;
}

}  // namespace imgkit
