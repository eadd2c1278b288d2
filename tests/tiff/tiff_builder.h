// Hand-built TIFF files for tests: directories of entries with their values, in either byte
// order, so that a test can state exactly the tags a case needs.
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace tifftest {

enum Type : uint16_t { kByte = 1, kAscii = 2, kShort = 3, kLong = 4, kRational = 5 };

struct Entry {
  Entry(uint16_t t, uint16_t ty, std::vector<uint32_t> v, std::vector<uint8_t> b = {}, int d = -1)
      : tag(t), type(ty), values(std::move(v)), bytes(std::move(b)), data(d) {}
  uint16_t tag;
  uint16_t type;
  std::vector<uint32_t> values;  // RATIONAL: numerator, denominator pairs
  std::vector<uint8_t> bytes;    // ASCII or BYTE data when not empty
  int data;                      // index of a data blob whose offset is the (LONG) value, or -1
};

struct Directory {
  std::vector<Entry> entries;
};

class TiffBuilder {
 public:
  explicit TiffBuilder(bool big_endian = false) : be_(big_endian) {}

  // A blob of bytes placed in the file; entries refer to it by index.
  int blob(const std::vector<uint8_t>& bytes) {
    blobs_.push_back(bytes);
    return static_cast<int>(blobs_.size()) - 1;
  }
  Directory& directory() {
    dirs_.emplace_back();
    return dirs_.back();
  }
  // Next-directory offset of the last directory: 0, or the offset of directory `target`
  // (which makes a loop when target is earlier).
  void loop_to(int target) { loop_ = target; }

  std::vector<uint8_t> build() const {
    std::vector<uint8_t> out;
    out.push_back(be_ ? 'M' : 'I');
    out.push_back(be_ ? 'M' : 'I');
    put16(out, 42);
    put32(out, 0);  // patched
    std::vector<uint32_t> blob_at;
    for (const auto& b : blobs_) {
      blob_at.push_back(static_cast<uint32_t>(out.size()));
      out.insert(out.end(), b.begin(), b.end());
      if (out.size() & 1) out.push_back(0);
    }
    std::vector<uint32_t> dir_at;
    std::vector<size_t> next_fields;
    for (const Directory& d : dirs_) {
      // Values that do not fit in an entry go in front of the directory.
      std::vector<std::vector<uint8_t>> values;
      std::vector<uint32_t> value_at;
      for (const Entry& e : d.entries) {
        std::vector<uint8_t> v = encode(e);
        value_at.push_back(v.size() > 4 ? static_cast<uint32_t>(out.size()) : 0);
        if (v.size() > 4) {
          out.insert(out.end(), v.begin(), v.end());
          if (out.size() & 1) out.push_back(0);
        }
        values.push_back(v);
      }
      dir_at.push_back(static_cast<uint32_t>(out.size()));
      put16(out, static_cast<uint16_t>(d.entries.size()));
      for (size_t i = 0; i < d.entries.size(); ++i) {
        const Entry& e = d.entries[i];
        put16(out, e.tag);
        put16(out, e.type);
        uint32_t count = e.type == kRational ? static_cast<uint32_t>(e.values.size() / 2)
                         : !e.bytes.empty()  ? static_cast<uint32_t>(e.bytes.size())
                                             : static_cast<uint32_t>(e.values.size());
        put32(out, count);
        if (e.data >= 0) {
          put32(out, blob_at[e.data]);
        } else if (values[i].size() > 4) {
          put32(out, value_at[i]);
        } else {
          std::vector<uint8_t> v = values[i];
          v.resize(4, 0);
          out.insert(out.end(), v.begin(), v.end());
        }
      }
      next_fields.push_back(out.size());
      put32(out, 0);
    }
    auto patch = [&](size_t at, uint32_t v) {
      std::vector<uint8_t> b;
      put32(b, v);
      for (int i = 0; i < 4; ++i) out[at + i] = b[i];
    };
    if (!dir_at.empty()) patch(4, dir_at[0]);
    for (size_t i = 0; i + 1 < dir_at.size(); ++i) patch(next_fields[i], dir_at[i + 1]);
    if (loop_ >= 0 && !dir_at.empty()) patch(next_fields.back(), dir_at[loop_]);
    return out;
  }

 private:
  std::vector<uint8_t> encode(const Entry& e) const {
    std::vector<uint8_t> v;
    if (!e.bytes.empty()) return e.bytes;
    for (uint32_t x : e.values) {
      if (e.type == kShort) put16(v, static_cast<uint16_t>(x));
      else if (e.type == kByte) v.push_back(static_cast<uint8_t>(x));
      else put32(v, x);
    }
    return v;
  }
  void put16(std::vector<uint8_t>& o, uint16_t v) const {
    if (be_) { o.push_back(v >> 8); o.push_back(v & 0xFF); }
    else { o.push_back(v & 0xFF); o.push_back(v >> 8); }
  }
  void put32(std::vector<uint8_t>& o, uint32_t v) const {
    if (be_) { put16(o, v >> 16); put16(o, v & 0xFFFF); }
    else { put16(o, v & 0xFFFF); put16(o, v >> 16); }
  }

  bool be_;
  std::vector<std::vector<uint8_t>> blobs_;
  std::vector<Directory> dirs_;
  int loop_ = -1;
};

// The usual tags of a one-strip image whose pixels are in blob `strip`.
inline void basic_image(Directory& d, uint32_t width, uint32_t height, uint32_t bits, uint32_t samples,
                        uint32_t photometric, int strip, uint32_t compression = 1) {
  d.entries.push_back({256, kLong, {width}});
  d.entries.push_back({257, kLong, {height}});
  d.entries.push_back({258, kShort, std::vector<uint32_t>(samples, bits)});
  d.entries.push_back({259, kShort, {compression}});
  d.entries.push_back({262, kShort, {photometric}});
  d.entries.push_back({273, kLong, {0}, {}, strip});
  d.entries.push_back({277, kShort, {samples}});
}

}  // namespace tifftest
