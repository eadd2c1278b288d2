// imgkit render / imgkit print: draw an image through the library's display and print
// functions onto a software device and keep what the device shows.
#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <strings.h>

#include "cli.h"
#include "imgkit.h"
#include "image_source.h"
#include "imgkit_platform.h"
#include "safe_output.h"

namespace cli {

namespace {

// The name is what the user types and is not always a bit depth: "16" means 16 colours, so 4 bits,
// and "256" means 8 bits, but "24" is the depth itself.
struct DeviceKind {
  const char* name;
  int bits;
};
constexpr DeviceKind kDevices[] = {{"mono", 1}, {"16", 4}, {"256", 8}, {"24", 24}};

}  // namespace

struct RopName {
  const char* name;
  uint32_t rop;
};
constexpr RopName kRops[] = {
    {"SRCCOPY", PLAT_SRCCOPY},       {"SRCPAINT", PLAT_SRCPAINT},     {"SRCAND", PLAT_SRCAND},
    {"SRCINVERT", PLAT_SRCINVERT},   {"NOTSRCCOPY", PLAT_NOTSRCCOPY}, {"DSTINVERT", PLAT_DSTINVERT},
    {"PATCOPY", PLAT_PATCOPY},       {"PATINVERT", PLAT_PATINVERT},   {"BLACKNESS", PLAT_BLACKNESS},
    {"WHITENESS", PLAT_WHITENESS},
};

// Tries the names without regard to case, then reads a number. It sits outside the unnamed
// namespace because cmd_merge calls it too.
bool parse_rop(const std::string& text, uint32_t* rop) {
  for (const RopName& r : kRops) {
    if (strcasecmp(r.name, text.c_str()) == 0) {
      *rop = r.rop;
      return true;
    }
  }
  char* end = nullptr;
  // Base 0 lets the prefix choose the notation: "0x10" is 16, "010" is 8 and "10" is 10.
  unsigned long v = std::strtoul(text.c_str(), &end, 0);
  // The empty test is needed because strtoul leaves end at the terminating null for "", which
  // would pass as zero. A nonzero *end means trailing characters, as in "12z".
  if (text.empty() || *end || v > 0xFFFFFFFFul) return false;
  *rop = static_cast<uint32_t>(v);
  return true;
}

namespace {

// Parses "--name value" options after the positional arguments.
struct Options {
  std::vector<std::string> positional;
  // Kept in command-line order with repeats, so when an option is given twice the later value wins
  // in the callers' loops.
  std::vector<std::pair<std::string, std::string>> named;
};
// Options in `flags` take no value; they are recorded with an empty one.
bool split_options(const Args& args, const std::vector<std::string>& known, Options* out, std::string* error,
                   const std::vector<std::string>& flags = {}) {
  for (size_t i = 0; i < args.size(); ++i) {
    const std::string& a = args[i];
    if (a.rfind("--", 0) != 0) {
      out->positional.push_back(a);
      continue;
    }
    if (std::find(flags.begin(), flags.end(), a) != flags.end()) {
      // The empty value lets the callers walk flags and valued options in one loop of pairs.
      out->named.emplace_back(a, "");
      continue;
    }
    bool ok = false;
    for (const std::string& k : known) ok = ok || a == k;
    if (!ok) {
      *error = "unknown option '" + a + "'";
      return false;
    }
    if (i + 1 >= args.size()) {
      *error = a + " needs a value";
      return false;
    }
    // a is a reference to the name's own element, so advancing i in the same call does not change
    // it. The value is taken even if it starts with "--".
    out->named.emplace_back(a, args[++i]);
  }
  return true;
}

bool positive(const std::string& text, long max, int32_t* out) {
  long v;
  // v has no value until parse_int succeeds, so that test must come first. On failure *out keeps
  // its default.
  if (!parse_int(text, &v) || v < 1 || v > max) return false;
  *out = static_cast<int32_t>(v);
  return true;
}

constexpr long kMaxDeviceSide = 30000;

// Error diffusion on 256-colour devices, ordered dither on 16-colour ones: what shows a photo
// best everywhere. 8-bit pictures keep their own palette on 256-colour devices.
constexpr long kDefaultDitherMode = 2;
// The message for --dither in cmd_render lists the modes, so it must follow this limit.
constexpr long kMaxDitherMode = 2;

// The picture drawn on a device bitmap first, then copied on block by block with a transition
// effect, one copy per block.
int show_with_effect(int handle, PLAT_HDC dc, int32_t width, int32_t height, int effect) {
  int bitmap = IMG_dib_to_ddb(handle, width, height);
  if (bitmap < 0) return bitmap;
  IMGLOW_set_wipedelay(1);
  int r = IMG_display_ddb_effect(bitmap, dc, 0, 0, effect);
  plat_delete_object(bitmap);
  return r;
}

}  // namespace

namespace {

// Rewrites a black-and-white 24-bit bitmap file as a 1-bit one: 0, or a negative code.
int store_as_mono(const std::string& path) {
  int h = IMG_decompress_bitmap(path.c_str());
  if (h < 0) return h;
  int r = IMG_diffusion_mono(h);  // exact: every pixel is black or white already
  if (r >= 0) r = IMG_save_bitmap(h, path.c_str(), IMG_TYPE_BMP);
  IMG_delete_bitmap(h);
  return r;
}

}  // namespace

int cmd_render(const Args& args) {
  Options o;
  std::string error;
  if (!split_options(args, {"--width", "--height", "--device", "--rop", "--dither", "--effect"}, &o, &error,
                     {"--auto-colour"}))
    return usage_error(error);
  if (o.positional.size() != 2) return usage_error("render needs INPUT and OUTPUT.bmp");
  int32_t width = 0, height = 0;
  int bits = 24;
  uint32_t rop = PLAT_SRCCOPY;
  long dither = kDefaultDitherMode;
  bool auto_colour = false;
  long effect = 0;
  for (const auto& [name, value] : o.named) {
    if (name == "--effect" && (!parse_int(value, &effect) || effect < 1 || effect > 10))
      return usage_error("--effect is 1 to 10");
    if (name == "--dither" && (!parse_int(value, &dither) || dither < 0 || dither > kMaxDitherMode))
      return usage_error("--dither is 0, 1 or 2");
    if (name == "--auto-colour") auto_colour = true;
    const std::string side = ": it takes a number from 1 to " + std::to_string(kMaxDeviceSide);
    if (name == "--width" && !positive(value, kMaxDeviceSide, &width)) return usage_error("bad --width '" + value + "'" + side);
    if (name == "--height" && !positive(value, kMaxDeviceSide, &height))
      return usage_error("bad --height '" + value + "'" + side);
    if (name == "--rop" && !parse_rop(value, &rop))
      return usage_error("bad --rop '" + value + "': it takes a raster operation's name (SRCCOPY, SRCAND, ...) or number");
    if (name == "--device") {
      bits = 0;
      for (const DeviceKind& d : kDevices)
        if (value == d.name) bits = d.bits;
      if (!bits) return usage_error("--device is one of mono, 16, 256, 24");
    }
  }
  const std::string& input = o.positional[0];
  if (!ends_with_ignoring_case(o.positional[1], ".bmp"))
    return usage_error("render writes Windows bitmaps: name the output OUTPUT.bmp");
  if (std::string problem = ImageSource().open(input); !problem.empty()) return fail_because(input, problem);
  SafeOutput target;
  if (std::string problem = target.open(o.positional[1]); !problem.empty()) return fail_because(o.positional[1], problem);
  int h = IMG_decompress_bitmap(input.c_str());
  if (h < 0) return fail(input, h);
  int32_t image_w = 0, image_h = 0, image_bits = 0;
  IMG_bitmap_info(h, &image_w, &image_h, &image_bits);
  if (!width) width = image_w;
  if (!height) height = image_h;
  PLAT_HDC dc = plat_create_memory_device(bits, width, height);
  if (!dc) {
    IMG_delete_bitmap(h);
    return fail(o.positional[1], IMG_ERR_MEMORY);
  }
  plat_pat_blt(dc, 0, 0, width, height, PLAT_WHITENESS);
  IMGLOW_set_rop(h, rop);
  IMGLOW_set_dithermode(static_cast<int32_t>(dither));
  IMGLOW_autocolor(auto_colour ? 1 : 0);
  int r = effect ? show_with_effect(h, dc, width, height, static_cast<int>(effect)) : IMG_bitmap_palette(h, dc);
  if (r >= 0 && !effect) r = IMG_display_bitmap(h, dc, 0, 0, width, height);
  if (r >= 0 && plat_save_surface_bmp(dc, target.path().c_str()) < 0) r = IMG_ERR_WRITE;
  plat_delete_memory_device(dc);
  IMG_delete_bitmap(h);
  // The surface is stored at 24 bits; what a monochrome device shows is black and white only,
  // which a 1-bit file holds exactly.
  if (r >= 0 && bits == 1) r = store_as_mono(target.path());
  if (r < 0) return fail(r == IMG_ERR_WRITE ? o.positional[1] : input, r);
  std::string problem = target.commit();
  return problem.empty() ? kExitOk : fail_because(o.positional[1], problem);
}

namespace {

// The device rectangle of an image on a page: fitted to the printable area with its aspect
// ratio kept, or at its own size (its resolution, else one image pixel per device pixel).
struct Placement {
  int32_t w, h;
};
// Works in 64 bits so that products of two 32-bit sizes fit. Fitting 4000x3000 to a 2550x3300 page
// compares 13200000 with 7650000, so the width limits: 2550 wide and 3000 * 2550 / 4000 = 1912
// high.
Placement place(const IMG_BITMAPINFOHEADER& image, int64_t page_w, int64_t page_h, int32_t printer_dpi, bool actual) {
  int64_t w = image.biWidth, h = image.biHeight;
  // At 300 dpi on the printer, 600 pixels at 200 dpi become 600 * 300 / 200 = 900. An axis without
  // a resolution keeps its pixel count.
  if (actual) {
    // The header's resolution fields carry dots per inch.
    if (image.biXPelsPerMeter > 0) w = w * printer_dpi / image.biXPelsPerMeter;
    if (image.biYPelsPerMeter > 0) h = h * printer_dpi / image.biYPelsPerMeter;
  } else if (w * page_h > h * page_w) {
    // h must be worked out before w is overwritten. The minimum of 1 keeps a very flat image
    // visible when the division gives 0.
    h = std::max<int64_t>(1, h * page_w / w), w = page_w;
  } else {
    w = std::max<int64_t>(1, w * page_h / h), h = page_h;
  }
  return Placement{static_cast<int32_t>(std::clamp<int64_t>(w, 1, INT32_MAX)),
                   static_cast<int32_t>(std::clamp<int64_t>(h, 1, INT32_MAX))};
}

// Prints one page of the input on a page of its own: 0, or a negative code.
int print_page(PLAT_HDC dc, const std::string& input, int32_t page, int32_t dpi, bool actual) {
  int fd = plat_file_open(input.c_str(), PLAT_OF_READ);
  if (fd < 0) return IMG_ERR_OPEN;
  int h = IMG_decompress_bitmap_fd(fd, 0, page);
  plat_file_close(fd);
  if (h < 0) return h;
  IMG_IMAGEHEADER header{};
  IMGLOW_get_bitmap_header(h, &header);
  Placement at = place(header.bmi, plat_get_device_caps(dc, PLAT_HORZRES), plat_get_device_caps(dc, PLAT_VERTRES), dpi,
                       actual);
  // The image is drawn only if the page could be started, and the page is ended only if drawing
  // succeeded.
  int r = plat_start_page(dc) <= 0 ? IMG_ERR_CREATE : IMG_print_bitmap(h, dc, 0, 0, at.w, at.h);
  if (r >= 0 && plat_end_page(dc) <= 0) r = IMG_ERR_WRITE;
  IMG_delete_bitmap(h);
  // Positive results are flattened to 0 because the loop in cmd_print goes on only while r is
  // exactly 0.
  return r < 0 ? r : 0;
}

}  // namespace

int cmd_print(const Args& args) {
  Options o;
  std::string error;
  if (!split_options(args, {"--dpi", "--page", "--paper"}, &o, &error, {"--actual-size"})) return usage_error(error);
  if (o.positional.size() != 2) return usage_error("print needs INPUT and OUT.ps or OUT-%03d.pbm");
  const std::string& input = o.positional[0];
  const std::string& output = o.positional[1];
  bool postscript = ends_with_ignoring_case(output, ".ps");
  if (!postscript && !ends_with_ignoring_case(output, ".pbm"))
    return usage_error("print writes PostScript (OUT.ps) or one PBM file per page (OUT-%03d.pbm)");
  int32_t dpi = 300;
  long only_page = -1;
  bool actual = false;
  bool a4 = false;  // else US letter
  for (const auto& [name, value] : o.named) {
    if (name == "--paper" && value != "a4" && value != "letter")
      return usage_error("bad --paper '" + value + "': it takes a4 or letter");
    if (name == "--paper") a4 = value == "a4";
    if (name == "--dpi" && !positive(value, 2400, &dpi))
      return usage_error("bad --dpi '" + value + "': it takes a number from 1 to 2400");
    if (name == "--page" && (!parse_int(value, &only_page) || only_page < 0 || only_page > 0xFFFF))
      return usage_error("bad --page '" + value + "': it takes a page number from 0 to 65535");
    if (name == "--actual-size") actual = true;
  }
  // A PostScript document is one file, written beside the target and renamed when complete;
  // page files are written into a directory beside theirs and moved out when all are done.
  SafeOutput document;
  PageFilesOutput page_files;
  if (std::string problem = postscript ? document.open(output) : page_files.open(output); !problem.empty())
    return fail_because(output, problem);
  PLAT_PRINTER_CONFIG c{};
  c.kind = postscript ? PLAT_PRINTER_POSTSCRIPT : PLAT_PRINTER_RASTER_MONO;
  c.dpi = dpi;
  if (a4) {  // 210 x 297 mm
    c.page_width = static_cast<int32_t>(std::lround(dpi * 210 / 25.4));
    c.page_height = static_cast<int32_t>(std::lround(dpi * 297 / 25.4));
  }
  c.output = postscript ? document.path().c_str() : page_files.pattern().c_str();
  PLAT_HDC dc = plat_create_printer(&c);
  if (!dc) return usage_error("cannot print to '" + output + "' (a page pattern holds at most one %d)");
  if (std::string problem = ImageSource().open(input); !problem.empty()) {
    plat_delete_dc(dc);
    return fail_because(input, problem);
  }
  int pages = only_page >= 0 ? 1 : IMGLOW_get_pages(input.c_str());
  if (pages < 0) {
    plat_delete_dc(dc);
    return fail(input, pages);
  }
  if (pages == 0) pages = 1;  // a format without pages holds one image
  int r = plat_start_doc(dc, input.c_str()) <= 0 ? IMG_ERR_CREATE : 0;
  for (int p = 0; r == 0 && p < pages; ++p) r = print_page(dc, input, static_cast<int32_t>(only_page >= 0 ? only_page : p), dpi, actual);
  if (r >= 0 && plat_end_doc(dc) <= 0) r = IMG_ERR_WRITE;
  int printed = plat_printer_pages(dc);
  plat_delete_dc(dc);
  if (r < 0) return fail(r == IMG_ERR_CREATE || r == IMG_ERR_WRITE ? output : input, r);
  if (std::string problem = postscript ? document.commit() : page_files.commit(); !problem.empty())
    return fail_because(output, problem);
  std::printf("%d page%s\n", printed, printed == 1 ? "" : "s");
  return kExitOk;
}

}  // namespace cli
