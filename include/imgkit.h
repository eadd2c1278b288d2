/* imgkit: an image file format library.
 *
 * Images decode into packed device-independent bitmaps (DIBs) held in global memory blocks of
 * the platform layer (imgkit_platform.h) and are named by small integer bitmap handles. Every
 * function returns a signed 32-bit status: zero or a positive value on success, a negative
 * IMG_ERR_* code on failure. A negative code returned by one of your callbacks is passed back
 * unchanged. The library is single-threaded: do not call it from two threads at once.
 */
#ifndef IMGKIT_H
#define IMGKIT_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#if defined(__GNUC__)
#define IMG_API __attribute__((visibility("default")))
#else
#define IMG_API
#endif

/* ---- Error codes ---------------------------------------------------------------------------- */
enum {
  IMG_ERR_MEMORY = -1,        /* out of memory, or the handle holds no image */
  IMG_ERR_OPEN = -2,          /* file cannot be opened, empty name, nothing usable */
  IMG_ERR_HEADER = -3,        /* bad or unsupported header data */
  IMG_ERR_CREATE = -6,        /* output or temporary file cannot be created */
  IMG_ERR_FORMAT = -7,        /* unrecognised format, file type or save code */
  IMG_ERR_DEVICE = -8,        /* a device object cannot be read */
  IMG_ERR_WRITE = -9,         /* fewer bytes written than asked */
  IMG_ERR_PAGE = -11,         /* the requested page does not exist */
  IMG_ERR_READ = -12,         /* the data end before what the format needs */
  IMG_ERR_HANDLE = -13,       /* invalid bitmap handle */
  IMG_ERR_DDB_BITS = -14,     /* bits of a device-dependent bitmap unavailable */
  IMG_ERR_SCAN_SOURCE = -16,  /* scanner source manager or source cannot be opened */
  IMG_ERR_SCAN_MANAGER = -17, /* scanner source manager library missing or unusable */
  IMG_ERR_NO_IMAGE = -18,     /* no image transferred */
  IMG_ERR_DEPTH = -21         /* bit depth cannot be written in the chosen format */
};

/* ---- File type codes (also the save codes) -------------------------------------------------- */
enum {
  IMG_TYPE_TIFF = 0, IMG_TYPE_BMP = 1, IMG_TYPE_PCX = 2, IMG_TYPE_TGA = 3, IMG_TYPE_GIF = 4,
  IMG_TYPE_WPG = 5, IMG_TYPE_WMF = 6, IMG_TYPE_TIFF_HUFFMAN = 7, IMG_TYPE_TIFF_G3 = 8,
  IMG_TYPE_TIFF_LZW = 9, IMG_TYPE_TIFF_G4 = 10, IMG_TYPE_DCX = 11, IMG_TYPE_BMP_RLE = 12,
  IMG_TYPE_JPEG = 13, IMG_TYPE_EPS = 14, IMG_TYPE_PICT = 15, IMG_TYPE_TIFF_PACKBITS = 16,
  IMG_TYPE_TIFF_G3_2D = 17, IMG_TYPE_CALS = 18, IMG_TYPE_LSD = 19, IMG_TYPE_XBM = 20,
  IMG_TYPE_MACPAINT = 21, IMG_TYPE_GX2 = 22, IMG_TYPE_KFX = 23, IMG_TYPE_IOCA = 24,
  IMG_TYPE_ICO = 25, IMG_TYPE_IFF = 26, IMG_TYPE_CLP = 27, IMG_TYPE_GEM = 28, IMG_TYPE_BTR = 29,
  IMG_TYPE_MSP = 30, IMG_TYPE_CUT = 31, IMG_TYPE_TGA16 = 32, IMG_TYPE_RAW_G3 = 33,
  IMG_TYPE_RAW_G4 = 34, IMG_TYPE_XPM = 35, IMG_TYPE_XWD = 36, IMG_TYPE_SUN = 37,
  IMG_TYPE_TEXT = 38, IMG_TYPE_PCD = 39, IMG_TYPE_TIFF_JPEG = 40, IMG_TYPE_PSD = 41,
  IMG_TYPE_IMT = 42,
  /* Formats beyond the original table: */
  IMG_TYPE_PNG = 44,          /* PNG; transparency is composited over white when read */
  IMG_TYPE_TIFF_DEFLATE = 45, /* TIFF, Deflate (compression 8 or 32946) */
  IMG_TYPE_PNM = 46,          /* netpbm PBM, PGM, PPM and PAM (endings pbm, pgm, ppm, pnm) */
  IMG_TYPE_PAM = 47,          /* save code: netpbm PAM (ending pam); PAM files read as type 46 */
  IMG_AUTO_DETECT_ENTRIES = 47 /* the auto-detect table holds codes 0 ... 46 (43 has no format) */
};

/* The stream designator of the current memory stream; any other value is a file descriptor. */
#define IMG_MEMORY_FILE 32767

/* Raster operation the image is drawn with when it is built. */
#define IMG_SRCCOPY 0x00CC0020u

/* ---- Records --------------------------------------------------------------------------------
 * Layouts are fixed: every field sits at its natural alignment, so the records need no byte
 * packing and objects of these types are always aligned for their fields. */
#pragma pack(push, 4)
typedef struct IMG_BITMAPINFOHEADER {
  uint32_t biSize;          /* 40 */
  int32_t biWidth;          /* pixels */
  int32_t biHeight;         /* lines; positive (rows are stored bottom-up) */
  uint16_t biPlanes;        /* 1 */
  uint16_t biBitCount;      /* 1, 4, 8 or 24 */
  uint32_t biCompression;   /* 0 */
  uint32_t biSizeImage;     /* row size x height */
  int32_t biXPelsPerMeter;  /* NOTE: dots per inch throughout the library, 0 when unknown */
  int32_t biYPelsPerMeter;  /* dots per inch */
  uint32_t biClrUsed;       /* 0 */
  uint32_t biClrImportant;  /* 0 */
} IMG_BITMAPINFOHEADER;

typedef struct IMG_RGBQUAD {
  uint8_t rgbBlue, rgbGreen, rgbRed, rgbReserved;
} IMG_RGBQUAD;

/* An image header: the bitmap header followed directly by the full palette (2, 16 or 256
 * entries for 1, 4 or 8 bits; none for 24). Readers hand one to the header callback; writers
 * receive one. */
typedef struct IMG_IMAGEHEADER {
  IMG_BITMAPINFOHEADER bmi;
  IMG_RGBQUAD palette[256];
} IMG_IMAGEHEADER;
#pragma pack(pop)

#ifdef __cplusplus
static_assert(sizeof(IMG_BITMAPINFOHEADER) == 40, "bitmap header is 40 bytes");
static_assert(__builtin_offsetof(IMG_BITMAPINFOHEADER, biBitCount) == 14, "bit count at 14");
static_assert(__builtin_offsetof(IMG_BITMAPINFOHEADER, biClrImportant) == 36, "last field at 36");
static_assert(sizeof(IMG_RGBQUAD) == 4, "palette entry is 4 bytes");
static_assert(sizeof(IMG_IMAGEHEADER) == 1064, "header with a full palette is 1064 bytes");
#endif

/* ---- Callbacks ------------------------------------------------------------------------------ */
/* Called once before the first line with the image header (palette follows the 40 bytes). */
typedef int (*IMG_HEADER_CALLBACK)(IMG_BITMAPINFOHEADER* header, void* user);
/* One image line: line 0 is the top; bytes is what the reader placed in the line (normally the
 * row size). The buffer is the reader's and may be rewritten by the callback. */
typedef int (*IMG_LINE_CALLBACK)(uint8_t* line, void* user, int line_number, int bytes);
/* Writers pull lines through this: copy `bytes` bytes of image line `line_number` to buffer. */
typedef int (*IMG_FETCH_CALLBACK)(void* context, uint8_t* buffer, int line_number, int bytes);
/* Progress, installed by IMG_set_statusbar(value, callback, enable): while enabled it is called
 * once per line a reader delivers (lines the decode size drops included), once per line a
 * writer fetches and once per line a processing function handles. `value` is the value given
 * to IMG_set_statusbar, passed through unchanged (an id for your progress display); `total` is
 * the operation's line count (the image's height as its reader gives it, or the rows saved or
 * processed), the same on every call of one operation, so count the calls to know how far it
 * has come. Return 0 or more to go on; a negative result stops the operation, which returns
 * that value. */
typedef int (*IMG_STATUS_CALLBACK)(int32_t value, int32_t total);
/* User I/O hooks: they replace the library's file and memory primitives for every designator. */
typedef int (*IMG_READ_HOOK)(int designator, void* buffer, int count);
typedef int (*IMG_WRITE_HOOK)(int designator, const void* buffer, int count);
typedef int32_t (*IMG_SEEK_HOOK)(int designator, int32_t offset, int origin);

/* ---- Handles and settings ------------------------------------------------------------------- */
IMG_API int IMG_create_handle(const void* image);  /* decodes any image file or packed DIB */
IMG_API int IMG_create_handle_keep(void* locked_dib);  /* adopts a packed DIB without copying */
IMG_API int IMG_delete_bitmap(int handle);
IMG_API int IMG_delete_bitmap_keep(int handle);  /* the DIB memory stays with the caller */
/* Fills width, height and bit count; returns the DIB's global memory handle. */
IMG_API int IMG_bitmap_info(int handle, int32_t* width, int32_t* height, int32_t* bits);
IMG_API int IMG_get_croprect(int handle, int32_t* x, int32_t* y, int32_t* width, int32_t* height);
IMG_API int IMG_set_croprect(int handle, int32_t x, int32_t y, int32_t width, int32_t height);
IMG_API int IMGLOW_get_palette(int handle, void* buffer);
IMG_API int IMGLOW_put_palette(int handle, const void* buffer);
IMG_API int IMGLOW_get_bitmap_header(int handle, void* buffer);  /* 40 bytes + palette */
IMG_API int IMG_kor_version(int32_t* major, int32_t* minor);
IMG_API int WEP(int32_t ignored);
IMG_API int IMGLOW_set_rop(int handle, uint32_t rop);
IMG_API int IMGLOW_autocolor(int32_t flag);
IMG_API int IMGLOW_set_dithermode(int32_t mode);
IMG_API int IMGLOW_set_wipedelay(int32_t delay);
IMG_API int IMGLOW_set_decompsize(int32_t width, int32_t height);
IMG_API int IMGLOW_set_decomp_reduction(int32_t bits);
IMG_API int IMG_set_statusbar(int32_t value, IMG_STATUS_CALLBACK callback, int32_t enable);
IMG_API int IMGLOW_set_fileio(IMG_READ_HOOK read, IMG_WRITE_HOOK write, IMG_SEEK_HOOK seek);
IMG_API int IMG_set_gamma(int handle, uint32_t gamma_x100);
IMG_API int IMG_set_lut(int handle, int32_t contrast, int32_t brightness);

/* ---- Decoding ------------------------------------------------------------------------------- */
/* Page 0 is the first image. The _mem entries read a file held in memory: when the pointer is
 * (or lies inside) one of the platform layer's global blocks, reads stop at that block's end;
 * otherwise the caller vouches for the room. The _mem_len siblings take the buffer's length and
 * are the safe choice for memory that is not a global block. */
IMG_API int IMG_decompress_bitmap(const char* file_name);
IMG_API int IMG_decompress_bitmap_fd(int designator, int32_t offset, int32_t page);
IMG_API int IMG_decompress_bitmap_mem(const void* image, int32_t page);
IMG_API int IMG_decompress_bitmap_mem_len(const void* image, uint32_t length, int32_t page);
IMG_API int IMGLOW_decompress_bitmap(int designator, int32_t offset, int32_t page,
                                     IMG_LINE_CALLBACK line, void* user, IMG_HEADER_CALLBACK header);
IMG_API int IMGLOW_decompress_bitmap_mem(const void* image, int32_t page, IMG_LINE_CALLBACK line,
                                         void* user, IMG_HEADER_CALLBACK header);
IMG_API int IMGLOW_decompress_bitmap_mem_len(const void* image, uint32_t length, int32_t page,
                                             IMG_LINE_CALLBACK line, void* user,
                                             IMG_HEADER_CALLBACK header);
IMG_API int IMGLOW_get_fileinfo(const char* file_name, IMG_BITMAPINFOHEADER* header);
/* A raw CCITT stream from the designator's position into a new 1-bit handle. Type 4: Group 4;
 * 2: Group 3 two-dimensional in IOCA segments (0xFE 0x92, big-endian length); 3: Group 3
 * one-dimensional with EOLs; others: one-dimensional runs alone. Fill order 2: bytes hold their
 * first bit in the least significant place. Height 0: as many rows as the data hold. */
IMG_API int IMG_decompress_fax(int designator, int32_t width, int32_t height, int32_t type,
                               int32_t fill_order);

/* ---- File types and pages ------------------------------------------------------------------- */
IMG_API int IMGLOW_get_filetype(const char* file_name);
IMG_API int IMGLOW_get_filetype_fd(int designator);
IMG_API int IMGLOW_get_filetype_mem(const void* image);
IMG_API int IMGLOW_get_filetype_mem_len(const void* image, uint32_t length);
IMG_API int IMGLOW_get_pages(const char* file_name);
IMG_API int IMGLOW_set_auto_detect(int32_t type_code);    /* previous flag */
IMG_API int IMGLOW_unset_auto_detect(int32_t type_code);  /* previous flag */
IMG_API int IMGLOW_get_auto_detect(int32_t type_code);

/* ---- Saving --------------------------------------------------------------------------------- */
/* save_code -1 takes the code from the file name's last three characters. */
IMG_API int IMG_save_bitmap(int handle, const char* file_name, int32_t save_code);
IMG_API int IMG_save_bitmap_fd(int handle, int designator, int32_t save_code);
IMG_API int IMG_save_bitmap_mem(int handle, void* target, int32_t save_code);  /* bytes written */
IMG_API int IMG_save_bitmap_mem_len(int handle, void* target, uint32_t length, int32_t save_code);
IMG_API int IMGLOW_save_bitmap(int designator, const IMG_BITMAPINFOHEADER* header,
                               int32_t save_code, IMG_FETCH_CALLBACK fetch, void* context);
IMG_API int IMGLOW_save_bitmap_mem(void* target, const IMG_BITMAPINFOHEADER* header,
                                   int32_t save_code, IMG_FETCH_CALLBACK fetch, void* context);
IMG_API int IMGLOW_save_bitmap_mem_len(void* target, uint32_t length,
                                       const IMG_BITMAPINFOHEADER* header, int32_t save_code,
                                       IMG_FETCH_CALLBACK fetch, void* context);
/* Name (at most 199 characters) and date (at most 39) that some writers embed; longer strings
 * are truncated. The get buffers must hold 200 and 40 bytes. */
IMG_API int IMGLOW_set_bitmap_name(const char* name, const char* date);
IMG_API int IMGLOW_get_bitmap_name(char* name, char* date);
IMG_API int IMGLOW_set_comp_quality(int32_t quality);

/* ---- Geometric transforms -------------------------------------------------------------------
 * Each keeps the handle's number; stopped by the status callback, each leaves the image as it
 * was, except the left-right mirror, which leaves the rows it has done mirrored.
 * Rotation is clockwise by 90, 180 or 270 degrees; any other angle transposes the image across
 * its anti-diagonal. Images of more than 8192 rows cannot be turned by a quarter (-1). The
 * interpolating resize takes 24-bit and grey 8-bit images (else -7); sizes below 1 give -7. */
IMG_API int IMG_rotate_bitmap(int handle, int32_t angle);
IMG_API int IMG_flip_bitmapx(int handle);  /* left to right */
IMG_API int IMG_flip_bitmapy(int handle);  /* top to bottom */
IMG_API int IMG_resize_bitmap(int handle, int32_t width, int32_t height);         /* nearest */
IMG_API int IMG_resize_bitmap_interp(int handle, int32_t width, int32_t height);  /* smooth */

/* ---- Filters and combination ---------------------------------------------------------------
 * The filters rewrite the handle's rows in place; stopped by the status callback, they leave
 * the rows already done changed. Sharpen takes 24-bit and grey 4- and 8-bit images (else -7):
 * amounts are rounded down to a multiple of 16, at most 128 in size; 0 and below (and 1 to 15)
 * smooth, above 0 sharpen. IMG_process_bitmap takes 8- and 24-bit images (else -21) and filter
 * 1 to 9, or 0 with nine weights (below-left, below, below-right, left, centre, right, then the
 * line above); an 8-bit colour image is made grey first. IMG_merge_bitmap draws the file's image
 * onto the handle's at (x, y) with the raster operation, through a device bitmap compatible
 * with the screen, and returns a new handle of the screen's depth. */
IMG_API int IMG_invert_bitmap(int handle);
IMG_API int IMG_sharpen_bitmap(int handle, int32_t amount);
IMG_API int IMG_process_bitmap(int handle, int32_t filter, const int8_t* weights);
IMG_API int IMG_merge_bitmap(int handle, const char* file_name, uint32_t rop, int32_t x, int32_t y);

/* ---- Colour reduction and promotion -------------------------------------------------------- */
/* Each rebuilds the handle's image in place (same handle, size and crop rectangle) and returns
 * 0, or a negative code with the old image kept. */
IMG_API int IMG_color_gray(int handle);      /* 8-bit grey ramp; refuses 1-bit images (-7) */
IMG_API int IMG_bayer_mono(int handle);      /* 1 bit, ordered dither */
IMG_API int IMG_halftone_mono(int handle);   /* 1 bit, clustered-dot ordered dither */
IMG_API int IMG_diffusion_mono(int handle);  /* 1 bit, Stucki error diffusion */
/* 16 colours (4 bits; entries 0-7 at level 128, 8-15 at 255) by ordered dithering, or by
 * Burkes diffusion for widths up to 1324; the 3-3-2 palette (8 bits) by Burkes diffusion for
 * widths up to 1980 (wider: -1). All refuse 1-bit images (-7). */
IMG_API int IMG_bayer_color(int handle);
IMG_API int IMG_diffusion_color(int handle);
IMG_API int IMG_mediancut_color(int handle);
/* 1-, 4- and 8-bit images to 8 bits with the same table, or to 24 bits (24-bit: -7). */
IMG_API int IMG_promote_8(int handle);
IMG_API int IMG_promote_24(int handle);
/* 24-bit images to the 256 most frequent colours of a 4-bit-per-channel histogram (8 bits). */
IMG_API int IMG_popularity_color(int handle);
/* 8- and 24-bit images to an octree palette of 8 ... 256 colours (at most 16 when bits is 4;
 * any other bits gives an 8-bit image), from the image or from the first `colours` entries of
 * `palette` when it is not null, mapped with Floyd-Steinberg diffusion. Returns the number of
 * colours made. */
IMG_API int IMG_octree_color(int handle, int32_t bits, const IMG_RGBQUAD* palette, int32_t colours);
/* Beyond the original table: the same palette, with every pixel (after the same diffusion)
 * mapped to its nearest palette colour rather than along the tree. Smoother, by 2 to 4 dB on
 * photos; what the tool uses when it reduces colours by itself. */
IMG_API int IMG_octree_color_nearest(int handle, int32_t bits, const IMG_RGBQUAD* palette, int32_t colours);

/* ---- Display and print ---------------------------------------------------------------------- */
/* Device contexts, bitmaps and palettes are the graphics handles of the platform layer
 * (imgkit_platform.h: PLAT_HDC, PLAT_HBITMAP, PLAT_HPALETTE, all 32-bit ids). Rectangles are in
 * device pixels, except for IMG_print_bitmap_fast, which takes the DC's logical units. On a
 * palette device call IMG_bitmap_palette before every IMG_display_bitmap: the display releases
 * the palette when it finishes. */
IMG_API int IMG_display_bitmap(int handle, int32_t dc, int32_t x, int32_t y, int32_t width, int32_t height);
IMG_API int IMG_print_bitmap(int handle, int32_t dc, int32_t x, int32_t y, int32_t width, int32_t height);
IMG_API int IMG_print_bitmap_fast(int handle, int32_t dc, int32_t x, int32_t y, int32_t width, int32_t height);
IMG_API int IMG_bitmap_palette(int handle, int32_t dc);  /* creates, selects and realises it */
IMG_API int IMG_get_bitmap_palette(int handle);          /* a palette the caller deletes, or 0 */
IMG_API int IMG_dib_to_ddb(int handle, int32_t width, int32_t height);  /* a new bitmap */
IMG_API int IMG_display_ddb(int32_t bitmap, int32_t dc, int32_t x, int32_t y);
IMG_API int IMG_create_handle_ddb(int32_t bitmap, int32_t palette);  /* palette may be 0 */
/* Copies a device bitmap onto dc at (x, y) block by block, so that the picture builds up:
 * effect 1 top to bottom, 2 bottom to top, 3 right to left, 4 left to right, 5 four-way
 * interlace, 6 checkerboard, 7 box out, 8 four blinds, 9 box out in 8-pixel rings, 10 bands
 * closing and opening. Each block copy is repeated to set the pace: IMGLOW_set_wipedelay's
 * count times the effect's weight, or, when that count is 0, a count measured from the device's
 * speed at each call. Whatever the pattern, the whole picture is shown at the end and nothing
 * outside it is drawn. An effect number outside 1-10 draws nothing and returns 0; a negative
 * answer of the status callback (called with the picture's height) stops the effect with -18. */
IMG_API int IMG_display_ddb_effect(int32_t bitmap, int32_t dc, int32_t x, int32_t y, int32_t effect);
/* Writes the clipboard's picture to an uncompressed bitmap file: its DIB when it holds one,
 * else its device bitmap (8-bit ones in the colours of the clipboard's palette when it offers
 * one). The clipboard is opened for `window` (0: none) and closed again. 1 on success; -2 when
 * the clipboard cannot be opened, holds neither, or holds a DIB that cannot be written as it is
 * (compressed, a core header, an odd depth, sizes its block does not hold); -1 when the file
 * cannot be created; -9 when it cannot be written. The file is written beside its target and
 * takes its place only when complete. */
IMG_API int IMG_save_clipboard(const char* file_name, int32_t window);
/* Decodes a file into a new handle, painting it onto dc while it decodes; with fit set the
 * picture keeps its aspect ratio inside width x height. */
IMG_API int IMG_decompress_bitmap_display(const char* file_name, int32_t dc, int32_t x, int32_t y,
                                          int32_t width, int32_t height, int32_t fit);

/* ---- Viewport: zoom, scroll and crop on a window --------------------------------------------
 * The view of a handle in a window (a PLAT_HWND of imgkit_platform.h) is its crop rectangle:
 * the visible part of the image, which the application paints over the client area. The zoom
 * entries change the crop's size, scrolling moves it, and both keep the window's scroll bars in
 * step: each bar runs from 0 to the image extent less the crop extent (a range of 0 hides it)
 * and its position is the crop's left or top edge.
 *
 * A display size is returned packed as height << 16 | width, in window pixels: heights of 32768
 * or more make the result negative, as if it were an error code, and sizes above 65535 do not
 * fit; client areas that large are beyond these entries. A window without a client area (a
 * minimised one) or a handle whose crop is empty leaves everything as it is and gives 0. */
struct PLAT_RECT;
struct PLAT_PAINTSTRUCT;
/* Zoom about the centre of the current view: zoom / 100 times the whole image across the
 * client width (100 or less: the whole image); the crop takes the client's aspect ratio. */
IMG_API int IMG_zoom_bitmap(int handle, int32_t window, int32_t zoom);
/* percent of the image's own size (100: one image pixel per window pixel; 0: the whole image
 * fitted to the client); with centre set the view's centre stays. Returns the display size;
 * -1 for a negative percent. The window's procedure receives no messages caused by the bars. */
IMG_API int IMG_zoom_bitmap_1_to_1(int handle, int32_t window, int32_t percent, int32_t centre);
/* Zoom to a rectangle. Without zoom_rect, view_rect (null: the client area) becomes the new
 * view: in window coordinates (logical units of the window's DC) over the current view, or,
 * with device_units set, as x, y, width, height in image pixels. With zoom_rect the current
 * view is scaled so that its width would fill zoom_rect's width. With device_units set both
 * rectangles' fields are read as x, y, width, height (left, top, right, bottom in that order).
 * Returns the display size. */
IMG_API int IMG_zoom_bitmap_rect(int handle, int32_t window, const struct PLAT_RECT* view_rect,
                                 const struct PLAT_RECT* zoom_rect, int32_t device_units);
/* One scroll message (PLAT_WM_HSCROLL, else vertical; request is its wparam). Returns 0 when
 * the contents did not move, 1 or 2 when they moved right or left, 3 or 4 down or up; the
 * strip left behind is in the window's update region. */
IMG_API int IMG_scroll_bitmap(int handle, int32_t window, uint32_t request, int32_t lparam, uint32_t message);
/* Paints the paint rectangle of a PLAT_WM_PAINT (a few pixels wider across the seam after the
 * scroll whose code is given, 0 for none) from the current view. */
IMG_API int IMG_repaint_scroll(int handle, int32_t dc, int32_t window, int32_t code,
                               const struct PLAT_PAINTSTRUCT* paint);

/* ---- Text import ------------------------------------------------------------------------------
 * Plain text laid out as 1-bit page images (type 38): black on white, one page per
 * IMG_import_ascii call (page 0 the first), the same pages IMGLOW_get_pages counts. The layout
 * is set by an 82-byte attribute record, packed, little-endian, read by these offsets: a mask
 * (u32 at 0) says which fields to set or get. Defaults: 200 x 200 dpi, 8.5 x 11 inch pages,
 * margins 1 inch left and right and 0.75 inch top and bottom, a tab every 4 characters, the
 * font ("Courier New", or the installed face closest to it) sized for 60 lines of 80 characters.
 *   0x001 u16 at 4: horizontal dpi        0x002 u16 at 6: vertical dpi
 *   0x004 4 x i32 at 8: margins left, top, right, bottom, in 1/1000 inch
 *   0x008 u16 at 24: tab size, characters  0x010 u32 at 26: page width, 1/1000 inch
 *   0x020 u32 at 30: page height           0x040 i32 at 34: font cell height in pixels,
 *                                                  negative: from lines and characters
 *   0x080 u16 at 38: characters per line   0x100 u16 at 40: lines per page
 *   0x200 u32 at 42: bold (non-zero)       0x400 u32 at 46: italic (low byte)
 *   0x800 32 chars at 50: face name, at most 31 and a zero
 * Pages whose bitmap would pass 256 MiB give -1; a resolution of 0 gives -3. */
#define IMG_ASCII_RECORD_SIZE 82
IMG_API int IMG_import_ascii(const char* file_name, int32_t page);
IMG_API int IMGLOW_set_ascii_attributes(const void* record);
IMG_API int IMGLOW_get_ascii_attributes(void* record);
/* The page width (1/1000 inch, margins included) the file's widest line needs; sets the
 * characters per line to its longest line. -3 when the file holds a zero byte. */
IMG_API int IMGLOW_get_ascii_page_width(const char* file_name);

/* ---- Scanning -------------------------------------------------------------------------------
 * Images come from a scanner source through the source manager "twain.so" in the platform's
 * system directory (plat_system_directory: IMGKIT_SYSTEM_DIR, or <libdir>/imgkit), which
 * loads its sources from "sources/" beside it. Each acquisition runs the thread's message loop
 * until the source has delivered or asked to be closed. -17: no usable manager; -16: the manager
 * or the source refuses to open or enable; -18: no image (refused, cancelled, closed, or the
 * loop ended); -1: the source delivered no usable image. */

/* The settings record IMG_scan_set_caps reads: 44 bytes, packed (the edges sit at offset 4).
 * Defaults: 1 bit, frame 0, 0, 8.5, 11 inches, 300 x 300 dpi. bits: 24 asks for colour, 8 for
 * grey, anything else for black and white. The settings reach the source only when an
 * acquisition is made with show_interface 0. */
#pragma pack(push, 1)
typedef struct IMG_SCAN_SETTINGS {
  uint32_t bits;
  double left, top, right, bottom; /* inches */
  uint32_t x_dpi, y_dpi;
} IMG_SCAN_SETTINGS;
#pragma pack(pop)

IMG_API int IMG_scan_set_caps(const void* settings); /* 0; -1 for a null record */
/* Asks the manager for a source (without a dialog here: its default source) for later
 * acquisitions; 0, also when no source was chosen. */
IMG_API int IMG_scan_open_source(int32_t parent_window);
/* One image into a new bitmap handle (the last one, when the source delivers several). */
IMG_API int IMG_scan_acquire(int32_t parent_window, int32_t show_interface);
/* Every page the source feeds, saved with the save code (negative: BMP). A code whose format
 * holds pages (TIFF, DCX) puts them all in the one file named prefix, replacing an earlier file
 * only when every page was saved; any other gives each page a file "<prefix>00000000.img",
 * "<prefix>00000001.img", ... ("00000000.img", ... without a prefix), whatever the format.
 * Non-negative when every page was acquired and saved; -6 when a name cannot be made (too long)
 * or created. */
IMG_API int IMG_scan_pages(int32_t parent_window, const char* prefix, int32_t save_type,
                           int32_t show_interface);

/* ---- Helpers ---------------------------------------------------------------------------- */
/* A short English text for any result code ("file ends too soon"); "success" for 0 or more.
 * The string is static: never free it. */
IMG_API const char* IMG_error_string(int code);
/* The exact number of bytes IMG_save_bitmap_mem would write for this handle and save code, so
 * a caller can allocate the target once; or the negative code the save would give. */
IMG_API int IMG_save_bitmap_size(int handle, int32_t save_code);
/* The number of pages of a file held in memory (length bytes), as IMGLOW_get_pages counts them;
 * -7 when the data are of no known format. */
IMG_API int IMGLOW_get_pages_mem_len(const void* image, uint32_t length);

#ifdef __cplusplus
}
#endif

#endif
