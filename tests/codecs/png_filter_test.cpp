// The row filters, their measure and the red-blue swap: the vector paths give the scalar results
// for every filter, pixel size and row length (the tails included), unfiltering in place gives what unfiltering into another row
// does, and unfilter undoes filter.
#include <gtest/gtest.h>

#include <random>
#include <vector>

#include "codecs/png/png.h"
#include "core/cpu_features.h"

namespace {

using Bytes = std::vector<uint8_t>;

TEST(PngFilters, VectorPathsInPlaceAndRoundTripsAgree) {
  // The fixed seed gives the same rows on every run, so a failing case can be repeated.
  std::mt19937 rng(21);
  auto random_row = [&](size_t n) {
    Bytes r(n);
    for (uint8_t& v : r) v = static_cast<uint8_t>(rng());
    return r;
  };
  // RGB and BGR both ways, every length's tail.
  for (size_t pixels = 0; pixels < 40; ++pixels) {
    const Bytes rgb = random_row(3 * pixels + 16);
    Bytes vector(3 * pixels + 16, 0xEE), scalar(3 * pixels + 16, 0xEE);
    imgkit::png_swap_red_blue(rgb.data(), pixels, vector.data());
    // The call hands back the previous setting, which is restored before the checks; the first
    // swap ran under that setting, so the two rows differ in path only where vector paths were on.
    const bool was = imgkit::use_vector_paths(false);
    imgkit::png_swap_red_blue(rgb.data(), pixels, scalar.data());
    imgkit::use_vector_paths(was);
    EXPECT_EQ(vector, scalar) << pixels << " pixels";
    // Equal outputs alone would also pass if both paths made the same mistake, so the first byte
    // of each pixel is held against the third of its source.
    for (size_t x = 0; x < pixels; ++x) ASSERT_EQ(vector[3 * x], rgb[3 * x + 2]);
  }
  for (size_t bpp : {1, 2, 3, 4, 6, 8}) {
    for (size_t pixels : {1, 2, 5, 6, 7, 16, 33, 1001}) {
      const size_t n = bpp * pixels;
      // Random bytes serve as filtered input because unfiltering adds modulo 256, so any byte
      // value is valid.
      const Bytes src = random_row(n), prior = random_row(n), original = random_row(n);
      for (int filter = 0; filter <= 4; ++filter) {
        SCOPED_TRACE(testing::Message() << "bpp " << bpp << ", " << pixels << " pixels, filter " << filter);
        // The eight spare bytes show writes beyond n; in_place starts as a copy of src because
        // png_unfilter overwrites the row it reads.
        Bytes scalar(n + 8, 0xEE), vector(n + 8, 0xEE), in_place = src;
        const bool was = imgkit::use_vector_paths(false);
        imgkit::png_unfilter_row(filter, src.data(), prior.data(), scalar.data(), n, bpp);
        imgkit::use_vector_paths(was);
        imgkit::png_unfilter_row(filter, src.data(), prior.data(), vector.data(), n, bpp);
        imgkit::png_unfilter(filter, in_place.data(), prior.data(), n, bpp);
        EXPECT_EQ(vector, scalar);
        EXPECT_EQ(Bytes(scalar.begin(), scalar.begin() + static_cast<long>(n)), in_place);
        EXPECT_EQ(scalar[n], 0xEE) << "written past the row";
        EXPECT_EQ(vector[n], 0xEE) << "written past the row";
        Bytes filtered(n), back(n), filtered_scalar(n);
        imgkit::png_filter(filter, original.data(), prior.data(), n, bpp, filtered.data());
        imgkit::use_vector_paths(false);
        imgkit::png_filter(filter, original.data(), prior.data(), n, bpp, filtered_scalar.data());
        // Both measurements take the same filtered row, so a difference can only come from the
        // measuring, not from the filtering.
        const size_t magnitude_scalar = imgkit::png_magnitude(filtered.data(), n);
        imgkit::use_vector_paths(was);
        EXPECT_EQ(filtered, filtered_scalar);
        EXPECT_EQ(imgkit::png_magnitude(filtered.data(), n), magnitude_scalar);
        // Undoing a filter needs the same prior row that was used to apply it.
        imgkit::png_unfilter_row(filter, filtered.data(), prior.data(), back.data(), n, bpp);
        EXPECT_EQ(back, original);
      }
    }
  }
}

}  // namespace
