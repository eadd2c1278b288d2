// GIF decode and encode of a 6000 x 4000 8-bit image, ours against giflib's, on the same
// files in one run. Before anything is timed, each decoder must give the picture's indexes
// from giflib's file and from ours. Runs are paired and interleaved; each figure is ours /
// giflib (lower is better).
//
// Both sides do the same work: the decodes give every row's indexes (no expansion to colours),
// the encodes take indexes and write the file into memory. Each is timed twice:
//  - fresh memory: each side gets its output anew, ours as the library allocates it (a DIB in a
//    global block, rows bottom-up), giflib's rows in that order into a malloc'd block; the
//    encoders write into a malloc'd buffer not yet touched;
//  - touched memory: both write into buffers kept from run to run (our decode through the line
//    sink), the rows top first.
//
// Pictures: "smooth" is a slow gradient (long strings, few codes per row), "noisy" is uniform
// random indexes (a code per pixel or two, a table restart every few thousand pixels).
#include <gif_lib.h>

#include <malloc.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <random>
#include <vector>

#include "core/dib.h"
#include "imgkit.h"
#include "imgkit_platform.h"
#include "pairing.h"

namespace {

// 6000 is a multiple of 4, so a row padded to four bytes is still 6000 bytes long. fetch_row
// copies as many bytes as it is asked for, and a width with padding would let the last row's copy
// run past the end of the indexes.
constexpr int kWidth = 6000;
constexpr int kHeight = 4000;

struct Picture {
  std::vector<uint8_t> indexes;  // top row first, one byte per pixel
  IMG_IMAGEHEADER header{};
  std::vector<uint8_t> giflib_file;  // the same picture written by giflib
};

// The smooth value is the mean of two ramps from 0 to 255: at x = 3000, y = 1000 it is (128 + 64)
// / 2 = 96, and the largest sum, 510, halves to 255, so the cast to a byte loses nothing. The
// noise takes the low byte of a generator with a fixed seed, so each run of the program codes the
// same picture.
Picture make_picture(bool noisy) {
  Picture p;
  p.indexes.resize(size_t{kWidth} * kHeight);
  std::mt19937 rng(42);
  for (int y = 0; y < kHeight; ++y) {
    for (int x = 0; x < kWidth; ++x) {
      p.indexes[size_t{static_cast<unsigned>(y)} * kWidth + x] =
          noisy ? static_cast<uint8_t>(rng()) : static_cast<uint8_t>((x * 256 / kWidth + y * 256 / kHeight) / 2);
    }
  }
  imgkit::header_init(&p.header.bmi, kWidth, kHeight, 8);
  for (int i = 0; i < 256; ++i) p.header.palette[i] = IMG_RGBQUAD{static_cast<uint8_t>(i), static_cast<uint8_t>(255 - i), static_cast<uint8_t>(i / 2), 0};
  return p;
}

// ---- giflib through memory ----------------------------------------------------------------

// The file goes into a buffer of fixed room, as ours does: no growing and copying on either side.
struct MemoryOut {
  uint8_t* data;
  size_t room, size;
};
int giflib_write(GifFileType* f, const GifByteType* data, int n) {
  auto* out = static_cast<MemoryOut*>(f->UserData);
  if (n < 0 || out->room - out->size < static_cast<size_t>(n)) return 0;
  std::memcpy(out->data + out->size, data, static_cast<size_t>(n));
  out->size += static_cast<size_t>(n);
  return n;
}

struct MemoryIn {
  const std::vector<uint8_t>* bytes;
  size_t pos;
};
// Returns fewer than n bytes at the end of the data, which giflib treats as a failed read. pos
// never passes the size, so the subtraction cannot wrap.
int giflib_read(GifFileType* f, GifByteType* data, int n) {
  auto* in = static_cast<MemoryIn*>(f->UserData);
  size_t take = std::min(static_cast<size_t>(n), in->bytes->size() - in->pos);
  std::memcpy(data, in->bytes->data() + in->pos, take);
  in->pos += take;
  return static_cast<int>(take);
}

// The file's size, or 0 when giflib fails or the room is short.
size_t giflib_encode(const Picture& p, uint8_t* out, size_t room) {
  MemoryOut sink{out, room, 0};
  int error = 0;
  GifFileType* f = EGifOpen(&sink, giflib_write, &error);
  if (!f) return 0;
  GifColorType colours[256];
  for (int i = 0; i < 256; ++i) {
    colours[i] = GifColorType{p.header.palette[i].rgbRed, p.header.palette[i].rgbGreen, p.header.palette[i].rgbBlue};
  }
  ColorMapObject* map = GifMakeMapObject(256, colours);
  bool ok = EGifPutScreenDesc(f, kWidth, kHeight, 8, 0, map) == GIF_OK &&
            EGifPutImageDesc(f, 0, 0, kWidth, kHeight, false, nullptr) == GIF_OK;
  for (int y = 0; ok && y < kHeight; ++y) {
    ok = EGifPutLine(f, const_cast<GifPixelType*>(&p.indexes[size_t{static_cast<unsigned>(y)} * kWidth]), kWidth) == GIF_OK;
  }
  GifFreeMapObject(map);
  return EGifCloseFile(f, &error) == GIF_OK && ok ? sink.size : 0;
}

// The image's rows of indexes into out (kWidth x kHeight), top first or, as in a DIB, bottom
// first.
bool giflib_decode(const std::vector<uint8_t>& file, uint8_t* out, bool bottom_up) {
  MemoryIn source{&file, 0};
  int error = 0;
  GifFileType* f = DGifOpen(&source, giflib_read, &error);
  if (!f) return false;
  bool ok = false;
  GifRecordType type;
  while (DGifGetRecordType(f, &type) == GIF_OK && type != TERMINATE_RECORD_TYPE) {
    if (type == IMAGE_DESC_RECORD_TYPE) {
      if (DGifGetImageDesc(f) != GIF_OK) break;
      ok = f->Image.Width == kWidth && f->Image.Height == kHeight;
      for (int y = 0; ok && y < kHeight; ++y) {
        size_t at = size_t{static_cast<unsigned>(bottom_up ? kHeight - 1 - y : y)} * kWidth;
        ok = DGifGetLine(f, out + at, kWidth) == GIF_OK;
      }
      break;
    }
    if (type == EXTENSION_RECORD_TYPE) {
      int code;
      GifByteType* ext;
      if (DGifGetExtension(f, &code, &ext) != GIF_OK) break;
      while (ext && DGifGetExtensionNext(f, &ext) == GIF_OK) {
      }
    }
  }
  DGifCloseFile(f, &error);
  return ok;
}

// ---- ours -----------------------------------------------------------------------------------

constexpr size_t kImageBytes = size_t{kWidth} * kHeight;
constexpr size_t kFileRoom = kImageBytes * 2;

int fetch_row(void* context, uint8_t* buffer, int line, int bytes) {
  const auto* p = static_cast<const Picture*>(context);
  std::memcpy(buffer, &p->indexes[size_t{static_cast<unsigned>(line)} * kWidth], static_cast<size_t>(bytes));
  return 0;
}

size_t ours_encode(const Picture& p, uint8_t* out, size_t room) {
  int n = IMGLOW_save_bitmap_mem_len(out, static_cast<uint32_t>(room), &p.header.bmi, IMG_TYPE_GIF, fetch_row,
                                     const_cast<Picture*>(&p));
  return n > 0 ? static_cast<size_t>(n) : 0;
}

const Picture& picture(bool noisy) {
  static Picture smooth = make_picture(false), noise = make_picture(true);
  Picture& p = noisy ? noise : smooth;
  if (p.giflib_file.empty()) {
    p.giflib_file.resize(kFileRoom);
    p.giflib_file.resize(giflib_encode(p, p.giflib_file.data(), kFileRoom));
  }
  return p;
}

int no_header(IMG_BITMAPINFOHEADER*, void*) { return 0; }
int keep_line(uint8_t* line, void* user, int n, int bytes) {
  std::memcpy(static_cast<uint8_t*>(user) + size_t{static_cast<unsigned>(n)} * kWidth, line,
              std::min<size_t>(kWidth, static_cast<size_t>(bytes)));
  return 0;
}

// Our decode's rows, top first, into memory that is already there.
int ours_decode_into(const std::vector<uint8_t>& file, uint8_t* out) {
  return IMGLOW_decompress_bitmap_mem_len(file.data(), static_cast<uint32_t>(file.size()), 0, keep_line, out, no_header);
}

// Our decode as an application gets it: a DIB, which `check` sees before it is freed.
template <class Check>
bool ours_decode_fresh(const std::vector<uint8_t>& file, Check&& check) {
  int h = IMG_decompress_bitmap_mem_len(file.data(), static_cast<uint32_t>(file.size()), 0);
  if (h < 0) return false;
  int32_t w = 0, ht = 0, bits = 0;
  PLAT_HGLOBAL mem = IMG_bitmap_info(h, &w, &ht, &bits);
  bool ok = mem && w == kWidth && ht == kHeight && bits == 8;
  if (ok) {
    auto* dib = static_cast<IMG_BITMAPINFOHEADER*>(plat_global_lock(mem));
    ok = check(imgkit::dib_pixels(dib));
    plat_global_unlock(mem);
  }
  IMG_delete_bitmap(h);
  return ok;
}

// Every decode of the file, into either kind of memory, gives the picture's indexes.
bool decodes_agree(const std::vector<uint8_t>& file, const Picture& p) {
  std::vector<uint8_t> top_first(kImageBytes, 0), bottom_first(kImageBytes, 0);
  if (ours_decode_into(file, top_first.data()) < 0 || top_first != p.indexes) return false;
  std::fill(top_first.begin(), top_first.end(), 0);
  if (!giflib_decode(file, top_first.data(), false) || top_first != p.indexes) return false;
  if (!giflib_decode(file, bottom_first.data(), true)) return false;
  return ours_decode_fresh(file, [&](const uint8_t* rows) { return std::memcmp(rows, bottom_first.data(), kImageBytes) == 0; }) &&
         std::equal(bottom_first.begin(), bottom_first.begin() + kWidth, p.indexes.end() - kWidth);
}

}  // namespace

int main(int argc, char** argv) {
  // Every large malloc a fresh mapping, as glibc gives a first one: otherwise its sliding
  // threshold would hand the freed heap back, already touched, from the second run on.
  mallopt(M_MMAP_THRESHOLD, 1 << 20);
  const int pairs = bench::pair_count(argc, argv, 15);
  std::printf("GIF, %d x %d 8-bit, %d pairs, giflib %d.%d.%d\n", kWidth, kHeight, pairs, GIFLIB_MAJOR, GIFLIB_MINOR,
              GIFLIB_RELEASE);
  for (bool noisy : {false, true}) {
    const Picture& p = picture(noisy);
    std::vector<uint8_t> ours_file(kFileRoom);
    ours_file.resize(ours_encode(p, ours_file.data(), kFileRoom));
    if (p.giflib_file.empty() || ours_file.empty() || !decodes_agree(p.giflib_file, p) || !decodes_agree(ours_file, p)) {
      std::fprintf(stderr, "%s: a decoder does not give the picture back; nothing timed\n", noisy ? "noisy" : "smooth");
      return 1;
    }
    const char* name = noisy ? "noisy" : "smooth";
    std::vector<uint8_t> ours_rows(kImageBytes, 1), giflib_rows(kImageBytes, 1);
    std::vector<uint8_t> ours_out(kFileRoom, 1), giflib_out(kFileRoom, 1);
    uint64_t sum = 0;
    char work[80];
    std::snprintf(work, sizeof work, "gif decode %s, fresh memory", name);
    bench::pair_up(
        work, "giflib", [&] { ours_decode_fresh(p.giflib_file, [&](const uint8_t* rows) { return (sum += rows[sum % kImageBytes]) != 0; }); },
        [&] {
          auto* rows = static_cast<uint8_t*>(std::malloc(kImageBytes));
          giflib_decode(p.giflib_file, rows, true);
          sum += rows[sum % kImageBytes];
          std::free(rows);
        },
        pairs);
    std::snprintf(work, sizeof work, "gif decode %s, touched memory", name);
    bench::pair_up(
        work, "giflib", [&] { ours_decode_into(p.giflib_file, ours_rows.data()); },
        [&] { giflib_decode(p.giflib_file, giflib_rows.data(), false); }, pairs);
    std::snprintf(work, sizeof work, "gif encode %s (%.1f MB), fresh memory", name, ours_file.size() / 1e6);
    bench::pair_up(
        work, "giflib",
        [&] {
          auto* out = static_cast<uint8_t*>(std::malloc(kFileRoom));
          sum += ours_encode(p, out, kFileRoom);
          std::free(out);
        },
        [&] {
          auto* out = static_cast<uint8_t*>(std::malloc(kFileRoom));
          sum += giflib_encode(p, out, kFileRoom);
          std::free(out);
        },
        pairs);
    std::snprintf(work, sizeof work, "gif encode %s (%.1f MB), touched memory", name, ours_file.size() / 1e6);
    bench::pair_up(
        work, "giflib", [&] { sum += ours_encode(p, ours_out.data(), kFileRoom); },
        [&] { sum += giflib_encode(p, giflib_out.data(), kFileRoom); }, pairs);
    if (sum == 42) std::printf(" ");  // keeps the work live
  }
  return 0;
}
