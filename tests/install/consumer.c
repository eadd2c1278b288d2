/* A program of a library user's own, built against an installed prefix. */
#include <imgkit.h>
#include <imgkit_platform.h>
#include <imgkit_pixels.h>
#include <stdio.h>
#include <string.h>

int main(void) {
  int32_t major = 0, minor = 0;
  static const unsigned char gif[10] = {'G', 'I', 'F', '8', '9', 'a', 1, 0, 1, 0};
  if (IMG_kor_version(&major, &minor) != 0 || major != 5) return 1;
  if (IMGLOW_get_filetype_mem_len(gif, sizeof gif) != IMG_TYPE_GIF) return 2;
  if (strcmp(IMG_error_string(IMG_ERR_READ), "file ends too soon") != 0) return 3;
  /* The platform layer comes with the link line too. */
  PLAT_HGLOBAL block = plat_global_alloc(16);
  if (!block) return 4;
  plat_global_free(block);
  /* The pixel view, in C: a 2 x 2 PBM, black at the top left and bottom right. */
  static const unsigned char pbm[] = {'P', '4', '\n', '2', ' ', '2', '\n', 0x80, 0x40};
  int h = IMG_decompress_bitmap_mem_len(pbm, sizeof pbm, 0);
  IMG_PIXELS view;
  if (h < 0 || IMG_pixels_open(h, &view) != 0) return 5;
  if (IMG_pixels_rgb(&view, 0, 0) != 0 || IMG_pixels_rgb(&view, 1, 0) != 0xFFFFFF || IMG_pixels_rgb(&view, 1, 1) != 0)
    return 6;
  IMG_pixels_close(&view);
  IMG_delete_bitmap(h);
  printf("imgkit %d.%d from the installed prefix\n", (int)major, (int)minor);
  return 0;
}
