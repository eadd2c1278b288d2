// The thread's message queue: post, get, peek, translate and dispatch, the paint messages of
// windows that need painting, window procedures, and the source a waiting loop reads from.
//
// Each thread has its own queue and only that thread posts to it (sources and the library run
// on the caller's thread). A thread that waits on an empty queue with nothing that could ever
// fill it would wait for ever, so getting from an empty queue is an error here, not a wait,
// unless a message source (a display connection, say) says that more can come.
#include <cstdint>
#include <deque>

#include "platform/gdi_internal.h"

namespace {

struct Queue {
  std::deque<PLAT_MSG> messages;
  uint32_t clock = 0;
  PLAT_MESSAGE_SOURCE source = nullptr;
  void* source_context = nullptr;
};

Queue& queue() {
  thread_local Queue q;
  return q;
}

bool in_range(uint32_t message, uint32_t first, uint32_t last) {
  return (first == 0 && last == 0) || (message >= first && message <= last);
}

bool matches(const PLAT_MSG& m, PLAT_HWND window, uint32_t first, uint32_t last) {
  // A quit message belongs to the thread, not to a window, and passes every window filter.
  if (window != 0 && m.window != window && m.message != PLAT_WM_QUIT) return false;
  return in_range(m.message, first, last);
}

// A paint message for the first window that needs painting and has not been told so since its
// region last changed. Taking it off (remove) counts as telling.
bool paint_message(PLAT_MSG* out, PLAT_HWND window, uint32_t first, uint32_t last, bool remove) {
  if (!in_range(PLAT_WM_PAINT, first, last)) return false;
  for (auto& [id, w] : plat::gdi().windows.items) {
    if (window != 0 && id != window) continue;
    if (w->paint_told || w->update.right <= w->update.left || w->update.bottom <= w->update.top) continue;
    if (out) *out = PLAT_MSG{id, PLAT_WM_PAINT, 0, 0, queue().clock};
    if (remove) w->paint_told = true;
    return true;
  }
  return false;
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
  return paint_message(out, window, first, last, (remove & PLAT_PM_REMOVE) != 0) ? 1 : 0;
}

PLAT_API int plat_get_message(PLAT_MSG* out, PLAT_HWND window, uint32_t first, uint32_t last) {
  if (!out) return -1;
  for (;;) {
    if (plat_peek_message(out, window, first, last, PLAT_PM_REMOVE)) return out->message == PLAT_WM_QUIT ? 0 : 1;
    Queue& q = queue();
    if (!q.source || q.source(q.source_context) < 0) return -1;
  }
}

PLAT_API int plat_translate_message(const PLAT_MSG* message) {
  // Key messages carry their key already: there is nothing to turn into characters.
  (void)message;
  return 0;
}

PLAT_API intptr_t plat_dispatch_message(const PLAT_MSG* message) {
  if (!message || message->window == 0) return 0;
  return plat_send_message(message->window, message->message, message->wparam, message->lparam);
}

PLAT_API int plat_pending_messages(void) { return static_cast<int>(queue().messages.size()); }

PLAT_API PLAT_LRESULT plat_def_window_proc(PLAT_HWND window, uint32_t message, PLAT_WPARAM, PLAT_LPARAM) {
  if (message == PLAT_WM_PAINT) {
    PLAT_PAINTSTRUCT ps;
    if (plat_begin_paint(window, &ps)) plat_end_paint(window, &ps);
  }
  return 0;
}

PLAT_API PLAT_LRESULT plat_send_message(PLAT_HWND window, uint32_t message, PLAT_WPARAM wparam,
                                        PLAT_LPARAM lparam) {
  plat::Window* w = plat::gdi().windows.find(window);
  if (!w) return 0;
  PLAT_WNDPROC proc = w->proc ? w->proc : &plat_def_window_proc;
  return proc(window, message, wparam, lparam);
}

PLAT_API void plat_set_message_source(PLAT_MESSAGE_SOURCE source, void* context) {
  queue().source = source;
  queue().source_context = context;
}

}  // extern "C"
