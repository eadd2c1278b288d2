// The line sink of the tests: records what a reader hands the header and line callbacks, and
// answers them as a test asks (accept, or stop with a code at a given header or line).
#pragma once

#include <cstdint>
#include <vector>

#include "imgkit.h"

namespace testsupport {

struct LineRecord {
  int result = 0;                          // what the decode returned
  bool header_seen = false;
  IMG_IMAGEHEADER header{};                // the header and palette as given
  std::vector<int> order;                  // line numbers in delivery order
  std::vector<int> byte_counts;            // the byte count of each delivery
  std::vector<std::vector<uint8_t>> lines; // the bytes of each delivery
  std::vector<std::vector<uint8_t>> rows;  // by line number, the bytes given; empty when never delivered
  int stray = 0;                           // deliveries outside the header's rows

  // How the sink answers.
  int header_result = 0;                   // the header callback's result
  int fail_at_line = -1;                   // the nth delivery (from 0) answers fail_code
  int fail_at_row = -1;                    // so does the delivery of this line number
  int fail_code = -5;

  // Whether the lines came top first, each once.
  bool in_order() const;
};

int record_header(IMG_BITMAPINFOHEADER* header, void* record);
int record_line(uint8_t* line, void* record, int number, int bytes);

// Decodes bytes held in memory through the low-level entry into `record` (its answers set by
// the caller), keeping the result there too.
void record_decode(const std::vector<uint8_t>& file, LineRecord* record, int page = 0);
LineRecord record_decode(const std::vector<uint8_t>& file, int page = 0);

}  // namespace testsupport
