/* imgkit platform layer: the host services the image library is built on.
 *
 * Applications use this header to make the objects they hand to the library: global memory
 * blocks (for the _mem and _keep entry points), files opened with the same calls the library
 * uses, the temporary directory, and the graphics devices the display functions draw on. Every handle is a small positive 32-bit number (never a
 * pointer); 0 means "none", and a stale or foreign handle is refused, never dereferenced.
 */
#ifndef IMGKIT_PLATFORM_H
#define IMGKIT_PLATFORM_H

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#if defined(__GNUC__)
#define PLAT_API __attribute__((visibility("default")))
#else
#define PLAT_API
#endif

/* ---- Global memory blocks ------------------------------------------------------------------
 * Blocks are zero-filled, at most 2^31 - 1 bytes, and named by handles >= 32. A block may be
 * locked any number of times (locks nest); freeing a locked block frees it. */
typedef int32_t PLAT_HGLOBAL;

#define PLAT_MAX_BLOCK_SIZE 0x7FFFFFFFu

PLAT_API PLAT_HGLOBAL plat_global_alloc(size_t size);                    /* 0 on failure */
PLAT_API PLAT_HGLOBAL plat_global_realloc(PLAT_HGLOBAL h, size_t size);  /* h, or 0; grows zero-filled */
PLAT_API void* plat_global_lock(PLAT_HGLOBAL h);                         /* null for 0/unknown/freed */
PLAT_API int plat_global_unlock(PLAT_HGLOBAL h);                         /* locks still held after it */
PLAT_API PLAT_HGLOBAL plat_global_free(PLAT_HGLOBAL h);                  /* 0, or h if it was not a block */
PLAT_API size_t plat_global_size(PLAT_HGLOBAL h);                        /* 0 for unknown handles */
PLAT_API int plat_global_lock_count(PLAT_HGLOBAL h);                     /* -1 for unknown handles */
/* The handle of the block that starts exactly at p, or 0 (interior and foreign pointers). */
PLAT_API PLAT_HGLOBAL plat_global_handle(const void* p);
/* Bytes from p to the end of the block that contains p (start or interior), or 0. */
PLAT_API size_t plat_global_extent(const void* p);
/* Number of blocks currently allocated (tests use it to prove that nothing leaks). */
PLAT_API long plat_global_live_blocks(void);

/* ---- Files ---------------------------------------------------------------------------------
 * The 16-bit-compatible file calls over POSIX descriptors. Reads and writes transfer the whole
 * count except at end of file; on error they return PLAT_HFILE_ERROR. A descriptor handed out
 * is never 32767, the library's MEMORY_FILE designator. */
#define PLAT_HFILE_ERROR (-1)
#define PLAT_OF_READ 0x0000
#define PLAT_OF_WRITE 0x0001
#define PLAT_OF_READWRITE 0x0002
#define PLAT_OF_CREATE 0x1000 /* create, or empty an existing file; opened for reading and writing */

PLAT_API int plat_file_open(const char* path, int mode);
PLAT_API int plat_file_read(int fd, void* buffer, int count);
PLAT_API int plat_file_write(int fd, const void* buffer, int count);
PLAT_API int32_t plat_file_seek(int fd, int32_t offset, int origin); /* new position or -1 */
PLAT_API int plat_file_close(int fd);                                 /* 0, or -1 */
PLAT_API int plat_file_remove(const char* path);                      /* 0, or -1 */

/* The temporary-files directory: TMPDIR when set and non-empty, else /tmp. Copies at most
 * size - 1 characters and a terminating zero; returns the full length. */
PLAT_API size_t plat_temp_dir(char* buffer, size_t size);
/* Creates a new file with a unique name "<tempdir>/<prefix>XXXXXX", exclusively and with mode
 * 0600, open for reading and writing; its path goes into buffer. Returns the descriptor or -1. */
PLAT_API int plat_temp_file_create(const char* prefix, char* buffer, size_t size);


/* ---- Graphics devices ----------------------------------------------------------------------
 * Software device contexts (DCs) drawing on in-memory surfaces of 1, 4, 8 (palette), 16, 24 or
 * 32 bits per pixel. Every object is a positive id from a table of its own kind (DCs, bitmaps,
 * palettes, brushes, windows): a freed id, or an id of another kind, is refused (0 or -1 back),
 * never dereferenced. Coordinates are logical units of the DC (see the mapping modes); surfaces
 * are addressed in device pixels, (0, 0) at the top left.
 *
 * Surface pixel values: 1 bit: 0 black, 1 white; 4 bits: an index into the 16 device colours
 * (black, dark red, dark green, dark yellow, dark blue, dark magenta, dark cyan, light grey,
 * dark grey, red, green, yellow, blue, magenta, cyan, white); 8 bits: an index into the device's
 * system palette; 16 bits: 5-5-5 red, green, blue; 24 and 32 bits: 0xRRGGBB. Raster operations
 * combine these values bit by bit. */
typedef int32_t PLAT_HDC;
typedef int32_t PLAT_HGDIOBJ; /* a bitmap, palette, brush or font */
typedef int32_t PLAT_HBITMAP;
typedef int32_t PLAT_HPALETTE;
typedef int32_t PLAT_HBRUSH;
typedef int32_t PLAT_HWND;
typedef int32_t PLAT_HFONT;
typedef uint32_t PLAT_COLORREF; /* 0x00BBGGRR */
#define PLAT_RGB(r, g, b) ((PLAT_COLORREF)(((uint32_t)(b) << 16) | ((uint32_t)(g) << 8) | (uint32_t)(r)))
#define PLAT_GET_R(c) ((uint8_t)((c) & 0xFF))
#define PLAT_GET_G(c) ((uint8_t)(((c) >> 8) & 0xFF))
#define PLAT_GET_B(c) ((uint8_t)(((c) >> 16) & 0xFF))
#define PLAT_CLR_INVALID 0xFFFFFFFFu
#define PLAT_GDI_ERROR (-1)

typedef struct PLAT_POINT { int32_t x, y; } PLAT_POINT;
typedef struct PLAT_SIZE { int32_t cx, cy; } PLAT_SIZE;
typedef struct PLAT_RECT { int32_t left, top, right, bottom; } PLAT_RECT; /* right, bottom excluded */

typedef struct PLAT_PALETTEENTRY { uint8_t red, green, blue, flags; } PLAT_PALETTEENTRY;

/* A device-independent bitmap is described by this 40-byte header followed by its colour table
 * (2, 16 or 256 entries of blue, green, red, reserved for 1, 4 and 8 bits; none for 24); its rows
 * are padded to 4 bytes and stored bottom-up (top-down when the height is negative). */
#pragma pack(push, 1)
typedef struct PLAT_BITMAPINFOHEADER {
  uint32_t size;
  int32_t width, height;
  uint16_t planes, bit_count;
  uint32_t compression, size_image;
  int32_t x_pels_per_meter, y_pels_per_meter;
  uint32_t clr_used, clr_important;
} PLAT_BITMAPINFOHEADER;
#pragma pack(pop)

/* What GetObject tells of a bitmap (device-dependent rows are padded to 2 bytes, top-down). */
typedef struct PLAT_BITMAP {
  int32_t type; /* 0 */
  int32_t width, height, width_bytes;
  uint16_t planes, bits_pixel;
  void* bits; /* always null: the bits are reached through GetDIBits */
} PLAT_BITMAP;

/* Escapes and their codes. */
#define PLAT_QUERYESCSUPPORT 8 /* in: the escape code (int32); 1 when supported */
#define PLAT_GETSCALINGFACTOR 14 /* out: a PLAT_POINT of left-shift counts */
#define PLAT_GETTECHNOLOGY 20 /* out: a zero-terminated name, e.g. "PostScript" */
#define PLAT_ESC_TECHNOLOGY 0x1 /* bits of PLAT_DEVICE_CONFIG.escapes */
#define PLAT_ESC_SCALING 0x2

/* Device capabilities. */
enum {
  PLAT_HORZRES = 8, PLAT_VERTRES = 10, PLAT_BITSPIXEL = 12, PLAT_PLANES = 14, PLAT_NUMCOLORS = 24,
  PLAT_RASTERCAPS = 38, PLAT_LOGPIXELSX = 88, PLAT_LOGPIXELSY = 90, PLAT_TECHNOLOGY = 2
};
/* PLAT_RASTERCAPS bits. */
#define PLAT_RC_BITBLT 0x0001
#define PLAT_RC_DI_BITMAP 0x0080
#define PLAT_RC_PALETTE 0x0100
#define PLAT_RC_STRETCHDIB 0x2000
/* PLAT_TECHNOLOGY values. */
#define PLAT_DT_RASDISPLAY 1
#define PLAT_DT_RASPRINTER 2

/* A device as the application configures it. Zero fields take the defaults: 24 bits, 1024 x 768
 * pixels, 96 dpi; num_colors 0 means "from the depth" (2, 16, 20 system colours, -1 above 8
 * bits). technology is answered by GETTECHNOLOGY only when escapes has PLAT_ESC_TECHNOLOGY;
 * GETSCALINGFACTOR answers `scaling` only with PLAT_ESC_SCALING. An 8-bit device is palette
 * based: it has a 256-entry system palette with 20 static colours. */
typedef struct PLAT_DEVICE_CONFIG {
  int32_t bits;
  int32_t width, height;
  int32_t dpi_x, dpi_y;
  int32_t num_colors;
  uint32_t escapes;
  const char* technology;
  PLAT_POINT scaling;
} PLAT_DEVICE_CONFIG;

/* The screen (GetDC of window 0). Reconfiguring it replaces its surface; DCs already open on it
 * keep the old device until they are released. Null restores the defaults. */
PLAT_API int plat_screen_configure(const PLAT_DEVICE_CONFIG* config);

/* Windows: a client area of the screen's depth, white at first. */
PLAT_API PLAT_HWND plat_window_create(int32_t width, int32_t height);
PLAT_API int plat_window_destroy(PLAT_HWND window);
PLAT_API PLAT_HWND plat_get_active_window(void);
PLAT_API PLAT_HWND plat_set_active_window(PLAT_HWND window); /* the previous one */
PLAT_API PLAT_HDC plat_get_dc(PLAT_HWND window);             /* 0: the screen */
PLAT_API int plat_release_dc(PLAT_HWND window, PLAT_HDC dc); /* 1, or 0 */

/* A memory device for drawing on: a memory DC with a new bitmap of width x height at `bits`
 * selected, on a device of that depth (8 bits: palette based). Delete it with
 * plat_delete_memory_device, which frees the DC, its bitmap and its device. */
PLAT_API PLAT_HDC plat_create_memory_device(int32_t bits, int32_t width, int32_t height);
PLAT_API PLAT_HDC plat_create_memory_device_ex(const PLAT_DEVICE_CONFIG* config);
PLAT_API int plat_delete_memory_device(PLAT_HDC dc);

/* Printers. A monochrome raster printer has 1-bit pages at `dpi` (0: 300) and writes page n
 * (from 1) to printf(output, n), a PBM file (output may hold one %d, with optional zero flag and
 * width, and "%%"; other patterns are refused); technology "Raster printer". A PostScript printer
 * rasterises its pages in colour (while reporting two colours, as printers that halftone
 * themselves do) and writes one DSC-conforming PostScript file to `output` with one colorimage
 * per page holding the part of the page that was drawn on. Page size: page_width x page_height
 * device pixels, 0 meaning US letter at the resolution. */
enum { PLAT_PRINTER_RASTER_MONO = 1, PLAT_PRINTER_POSTSCRIPT = 2 };
typedef struct PLAT_PRINTER_CONFIG {
  int32_t kind;
  int32_t dpi;
  int32_t page_width, page_height;
  const char* output;
  int32_t scaling_escape; /* non-zero: GETSCALINGFACTOR is supported and answers `scaling` */
  PLAT_POINT scaling;
} PLAT_PRINTER_CONFIG;
PLAT_API PLAT_HDC plat_create_printer(const PLAT_PRINTER_CONFIG* config);
/* Document and pages: each returns a positive value, or a value <= 0 on failure (an output file
 * that cannot be written included). Pages start white. Deleting the DC ends an open document. */
PLAT_API int plat_start_doc(PLAT_HDC dc, const char* title);
PLAT_API int plat_start_page(PLAT_HDC dc);
PLAT_API int plat_end_page(PLAT_HDC dc);
PLAT_API int plat_end_doc(PLAT_HDC dc);
PLAT_API int plat_printer_pages(PLAT_HDC dc); /* pages written so far, -1 when not a printer */

/* ---- Clipboard -----------------------------------------------------------------------------
 * One process-wide clipboard holding at most one object per format: a global memory block
 * with a packed DIB (header, colour table, rows) for PLAT_CF_DIB, a bitmap for PLAT_CF_BITMAP,
 * a palette for PLAT_CF_PALETTE. Other formats are refused. The clipboard owns what it holds:
 * the object handed to plat_set_clipboard_data is freed when it is replaced or emptied, and
 * plat_get_clipboard_data lends it (do not free it). No format is made from another: a bitmap
 * put there is not offered as a DIB, nor a DIB as a bitmap.
 *
 * Data is read and changed only while the clipboard is open. One window holds it open at a
 * time: opening fails while another window has it open (window 0 stands for the calling
 * program without a window), and opening again from the holder succeeds. A holder window that
 * has been destroyed no longer holds it. */
#define PLAT_CF_BITMAP 2
#define PLAT_CF_DIB 8
#define PLAT_CF_PALETTE 9

PLAT_API int plat_open_clipboard(PLAT_HWND window);   /* 1, or 0 (held elsewhere, not a window) */
PLAT_API int plat_close_clipboard(void);              /* 1, or 0 when it was not open */
PLAT_API PLAT_HWND plat_get_open_clipboard_window(void); /* the holder; 0 when closed */
PLAT_API int plat_empty_clipboard(void);              /* frees every format; 1, or 0 when not open */
/* Hands `data` to the clipboard (a block, bitmap or palette as the format asks; a bitmap must
 * not be selected in a DC). Returns data, or 0 when closed or the format or object is wrong;
 * then the caller keeps it. */
PLAT_API int32_t plat_set_clipboard_data(uint32_t format, int32_t data);
PLAT_API int32_t plat_get_clipboard_data(uint32_t format);        /* 0 when closed or absent */
PLAT_API int plat_is_clipboard_format_available(uint32_t format); /* 1 or 0; open or not */

/* Device contexts, objects, selection. */
PLAT_API PLAT_HDC plat_create_compatible_dc(PLAT_HDC dc); /* 0: the screen's; holds a 1 x 1 mono bitmap */
PLAT_API int plat_delete_dc(PLAT_HDC dc);                 /* 1, or 0 */
PLAT_API PLAT_HBITMAP plat_create_compatible_bitmap(PLAT_HDC dc, int32_t width, int32_t height);
PLAT_API PLAT_HBITMAP plat_create_bitmap(int32_t width, int32_t height, uint32_t planes,
                                         uint32_t bits_pixel, const void* bits);
/* A bitmap compatible with dc, initialised from the DIB when init is PLAT_CBM_INIT. */
#define PLAT_CBM_INIT 4
PLAT_API PLAT_HBITMAP plat_create_dib_bitmap(PLAT_HDC dc, const PLAT_BITMAPINFOHEADER* header,
                                             uint32_t init, const void* bits,
                                             const PLAT_BITMAPINFOHEADER* info, uint32_t usage);
PLAT_API PLAT_HBRUSH plat_create_solid_brush(PLAT_COLORREF colour);
enum { PLAT_WHITE_BRUSH = 0, PLAT_BLACK_BRUSH = 4, PLAT_DEFAULT_PALETTE = 15 };
PLAT_API PLAT_HGDIOBJ plat_get_stock_object(int32_t which);
/* Bitmaps (memory DCs only) and brushes; returns the previous object, or 0. */
PLAT_API PLAT_HGDIOBJ plat_select_object(PLAT_HDC dc, PLAT_HGDIOBJ object);
/* 1, or 0 (stock objects, unknown ids, a bitmap still selected in a DC). A palette still selected
 * in a DC is replaced there by the default palette first. */
PLAT_API int plat_delete_object(PLAT_HGDIOBJ object);
/* Fills a PLAT_BITMAP for a bitmap and returns its size; 0 for anything else. */
PLAT_API int plat_get_object(PLAT_HGDIOBJ object, int32_t size, void* out);

/* Palettes. SelectPalette returns the previous palette (a fresh DC has the stock default
 * palette, a real handle). RealizePalette maps the selected palette into the device's system
 * palette on 8-bit devices and returns the number of entries it set (0 elsewhere). */
PLAT_API PLAT_HPALETTE plat_create_palette(uint16_t version, uint32_t count, const PLAT_PALETTEENTRY* entries);
PLAT_API PLAT_HPALETTE plat_select_palette(PLAT_HDC dc, PLAT_HPALETTE palette, int background);
PLAT_API int plat_realize_palette(PLAT_HDC dc);
PLAT_API int plat_get_palette_entries(PLAT_HPALETTE palette, uint32_t start, uint32_t count,
                                      PLAT_PALETTEENTRY* out); /* entries copied; count 0: size */
PLAT_API int plat_get_system_palette_entries(PLAT_HDC dc, uint32_t start, uint32_t count,
                                             PLAT_PALETTEENTRY* out);

/* DC state and mapping. Mapping modes: logical x' = (x - window origin) * viewport extent /
 * window extent + viewport origin, likewise y. MM_TEXT is one logical unit per pixel; the
 * metric and English modes have y upwards and use the device's dpi; ISOTROPIC keeps equal scales
 * on both axes; ANISOTROPIC takes the extents as set. */
enum {
  PLAT_MM_TEXT = 1, PLAT_MM_LOMETRIC = 2, PLAT_MM_HIMETRIC = 3, PLAT_MM_LOENGLISH = 4,
  PLAT_MM_HIENGLISH = 5, PLAT_MM_TWIPS = 6, PLAT_MM_ISOTROPIC = 7, PLAT_MM_ANISOTROPIC = 8
};
PLAT_API int plat_save_dc(PLAT_HDC dc);                 /* the new save level, or 0 */
PLAT_API int plat_restore_dc(PLAT_HDC dc, int level);   /* level < 0: relative; 1, or 0 */
PLAT_API int plat_set_map_mode(PLAT_HDC dc, int mode);  /* the previous mode, or 0 */
PLAT_API int plat_get_map_mode(PLAT_HDC dc);
PLAT_API int plat_set_window_org_ex(PLAT_HDC dc, int32_t x, int32_t y, PLAT_POINT* previous);
PLAT_API int plat_set_viewport_org_ex(PLAT_HDC dc, int32_t x, int32_t y, PLAT_POINT* previous);
PLAT_API int plat_set_window_ext_ex(PLAT_HDC dc, int32_t cx, int32_t cy, PLAT_SIZE* previous);
PLAT_API int plat_set_viewport_ext_ex(PLAT_HDC dc, int32_t cx, int32_t cy, PLAT_SIZE* previous);
PLAT_API int plat_get_window_org_ex(PLAT_HDC dc, PLAT_POINT* out);
PLAT_API int plat_get_viewport_org_ex(PLAT_HDC dc, PLAT_POINT* out);
PLAT_API int plat_get_window_ext_ex(PLAT_HDC dc, PLAT_SIZE* out);
PLAT_API int plat_get_viewport_ext_ex(PLAT_HDC dc, PLAT_SIZE* out);
PLAT_API int plat_lp_to_dp(PLAT_HDC dc, PLAT_POINT* points, int count);
PLAT_API PLAT_COLORREF plat_set_text_color(PLAT_HDC dc, PLAT_COLORREF colour); /* previous */
PLAT_API PLAT_COLORREF plat_set_bk_color(PLAT_HDC dc, PLAT_COLORREF colour);   /* previous */

/* Capabilities and escapes. plat_escape returns > 0 when the device answers the escape, 0 when
 * it does not (out is then left untouched). */
PLAT_API int plat_get_device_caps(PLAT_HDC dc, int index);
PLAT_API int plat_escape(PLAT_HDC dc, int code, int in_size, const void* in, void* out);

/* Raster operations: rop >> 16 & 0xFF is the truth table; bit (P * 4 + S * 2 + D) is the result
 * for pattern (the selected brush), source and destination bits P, S and D. */
#define PLAT_SRCCOPY 0x00CC0020u
#define PLAT_SRCPAINT 0x00EE0086u
#define PLAT_SRCAND 0x008800C6u
#define PLAT_SRCINVERT 0x00660046u
#define PLAT_NOTSRCCOPY 0x00330008u
#define PLAT_DSTINVERT 0x00550009u
#define PLAT_PATCOPY 0x00F00021u
#define PLAT_PATINVERT 0x005A0049u
#define PLAT_BLACKNESS 0x00000042u
#define PLAT_WHITENESS 0x00FF0062u
#define PLAT_DIB_RGB_COLORS 0 /* the colour table holds blue, green, red, reserved */
#define PLAT_DIB_PAL_COLORS 1 /* the colour table holds 16-bit indices into the selected palette */

/* Draws the DIB's source rectangle (x from the left, y from the bottom row) stretched onto the
 * destination rectangle, nearest neighbour; opposite signs of the source and destination extents
 * mirror. Only the source rectangle's rows are read. Returns the source rows drawn, or
 * PLAT_GDI_ERROR. */
PLAT_API int plat_stretch_dib_bits(PLAT_HDC dc, int32_t x, int32_t y, int32_t width, int32_t height,
                                   int32_t src_x, int32_t src_y, int32_t src_width, int32_t src_height,
                                   const void* bits, const PLAT_BITMAPINFOHEADER* info, uint32_t usage,
                                   uint32_t rop);
/* Copies between two DCs' surfaces (src 0 for operations without a source). Mono source onto
 * colour: 0 becomes the destination's text colour, 1 its background colour; colour source onto
 * mono: 1 where the pixel is the source's background colour. 1, or 0. */
PLAT_API int plat_bit_blt(PLAT_HDC dc, int32_t x, int32_t y, int32_t width, int32_t height,
                          PLAT_HDC src, int32_t src_x, int32_t src_y, uint32_t rop);
PLAT_API int plat_pat_blt(PLAT_HDC dc, int32_t x, int32_t y, int32_t width, int32_t height, uint32_t rop);
/* Copies `lines` rows from row `start` (counted from the bottom) of the bitmap into bits as a
 * DIB of info->bit_count bits (1, 4, 8 or 24; 0 asks for the bitmap's own), filling the header
 * and its colour table (room for 256 entries): black and white for 1 bit, the 16 device colours
 * for 4, for 8 the palette selected in dc (the system palette when that is the default). With
 * bits null only the header and table are filled (16 and 32 bits allowed there). Returns the
 * rows copied (the bitmap's height for a query), or 0. */
PLAT_API int plat_get_dib_bits(PLAT_HDC dc, PLAT_HBITMAP bitmap, uint32_t start, uint32_t lines,
                               void* bits, PLAT_BITMAPINFOHEADER* info, uint32_t usage);

/* Fonts and text. Faces come from the system's font configuration: a face name maps to the
 * nearest installed face, metric-compatible substitutes included ("Courier New" gives a
 * monospace face of the same metrics), weight 600 and above asks for a bold face and a non-zero
 * italic for an italic one. Glyphs are drawn one bit per pixel, without anti-aliasing. Metrics,
 * in device pixels: a positive height is the cell height (ascent + descent), exactly; a
 * negative one the em height; 0 a cell of 16. A positive width is the average character width,
 * exactly (the face is scaled horizontally); 0 keeps the face's proportions. Escapement,
 * orientation, underline, strike-out, character set, precisions and pitch are accepted and
 * not used. Fonts are selected with plat_select_object and freed with plat_delete_object; a
 * DC without one draws with a 16-pixel monospace face. */
typedef struct PLAT_LOGFONT {
  int32_t height, width, escapement, orientation, weight;
  uint8_t italic, underline, strike_out, charset;
  uint8_t out_precision, clip_precision, quality, pitch_and_family;
  char face_name[32];
} PLAT_LOGFONT;
typedef struct PLAT_TEXTMETRIC {
  int32_t height, ascent, descent, ave_char_width, max_char_width, weight;
  uint8_t italic, pad[3];
  char face_name[64]; /* the family of the face actually used */
} PLAT_TEXTMETRIC;
PLAT_API PLAT_HFONT plat_create_font_indirect(const PLAT_LOGFONT* font); /* 0: no face */
PLAT_API int plat_get_text_metrics(PLAT_HDC dc, PLAT_TEXTMETRIC* out);  /* 1, or 0 */
/* The size of a single line of text (bytes are Latin-1 characters; no tab expansion). */
PLAT_API int plat_get_text_extent_point(PLAT_HDC dc, const char* text, int count, PLAT_SIZE* out);
/* The size with tabs expanded to stops: one stop value is the distance between stops in
 * pixels, several are the stops themselves; none gives stops every 8 average characters.
 * Returns height << 16 | width, or 0. */
PLAT_API uint32_t plat_get_tabbed_text_extent(PLAT_HDC dc, const char* text, int count, int stop_count,
                                              const int32_t* stops);
/* Text drawing flags: one line at the rectangle's top left; tabs expanded to stops every 8
 * average characters, or every (format >> 8 & 0xFF) with PLAT_DT_TABSTOP; clipped to the
 * rectangle unless PLAT_DT_NOCLIP. The text's box is filled with the background colour, the
 * glyphs drawn in the text colour. Returns the height of the text drawn, or 0. */
#define PLAT_DT_SINGLELINE 0x0020u
#define PLAT_DT_EXPANDTABS 0x0040u
#define PLAT_DT_TABSTOP 0x0080u
#define PLAT_DT_NOCLIP 0x0100u
PLAT_API int plat_draw_text(PLAT_HDC dc, const char* text, int count, PLAT_RECT* rect, uint32_t format);

/* Reading back what a device shows. */
PLAT_API PLAT_COLORREF plat_get_pixel(PLAT_HDC dc, int32_t x, int32_t y); /* device pixels */
PLAT_API int64_t plat_get_pixel_value(PLAT_HDC dc, int32_t x, int32_t y); /* -1 outside */
PLAT_API int plat_surface_size(PLAT_HDC dc, int32_t* width, int32_t* height, int32_t* bits);
/* Writes the DC's surface as a 24-bit BMP file; 0, or -1. */
PLAT_API int plat_save_surface_bmp(PLAT_HDC dc, const char* path);

/* ---- Modules and the system directory ------------------------------------------------------
 * Shared objects loaded by path (dlopen, every symbol bound at load). A module may use the
 * functions of this header without linking the layer: they bind to the copy in the process.
 * The system directory is where system components (the scanner source manager) are looked for:
 * the one set with plat_set_system_directory, else IMGKIT_SYSTEM_DIR when set and non-empty,
 * else the directory fixed when the layer was built (<libdir>/imgkit). */
typedef int32_t PLAT_HMODULE;
/* Copies at most size - 1 characters and a terminating zero; returns the full length. */
PLAT_API size_t plat_system_directory(char* buffer, size_t size);
PLAT_API int plat_set_system_directory(const char* path); /* null or "": back to the default */
PLAT_API PLAT_HMODULE plat_load_module(const char* path);  /* 0 on failure */
PLAT_API void* plat_module_entry(PLAT_HMODULE module, const char* name); /* null when absent */
PLAT_API int plat_free_module(PLAT_HMODULE module);        /* 1, or 0 for an unknown handle */

/* ---- The thread's message queue ------------------------------------------------------------
 * Each thread has a queue of its own, posted to by that thread. plat_get_message takes the
 * first message that passes the filters (window 0: any; first = last = 0: any number): 1, 0
 * for a quit message, -1 when none is queued (no one else could post one: waiting would never
 * end). Dispatching hands a message to its window's procedure (below). */
#define PLAT_WM_QUIT 0x0012u
#define PLAT_WM_USER 0x0400u
#define PLAT_PM_NOREMOVE 0x0000u
#define PLAT_PM_REMOVE 0x0001u
typedef struct PLAT_MSG {
  PLAT_HWND window;
  uint32_t message;
  uintptr_t wparam;
  intptr_t lparam;
  uint32_t time; /* order of posting */
} PLAT_MSG;
PLAT_API int plat_post_message(PLAT_HWND window, uint32_t message, uintptr_t wparam, intptr_t lparam);
PLAT_API void plat_post_quit_message(int exit_code); /* wparam carries the code */
PLAT_API int plat_get_message(PLAT_MSG* out, PLAT_HWND window, uint32_t first, uint32_t last);
PLAT_API int plat_peek_message(PLAT_MSG* out, PLAT_HWND window, uint32_t first, uint32_t last,
                               uint32_t remove); /* 1 when one was found */
PLAT_API int plat_translate_message(const PLAT_MSG* message);
PLAT_API intptr_t plat_dispatch_message(const PLAT_MSG* message);
PLAT_API int plat_pending_messages(void);


/* ---- Windows: scroll bars, painting, scrolling and messages ------------------------------
 * A window has an outer size, style bits and a client area of the screen's depth inside it.
 * Each standard scroll bar (horizontal, vertical) has a range, a position and a visibility; a
 * visible bar takes PLAT_SCROLLBAR_SIZE pixels of the outer size from the client area, and the
 * style bits PLAT_WS_HSCROLL / PLAT_WS_VSCROLL say which bars show. Whenever the client size
 * changes the window procedure receives PLAT_WM_SIZE (lparam: height << 16 | width) at once,
 * before the call that changed it returns. A client size may be 0 (a minimised window): its DCs
 * then draw nothing.
 *
 * The update region is kept as one rectangle, the bounding box of everything invalidated; it is
 * emptied by plat_begin_paint (or plat_validate_rect). */
#define PLAT_WS_HSCROLL 0x00100000u
#define PLAT_WS_VSCROLL 0x00200000u
#define PLAT_SCROLLBAR_SIZE 16
enum { PLAT_SB_HORZ = 0, PLAT_SB_VERT = 1, PLAT_SB_BOTH = 3 };
/* Scroll requests: the low 16 bits of a scroll message's wparam (SB_THUMBTRACK: the position in
 * the high 16 bits). */
enum {
  PLAT_SB_LINEUP = 0, PLAT_SB_LINEDOWN = 1, PLAT_SB_PAGEUP = 2, PLAT_SB_PAGEDOWN = 3,
  PLAT_SB_THUMBPOSITION = 4, PLAT_SB_THUMBTRACK = 5, PLAT_SB_TOP = 6, PLAT_SB_BOTTOM = 7, PLAT_SB_ENDSCROLL = 8
};
enum {
  PLAT_WM_NULL = 0x0000, PLAT_WM_SIZE = 0x0005, PLAT_WM_PAINT = 0x000F, PLAT_WM_CLOSE = 0x0010,
  PLAT_WM_KEYDOWN = 0x0100, PLAT_WM_CHAR = 0x0102, PLAT_WM_HSCROLL = 0x0114, PLAT_WM_VSCROLL = 0x0115,
  PLAT_WM_MOUSEMOVE = 0x0200, PLAT_WM_LBUTTONDOWN = 0x0201, PLAT_WM_LBUTTONUP = 0x0202,
  PLAT_WM_MOUSEWHEEL = 0x020A
};
/* plat_get_window_long / plat_set_window_long indices; the _ptr forms are pointer-wide. */
enum { PLAT_GWL_STYLE = -16, PLAT_GWLP_WNDPROC = -4, PLAT_GWLP_USERDATA = -21 };

typedef uintptr_t PLAT_WPARAM;
typedef intptr_t PLAT_LPARAM;
typedef intptr_t PLAT_LRESULT;
typedef PLAT_LRESULT (*PLAT_WNDPROC)(PLAT_HWND window, uint32_t message, PLAT_WPARAM wparam, PLAT_LPARAM lparam);
typedef struct PLAT_PAINTSTRUCT {
  PLAT_HDC dc;
  int32_t erase;   /* non-zero when the background still had to be erased */
  PLAT_RECT paint; /* the update region's bounding box, client coordinates */
} PLAT_PAINTSTRUCT;

/* A window of width x height outer pixels with the given style and procedure (null: the
 * default procedure). The bars the style names show, with range 0..0. */
PLAT_API PLAT_HWND plat_create_window(uint32_t style, int32_t width, int32_t height, PLAT_WNDPROC proc);
/* Changes the outer size (0 is allowed); the client area keeps its pixels at the top left. */
PLAT_API int plat_set_window_size(PLAT_HWND window, int32_t width, int32_t height); /* 1, or 0 */
PLAT_API int plat_get_client_rect(PLAT_HWND window, PLAT_RECT* out);               /* 1, or 0 */
PLAT_API int32_t plat_get_window_long(PLAT_HWND window, int index);  /* style; 0 for unknown */
PLAT_API int32_t plat_set_window_long(PLAT_HWND window, int index, int32_t value); /* previous */
PLAT_API intptr_t plat_get_window_long_ptr(PLAT_HWND window, int index);
PLAT_API intptr_t plat_set_window_long_ptr(PLAT_HWND window, int index, intptr_t value); /* previous */

/* Scroll bars. A range with min >= max hides the bar, any other shows it. Positions are kept
 * inside the range. redraw is accepted and has no visible effect: the bars are not drawn. */
PLAT_API int plat_set_scroll_range(PLAT_HWND window, int bar, int32_t min, int32_t max, int redraw);
PLAT_API int plat_get_scroll_range(PLAT_HWND window, int bar, int32_t* min, int32_t* max);
PLAT_API int32_t plat_set_scroll_pos(PLAT_HWND window, int bar, int32_t pos, int redraw); /* previous */
PLAT_API int32_t plat_get_scroll_pos(PLAT_HWND window, int bar);
PLAT_API int plat_show_scroll_bar(PLAT_HWND window, int bar, int show);

/* Update region and painting. A null rectangle means the whole client area. */
PLAT_API int plat_invalidate_rect(PLAT_HWND window, const PLAT_RECT* rect, int erase);
PLAT_API int plat_validate_rect(PLAT_HWND window, const PLAT_RECT* rect);
PLAT_API int plat_get_update_rect(PLAT_HWND window, PLAT_RECT* out); /* 1 when not empty */
/* A DC on the client area with the update region's box in paint; the box is filled white first
 * when it was invalidated with erase. The region is empty afterwards. plat_end_paint releases
 * the DC. */
PLAT_API PLAT_HDC plat_begin_paint(PLAT_HWND window, PLAT_PAINTSTRUCT* paint);
PLAT_API int plat_end_paint(PLAT_HWND window, const PLAT_PAINTSTRUCT* paint);
/* Moves the client pixels inside `scroll` (null: all) by dx, dy; pixels moved outside `clip`
 * (null: the client area) are dropped, and the strip left behind joins the update region, to
 * be erased. An update region inside the scrolled area moves with it. */
PLAT_API int plat_scroll_window(PLAT_HWND window, int32_t dx, int32_t dy, const PLAT_RECT* scroll,
                                const PLAT_RECT* clip);
/* Sends PLAT_WM_PAINT at once when the update region is not empty. */
PLAT_API int plat_update_window(PLAT_HWND window);
/* Copies the client area's pixels, top row first, as 0x00RRGGBB values (the colours the
 * surface shows at its depth). Returns the pixels copied, or -1 when count is too small. */
PLAT_API long plat_get_client_pixels(PLAT_HWND window, uint32_t* out, size_t count);

/* Window procedures. plat_dispatch_message hands a message to its window's procedure (a message
 * for no window, or for a window without one, goes to the default procedure, which paints
 * nothing: it empties the update region on PLAT_WM_PAINT, and answers 0). */
PLAT_API PLAT_LRESULT plat_def_window_proc(PLAT_HWND window, uint32_t message, PLAT_WPARAM wparam,
                                           PLAT_LPARAM lparam);
PLAT_API PLAT_LRESULT plat_send_message(PLAT_HWND window, uint32_t message, PLAT_WPARAM wparam,
                                        PLAT_LPARAM lparam); /* 0 for unknown windows */
/* Paint messages are not queued: when no queued message passes the filters, plat_get_message
 * and plat_peek_message make PLAT_WM_PAINT for a window whose update region is not empty, once
 * per change of the region (a loop that only drains the queue cannot spin on a window it never
 * paints). When even that finds nothing, plat_get_message asks the message source, if one is
 * set, before it answers -1. */
/* Where plat_get_message waits for input, such as a display connection: called when the queue
 * is empty; it should post what arrives (or wait a while) and return 0 or more, or a negative
 * value to end the wait (plat_get_message then returns -1). Null removes it. */
typedef int (*PLAT_MESSAGE_SOURCE)(void* context);
PLAT_API void plat_set_message_source(PLAT_MESSAGE_SOURCE source, void* context);

#ifdef __cplusplus
}
#endif

#endif
