// Format detection by content: the content tests in their fixed order, each switchable through
// the auto-detect table. Order is behaviour: a test late in the list never sees data that an
// earlier, looser test (PCX's single 0x0A byte, the metafile's byte 0 = 1) has claimed.
#include "core/detect.h"

#include <cstring>
#include <strings.h>

#include "core/settings.h"
#include "core/stream.h"

namespace imgkit {

namespace {

// The probe with its real length: a byte the data do not have never matches.
struct Probe {
  const uint8_t* bytes;
  int length;
  int at(int i) const { return i < length ? bytes[i] : -1; }
  bool is(int offset, const char* text, int n) const {
    for (int i = 0; i < n; ++i) {
      if (at(offset + i) != static_cast<uint8_t>(text[i])) return false;
    }
    return true;
  }
  int le16(int i) const {
    return static_cast<int16_t>(static_cast<uint16_t>(at(i) | at(i + 1) << 8));
  }
};

struct StreamProbe {
  int fd;
  int64_t start;
};

using ProbeTest = bool (*)(const Probe&);

bool is_tiff(const Probe& p) { return p.is(0, "II", 2) || p.is(0, "MM", 2); }
bool is_gif(const Probe& p) { return p.is(0, "GIF", 3); }
bool is_bmp(const Probe& p) { return p.is(0, "BM", 2) || p.is(0, "\x28\0\0\0", 4); }
bool is_eps(const Probe& p) { return p.is(0, "\xC5\xD0\xD3\xC6", 4); }
bool is_dcx(const Probe& p) { return p.is(0, "\xB1\x68\xDE\x3A", 4); }
bool is_jpeg(const Probe& p) { return p.is(0, "\xFF\xD8", 2); }
bool is_wpg(const Probe& p) { return p.is(1, "WPC", 3); }  // byte 0 varies between versions
bool is_cals(const Probe& p) { return p.is(0, "src", 3); }
bool is_kfx(const Probe& p) { return p.is(0, ".KF", 3); }
bool is_imt(const Probe& p) { return p.is(0, "'C1\0", 4); }
bool is_iff(const Probe& p) { return p.is(0, "FORM", 4); }
bool is_gx2(const Probe& p) { return p.is(0, "GX2", 3); }
bool is_lsd(const Probe& p) { return p.is(0, "\xDC\xDC", 2); }
bool is_pcx(const Probe& p) { return p.at(0) == 0x0A; }
bool is_ico(const Probe& p) {
  int b6 = p.at(6);
  return p.is(0, "\0\0\1\0", 4) && (b6 == 16 || b6 == 32 || b6 == 64);
}
bool is_targa(const Probe& p) {
  int type = p.at(2), map = p.at(1);
  if ((type == 1 || type == 2 || type == 3 || type == 9 || type == 10 || type == 11) && (map == 0 || map == 1))
    return true;
  // The JPEG-compressed variant: an id length of 24 ... 69 and image type 0x9C.
  if (p.at(0) < 0) return false;
  int id = static_cast<int8_t>(p.at(0));
  return id >= 24 && id <= 69 && type == 0x9C;
}
bool is_wmf(const Probe& p) { return p.is(0, "\xD7\xCD\xC6\x9A", 4) || p.at(0) == 1 || p.at(1) == 2; }
bool is_ioca(const Probe& p) {
  return (p.at(2) == 0xD3 && (p.is(3, "\xA6\xFB", 2) || p.is(3, "\xA8\xA8", 2))) || p.at(0) == 0x70;
}
bool is_pcd(const Probe& p) { return p.is(0, "\xFF\xFF\xFF\xFF", 4); }
bool is_clp(const Probe& p) { return p.is(0, "\x50\xC3", 2); }
bool is_gem(const Probe& p) { return p.is(0, "\0\1\0", 3) && (p.at(3) == 8 || p.at(3) == 9); }
bool is_btr(const Probe& p) { return p.at(0) == 0xBB && p.at(3) == 1; }
bool is_msp(const Probe& p) { return p.is(0, "Lin", 3); }
bool is_xbm(const Probe& p) { return p.is(0, "#define", 7); }
bool is_xpm(const Probe& p) { return p.is(0, "/* XPM */", 9); }
bool is_xwd(const Probe& p) { return p.is(4, "\0\0\0\7", 4); }
bool is_sun(const Probe& p) { return p.is(0, "\x59\xA6\x6A\x95", 4); }
bool is_cut(const Probe& p) {
  if (p.length < 6 || p.at(4) != 0 || p.at(5) != 0) return false;
  int w = p.le16(0), h = p.le16(2);
  return w > 0 && w <= 4999 && h >= 0 && h <= 4999;
}
bool is_text(const Probe& p) {
  if (p.length < kProbeSize) return false;
  for (int i = 0; i < kProbeSize; ++i) {
    if (p.at(i) == 0) return false;
  }
  return true;
}
bool is_psd(const Probe& p) { return p.is(0, "8BPS", 4); }

// Tests that read the stream beyond the probe: 10 bytes at start + offset.
bool read_at(const StreamProbe& s, int32_t offset, uint8_t out[kProbeSize], int* got) {
  if (s.fd < 0) return false;
  if (stream_seek(s.fd, static_cast<int32_t>(s.start + offset), 0) < 0) return false;
  *got = stream_read(s.fd, out, kProbeSize);
  return *got > 0;
}
bool is_pict(const StreamProbe& s) {
  uint8_t b[kProbeSize];
  int got = 0;
  if (!read_at(s, 522, b, &got)) return false;  // 512-byte preamble + 10-byte picture header
  Probe p{b, got};
  return p.at(0) == 0x11 || p.at(1) == 0x11;
}
bool is_macpaint(const StreamProbe& s) {
  uint8_t b[kProbeSize];
  int got = 0;
  if (!read_at(s, 65, b, &got)) return false;
  Probe p{b, got};
  return p.is(0, "PNT", 3) || p.is(0, "\0\0\0\0", 4);
}

struct ContentTest {
  int code;
  const char* ext;
  ProbeTest probe;
  bool (*stream)(const StreamProbe&);
};

constexpr ContentTest kContentTests[] = {
    {0, "tif", is_tiff, nullptr},   {4, "gif", is_gif, nullptr},    {1, "bmp", is_bmp, nullptr},
    {14, "eps", is_eps, nullptr},   {11, "dcx", is_dcx, nullptr},   {13, "jpg", is_jpeg, nullptr},
    {5, "wpg", is_wpg, nullptr},    {18, "cal", is_cals, nullptr},  {23, "kfx", is_kfx, nullptr},
    {42, "imt", is_imt, nullptr},   {26, "iff", is_iff, nullptr},   {22, "gx2", is_gx2, nullptr},
    {19, "lsd", is_lsd, nullptr},   {2, "pcx", is_pcx, nullptr},    {25, "ico", is_ico, nullptr},
    {3, "tga", is_targa, nullptr},  {6, "wmf", is_wmf, nullptr},    {24, "ica", is_ioca, nullptr},
    {39, "pcd", is_pcd, nullptr},   {27, "clp", is_clp, nullptr},   {28, "img", is_gem, nullptr},
    {29, "btr", is_btr, nullptr},   {30, "msp", is_msp, nullptr},   {20, "xbm", is_xbm, nullptr},
    {35, "xpm", is_xpm, nullptr},   {36, "xwd", is_xwd, nullptr},   {37, "ras", is_sun, nullptr},
    {31, "cut", is_cut, nullptr},   {38, "txt", is_text, nullptr},  {41, "psd", is_psd, nullptr},
    {15, "pct", nullptr, is_pict},  {21, "mac", nullptr, is_macpaint},
};
static_assert(sizeof kContentTests / sizeof kContentTests[0] == 32);

struct TypeRow {
  int code;
  const char* ext;  // extension the type queries map, or null (save only / no format)
  const char* name;
};

constexpr TypeRow kTypes[] = {
    {0, "tif", "TIFF, uncompressed"},
    {1, "bmp", "Windows bitmap"},
    {2, "pcx", "PCX"},
    {3, "tga", "Targa"},
    {4, "gif", "GIF"},
    {5, "wpg", "WordPerfect graphics"},
    {6, "wmf", "Windows metafile"},
    {7, nullptr, "TIFF, CCITT modified Huffman"},
    {8, nullptr, "TIFF, CCITT group 3"},
    {9, nullptr, "TIFF, LZW"},
    {10, nullptr, "TIFF, CCITT group 4"},
    {11, "dcx", "DCX"},
    {12, nullptr, "Windows bitmap, run-length encoded"},
    {13, "jpg", "JPEG"},
    {14, "eps", "Encapsulated PostScript"},
    {15, "pct", "PICT"},
    {16, nullptr, "TIFF, PackBits"},
    {17, nullptr, "TIFF, CCITT group 3 two-dimensional"},
    {18, "cal", "CALS raster"},
    {19, "lsd", "LSD"},
    {20, "xbm", "X bitmap"},
    {21, "mac", "MacPaint"},
    {22, "gx2", "GX2"},
    {23, "kfx", "KFX"},
    {24, "ica", "IOCA"},
    {25, "ico", "Windows icon"},
    {26, "iff", "IFF/ILBM"},
    {27, "clp", "Windows clipboard file"},
    {28, "img", "GEM IMG"},
    {29, "btr", "BTR"},
    {30, "msp", "Microsoft Paint"},
    {31, "cut", "Dr. Halo CUT"},
    {32, nullptr, "Targa, 16-bit true colour"},
    {33, nullptr, "raw CCITT group 3"},
    {34, nullptr, "raw CCITT group 4"},
    {35, "xpm", "X pixmap"},
    {36, "xwd", "X window dump"},
    {37, "ras", "Sun raster"},
    {38, "txt", "Text"},
    {39, "pcd", "Photo CD"},
    {40, nullptr, "TIFF, JPEG"},
    {41, "psd", "Photoshop"},
    {42, nullptr, "IMT"},  // readable, but the type queries never report it
};

}  // namespace

void detect_probe(const uint8_t* bytes, int length, int fd, int64_t start, char ext[4]) {
  ext[0] = '\0';
  Probe probe{bytes, length < 0 ? 0 : length};
  StreamProbe stream{fd, start};
  const uint8_t* flags = settings().auto_detect;
  for (const ContentTest& t : kContentTests) {
    if (!flags[t.code]) continue;
    bool hit = t.probe ? t.probe(probe) : t.stream(stream);
    if (hit) {
      std::memcpy(ext, t.ext, 4);
      return;
    }
  }
}

void detect_format(int fd, char ext[4]) {
  uint8_t probe[kProbeSize] = {};
  int32_t start = stream_seek(fd, 0, 1);
  int got = stream_read(fd, probe, kProbeSize);
  detect_probe(probe, got, fd, start < 0 ? 0 : start, ext);
  stream_seek(fd, 0, 0);
}

int type_code_for_extension(const char* ext) {
  if (!ext || !*ext) return IMG_ERR_FORMAT;
  for (const TypeRow& row : kTypes) {
    if (row.ext && strcasecmp(row.ext, ext) == 0) return row.code;
  }
  return IMG_ERR_FORMAT;
}

const char* type_name(int code) {
  for (const TypeRow& row : kTypes) {
    if (row.code == code) return row.name;
  }
  return nullptr;
}

int fold_auto_detect_code(int code) {
  switch (code) {
    case 7: case 8: case 9: case 10: case 16: case 17: case 40: return 0;
    case 12: return 1;
    default: return code;
  }
}

}  // namespace imgkit
