/*
 * Picks the spot for a page in a TIFF stream and writes its directory there with the values behind
 * it. tiff_place_page fills a TiffPagePlace, which the other calls share;
 * tiff_write_page_directory then expects the stream to stand at place->directory and leaves it at
 * D, ready for image data. Offsets count from place->base, not from the start of the stream. An
 * appended page stays outside the chain until tiff_link_page patches the old last link, so that
 * call comes last, or tiff_abandon_page cuts the page off instead.
 */
#include "tiff/tiff_write_directory.h"

#include <algorithm>
#include <cstring>
#include <set>
#include <vector>

#include "core/byte_order.h"
#include "core/errors.h"
#include "core/settings.h"
#include "core/stream.h"
#include "tiff/tiff_fields.h"

namespace imgkit {

namespace {

constexpr uint16_t kMagic = 42;
constexpr uint32_t kFirstDirectory = 8;
constexpr int kMaxDirectories = 65535;
constexpr uint32_t kValuesSize = 16 + 40 + 200;  // resolutions, date, name (plus E)
constexpr int kSeekSet = 0, kSeekEnd = 2, kSeekCur = 1;

// Pages are added to little-endian classic TIFFs only; any other file is written anew.
bool takes_page(const uint8_t header[8]) {
  return header[0] == 'I' && header[1] == 'I' && load_u16le(header + 2) == kMagic;
}

enum FieldType : uint16_t { kAscii = 2, kShort = 3, kLong = 4, kRational = 5 };


// The JPEG encoder's colour streams: Y, Cb, Cr of the full range, chroma halved across.
constexpr uint32_t kReferenceBytes = 48;
constexpr uint32_t kFullRange[6] = {0, 255, 128, 255, 128, 255};

// Fill bits before each EOL, so that EOLs end on byte boundaries.
constexpr uint32_t kT4FillBits = 4;
constexpr uint32_t kInch = 2;

struct Entry {
  uint16_t tag, type;
  uint32_t count, value;
  const char* inline_text = nullptr;  // ASCII of at most 4 bytes, stored in the value field
};

bool seek_to(const TiffPagePlace& p, uint32_t offset) {
  // The sum is taken in 64 bits so that it cannot wrap; a position past INT32_MAX is refused
  // because stream positions are signed 32-bit.
  int64_t at = int64_t{p.base} + offset;
  return at <= INT32_MAX && stream_seek(p.fd, static_cast<int32_t>(at), kSeekSet) == at;
}

bool read_at(const TiffPagePlace& p, uint32_t offset, uint8_t* out, int n) {
  return seek_to(p, offset) && stream_read_full(p.fd, out, n) == n;
}

bool write_all(int fd, const uint8_t* data, size_t n) {
  return stream_write(fd, data, static_cast<int>(n)) == static_cast<int>(n);
}

// The offset of the next-directory field that ends the chain (the header's own field when the
// file has no directory), or -3.
int64_t end_of_chain(const TiffPagePlace& p, uint32_t first) {
  // Offset 4 is the header's own link, so a file whose first directory offset is 0 yields 4 at
  // once.
  uint32_t field = 4, offset = first;
  std::set<uint32_t> visited;
  while (offset != 0) {
    // An offset seen twice means the chain loops; without the set the walk would not end.
    if (visited.size() >= kMaxDirectories || !visited.insert(offset).second) return kErrBadHeader;
    uint8_t count[2], next[4];
    if (!read_at(p, offset, count, 2)) return kErrBadHeader;
    // A directory is a 2-byte count, 12 bytes an entry, then the link: at offset 8 with 18 entries
    // the link is at 8 + 2 + 216 = 226.
    uint64_t next_field = uint64_t{offset} + 2 + 12 * uint64_t{load_u16le(count)};
    // The range is checked before narrowing, since an offset near 4 GiB plus its entries can
    // exceed 32 bits.
    if (next_field > UINT32_MAX - 4 || !read_at(p, static_cast<uint32_t>(next_field), next, 4)) return kErrBadHeader;
    field = static_cast<uint32_t>(next_field);
    offset = load_u32le(next);
  }
  return field;
}

}  // namespace

int64_t tiff_offset_now(const TiffPagePlace& place) {
  int32_t at = stream_seek(place.fd, 0, kSeekCur);
  return at < 0 ? -1 : int64_t{at} - place.base;
}

int tiff_patch_u32(const TiffPagePlace& place, uint32_t offset, uint32_t value) {
  uint8_t b[4];
  store_u32le(b, value);
  // The position at the time of the call is what gets restored, so call this with the stream at
  // the end of what has been written.
  int32_t end = stream_seek(place.fd, 0, kSeekCur);
  if (!seek_to(place, offset) || !write_all(place.fd, b, 4)) return kErrWrite;
  return stream_seek(place.fd, end, kSeekSet) == end ? kOk : kErrWrite;
}

bool tiff_takes_page(int fd) {
  // The eight bytes stay consumed: seek back before tiff_place_page, which takes the current
  // position as the base.
  uint8_t header[8];
  return stream_read_full(fd, header, 8) == 8 && takes_page(header);
}

int tiff_place_page(int fd, TiffPagePlace* place) {
  place->fd = fd;
  place->base = std::max<int32_t>(0, stream_seek(fd, 0, kSeekCur));
  // Memory targets know no length apart from their position: they never append.
  bool can_append = fd != kMemoryFile && !stream_is_source(fd);
  uint8_t header[8] = {};
  // A target that cannot append reads nothing, and got == 0 sends it to the new-file path below.
  int got = can_append ? stream_read_full(fd, header, 8) : 0;
  if (got == 8 && takes_page(header)) {
    int64_t field = end_of_chain(*place, load_u32le(header + 4));
    if (field < 0) return static_cast<int>(field);
    int32_t end = stream_seek(fd, 0, kSeekEnd);
    if (end < place->base) return kErrWrite;
    // The appending flag and old_end are set before the first byte is written, because
    // tiff_abandon_page needs both to undo a failed pad.
    place->appending = true;
    place->link_field = static_cast<uint32_t>(field);
    place->old_end = end;
    // Directories and their values start on word boundaries.
    uint32_t at = static_cast<uint32_t>(end - place->base);
    // Evenness is judged from the TIFF's base: a length of 1001 gets one pad byte and the
    // directory goes to 1002.
    if (at & 1) {
      const uint8_t pad = 0;
      if (!write_all(fd, &pad, 1)) {
        tiff_abandon_page(*place);
        return kErrWrite;
      }
      ++at;
    }
    place->directory = at;
    return kOk;
  }
  // Not a little-endian TIFF: a new file from the stream's position.
  if (stream_seek(fd, place->base, kSeekSet) != place->base) return kErrWrite;
  uint8_t fresh[8] = {'I', 'I'};
  store_u16le(fresh + 2, kMagic);
  store_u32le(fresh + 4, kFirstDirectory);
  if (!write_all(fd, fresh, sizeof fresh)) return kErrWrite;
  place->directory = kFirstDirectory;
  return kOk;
}

int tiff_link_page(const TiffPagePlace& place) {
  // A new file's header already points at offset 8, so there is no link to patch.
  if (!place.appending) return kOk;
  return tiff_patch_u32(place, place.link_field, place.directory);
}

void tiff_abandon_page(const TiffPagePlace& place) {
  if (place.appending) stream_truncate(place.fd, place.old_end);
}

int tiff_write_page_directory(const TiffPageLayout& l, TiffPagePlace* place) {
  // Three values for each colour: 8 bits give 768 entries, which take 1536 bytes in E.
  const uint32_t map_entries = l.colour_map ? 3u << l.bits : 0;
  const uint32_t extra = l.colour_map ? 2 * map_entries : l.bits == 24 ? 6 : 0;  // E
  // With one strip the two strip entries hold the data offset and byte count themselves. With more
  // they point to tables at D: for 3 strips, offsets at D and counts from D + 12, with the image
  // data after both.
  const bool several_strips = l.strips > 1;
  const bool t4 = l.compression == kCompressionG3, jpeg = l.compression == kCompressionJpeg;
  const bool ycbcr = l.photometric == kPhotometricYCbCr;
  // This must equal the number of entries built below, because A and the offsets derived from it
  // are fixed before the list exists. An added entry has to be counted here too.
  const uint32_t n = 18 + (l.colour_map ? 1 : 0) + (t4 || jpeg ? 1 : 0) + (l.predictor == 2 ? 1 : 0) + (ycbcr ? 2 : 0);
  // The 6 is the entry count and the next-directory link. A directory at 8 with 18 entries puts A
  // at 230 and, with no E or reference values, D at 486.
  const uint32_t A = place->directory + 6 + 12 * n;
  const uint32_t reference_at = A + kValuesSize + extra;
  const uint32_t D = reference_at + (ycbcr ? kReferenceBytes : 0);
  const char* name = settings().bitmap_name;
  const uint32_t name_count = static_cast<uint32_t>(strnlen(name, kBitmapNameSize - 1)) + 1;
  // The count is the string's: readers warn of a count past its NUL.
  const char* date = settings().bitmap_date;
  const uint32_t date_count = static_cast<uint32_t>(strnlen(date, kBitmapDateSize - 1)) + 1;
  const bool fits_short = l.width <= 0xFFFF && l.height <= 0xFFFF;
  const uint16_t size_type = fits_short ? kShort : kLong;

  uint32_t x_num = 640, x_den = 9, y_num = 480, y_den = 7;
  // Both resolutions must be given; if either is 0, the defaults stand for both axes.
  if (l.dpi_x != 0 && l.dpi_y != 0) {
    x_num = static_cast<uint32_t>(l.dpi_x), y_num = static_cast<uint32_t>(l.dpi_y), x_den = y_den = 1;
  } else if (t4 && !l.colour_map) {
    x_num = y_num = 200, x_den = y_den = 1;
  }

  // Ascending tags, as TIFF requires.
  std::vector<Entry> entries = {
      {kTagNewSubfileType, kLong, 1, 0},
      {kTagImageWidth, size_type, 1, l.width},
      {kTagImageLength, size_type, 1, l.height},
      {kTagBitsPerSample, kShort, l.bits == 24 ? 3u : 1u, l.bits == 24 ? A + 16 : static_cast<uint32_t>(l.bits)},
      {kTagCompression, kShort, 1, l.compression},
      {kTagPhotometric, kShort, 1, l.photometric},
      {kTagFillOrder, kShort, 1, l.compression == kCompressionG3 || l.compression == kCompressionG4 ? 2u : 1u},
      {kTagStripOffsets, kLong, l.strips, D},
      {kTagOrientation, kShort, 1, 1},
      {kTagSamplesPerPixel, kShort, 1, l.bits == 24 ? 3u : 1u},
      {kTagRowsPerStrip, kLong, 1, l.rows_per_strip},
      {kTagStripByteCounts, kLong, l.strips, several_strips ? D + 4 * l.strips : l.strip_bytes},
      {kTagXResolution, kRational, 1, A},
      {kTagYResolution, kRational, 1, A + 8},
      {kTagPlanarConfiguration, kShort, 1, 1},
  };
  // Nothing sorts the list later, so optional entries are pushed at their place in tag order.
  if (t4) entries.push_back({kTagT4Options, kLong, 1, kT4FillBits});
  entries.push_back({kTagResolutionUnit, kShort, 1, kInch});
  entries.push_back({kTagDateTime, kAscii, date_count, A + 16 + extra, date_count <= 4 ? date : nullptr});
  // A string of up to four bytes lives in the value field itself.
  entries.push_back({kTagArtist, kAscii, name_count, A + 56 + extra, name_count <= 4 ? name : nullptr});
  if (l.predictor == 2) entries.push_back({kTagPredictor, kShort, 1, 2});
  if (l.colour_map) entries.push_back({kTagColorMap, kShort, map_entries, A + 16});
  if (jpeg) entries.push_back({kTagJpegInterchangeFormat, kLong, 1, D});
  if (ycbcr) {
    // Two SHORTs share the value field, the first in the low half: 2 across and 1 down are stored
    // as the bytes 2, 0, 1, 0.
    entries.push_back({kTagYCbCrSubSampling, kShort, 2, 2u | 1u << 16});
    entries.push_back({kTagReferenceBlackWhite, kRational, 6, reference_at});
  }

  // The zero fill also supplies the next-directory link of 0, which ends the chain at this page,
  // and the unused bytes of short value fields.
  std::vector<uint8_t> bytes(2 + 12 * entries.size() + 4 + (D - A), 0);
  uint8_t* p = bytes.data();
  store_u16le(p, static_cast<uint16_t>(entries.size()));
  for (size_t i = 0; i < entries.size(); ++i) {
    const Entry& e = entries[i];
    uint8_t* f = p + 2 + 12 * i;
    store_u16le(f, e.tag);
    store_u16le(f + 2, e.type);
    store_u32le(f + 4, e.count);
    if (e.inline_text) {
      std::memcpy(f + 8, e.inline_text, e.count);
    } else if (e.type == kShort && e.count == 1) {
      // A lone SHORT sits in the first two bytes of the field.
      store_u16le(f + 8, static_cast<uint16_t>(e.value));
    } else {
      store_u32le(f + 8, e.value);
    }
    // Kept so that the byte count can be patched once known; with the directory at 8 this is entry
    // 11, and its value field is at 8 + 2 + 132 + 8 = 150.
    if (e.tag == kTagStripByteCounts) place->byte_counts_field = place->directory + 2 + 12 * static_cast<uint32_t>(i) + 8;
  }
  // Next directory: none. Then the values at A.
  uint8_t* v = p + 2 + 12 * entries.size() + 4;
  store_u32le(v, x_num);
  store_u32le(v + 4, x_den);
  store_u32le(v + 8, y_num);
  store_u32le(v + 12, y_den);
  if (l.colour_map) {
    const uint32_t colours = 1u << l.bits;
    for (uint32_t i = 0; i < colours; ++i) {
      // The map holds all reds, then all greens, then all blues, in 16 bits each: 255 becomes
      // 65280.
      store_u16le(v + 16 + 2 * i, static_cast<uint16_t>(l.palette[i].rgbRed << 8));
      store_u16le(v + 16 + 2 * (colours + i), static_cast<uint16_t>(l.palette[i].rgbGreen << 8));
      store_u16le(v + 16 + 2 * (2 * colours + i), static_cast<uint16_t>(l.palette[i].rgbBlue << 8));
    }
  } else if (l.bits == 24) {
    for (int k = 0; k < 3; ++k) store_u16le(v + 16 + 2 * k, 8);
  }
  // Date and name are copied at full size even when they also sit inline, so D does not depend on
  // the strings' lengths.
  std::memcpy(v + 16 + extra, settings().bitmap_date, kBitmapDateSize);
  std::memcpy(v + 56 + extra, settings().bitmap_name, kBitmapNameSize);
  if (ycbcr) {
    for (int i = 0; i < 6; ++i) {
      // Each reference value is a rational over 1, eight bytes apart, filling the 48 bytes just
      // before D.
      store_u32le(v + kValuesSize + extra + 8 * i, kFullRange[i]);
      store_u32le(v + kValuesSize + extra + 8 * i + 4, 1);
    }
  }
  if (!write_all(place->fd, bytes.data(), bytes.size())) return kErrWrite;
  place->data = D;
  return kOk;
}

}  // namespace imgkit
