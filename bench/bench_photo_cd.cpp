// Photo CD decode of Base, 4Base and 16Base from one pack built here (grainy planes, residual
// streams with a correction at every fourth sample), against the floor of any decoder of a
// picture that size (a fresh global block filled by one memcpy): the ratio says what the
// conversion, the interpolation and the residual codes cost.
#include <random>

#include "pairing.h"
#include "pictures.h"

namespace {

using Bytes = std::vector<uint8_t>;

void put_bits(Bytes& out, int& used, uint32_t v, int n) {
  for (int i = n - 1; i >= 0; --i) {
    if (used == 0) out.push_back(0);
    if ((v >> i) & 1) out.back() |= static_cast<uint8_t>(0x80 >> used);
    used = (used + 1) & 7;
  }
}

// Rows of n codes: "0" for no correction, "100" for +3 at every fourth sample.
Bytes residual_stream(int rows, int n, bool marked) {
  Bytes out;
  int used = 0;
  for (int r = 0; r < rows; ++r) {
    put_bits(out, used, 0xFFFF, 16);
    put_bits(out, used, r == 0 && marked ? 0xFE0000 : 0, 24);
    for (int x = 0; x < n; ++x) x % 4 == 0 ? put_bits(out, used, 0b100, 3) : put_bits(out, used, 0, 1);
    put_bits(out, used, 0, 1);
    used = 0;
  }
  return out;
}

void put_table(Bytes& f, size_t at) {
  f[at] = 47;
  const uint8_t entries[] = {0, 0, 0, 0, 2, 0x80, 0, 3};
  std::memcpy(&f[at + 1], entries, sizeof entries);
}

Bytes make_pack() {
  std::mt19937 rng(2027);
  Bytes f(0x30000, 0xFF);
  for (int k = 0; k < 256; ++k) {
    for (int i = 0; i < 2 * 768; ++i) f.push_back(static_cast<uint8_t>(40 + (i % 768) / 8 + rng() % 12));
    for (int j = 0; j < 768; ++j) f.push_back(static_cast<uint8_t>(120 + (j + k) % 64 + rng() % 6));
  }
  f.resize(0xC2800, 0);
  put_table(f, 0xC2000);
  Bytes s4 = residual_stream(1024, 1536, false);
  f.insert(f.end(), s4.begin(), s4.end());
  size_t table16 = (f.size() + 2047) / 2048 * 2048;
  f.resize(table16 + 4096, 0);
  put_table(f, table16);
  Bytes s16 = residual_stream(2048, 3072, true);
  f.insert(f.end(), s16.begin(), s16.end());
  return f;
}

}  // namespace

int main() {
  const Bytes pack = make_pack();
  struct Page {
    const char* name;
    int page;
    int32_t width, height;
  } pages[] = {{"Photo CD decode Base 768 x 512", 0, 768, 512},
               {"Photo CD decode 4Base 1536 x 1024", 3, 1536, 1024},
               {"Photo CD decode 16Base 3072 x 2048", 4, 3072, 2048}};
  for (const Page& p : pages) {
    int h = IMG_decompress_bitmap_mem_len(pack.data(), static_cast<uint32_t>(pack.size()), p.page);
    bench::require(h >= 0, "the pack does not decode");
    IMG_delete_bitmap(h);
    bench::Picture floor = bench::blank_picture(p.width, p.height, 24);
    bench::pair_up(
        p.name, "alloc+memcpy",
        [&] {
          int handle = IMG_decompress_bitmap_mem_len(pack.data(), static_cast<uint32_t>(pack.size()), p.page);
          if (handle >= 0) IMG_delete_bitmap(handle);
        },
        [&] { bench::fill_fresh_block(floor); });
  }
  return 0;
}
