// GIF decode and encode of a 6000 x 4000 8-bit image, ours against giflib's, on the same
// files in one run. Before anything is timed, each decoder must give the picture's indexes
// from giflib's file and from ours. Runs are paired and interleaved; each figure is ours /
// giflib (lower is better).
//
// Pictures: "smooth" is a slow gradient (long strings, few codes per row), "noisy" is uniform
// random indexes (a code per pixel or two, a table restart every few thousand pixels).
#include <gif_lib.h>

#include <cstring>
#include <random>
#include <vector>

#include "core/dib.h"
#include "imgkit.h"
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

struct MemoryOut {
  std::vector<uint8_t>* bytes;
};
// giflib takes any count other than n as a write error, so the whole of n is reported once the
// vector has grown by it.
int giflib_write(GifFileType* f, const GifByteType* data, int n) {
  auto* out = static_cast<MemoryOut*>(f->UserData);
  out->bytes->insert(out->bytes->end(), data, data + n);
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

bool giflib_encode(const Picture& p, std::vector<uint8_t>* out) {
  // Clearing keeps the vector's capacity, so repeated encodes into the same vector need not grow
  // it again.
  out->clear();
  MemoryOut sink{out};
  int error = 0;
  GifFileType* f = EGifOpen(&sink, giflib_write, &error);
  if (!f) return false;
  GifColorType colours[256];
  for (int i = 0; i < 256; ++i) {
    colours[i] = GifColorType{p.header.palette[i].rgbRed, p.header.palette[i].rgbGreen, p.header.palette[i].rgbBlue};
  }
  // giflib copies the map into its own screen description, so this one is freed here whether or
  // not the rows succeed. The image descriptor gets no map of its own and uses the screen's.
  ColorMapObject* map = GifMakeMapObject(256, colours);
  bool ok = EGifPutScreenDesc(f, kWidth, kHeight, 8, 0, map) == GIF_OK &&
            EGifPutImageDesc(f, 0, 0, kWidth, kHeight, false, nullptr) == GIF_OK;
  for (int y = 0; ok && y < kHeight; ++y) {
    ok = EGifPutLine(f, const_cast<GifPixelType*>(&p.indexes[size_t{static_cast<unsigned>(y)} * kWidth]), kWidth) == GIF_OK;
  }
  GifFreeMapObject(map);
  // The close stands on the left of && so that it runs even after a failed row: it writes the
  // trailer through sink, which must still be alive, and releases f.
  return EGifCloseFile(f, &error) == GIF_OK && ok;
}

// Decodes the first image only, one row at a time into the reused row buffer. checksum is added
// to, not reset, and takes one pixel per row, at column y % width. The rows are also appended to
// all when it is given, which only the untimed check does.
bool giflib_decode(const std::vector<uint8_t>& file, std::vector<uint8_t>* row, uint64_t* checksum,
                   std::vector<uint8_t>* all = nullptr) {
  MemoryIn source{&file, 0};
  int error = 0;
  GifFileType* f = DGifOpen(&source, giflib_read, &error);
  if (!f) return false;
  bool ok = false;
  GifRecordType type;
  while (DGifGetRecordType(f, &type) == GIF_OK && type != TERMINATE_RECORD_TYPE) {
    if (type == IMAGE_DESC_RECORD_TYPE) {
      if (DGifGetImageDesc(f) != GIF_OK) break;
      int width = f->Image.Width, height = f->Image.Height;
      row->resize(static_cast<size_t>(width));
      ok = true;
      for (int y = 0; ok && y < height; ++y) {
        ok = DGifGetLine(f, row->data(), width) == GIF_OK;
        *checksum += (*row)[static_cast<size_t>(y % width)];
        if (all) all->insert(all->end(), row->begin(), row->end());
      }
      break;
    }
    if (type == EXTENSION_RECORD_TYPE) {
      int code;
      GifByteType* ext;
      if (DGifGetExtension(f, &code, &ext) != GIF_OK) break;
      // The sub-blocks of an extension have to be read through before the next record type can be
      // asked for; giflib sets ext to null after the last one.
      while (ext && DGifGetExtensionNext(f, &ext) == GIF_OK) {
      }
    }
  }
  DGifCloseFile(f, &error);
  return ok;
}

// ---- ours -----------------------------------------------------------------------------------

struct Checksum {
  uint64_t sum = 0;
};
int count_header(IMG_BITMAPINFOHEADER*, void*) { return 0; }
// Reads one pixel per line, column n for the 4000 lines here, to match what giflib_decode does
// with each row.
int count_line(uint8_t* line, void* user, int n, int) {
  static_cast<Checksum*>(user)->sum += line[n % kWidth];
  return 0;
}

int fetch_row(void* context, uint8_t* buffer, int line, int bytes) {
  const auto* p = static_cast<const Picture*>(context);
  std::memcpy(buffer, &p->indexes[size_t{static_cast<unsigned>(line)} * kWidth], static_cast<size_t>(bytes));
  return 0;
}

// The first call builds both pictures, whichever is asked for; giflib's file is written on the
// first request for that picture and kept.
const Picture& picture(bool noisy) {
  static Picture smooth = make_picture(false), noise = make_picture(true);
  Picture& p = noisy ? noise : smooth;
  if (p.giflib_file.empty()) giflib_encode(p, &p.giflib_file);
  return p;
}

int keep_line(uint8_t* line, void* user, int n, int bytes) {
  auto* rows = static_cast<std::vector<uint8_t>*>(user);
  // The smaller of the two lengths leaves out any row padding, which would otherwise spill into
  // the next row or past the end of the buffer.
  std::memcpy(rows->data() + size_t{static_cast<unsigned>(n)} * kWidth, line, std::min<size_t>(kWidth, static_cast<size_t>(bytes)));
  return 0;
}

bool ours_decode_checks(const std::vector<uint8_t>& file, const Picture& p) {
  std::vector<uint8_t> rows(size_t{kWidth} * kHeight, 0);
  int r = IMGLOW_decompress_bitmap_mem_len(file.data(), static_cast<uint32_t>(file.size()), 0, keep_line, &rows, count_header);
  return r >= 0 && rows == p.indexes;
}

bool giflib_decode_checks(const std::vector<uint8_t>& file, const Picture& p) {
  std::vector<uint8_t> row, all;
  uint64_t sum = 0;
  return giflib_decode(file, &row, &sum, &all) && all == p.indexes;
}

// Two bytes per pixel leave room for the worst case: GIF codes are at most 12 bits, so even a code
// per pixel is 1.5 bytes, 36 MB of the 48 MB. A failed save gives an empty vector, which the
// checks in main then reject.
std::vector<uint8_t> ours_encode(const Picture& p) {
  std::vector<uint8_t> out(size_t{kWidth} * kHeight * 2);
  int n = IMGLOW_save_bitmap_mem_len(out.data(), static_cast<uint32_t>(out.size()), &p.header.bmi, IMG_TYPE_GIF, fetch_row,
                                     const_cast<Picture*>(&p));
  out.resize(n > 0 ? static_cast<size_t>(n) : 0);
  return out;
}

}  // namespace

int main(int argc, char** argv) {
  const int pairs = bench::pair_count(argc, argv, 15);
  std::printf("GIF, %d x %d 8-bit, %d pairs\n", kWidth, kHeight, pairs);
  for (bool noisy : {false, true}) {
    const Picture& p = picture(noisy);
    const std::vector<uint8_t> ours_file = ours_encode(p);
    if (!ours_decode_checks(p.giflib_file, p) || !giflib_decode_checks(p.giflib_file, p) ||
        !ours_decode_checks(ours_file, p) || !giflib_decode_checks(ours_file, p)) {
      std::fprintf(stderr, "%s: a decoder does not give the picture back; nothing timed\n", noisy ? "noisy" : "smooth");
      return 1;
    }
    const char* name = noisy ? "noisy" : "smooth";
    // These buffers live outside the timed lambdas so that the runs share them; out is zero-filled
    // here, so its memory has been touched before our encoder is timed.
    std::vector<uint8_t> row, out(size_t{kWidth} * kHeight * 2), giflib_out;
    uint64_t sum = 0;
    char work[64];
    std::snprintf(work, sizeof work, "gif decode %s", name);
    bench::pair_up(
        work, "giflib",
        [&] {
          Checksum c;
          IMGLOW_decompress_bitmap_mem_len(p.giflib_file.data(), static_cast<uint32_t>(p.giflib_file.size()), 0, count_line, &c,
                                           count_header);
          sum += c.sum;
        },
        [&] { giflib_decode(p.giflib_file, &row, &sum); }, pairs);
    std::snprintf(work, sizeof work, "gif encode %s (%.1f MB)", name, ours_file.size() / 1e6);
    bench::pair_up(
        work, "giflib",
        [&] {
          IMGLOW_save_bitmap_mem_len(out.data(), static_cast<uint32_t>(out.size()), &p.header.bmi, IMG_TYPE_GIF, fetch_row,
                                     const_cast<Picture*>(&p));
        },
        [&] { giflib_encode(p, &giflib_out); }, pairs);
    if (sum == 42) std::printf(" ");  // keeps the checksums live
  }
  return 0;
}
