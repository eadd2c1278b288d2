// ILBM files netpbm writes decode as ilbmtoppm decodes them, and what imgkit writes from them
// reads back identically in ilbmtoppm.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/conformance.h"
#include "support/decoder_checks.h"
#include "support/test_support.h"

namespace {

using conformance::Picture;

struct Variant {
  const char* name;
  int colours;  // of the source picture (0: a gradient)
  const char* writer;
  int bits;     // what imgkit decodes it to
};

// ppmtoilbm sizes the planes and the CMAP to the colours the picture has.
constexpr Variant kVariants[] = {
    {"1 plane", 2, "ppmtoilbm {in} > {out} 2>/dev/null", 1},
    {"1 plane, stored", 2, "ppmtoilbm -nocompress {in} > {out} 2>/dev/null", 1},
    {"2 planes", 4, "ppmtoilbm {in} > {out} 2>/dev/null", 8},
    {"3 planes, a 7-colour CMAP", 7, "ppmtoilbm {in} > {out} 2>/dev/null", 8},
    {"4 planes", 16, "ppmtoilbm {in} > {out} 2>/dev/null", 4},
    {"4 planes, stored", 16, "ppmtoilbm -nocompress {in} > {out} 2>/dev/null", 4},
    {"5 planes", 32, "ppmtoilbm {in} > {out} 2>/dev/null", 8},
    {"8 planes", 200, "ppmtoilbm -maxplanes 8 {in} > {out} 2>/dev/null", 8},
    {"8 planes, a 7-colour CMAP", 7, "ppmtoilbm -fixplanes 8 {in} > {out} 2>/dev/null", 8},
    {"24 planes", 0, "ppmtoilbm -24force {in} > {out} 2>/dev/null", 24},
    {"24 planes, stored", 0, "ppmtoilbm -24force -nocompress {in} > {out} 2>/dev/null", 24},
    // Hold and modify: -hambits counts the planes with the two control planes, less two.
    {"hold and modify, 6 planes", 0, "ppmtoilbm -hamforce -hambits 4 {in} > {out} 2>/dev/null", 24},
    {"hold and modify, 8 planes", 0, "ppmtoilbm -hamforce -hambits 6 {in} > {out} 2>/dev/null", 24},
};

// Whether the last chunk (BODY, for ppmtoilbm) has an odd size, and so a pad byte after it.
bool odd_last_chunk(const std::vector<uint8_t>& b) {
  size_t at = 12, last = 0;
  while (at + 8 <= b.size()) {
    const uint32_t size = static_cast<uint32_t>(b[at + 4]) << 24 | b[at + 5] << 16 | b[at + 6] << 8 | b[at + 7];
    last = size;
    at += 8 + size + (size & 1);
  }
  return last & 1;
}

constexpr const char* kIlbmtoppm = "ilbmtoppm {in} > {out} 2>/dev/null";

TEST(IffConformance, NetpbmFilesDecodeAsIlbmtoppmDecodesThem) {
  if (!testsupport::have_program("ppmtoilbm")) GTEST_SKIP() << "netpbm is not installed";
  for (const Variant& v : kVariants) {
    SCOPED_TRACE(v.name);
    testsupport::TempDir dir;
    std::string file = conformance::tool_written(v.writer, conformance::make_picture(37, 23, v.colours), dir, "in.iff");
    ASSERT_FALSE(file.empty());
    Picture ours, theirs;
    int bits = 0;
    ASSERT_GE(conformance::imgkit_decode(file, &ours, &bits), 0);
    EXPECT_EQ(bits, v.bits);
    ASSERT_TRUE(conformance::tool_decode(kIlbmtoppm, file, &theirs));
    EXPECT_TRUE(conformance::same_within(theirs, ours, 0, "ilbmtoppm"));
    if (v.colours == 7 || v.colours == 0) {
      std::vector<uint8_t> bytes = testsupport::read_file(file);
      // The pad byte after an odd BODY is no picture data: a file cut there is whole.
      if (bytes.size() % 2 == 0 && bytes.back() == 0 && odd_last_chunk(bytes)) bytes.pop_back();
      EXPECT_TRUE(testsupport::truncation_sweep(bytes));
      EXPECT_TRUE(testsupport::slices_match_whole(bytes));
    }
  }
}

TEST(IffConformance, WithoutACmapTheValuesAreGreyLevelsAsIlbmtoppmShowsThem) {
  if (!testsupport::have_program("ppmtoilbm") || !testsupport::have_program("pamdepth"))
    GTEST_SKIP() << "netpbm is not installed";
  testsupport::TempDir dir;
  std::string file = conformance::tool_written("ppmtoilbm {in} > {out} 2>/dev/null",
                                               conformance::make_picture(37, 23, 7), dir, "in.iff");
  ASSERT_FALSE(file.empty());
  std::vector<uint8_t> bytes = testsupport::read_file(file);
  bool renamed = false;
  for (size_t i = 12; i + 4 <= bytes.size() && !renamed; ++i) {
    if (std::string(bytes.begin() + static_cast<long>(i), bytes.begin() + static_cast<long>(i + 4)) == "CMAP") {
      bytes[i] = 'X';  // an unknown chunk now, passed over by both
      renamed = true;
    }
  }
  ASSERT_TRUE(renamed);
  testsupport::write_file(file, bytes);
  Picture ours, theirs;
  ASSERT_GE(conformance::imgkit_decode(file, &ours), 0);
  ASSERT_TRUE(conformance::tool_decode("ilbmtoppm {in} 2>/dev/null | pamdepth 255 > {out}", file, &theirs));
  EXPECT_TRUE(conformance::same_within(theirs, ours, 0, "ilbmtoppm"));
}

TEST(IffConformance, OurFilesReadBackIdenticallyInIlbmtoppm) {
  if (!testsupport::have_program("ppmtoilbm")) GTEST_SKIP() << "netpbm is not installed";
  for (const Variant& v : kVariants) {
    SCOPED_TRACE(v.name);
    testsupport::TempDir dir;
    std::string file = conformance::tool_written(v.writer, conformance::make_picture(37, 23, v.colours), dir, "in.iff");
    ASSERT_FALSE(file.empty());
    std::string ours_file = dir.file("ours.iff");
    ASSERT_GE(conformance::imgkit_transcode(file, ours_file, IMG_TYPE_IFF), 0);
    Picture source, again, theirs;
    ASSERT_GE(conformance::imgkit_decode(file, &source), 0);
    ASSERT_GE(conformance::imgkit_decode(ours_file, &again), 0);
    EXPECT_TRUE(conformance::same_within(source, again, 0, "imgkit's own read-back"));
    ASSERT_TRUE(conformance::tool_decode(kIlbmtoppm, ours_file, &theirs));
    EXPECT_TRUE(conformance::same_within(source, theirs, 0, "ilbmtoppm"));
  }
}

}  // namespace
