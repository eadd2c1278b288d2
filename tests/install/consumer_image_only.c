/* A program that calls the image library alone: linked with --as-needed, it does not name the
 * platform layer itself, which the image library must then find on its own. */
#include <imgkit.h>
#include <stdio.h>

int main(void) {
  int32_t major = 0, minor = 0;
  if (IMG_kor_version(&major, &minor) != 0 || major != 5) return 1;
  printf("imgkit %d.%d alone\n", (int)major, (int)minor);
  return 0;
}
