// The TIFF row: one type code per compression, all but the two-dimensional Group 3 saveable,
// every saved variant able to add a page to an existing file.
#include "codecs/jpeg/jpeg_encode.h"
#include "coding/ccitt_encode.h"
#include "core/format_rows.h"
#include "tiff/tiff_write.h"
#include "tiff/tiff_write_directory.h"

namespace imgkit {

// Ties the TIFF reading functions and the per-compression writers into one constant row of
// function pointers and tables; the only logic of its own is the signature probe. The four reader
// functions are declared by hand, so a parameter list that differs from the definition fails only
// at link time.
int tiff_read_entry(uint32_t start, IMG_LINE_CALLBACK line, void* user, IMG_HEADER_CALLBACK header, int fd);
int tiff_subtype_probe(int fd);
int tiff_page_count(int fd);
bool tiff_unread_reason(int fd, char* text, int size);

namespace {

// Compares just the byte-order mark, II for little-endian or MM for big-endian, not the 42 that
// follows it.
bool is_tiff(const Probe& p) { return p.is(0, "II", 2) || p.is(0, "MM", 2); }

// Initialisers are positional, so their order matters. Entry 17 stops after its name: its
// remaining members take their defaults, leaving it without a writer.
constexpr TypeVariant kTiffVariants[] = {
    {0, "TIFF, uncompressed", true, tiff_write_none, kAnyDepth, true},
    {7, "TIFF, CCITT modified Huffman", true, tiff_write_huffman, kDepth1, true, ccitt_encode_limits},
    {8, "TIFF, CCITT group 3", true, tiff_write_g3, kDepth1, true, ccitt_encode_limits},
    {9, "TIFF, LZW", true, tiff_write_lzw, kAnyDepth, true},
    {10, "TIFF, CCITT group 4", true, tiff_write_g4, kDepth1, true, ccitt_encode_limits},
    {16, "TIFF, PackBits", true, tiff_write_packbits, kDepth1, true},
    {17, "TIFF, CCITT group 3 two-dimensional"},
    {40, "TIFF, JPEG", true, tiff_write_jpeg, kDepth8 | kDepth24, true, jpeg_encode_limits, true},
    {45, "TIFF, Deflate", true, tiff_write_deflate, kAnyDepth, true},
};
constexpr const char* kTiffEndings[] = {"tiff"};

}  // namespace

// Designated initialisers must keep the member order of FormatRow.
const FormatRow kTiffFormat{
    .code = 0,
    .ext = "tif",
    .probe = is_tiff,
    .read = tiff_read_entry,
    .count_pages = tiff_page_count,
    .subtype = tiff_subtype_probe,
    .variants = kTiffVariants,
    .endings = kTiffEndings,
    .takes_page = tiff_takes_page,
    .unread_reason = tiff_unread_reason,
};

}  // namespace imgkit
