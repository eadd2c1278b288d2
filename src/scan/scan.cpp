// Acquisition from scanners through the source manager: selecting a source, the settings sent
// to it, the message loop that waits for its transfers, and the transfers into bitmap handles
// or page files.
//
// The manager is a shared object in the platform's system directory; every request is a
// triplet sent to its one entry. Whatever way a transfer ends (done, cancelled, refused, a
// source that goes on announcing pages it cannot deliver), the source is disabled and closed
// and the manager closed, so the message loop always has an end.
#include "scan/scan.h"

#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>

#include <sys/stat.h>
#include <unistd.h>

#include "core/c_api.h"
#include "core/errors.h"
#include "core/format_table.h"
#include "imgkit.h"
#include "imgkit_platform.h"

using namespace imgkit;
using namespace twain;

namespace {

constexpr int kErrSource = IMG_ERR_SCAN_SOURCE;
constexpr int kErrManager = IMG_ERR_SCAN_MANAGER;
// Global memory handles below this are never blocks: a source that hands one back is broken.
constexpr TW_UINT32 kFirstValidHandle = 32;

struct ScanState {
  TW_IDENTITY app{};
  TW_IDENTITY source{};
  TW_HANDLE parent = 0;
  ScanSettings settings;
  bool manager_open = false;
  bool source_open = false;
  PLAT_HMODULE module = 0;
  DsmEntry entry = nullptr;
};

ScanState& state() {
  static ScanState s;
  return s;
}

void copy_text(TW_STR32& field, const char* text) {
  std::memset(field, 0, sizeof field);
  std::strncpy(field, text, sizeof field - 2);
}

void fill_app_identity(TW_IDENTITY& id) {
  std::memset(&id, 0, sizeof id);
  id.Id = 0;
  id.Version.MajorNum = 1;
  id.Version.MinorNum = 0;
  id.Version.Language = 13;
  id.Version.Country = 1;
  copy_text(id.Version.Info, "Tarvelin vers 4.0");
  id.ProtocolMajor = 1;
  id.ProtocolMinor = 0;
  id.SupportedGroups = DG_SUPPORTED;
  copy_text(id.Manufacturer, "Tarvelin");
  copy_text(id.ProductFamily, "Tarvelin DLL");
  copy_text(id.ProductName, "Application");
}

TW_UINT16 send(TW_IDENTITY* dest, TW_UINT32 group, TW_UINT16 dat, TW_UINT16 msg, void* data) {
  ScanState& s = state();
  if (!s.entry) return TWRC_FAILURE;
  return s.entry(&s.app, dest, group, dat, msg, data);
}

TW_UINT16 send_source(TW_UINT32 group, TW_UINT16 dat, TW_UINT16 msg, void* data) {
  return send(&state().source, group, dat, msg, data);
}

void unload_manager() {
  ScanState& s = state();
  if (s.module) plat_free_module(s.module);
  s.module = 0;
  s.entry = nullptr;
}

int open_manager() {
  ScanState& s = state();
  if (s.manager_open) return 0;
  fill_app_identity(s.app);
  char dir[kScanNameLimit];
  size_t length = plat_system_directory(dir, sizeof dir);
  if (length == 0 || length >= sizeof dir) return kErrManager;
  std::string path = std::string(dir) + "/" + kManagerFile;
  int probe = plat_file_open(path.c_str(), PLAT_OF_READ);
  if (probe < 0) return kErrManager;
  plat_file_close(probe);
  s.module = plat_load_module(path.c_str());
  if (!s.module) return kErrManager;
  s.entry = reinterpret_cast<DsmEntry>(plat_module_entry(s.module, "DSM_ENTRY"));
  if (!s.entry) {
    unload_manager();
    return kErrManager;
  }
  if (send(nullptr, DG_CONTROL, DAT_PARENT, MSG_OPENDSM, &s.parent) != TWRC_SUCCESS) {
    s.manager_open = false;
    unload_manager();
    return kErrSource;
  }
  s.manager_open = true;
  return 0;
}

void close_manager() {
  ScanState& s = state();
  if (!s.manager_open) return;
  send(nullptr, DG_CONTROL, DAT_PARENT, MSG_CLOSEDSM, &s.parent);
  s.manager_open = false;
  unload_manager();
}

// Disable, close, close: each step only when what it undoes is open.
void close_all() {
  ScanState& s = state();
  if (s.source_open) {
    TW_USERINTERFACE ui{};
    ui.ShowUI = 0;
    ui.hParent = s.parent;
    send_source(DG_CONTROL, DAT_USERINTERFACE, MSG_DISABLEDS, &ui);
    send(nullptr, DG_CONTROL, DAT_IDENTITY, MSG_CLOSEDS, &s.source);
    s.source_open = false;
  }
  close_manager();
}

// One capability as a one-value container of 16-bit items; the answer is not examined.
void set_capability(TW_UINT16 cap, TW_UINT32 value) {
  PLAT_HGLOBAL container = plat_global_alloc(sizeof(TW_ONEVALUE));
  if (!container) return;
  if (auto* one = static_cast<TW_ONEVALUE*>(plat_global_lock(container))) {
    one->ItemType = TWTY_UINT16;
    one->Item = value;
    plat_global_unlock(container);
    TW_CAPABILITY capability{};
    capability.Cap = cap;
    capability.ConType = TWON_ONEVALUE;
    capability.hContainer = static_cast<TW_HANDLE>(container);
    send_source(DG_CONTROL, DAT_CAPABILITY, MSG_SET, &capability);
  }
  plat_global_free(container);
}

void send_settings() {
  const ScanSettings& c = state().settings;
  TW_UINT32 pixel_type = c.bits == 24 ? TWPT_RGB : c.bits == 8 ? TWPT_GRAY : TWPT_BW;
  set_capability(ICAP_PIXELTYPE, pixel_type);
  set_capability(ICAP_BITDEPTH, c.bits);
  set_capability(ICAP_UNITS, TWUN_INCHES);
  set_capability(ICAP_XRESOLUTION, c.x_resolution);
  set_capability(ICAP_YRESOLUTION, c.y_resolution);
  TW_IMAGELAYOUT layout{};
  layout.Frame.Left = scan_fix32(c.left);
  layout.Frame.Top = scan_fix32(c.top);
  layout.Frame.Right = scan_fix32(c.right);
  layout.Frame.Bottom = scan_fix32(c.bottom);
  send_source(DG_IMAGE, DAT_IMAGELAYOUT, MSG_SET, &layout);
}

// Opens the manager and the default source, sends the settings and enables the source.
int prepare(int32_t parent, int32_t show, bool batch) {
  ScanState& s = state();
  s.parent = static_cast<TW_HANDLE>(parent);
  int r = open_manager();
  if (r != 0) return r;
  if (!s.source_open) {
    // The manager opens its default source for an identity without id or product name.
    s.source.Id = 0;
    s.source.ProductName[0] = '\0';
    if (send(nullptr, DG_CONTROL, DAT_IDENTITY, MSG_OPENDS, &s.source) != TWRC_SUCCESS) {
      close_manager();
      return kErrSource;
    }
    s.source_open = true;
  }
  if (show == 0) send_settings();
  set_capability(CAP_FEEDERENABLED, batch ? 1 : 0);
  set_capability(CAP_AUTOFEED, batch ? 1 : 0);
  TW_USERINTERFACE ui{};
  ui.ShowUI = static_cast<TW_BOOL>(show);
  ui.ModalUI = 0;
  ui.hParent = s.parent;
  if (send_source(DG_CONTROL, DAT_USERINTERFACE, MSG_ENABLEDS, &ui) != TWRC_SUCCESS) {
    send(nullptr, DG_CONTROL, DAT_IDENTITY, MSG_CLOSEDS, &s.source);
    s.source_open = false;
    return kErrSource;
  }
  return 0;
}

// One native transfer: a new bitmap handle, or a negative code.
int native_transfer() {
  TW_UINT32 image = 0;
  TW_UINT16 rc = send_source(DG_IMAGE, DAT_IMAGENATIVEXFER, MSG_GET, &image);
  if (rc == TWRC_CANCEL) return kErrNoImage;
  if (rc != TWRC_XFERDONE) return kErrMemory;
  if (image < kFirstValidHandle || image > static_cast<TW_UINT32>(INT32_MAX)) return kErrMemory;
  auto block = static_cast<PLAT_HGLOBAL>(image);
  const void* dib = plat_global_lock(block);
  if (!dib) return kErrMemory;
  int handle = IMG_create_handle(dib);
  plat_global_unlock(block);
  plat_global_free(block);
  return handle;
}

// Ends the current transfer; the pending count, 0 when the source refuses to say.
int end_transfer() {
  TW_PENDINGXFERS pending{};
  if (send_source(DG_CONTROL, DAT_PENDINGXFERS, MSG_ENDXFER, &pending) != TWRC_SUCCESS) return 0;
  return pending.Count;
}

// A batch left with transfers pending is taken back to the enabled state, where the source
// may be disabled.
void drop_pending(int pending) {
  if (pending == 0) return;
  TW_PENDINGXFERS reset{};
  send_source(DG_CONTROL, DAT_PENDINGXFERS, MSG_RESET, &reset);
}

bool image_information() {
  TW_IMAGEINFO info{};
  return send_source(DG_IMAGE, DAT_IMAGEINFO, MSG_GET, &info) == TWRC_SUCCESS;
}

int transfer_to_handle() {
  if (!image_information()) {
    // Announced and refused: back to the enabled state first, where the source may be closed.
    drop_pending(1);
    close_all();
    return kErrNoImage;
  }
  int result = kErrNoImage;
  int pending = 0;
  do {
    result = native_transfer();
    pending = end_transfer();
  } while (pending != 0 && result >= 0);
  drop_pending(pending);
  close_all();
  return result;
}

// "%s%08d.img" (or "%08d.img"), bounded; false when the name would not fit.
bool page_name(const char* prefix, int page, char* out, size_t size) {
  int n = prefix ? std::snprintf(out, size, "%s%08d.img", prefix, page)
                 : std::snprintf(out, size, "%08d.img", page);
  return n > 0 && static_cast<size_t>(n) < size;
}

// An empty file beside target with a name of its own, with the mode a new file of the process
// gets; its name goes into out. False when the directory takes no new file.
bool create_beside(const std::string& target, std::string& out) {
  std::string pattern = target + ".XXXXXX";
  int fd = mkstemp(pattern.data());
  if (fd < 0) return false;
  mode_t mask = umask(0);
  umask(mask);
  fchmod(fd, 0666 & ~mask);
  close(fd);
  out = pattern;
  return true;
}

// Saves a page under name through a file beside it, renamed over it only when the save worked,
// so that a page that cannot be saved leaves an earlier file of that name as it was.
int save_page_file(int handle, const char* name, int code) {
  std::string temp;
  if (!create_beside(name, temp)) return kErrCreate;
  int r = IMG_save_bitmap(handle, temp.c_str(), code);
  if (r >= 0 && std::rename(temp.c_str(), name) != 0) r = kErrCreate;
  if (r < 0) std::remove(temp.c_str());
  return r;
}

int transfer_to_files(const char* prefix, int code) {
  if (!image_information()) {
    // Announced and refused: back to the enabled state first, where the source may be closed.
    drop_pending(1);
    close_all();
    return kErrNoImage;
  }
  // Formats that hold pages get every page in the one file named; it is built beside that
  // name and replaces an earlier file only when the whole batch was saved.
  std::string batch_file;
  bool one_file = prefix && *prefix && save_code_appends(code) && create_beside(prefix, batch_file);
  int result = kErrNoImage;
  int saved = 0;
  bool failed = false;
  int pending = 0;
  for (int page = 0;; ++page) {
    result = native_transfer();
    if (result >= 0) {
      int handle = result;
      int r;
      if (one_file) {
        r = IMG_save_bitmap(handle, batch_file.c_str(), code);
      } else {
        char name[kScanNameLimit];
        r = page_name(prefix, page, name, sizeof name) ? save_page_file(handle, name, code) : kErrCreate;
      }
      IMG_delete_bitmap(handle);
      if (r < 0) {
        result = r;
        failed = true;
      } else {
        ++saved;
      }
    } else {
      failed = true;
    }
    pending = end_transfer();
    if (pending == 0 || failed) break;
  }
  drop_pending(pending);
  close_all();
  if (one_file) {
    if (result >= 0 && saved > 0 && std::rename(batch_file.c_str(), prefix) != 0) result = kErrCreate;
    if (result < 0 || saved == 0) std::remove(batch_file.c_str());
  }
  return result;
}

enum class Target { Handle, Files };

// Pumps the thread's messages through the source until a transfer has been made or the source
// asks to be closed. A quit message or an empty queue ends it too: the quit is posted again
// for the caller's own loop.
int message_loop(Target target, const char* prefix, int code) {
  ScanState& s = state();
  bool transferred = false;
  int result = kErrNoImage;
  while (s.manager_open) {
    PLAT_MSG msg{};
    int got = plat_get_message(&msg, 0, 0, 0);
    if (got <= 0) {
      close_all();
      if (got == 0) plat_post_quit_message(static_cast<int>(static_cast<intptr_t>(msg.wparam)));
      return kErrNoImage;
    }
    TW_EVENT event{};
    event.pEvent = &msg;
    event.TWMessage = MSG_NULL;
    if (send_source(DG_CONTROL, DAT_EVENT, MSG_PROCESSEVENT, &event) == TWRC_NOTDSEVENT) {
      plat_translate_message(&msg);
      plat_dispatch_message(&msg);
    }
    if (event.TWMessage == MSG_XFERREADY) {
      result = target == Target::Handle ? transfer_to_handle() : transfer_to_files(prefix, code);
      transferred = true;
    } else if (event.TWMessage == MSG_CLOSEDSREQ) {
      close_all();
    }
  }
  return transferred ? result : kErrNoImage;
}

uint32_t read_u32(const uint8_t* p) {
  uint32_t v;
  std::memcpy(&v, p, sizeof v);
  return v;
}

double read_double(const uint8_t* p) {
  double v;
  std::memcpy(&v, p, sizeof v);
  return v;
}

}  // namespace

TW_FIX32 imgkit::scan_fix32(double value) {
  double scaled = value * 65536.0 + 0.5;
  if (std::isnan(scaled)) scaled = 0.0;
  scaled = std::fmin(std::fmax(scaled, static_cast<double>(INT32_MIN)), static_cast<double>(INT32_MAX));
  auto fixed = static_cast<int32_t>(scaled);
  TW_FIX32 f;
  f.Whole = static_cast<TW_INT16>(fixed >> 16);
  f.Frac = static_cast<TW_UINT16>(static_cast<uint32_t>(fixed) & 0xFFFFu);
  return f;
}

void imgkit::scan_reset() {
  close_all();
  state().settings = ScanSettings{};
  state().source = TW_IDENTITY{};
}

extern "C" {

IMG_API int IMG_scan_set_caps(const void* settings) try {
  if (!settings) return kErrMemory;
  // The caller's record is packed: the doubles sit at offset 4, so it is read by offsets.
  const auto* p = static_cast<const uint8_t*>(settings);
  ScanSettings& c = state().settings;
  c.bits = read_u32(p + 0);
  c.left = read_double(p + 4);
  c.top = read_double(p + 12);
  c.right = read_double(p + 20);
  c.bottom = read_double(p + 28);
  c.x_resolution = read_u32(p + 36);
  c.y_resolution = read_u32(p + 40);
  return 0;
} IMG_CATCH_ALL

IMG_API int IMG_scan_open_source(int32_t parent_window) try {
  ScanState& s = state();
  s.parent = static_cast<TW_HANDLE>(parent_window);
  int r = open_manager();
  if (r < 0) return r;
  TW_IDENTITY scratch{};
  send(nullptr, DG_CONTROL, DAT_IDENTITY, MSG_GETDEFAULT, &scratch);
  if (send(nullptr, DG_CONTROL, DAT_IDENTITY, MSG_USERSELECT, &scratch) == TWRC_SUCCESS) s.source = scratch;
  return 0;
} IMG_CATCH_ALL

IMG_API int IMG_scan_acquire(int32_t parent_window, int32_t show_interface) try {
  int r = prepare(parent_window, show_interface, false);
  if (r != 0) return r;
  return message_loop(Target::Handle, nullptr, 0);
} IMG_CATCH_ALL

IMG_API int IMG_scan_pages(int32_t parent_window, const char* prefix, int32_t save_type,
                           int32_t show_interface) try {
  int code = save_type < 0 ? IMG_TYPE_BMP : save_type;
  // A prefix too long for a page file name is refused before the source is asked for pages.
  char name[kScanNameLimit];
  if (!page_name(prefix, 0, name, sizeof name)) return kErrCreate;
  int r = prepare(parent_window, show_interface, true);
  if (r != 0) return r;
  return message_loop(Target::Files, prefix, code);
} IMG_CATCH_ALL

}  // extern "C"
