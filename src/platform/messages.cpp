// Messages: the window procedures, sending, the per-thread queue and the message loop.
#include <deque>

#include "platform/gdi_internal.h"

namespace plat {
namespace {

struct MessageQueue {
  std::deque<PLAT_MSG> posted;
  bool quit = false;
  int quit_code = 0;
  PLAT_MESSAGE_SOURCE source = nullptr;
  void* source_context = nullptr;
};

MessageQueue& queue() {
  thread_local MessageQueue q;
  return q;
}

bool matches(const PLAT_MSG& m, PLAT_HWND filter) { return filter == 0 || m.window == filter; }

// The next message in loop order, taken off the queue when `remove` is set.
bool next_message(PLAT_MSG* out, PLAT_HWND filter, bool remove) {
  MessageQueue& q = queue();
  for (auto it = q.posted.begin(); it != q.posted.end(); ++it) {
    if (!matches(*it, filter)) continue;
    *out = *it;
    if (remove) q.posted.erase(it);
    return true;
  }
  if (q.quit) {
    *out = PLAT_MSG{0, PLAT_WM_QUIT, static_cast<PLAT_WPARAM>(q.quit_code), 0};
    if (remove) q.quit = false;
    return true;
  }
  // Paint messages are made, not queued: one for each window that needs painting, until it
  // paints (a procedure that never validates is asked again, as it should be).
  for (auto& [id, w] : gdi().windows.items) {
    if (filter != 0 && id != filter) continue;
    if (w->update.right > w->update.left && w->update.bottom > w->update.top) {
      *out = PLAT_MSG{id, PLAT_WM_PAINT, 0, 0};
      return true;
    }
  }
  return false;
}

}  // namespace
}  // namespace plat

using namespace plat;

PLAT_EXPORT PLAT_LRESULT plat_def_window_proc(PLAT_HWND window, uint32_t message, PLAT_WPARAM, PLAT_LPARAM) {
  if (message == PLAT_WM_PAINT) {
    PLAT_PAINTSTRUCT ps;
    if (plat_begin_paint(window, &ps)) plat_end_paint(window, &ps);
  }
  return 0;
}

PLAT_EXPORT PLAT_LRESULT plat_send_message(PLAT_HWND window, uint32_t message, PLAT_WPARAM wparam,
                                           PLAT_LPARAM lparam) {
  Window* w = gdi().windows.find(window);
  if (!w) return 0;
  PLAT_WNDPROC proc = w->proc ? w->proc : &plat_def_window_proc;
  return proc(window, message, wparam, lparam);
}

PLAT_EXPORT int plat_post_message(PLAT_HWND window, uint32_t message, PLAT_WPARAM wparam, PLAT_LPARAM lparam) {
  if (window != 0 && !gdi().windows.find(window)) return 0;
  MessageQueue& q = queue();
  // A bound keeps a runaway poster from taking all memory, as real queues are bounded too.
  if (q.posted.size() >= 10000) return 0;
  q.posted.push_back(PLAT_MSG{window, message, wparam, lparam});
  return 1;
}

PLAT_EXPORT void plat_post_quit_message(int exit_code) {
  queue().quit = true;
  queue().quit_code = exit_code;
}

PLAT_EXPORT int plat_peek_message(PLAT_MSG* out, PLAT_HWND window, int remove) {
  if (!out) return 0;
  return next_message(out, window, remove != 0) ? 1 : 0;
}

PLAT_EXPORT int plat_get_message(PLAT_MSG* out, PLAT_HWND window) {
  if (!out) return -1;
  for (;;) {
    if (next_message(out, window, true)) return out->message == PLAT_WM_QUIT ? 0 : 1;
    MessageQueue& q = queue();
    if (!q.source || q.source(q.source_context) < 0) return -1;
  }
}

PLAT_EXPORT PLAT_LRESULT plat_dispatch_message(const PLAT_MSG* msg) {
  if (!msg || msg->window == 0) return 0;
  return plat_send_message(msg->window, msg->message, msg->wparam, msg->lparam);
}

PLAT_EXPORT void plat_set_message_source(PLAT_MESSAGE_SOURCE source, void* context) {
  queue().source = source;
  queue().source_context = context;
}
