// PCX decode and encode of 6000 x 4000 pictures at 24 and 8 bits, against the floor of any
// decoder (a fresh global block of the DIB's size filled by one memcpy) and of any encoder (a
// memcpy of the pixel bytes into a buffer already touched), so each ratio says what the
// run-length coding costs. Every file decodes back to its picture before anything is timed.
// The comparison with netpbm's pcxtoppm and ppmtopcx, whole programs, is bench/pcx_peers.sh.
#include "floors.h"

namespace {

constexpr int32_t kWidth = 6000;
constexpr int32_t kHeight = 4000;

void measure(const char* name, const bench::Picture& p) { bench::measure_against_floors("PCX", IMG_TYPE_PCX, name, p); }

}  // namespace

int main() {
  measure("24-bit photo", bench::grainy_photo(kWidth, kHeight, 24));
  measure("24-bit runs", bench::run_pattern(kWidth, kHeight, 24));
  measure("8-bit photo", bench::grainy_photo(kWidth, kHeight, 8));
  measure("8-bit runs", bench::run_pattern(kWidth, kHeight, 8));
  return 0;
}
