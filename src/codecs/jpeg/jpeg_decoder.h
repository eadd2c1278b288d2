// State of one JPEG decode, made per call and passed down: the tables, the frame, the scan
// being read and what the markers said about the picture.
#pragma once

#include <cstdint>
#include <vector>

#include "coding/jpeg_entropy.h"
#include "coding/jpeg_huffman.h"
#include "coding/jpeg_colour.h"
#include "core/byte_reader.h"

namespace imgkit {

enum JpegMarker : int {
  kJpegSof0 = 0xC0, kJpegSof1 = 0xC1, kJpegSof2 = 0xC2, kJpegDht = 0xC4, kJpegRst0 = 0xD0,
  kJpegRst7 = 0xD7, kJpegSoi = 0xD8, kJpegEoi = 0xD9, kJpegSos = 0xDA, kJpegDqt = 0xDB,
  kJpegDri = 0xDD, kJpegApp0 = 0xE0, kJpegApp14 = 0xEE,
};

struct JpegFrameComponent {
  int id = 0;
  int h = 1, v = 1;
  int quant_selector = 0;
};

struct JpegFrame {
  int marker = 0;  // SOF code; 0 until a frame header is seen
  int precision = 0;
  int height = 0, width = 0;  // 16-bit fields read as signed values
  int components = 0;
  JpegFrameComponent comp[4];
};

// One scan header (SOS).
struct JpegScanHeader {
  int count = 0;
  int component[4] = {};  // frame component index of each scan component
  int dc_table[4] = {}, ac_table[4] = {};
  int ss = 0, se = 63, ah = 0, al = 0;
};

struct JpegDecoder {
  uint16_t quant[4][64] = {};  // zigzag order, as stored
  JpegHuffmanTable dc[4], ac[4];
  JpegFrame frame;
  int restart_interval = 0;
  int32_t dpi_x = 0, dpi_y = 0;
  int adobe_transform = -1;  // -1: no Adobe segment
  bool rgb_samples = false;  // the container says the samples are red, green, blue
  bool cmyk_samples = false; // the container says four samples are ink as stored
};

// The bytes of the marker segments, read through a window that keeps what it read so that the
// walk may step back inside it (segment lengths below 2, tables that overrun their segment):
// the shared stream reader drops its block on every backward seek.
class JpegSegmentReader {
 public:
  explicit JpegSegmentReader(StreamReader& in);

  bool ok() const { return ok_; }
  int64_t tell() const { return base_ + static_cast<int64_t>(pos_); }
  bool seek(int64_t p);
  bool read(void* dst, size_t n);
  uint8_t u8() { uint8_t b[1]; read(b, 1); return b[0]; }
  uint16_t u16be() { uint8_t b[2]; read(b, 2); return static_cast<uint16_t>(b[0] << 8 | b[1]); }
  // Leaves the stream reader at this reader's position, for the reads that follow the walk.
  bool hand_back() { return in_.tell() == tell() || in_.seek(tell()); }

 private:
  static constexpr size_t kKeep = 1024;  // more than any step back (a table overruns by < 300)
  static constexpr size_t kChunk = 512;
  StreamReader& in_;
  std::vector<uint8_t> buf_;  // stream bytes from base_ on
  int64_t base_;
  size_t pos_ = 0;
  bool ok_ = true;
};

// How a walk over marker segments ended.
constexpr int kJpegWalkScan = 1;   // at a scan header: the reader stands just past its length
constexpr int kJpegWalkEnd = 2;    // at EOI, or at a second frame after the first's scans
constexpr int kJpegWalkOut = 3;    // the stream ended first

// Walks the segments from stream position p, recording tables, frame, restart interval,
// density and Adobe transform. after_scan: a frame header ends the walk (a further picture)
// instead of replacing the frame. Returns one of the kJpegWalk codes (the scan header's
// length in *sos_length), or a negative code for a failing table segment.
int jpeg_walk_markers(JpegDecoder& d, JpegSegmentReader& in, int64_t p, bool after_scan, int* sos_length);

// Reads the scan header (its length field read already) and resolves its components and
// tables. Returns 0, or kErrRead / kErrBadHeader.
int jpeg_read_scan_header(const JpegDecoder& d, StreamReader& in, int sos_length, JpegScanHeader* scan);

// The quantisation and Huffman tables of each scan component (defined or not). Returns 0, or
// kErrBadHeader for a quantisation selector above 3.
int jpeg_scan_coders(const JpegDecoder& d, const JpegScanHeader& scan, JpegBlockCoder coder[4]);

}  // namespace imgkit
