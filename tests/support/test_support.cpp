/*
 * Gives tests scratch directories, file and shell helpers, and decoded pictures in one layout for
 * comparing pixel by pixel. read_pnm() and picture_of_handle() both fill a Picture top row first;
 * the first may yield grey, the second yields RGB, and as_rgb() bridges the two. Memory from
 * global_copy() stays locked until free_global() unlocks and releases it.
 */
#include "support/test_support.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>

#include "core/dib.h"
#include "imgkit_platform.h"

namespace testsupport {

TempDir::TempDir() {
  // mkdtemp() overwrites the X's in place, so it needs a writable, null-terminated copy. If it
  // fails, path_ is empty and the destructor removes nothing.
  std::string base = std::filesystem::temp_directory_path().string() + "/imgkit-test-XXXXXX";
  std::vector<char> buf(base.begin(), base.end());
  buf.push_back('\0');
  char* p = mkdtemp(buf.data());
  path_ = p ? p : "";
}

TempDir::~TempDir() {
  // A failed removal is reported in ec instead of being thrown from the destructor.
  std::error_code ec;
  if (!path_.empty()) std::filesystem::remove_all(path_, ec);
}

// A file that cannot be opened gives an empty vector, just as an empty file does.
std::vector<uint8_t> read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

void write_file(const std::string& path, const std::vector<uint8_t>& bytes) {
  std::ofstream out(path, std::ios::binary);
  out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

int run(const std::string& command) {
  int status = std::system(command.c_str());
  if (status == -1) return -1;
  // system() returns a wait status, not the exit code. A shell ended by a signal also gives -1,
  // while a command the shell cannot find gives 127.
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

bool have_program(const std::string& name) {
  return run("command -v '" + name + "' >/dev/null 2>&1") == 0;
}

std::string corpus_dir() {
  // The corpora are optional: files written by other programs, kept outside the repository.
  const char* chosen = std::getenv("IMGKIT_CORPUS");
  std::string dir = chosen && *chosen ? chosen : std::string(IMGKIT_SOURCE_DIR) + "/../shared/corpus";
  if (std::filesystem::is_directory(dir)) return dir;
  // Kept across calls, so the note is printed once per process.
  static bool told = false;
  if (!told) {
    told = true;
    std::fprintf(stderr,
                 "note: test corpus not found at %s; the tests that use it skip. To run them, point "
                 "IMGKIT_CORPUS at a folder holding bmpsuite/, pillow/, libjpeg-turbo/ and pngsuite/ "
                 "(see the README).\n",
                 dir.c_str());
  }
  return "";
}

namespace {
// Skips whitespace and # comments, then reads decimal digits. The one character after the number
// is consumed too, so after the last header token the stream stands on the first pixel byte. False
// when no digit comes next.
bool pnm_token(std::ifstream& in, long* value) {
  int c = in.get();
  while (c != EOF) {
    if (c == '#') {
      while (c != EOF && c != '\n') c = in.get();
    } else if (!std::isspace(c)) {
      break;
    }
    c = in.get();
  }
  if (c == EOF || !std::isdigit(c)) return false;
  long v = 0;
  while (c != EOF && std::isdigit(c)) {
    v = v * 10 + (c - '0');
    c = in.get();
  }
  *value = v;  // the single whitespace after the number is consumed
  return true;
}
}  // namespace

bool read_pnm(const std::string& path, Picture* out) {
  std::ifstream in(path, std::ios::binary);
  char magic[2];
  if (!in.read(magic, 2) || magic[0] != 'P') return false;
  long w, h, maxval = 1;
  if (!pnm_token(in, &w) || !pnm_token(in, &h)) return false;
  if (magic[1] != '4' && !pnm_token(in, &maxval)) return false;
  if (maxval != 255 && magic[1] != '4') return false;
  out->width = static_cast<int>(w);
  out->height = static_cast<int>(h);
  if (magic[1] == '4') {
    out->channels = 1;
    // Rows are padded to whole bytes: a width of 333 takes 42.
    size_t stride = (w + 7) / 8;
    std::vector<uint8_t> row(stride);
    out->pixels.assign(static_cast<size_t>(w * h), 0);
    for (long y = 0; y < h; ++y) {
      if (!in.read(reinterpret_cast<char*>(row.data()), static_cast<std::streamsize>(stride))) return false;
      for (long x = 0; x < w; ++x) {
        // The leftmost pixel is the high bit and a set bit is black: x = 10 tests 0x20 in row[1].
        bool black = row[x / 8] & (0x80 >> (x % 8));
        out->pixels[y * w + x] = black ? 0 : 255;
      }
    }
    return true;
  }
  // Other kinds, such as the text form P2, get 0 and are refused, with the size already stored in
  // out.
  out->channels = magic[1] == '5' ? 1 : magic[1] == '6' ? 3 : 0;
  if (!out->channels) return false;
  out->pixels.resize(static_cast<size_t>(w * h * out->channels));
  return static_cast<bool>(in.read(reinterpret_cast<char*>(out->pixels.data()),
                                   static_cast<std::streamsize>(out->pixels.size())));
}

Picture as_rgb(const Picture& p) {
  if (p.channels == 3) return p;
  Picture rgb = p;
  rgb.channels = 3;
  rgb.pixels.resize(p.pixels.size() * 3);
  for (size_t i = 0; i < p.pixels.size(); ++i) {
    rgb.pixels[3 * i] = rgb.pixels[3 * i + 1] = rgb.pixels[3 * i + 2] = p.pixels[i];
  }
  return rgb;
}

bool picture_of_handle(int handle, Picture* out) {
  int32_t w, h, bits;
  int mem = IMG_bitmap_info(handle, &w, &h, &bits);
  if (mem <= 0) return false;
  auto* dib = static_cast<uint8_t*>(plat_global_lock(mem));
  if (!dib) return false;
  auto* hdr = reinterpret_cast<IMG_BITMAPINFOHEADER*>(dib);
  const IMG_RGBQUAD* pal = imgkit::palette_of(hdr);
  const uint8_t* rows = imgkit::dib_pixels(hdr);
  uint32_t stride = imgkit::row_size(w, bits);
  out->width = w;
  out->height = h;
  out->channels = 3;
  out->pixels.resize(static_cast<size_t>(w) * h * 3);
  for (int y = 0; y < h; ++y) {
    // Rows are stored bottom up: with h = 10, y = 0 reads stored row 9.
    const uint8_t* row = rows + static_cast<size_t>(h - 1 - y) * stride;
    for (int x = 0; x < w; ++x) {
      uint8_t* px = &out->pixels[(static_cast<size_t>(y) * w + x) * 3];
      if (bits == 24) {
        px[0] = row[3 * x + 2];
        px[1] = row[3 * x + 1];
        px[2] = row[3 * x];
        continue;
      }
      // Packed pixels start at the high bits: at 4 bits, x = 5 is the low half of row[2]; at 1
      // bit, x = 10 is row[1] shifted right by 5.
      int index = bits == 8 ? row[x] : bits == 4 ? (x & 1 ? row[x / 2] & 15 : row[x / 2] >> 4)
                                                 : (row[x / 8] >> (7 - x % 8)) & 1;
      px[0] = pal[index].rgbRed;
      px[1] = pal[index].rgbGreen;
      px[2] = pal[index].rgbBlue;
    }
  }
  plat_global_unlock(mem);
  return true;
}

void* global_copy(const std::vector<uint8_t>& bytes) {
  PLAT_HGLOBAL h = plat_global_alloc(bytes.size());
  void* p = plat_global_lock(h);
  if (p && !bytes.empty()) std::memcpy(p, bytes.data(), bytes.size());
  return p;
}

void free_global(void* p) {
  PLAT_HGLOBAL h = plat_global_handle(p);
  plat_global_unlock(h);
  plat_global_free(h);
}

long live_blocks() { return plat_global_live_blocks(); }

}  // namespace testsupport
