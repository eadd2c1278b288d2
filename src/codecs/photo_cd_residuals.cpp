// Photo CD 4Base and 16Base: the Base image doubled in each direction (once or twice) with the
// luminance corrections of the residual streams added; the chrominance is Base's, doubled.
//
// A residual stream is a sequence of rows, each a header (sixteen 1 bits, found bit by bit,
// then 24 more bits) and one Huffman-coded signed correction per sample, most significant bit
// first. The 4Base stream and its code table sit at fixed places; the 16Base stream starts at
// the first sector after them whose first bytes are a row header for row 0, with its code
// table two sectors before it.
#include <algorithm>
#include <cstring>
#include <optional>
#include <vector>

#include "codecs/photo_cd.h"
#include "core/bit_window.h"
#include "core/dib.h"
#include "core/errors.h"

namespace imgkit::photo_cd {

namespace {

constexpr int64_t k4BaseTable = 0xC2000;
constexpr int64_t k4BaseStream = 0xC2800;
constexpr int64_t kSectorBytes = 2048;
constexpr int64_t k16BaseSearchFrom = 0xC6000 + kSectorBytes;
constexpr int64_t k16BaseTableBefore = 2 * kSectorBytes;
constexpr uint8_t k16BaseMark[] = {0xFF, 0xFF, 0xFE, 0x00, 0x00};

// A count byte (not used: the tables have one shape) and 47 entries of code length - 1,
// a left-aligned 16-bit code and a signed value.
constexpr int kTableEntries = 47;
constexpr size_t kTableBytes = 1 + 4 * kTableEntries;
constexpr int kMaxCodeLength = 12;
constexpr int kHeaderSearchBits = 5000;
constexpr int kRowHeaderRest = 24;
constexpr size_t kStreamBlock = 20000;

struct ResidualCode {
  uint8_t length;  // 0: no code starts with these bits
  int8_t value;
};

// The twelve levels of the stored table, flattened: for each value of the next 12 bits, the
// shortest level that holds an entry for its first k bits.
class ResidualTable {
 public:
  explicit ResidualTable(const uint8_t* stored) {
    std::vector<int8_t> levels[kMaxCodeLength + 1];
    for (int k = 1; k <= kMaxCodeLength; ++k) levels[k].assign(size_t{1} << k, 0);
    const uint8_t* e = stored + 1;
    for (int i = 0; i < kTableEntries; ++i, e += 4) {
      const int length = e[0] + 1;
      const int code = e[1] << 8 | e[2];
      // The zero correction comes first with the all-zero code; an empty entry is 0, so it is
      // marked by a non-zero stand-in, which the short levels read as 0.
      if (i == 0 && code == 0 && length <= 4) {
        levels[length][0] = 1;
        continue;
      }
      if (e[0] == 0 || length > kMaxCodeLength) break;
      levels[length][static_cast<size_t>(code >> (16 - length))] = static_cast<int8_t>(e[3]);
    }
    for (uint32_t bits = 0; bits < (1u << kMaxCodeLength); ++bits) {
      codes_[bits] = ResidualCode{0, 0};
      for (int k = 1; k <= kMaxCodeLength; ++k) {
        int8_t v = levels[k][bits >> (kMaxCodeLength - k)];
        if (v == 0) continue;
        codes_[bits] = ResidualCode{static_cast<uint8_t>(k), static_cast<int8_t>(k <= 2 ? 0 : v)};
        break;
      }
    }
  }
  ResidualCode lookup(uint32_t next_bits) const { return codes_[next_bits]; }

 private:
  ResidualCode codes_[1u << kMaxCodeLength];
};

size_t fill_from_pack(void* context, uint8_t* dst, size_t room) {
  return static_cast<PackInput*>(context)->read(dst, room);
}

class ResidualStream {
 public:
  ResidualStream(int fd, int64_t position, const uint8_t* table)
      : table_(table), pack_(fd, position), block_(kStreamBlock),
        input_(block_.data(), block_.size(), fill_from_pack, &pack_), bits_(&input_) {}
  ResidualStream(const ResidualStream&) = delete;
  ResidualStream& operator=(const ResidualStream&) = delete;

  // Adds the next row's corrections to n samples: 0; -3 when no row header comes within the
  // search limit; -12 when the row's codes run past the end of the data.
  int add_row(uint8_t* samples, int32_t n) {
    MsbBitWindow w = bits_;
    int tries = 0;
    for (;; ++tries) {
      if (tries == kHeaderSearchBits) return kErrBadHeader;
      w.ensure(16);
      if (w.peek(16) == 0xFFFF) break;
      w.skip(1);
    }
    w.skip(16);
    w.ensure(kRowHeaderRest);
    w.skip(kRowHeaderRest);
    for (int32_t i = 0; i < n; ++i) {
      w.ensure(kMaxCodeLength);
      const ResidualCode c = table_.lookup(w.peek(kMaxCodeLength));
      if (c.length == 0) {
        w.skip(1);
        continue;
      }
      w.skip(c.length);
      if (c.value != 0) {
        int v = samples[i] + c.value;
        samples[i] = static_cast<uint8_t>(v < 0 ? 0 : v > 255 ? 255 : v);
      }
    }
    bits_ = w;
    return bits_.exhausted() ? kErrRead : kOk;
  }

 private:
  ResidualTable table_;
  PackInput pack_;
  std::vector<uint8_t> block_;
  BitInput input_;
  MsbBitWindow bits_;
};

// The 16Base stream's start: the first sector from the search start that begins with the
// mark. Past the end of the data there is none (-3).
int find_16base_stream(int fd, int64_t* at) {
  for (int64_t sector = k16BaseSearchFrom;; sector += kSectorBytes) {
    uint8_t head[sizeof k16BaseMark];
    PackInput in(fd, sector);
    if (!in.read_exactly(head, sizeof head)) return kErrBadHeader;
    if (std::memcmp(head, k16BaseMark, sizeof head) == 0) {
      *at = sector;
      return kOk;
    }
  }
}

int deliver(const YccTables& ycc, const uint8_t* y, const uint8_t* c1, const uint8_t* c2, int32_t width,
            std::vector<uint8_t>& out, IMG_LINE_CALLBACK line, void* user, int32_t row) {
  ycc.convert_row(y, c1, c2, width, out.data());
  return line(out.data(), user, row, static_cast<int>(out.size()));
}

}  // namespace

int read_interpolated(bool sixteen, IMG_LINE_CALLBACK line, void* user, IMG_HEADER_CALLBACK header, int fd) {
  uint8_t table4[kTableBytes], table16[kTableBytes];
  PackInput table_in(fd, k4BaseTable);
  size_t got = table_in.read(table4, sizeof table4);
  if (got == 0) return kErrPage;  // a pack of the three stored resolutions only
  if (got < sizeof table4) return kErrRead;
  int64_t stream16 = 0;
  if (sixteen) {
    if (int r = find_16base_stream(fd, &stream16); r < 0) return r;
    PackInput in(fd, stream16 - k16BaseTableBefore);
    if (!in.read_exactly(table16, sizeof table16)) return kErrRead;
  }

  constexpr int32_t w1 = kBaseWidth, w2 = 2 * kBaseWidth, w4 = 4 * kBaseWidth;
  const int32_t width = sixteen ? w4 : w2;
  const int32_t height = sixteen ? 4 * kBaseHeight : 2 * kBaseHeight;
  IMG_IMAGEHEADER image{};
  header_init(&image.bmi, width, height, 24);
  if (int r = header(&image.bmi, user); r < 0) return r;

  const YccTables ycc;
  BaseRows base(PackInput(fd, kBaseOffset), w1, kBaseHeight);
  ResidualStream residuals4(fd, k4BaseStream, table4);
  std::optional<ResidualStream> residuals16;
  if (sixteen) residuals16.emplace(fd, stream16, table16);

  std::vector<uint8_t> a(w2), b(w2), c(w2), c1_2(w1), c2_2(w1), c1_4(w2), c2_4(w2);
  std::vector<uint8_t> s[5];
  if (sixteen) {
    for (auto& row : s) row.resize(w4);
  }
  std::vector<uint8_t> out(row_size(width, 24), 0);

  for (int32_t i = 0; i < kBaseHeight; ++i) {
    const uint8_t *y, *below, *c1, *c2;
    if (int r = base.next(&y, &below, &c1, &c2); r < 0) return r;
    double_row(y, w1, a.data());
    double_row(below, w1, c.data());
    middle_row(a.data(), c.data(), w2, b.data());
    if (int r = residuals4.add_row(a.data(), w2); r < 0) return r;
    if (int r = residuals4.add_row(b.data(), w2); r < 0) return r;
    double_row(c1, w1 / 2, c1_2.data());
    double_row(c2, w1 / 2, c2_2.data());

    if (!sixteen) {
      if (int r = deliver(ycc, a.data(), c1_2.data(), c2_2.data(), w2, out, line, user, 2 * i); r < 0) return r;
      if (int r = deliver(ycc, b.data(), c1_2.data(), c2_2.data(), w2, out, line, user, 2 * i + 1); r < 0) return r;
      continue;
    }
    // Rows 0, 2 and 4 are the 4Base rows doubled (the third without its residuals: those
    // belong to the next Base row's turn); rows 1 and 3 lie between them.
    double_row(a.data(), w2, s[0].data());
    double_row(b.data(), w2, s[2].data());
    double_row(c.data(), w2, s[4].data());
    middle_row(s[0].data(), s[2].data(), w4, s[1].data());
    middle_row(s[2].data(), s[4].data(), w4, s[3].data());
    for (int k = 0; k < 4; ++k) {
      if (int r = residuals16->add_row(s[k].data(), w4); r < 0) return r;
    }
    double_row(c1_2.data(), w1, c1_4.data());
    double_row(c2_2.data(), w1, c2_4.data());
    for (int k = 0; k < 4; ++k) {
      if (int r = deliver(ycc, s[k].data(), c1_4.data(), c2_4.data(), w4, out, line, user, 4 * i + k); r < 0)
        return r;
    }
  }
  return kOk;
}

}  // namespace imgkit::photo_cd
