// The thread's message queue: post, get, peek, translate and dispatch.
//
// Each thread has its own queue and only that thread posts to it (sources and the library run
// on the caller's thread). A thread that waits on an empty queue with nothing that could ever
// fill it would wait for ever, so getting from an empty queue is an error here, not a wait.
#include <cstdint>
#include <deque>

#include "imgkit_platform.h"

namespace {

struct Queue {
  std::deque<PLAT_MSG> messages;
  uint32_t clock = 0;
};

Queue& queue() {
  thread_local Queue q;
  return q;
}

bool matches(const PLAT_MSG& m, PLAT_HWND window, uint32_t first, uint32_t last) {
  // A quit message belongs to the thread, not to a window, and passes every window filter.
  if (window != 0 && m.window != window && m.message != PLAT_WM_QUIT) return false;
  if (first == 0 && last == 0) return true;
  return m.message >= first && m.message <= last;
}

}  // namespace

extern "C" {

PLAT_API int plat_post_message(PLAT_HWND window, uint32_t message, uintptr_t wparam, intptr_t lparam) {
  Queue& q = queue();
  try {
    q.messages.push_back(PLAT_MSG{window, message, wparam, lparam, ++q.clock});
  } catch (...) {
    return 0;
  }
  return 1;
}

PLAT_API void plat_post_quit_message(int exit_code) {
  plat_post_message(0, PLAT_WM_QUIT, static_cast<uintptr_t>(static_cast<intptr_t>(exit_code)), 0);
}

PLAT_API int plat_peek_message(PLAT_MSG* out, PLAT_HWND window, uint32_t first, uint32_t last,
                               uint32_t remove) {
  Queue& q = queue();
  for (auto it = q.messages.begin(); it != q.messages.end(); ++it) {
    if (!matches(*it, window, first, last)) continue;
    if (out) *out = *it;
    if (remove & PLAT_PM_REMOVE) q.messages.erase(it);
    return 1;
  }
  return 0;
}

PLAT_API int plat_get_message(PLAT_MSG* out, PLAT_HWND window, uint32_t first, uint32_t last) {
  if (!out) return -1;
  if (!plat_peek_message(out, window, first, last, PLAT_PM_REMOVE)) return -1;
  return out->message == PLAT_WM_QUIT ? 0 : 1;
}

PLAT_API int plat_translate_message(const PLAT_MSG* message) {
  // No keyboard here: there are no key messages to turn into characters.
  (void)message;
  return 0;
}

PLAT_API intptr_t plat_dispatch_message(const PLAT_MSG* message) {
  // Windows of this layer have no procedures of their own: a message sent to one is consumed.
  (void)message;
  return 0;
}

PLAT_API int plat_pending_messages(void) { return static_cast<int>(queue().messages.size()); }

}  // extern "C"
