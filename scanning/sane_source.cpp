// A source over SANE devices: the device named by IMGKIT_SANE_DEVICE, else the first SANE
// lists. The settings the application sends (pixel type, depth, resolution, frame in inches)
// become the device's options "mode", "depth", "resolution" and the geometry in millimetres;
// each transfer is one sane_start and reads until the end of the frame, made into a bottom-up
// packed DIB (1-bit frames store 1 for black, the DIB 1 for white: the bits are inverted).
// With the feeder enabled and a device whose "source" offers a document feeder, pages are taken
// while the feeder has documents.
#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include <dlfcn.h>
#include <link.h>
#include <sane/sane.h>
#include <sane/saneopts.h>

#include "source_core.h"

using namespace twain;
using source_core::Core;

namespace {

// A frame larger than this is not read (a device that never reports the end of one).
constexpr uint64_t kFrameLimit = 1ull << 30;

// What the application has asked for, collected while the source is open and written to the device
// when it is enabled. A value counts only with its have_ flag, so anything never set leaves the
// device's own setting alone.
struct Settings {
  bool have_pixel_type = false, have_depth = false, have_x = false, have_y = false, have_frame = false;
  TW_UINT32 pixel_type = TWPT_BW, depth = 1, x_dpi = 0, y_dpi = 0;
  double left = 0, top = 0, right = 0, bottom = 0;  // inches
  bool feeder = false;
};

// The one session this module keeps. `initialised` pairs sane_init with sane_exit, `from_feeder`
// is decided anew at each enabling, and `pending` is 0 or 1: whether another page waits, not how
// many.
struct SaneSource {
  Core core;
  bool initialised = false;
  SANE_Handle device = nullptr;
  Settings settings;
  bool started = false;  // sane_start was called for the next transfer
  bool from_feeder = false;
  int pending = 0;
};

SaneSource& self() {
  static SaneSource s;
  return s;
}

std::string lower(std::string text) {
  // The cast to unsigned char matters: std::tolower is undefined for the negative values a plain
  // char can hold.
  for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return text;
}

// Finds an option that can be written now. The search starts at 1 because SANE's option 0 is the
// option count, and it ends at the first index without a descriptor. An option that is inactive or
// read-only gives -1 just like a missing one, and *out is then left untouched.
SANE_Int find_option(const char* name, const SANE_Option_Descriptor** out) {
  SaneSource& s = self();
  for (SANE_Int i = 1;; ++i) {
    const SANE_Option_Descriptor* d = sane_get_option_descriptor(s.device, i);
    if (!d) return -1;
    if (d->name && std::strcmp(d->name, name) == 0) {
      if (!SANE_OPTION_IS_ACTIVE(d->cap) || !SANE_OPTION_IS_SETTABLE(d->cap)) return -1;
      *out = d;
      return i;
    }
  }
}

// Fixed-point values are rounded towards `up` (a frame's far edges outwards): 25.4 mm is just
// under 25.4 as the nearest fixed value, and a device counting whole pixels would lose one.
void set_number(const char* name, double value, bool up = false) {
  // An option that is missing, smaller than one word or not numeric is skipped without an error,
  // so the device keeps its current value.
  const SANE_Option_Descriptor* d = nullptr;
  SANE_Int i = find_option(name, &d);
  if (i < 0 || d->size < static_cast<SANE_Int>(sizeof(SANE_Word))) return;
  SANE_Word word;
  if (d->type == SANE_TYPE_FIXED) {
    // SANE fixed numbers have 16 fraction bits: 25.4 becomes 1664614.4, stored as 1664614 rounded
    // down or 1664615 rounded up. Integer options ignore `up` and round to the nearest.
    double fixed = value * (1 << SANE_FIXED_SCALE_SHIFT);
    word = static_cast<SANE_Word>(up ? std::ceil(fixed) : std::floor(fixed));
  } else if (d->type == SANE_TYPE_INT) {
    word = static_cast<SANE_Word>(value + 0.5);
  } else {
    return;
  }
  sane_control_option(self().device, i, SANE_ACTION_SET_VALUE, &word, nullptr);
}

// Reads an option by its own search instead of find_option, since a value the application cannot
// set, such as a fixed resolution, is still worth reading. Whatever prevents the reading gives the
// fallback.
double get_number(const char* name, double fallback) {
  SaneSource& s = self();
  for (SANE_Int i = 1;; ++i) {
    const SANE_Option_Descriptor* d = sane_get_option_descriptor(s.device, i);
    if (!d) return fallback;
    if (!d->name || std::strcmp(d->name, name) != 0) continue;
    if (d->size < static_cast<SANE_Int>(sizeof(SANE_Word))) return fallback;
    SANE_Word word = 0;
    if (sane_control_option(s.device, i, SANE_ACTION_GET_VALUE, &word, nullptr) != SANE_STATUS_GOOD) return fallback;
    if (d->type == SANE_TYPE_FIXED) return SANE_UNFIX(word);
    if (d->type == SANE_TYPE_INT) return word;
    return fallback;
  }
}

// Sets a string option to the first value it offers that contains one of the words; false
// when it offers none of them.
bool set_choice(const char* name, std::initializer_list<const char*> words) {
  const SANE_Option_Descriptor* d = nullptr;
  SANE_Int i = find_option(name, &d);
  if (i < 0 || d->type != SANE_TYPE_STRING || d->constraint_type != SANE_CONSTRAINT_STRING_LIST) return false;
  // The order of the words outranks the order of the device's list: with "adf" before "automatic",
  // a list of "Automatic Document Feeder" and "ADF Duplex" gives "ADF Duplex". The words must be
  // lower case, as only the device's value is lowered before comparing.
  for (const char* word : words) {
    for (const SANE_String_Const* v = d->constraint.string_list; v && *v; ++v) {
      if (lower(*v).find(word) == std::string::npos) continue;
      // The buffer has the size the option declares, because a backend may access that many bytes.
      // Copying at most size - 1 into a zeroed buffer keeps the terminator.
      std::vector<char> value(static_cast<size_t>(std::max<SANE_Int>(d->size, 1)), '\0');
      std::strncpy(value.data(), *v, value.size() - 1);
      return sane_control_option(self().device, i, SANE_ACTION_SET_VALUE, value.data(), nullptr) == SANE_STATUS_GOOD;
    }
  }
  return false;
}

// Writes the collected settings to the device. The mode goes first because on many devices it
// decides whether the depth option is active, and find_option passes over inactive options.
void apply_settings() {
  SaneSource& s = self();
  const Settings& c = s.settings;
  if (c.have_pixel_type) {
    if (c.pixel_type == TWPT_RGB) set_choice(SANE_NAME_SCAN_MODE, {"color", "colour", "rgb"});
    else if (c.pixel_type == TWPT_GRAY) set_choice(SANE_NAME_SCAN_MODE, {"gray", "grey"});
    else set_choice(SANE_NAME_SCAN_MODE, {"lineart", "binary", "black"});
  }
  // SANE counts bits per sample and the application bits per pixel, so 24-bit colour is asked for
  // as depth 8. Other depths go through as they are.
  if (c.have_depth) set_number(SANE_NAME_BIT_DEPTH, c.pixel_type == TWPT_RGB && c.depth == 24 ? 8 : c.depth);
  // Equal resolutions need only the common option. For 300 by 600, the separate options get 300
  // and 600 and the common one gets 300, which is what a device without separate options will use.
  if (c.have_x && c.have_y && c.x_dpi == c.y_dpi) {
    set_number(SANE_NAME_SCAN_RESOLUTION, c.x_dpi);
  } else {
    if (c.have_x) set_number(SANE_NAME_SCAN_X_RESOLUTION, c.x_dpi);
    if (c.have_y) set_number(SANE_NAME_SCAN_Y_RESOLUTION, c.y_dpi);
    if (c.have_x) set_number(SANE_NAME_SCAN_RESOLUTION, c.x_dpi);
  }
  if (c.have_frame) {
    // Top left first: a device refuses a bottom right above or left of its top left.
    set_number(SANE_NAME_SCAN_TL_X, c.left * 25.4);
    set_number(SANE_NAME_SCAN_TL_Y, c.top * 25.4);
    set_number(SANE_NAME_SCAN_BR_X, c.right * 25.4, true);
    set_number(SANE_NAME_SCAN_BR_Y, c.bottom * 25.4, true);
  }
  // Without the feeder setting the "source" option is not touched. When the device offers no
  // feeder, or refuses the choice, from_feeder is false and the session ends after one page.
  s.from_feeder = c.feeder && set_choice(SANE_NAME_SCAN_SOURCE, {"adf", "feeder", "automatic"});
}

// The resolution of one axis, read back from the device as it may differ from the one requested. A
// device without that option gives its common resolution; 0 stands for unknown or out of range.
int dpi(const char* name) {
  double v = get_number(name, get_number(SANE_NAME_SCAN_RESOLUTION, 0));
  return v > 0 && v < 100000 ? static_cast<int>(v + 0.5) : 0;
}

// One frame: its parameters and bytes.
struct Frame {
  SANE_Parameters p{};
  std::vector<uint8_t> bytes;
};

// Reads one frame to its end; sane_start must have succeeded before, and the parameters are final
// only from then on.
SANE_Status read_frame(Frame& f) {
  SaneSource& s = self();
  SANE_Status st = sane_get_parameters(s.device, &f.p);
  if (st != SANE_STATUS_GOOD) return st;
  // scan_image divides by bytes_per_line, so zero and negative sizes have to stop here.
  if (f.p.bytes_per_line <= 0 || f.p.pixels_per_line <= 0) return SANE_STATUS_INVAL;
  uint8_t chunk[32768];
  for (;;) {
    SANE_Int n = 0;
    st = sane_read(s.device, chunk, sizeof chunk, &n);
    // The bytes are kept before the status is looked at, so data that arrives together with a
    // final status is not lost. The limit is tested before the insertion, which keeps the buffer
    // from growing past it.
    if (n > 0) {
      if (f.bytes.size() + static_cast<size_t>(n) > kFrameLimit) return SANE_STATUS_NO_MEM;
      f.bytes.insert(f.bytes.end(), chunk, chunk + n);
    }
    if (st == SANE_STATUS_EOF) return SANE_STATUS_GOOD;
    if (st != SANE_STATUS_GOOD) return st;
  }
}

// One sample as 8 bits. `index` counts samples, not bytes; a 16-bit sample keeps its high byte, so
// 0xABCD becomes 0xAB.
inline uint8_t sample(const uint8_t* line, int depth, size_t index) {
  if (depth == 16) {
    uint16_t v;
    std::memcpy(&v, line + 2 * index, 2);  // host byte order
    return static_cast<uint8_t>(v >> 8);
  }
  return line[index];
}

// The scanned image as a DIB; TWRC_XFERDONE with its handle, else the failure.
TW_UINT16 scan_image(TW_UINT32* out) {
  SaneSource& s = self();
  Core& c = s.core;
  std::vector<Frame> frames;
  for (;;) {
    // After the first page of a feeder, MSG_ENDXFER has already started this one, and a second
    // sane_start would begin another frame.
    if (!s.started) {
      SANE_Status st = sane_start(s.device);
      if (st == SANE_STATUS_CANCELLED) return TWRC_CANCEL;
      if (st != SANE_STATUS_GOOD) return c.fail(TWCC_BUMMER);
    }
    // The start is used up by this frame. Clearing the flag before reading makes the next pass of
    // a three-pass scan start its own frame, and a failed read leaves no stale start behind.
    s.started = false;
    frames.emplace_back();
    SANE_Status st = read_frame(frames.back());
    if (st == SANE_STATUS_CANCELLED) return TWRC_CANCEL;
    if (st != SANE_STATUS_GOOD) return c.fail(st == SANE_STATUS_NO_MEM ? TWCC_LOWMEMORY : TWCC_BUMMER);
    // Grey and RGB images normally end with their first frame. The limit of three also stops a
    // device that never marks its last one.
    if (frames.back().p.last_frame || frames.size() == 3) break;
  }
  const SANE_Parameters& p = frames.front().p;
  const int depth = p.depth;
  if (depth != 1 && depth != 8 && depth != 16) return c.fail(TWCC_BADVALUE);
  bool colour = p.format != SANE_FRAME_GRAY;
  if (colour && depth == 1) return c.fail(TWCC_BADVALUE);
  // Single-colour frames are usable only as a set of three.
  if (p.format != SANE_FRAME_GRAY && p.format != SANE_FRAME_RGB && frames.size() != 3) return c.fail(TWCC_BADVALUE);
  const size_t bpl = static_cast<size_t>(p.bytes_per_line);
  // A hand scanner does not know its height beforehand: the bytes read tell it.
  size_t lines = frames.front().bytes.size() / bpl;
  // An unknown height is -1 in SANE and is passed over here. A known one is an upper limit: 3300
  // lines announced but bytes for 3200 received give 3200.
  if (p.lines > 0) lines = std::min(lines, static_cast<size_t>(p.lines));
  for (const Frame& f : frames) {
    if (f.p.bytes_per_line != p.bytes_per_line || f.p.pixels_per_line != p.pixels_per_line) return c.fail(TWCC_BADVALUE);
    // The shortest frame sets the height, so the copying below never reads past the end of any
    // pass.
    lines = std::min(lines, f.bytes.size() / bpl);
  }
  const size_t width = static_cast<size_t>(p.pixels_per_line);
  const size_t samples = colour && p.format == SANE_FRAME_RGB ? 3 : 1;
  // Each line must hold the whole width: 1000 RGB pixels at depth 8 need (24000 + 7) / 8 = 3000
  // bytes. Longer lines are fine, as the copying steps by bpl and ignores the padding.
  if (bpl < (width * samples * static_cast<size_t>(depth) + 7) / 8) return c.fail(TWCC_BADVALUE);
  if (lines == 0 || lines > INT32_MAX || width > INT32_MAX) return c.fail(TWCC_BADVALUE);
  source_core::Dib dib;
  if (!dib.make(static_cast<int32_t>(width), static_cast<int32_t>(lines), depth == 1 ? 1 : colour ? 24 : 8,
                dpi(SANE_NAME_SCAN_X_RESOLUTION), dpi(SANE_NAME_SCAN_Y_RESOLUTION))) {
    return c.fail(TWCC_LOWMEMORY);
  }
  for (size_t y = 0; y < lines; ++y) {
    uint8_t* row = dib.row(static_cast<int32_t>(y));
    if (depth == 1) {
      const uint8_t* line = frames.front().bytes.data() + y * bpl;
      size_t n = (width + 7) / 8;
      for (size_t i = 0; i < n; ++i) row[i] = static_cast<uint8_t>(~line[i]);
      // Inverting also turned the unused bits of the last byte to 1; this clears them. For width
      // 10, 0xFF00 >> 2 is 0x3FC0, whose low byte 0xC0 keeps just the two used bits.
      if (width % 8) row[n - 1] = static_cast<uint8_t>(row[n - 1] & (0xFF00 >> (width % 8)));
    } else if (!colour) {
      const uint8_t* line = frames.front().bytes.data() + y * bpl;
      for (size_t x = 0; x < width; ++x) row[x] = sample(line, depth, x);
    } else if (p.format == SANE_FRAME_RGB) {
      const uint8_t* line = frames.front().bytes.data() + y * bpl;
      for (size_t x = 0; x < width; ++x) {
        // A DIB stores blue, green, red: for x = 1 the samples 3, 4 and 5 go to bytes 5, 4 and 3.
        for (size_t k = 0; k < 3; ++k) row[3 * x + 2 - k] = sample(line, depth, 3 * x + k);
      }
    } else {
      // Three passes, one colour each, in whatever order the device sent them.
      for (const Frame& f : frames) {
        size_t k = f.p.format == SANE_FRAME_RED ? 2 : f.p.format == SANE_FRAME_GREEN ? 1 : 0;
        const uint8_t* line = f.bytes.data() + y * bpl;
        for (size_t x = 0; x < width; ++x) row[3 * x + k] = sample(line, depth, x);
      }
    }
  }
  *out = static_cast<TW_UINT32>(dib.release());
  return TWRC_XFERDONE;
}

// SANE's backends are loaded by SANE itself and unloaded at sane_exit; several keep threads or
// allocations of their own past it and are not made to be loaded again in the same process.
// Once loaded they stay.
void pin_backends() {
  // Has to run after SANE has loaded its backends and before sane_exit would unload them.
  // RTLD_NOLOAD limits it to libraries already present, RTLD_NODELETE makes them permanent, and
  // dlclose then gives back just the extra reference. Returning 0 continues the walk through the
  // libraries.
  dl_iterate_phdr(
      [](dl_phdr_info* info, size_t, void*) {
        if (info->dlpi_name && std::strstr(info->dlpi_name, "/sane/libsane-")) {
          if (void* h = dlopen(info->dlpi_name, RTLD_NOW | RTLD_NOLOAD | RTLD_NODELETE)) dlclose(h);
        }
        return 0;
      },
      nullptr);
}

// Also cleans up after a half-finished opening, where SANE is initialised but no device is open.
// The handle must be closed before sane_exit, which invalidates it. The flags are reset, so a
// second call does nothing; the core state is left to the caller.
void close_device() {
  SaneSource& s = self();
  if (s.device) {
    if (s.started) sane_cancel(s.device);
    sane_close(s.device);
  }
  s.device = nullptr;
  s.started = false;
  if (s.initialised) sane_exit();
  s.initialised = false;
}

TW_UINT16 open_device(TW_IDENTITY* id) {
  SaneSource& s = self();
  Core& c = s.core;
  if (c.state != source_core::kClosed) return c.fail(TWCC_SEQERROR);
  SANE_Int version = 0;
  if (sane_init(&version, nullptr) != SANE_STATUS_GOOD) return c.fail(TWCC_NODS);
  s.initialised = true;
  // The name is copied because SANE owns the device list. A device named by the environment is the
  // only one tried: if it does not open, the list is not consulted.
  std::string name;
  if (const char* wanted = std::getenv("IMGKIT_SANE_DEVICE"); wanted && *wanted) {
    name = wanted;
  } else {
    const SANE_Device** list = nullptr;
    if (sane_get_devices(&list, SANE_FALSE) == SANE_STATUS_GOOD && list && list[0] && list[0]->name) {
      name = list[0]->name;
    }
  }
  bool opened = !name.empty() && sane_open(name.c_str(), &s.device) == SANE_STATUS_GOOD;
  pin_backends();
  if (!opened) {
    // Makes sure close_device does not close a handle from an opening that failed; it then only
    // has to end SANE.
    s.device = nullptr;
    close_device();
    return c.fail(TWCC_NODS);
  }
  c.id = id->Id;
  c.state = source_core::kOpen;
  // Settings from an earlier session must not carry over into this one.
  s.settings = Settings{};
  return TWRC_SUCCESS;
}

// Only stores the value; apply_settings sends it when the source is enabled. The application can
// therefore set pixel type, depth and resolution in any order, but only in the open state.
TW_UINT16 set_capability(const TW_CAPABILITY* cap) {
  SaneSource& s = self();
  Core& c = s.core;
  if (c.state != source_core::kOpen) return c.fail(TWCC_SEQERROR);
  TW_UINT16 type = 0;
  TW_UINT32 value = 0;
  if (!source_core::one_value(cap, &type, &value)) return c.fail(TWCC_BADVALUE);
  value &= 0xFFFFu;  // 16-bit items
  Settings& st = s.settings;
  switch (cap->Cap) {
    case ICAP_PIXELTYPE: st.pixel_type = value; st.have_pixel_type = true; return TWRC_SUCCESS;
    case ICAP_BITDEPTH: st.depth = value; st.have_depth = true; return TWRC_SUCCESS;
    case ICAP_UNITS: return value == TWUN_INCHES ? TWRC_SUCCESS : c.fail(TWCC_BADVALUE);
    // A resolution of 0 withdraws an earlier request and leaves the choice to the device.
    case ICAP_XRESOLUTION: st.x_dpi = value; st.have_x = value > 0; return TWRC_SUCCESS;
    case ICAP_YRESOLUTION: st.y_dpi = value; st.have_y = value > 0; return TWRC_SUCCESS;
    case CAP_FEEDERENABLED: st.feeder = value != 0; return TWRC_SUCCESS;
    case CAP_AUTOFEED: return TWRC_SUCCESS;
    default: return c.fail(TWCC_BADCAP);
  }
}

// Handles every request, with the core state deciding which are allowed. A page goes from kReady
// through kTransferring, and MSG_ENDXFER leads back to kReady or on to kEnabled.
TW_UINT16 entry(TW_UINT32 group, TW_UINT16 dat, TW_UINT16 msg, void* data) {
  SaneSource& s = self();
  Core& c = s.core;
  if (group == DG_CONTROL && dat == DAT_EVENT && msg == MSG_PROCESSEVENT) {
    return c.process_event(static_cast<TW_EVENT*>(data));
  }
  // Events are passed on before this test. Every request below needs data, even those that do not
  // read it, such as MSG_DISABLEDS.
  if (!data) return c.fail(TWCC_BADVALUE);
  if (group == DG_CONTROL && dat == DAT_IDENTITY) {
    auto* id = static_cast<TW_IDENTITY*>(data);
    // Answered in any state and without calling SANE, because the manager loads a source just to
    // ask for its identity and unloads it again.
    if (msg == MSG_GET) {
      std::memset(id, 0, sizeof *id);
      id->Id = c.id;
      id->Version.MajorNum = 1;
      std::strcpy(id->Version.Info, "SANE devices 1.0");
      id->ProtocolMajor = 1;
      id->SupportedGroups = DG_SUPPORTED;
      std::strcpy(id->Manufacturer, "imgkit");
      std::strcpy(id->ProductFamily, "SANE");
      std::strcpy(id->ProductName, "SANE");
      return TWRC_SUCCESS;
    }
    if (msg == MSG_OPENDS) return open_device(id);
    if (msg == MSG_CLOSEDS) {
      // An enabled source must be disabled first. The manager unloads this module only after
      // success here, so a refusal leaves both sides open.
      if (c.state != source_core::kOpen) return c.fail(TWCC_SEQERROR);
      close_device();
      c.state = source_core::kClosed;
      return TWRC_SUCCESS;
    }
    return c.fail(TWCC_BADPROTOCOL);
  }
  if (group == DG_CONTROL && dat == DAT_CAPABILITY && msg == MSG_SET) {
    return set_capability(static_cast<TW_CAPABILITY*>(data));
  }
  if (group == DG_IMAGE && dat == DAT_IMAGELAYOUT && msg == MSG_SET) {
    if (c.state != source_core::kOpen) return c.fail(TWCC_SEQERROR);
    const auto* layout = static_cast<TW_IMAGELAYOUT*>(data);
    Settings& st = s.settings;
    st.left = fix32_value(layout->Frame.Left);
    st.top = fix32_value(layout->Frame.Top);
    st.right = fix32_value(layout->Frame.Right);
    st.bottom = fix32_value(layout->Frame.Bottom);
    // A frame without positive width and height is refused, and it also cancels the one set
    // before, since its edges have already been overwritten.
    st.have_frame = st.right > st.left && st.bottom > st.top;
    return st.have_frame ? TWRC_SUCCESS : c.fail(TWCC_BADVALUE);
  }
  if (group == DG_CONTROL && dat == DAT_USERINTERFACE) {
    auto* ui = static_cast<TW_USERINTERFACE*>(data);
    if (msg == MSG_ENABLEDS) {
      if (c.state != source_core::kOpen) return c.fail(TWCC_SEQERROR);
      apply_settings();
      c.parent = ui->hParent;
      c.state = source_core::kEnabled;
      s.pending = 1;
      // There is no dialog to wait for: the first page is ready at once.
      c.notify(MSG_XFERREADY);
      return TWRC_SUCCESS;
    }
    if (msg == MSG_DISABLEDS) {
      if (c.state != source_core::kEnabled) return c.fail(TWCC_SEQERROR);
      c.state = source_core::kOpen;
      return TWRC_SUCCESS;
    }
    return c.fail(TWCC_BADPROTOCOL);
  }
  if (group == DG_IMAGE && dat == DAT_IMAGEINFO && msg == MSG_GET) {
    if (c.state != source_core::kReady) return c.fail(TWCC_SEQERROR);
    // Before the first page is started these are SANE's estimates, and ImageLength can be -1 for a
    // device that does not know its height.
    SANE_Parameters p{};
    if (sane_get_parameters(s.device, &p) != SANE_STATUS_GOOD) return c.fail(TWCC_BUMMER);
    auto* info = static_cast<TW_IMAGEINFO*>(data);
    std::memset(info, 0, sizeof *info);
    // Whole is a signed 16-bit field, so larger resolutions are capped instead of wrapping to
    // negative values.
    info->XResolution.Whole = static_cast<TW_INT16>(std::min(dpi(SANE_NAME_SCAN_X_RESOLUTION), 32767));
    info->YResolution.Whole = static_cast<TW_INT16>(std::min(dpi(SANE_NAME_SCAN_Y_RESOLUTION), 32767));
    info->ImageWidth = p.pixels_per_line;
    info->ImageLength = p.lines;
    bool colour = p.format != SANE_FRAME_GRAY;
    info->SamplesPerPixel = static_cast<TW_INT16>(colour ? 3 : 1);
    // Describes the DIB that scan_image will make, not the device's samples: 16-bit grey is
    // reported as 8 bits and 16-bit colour as 24.
    info->BitsPerPixel = static_cast<TW_INT16>(p.depth == 1 ? 1 : colour ? 24 : 8);
    info->PixelType = static_cast<TW_INT16>(colour ? TWPT_RGB : p.depth == 1 ? TWPT_BW : TWPT_GRAY);
    return TWRC_SUCCESS;
  }
  if (group == DG_IMAGE && dat == DAT_IMAGENATIVEXFER && msg == MSG_GET) {
    if (c.state != source_core::kReady) return c.fail(TWCC_SEQERROR);
    // Set before scanning, so a failed or cancelled transfer also ends in this state. The
    // application must still send MSG_ENDXFER then, as no other request here leaves it.
    c.state = source_core::kTransferring;
    return scan_image(static_cast<TW_UINT32*>(data));
  }
  if (group == DG_CONTROL && dat == DAT_PENDINGXFERS) {
    auto* p = static_cast<TW_PENDINGXFERS*>(data);
    if (msg == MSG_ENDXFER) {
      if (c.state != source_core::kReady && c.state != source_core::kTransferring) return c.fail(TWCC_SEQERROR);
      s.pending = 0;
      // The next page, when the feeder has one: starting it is how SANE tells.
      if (s.from_feeder && sane_start(s.device) == SANE_STATUS_GOOD) {
        s.started = true;
        s.pending = 1;
      } else {
        sane_cancel(s.device);
        s.started = false;
      }
      p->Count = static_cast<TW_UINT16>(s.pending);
      c.state = s.pending ? source_core::kReady : source_core::kEnabled;
      return TWRC_SUCCESS;
    }
    if (msg == MSG_RESET) {
      if (c.state != source_core::kReady) return c.fail(TWCC_SEQERROR);
      // A first page that was announced but not transferred has not been started, so there is
      // nothing to cancel.
      if (s.started) sane_cancel(s.device);
      s.started = false;
      s.pending = 0;
      p->Count = 0;
      c.state = source_core::kEnabled;
      return TWRC_SUCCESS;
    }
    return c.fail(TWCC_BADPROTOCOL);
  }
  if (group == DG_CONTROL && dat == DAT_STATUS && msg == MSG_GET) {
    static_cast<TW_STATUS*>(data)->ConditionCode = c.condition;
    // Reading the condition clears it, so a second request reports success.
    c.condition = TWCC_SUCCESS;
    return TWRC_SUCCESS;
  }
  return c.fail(TWCC_BADPROTOCOL);
}

}  // namespace

extern "C" {

__attribute__((visibility("default"))) TW_UINT16 DS_Entry(TW_IDENTITY*, TW_UINT32 group, TW_UINT16 dat,
                                                          TW_UINT16 msg, void* data) {
  // Exceptions must not cross the C interface into the manager. Running out of memory while a
  // frame grows is the expected one, hence the condition reported.
  try {
    return entry(group, dat, msg, data);
  } catch (...) {
    return self().core.fail(TWCC_LOWMEMORY);
  }
}

// The devices SANE finds, for a listing: calls back with each one's name, vendor, model and
// type; the number of devices, or -1 when SANE cannot start.
__attribute__((visibility("default"))) int sane_source_list(void (*each)(const char*, const char*, const char*,
                                                                          const char*, void*),
                                                            void* user) {
  SaneSource& s = self();
  // With a device open, SANE is already running and sane_exit would close that device, so only an
  // initialisation made here is undone here.
  bool own_init = !s.initialised;
  SANE_Int version = 0;
  if (own_init && sane_init(&version, nullptr) != SANE_STATUS_GOOD) return -1;
  const SANE_Device** list = nullptr;
  int n = 0;
  if (sane_get_devices(&list, SANE_FALSE) == SANE_STATUS_GOOD && list) {
    for (; list[n]; ++n) {
      // The strings belong to SANE, so a callback that wants to keep them must copy them. Without
      // a callback the devices are just counted.
      if (each) each(list[n]->name, list[n]->vendor, list[n]->model, list[n]->type, user);
    }
  }
  pin_backends();
  if (own_init) sane_exit();
  return n;
}

}  // extern "C"
