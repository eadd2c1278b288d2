// JPEG/JFIF decoder: baseline and extended sequential Huffman-coded scans of 8-bit samples,
// decoded MCU row by MCU row as they are read; progressive files and files whose components
// come in several scans through a store of the whole image's coefficients. A fixed-point
// separable IDCT, upsampling by replication and table-driven YCbCr conversion: every arithmetic
// step is fixed, so there is one correct output, and the speed-ups reproduce it bit for bit.
//
// Leniency: a cut stream decodes what it holds, the rest mid-grey (as libjpeg gives); stray
// and fill bytes before markers are passed over; a missing restart marker costs the blocks up
// to the next one. Data that would make the decoder index outside its tables (undefined
// tables, codes that match nothing, oversized table or scan headers) are refused.
#include "codecs/jpeg/jpeg_decode.h"

#include <cstring>
#include <memory>
#include <new>

#include "codecs/jpeg/jpeg_decoder.h"
#include "codecs/jpeg/jpeg_output.h"
#include "codecs/jpeg/jpeg_progressive.h"
#include "codecs/jpeg/jpeg_sequential.h"
#include "core/byte_reader.h"
#include "core/decode.h"
#include "core/dib.h"
#include "core/errors.h"
#include "core/stream.h"

namespace imgkit {

namespace {

constexpr int kSoiSearchPositions = 1001;

// Offset of the byte after the SOI marker, or a negative code.
int64_t find_soi(StreamReader& in, uint32_t start) {
  uint8_t window[kSoiSearchPositions + 1];
  if (!in.seek(start)) return kErrRead;
  size_t got = in.read_some(window, sizeof window);
  if (got < 2) return kErrRead;
  for (size_t i = 0; i + 1 < got; ++i) {
    if (window[i] == 0xFF && window[i + 1] == 0xD8) return static_cast<int64_t>(start) + static_cast<int64_t>(i) + 2;
  }
  return kErrBadHeader;
}

JpegColourModel colour_model(const JpegDecoder& d) {
  switch (d.frame.components) {
    case 1: return JpegColourModel::kGrey;
    case 3: return d.rgb_samples || d.adobe_transform == 0 ? JpegColourModel::kRgb : JpegColourModel::kYcc;
    default:
      if (d.cmyk_samples) return JpegColourModel::kCmyk;
      if (d.adobe_transform < 0) return JpegColourModel::kFourComponent;
      return d.adobe_transform == 2 ? JpegColourModel::kInvertedYcck : JpegColourModel::kInvertedCmyk;
  }
}

// The frame as the decoder takes it: component count, precision and sampling factors.
int check_frame(JpegFrame& f) {
  const int nf = f.components;
  if (f.marker == 0 || (nf != 1 && nf != 3 && nf != 4)) return kErrFormat;
  // 12-bit samples come in SOF1 frames too; they would decode as garbage.
  if (f.precision != 8) return kErrFormat;
  // A single-component scan is not interleaved: its factors do not matter (T.81 A.2.2).
  if (nf == 1) f.comp[0].h = f.comp[0].v = 1;
  for (int c = 0; c < nf; ++c) {
    if (f.comp[c].h < 1 || f.comp[c].h > 4 || f.comp[c].v < 1 || f.comp[c].v > 4) return kErrBadHeader;
  }
  if (f.width < 1 || f.height < 1) return kErrBadHeader;
  return kOk;
}

}  // namespace

int jpeg_scan_coders(const JpegDecoder& d, const JpegScanHeader& scan, JpegBlockCoder coder[4]) {
  for (int k = 0; k < scan.count; ++k) {
    const JpegFrameComponent& fc = d.frame.comp[scan.component[k]];
    if (fc.quant_selector > 3) return kErrBadHeader;
    coder[k] = JpegBlockCoder{};
    coder[k].quant = d.quant[fc.quant_selector];
    coder[k].dc = &d.dc[scan.dc_table[k]];
    coder[k].ac = &d.ac[scan.ac_table[k]];
  }
  return kOk;
}

int jpeg_read_stream(uint32_t start, IMG_LINE_CALLBACK line, void* user, IMG_HEADER_CALLBACK header, int fd,
                     const JpegStreamOptions& options) {
  if (start_is_page(start)) return kErrPage;  // a JPEG stream holds one image
  std::unique_ptr<JpegDecoder> decoder(new (std::nothrow) JpegDecoder);
  if (!decoder) return kErrMemory;
  JpegDecoder& d = *decoder;
  d.rgb_samples = options.rgb_samples;
  d.cmyk_samples = options.cmyk_samples;

  StreamReader in(fd);
  int sos_length = 0;
  int64_t first_segment;
  if (options.tables_fd >= 0) {
    StreamReader tables(options.tables_fd);
    if (!tables.seek(0)) return kErrRead;  // the same tables serve every strip
    JpegSegmentReader segments(tables);
    int w = jpeg_walk_markers(d, segments, 0, false, &sos_length);
    if (w < 0) return w;
    d.frame = JpegFrame{};
    first_segment = in.tell();
  } else {
    first_segment = find_soi(in, start);
    if (first_segment < 0) return static_cast<int>(first_segment);
  }
  {
    JpegSegmentReader segments(in);
    int w = jpeg_walk_markers(d, segments, first_segment, false, &sos_length);
    if (w < 0) return w;
    if (w != kJpegWalkScan) return kErrBadHeader;
    if (!segments.hand_back()) return kErrRead;
  }
  int rc = check_frame(d.frame);
  if (rc < 0) return rc;
  const JpegFrame& f = d.frame;
  const int nf = f.components;
  const int bits = nf == 1 ? 8 : 24;

  IMG_IMAGEHEADER image;
  std::memset(&image, 0, sizeof image);
  header_init(&image.bmi, f.width, f.height, bits, d.dpi_x, d.dpi_y);
  if (bits == 8) default_palette(&image.bmi, "tiff");
  rc = header(&image.bmi, user);
  if (rc < 0) return rc;

  JpegImageLayout layout;
  layout.components = nf;
  for (int c = 0; c < nf; ++c) {
    layout.h[c] = f.comp[c].h;
    layout.v[c] = f.comp[c].v;
  }
  layout.width = f.width;
  layout.height = f.height;
  layout.model = colour_model(d);
  layout.row_bytes = static_cast<int>(row_size(f.width, bits));
  layout.columns = nf == 1 ? layout.row_bytes : (layout.row_bytes + 2) / 3;
  JpegMcuRows rows;
  rc = rows.setup(layout);
  if (rc < 0) return rc;
  std::unique_ptr<uint8_t[]> block(new (std::nothrow) uint8_t[JpegBitWindow::block_size()]);
  if (!block) return kErrMemory;

  JpegScanHeader scan;
  rc = jpeg_read_scan_header(d, in, sos_length, &scan);
  if (rc < 0) return rc;
  if (f.marker == kJpegSof2 || scan.count < nf) {
    return jpeg_decode_coefficients(d, in, block.get(), scan, rows, layout, line, user);
  }

  JpegSequentialScan sequential;
  sequential.count = scan.count;
  rc = jpeg_scan_coders(d, scan, sequential.coder);
  if (rc < 0) return rc;
  for (int k = 0; k < scan.count; ++k) {
    sequential.component[k] = scan.component[k];
    if (!sequential.coder[k].dc->defined || !sequential.coder[k].ac->defined) return kErrBadHeader;
  }
  sequential.restart.interval = d.restart_interval;
  JpegBitWindow window(in, block.get());
  if (!window.start()) return kErrRead;
  return jpeg_decode_sequential(window, sequential, rows, layout, line, user, 0, f.height);
}

int jpeg_read(uint32_t start, IMG_LINE_CALLBACK line, void* user, IMG_HEADER_CALLBACK header, int fd) {
  return jpeg_read_stream(start, line, user, header, fd, JpegStreamOptions{});
}

}  // namespace imgkit
