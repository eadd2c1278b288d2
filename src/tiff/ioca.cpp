// IOCA images: MO:DCA structured fields (without the 0x5A introducer) with one Begin Image per
// page, whose Image Picture Data fields carry IOCA self-defining fields: the image size, the
// encoding and the coded data in Image Data segments. A file may also be a bare IOCA image
// segment, starting with its Begin Segment field (0x70).
//
// Leniency, and why: structured fields are only walked, never trusted. A field shorter than
// its own introducer cannot be stepped over and ends the walk as bad data (and the page count
// as it stands), rather than being taken as a field of length 8. The parameters are read
// wherever they come before the first Image Data segment, as archives differ in their order.
#include <vector>

#include "codecs/jpeg/jpeg_decode.h"
#include "core/byte_order.h"
#include "core/byte_reader.h"
#include "core/errors.h"
#include "core/format_rows.h"
#include "tiff/fax_container.h"

namespace imgkit {

namespace {

constexpr int kIntroducerSize = 8;  // length (2), identifier (3), flags (1), sequence (2)
constexpr uint32_t kBeginImage = 0xD3A8FB;
constexpr uint32_t kImagePictureData = 0xD3EEFB;
constexpr uint8_t kBeginSegment = 0x70;

// Self-defining fields.
constexpr uint8_t kLongField = 0xFE;  // then a second code byte and a 2-byte length
constexpr uint8_t kImageData = 0x92;  // after kLongField
constexpr uint8_t kImageSize = 0x94;
constexpr uint8_t kImageEncoding = 0x95;
constexpr int kImageSizeBytes = 9;

// Compression bytes of the Image Encoding Parameter.
enum Compression : uint8_t {
  kIbmMmr = 0x01,
  kModifiedHuffman = 0x80,
  kModifiedRead = 0x81,
  kMmr = 0x82,
  kJpeg = 0x83,
};

// Resolutions are given in units per ten inches.
constexpr int kResolutionScale = 10;

struct Introducer {
  uint32_t length;
  uint32_t id;
};

// The structured field at the reader's position; false at the end of the stream.
bool read_introducer(StreamReader& in, Introducer* f) {
  uint8_t b[kIntroducerSize];
  if (in.read_some(b, sizeof b) != sizeof b) return false;
  f->length = load_u16be(b);
  f->id = uint32_t{b[2]} << 16 | b[3] << 8 | b[4];
  return true;
}

// Walks to the Image Picture Data of the page asked for; leaves the reader after its
// introducer.
int find_page(StreamReader& in, int64_t from, int page) {
  if (!in.seek(from)) return kErrRead;
  int begin_images = 0;
  bool in_page = false;
  for (;;) {
    int64_t at = in.tell();
    Introducer f;
    if (!read_introducer(in, &f)) return !in_page && page > 0 ? kErrPage : kErrBadHeader;
    if (f.length < kIntroducerSize) return kErrBadHeader;
    if (f.id == kImagePictureData && (in_page || page == 0)) return kOk;
    if (f.id == kBeginImage && !in_page && ++begin_images > page) in_page = true;
    if (!in.seek(at + f.length)) return kErrBadHeader;
  }
}

struct ImageParameters {
  FaxPage page;
  int compression = -1;
  int64_t data_start = -1;  // the first Image Data segment's bytes
  uint32_t first_segment = 0;
};

// Self-defining fields up to the first Image Data segment.
int read_parameters(StreamReader& in, ImageParameters* p) {
  for (;;) {
    int code = in.next();
    if (code < 0) return kErrBadHeader;  // no image data
    uint32_t length;
    if (code == kLongField) {
      int second = in.next();
      length = in.u16be();
      if (second < 0 || !in.ok()) return kErrBadHeader;
      if (second == kImageData) {
        p->data_start = in.tell();
        p->first_segment = length;
        return kOk;
      }
    } else {
      int n = in.next();
      if (n < 0) return kErrBadHeader;
      length = static_cast<uint32_t>(n);
    }
    uint8_t b[kImageSizeBytes] = {};
    size_t used = 0;
    if (code == kImageSize || code == kImageEncoding) {
      used = std::min<size_t>(length, sizeof b);
      if (!in.read(b, used)) return kErrBadHeader;
    }
    if (code == kImageSize) {
      p->page.dpi_x = load_u16be(b + 1) / kResolutionScale;
      p->page.dpi_y = load_u16be(b + 3) / kResolutionScale;
      p->page.width = load_u16be(b + 5);
      p->page.height = load_u16be(b + 7);
    } else if (code == kImageEncoding) {
      p->compression = b[0];
      // The two-byte form has no bit order; in the longer one a non-zero third byte is
      // least significant bit first.
      p->page.lsb_first = length >= 3 && b[2] != 0;
    }
    if (!in.skip(length - used)) return kErrBadHeader;
  }
}

// The coded bytes of all Image Data segments in one piece, for the decoders that read a plain
// stream: each segment is followed by the next one's header, possibly behind the introducer of
// the Image Picture Data field that continues the data.
int join_segments(StreamReader& in, const ImageParameters& p, std::vector<uint8_t>* out) {
  if (!in.seek(p.data_start)) return kErrRead;
  uint32_t length = p.first_segment;
  for (;;) {
    size_t end = out->size();
    out->resize(end + length);
    size_t got = in.read_some(out->data() + end, length);
    out->resize(end + got);
    if (got < length) return kOk;  // the data end with the stream
    int64_t at = in.tell();
    uint8_t b[kIntroducerSize];
    size_t n = in.read_some(b, sizeof b);
    if (n == sizeof b && (uint32_t{b[2]} << 16 | b[3] << 8 | b[4]) == kImagePictureData &&
        load_u16be(b) >= kIntroducerSize) {
      at += kIntroducerSize;
    }
    if (!in.seek(at)) return kOk;
    n = in.read_some(b, 4);
    if (n != 4 || b[0] != kLongField || b[1] != kImageData) return kOk;
    length = load_u16be(b + 2);
  }
}

struct FaxRoad {
  uint8_t compression;
  FaxCoding coding;
  bool joined;  // reads the segments joined into one stream
};
constexpr FaxRoad kFaxRoads[] = {
    {kIbmMmr, FaxCoding::kG3TwoDSegmented, false},
    {kModifiedHuffman, FaxCoding::kOneDPlain, true},
    {kModifiedRead, FaxCoding::kG3TwoDSegmented, false},
    {kMmr, FaxCoding::kG4Segmented, false},
};

}  // namespace

int ioca_read(uint32_t start, IMG_LINE_CALLBACK line, void* user, IMG_HEADER_CALLBACK header, int fd) {
  const int page_asked = start_page(start);
  const int64_t from = start_is_page(start) ? 0 : start;
  StreamReader in(fd);
  if (!in.seek(from)) return kErrRead;
  int first = in.next();
  if (first == kBeginSegment) {
    if (page_asked > 0) return kErrPage;  // a bare image segment is one page
    if (!in.seek(from)) return kErrRead;
  } else if (int r = find_page(in, from, page_asked); r < 0) {
    return r;
  }
  ImageParameters p;
  if (int r = read_parameters(in, &p); r < 0) return r;

  std::vector<uint8_t> joined;
  if (p.compression == kJpeg) {
    // The JPEG stream is in the segments: its start-of-image marker opens the first one.
    if (int r = join_segments(in, p, &joined); r < 0) return r;
    if (joined.empty()) return kErrRead;
    ScopedStream data(stream_open_memory(joined.data(), static_cast<uint32_t>(joined.size())));
    if (!data.ok()) return kErrMemory;
    return jpeg_read(0, line, user, header, data.fd());
  }
  const FaxRoad* road = nullptr;
  for (const FaxRoad& r : kFaxRoads) {
    if (r.compression == p.compression) road = &r;
  }
  if (!road) return fax_container_read(p.page, line, user, header, fd);  // header, no rows
  p.page.set_coding(road->coding);
  if (!road->joined) {
    p.page.data_offset = p.data_start;
    p.page.first_segment = p.first_segment;
    return fax_container_read(p.page, line, user, header, fd);
  }
  if (int r = join_segments(in, p, &joined); r < 0) return r;
  joined.push_back(0);  // never empty: the decoder then finds no codes and gives white rows
  ScopedStream data(stream_open_memory(joined.data(), static_cast<uint32_t>(joined.size())));
  if (!data.ok()) return kErrMemory;
  p.page.data_offset = 0;
  return fax_container_read(p.page, line, user, header, data.fd());
}

// Begin Image fields from the start of the stream to its end; 1 when there are none.
int ioca_page_count(int fd) {
  StreamReader in(fd);
  if (!in.seek(0)) return 1;
  int count = 0;
  for (;;) {
    int64_t at = in.tell();
    Introducer f;
    if (!read_introducer(in, &f) || f.length < kIntroducerSize) break;
    if (f.id == kBeginImage) ++count;
    if (!in.seek(at + f.length)) break;
  }
  return count > 0 ? count : 1;
}

namespace {
bool is_ioca(const Probe& p) {
  return (p.at(2) == 0xD3 && (p.is(3, "\xA6\xFB", 2) || p.is(3, "\xA8\xA8", 2))) || p.at(0) == kBeginSegment;
}
constexpr TypeVariant kIocaVariants[] = {{IMG_TYPE_IOCA, "IOCA"}};
}  // namespace

const FormatRow kIocaFormat{.code = IMG_TYPE_IOCA, .ext = "ica", .probe = is_ioca, .read = ioca_read,
                            .count_pages = ioca_page_count, .variants = kIocaVariants};

}  // namespace imgkit
