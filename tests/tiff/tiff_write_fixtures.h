// TIFF writer test fixtures: sample images of every depth as bitmap handles, the picture they
// show, saving them, and a small independent parser of the directories we write.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "support/dib_fixture.h"
#include "support/test_support.h"

namespace tiffwrite {

using testsupport::Picture;
using testsupport::TestDib;

enum class Palette { kColour, kGreyRamp, kGreyLevels, kWhiteFirst };

// Gradients and patterns that exercise runs and literals alike; 1-bit images use `palette`
// kWhiteFirst to put white at index 0.
TestDib sample_image(int width, int height, int bits, Palette palette = Palette::kColour);
Picture picture_of(const TestDib& dib);

// Saves the image under a save code into path through IMGLOW_save_bitmap (appending when the
// file holds a TIFF, as the library does); returns the save's result.
int save(const TestDib& dib, const std::string& path, int code);

struct Field {
  uint16_t type = 0;
  uint32_t count = 0;
  uint32_t raw = 0;              // the value field as stored
  std::vector<uint32_t> values;  // SHORT, LONG, RATIONAL (numerator, denominator) expanded
  std::string text;              // ASCII
};
struct Directory {
  uint32_t offset = 0, next = 0;
  std::vector<uint16_t> order;  // tags as stored
  std::map<uint16_t, Field> fields;
  uint32_t value(uint16_t tag, size_t i = 0) const;
};
// Every directory of a little-endian TIFF, in chain order (empty when it cannot be parsed).
std::vector<Directory> parse_tiff(const std::vector<uint8_t>& file);

}  // namespace tiffwrite
