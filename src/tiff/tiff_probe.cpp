// The two TIFF services format detection needs before the TIFF reader: the subtype probe
// (the first directory's compression) and the directory counter behind the page query.
#include <cstring>
#include <set>

#include "core/byte_reader.h"
#include "core/detect.h"
#include "core/errors.h"
#include "core/stream.h"
#include "tiff/tiff_read.h"

namespace imgkit {

namespace {

constexpr uint16_t kTagCompression = 259;
constexpr uint16_t kTagT4Options = 292;
constexpr uint16_t kTypeShort = 3;
constexpr uint16_t kTypeLong = 4;
constexpr int kMaxEntries = 550;      // one directory's entry buffer
constexpr int kMaxDirectories = 65535;  // a chain longer than this is not a real file

struct TiffHeader {
  bool big_endian;
  uint32_t first_ifd;
};

uint16_t get16(const uint8_t* p, bool be) { return tiff_get16(p, be); }
uint32_t get32(const uint8_t* p, bool be) { return tiff_get32(p, be); }

bool read_header(StreamReader& in, TiffHeader* h) {
  uint8_t b[8];
  if (!in.read(b, 8)) return false;
  if (b[0] == 'M' && b[1] == 'M') {
    h->big_endian = true;
  } else if (b[0] == 'I' && b[1] == 'I') {
    h->big_endian = false;
  } else {
    return false;
  }
  h->first_ifd = get32(b + 4, h->big_endian);  // the version is not checked
  return true;
}

// The value of a SHORT or LONG entry with one value, which sits in the entry itself.
uint32_t entry_value(const uint8_t* e, bool be) {
  uint16_t type = get16(e + 2, be);
  if (type == kTypeShort) return get16(e + 8, be);
  if (type == kTypeLong) return get32(e + 8, be);
  return e[8];
}

}  // namespace

int tiff_subtype_probe(int fd) {
  int32_t base = stream_seek(fd, 0, 1);
  if (base < 0) return kErrFormat;
  StreamReader in(fd, 512);
  TiffHeader h;
  if (!read_header(in, &h)) return kErrFormat;
  if (!in.seek(int64_t{base} + h.first_ifd)) return kErrFormat;
  uint8_t countb[2];
  if (!in.read(countb, 2)) return kErrFormat;
  int count = get16(countb, h.big_endian);
  if (count > kMaxEntries) return kErrFormat;
  uint32_t compression = 1;  // the TIFF default
  bool compression_seen = false;
  for (int i = 0; i < count; ++i) {
    uint8_t e[12];
    if (!in.read(e, 12)) break;
    uint16_t tag = get16(e, h.big_endian);
    if (tag == kTagCompression) {
      compression = entry_value(e, h.big_endian);
      compression_seen = true;
    } else if (tag == kTagT4Options) {
      // Two-dimensional coding counts only when the compression came first, as tags are
      // applied in directory order.
      if (compression_seen && compression == 3 && (entry_value(e, h.big_endian) & 1)) compression = 45;
    }
  }
  switch (compression) {
    case 1: return IMG_TYPE_TIFF;
    case 2: return IMG_TYPE_TIFF_HUFFMAN;
    case 3: return IMG_TYPE_TIFF_G3;
    case 45: return IMG_TYPE_TIFF_G3_2D;
    case 4: return IMG_TYPE_TIFF_G4;
    case 5: return IMG_TYPE_TIFF_LZW;
    case 6: case 7: return IMG_TYPE_TIFF_JPEG;
    case 32773: return IMG_TYPE_TIFF_PACKBITS;
    default: return kErrFormat;
  }
}

int tiff_page_count(int fd) {
  int32_t base = stream_seek(fd, 0, 1);
  if (base < 0) return 1;
  StreamReader in(fd, 512);
  TiffHeader h;
  if (!read_header(in, &h)) return 1;
  std::set<uint32_t> seen;
  uint32_t offset = h.first_ifd;
  int pages = 0;
  // Count directories until the chain ends, a count cannot be read, or the chain loops back.
  while (pages < kMaxDirectories && seen.insert(offset).second) {
    uint8_t b[4];
    if (!in.seek(int64_t{base} + offset) || !in.read(b, 2)) break;
    ++pages;
    int count = get16(b, h.big_endian);
    if (!in.skip(static_cast<size_t>(count) * 12) || !in.read(b, 4)) break;
    offset = get32(b, h.big_endian);
    if (offset == 0) break;
  }
  return pages < 1 ? 1 : pages;
}

}  // namespace imgkit
