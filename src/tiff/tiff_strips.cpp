// TIFF strips: finding strip k, the one walk over planes x strips x rows that every compression
// runs with its own strip decoder, and the strip decoders that need nothing but the walk
// (uncompressed, PackBits, and the CCITT decoders' TIFF entry).
//
// Leniency: strips that lie past the end of the file read as zeros after their first byte;
// a strip index beyond the offsets entry is an error rather than a read outside the table.
#include <algorithm>
#include <cstring>
#include <vector>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "core/byte_order.h"
#include "core/byte_reader.h"
#include "core/damage.h"
#include "core/errors.h"
#include "core/stream.h"
#include "coding/ccitt_decode.h"
#include "tiff/tiff_read.h"

namespace imgkit {

namespace {

// Codes a strip decoder gives for the strip's own data rather than for the file or the caller.
bool is_data_error(int rc) { return rc == kErrBadHeader || rc == kErrRead; }

// One strip offset of a SHORT, LONG or LONG8 array; beyond 32 bits it is out of reach.
uint32_t load_offset(const uint8_t* p, uint16_t type, bool be) {
  if (type == kTiffShort) return load_u16(p, be);
  if (type == kTiffLong) return load_u32(p, be);
  uint64_t v = be ? load_u64be(p) : load_u64le(p);
  return v > UINT32_MAX ? UINT32_MAX : static_cast<uint32_t>(v);
}

}  // namespace

namespace {

// Value k of a strip offsets or byte counts entry; the array is loaded into `table` on first use.
int strip_table_value(TiffRead& r, const TiffEntry& e, std::vector<uint8_t>& table, bool& loaded, uint32_t k,
                      uint32_t* value) {
  // An index beyond the entry is a file that declares fewer strips (or tiles) than it needs.
  if (k >= e.count) return kErrBadHeader;
  const bool big_table = r.bigtiff && (e.type == kTiffShort || e.type == kTiffLong || e.type == kTiffLong8);
  if (big_table && e.in_entry) {
    *value = load_offset(e.field + uint64_t{k} * tiff_type_size(e.type), e.type, r.big_endian);
  } else if (r.bigtiff && !big_table) {
    return kErrBadHeader;
  } else if (!r.bigtiff && ((e.type == kTiffLong && e.count == 1) || (e.type == kTiffByte && e.count < 5))) {
    *value = e.value;
  } else if (!r.bigtiff && e.type == kTiffShort && e.count < 3) {
    *value = k == 0 ? (e.value & 0xFFFF) : e.value >> 16;
  } else if (e.type == kTiffShort || e.type == kTiffLong || big_table) {
    const uint32_t width = tiff_type_size(e.type);
    if (!loaded) {
      uint64_t size = uint64_t{e.count} * width;
      // A table cannot be larger than the file that holds it.
      if (size > tiff_stream_size(r.fd)) return kErrBadHeader;
      table.assign(size, 0);
      int64_t at = r.base + e.value;
      if (at <= INT32_MAX && stream_seek(r.fd, static_cast<int32_t>(at), 0) == at) {
        stream_read_full(r.fd, table.data(), static_cast<int>(size));
      }
      loaded = true;
    }
    *value = load_offset(table.data() + uint64_t{k} * width, e.type, r.big_endian);
  } else {
    return kErrBadHeader;
  }
  return 0;
}

// PackBits runs of a text page are short and of every length (most under 16 bytes, nearly all
// under 32): a run is stored as 32 bytes whatever its length, literal bytes or the repeated
// byte picked without a branch, so that the length only moves the pointers. Longer runs take
// a loop. Both buffers have kRunSlack bytes beyond their data for the overshoot.
constexpr size_t kRunSlack = 64;

// Bytes of the 32 from `literal` where `take_literal`, else `fill` repeated.
inline void store_run32(uint8_t* d, const uint8_t* literal, uint8_t fill, bool take_literal) {
#if defined(__SSE2__)
  const __m128i mask = _mm_set1_epi8(static_cast<char>(take_literal ? 0xFF : 0));
  const __m128i repeated = _mm_andnot_si128(mask, _mm_set1_epi8(static_cast<char>(fill)));
  const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(literal));
  const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(literal + 16));
  _mm_storeu_si128(reinterpret_cast<__m128i*>(d), _mm_or_si128(_mm_and_si128(mask, a), repeated));
  _mm_storeu_si128(reinterpret_cast<__m128i*>(d + 16), _mm_or_si128(_mm_and_si128(mask, b), repeated));
#else
  if (take_literal) std::memcpy(d, literal, 32);
  else std::memset(d, fill, 32);
#endif
}

// A run of more than 32 bytes, in 16-byte moves that may overshoot by 15.
inline void long_run(uint8_t* d, const uint8_t* literal, uint8_t fill, bool take_literal, uint32_t n) {
  if (take_literal) {
    for (uint32_t i = 0; i < n; i += 16) std::memcpy(d + i, literal + i, 16);
    return;
  }
#if defined(__SSE2__)
  const __m128i repeated = _mm_set1_epi8(static_cast<char>(fill));
  for (uint32_t i = 0; i < n; i += 16) _mm_storeu_si128(reinterpret_cast<__m128i*>(d + i), repeated);
#else
  std::memset(d, fill, n);
#endif
}

// Decodes runs from [*p, end) into `row` until `raw` bytes are out, starting at *done: false
// when a run is not wholly within [*p, end), with *p at that run and *done the bytes out.
// A run that passes the row's end is cut there. `end` must have kRunSlack readable bytes
// after it and `row` kRunSlack writable bytes after `raw`.
inline bool unpack_row(const uint8_t** p, const uint8_t* end, uint8_t* row, uint32_t raw, uint32_t* done) {
  const uint8_t* q = *p;
  uint32_t at = *done;
  bool whole = true;
  while (at < raw) {
    if (q >= end) {
      whole = false;
      break;
    }
    const uint32_t n = *q;
    const bool literal = n < 128;
    // 128 is no operation: no bytes out, one byte consumed.
    const uint32_t len = literal ? n + 1 : n == 128 ? 0 : 257 - n;
    const uint32_t step = literal ? n + 2 : n == 128 ? 1 : 2;
    if (step > static_cast<size_t>(end - q)) {
      whole = false;
      break;
    }
    const uint32_t take = std::min(len, raw - at);
    if (take <= 32) {
      store_run32(row + at, q + 1, q[1], literal);
    } else {
      long_run(row + at, q + 1, q[1], literal, take);
    }
    at += take;
    q += step;
  }
  *p = q;
  *done = at;
  return whole;
}

}  // namespace

int tiff_seek_strip(TiffRead& r, uint32_t k) {
  uint32_t offset = 0;
  if (int rc = strip_table_value(r, r.offsets_entry, r.strip_table, r.strip_table_loaded, k, &offset); rc < 0) return rc;
  int64_t at = r.base + offset;
  if (at > INT32_MAX || stream_seek(r.fd, static_cast<int32_t>(at), 0) != at) return kErrRead;
  return 0;
}

uint32_t tiff_strip_byte_count(TiffRead& r, uint32_t k) {
  uint32_t count = 0;
  if (r.counts_entry.tag == 0) return 0;
  return strip_table_value(r, r.counts_entry, r.count_table, r.count_table_loaded, k, &count) < 0 ? 0 : count;
}

int tiff_walk_strips(TiffRead& r, const TiffStripFn& decode, TiffDamage damage) {
  const tiff_fields& f = r.fields;
  const TiffUnit& unit = r.unit;
  std::unique_ptr<TiffTileBand> band;
  if (r.tiled) {
    int rc = 0;
    band = TiffTileBand::open(r, &rc);
    if (!band) return rc;
  }
  uint32_t index = 0;
  int damaged = 0;  // the first passed-over strip's code
  bool decoded = false;
  for (uint32_t plane = 0; plane < tiff_plane_count(f); ++plane) {
    for (uint32_t row = 0; row < f.length;) {
      const uint32_t rows = static_cast<uint32_t>(std::min<uint64_t>(unit.rows, uint64_t{f.length} - row));
      const uint32_t first = plane * f.length + row;
      if (band) band->start(first, rows);
      for (uint32_t column = 0; column < unit.across; ++column, ++index) {
        int rc = tiff_seek_strip(r, index);
        if (rc < 0) return rc;
        if (band) band->column(column * unit.width);
        rc = decode(TiffStrip{index, first / unit.lines, (rows + unit.lines - 1) / unit.lines, plane});
        // A damaged strip of a full RowsPerStrip (every tile is whole in the file) is passed
        // over; a short (last) strip, a callback's answer or a lack of memory ends the decode.
        const bool whole = r.tiled || rows == f.rows_per_strip;
        if (rc < 0 && !(damage == TiffDamage::kPassOver && is_data_error(rc) && whole)) return rc;
        if (rc < 0 && damaged == 0) damaged = rc;
        if (rc < 0) damage_note("a damaged strip was passed over", row, row + rows - 1);
        decoded |= rc >= 0;
      }
      if (band) {
        int rc = band->flush();
        if (rc < 0) return rc;
      }
      row += rows;
    }
  }
  // Passing over keeps a picture whose other strips are there; with none of them it would be
  // an empty picture reported as success.
  return decoded ? 0 : damaged;
}

int tiff_decode_uncompressed(TiffRead& r) {
  const tiff_fields& f = r.fields;
  const uint32_t raw = r.raw_row_bytes;
  const uint32_t rps = (r.unit.rows + r.unit.lines - 1) / r.unit.lines;  // raw rows a strip holds
  // Rows are read in chunks of whole rows, a whole strip when it fits in the block.
  const uint64_t block = std::max<uint64_t>(kReadBlockSize, raw);
  const bool whole_strips = r.unit.rows < f.length && uint64_t{raw} * rps < block;
  uint32_t chunk_rows = static_cast<uint32_t>(whole_strips ? rps : block / raw);
  if (chunk_rows == 0) chunk_rows = 1;
  WorkBuffer<uint8_t> buf(uint64_t{chunk_rows} * raw + 200);
  if (!buf) return kErrMemory;
  const bool reversed = tiff_bytes_reversed(f);
  return tiff_walk_strips(r, [&](const TiffStrip& s) {
    for (uint32_t done = 0; done < s.rows;) {
      uint32_t rows = std::min(chunk_rows, s.rows - done);
      uint32_t want = rows * raw;
      int got = stream_read_full(r.fd, buf.data(), static_cast<int>(want));
      if (got <= 0) return kErrRead;
      if (reversed) tiff_reverse_bytes(buf.data(), static_cast<size_t>(got));
      if (static_cast<uint32_t>(got) < want) {
        // The file ends inside the strip: what is missing reads as zeros, and is said to.
        std::memset(buf.data() + got, 0, want - got);
        const uint32_t whole_rows = static_cast<uint32_t>(got) / raw;
        damage_note("the strip data end early", s.first_row + done + whole_rows, s.first_row + done + rows - 1);
      }
      for (uint32_t i = 0; i < rows; ++i, ++done) {
        int rc = tiff_emit_row(r, buf.data() + uint64_t{i} * raw, s.first_row + done, 0);
        if (rc < 0) return rc;
      }
    }
    return 0;
  });
}

int tiff_decode_packbits(TiffRead& r) {
  const uint32_t raw = r.raw_row_bytes;
  // A run may overshoot the row by up to 127 bytes; it is cut at the row's end.
  WorkBuffer<uint8_t> out(uint64_t{raw} + 128 + 200), spare(uint64_t{raw} + 128 + 200);
  if (!out || !spare) return kErrMemory;
  // `state` holds what a single row buffer would: the last row decoded, and under a row cut
  // short by the data the earlier row's bytes. Rows from memory are decoded into the other
  // buffer, whose bytes past a run are scratch, and the two change places after each row.
  uint8_t* state = out.data();
  uint8_t* other = spare.data();
  WorkBuffer<uint8_t> packed;
  const uint64_t available = tiff_stream_size(r.fd);
  StreamReader in(r.fd);
  const bool reversed = tiff_bytes_reversed(r.fields);
  auto next = [&]() {
    int c = in.next();
    return c >= 0 && reversed ? kReversedBits[c] : c;
  };
  return tiff_walk_strips(r, [&](const TiffStrip& s) {
    const int64_t strip_at = stream_seek(r.fd, 0, 1);
    uint32_t row = 0, done = 0;
    // A strip whose byte count is given is read whole and its runs taken from memory, up to the
    // first run the bytes read do not hold in full; the stream takes over from there.
    const uint64_t count = std::min<uint64_t>(tiff_strip_byte_count(r, s.index), std::min<uint64_t>(available, INT32_MAX));
    int64_t resume = strip_at;
    if (count > 0 && strip_at >= 0 && stream_seek(r.fd, static_cast<int32_t>(strip_at), 0) == strip_at &&
        (packed.size() >= count + kRunSlack || packed.allocate(count + kRunSlack))) {
      const int got = stream_read_full(r.fd, packed.data(), static_cast<int>(count));
      if (s.index == 0 && got <= 0) return kErrRead;
      if (reversed && got > 0) tiff_reverse_bytes(packed.data(), static_cast<size_t>(got));
      const uint8_t* p = packed.data();
      const uint8_t* const end = p + std::max(got, 0);
      for (; row < s.rows; ++row, done = 0) {
        if (!unpack_row(&p, end, other, raw, &done)) {
          // The row goes on from the stream over the earlier row's bytes.
          std::memcpy(other + done, state + done, raw - done);
          std::swap(state, other);
          break;
        }
        std::swap(state, other);
        if (int rc = tiff_emit_row(r, state, s.first_row + row, 0); rc < 0) return rc;
      }
      if (row == s.rows) return 0;
      resume = strip_at + (p - packed.data());
    }
    in.seek(resume);
    if (s.index == 0 && resume == strip_at) {
      if (in.next() < 0) return kErrRead;
      in.seek(resume);
    }
    for (; row < s.rows; ++row, done = 0) {
      while (done < raw) {
        int n = next();
        if (n < 0) break;  // past the end: the rest of the row keeps what it held
        if (n < 128) {
          uint32_t len = static_cast<uint32_t>(n) + 1;
          uint32_t take = std::min(len, raw - done);
          size_t got = in.read_some(state + done, take);
          if (reversed) tiff_reverse_bytes(state + done, got);
          done += static_cast<uint32_t>(got);
          if (got < take) break;
          if (len > take) in.skip(len - take);
        } else if (n > 128) {
          int v = next();
          if (v < 0) break;
          uint32_t len = std::min<uint32_t>(257 - n, raw - done);
          std::memset(state + done, v, len);
          done += len;
        }
      }
      int rc = tiff_emit_row(r, state, s.first_row + row, 0);
      if (rc < 0) return rc;
    }
    return 0;
  });
}

namespace {

int fax_row(void* read, uint8_t* row, uint32_t index, uint32_t bytes) {
  return tiff_emit_row(*static_cast<TiffRead*>(read), row, index, static_cast<int>(bytes));
}

}  // namespace

// Each strip goes to the fax decoder of the compression, which delivers its rows itself.
int tiff_decode_fax(TiffRead& r) {
  FaxParams params;
  if (!tiff_fax_params(r.fields, &params)) return kErrFormat;
  // Rows as wide as a strip or tile; their indices are the image's all the same.
  params.width = r.unit.width;
  return tiff_walk_strips(r, [&](const TiffStrip& s) {
    return fax_decode(params, r.fd, s.first_row, s.rows, fax_row, &r, nullptr);
  });
}

}  // namespace imgkit
