/* The public headers compile as C and the shared library works through them alone. */
#include <stdio.h>
#include <string.h>

#include "imgkit.h"
#include "imgkit_platform.h"

static int failures;
/* A failed check is printed and counted but does not stop the run, so later steps still execute. */
#define CHECK(cond)                                              \
  do {                                                           \
    if (!(cond)) {                                               \
      fprintf(stderr, "%s:%d: %s\n", __FILE__, __LINE__, #cond); \
      ++failures;                                                \
    }                                                            \
  } while (0)

int main(void) {
  int32_t major = 0, minor = 0;
  CHECK(IMG_kor_version(&major, &minor) == 0 && major == 5 && minor == 0);
  CHECK(sizeof(IMG_BITMAPINFOHEADER) == 40 && sizeof(IMG_IMAGEHEADER) == 1064);

  /* A packed 2 x 2 8-bit DIB adopted as a handle. */
  PLAT_HGLOBAL mem = plat_global_alloc(40 + 1024 + 8);
  /* The block holds a 40-byte header, 256 palette entries of four bytes, and two rows of two
     pixels, each padded to four bytes. */
  unsigned char* dib = (unsigned char*)plat_global_lock(mem);
  IMG_BITMAPINFOHEADER* h = (IMG_BITMAPINFOHEADER*)dib;
  h->biSize = 40;
  h->biWidth = 2;
  h->biHeight = 2;
  h->biPlanes = 1;
  h->biBitCount = 8;
  int handle = IMG_create_handle_keep(dib);
  CHECK(handle >= 0);
  int32_t w, ht, bits;
  /* The handle was made from the locked pointer, yet the call must give back the global memory
     handle that owns it. */
  CHECK(IMG_bitmap_info(handle, &w, &ht, &bits) == mem && w == 2 && ht == 2 && bits == 8);
  CHECK(IMG_set_croprect(handle, 0, 0, 1, 1) == 0);
  CHECK(IMG_delete_bitmap_keep(handle) == 0);
  /* The block is still the test's own after the delete, so it is unlocked and freed here. */
  plat_global_unlock(mem);
  plat_global_free(mem);

  static const unsigned char gif[10] = {'G', 'I', 'F', '8', '9', 'a', 1, 0, 1, 0};
  CHECK(IMGLOW_get_filetype_mem_len(gif, sizeof gif) == IMG_TYPE_GIF);
  CHECK(IMGLOW_set_auto_detect(IMG_TYPE_TEXT) == 0);
  CHECK(IMGLOW_unset_auto_detect(IMG_TYPE_TEXT) == 1);
  CHECK(IMG_decompress_bitmap("") == IMG_ERR_OPEN);
  /* The count is reduced to 0 or 1, as an exit status may keep only its low eight bits. */
  return failures ? 1 : 0;
}
