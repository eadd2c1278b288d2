// Puts the input on the clipboard as a DIB, exactly as long as the input, and saves it: nothing
// may read outside the block or fault, and the clipboard must end closed with its block
// unlocked. The file goes to /dev/null, written in place.
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "imgkit.h"
#include "imgkit_platform.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  long blocks = plat_global_live_blocks();
  PLAT_HGLOBAL block = plat_global_alloc(size);
  std::memcpy(plat_global_lock(block), data, size);
  plat_global_unlock(block);
  if (!plat_open_clipboard(0)) std::abort();
  plat_empty_clipboard();
  plat_set_clipboard_data(PLAT_CF_DIB, block);
  plat_close_clipboard();

  IMG_save_clipboard("/dev/null", 0);

  if (!plat_open_clipboard(0) || plat_global_lock_count(block) != 0) std::abort();
  plat_empty_clipboard();
  plat_close_clipboard();
  if (plat_global_live_blocks() != blocks) std::abort();
  return 0;
}
