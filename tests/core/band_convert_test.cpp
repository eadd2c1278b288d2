// The band conversion: a reader on its own thread feeding a writer through a ring of rows. It
// must give the bytes the whole-image path gives, and every way it can fail (the reader's data
// ending, the writer refusing or running out of room, the caller stopping it) must end both
// sides with the right code: no hang, no thread left running, no block left allocated.
#include <gtest/gtest.h>
#include <dirent.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "core/band_convert.h"
#include "core/damage.h"
#include "core/format_table.h"
#include "core/stream.h"
#include "imgkit.h"
#include "support/writer_image.h"

namespace {

using imgkit::BandOutcome;
using testsupport::WriterImage;

int threads_running() {
  int n = 0;
  if (DIR* d = opendir("/proc/self/task")) {
    while (dirent* e = readdir(d)) n += e->d_name[0] != '.';
    closedir(d);
  }
  return n;
}

// An image file of the given depth written by our own writer of `code`. 8-bit pictures are
// grey unless `palette` is set; the pixels vary from byte to byte so that a misplaced row shows.
std::vector<uint8_t> make_file(int code, int width, int height, int bits, bool palette = false) {
  WriterImage image(width, height, bits);
  if (bits == 8 && !palette) {
    for (int i = 0; i < 256; ++i) image.header.palette[i] = IMG_RGBQUAD{uint8_t(i), uint8_t(i), uint8_t(i), 0};
  }
  if (bits == 1) {
    image.header.palette[0] = IMG_RGBQUAD{0, 0, 0, 0};
    image.header.palette[1] = IMG_RGBQUAD{255, 255, 255, 0};
  }
  std::vector<uint8_t> file;
  EXPECT_GT(image.write(code, 4 * image.rows.size() + 65536, &file), 0) << "code " << code << ", " << bits << " bits";
  return file;
}

// The whole-image path: decode to a handle, save the handle.
std::vector<uint8_t> convert_whole(const std::vector<uint8_t>& in, int code) {
  int handle = IMG_decompress_bitmap_mem_len(in.data(), static_cast<uint32_t>(in.size()), 0);
  EXPECT_GE(handle, 0);
  std::vector<uint8_t> out(8 * in.size() + (1 << 20));
  int n = IMG_save_bitmap_mem_len(handle, out.data(), static_cast<uint32_t>(out.size()), code);
  IMG_delete_bitmap(handle);
  EXPECT_GT(n, 0) << "code " << code;
  out.resize(n > 0 ? static_cast<size_t>(n) : 0);
  return out;
}

struct Banded {
  int result = 0;
  BandOutcome outcome;
  std::vector<uint8_t> bytes;
};

Banded convert_banded(const std::vector<uint8_t>& in, int code, size_t ring_bytes = imgkit::kBandBytes,
                      size_t room = 0) {
  Banded b;
  b.bytes.assign(room ? room : 8 * in.size() + (1 << 20), 0);
  int from = imgkit::stream_open_memory(in.data(), static_cast<uint32_t>(in.size()));
  int to = imgkit::stream_open_memory(b.bytes.data(), static_cast<uint32_t>(b.bytes.size()));
  EXPECT_GE(from, 0);
  EXPECT_GE(to, 0);
  b.result = imgkit::band_convert(from, 0, to, code, &b.outcome, ring_bytes);
  int n = imgkit::stream_length(to);
  b.bytes.resize(b.result == 0 && n > 0 ? static_cast<size_t>(n) : 0);
  imgkit::stream_close(from);
  imgkit::stream_close(to);
  return b;
}

struct Input {
  const char* name;
  int code, bits;
  bool palette;
};
const Input kInputs[] = {
    {"JPEG colour", IMG_TYPE_JPEG, 24, false},     {"JPEG grey", IMG_TYPE_JPEG, 8, false},
    {"PNG colour", IMG_TYPE_PNG, 24, false},       {"PNG grey", IMG_TYPE_PNG, 8, false},
    {"PNG palette", IMG_TYPE_PNG, 8, true},        {"PNG 4-bit", IMG_TYPE_PNG, 4, true},
    {"PNG 1-bit", IMG_TYPE_PNG, 1, false},         {"TIFF LZW colour", IMG_TYPE_TIFF_LZW, 24, false},
    {"TIFF grey", IMG_TYPE_TIFF, 8, false},        {"TIFF Group 4", IMG_TYPE_TIFF_G4, 1, false},
    {"TIFF PackBits 1-bit", IMG_TYPE_TIFF_PACKBITS, 1, false}, {"TIFF LZW palette", IMG_TYPE_TIFF_LZW, 8, true},
};

// Every writer said to stream, from every input whose depth it takes, with the ring the size
// it has and with a ring of two rows (where reader and writer wait on each other at every row).
TEST(BandConvert, GivesTheWholeImagePathsBytesForEveryStreamingWriter) {
  const int before = threads_running();
  int checked = 0;
  for (const Input& input : kInputs) {
    const std::vector<uint8_t> file = make_file(input.code, 97, 131, input.bits, input.palette);
    ASSERT_FALSE(file.empty()) << input.name;
    for (int code = 0; code < 64; ++code) {
      if (!imgkit::save_code_streams(code) || !imgkit::save_code_takes_depth(code, input.bits)) continue;
      SCOPED_TRACE(std::string(input.name) + " to save code " + std::to_string(code));
      const std::vector<uint8_t> whole = convert_whole(file, code);
      for (size_t ring : {imgkit::kBandBytes, size_t{1}}) {
        Banded b = convert_banded(file, code, ring);
        ASSERT_EQ(b.result, 0) << "ring " << ring;
        EXPECT_TRUE(b.outcome.header_seen);
        EXPECT_EQ(b.outcome.damage.passages, 0);
        EXPECT_TRUE(b.bytes == whole) << "ring " << ring << ": " << b.bytes.size() << " bytes, whole " << whole.size();
      }
      ++checked;
    }
  }
  EXPECT_GT(checked, 20);  // the table above reached the writers at all
  EXPECT_EQ(threads_running(), before);
  EXPECT_EQ(imgkit::tracked_count(), 0);
}

// A status callback that stops the operation at its tenth call.
int g_status_calls = 0;
int stop_at_ten(int32_t, int32_t) { return ++g_status_calls >= 10 ? -77 : 0; }

TEST(BandConvert, EachSideStopsTheOtherWithItsOwnCode) {
  const int before = threads_running();
  // Tall enough that the reader is waiting for room in a two-row ring when the writer stops.
  const std::vector<uint8_t> tall = make_file(IMG_TYPE_PNG, 64, 3000, 8);
  const std::vector<uint8_t> mono = make_file(IMG_TYPE_PNG, 64, 300, 1);
  ASSERT_FALSE(tall.empty());
  ASSERT_FALSE(mono.empty());
  ASSERT_FALSE(imgkit::save_code_takes_depth(IMG_TYPE_JPEG, 1));

  struct Case {
    const char* what;
    const std::vector<uint8_t>* in;
    int code;
    size_t room;  // of the output; 0: enough
    int result, decode, save;
  } cases[] = {
      // The writer cannot hold the depth: the reader stops at its header.
      {"depth refused", &mono, IMG_TYPE_JPEG, 0, IMG_ERR_DEPTH, 0, IMG_ERR_DEPTH},
      // The output fills up part way: a short write, the reader stopped (not failed).
      {"short write", &tall, IMG_TYPE_TIFF, 20000, IMG_ERR_WRITE, 0, IMG_ERR_WRITE},
      // A writer that wants the rows bottom first cannot take a band.
      {"rows bottom first", &tall, IMG_TYPE_BMP, 0, imgkit::kErrBandOrder, 0, 0},
      {"no writer", &tall, 99, 0, IMG_ERR_FORMAT, 0, IMG_ERR_FORMAT},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Banded b = convert_banded(*c.in, c.code, 1, c.room);
    EXPECT_EQ(b.result, c.result);
    EXPECT_EQ(b.outcome.decode, c.decode);
    EXPECT_EQ(b.outcome.save, c.save);
    EXPECT_EQ(threads_running(), before);
    EXPECT_EQ(imgkit::tracked_count(), 0);
  }

  // The caller's status callback stops the writer; its code comes back.
  g_status_calls = 0;
  IMG_set_statusbar(0, stop_at_ten, 1);
  Banded stopped = convert_banded(tall, IMG_TYPE_TIFF, 1);
  IMG_set_statusbar(0, nullptr, 0);
  EXPECT_EQ(stopped.result, -77);
  EXPECT_EQ(stopped.outcome.save, -77);
  EXPECT_EQ(stopped.outcome.decode, 0);

  // A decode size asks for the whole image.
  IMGLOW_set_decompsize(10, 10);
  EXPECT_EQ(convert_banded(tall, IMG_TYPE_TIFF).result, imgkit::kErrBandOrder);
  IMGLOW_set_decompsize(0, 0);
  EXPECT_EQ(threads_running(), before);
}

// Input the reader cannot finish: the writer is stopped with the reader's code, or the reader
// fills in what is missing and says so. A cut file never passes for a sound one.
TEST(BandConvert, ACutOrForeignInputStopsTheWriterOrIsMarkedDamaged) {
  const int before = threads_running();
  struct Case {
    const char* what;
    int code, bits;
  } cases[] = {
      {"JPEG", IMG_TYPE_JPEG, 24}, {"PNG", IMG_TYPE_PNG, 24}, {"TIFF LZW", IMG_TYPE_TIFF_LZW, 24},
      {"TIFF", IMG_TYPE_TIFF, 8},  {"TIFF Group 4", IMG_TYPE_TIFF_G4, 1},
  };
  for (const Case& c : cases) {
    const std::vector<uint8_t> file = make_file(c.code, 200, 400, c.bits);
    ASSERT_FALSE(file.empty()) << c.what;
    for (size_t keep : {file.size() / 2, file.size() * 9 / 10, size_t{40}}) {
      SCOPED_TRACE(std::string(c.what) + " cut to " + std::to_string(keep) + " bytes");
      const std::vector<uint8_t> cut(file.begin(), file.begin() + static_cast<std::ptrdiff_t>(keep));
      for (size_t ring : {imgkit::kBandBytes, size_t{1}}) {
        Banded b = convert_banded(cut, IMG_TYPE_TIFF, ring);
        if (b.result < 0) {
          EXPECT_EQ(b.result, b.outcome.decode);
          EXPECT_EQ(b.outcome.save, 0);
        } else {
          EXPECT_GT(b.outcome.damage.passages, 0);
        }
      }
    }
  }
  const std::vector<uint8_t> foreign(300, 0x5A);
  Banded b = convert_banded(foreign, IMG_TYPE_TIFF);
  EXPECT_EQ(b.result, IMG_ERR_FORMAT);
  EXPECT_EQ(b.outcome.decode, IMG_ERR_FORMAT);
  EXPECT_FALSE(b.outcome.header_seen);
  EXPECT_EQ(threads_running(), before);
  EXPECT_EQ(imgkit::tracked_count(), 0);
}

}  // namespace

namespace {

// Damaged inputs: where the whole-image path decodes one (filling in what it must), the band
// writes the same bytes and notes the same damage; where it fails, the band ends too (with its
// own code: a header the bitmap builder has no memory for may still stream).
TEST(BandConvert, DamagedInputsGiveWhatTheWholeImagePathGives) {
  const int before = threads_running();
  struct Case {
    const char* what;
    int code, bits;
  } cases[] = {
      {"JPEG", IMG_TYPE_JPEG, 24}, {"PNG", IMG_TYPE_PNG, 8}, {"TIFF LZW", IMG_TYPE_TIFF_LZW, 24},
      {"TIFF Group 4", IMG_TYPE_TIFF_G4, 1},
  };
  uint32_t seed = 12345;
  auto next = [&seed] { return seed = seed * 1103515245u + 12345u, seed >> 8; };
  int compared = 0;
  for (const Case& c : cases) {
    const std::vector<uint8_t> file = make_file(c.code, 120, 90, c.bits);
    ASSERT_FALSE(file.empty()) << c.what;
    for (int variant = 0; variant < 40; ++variant) {
      std::vector<uint8_t> bad = file;
      for (int k = 0; k < 3; ++k) bad[8 + next() % (bad.size() - 8)] ^= static_cast<uint8_t>(1 + next() % 255);
      SCOPED_TRACE(std::string(c.what) + ", variant " + std::to_string(variant));
      int handle = IMG_decompress_bitmap_mem_len(bad.data(), static_cast<uint32_t>(bad.size()), 0);
      const int passages = imgkit::last_decode_damage().passages;
      std::vector<uint8_t> whole(1 << 20);
      int n = handle >= 0 ? IMG_save_bitmap_mem_len(handle, whole.data(), static_cast<uint32_t>(whole.size()), IMG_TYPE_TIFF)
                          : handle;
      if (handle >= 0) IMG_delete_bitmap(handle);
      Banded b = convert_banded(bad, IMG_TYPE_TIFF, 1, 1 << 20);
      if (n > 0) {
        whole.resize(static_cast<size_t>(n));
        ASSERT_EQ(b.result, 0);
        EXPECT_TRUE(b.bytes == whole);
        EXPECT_EQ(b.outcome.damage.passages, passages);
        ++compared;
      } else if (b.result < 0) {
        EXPECT_TRUE(b.result == b.outcome.decode || b.result == b.outcome.save);
      }
    }
  }
  EXPECT_GT(compared, 20);  // most damage still decodes
  EXPECT_EQ(threads_running(), before);
  EXPECT_EQ(imgkit::tracked_count(), 0);
}

// Pictures past the bitmap limit reach writers through a band: an uncompressed TIFF strip
// past the 32-bit offsets is refused before a row is fetched, not written with a wrapped count.
int g_fetches = 0;
int count_fetch(void*, uint8_t* buffer, int, int bytes) {
  ++g_fetches;
  std::memset(buffer, 0xFF, static_cast<size_t>(bytes));
  return 0;
}

TEST(BandConvert, AnUncompressedTiffPastFourGigabytesIsRefusedUnwritten) {
  IMG_IMAGEHEADER h{};
  h.bmi.biSize = 40;
  h.bmi.biWidth = 70000;
  h.bmi.biHeight = 500000;  // 8750 bytes a row: 4.4 GB
  h.bmi.biPlanes = 1;
  h.bmi.biBitCount = 1;
  h.palette[1] = IMG_RGBQUAD{255, 255, 255, 0};
  std::vector<uint8_t> out(4096);
  g_fetches = 0;
  EXPECT_EQ(IMGLOW_save_bitmap_mem_len(out.data(), static_cast<uint32_t>(out.size()), &h.bmi, IMG_TYPE_TIFF,
                                       count_fetch, nullptr),
            IMG_ERR_WRITE);
  EXPECT_EQ(g_fetches, 0);
}

}  // namespace
