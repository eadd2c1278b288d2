/*
 * Decodes raw Deflate or a zlib stream piece by piece, pulling input through a callback and
 * handing out pointers into a sliding output window. next() asks for bytes; when too few are ready
 * it makes room if needed, and fill() runs a state machine over header, blocks and trailer until
 * the window is full or something stops it. The stages share a 64-bit bit buffer that is fed zeros
 * past the end of the input, and check afterwards whether those were used. A match or stored block
 * cut off by a full window is kept in members and resumed. start() has to succeed first.
 */
#include "codecs/png/inflate_stream.h"

#include <algorithm>
#include <cstring>

#include <libdeflate.h>

#include "core/byte_order.h"

namespace imgkit {

namespace {

// Deflate distances reach back at most 32768 bytes, so this much past output must survive a move
// of the window.
constexpr size_t kHistory = 32768;
constexpr size_t kInputBytes = 65536;
constexpr size_t kFillBytes = 262144;  // the least a window fill may produce at a time
constexpr size_t kSlack = 512;         // past the fill limit: the word copies' overshoot
constexpr size_t kFastRoom = 258 + 16;  // output room the fast loop needs for one step

// Table entries: bits 0-7 the bits to consume, 8-11 the extra bits that follow (or a subtable's
// index bits), 16-31 the value: a literal, a base length or distance, a subtable's offset.
constexpr uint32_t kLiteral = 1u << 12, kEndOfBlock = 1u << 13, kSubtable = 1u << 14, kInvalid = 1u << 15;
// Codes up to these widths resolve in one lookup, longer ones in two. With 11 of 15 bits in the
// main table, a literal subtable has at most 16 entries.
constexpr unsigned kLitlenBits = 11, kDistBits = 8, kCodeLengthBits = 7;
constexpr unsigned kMaxCodeBits = 15;
// Room for the main table and one subtable per long code.
constexpr size_t kLitlenEntries = (size_t{1} << kLitlenBits) + 288 * (size_t{1} << (kMaxCodeBits - kLitlenBits));
constexpr size_t kDistEntries = (size_t{1} << kDistBits) + 32 * (size_t{1} << (kMaxCodeBits - kDistBits));
constexpr size_t kCodeLengthEntries = size_t{1} << kCodeLengthBits;

// Indexed by symbol less 257. Symbol 265 is index 8: base 11 with one extra bit, so lengths 11 and
// 12.
constexpr uint16_t kLengthBase[29] = {3,  4,  5,  6,  7,  8,  9,  10, 11,  13,  15,  17,  19,  23, 27,
                                      31, 35, 43, 51, 59, 67, 83, 99, 115, 131, 163, 195, 227, 258};
constexpr uint8_t kLengthExtra[29] = {0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 1, 1, 2, 2, 2, 2, 3, 3, 3, 3, 4, 4, 4, 4, 5, 5, 5, 5, 0};
constexpr uint16_t kDistBase[30] = {1,   2,   3,   4,   5,   7,    9,    13,   17,   25,   33,   49,    65,    97,    129,
                                    193, 257, 385, 513, 769, 1025, 1537, 2049, 3073, 4097, 6145, 8193, 12289, 16385, 24577};
constexpr uint8_t kDistExtra[30] = {0, 0, 0, 0, 1, 1, 2, 2, 3, 3, 4, 4, 5, 5, 6, 6, 7, 7, 8, 8, 9, 9, 10, 10, 11, 11, 12, 12, 13, 13};
constexpr uint8_t kCodeLengthOrder[19] = {16, 17, 18, 0, 8, 7, 9, 6, 10, 5, 11, 4, 12, 3, 13, 2, 14, 1, 15};

// Selects what a symbol's table entry means and how strictly build_table() judges a code with
// gaps.
enum class Kind { kLitlen, kDist, kCodeLength };

// Gives the entry without its bit count, which build_table() adds. Literal symbols 286 and 287 and
// distance symbols 30 and 31 have codes in the fixed tables but no meaning, so they decode as
// invalid.
uint32_t entry_for(Kind kind, unsigned symbol) {
  switch (kind) {
    case Kind::kLitlen:
      if (symbol < 256) return kLiteral | symbol << 16;
      if (symbol == 256) return kEndOfBlock;
      if (symbol < 286) return uint32_t{kLengthBase[symbol - 257]} << 16 | uint32_t{kLengthExtra[symbol - 257]} << 8;
      return kInvalid;
    case Kind::kDist:
      if (symbol < 30) return uint32_t{kDistBase[symbol]} << 16 | uint32_t{kDistExtra[symbol]} << 8;
      return kInvalid;
    case Kind::kCodeLength: return symbol << 16;
  }
  return kInvalid;
}

// Deflate sends a Huffman code from its top bit while the bit buffer yields the lowest bit first;
// the reversed code can be used as a table index directly.
unsigned reverse_bits(unsigned code, unsigned n) {
  unsigned r = 0;
  for (unsigned i = 0; i < n; ++i, code >>= 1) r = r << 1 | (code & 1);
  return r;
}

// The decoding table of a canonical code from its lengths; false when the code is not one
// (over-subscribed, or incomplete but for a single one-bit code, as zlib has it). All lengths
// zero gives a table of nothing but invalid entries.
bool build_table(const uint8_t* lengths, unsigned n, uint32_t* table, unsigned bits, Kind kind) {
  unsigned count[kMaxCodeBits + 1] = {};
  for (unsigned s = 0; s < n; ++s) ++count[lengths[s]];
  unsigned longest = 0;
  for (unsigned l = 1; l <= kMaxCodeBits; ++l) {
    if (count[l]) longest = l;
  }
  const size_t main_size = size_t{1} << bits;
  // Slots no code claims stay invalid but still carry a bit count to consume, since the careful
  // decoders test for overrun before they test for an invalid entry.
  std::fill(table, table + main_size, kInvalid | bits);
  // A block may have no distance codes as long as it uses no match, but without code-length codes
  // nothing further could be read.
  if (longest == 0) return kind != Kind::kCodeLength;
  // `left` counts the free codes at each length: it doubles with every bit and loses those in use.
  // Lengths 1, 2, 2 go 1, then 0; three codes of length 1 give -1 and are refused.
  int left = 1;
  for (unsigned l = 1; l <= kMaxCodeBits; ++l) {
    left = left * 2 - static_cast<int>(count[l]);
    if (left < 0) return false;
  }
  if (left > 0 && (kind == Kind::kCodeLength || longest != 1)) return false;
  unsigned next[kMaxCodeBits + 2] = {};
  count[0] = 0;
  for (unsigned l = 1, code = 0; l <= kMaxCodeBits; ++l) {
    code = (code + count[l - 1]) << 1;
    next[l] = code;
  }
  // All subtables have the size the longest code asks for: with 15 bits against a main table of 11
  // each has 16 entries.
  const unsigned sub_bits = longest > bits ? longest - bits : 0;
  const size_t sub_size = size_t{1} << sub_bits;
  size_t used = main_size;
  for (unsigned s = 0; s < n; ++s) {
    const unsigned len = lengths[s];
    if (!len) continue;
    const unsigned rev = reverse_bits(next[len]++, len);
    const uint32_t e = entry_for(kind, s);
    if (len <= bits) {
      // The bits above a short code belong to whatever follows, so each value of them gets the
      // same entry. A code of 3 bits reversed to 5 fills slots 5, 13, 21 and so on.
      for (size_t i = rev; i < main_size; i += size_t{1} << len) table[i] = e | len;
      continue;
    }
    // Long codes with the same low bits share one subtable, made when the first of them turns up.
    uint32_t& head = table[rev & (main_size - 1)];
    if (!(head & kSubtable)) {
      head = kSubtable | static_cast<uint32_t>(used) << 16 | sub_bits << 8 | bits;
      std::fill(table + used, table + used + sub_size, kInvalid | sub_bits);
      used += sub_size;
    }
    uint32_t* sub = table + (head >> 16);
    // The main entry already accounts for `bits` bits, so this one consumes only the rest: 2 for a
    // code of 13 in a table of 11.
    for (size_t i = rev >> bits; i < sub_size; i += size_t{1} << (len - bits)) sub[i] = e | (len - bits);
  }
  return true;
}

}  // namespace

bool StreamInflater::start(bool zlib_header, size_t run, Pull pull, void* context) {
  pull_ = pull;
  context_ = context;
  // At least 1, because skip_to_end() asks for a byte at a time and next() refuses more than run_.
  run_ = std::max<size_t>(run, 1);
  // Room for the history, the unread bytes and a request of up to run_, with kFillBytes still free
  // after the window has been moved.
  const uint64_t window = uint64_t{kHistory} + 2 * uint64_t{run_} + kFillBytes + kSlack;
  if (!in_buf_.allocate(kInputBytes + 8) || !window_.allocate(window) ||
      !tables_.allocate(kLitlenEntries + kDistEntries + kCodeLengthEntries)) {
    return false;
  }
  // The three tables lie end to end in one allocation; the code-length table follows the distance
  // table and is needed only while a dynamic header is read.
  litlen_ = tables_.data();
  dist_ = litlen_ + kLitlenEntries;
  in_next_ = in_end_ = in_buf_.data();
  out_ = read_ = summed_ = window_.data();
  zlib_ = zlib_header;
  stage_ = zlib_header ? Stage::kZlibHeader : Stage::kBlockHeader;
  return true;
}

uint32_t StreamInflater::checksum(uint32_t adler, const uint8_t* p, size_t n) {
  return static_cast<uint32_t>(libdeflate_adler32(adler, p, n));
}

uint64_t StreamInflater::bits_read() const {
  // Bytes taken from the source, padding included, less the bits still waiting. With 8 bytes
  // loaded and 61 bits left, 3 have been read.
  const uint64_t loaded = in_discarded_ + static_cast<uint64_t>(in_next_ - in_buf_.data()) + padding_;
  return loaded * 8 - bitcount_;
}

void StreamInflater::top_up_input() {
  // Does nothing while 64 bytes or more are left, so it is cheap to call often. When it does run,
  // the unread bytes move to the front, and pointers into the input taken earlier no longer hold.
  if (source_done_ || in_end_ - in_next_ >= 64) return;
  const size_t rest = static_cast<size_t>(in_end_ - in_next_);
  uint8_t* base = in_buf_.data();
  in_discarded_ += static_cast<uint64_t>(in_next_ - base);
  std::memmove(base, in_next_, rest);
  size_t have = rest;
  // The callback may deliver less than asked for; only a return of 0 ends the source, and it is
  // not called again after that.
  while (have < kInputBytes) {
    const size_t got = pull_(context_, base + have, kInputBytes - have);
    if (got == 0) {
      source_done_ = true;
      break;
    }
    have += got;
  }
  in_next_ = base;
  in_end_ = base + have;
}

void StreamInflater::refill_slow() {
  // Leaves 56 to 63 bits in the buffer, enough for the longest match: 15 + 5 bits of length and 15
  // + 13 of distance make 48.
  while (bitcount_ < 56) {
    if (in_next_ == in_end_) top_up_input();
    if (in_next_ == in_end_) {
      // Zeros past the end, so that a decode can finish; overrun() tells whether it used them.
      ++padding_;
    } else {
      bitbuf_ |= uint64_t{*in_next_++} << bitcount_;
    }
    bitcount_ += 8;
  }
}

StreamInflater::Status StreamInflater::read_block_header() {
  // Taken before any bit of the header is consumed, so it marks where this block begins.
  block_bit_ = bits_read();
  refill_slow();
  final_ = bitbuf_ & 1;
  const unsigned type = bitbuf_ >> 1 & 3;
  consume(3);
  if (overrun()) return kShort;
  if (type == 0) {
    // Input is loaded in whole bytes, so the count modulo 8 is what remains of the current byte:
    // with 53 bits left, 5 are dropped.
    consume(bitcount_ % 8);
    refill_slow();
    const uint32_t len = bitbuf_ & 0xFFFF, nlen = bitbuf_ >> 16 & 0xFFFF;
    consume(32);
    if (overrun()) return kShort;
    // The length is followed by its complement; a mismatch means the data is not a stored block.
    if (len != (~nlen & 0xFFFF)) return kCorrupt;
    stored_left_ = len;
    stage_ = Stage::kStored;
    return kReady;
  }
  if (type == 3) return kCorrupt;
  if (type == 1) {
    // The fixed code of the format: 288 literal and length symbols, then 32 distance symbols. The
    // unusable symbols are included because the codes are complete only with them, so both builds
    // succeed.
    uint8_t lengths[320];
    std::fill(lengths, lengths + 144, 8);
    std::fill(lengths + 144, lengths + 256, 9);
    std::fill(lengths + 256, lengths + 280, 7);
    std::fill(lengths + 280, lengths + 288, 8);
    std::fill(lengths + 288, lengths + 320, 5);
    build_table(lengths, 288, litlen_, kLitlenBits, Kind::kLitlen);
    build_table(lengths + 288, 32, dist_, kDistBits, Kind::kDist);
    stage_ = Stage::kHuffman;
    return kReady;
  }
  return read_dynamic_tables();
}

StreamInflater::Status StreamInflater::read_dynamic_tables() {
  refill_slow();
  const unsigned nlit = (bitbuf_ & 31) + 257, ndist = (bitbuf_ >> 5 & 31) + 1, ncode = (bitbuf_ >> 10 & 15) + 4;
  consume(14);
  // Checked ahead of the values, so that input which simply ends is reported as short rather than
  // corrupt.
  if (overrun()) return kShort;
  if (nlit > 286 || ndist > 30) return kCorrupt;
  uint8_t code_lengths[19] = {};
  for (unsigned i = 0; i < ncode; ++i) {
    if (bitcount_ < 3) refill_slow();
    code_lengths[kCodeLengthOrder[i]] = bitbuf_ & 7;
    consume(3);
  }
  if (overrun()) return kShort;
  uint32_t* cl = dist_ + kDistEntries;
  if (!build_table(code_lengths, 19, cl, kCodeLengthBits, Kind::kCodeLength)) return kCorrupt;
  uint8_t lengths[286 + 30] = {};
  for (unsigned i = 0; i < nlit + ndist;) {
    // One step takes at most 14 bits: a code of up to 7 and a repeat count of up to 7.
    if (bitcount_ < 14) refill_slow();
    const uint32_t e = cl[bitbuf_ & ((1u << kCodeLengthBits) - 1)];
    consume(e & 0xFF);
    if (overrun()) return kShort;
    if (e & kInvalid) return kCorrupt;
    const unsigned symbol = e >> 16;
    if (symbol < 16) {
      lengths[i++] = static_cast<uint8_t>(symbol);
      continue;
    }
    unsigned repeat;
    uint8_t value = 0;
    if (symbol == 16) {
      // Symbol 16 repeats the length before it, and at the start there is none.
      if (i == 0) return kCorrupt;
      value = lengths[i - 1];
      repeat = 3 + (bitbuf_ & 3);
      consume(2);
    } else if (symbol == 17) {
      repeat = 3 + (bitbuf_ & 7);
      consume(3);
    } else {
      repeat = 11 + (bitbuf_ & 127);
      consume(7);
    }
    if (overrun()) return kShort;
    // Repeats may run from the literal into the distance lengths, but not past the announced
    // total, which also bounds the array.
    if (i + repeat > nlit + ndist) return kCorrupt;
    std::fill(lengths + i, lengths + i + repeat, value);
    i += repeat;
  }
  // Without an end-of-block code the block could not end.
  if (lengths[256] == 0) return kCorrupt;
  if (!build_table(lengths, nlit, litlen_, kLitlenBits, Kind::kLitlen)) return kCorrupt;
  if (!build_table(lengths + nlit, ndist, dist_, kDistBits, Kind::kDist)) return kCorrupt;
  stage_ = Stage::kHuffman;
  return kReady;
}

StreamInflater::Status StreamInflater::stored(uint8_t* limit) {
  // Whole bytes still in the bit buffer come first (the header left it byte-aligned).
  while (stored_left_ && bitcount_ >= 8 && out_ < limit) {
    // The last padding_ bytes of the bit buffer are made-up zeros. With one of them and 16 bits
    // waiting the next byte is still real; with 8 bits waiting it is not.
    if (padding_ * 8 + 8 > bitcount_) return kShort;
    *out_++ = static_cast<uint8_t>(bitbuf_);
    consume(8);
    --stored_left_;
  }
  // The fast loop can leave bits above bitcount_ that belong to bytes still at in_next_. The copy
  // below moves past those bytes, and a later refill would mix its input with the stale bits if
  // they stayed.
  if (bitcount_ < 8) {
    bitbuf_ = 0;  // nothing left in it that the input does not hold
    bitcount_ = 0;
  }
  while (stored_left_ && out_ < limit) {
    if (in_next_ == in_end_) top_up_input();
    if (in_next_ == in_end_) return kShort;
    const size_t n = std::min<size_t>({stored_left_, static_cast<size_t>(in_end_ - in_next_), static_cast<size_t>(limit - out_)});
    std::memcpy(out_, in_next_, n);
    out_ += n;
    in_next_ += n;
    stored_left_ -= static_cast<uint32_t>(n);
  }
  // Reached in the same call that copies the last byte, so a block ending exactly at the limit
  // does not linger in this stage.
  if (stored_left_ == 0) {
    end_bit_ = bits_read();
    stage_ = !final_ ? Stage::kBlockHeader : zlib_ ? Stage::kTrailer : Stage::kDone;
  }
  return kReady;
}

StreamInflater::Status StreamInflater::huffman(uint8_t* limit) {
  const uint32_t* const litlen = litlen_;
  const uint32_t* const dist = dist_;
  uint8_t* const begin = window_.data();
  for (;;) {
    // Finishes a match from the careful path or from an earlier call that ran out of room. The
    // source is worked out from out_ again, since the window may have moved in between.
    if (match_left_) {
      const uint8_t* src = out_ - match_dist_;
      while (match_left_ && out_ < limit) {
        *out_++ = *src++;
        --match_left_;
      }
      if (match_left_) return kReady;
    }
    top_up_input();
    // The fast loop: input for a whole symbol and room for its output are there, so neither
    // is checked per byte. Locals, since stores through the output alias every member.
    {
      uint64_t bitbuf = bitbuf_;
      unsigned bitcount = bitcount_;
      const uint8_t* in = in_next_;
      // Stops 8 bytes before the end so that an eight-byte load stays inside the input. The
      // minimum keeps the pointer from falling before the buffer when it holds less.
      const uint8_t* const in_fast_end = in_end_ - std::min<ptrdiff_t>(in_end_ - in_buf_.data(), 8);
      uint8_t* out = out_;
      Status status = kReady;
      bool block_ended = false;
      // Leaves room for the longest match of 258 bytes and the up to 7 bytes by which a word copy
      // overshoots.
      uint8_t* const out_fast_end = limit - std::min<ptrdiff_t>(limit - begin, kFastRoom);
      while (in < in_fast_end && out < out_fast_end) {
        // Loads eight bytes but counts only the whole ones that fit. With 10 bits waiting `in`
        // advances (63 - 10) >> 3 = 6 bytes and the count becomes 10 | 56 = 58; bits above the
        // count are loaded again later with the same values.
        bitbuf |= load_u64le(in) << bitcount;
        in += (63 - bitcount) >> 3;
        bitcount |= 56;
        uint32_t e = litlen[bitbuf & ((1u << kLitlenBits) - 1)];
        if (e & kSubtable) {
          bitbuf >>= kLitlenBits;
          bitcount -= kLitlenBits;
          e = litlen[(e >> 16) + (bitbuf & ((1u << (e >> 8 & 15)) - 1))];
        }
        bitbuf >>= e & 0xFF;
        bitcount -= e & 0xFF;
        if (e & kLiteral) {
          *out++ = static_cast<uint8_t>(e >> 16);
          // Up to three more literals from the main table (11 bits at most each) fit in the 56
          // bits a refill leaves, after a first symbol of 15 bits at most.
          e = litlen[bitbuf & ((1u << kLitlenBits) - 1)];
          // The entry is dropped with its bits unconsumed; the next round looks it up again after
          // a refill, when there are enough bits for a whole match.
          if (!(e & kLiteral)) continue;
          bitbuf >>= e & 0xFF;
          bitcount -= e & 0xFF;
          *out++ = static_cast<uint8_t>(e >> 16);
          e = litlen[bitbuf & ((1u << kLitlenBits) - 1)];
          if (!(e & kLiteral)) continue;
          bitbuf >>= e & 0xFF;
          bitcount -= e & 0xFF;
          *out++ = static_cast<uint8_t>(e >> 16);
          e = litlen[bitbuf & ((1u << kLitlenBits) - 1)];
          if (!(e & kLiteral)) continue;
          bitbuf >>= e & 0xFF;
          bitcount -= e & 0xFF;
          *out++ = static_cast<uint8_t>(e >> 16);
          continue;
        }
        if (e & (kEndOfBlock | kInvalid)) {
          if (e & kInvalid) {
            status = kCorrupt;
          } else {
            block_ended = true;
          }
          break;
        }
        const unsigned length_extra = e >> 8 & 15;
        const uint32_t length = (e >> 16) + static_cast<uint32_t>(bitbuf & ((1u << length_extra) - 1));
        bitbuf >>= length_extra;
        bitcount -= length_extra;
        uint32_t d = dist[bitbuf & ((1u << kDistBits) - 1)];
        if (d & kSubtable) {
          bitbuf >>= kDistBits;
          bitcount -= kDistBits;
          d = dist[(d >> 16) + (bitbuf & ((1u << (d >> 8 & 15)) - 1))];
        }
        bitbuf >>= d & 0xFF;
        bitcount -= d & 0xFF;
        const unsigned dist_extra = d >> 8 & 15;
        const uint32_t distance = (d >> 16) + static_cast<uint32_t>(bitbuf & ((1u << dist_extra) - 1));
        bitbuf >>= dist_extra;
        bitcount -= dist_extra;
        // Moving the window keeps at least 32768 bytes of history once that many exist, so a
        // distance beyond `begin` points before the start of the stream.
        if ((d & kInvalid) || distance > static_cast<size_t>(out - begin)) {
          status = kCorrupt;
          break;
        }
        const uint8_t* src = out - distance;
        uint8_t* const end = out + length;
        // From a distance of 8 on, each word read is already written. Nearer sources overlap the
        // word being copied, so they go byte by byte, or through memset when a single byte
        // repeats.
        if (distance >= 8) {
          do {
            std::memcpy(out, src, 8);
            out += 8;
            src += 8;
          } while (out < end);
        } else if (distance == 1) {
          std::memset(out, *src, length);
        } else {
          do {
            *out++ = *src++;
          } while (out < end);
        }
        // Takes back the overshoot: a match of 10 bytes writes 16, and the next output covers the
        // 6 extra ones.
        out = end;
      }
      // The locals go back before any return, because bits_read() and the other stages work from
      // the members.
      bitbuf_ = bitbuf;
      bitcount_ = bitcount;
      in_next_ = in;
      out_ = out;
      if (status != kReady) return status;
      if (block_ended) {
        end_bit_ = bits_read();
        stage_ = !final_ ? Stage::kBlockHeader : zlib_ ? Stage::kTrailer : Stage::kDone;
        return kReady;
      }
    }
    if (out_ >= limit) return kReady;
    // One symbol the careful way: near the end of the input or of the room.
    refill_slow();
    uint32_t e = litlen_[bitbuf_ & ((1u << kLitlenBits) - 1)];
    if (e & kSubtable) {
      consume(kLitlenBits);
      e = litlen_[(e >> 16) + (bitbuf_ & ((1u << (e >> 8 & 15)) - 1))];
    }
    consume(e & 0xFF);
    if (overrun()) return kShort;
    if (e & kInvalid) return kCorrupt;
    if (e & kLiteral) {
      *out_++ = static_cast<uint8_t>(e >> 16);
      continue;
    }
    if (e & kEndOfBlock) {
      end_bit_ = bits_read();
      stage_ = !final_ ? Stage::kBlockHeader : zlib_ ? Stage::kTrailer : Stage::kDone;
      return kReady;
    }
    const unsigned length_extra = e >> 8 & 15;
    const uint32_t length = (e >> 16) + static_cast<uint32_t>(bitbuf_ & ((1u << length_extra) - 1));
    consume(length_extra);
    uint32_t d = dist_[bitbuf_ & ((1u << kDistBits) - 1)];
    if (d & kSubtable) {
      consume(kDistBits);
      d = dist_[(d >> 16) + (bitbuf_ & ((1u << (d >> 8 & 15)) - 1))];
    }
    consume(d & 0xFF);
    const unsigned dist_extra = d >> 8 & 15;
    const uint32_t distance = (d >> 16) + static_cast<uint32_t>(bitbuf_ & ((1u << dist_extra) - 1));
    consume(dist_extra);
    // One check covers the whole symbol, since zeros consumed anywhere in it show up here; nothing
    // has been written for it yet.
    if (overrun()) return kShort;
    if ((d & kInvalid) || distance > static_cast<size_t>(out_ - begin)) return kCorrupt;
    // Only noted here; the copy at the top of the loop does the work and can stop at the limit.
    match_left_ = length;
    match_dist_ = distance;
  }
}

StreamInflater::Status StreamInflater::fill(uint8_t* limit) {
  // Each stage either sets the next one or stops at the limit, so one call may pass through many
  // blocks.
  while (out_ < limit) {
    Status s = kReady;
    switch (stage_) {
      case Stage::kZlibHeader: {
        refill_slow();
        const unsigned cmf = bitbuf_ & 0xFF, flg = bitbuf_ >> 8 & 0xFF;
        consume(16);
        if (overrun()) return kShort;
        // Asks for method 8, a window of at most 32 KB and a header divisible by 31, and refuses a
        // preset dictionary.
        if ((cmf & 15) != 8 || (cmf >> 4) > 7 || (cmf << 8 | flg) % 31 || (flg & 0x20)) return kCorrupt;
        stage_ = Stage::kBlockHeader;
        break;
      }
      case Stage::kBlockHeader: s = read_block_header(); break;
      case Stage::kStored: s = stored(limit); break;
      case Stage::kHuffman: s = huffman(limit); break;
      case Stage::kTrailer: {
        consume(bitcount_ % 8);
        refill_slow();
        const uint32_t stored = static_cast<uint32_t>(bitbuf_ & 0xFFFFFFFFu);
        consume(32);
        if (overrun()) return kShort;
        // The output since the last sum has to be added before adler_ is compared.
        sum_output();
        // The checksum is stored with its high byte first while the bit buffer reads low byte
        // first: bytes 11 22 33 44 arrive as 0x44332211 and are swapped back to 0x11223344.
        if ((stored >> 24 | (stored >> 8 & 0xFF00) | (stored << 8 & 0xFF0000) | stored << 24) != adler_) return kCorrupt;
        stage_ = Stage::kDone;
        break;
      }
      case Stage::kDone: return kEnded;
    }
    if (s != kReady) return s;
  }
  return kReady;
}

// On success `*data` points into the window at `n` contiguous bytes. A later call may move the
// window, so they have to be used or copied before then.
StreamInflater::Status StreamInflater::next(size_t n, const uint8_t** data) {
  if (n > run_) return kNoMemory;
  uint8_t* const begin = window_.data();
  uint8_t* const limit = begin + (window_.size() - kSlack);
  while (static_cast<size_t>(out_ - read_) < n) {
    // Asked only when too few bytes are ready, so output decoded ahead of an error or the end is
    // still delivered. The status then sticks, and decoding is not resumed.
    if (error_ != kReady) return error_;
    // Moves only when the room runs low or the request would cross the limit, so that one move
    // serves many calls.
    if (limit - out_ < static_cast<ptrdiff_t>(kFillBytes / 2) || static_cast<size_t>(limit - read_) < n) {
      // Keeps the unread bytes and the history distances may reach.
      uint8_t* keep = std::min(read_, out_ - std::min<ptrdiff_t>(out_ - begin, kHistory));
      const size_t moved = static_cast<size_t>(keep - begin);
      if (moved) {
        // The checksum has to take in the output before the move overwrites the front of the
        // window.
        sum_output();
        std::memmove(begin, keep, static_cast<size_t>(out_ - keep));
        out_ -= moved;
        read_ -= moved;
        // Everything up to out_ has been summed, so the mark follows it to its new place.
        summed_ = out_;
      }
    }
    error_ = fill(limit);
  }
  *data = read_;
  read_ += n;
  return kReady;
}

StreamInflater::Status StreamInflater::skip_to_end() {
  const uint8_t* data = nullptr;
  for (;;) {
    // Declares all the output read, so that next() has to decode more. The loop ends when next()
    // fails, and a stream that finished properly returns kEnded.
    read_ = out_;
    if (next(1, &data) != kReady) return error_;
  }
}

}  // namespace imgkit
