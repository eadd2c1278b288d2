// GIF decode and encode of a 6000 x 4000 8-bit image, ours against giflib's, on the same
// files in one run. Throughput counts pixel indexes (one byte each).
//
// Pictures: "smooth" is a slow gradient (long strings, few codes per row), "noisy" is uniform
// random indexes (a code per pixel or two, a table restart every few thousand pixels).
#include <benchmark/benchmark.h>
#include <gif_lib.h>

#include <cstring>
#include <random>
#include <vector>

#include "core/dib.h"
#include "imgkit.h"

namespace {

constexpr int kWidth = 6000;
constexpr int kHeight = 4000;

struct Picture {
  std::vector<uint8_t> indexes;  // top row first, one byte per pixel
  IMG_IMAGEHEADER header{};
  std::vector<uint8_t> giflib_file;  // the same picture written by giflib
};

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
int giflib_write(GifFileType* f, const GifByteType* data, int n) {
  auto* out = static_cast<MemoryOut*>(f->UserData);
  out->bytes->insert(out->bytes->end(), data, data + n);
  return n;
}

struct MemoryIn {
  const std::vector<uint8_t>* bytes;
  size_t pos;
};
int giflib_read(GifFileType* f, GifByteType* data, int n) {
  auto* in = static_cast<MemoryIn*>(f->UserData);
  size_t take = std::min(static_cast<size_t>(n), in->bytes->size() - in->pos);
  std::memcpy(data, in->bytes->data() + in->pos, take);
  in->pos += take;
  return static_cast<int>(take);
}

bool giflib_encode(const Picture& p, std::vector<uint8_t>* out) {
  out->clear();
  MemoryOut sink{out};
  int error = 0;
  GifFileType* f = EGifOpen(&sink, giflib_write, &error);
  if (!f) return false;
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
  return EGifCloseFile(f, &error) == GIF_OK && ok;
}

bool giflib_decode(const std::vector<uint8_t>& file, std::vector<uint8_t>* row, uint64_t* checksum) {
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

struct Checksum {
  uint64_t sum = 0;
};
int count_header(IMG_BITMAPINFOHEADER*, void*) { return 0; }
int count_line(uint8_t* line, void* user, int n, int) {
  static_cast<Checksum*>(user)->sum += line[n % kWidth];
  return 0;
}

int fetch_row(void* context, uint8_t* buffer, int line, int bytes) {
  const auto* p = static_cast<const Picture*>(context);
  std::memcpy(buffer, &p->indexes[size_t{static_cast<unsigned>(line)} * kWidth], static_cast<size_t>(bytes));
  return 0;
}

const Picture& picture(bool noisy) {
  static Picture smooth = make_picture(false), noise = make_picture(true);
  Picture& p = noisy ? noise : smooth;
  if (p.giflib_file.empty()) giflib_encode(p, &p.giflib_file);
  return p;
}

void set_counters(benchmark::State& state) {
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * kWidth * kHeight);
}

void BM_decode_imgkit(benchmark::State& state) {
  const Picture& p = picture(state.range(0) != 0);
  for (auto _ : state) {
    Checksum c;
    int r = IMGLOW_decompress_bitmap_mem_len(p.giflib_file.data(), static_cast<uint32_t>(p.giflib_file.size()), 0,
                                             count_line, &c, count_header);
    if (r < 0) state.SkipWithError("decode failed");
    benchmark::DoNotOptimize(c.sum);
  }
  set_counters(state);
  state.counters["file_MB"] = static_cast<double>(p.giflib_file.size()) / 1e6;
}

void BM_decode_giflib(benchmark::State& state) {
  const Picture& p = picture(state.range(0) != 0);
  std::vector<uint8_t> row;
  for (auto _ : state) {
    uint64_t sum = 0;
    if (!giflib_decode(p.giflib_file, &row, &sum)) state.SkipWithError("decode failed");
    benchmark::DoNotOptimize(sum);
  }
  set_counters(state);
}

void BM_encode_imgkit(benchmark::State& state) {
  const Picture& p = picture(state.range(0) != 0);
  std::vector<uint8_t> out(size_t{kWidth} * kHeight * 2);
  int n = 0;
  for (auto _ : state) {
    n = IMGLOW_save_bitmap_mem_len(out.data(), static_cast<uint32_t>(out.size()), &p.header.bmi, IMG_TYPE_GIF,
                                   fetch_row, const_cast<Picture*>(&p));
    if (n <= 0) state.SkipWithError("encode failed");
  }
  set_counters(state);
  state.counters["file_MB"] = n / 1e6;
}

void BM_encode_giflib(benchmark::State& state) {
  const Picture& p = picture(state.range(0) != 0);
  std::vector<uint8_t> out;
  out.reserve(size_t{kWidth} * kHeight * 2);
  for (auto _ : state) {
    if (!giflib_encode(p, &out)) state.SkipWithError("encode failed");
  }
  set_counters(state);
  state.counters["file_MB"] = static_cast<double>(out.size()) / 1e6;
}

// Argument: 0 smooth, 1 noisy.
BENCHMARK(BM_decode_imgkit)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_decode_giflib)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_encode_imgkit)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_encode_giflib)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
