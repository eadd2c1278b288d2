// TIFF header and directories: the entry byte-order rules, the tags the reader keeps, and the
// chain of directories, for the reader, the page counter and the subtype probe alike.
//
// Leniency: values that lie past the end of the file read as zeros, and so does a truncated
// directory; a chain that loops or never ends stops at the first offset seen twice (or at
// 65535 directories).
#include <algorithm>
#include <cstring>
#include <set>

#include "core/byte_order.h"
#include "core/byte_reader.h"
#include "core/errors.h"
#include "core/settings.h"
#include "core/stream.h"
#include "tiff/tiff_read.h"

namespace imgkit {

namespace {

constexpr int kMaxEntries = 550;        // one directory's entry buffer
constexpr int kMaxDirectories = 65535;  // a longer chain is not a real file
constexpr size_t kTagBlock = 512;       // tag values are small and scattered
// No device resolves a million dots per inch; the bound keeps the centimetre conversion and
// the header's signed resolution fields in range whatever a file declares.
constexpr uint32_t kMaxResolution = 1000000;
constexpr double kCentimetreFactor = 2.567;  // not 2.54: the resolutions stored files carry

// The value field in native order. Big-endian BYTE fields of up to 4 values are swapped as one
// 16-bit value, so such a tag reads its second byte; other types are left as they lie.
TiffEntry parse_entry(const uint8_t* e, bool be) {
  TiffEntry t;
  t.tag = load_u16(e, be);
  t.type = load_u16(e + 2, be);
  t.count = load_u32(e + 4, be);
  const uint8_t* v = e + 8;
  uint32_t raw = load_u32le(v);
  if (!be) {
    t.value = raw;
    return t;
  }
  switch (t.type) {
    case kTiffByte:
    case kTiffUndefined:  // bytes as well: JPEGTables and the like point at their data
      t.value = t.count <= 4 ? (load_u16be(v) | (raw & 0xFFFF0000u)) : load_u32be(v);
      break;
    case kTiffShort:
      t.value = t.count <= 2 ? (load_u16be(v) | uint32_t{load_u16be(v + 2)} << 16) : load_u32be(v);
      break;
    case kTiffAscii:
    case kTiffLong:
    case kTiffRational:
      t.value = load_u32be(v);
      break;
    default:
      t.value = raw;
  }
  return t;
}

uint32_t clamp32(uint64_t v) { return v > UINT32_MAX ? UINT32_MAX : static_cast<uint32_t>(v); }

// A BigTIFF entry: values of up to 8 bytes lie in the entry. Those the classic rules read from
// the value field itself (one BYTE, SHORT, LONG or LONG8, two SHORTs) are put there in native
// order as well, so the tags that take the value field work alike in both layouts.
TiffEntry parse_big_entry(const uint8_t* e, bool be) {
  TiffEntry t;
  t.tag = load_u16(e, be);
  t.type = load_u16(e + 2, be);
  const uint64_t count = be ? load_u64be(e + 4) : load_u64le(e + 4);
  t.count = clamp32(count);
  const uint8_t* v = e + 12;
  std::memcpy(t.field, v, 8);
  const uint64_t size = count * tiff_type_size(t.type);
  t.in_entry = count <= 8 && size <= 8;
  if (!t.in_entry) {
    t.value = clamp32(be ? load_u64be(v) : load_u64le(v));
    return t;
  }
  switch (t.type) {
    case kTiffShort:
      t.value = load_u16(v, be) | uint32_t{load_u16(v + 2, be)} << 16;
      break;
    case kTiffLong:
      t.value = load_u32(v, be);
      break;
    case kTiffLong8:
    case kTiffIfd8:
      t.value = clamp32(be ? load_u64be(v) : load_u64le(v));
      break;
    default:
      t.value = v[0];
  }
  return t;
}

// Reads tag values of one file through a small block, in the file's byte order.
class TagReader {
 public:
  explicit TagReader(TiffRead& r) : r_(r), in_(r.fd, kTagBlock) {}

  StreamReader& in() { return in_; }
  uint16_t u16() { uint8_t b[2]; in_.read(b, 2); return load_u16(b, r_.big_endian); }
  uint32_t u32() { uint8_t b[4]; in_.read(b, 4); return load_u32(b, r_.big_endian); }
  bool at(uint32_t offset) { return in_.seek(r_.base + offset); }

  // The value of an entry by its type and count.
  uint32_t value(const TiffEntry& e) {
    if (r_.bigtiff) return big_value(e);
    switch (e.type) {
      case kTiffByte:
        if (e.count <= 4) return e.value & 0xFF;
        at(e.value);
        return in_.u8();
      case kTiffAscii:
        if (e.count <= 1) return e.value;
        at(e.value);
        return u32();
      case kTiffShort:
        if (e.count <= 1) return e.value & 0xFFFF;
        if (e.count == 2) return e.value;
        at(e.value);
        return u16();
      case kTiffLong:
        if (e.count == 1) return e.value;
        at(e.value);
        return u32();
      case kTiffRational:
        at(e.value);
        return u32();  // the denominator follows
      default:
        return 0;
    }
  }
  // A RATIONAL as a whole number; a zero denominator keeps the numerator.
  uint32_t whole(const TiffEntry& e) {
    uint32_t num = value(e);
    uint32_t den = 0;
    if (e.type == kTiffRational) den = r_.bigtiff ? big_denominator(e) : u32();
    return den ? num / den : num;
  }
  // A string of the bitmap name or date: always ends with a zero byte inside its buffer.
  void text(const TiffEntry& e, char* dest, size_t size) {
    std::memset(dest, 0, size);
    if (r_.bigtiff && e.in_entry) {
      std::memcpy(dest, e.field, std::min<size_t>(size - 1, sizeof e.field));
      return;
    }
    at(e.value);
    in_.read_some(dest, size - 1);
  }

 private:
  uint32_t big_denominator(const TiffEntry& e) {
    if (e.in_entry) return load_u32(e.field + 4, r_.big_endian);
    at(e.value + 4);
    return u32();
  }
  // BigTIFF: the first value, from the entry or from its offset; LONG8 values beyond 32 bits
  // read as 0xFFFFFFFF, which no offset or size of ours reaches.
  uint32_t big_value(const TiffEntry& e) {
    const bool be = r_.big_endian;
    const uint8_t* p = e.field;
    uint8_t b[8];
    if (!e.in_entry) {
      if (tiff_type_size(e.type) == 0) return 0;
      at(e.value);
      in_.read(b, tiff_type_size(e.type));
      p = b;
    }
    switch (e.type) {
      case kTiffByte: case kTiffAscii: case kTiffUndefined: return p[0];
      case kTiffShort: return load_u16(p, be);
      case kTiffLong: case kTiffRational: return load_u32(p, be);
      case kTiffLong8: case kTiffIfd8: return clamp32(be ? load_u64be(p) : load_u64le(p));
      default: return 0;
    }
  }

  TiffRead& r_;
  StreamReader in_;
};

// Tags that store one value into one field.
struct PlainTag {
  uint16_t tag;
  uint32_t tiff_fields::*field;
};
constexpr PlainTag kPlainTags[] = {
    {kTagBitsPerSample, &tiff_fields::bits_per_sample},
    {kTagCompression, &tiff_fields::compression},
    {kTagPhotometric, &tiff_fields::photometric},
    {kTagFillOrder, &tiff_fields::fill_order},
    {kTagSamplesPerPixel, &tiff_fields::samples_per_pixel},
    {kTagRowsPerStrip, &tiff_fields::rows_per_strip},
    {kTagStripByteCounts, &tiff_fields::strip_byte_count},
    {kTagTileByteCounts, &tiff_fields::strip_byte_count},
    {kTagGrayResponseUnit, &tiff_fields::gray_response_unit},
    {kTagPredictor, &tiff_fields::predictor},
    {kTagJpegInterchangeFormat, &tiff_fields::jpeg_interchange_offset},
    {kTagYCbCrSubSampling, &tiff_fields::ycbcr_subsampling},
    {kTagExtraSamples, &tiff_fields::extra_samples},
    {kTagSampleFormat, &tiff_fields::sample_format},
};
// The image's and the tiles' sizes: one value whatever the entry's count says.
constexpr PlainTag kSizeTags[] = {
    {kTagImageWidth, &tiff_fields::width},
    {kTagImageLength, &tiff_fields::length},
    {kTagTileWidth, &tiff_fields::tile_width},
    {kTagTileLength, &tiff_fields::tile_length},
};
// Tags whose field takes the value field itself (an offset).
constexpr PlainTag kOffsetTags[] = {
    {kTagGrayResponseCurve, &tiff_fields::gray_response_curve_offset},
    {kTagColorMap, &tiff_fields::colour_map_offset},
    {kTagJpegQTables, &tiff_fields::jpeg_q_tables_offset},
    {kTagJpegDcTables, &tiff_fields::jpeg_dc_tables_offset},
    {kTagJpegAcTables, &tiff_fields::jpeg_ac_tables_offset},
};

void parse_directory(TiffRead& r, TagReader& tags, const std::vector<TiffEntry>& entries) {
  tiff_fields& f = r.fields;
  tiff_fields fresh;
  // Resolution, the JPEG table offsets and the subsampling carry over between directories.
  fresh.x_resolution = f.x_resolution;
  fresh.y_resolution = f.y_resolution;
  fresh.jpeg_q_tables_offset = f.jpeg_q_tables_offset;
  fresh.jpeg_dc_tables_offset = f.jpeg_dc_tables_offset;
  fresh.jpeg_ac_tables_offset = f.jpeg_ac_tables_offset;
  f = fresh;
  r.ycbcr_subsampling_seen = false;
  r.offsets_entry = TiffEntry{};
  r.strip_table_loaded = false;
  uint32_t resolution_unit = 0;
  // A tag given twice counts once, as first given (as libtiff takes it): a second ImageWidth
  // must not resize the image the first one describes.
  std::vector<bool> seen(65536, false);
  for (const TiffEntry& e : entries) {
    if (seen[e.tag]) continue;
    seen[e.tag] = true;
    bool done = false;
    for (const PlainTag& t : kPlainTags) {
      if (t.tag == e.tag) {
        uint32_t v = tags.value(e);
        f.*t.field = t.tag == kTagBitsPerSample ? (v & 0xFFFF) : v;
        done = true;
      }
    }
    for (const PlainTag& t : kSizeTags) {
      if (t.tag == e.tag) {
        TiffEntry one = e;
        one.count = 1;
        f.*t.field = tags.value(one);
        done = true;
      }
    }
    for (const PlainTag& t : kOffsetTags) {
      if (t.tag == e.tag) {
        f.*t.field = e.value;
        done = true;
      }
    }
    if (e.tag == kTagYCbCrSubSampling) r.ycbcr_subsampling_seen = true;
    if (done) continue;
    switch (e.tag) {
      case kTagStripOffsets: case kTagTileOffsets:  // which of them the directory has says how it is laid out
        f.first_strip_offset = tags.value(e);
        r.offsets_entry = e;
        break;
      case kTagXResolution: f.x_resolution = tags.whole(e); break;
      case kTagYResolution: f.y_resolution = tags.whole(e); break;
      case kTagPlanarConfiguration:  // grey with alpha has planes too
        if (f.samples_per_pixel >= 2 && f.samples_per_pixel <= 4) f.planar_configuration = tags.value(e);
        break;
      case kTagT4Options:  // two-dimensional coding counts once the compression is known
        if ((tags.value(e) & 1) && f.compression == kCompressionG3) f.compression = kCompressionG3_2d;
        break;
      case kTagResolutionUnit: resolution_unit = tags.value(e); break;
      case kTagReferenceBlackWhite:  // only the six rationals of the standard are used
        if (e.type == kTiffRational && e.count == 6 && !e.in_entry) f.reference_bw_offset = e.value;
        break;
      case kTagDateTime:
        if (r.take_text) tags.text(e, settings().bitmap_date, kBitmapDateSize);
        break;
      case kTagArtist:
        if (r.take_text) tags.text(e, settings().bitmap_name, kBitmapNameSize);
        break;
      case kTagJpegTables:
        f.jpeg_tables_offset = e.value;
        f.jpeg_tables_count = e.count;
        break;
      default: break;
    }
  }
  // The fax decoders produce rows with 1 for white, so the usual WhiteIsZero of fax files is
  // already what the header wants.
  if (tiff_is_fax(f.compression)) f.photometric ^= 1;
  f.x_resolution = std::min(f.x_resolution, kMaxResolution);
  f.y_resolution = std::min(f.y_resolution, kMaxResolution);
  if (resolution_unit == 3) {
    f.x_resolution = static_cast<uint32_t>(f.x_resolution * kCentimetreFactor);
    f.y_resolution = static_cast<uint32_t>(f.y_resolution * kCentimetreFactor);
  }
  // Subsampling describes YCbCr samples only; an earlier directory's value waits for the next
  // YCbCr image instead of reshaping the rows of an RGB or grey one.
  if (r.ycbcr_subsampling_seen) r.ycbcr_subsampling = f.ycbcr_subsampling;
  f.ycbcr_subsampling = f.photometric == kPhotometricYCbCr ? r.ycbcr_subsampling : 0;
}

// One directory of the chain: its entries and the offset of the next.
struct RawDirectory {
  std::vector<TiffEntry> entries;
  uint32_t next = 0;
  bool too_large = false;  // more entries than the entry buffer holds: none are parsed
};

// The sizes of a directory's fields: classic TIFF and BigTIFF.
struct DirectoryLayout {
  size_t count_bytes, entry_bytes, next_bytes;
  TiffEntry (*parse)(const uint8_t*, bool);
};
constexpr DirectoryLayout kClassicLayout{2, 12, 4, parse_entry};
constexpr DirectoryLayout kBigLayout{8, 20, 8, parse_big_entry};

uint64_t load_field(const uint8_t* p, size_t bytes, bool be) {
  switch (bytes) {
    case 2: return load_u16(p, be);
    case 4: return load_u32(p, be);
    default: return be ? load_u64be(p) : load_u64le(p);
  }
}

// Reads the directory at an offset; false when not even its entry count can be read. A
// truncated directory reads as zeros.
bool read_directory(TiffRead& r, TagReader& tags, uint32_t offset, RawDirectory* d) {
  const DirectoryLayout& layout = r.bigtiff ? kBigLayout : kClassicLayout;
  uint8_t b[8];
  if (!tags.at(offset) || !tags.in().read(b, layout.count_bytes)) return false;
  const uint64_t count = load_field(b, layout.count_bytes, r.big_endian);
  d->too_large = count > kMaxEntries;
  d->entries.clear();
  if (d->too_large) {
    // Passed over, for the counter: the next offset is still found behind the entries.
    d->next = 0;
    if (count <= 0xFFFF && tags.in().skip(count * layout.entry_bytes) && tags.in().read(b, layout.next_bytes)) {
      d->next = clamp32(load_field(b, layout.next_bytes, r.big_endian));
    }
    return true;
  }
  const size_t n = static_cast<size_t>(count);
  std::vector<uint8_t> raw(n * layout.entry_bytes + layout.next_bytes);
  tags.in().read(raw.data(), raw.size());
  d->next = clamp32(load_field(raw.data() + n * layout.entry_bytes, layout.next_bytes, r.big_endian));
  d->entries.resize(n);
  for (size_t i = 0; i < n; ++i) d->entries[i] = layout.parse(raw.data() + layout.entry_bytes * i, r.big_endian);
  return true;
}

// The chain of directories: every offset is followed once, and only so far.
struct Chain {
  std::set<uint32_t> seen;
  bool goes_on(uint32_t next) { return next != 0 && seen.size() < kMaxDirectories && seen.insert(next).second; }
};

}  // namespace

uint64_t tiff_stream_size(int fd) {
  uint64_t n = stream_size(fd);
  // User hooks may not know a length: then only the table's own limit holds.
  return n > 0 ? n : uint64_t{1} << 28;
}

int tiff_read_file_header(TiffRead& r, uint32_t* first_ifd) {
  StreamReader in(r.fd, 16);
  uint8_t h[16];
  if (!in.seek(r.base) || !in.read(h, 8)) return kErrBadHeader;
  if (h[0] == 'M' && h[1] == 'M') {
    r.big_endian = true;
  } else if (h[0] == 'I' && h[1] == 'I') {
    r.big_endian = false;
  } else {
    return kErrFormat;
  }
  *first_ifd = load_u32(h + 4, r.big_endian);
  // The version is not checked, except that BigTIFF's 43 with offsets of 8 bytes says how the
  // rest is laid out. A classic file with the version 43 and its directory at 8 has the same
  // first 8 bytes; there the 8 bytes at 8 start a directory, which taken as an offset point far
  // beyond the file.
  if (load_u16(h + 2, r.big_endian) == 43 && load_u16(h + 4, r.big_endian) == 8 && load_u16(h + 6, r.big_endian) == 0 &&
      in.read(h + 8, 8)) {
    uint64_t first = r.big_endian ? load_u64be(h + 8) : load_u64le(h + 8);
    if (first >= 16 && first < tiff_stream_size(r.fd)) {
      r.bigtiff = true;
      *first_ifd = clamp32(first);
    }
  }
  return 0;
}

int tiff_read_directories(TiffRead& r, uint32_t first_ifd) {
  TagReader tags(r);
  Chain chain;
  chain.goes_on(first_ifd);
  RawDirectory d;
  if (!read_directory(r, tags, first_ifd, &d) || d.too_large) return kErrBadHeader;
  for (uint32_t parsed = 1;; ++parsed) {
    parse_directory(r, tags, d.entries);
    if (parsed > r.page) return 0;
    if (!chain.goes_on(d.next)) return kErrPage;
    // A directory that cannot be there ends the chain before the page.
    if (!read_directory(r, tags, d.next, &d)) return kErrPage;
    if (d.too_large) return kErrBadHeader;
  }
}

int tiff_count_directories(TiffRead& r, uint32_t first_ifd) {
  // The entries are parsed along, though only their number is wanted: one way through the chain.
  TagReader tags(r);
  Chain chain;
  RawDirectory d;
  int pages = 0;
  for (uint32_t at = first_ifd; chain.goes_on(at) || (pages == 0 && at == 0); at = d.next) {
    if (!read_directory(r, tags, at, &d)) break;
    ++pages;
  }
  return pages;
}

uint32_t tiff_entry_value(TiffRead& r, const TiffEntry& e) {
  TagReader tags(r);
  return tags.value(e);
}

std::vector<uint16_t> tiff_read_shorts(TiffRead& r, uint32_t offset, uint32_t count) {
  TagReader tags(r);
  std::vector<uint16_t> v(count);
  tags.at(offset);
  for (uint16_t& x : v) x = tags.u16();
  return v;
}

}  // namespace imgkit
