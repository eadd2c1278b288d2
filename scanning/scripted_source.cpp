// The scripted source (see scripted_source.h): deterministic pages and the misbehaviours
// acquisition code must survive.
#include "scripted_source.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "source_core.h"

using namespace twain;
using source_core::Core;

namespace {

// A batch that never ends is cut here, so that a test of it fails instead of hanging.
constexpr int kRunawayLimit = 64;

// Everything the source remembers between calls, beside what the script asks for. A session's
// progress is split between core.state and the counters, so a change to one usually needs the
// other.
struct Scripted {
  ScriptedScript script;
  Core core;
  std::vector<ScriptedCall> calls;
  int page = 0;          // the next page to transfer
  // Images still owed to the application. Enabling sets it from the script; the end of a transfer
  // or a reset lowers it.
  int pending = 0;
  int transfers = 0;     // in this enabled session
  // Adds up over sessions and is cleared by scripted_set alone.
  int runaway = 0;
};

// The single instance, built on first use. DS_Entry and the scripted_ functions all work on it,
// which is how a script set by a test reaches the protocol handlers.
Scripted& self() {
  static Scripted s;
  return s;
}

// Size of the record that data points to for a given triplet, so that DS_Entry knows how much it
// may read. An unlisted triplet gives 0 and is recorded without its data; a new record type needs
// a line here to show up in the log.
size_t data_size(TW_UINT32 group, TW_UINT16 dat) {
  if (group == DG_CONTROL) {
    switch (dat) {
      case DAT_CAPABILITY: return sizeof(TW_CAPABILITY);
      case DAT_EVENT: return sizeof(TW_EVENT);
      case DAT_IDENTITY: return sizeof(TW_IDENTITY);
      case DAT_PENDINGXFERS: return sizeof(TW_PENDINGXFERS);
      case DAT_USERINTERFACE: return sizeof(TW_USERINTERFACE);
      case DAT_STATUS: return sizeof(TW_STATUS);
      default: return 0;
    }
  }
  switch (dat) {
    case DAT_IMAGEINFO: return sizeof(TW_IMAGEINFO);
    case DAT_IMAGELAYOUT: return sizeof(TW_IMAGELAYOUT);
    case DAT_IMAGENATIVEXFER: return sizeof(TW_UINT32);
    default: return 0;
  }
}

TW_UINT16 identity(TW_IDENTITY* id) {
  std::memset(id, 0, sizeof *id);
  // The id that the open request brought, or 0 before any open.
  id->Id = self().core.id;
  id->Version.MajorNum = 1;
  std::strcpy(id->Version.Info, "scripted 1.0");
  id->ProtocolMajor = 1;
  id->SupportedGroups = DG_SUPPORTED;
  std::strcpy(id->Manufacturer, "imgkit");
  std::strcpy(id->ProductFamily, "test sources");
  std::strcpy(id->ProductName, "Scripted");
  return TWRC_SUCCESS;
}

// A made-up page as a packed DIB: 0 when the script or memory says no.
PLAT_HGLOBAL make_page(int page) {
  const ScriptedScript& sc = self().script;
  source_core::Dib dib;
  // make() also turns down a width or height below 1 and depths other than 1, 8 and 24, so the
  // loops below meet usable values only.
  if (!dib.make(sc.width, sc.height, sc.bits, 100, 100)) return 0;
  for (int y = 0; y < sc.height; ++y) {
    uint8_t* row = dib.row(y);
    for (int x = 0; x < sc.width; ++x) {
      uint32_t v = scripted_pixel(sc.bits, sc.pattern, page, x, y);
      if (sc.bits == 1) {
        // Leftmost pixel in the highest bit: x = 10 sets 0x20 in row[1]. Setting bits is enough
        // because the block starts zero-filled.
        if (v) row[x / 8] = static_cast<uint8_t>(row[x / 8] | (0x80 >> (x % 8)));
      } else if (sc.bits == 8) {
        row[x] = static_cast<uint8_t>(v);
      } else {
        // DIB pixels are stored blue, green, red, so the low byte goes first: 0x112233 becomes 33
        // 22 11.
        row[3 * x] = static_cast<uint8_t>(v);
        row[3 * x + 1] = static_cast<uint8_t>(v >> 8);
        row[3 * x + 2] = static_cast<uint8_t>(v >> 16);
      }
    }
  }
  return dib.release();
}

// Answers the control triplets and moves the state machine. It takes the call record to add what
// the raw copy of data lacks: the capability's value and the window message, both of which lie
// behind a handle or pointer.
TW_UINT16 control(TW_UINT16 dat, TW_UINT16 msg, void* data, ScriptedCall& call) {
  Scripted& s = self();
  Core& c = s.core;
  switch (dat) {
    case DAT_IDENTITY:
      if (!data) return c.fail(TWCC_BADVALUE);
      if (msg == MSG_GET) return identity(static_cast<TW_IDENTITY*>(data));
      if (msg == MSG_OPENDS) {
        // A scripted refusal looks the same to the caller as an open in the wrong state.
        if (c.state != source_core::kClosed || s.script.refuse_open) return c.fail(TWCC_SEQERROR);
        c.id = static_cast<TW_IDENTITY*>(data)->Id;
        c.state = source_core::kOpen;
        // Page numbers restart here and not on enabling, so they run on through every enable of
        // one open session.
        s.page = 0;
        return TWRC_SUCCESS;
      }
      if (msg == MSG_CLOSEDS) {
        if (c.state != source_core::kOpen) return c.fail(TWCC_SEQERROR);
        c.state = source_core::kClosed;
        return TWRC_SUCCESS;
      }
      return c.fail(TWCC_BADPROTOCOL);
    case DAT_CAPABILITY: {
      if (msg != MSG_SET) return c.fail(TWCC_BADPROTOCOL);
      if (c.state != source_core::kOpen) return c.fail(TWCC_SEQERROR);
      if (!source_core::one_value(static_cast<TW_CAPABILITY*>(data), &call.item_type, &call.item_value)) {
        return c.fail(TWCC_BADVALUE);
      }
      return TWRC_SUCCESS;
    }
    case DAT_USERINTERFACE: {
      if (!data) return c.fail(TWCC_BADVALUE);
      auto* ui = static_cast<TW_USERINTERFACE*>(data);
      if (msg == MSG_ENABLEDS) {
        if (c.state != source_core::kOpen || s.script.refuse_enable) return c.fail(TWCC_SEQERROR);
        c.state = source_core::kEnabled;
        // Must be set before notify(), which posts to this window.
        c.parent = ui->hParent;
        s.pending = s.script.pages;
        s.transfers = 0;
        if (s.script.post_quit) {
          plat_post_quit_message(7);
        } else if (!s.script.silent) {
          // Only posts the message. The state becomes kReady later, when the application hands
          // that message back through DAT_EVENT; a close request leaves it at kEnabled.
          c.notify(s.script.close_request ? MSG_CLOSEDSREQ : MSG_XFERREADY);
        }
        return TWRC_SUCCESS;
      }
      if (msg == MSG_DISABLEDS) {
        // With images still pending the state is above kEnabled, so the batch must first be ended
        // or reset.
        if (c.state != source_core::kEnabled) return c.fail(TWCC_SEQERROR);
        c.state = source_core::kOpen;
        return TWRC_SUCCESS;
      }
      return c.fail(TWCC_BADPROTOCOL);
    }
    case DAT_EVENT:
      if (msg != MSG_PROCESSEVENT) return c.fail(TWCC_BADPROTOCOL);
      if (data && static_cast<TW_EVENT*>(data)->pEvent) {
        call.window_message = static_cast<const PLAT_MSG*>(static_cast<TW_EVENT*>(data)->pEvent)->message;
      }
      return c.process_event(static_cast<TW_EVENT*>(data));
    case DAT_PENDINGXFERS: {
      if (!data) return c.fail(TWCC_BADVALUE);
      auto* p = static_cast<TW_PENDINGXFERS*>(data);
      if (msg == MSG_ENDXFER) {
        // kReady is accepted too: an application may skip an image without transferring it.
        if (c.state != source_core::kReady && c.state != source_core::kTransferring) return c.fail(TWCC_SEQERROR);
        // With 3 pages the counts returned are 2, 1 and 0; the first two lead back to kReady, the
        // last to kEnabled.
        s.pending = std::max(0, s.pending - 1);
        if (s.script.endless_pending) s.pending = std::max(1, s.pending);
        // Comes after the endless_pending step so that the limit wins over it.
        if (s.transfers >= kRunawayLimit) {
          s.pending = 0;
          ++s.runaway;
        }
        p->Count = static_cast<TW_UINT16>(s.pending);
        c.state = s.pending > 0 ? source_core::kReady : source_core::kEnabled;
        return TWRC_SUCCESS;
      }
      if (msg == MSG_RESET) {
        if (c.state != source_core::kReady) return c.fail(TWCC_SEQERROR);
        s.pending = 0;
        p->Count = 0;
        c.state = source_core::kEnabled;
        return TWRC_SUCCESS;
      }
      return c.fail(TWCC_BADPROTOCOL);
    }
    case DAT_STATUS:
      if (!data) return c.fail(TWCC_BADVALUE);
      static_cast<TW_STATUS*>(data)->ConditionCode = c.condition;
      // Reading the condition clears it, so a second request gets TWCC_SUCCESS.
      c.condition = TWCC_SUCCESS;
      return TWRC_SUCCESS;
    default:
      return c.fail(TWCC_BADPROTOCOL);
  }
}

TW_UINT16 image(TW_UINT16 dat, TW_UINT16 msg, void* data) {
  Scripted& s = self();
  Core& c = s.core;
  if (!data) return c.fail(TWCC_BADVALUE);
  if (dat == DAT_IMAGELAYOUT && msg == MSG_SET) {
    // The layout is accepted but changes no page; a test finds it in the recorded data.
    return c.state == source_core::kOpen ? TWRC_SUCCESS : c.fail(TWCC_SEQERROR);
  }
  if (dat == DAT_IMAGEINFO && msg == MSG_GET) {
    if (c.state != source_core::kReady) return c.fail(TWCC_SEQERROR);
    if (s.script.refuse_image_info) return c.fail(TWCC_BUMMER);
    auto* info = static_cast<TW_IMAGEINFO*>(data);
    std::memset(info, 0, sizeof *info);
    info->XResolution.Whole = info->YResolution.Whole = 100;
    info->ImageWidth = s.script.width;
    info->ImageLength = s.script.height;
    info->SamplesPerPixel = static_cast<TW_INT16>(s.script.bits == 24 ? 3 : 1);
    info->BitsPerPixel = static_cast<TW_INT16>(s.script.bits);
    info->PixelType = static_cast<TW_INT16>(s.script.bits == 24 ? TWPT_RGB : s.script.bits == 8 ? TWPT_GRAY : TWPT_BW);
    return TWRC_SUCCESS;
  }
  if (dat == DAT_IMAGENATIVEXFER && msg == MSG_GET) {
    if (c.state != source_core::kReady) return c.fail(TWCC_SEQERROR);
    auto* out = static_cast<TW_UINT32*>(data);
    // Page, count and state advance before the outcome is chosen, so a cancelled or failed
    // transfer also uses up its page and must be closed with MSG_ENDXFER.
    int page = s.page++;
    ++s.transfers;
    c.state = source_core::kTransferring;
    if (s.transfers > kRunawayLimit) {
      ++s.runaway;
      return c.fail(TWCC_SEQERROR);
    }
    // Checked first: a page named by both cancel_at and fail_at is cancelled. The condition code
    // stays as it was.
    if (page == s.script.cancel_at) return TWRC_CANCEL;
    // With 1 page and endless_pending, the second transfer asks for page 1 and fails here.
    if (page == s.script.fail_at || page >= s.script.pages) return c.fail(TWCC_BUMMER);
    if (s.script.bad_handle == 1) {
      *out = 5;
      return TWRC_XFERDONE;
    }
    if (s.script.bad_handle == 2) {
      *out = 0x7FFF0000u;
      return TWRC_XFERDONE;
    }
    if (s.script.bad_handle == 3) {
      // A real block, but no image in it: a header that claims more rows than follow.
      PLAT_HGLOBAL h = plat_global_alloc(64);
      if (auto* p = static_cast<uint8_t*>(plat_global_lock(h))) {
        // Header size, width, height, then planes (1) and bit count (24) in one word. Rows of 3000
        // bytes are promised, while 24 bytes follow a 40-byte header in this block.
        const int32_t header[4] = {40, 1000, 1000, 0x00180001};
        std::memcpy(p, header, sizeof header);
        plat_global_unlock(h);
      }
      *out = static_cast<TW_UINT32>(h);
      return TWRC_XFERDONE;
    }
    PLAT_HGLOBAL h = make_page(page);
    if (!h) return c.fail(TWCC_LOWMEMORY);
    *out = static_cast<TW_UINT32>(h);
    // The block now belongs to the application; the source keeps no handle to it.
    return TWRC_XFERDONE;
  }
  return c.fail(TWCC_BADPROTOCOL);
}

}  // namespace

extern "C" {

// The source's single protocol entry: records the request, hands it to control() or image() by
// group, and adds the answer.
__attribute__((visibility("default"))) TW_UINT16 DS_Entry(TW_IDENTITY*, TW_UINT32 group, TW_UINT16 dat,
                                                          TW_UINT16 msg, void* data) {
  Scripted& s = self();
  ScriptedCall call{};
  call.group = group;
  call.dat = dat;
  call.msg = msg;
  call.state_before = static_cast<uint16_t>(s.core.state);
  size_t size = data ? data_size(group, dat) : 0;
  call.size = static_cast<uint32_t>(std::min(size, sizeof call.data));
  // Must precede the dispatch, since the handlers write their answers into the same memory.
  // Records longer than call.data are cut to fit.
  if (size) std::memcpy(call.data, data, call.size);
  TW_UINT16 rc = group == DG_CONTROL ? control(dat, msg, data, call)
               : group == DG_IMAGE   ? image(dat, msg, data)
                                     : s.core.fail(TWCC_BADPROTOCOL);
  call.rc = rc;
  // Asking for the identity is how the manager lists sources: not part of a session.
  if (!(dat == DAT_IDENTITY && msg == MSG_GET)) s.calls.push_back(call);
  return rc;
}

// A null script restores the defaults. The source is forced back to closed whatever it was doing;
// page, pending and transfers are left alone because opening and enabling set them again.
__attribute__((visibility("default"))) void scripted_set(const ScriptedScript* script) {
  Scripted& s = self();
  s.script = script ? *script : ScriptedScript{};
  s.calls.clear();
  s.runaway = 0;
  s.core = Core{};
}

__attribute__((visibility("default"))) int scripted_calls(void) { return static_cast<int>(self().calls.size()); }

// Copies out one recorded request, oldest at index 0. Returns 0 and leaves out untouched when the
// index is out of range.
__attribute__((visibility("default"))) int scripted_call(int index, ScriptedCall* out) {
  Scripted& s = self();
  if (index < 0 || static_cast<size_t>(index) >= s.calls.size() || !out) return 0;
  *out = s.calls[static_cast<size_t>(index)];
  return 1;
}

__attribute__((visibility("default"))) int scripted_state(void) { return self().core.state; }
__attribute__((visibility("default"))) int scripted_runaway(void) { return self().runaway; }

}  // extern "C"
