// JPEG marker segments: the walk from one segment to the next, the tables, the frame header,
// the JFIF and Adobe segments, the scan header.
//
// Leniency: each segment starts 2 + its length after the one before; where no marker stands
// there, stray bytes and 0xFF fill bytes are passed over to the next marker (T.81 allows fill;
// damaged files carry stray bytes that libjpeg skips with a warning). A segment whose length
// falls short therefore costs nothing but the scan to the next marker.
#include <algorithm>
#include <cmath>
#include <cstring>

#include "codecs/jpeg/jpeg_decoder.h"
#include "core/errors.h"

namespace imgkit {

JpegSegmentReader::JpegSegmentReader(StreamReader& in) : in_(in), base_(in.tell()) {}

bool JpegSegmentReader::seek(int64_t p) {
  if (p >= base_ && p <= base_ + static_cast<int64_t>(buf_.size())) {
    pos_ = static_cast<size_t>(p - base_);
    return true;
  }
  buf_.clear();
  pos_ = 0;
  base_ = p;
  bool moved = p > in_.tell() ? in_.skip(static_cast<size_t>(p - in_.tell())) : in_.seek(p);
  if (!moved) ok_ = false;
  return moved;
}

bool JpegSegmentReader::read(void* dst, size_t n) {
  if (pos_ > kKeep * 4) {  // what lies far behind is never stepped back to
    size_t drop = pos_ - kKeep;
    buf_.erase(buf_.begin(), buf_.begin() + static_cast<long>(drop));
    base_ += static_cast<int64_t>(drop);
    pos_ -= drop;
  }
  while (buf_.size() - pos_ < n) {
    size_t have = buf_.size();
    buf_.resize(have + kChunk);
    size_t got = in_.read_some(buf_.data() + have, kChunk);
    buf_.resize(have + got);
    if (got == 0) break;
  }
  size_t take = std::min(n, buf_.size() - pos_);
  std::memcpy(dst, buf_.data() + pos_, take);
  std::memset(static_cast<uint8_t*>(dst) + take, 0, n - take);
  pos_ += take;
  if (take < n) ok_ = false;
  return take == n;
}

namespace {

int read_dqt(JpegDecoder& d, JpegSegmentReader& in, int length) {
  int remaining = length - 2;
  int slot = 0;
  while (remaining >= 1) {
    uint8_t pq_tq = in.u8();
    int pq = pq_tq >> 4, tq = pq_tq & 15;
    if (tq <= 3) slot = tq;  // another id overwrites the table named last
    uint16_t* q = d.quant[slot];
    if (pq == 0) {
      for (int i = 0; i < 64; ++i) q[i] = in.u8();
      remaining -= 65;
    } else if (pq == 1) {
      for (int i = 0; i < 64; ++i) q[i] = in.u16be();
      remaining -= 129;
    } else {
      return kErrBadHeader;
    }
    if (!in.ok()) return kErrBadHeader;
  }
  return kOk;
}

int read_dht(JpegDecoder& d, JpegSegmentReader& in, int length) {
  int remaining = length - 2;
  JpegHuffmanTable* t = &d.dc[0];
  while (remaining > 0) {
    uint8_t class_id = in.u8();
    if (class_id <= 3) t = &d.dc[class_id];
    else if (class_id >= 0x10 && class_id <= 0x13) t = &d.ac[class_id - 0x10];
    int count = 0;
    for (int l = 1; l <= 16; ++l) {
      t->bits[l] = in.u8();
      count += t->bits[l];
    }
    // A table is at most 256 symbols: more would overrun it, and no code set needs them.
    if (count > 256) {
      t->defined = false;
      return kErrBadHeader;
    }
    in.read(t->huffval, static_cast<size_t>(count));
    if (!in.ok()) {
      t->defined = false;
      return kErrBadHeader;
    }
    jpeg_build_huffman(t);
    remaining -= 17 + count;
  }
  return kOk;
}

void read_frame(JpegDecoder& d, JpegSegmentReader& in, int marker) {
  JpegFrame& f = d.frame;
  f.marker = marker;
  f.precision = in.u8();
  uint8_t b[17];
  in.read(b, sizeof b);  // triples past the component count are read and not used
  f.height = static_cast<int16_t>(b[0] << 8 | b[1]);
  f.width = static_cast<int16_t>(b[2] << 8 | b[3]);
  f.components = b[4];
  for (int k = 0; k < 4; ++k) {
    f.comp[k].id = b[5 + 3 * k];
    f.comp[k].h = b[6 + 3 * k] >> 4;
    f.comp[k].v = b[6 + 3 * k] & 15;
    f.comp[k].quant_selector = b[7 + 3 * k];
  }
}

// JFIF densities: unit 1 is dots per inch, 2 dots per centimetre; unit 0 gives only the
// aspect ratio (cjpeg's, Pillow's and ImageMagick's default 1:1), which is no resolution.
void read_jfif(JpegDecoder& d, JpegSegmentReader& in) {
  uint8_t a[14];
  in.read(a, sizeof a);
  if (a[0] != 'J' || a[1] != 'F') return;
  const int unit = a[7];
  const int x = a[8] << 8 | a[9], y = a[10] << 8 | a[11];
  if (unit == 1) {
    d.dpi_x = x;
    d.dpi_y = y;
  } else if (unit == 2) {
    d.dpi_x = static_cast<int32_t>(std::lround(x * 2.54));
    d.dpi_y = static_cast<int32_t>(std::lround(y * 2.54));
  } else {
    d.dpi_x = d.dpi_y = 0;
  }
}

// Adobe's segment: "Adobe", version, two flag words, then the colour transform (0: none, so
// RGB or CMYK samples; 1: YCbCr; 2: YCCK).
void read_adobe(JpegDecoder& d, JpegSegmentReader& in, int length) {
  if (length < 14) return;
  uint8_t a[12];
  in.read(a, sizeof a);
  if (std::memcmp(a, "Adobe", 5) == 0) d.adobe_transform = a[11];
}

bool is_frame_marker(int m) {
  return m >= 0xC0 && m <= 0xCF && m != kJpegDht && m != 0xC8 && m != 0xCC;
}

// The next marker code from the reader's position, passing over stray and fill bytes; -1
// when the stream ends first.
int next_marker(JpegSegmentReader& in) {
  int b = in.u8();
  for (;;) {
    if (!in.ok()) return -1;
    while (b != 0xFF) {
      b = in.u8();
      if (!in.ok()) return -1;
    }
    int c = in.u8();
    while (c == 0xFF) c = in.u8();
    if (!in.ok()) return -1;
    if (c != 0) return c;
    b = in.u8();
  }
}

}  // namespace

int jpeg_walk_markers(JpegDecoder& d, JpegSegmentReader& in, int64_t p, bool after_scan, int* sos_length) {
  for (;;) {
    if (p != in.tell() && !in.seek(p)) return kJpegWalkOut;
    const int marker = next_marker(in);
    if (marker < 0) return kJpegWalkOut;
    if (marker == kJpegEoi) return kJpegWalkEnd;
    p = in.tell();
    // Markers that stand alone: restart markers out of place, SOI, TEM.
    if ((marker >= kJpegRst0 && marker <= kJpegRst7) || marker == kJpegSoi || marker == 0x01) continue;
    if (after_scan && is_frame_marker(marker)) return kJpegWalkEnd;
    const uint16_t length = in.u16be();
    if (!in.ok()) return kJpegWalkOut;
    int r = kOk;
    switch (marker) {
      case kJpegSof0:
      case kJpegSof1:
      case kJpegSof2: read_frame(d, in, marker); break;
      case kJpegDqt: r = read_dqt(d, in, length); break;
      case kJpegDht: r = read_dht(d, in, length); break;
      case kJpegDri: d.restart_interval = in.u16be(); break;
      case kJpegApp0: read_jfif(d, in); break;
      case kJpegApp14: read_adobe(d, in, length); break;
      case kJpegSos: *sos_length = length; return kJpegWalkScan;
      default: break;  // other frame types (lossless, arithmetic) never set a frame
    }
    if (r < 0) return r;
    p += static_cast<int64_t>(length);
  }
}

int jpeg_read_scan_header(const JpegDecoder& d, StreamReader& in, int sos_length, JpegScanHeader* scan) {
  // Ns, Ns selector pairs, spectral selection and approximation.
  uint8_t sos[1 + 2 * 4 + 3] = {};
  const int sos_bytes = sos_length - 2;
  if (sos_bytes < 1 || sos_bytes > static_cast<int>(sizeof sos)) return kErrBadHeader;
  if (!in.read(sos, static_cast<size_t>(sos_bytes))) return kErrRead;
  const int ns = sos[0];
  const JpegFrame& f = d.frame;
  if (ns < 1 || ns > f.components || ns > 4 || sos_bytes < 1 + 2 * ns) return kErrBadHeader;
  scan->count = ns;
  unsigned used = 0;
  for (int k = 0; k < ns; ++k) {
    const int id = sos[1 + 2 * k];
    // Components are matched by identifier; a scan whose identifiers match none of the frame's
    // takes them in frame order, as streams with careless identifiers decode elsewhere.
    int index = -1;
    for (int c = 0; c < f.components && c < 4; ++c) {
      if (f.comp[c].id == id && !(used & (1u << c))) {
        index = c;
        break;
      }
    }
    if (index < 0) index = k;
    if (used & (1u << index)) return kErrBadHeader;
    used |= 1u << index;
    scan->component[k] = index;
    scan->dc_table[k] = sos[2 + 2 * k] >> 4;
    scan->ac_table[k] = sos[2 + 2 * k] & 15;
    if (scan->dc_table[k] > 3 || scan->ac_table[k] > 3) return kErrBadHeader;
  }
  scan->ss = sos[1 + 2 * ns];
  scan->se = sos[2 + 2 * ns];
  scan->ah = sos[3 + 2 * ns] >> 4;
  scan->al = sos[3 + 2 * ns] & 15;
  return kOk;
}

}  // namespace imgkit
