/*
 * Reduces a decode to its status, dimensions and a hash, so that two decodes can be compared
 * without keeping either picture. One path decodes from memory, the other through file hooks that
 * return a few bytes at a time; both end in summarise, which deletes the handle. On top of them,
 * one check compares sliced reads with the whole, and another cuts the file short at many lengths.
 * The slice size is a global, so sliced decodes must not overlap.
 */
#include "support/decoder_checks.h"

#include <cstdio>
#include <fcntl.h>
#include <unistd.h>

#include "imgkit.h"
#include "imgkit_platform.h"
#include "support/test_support.h"

namespace testsupport {

namespace {

uint64_t fnv1a(const uint8_t* p, size_t n, uint64_t h = 1469598103934665603ull) {
  for (size_t i = 0; i < n; ++i) h = (h ^ p[i]) * 1099511628211ull;
  return h;
}

DecodeSummary summarise(int handle) {
  DecodeSummary s;
  if (handle < 0) {
    s.status = handle;
    return s;
  }
  int32_t w = 0, h = 0, bits = 0;
  int mem = IMG_bitmap_info(handle, &w, &h, &bits);
  s.width = w;
  s.height = h;
  s.bits = bits;
  if (mem > 0) {
    const auto* p = static_cast<const uint8_t*>(plat_global_lock(static_cast<PLAT_HGLOBAL>(mem)));
    // The hash takes in the block's full size, so a difference outside the pixels counts too.
    if (p) s.hash = fnv1a(p, plat_global_size(static_cast<PLAT_HGLOBAL>(mem)));
    plat_global_unlock(static_cast<PLAT_HGLOBAL>(mem));
  }
  IMG_delete_bitmap(handle);
  return s;
}

// The hooks see only the designator; one sliced read is in progress at a time.
int g_slice = 1;
int sliced_read(int fd, void* buffer, int count) {
  // A short count is a legal answer: asked for 100 bytes with a slice of 7, it gives 7, and the
  // reader must come back for the rest.
  return plat_file_read(fd, buffer, count < g_slice ? count : g_slice);
}
int sliced_write(int fd, const void* buffer, int count) { return plat_file_write(fd, buffer, count); }
int32_t sliced_seek(int fd, int32_t offset, int origin) { return plat_file_seek(fd, offset, origin); }

}  // namespace

std::string DecodeSummary::describe() const {
  char text[160];
  std::snprintf(text, sizeof text, "status %d, %dx%d at %d bits, hash %016llx", status, width, height, bits,
                static_cast<unsigned long long>(hash));
  return text;
}

DecodeSummary decode_summary(const std::vector<uint8_t>& file, int page) {
  // A block of exactly the file's size, so that a reader running past the end is caught by the
  // sanitizers rather than reading the vector's spare capacity.
  std::vector<uint8_t> exact(file.begin(), file.end());
  exact.shrink_to_fit();
  // An empty vector may have no address, so a static byte stands in, with length 0.
  const uint8_t* data = exact.empty() ? nullptr : exact.data();
  static const uint8_t kNothing = 0;
  return summarise(IMG_decompress_bitmap_mem_len(data ? data : &kNothing, static_cast<uint32_t>(exact.size()), page));
}

DecodeSummary decode_in_slices(const std::vector<uint8_t>& file, int slice, int page) {
  TempDir dir;
  std::string path = dir.file("sliced.bin");
  write_file(path, file);
  int fd = plat_file_open(path.c_str(), PLAT_OF_READ);
  if (fd < 0) return DecodeSummary{-12};
  // At least 1, because a read of 0 bytes would look like the end of the file.
  g_slice = slice < 1 ? 1 : slice;
  IMGLOW_set_fileio(sliced_read, sliced_write, sliced_seek);
  int handle = IMG_decompress_bitmap_fd(fd, 0, page);
  // Taken off before anything else can read through them.
  IMGLOW_set_fileio(nullptr, nullptr, nullptr);
  plat_file_close(fd);
  return summarise(handle);
}

::testing::AssertionResult slices_match_whole(const std::vector<uint8_t>& file, int page) {
  DecodeSummary whole = decode_summary(file, page);
  if (whole.status < 0) return ::testing::AssertionFailure() << "the whole file does not decode: " << whole.describe();
  // At 1, requests of two bytes or more come back short; at 41, one of 40 passes whole and one of
  // 42 lacks a byte.
  for (int slice : {1, 7, 41, 43}) {
    DecodeSummary sliced = decode_in_slices(file, slice, page);
    if (!(sliced == whole)) {
      return ::testing::AssertionFailure() << "read " << slice << " bytes at a time: " << sliced.describe()
                                           << "; whole: " << whole.describe();
    }
  }
  return ::testing::AssertionSuccess();
}

::testing::AssertionResult truncation_sweep(const std::vector<uint8_t>& file, bool allow_fill, int page) {
  DecodeSummary whole = decode_summary(file, page);
  if (whole.status < 0) return ::testing::AssertionFailure() << "the whole file does not decode: " << whole.describe();
  // Counted after a full decode, so that anything allocated once on first use is not taken for a
  // leak.
  long blocks_before = live_blocks();
  std::vector<size_t> cuts;
  size_t dense = file.size() < 4096 ? file.size() : 4096;
  for (size_t n = 0; n < dense; ++n) cuts.push_back(n);
  if (file.size() > dense) {
    // Bounds the sparse cuts to 1500: for 100000 bytes, 95904 / 1500 + 1 gives steps of 64 and
    // 1499 cuts. The 1 keeps the step above zero.
    size_t step = (file.size() - dense) / 1500 + 1;
    for (size_t n = dense; n < file.size(); n += step) cuts.push_back(n);
  }
  for (size_t n : cuts) {
    std::vector<uint8_t> cut(file.begin(), file.begin() + static_cast<std::ptrdiff_t>(n));
    DecodeSummary s = decode_summary(cut, page);
    // With allow_fill a cut file may decode, and only the block count is judged.
    if (s.status >= 0 && !allow_fill) {
      return ::testing::AssertionFailure() << "cut at " << n << " of " << file.size()
                                           << " bytes decodes: " << s.describe();
    }
  }
  long blocks_after = live_blocks();
  if (blocks_after != blocks_before) {
    return ::testing::AssertionFailure() << "memory blocks left behind: " << blocks_before << " before, "
                                         << blocks_after << " after";
  }
  return ::testing::AssertionSuccess();
}

}  // namespace testsupport
