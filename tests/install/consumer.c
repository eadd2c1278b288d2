/* A program of a library user's own, built against an installed prefix. */
#include <imgkit.h>
#include <imgkit_platform.h>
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
  printf("imgkit %d.%d from the installed prefix\n", (int)major, (int)minor);
  return 0;
}
