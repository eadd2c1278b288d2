// What the facsimile containers (CALS, LSD, IMT, KFX, BTR, IOCA) share: each reads its own
// header into a FaxPage, and this hands the page's coded data to a fax decoder and its rows to
// the line sink; the writers put their header in front of an encoder's stream.
#pragma once

#include <cstddef>
#include <cstdint>

#include "core/reader_protocol.h"
#include "coding/ccitt_decode.h"

namespace imgkit {

struct FaxPage {
  int64_t width = 0, height = 0;  // as the header gives them; checked here
  int64_t data_offset = 0;        // stream position of the coded data
  bool has_rows = false;          // false: the header is delivered and no rows follow
  FaxCoding coding = FaxCoding::kG4;
  bool lsb_first = false;         // bytes stored least significant bit first
  uint32_t first_segment = 0;     // segmented input: the first segment's byte count
  int32_t dpi_x = 0, dpi_y = 0;

  void set_coding(FaxCoding c) {
    has_rows = true;
    coding = c;
  }
  // The two codings of most containers: Group 3 one-dimensional with EOLs, or Group 4.
  void set_coding(bool one_dimensional) { set_coding(one_dimensional ? FaxCoding::kG3OneD : FaxCoding::kG4); }
};

// Reads `size` bytes of a container's header, `offset` bytes into the image: -11 when a page
// above 0 is asked for (these files hold one), -12 when the header is cut short.
int fax_container_header(uint32_t start, int64_t offset, int fd, uint8_t* header, size_t size);

// Refuses sizes the decoders cannot take (-3) before the header callback, which gets a 1-bit
// image with the palette black, white; then decodes every row to the line callback. Returns
// 0, a negative code, or a callback's negative status.
int fax_container_read(const FaxPage& page, IMG_LINE_CALLBACK line, void* user,
                       IMG_HEADER_CALLBACK header, int fd);

// Writes a container header in full, or gives -9.
int fax_container_write_header(int fd, const uint8_t* bytes, int count);

}  // namespace imgkit
