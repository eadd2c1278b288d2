#include "convert_job.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "cli.h"
#include "core/band_convert.h"
#include "core/format_table.h"
#include "core/stream.h"
#include "core/save.h"
#include "formats.h"
#include "image_source.h"
#include "imgkit.h"
#include "imgkit_platform.h"
#include "safe_output.h"

namespace cli {

namespace {

// Below this many pixels a conversion is over before a bar would be seen.
constexpr long long kProgressPixels = 4'000'000;
constexpr int kBarWidth = 40;
// The largest packed bitmap the library can hold.
constexpr long long kMaxBitmapBytes = 0x7FFFFFFFll;

// The progress bar: the status callback counts lines of one phase (decode, then save).
struct Progress {
  const char* phase = "";
  long count = 0;
  int shown = -1;
};
Progress g_progress;

int show_progress(int32_t, int32_t total) {
  if (total <= 0) return 0;
  long n = ++g_progress.count;
  int percent = static_cast<int>(n >= total ? 100 : n * 100 / total);
  if (percent == g_progress.shown) return 0;
  g_progress.shown = percent;
  int filled = percent * kBarWidth / 100;
  std::fprintf(stderr, "\r%-7s [%.*s%*s] %3d%%", g_progress.phase, filled,
               "########################################", kBarWidth - filled, "", percent);
  std::fflush(stderr);
  return 0;
}

void start_phase(const char* phase) { g_progress = Progress{phase, 0, -1}; }

// Depth changes, cheapest loss first: each turns an image of `from` bits into `to` bits.
struct DepthChange {
  int from, to;
  int (*run)(int handle);
};
int promote_to_4(int h) {
  int r = IMG_promote_8(h);
  return r < 0 ? r : IMG_octree_color(h, 4, nullptr, 16);  // two colours survive exactly
}
// Reductions the tool makes by itself map to the nearest palette colour (beyond the octree's
// own walk, which leaves part of its palette unused).
int octree_256(int h) { return IMG_octree_color_nearest(h, 8, nullptr, 256); }
int octree_16(int h) { return IMG_octree_color_nearest(h, 4, nullptr, 16); }
constexpr DepthChange kDepthChanges[] = {
    // Promotion loses nothing: tried first, to the nearest depth up.
    {1, 4, promote_to_4},      {1, 8, IMG_promote_8},  {1, 24, IMG_promote_24}, {4, 8, IMG_promote_8},
    {4, 24, IMG_promote_24},   {8, 24, IMG_promote_24},
    // Then reduction, to the nearest depth down.
    {24, 8, octree_256},       {24, 4, octree_16},     {8, 4, octree_16},       {24, 1, IMG_diffusion_mono},
    {8, 1, IMG_diffusion_mono}, {4, 1, IMG_diffusion_mono},
};

// Brings the image to a depth the writer of save_code takes: 0, or a negative code.
int fit_depth(int handle, int save_code) {
  int32_t w = 0, h = 0, bits = 0;
  if (int r = IMG_bitmap_info(handle, &w, &h, &bits); r < 0) return r;
  if (imgkit::save_code_takes_depth(save_code, bits)) return 0;
  for (const DepthChange& c : kDepthChanges) {
    if (c.from == bits && imgkit::save_code_takes_depth(save_code, c.to)) return c.run(handle);
  }
  return IMG_ERR_DEPTH;
}

std::string too_big_message(long long w, long long h, int bits) {
  return "a " + std::to_string(w) + "x" + std::to_string(h) + " image at " + std::to_string(bits) +
         " bits is over the 2 GiB bitmap limit; --size WxH decodes it smaller";
}

// Whether the user asked for a depth of their own, which is then kept (or refused by the writer).
bool colour_steps_chosen(const ColourSteps& c) { return c.grey || !c.mono.empty() || c.colours || c.promote; }

// A compressed TIFF (or a text file's pages) converted to a file named .tif stays compressed
// (the ending alone names an uncompressed one): LZW for colour and grey, Group 4 for black and
// white. --code decides alone.
int kept_compression(const ImageSource& input, int bits, int save_code, const ConvertSettings& settings) {
  if (settings.code >= 0 || save_code != IMG_TYPE_TIFF) return save_code;
  const int type = input.type();
  // Text pages are black and white documents: Group 4, as fax pages are kept.
  const bool text = type == IMG_TYPE_TEXT;
  if (!text && (type < 0 || type == IMG_TYPE_TIFF || imgkit::fold_auto_detect_code(type) != IMG_TYPE_TIFF))
    return save_code;
  const int kept = bits == 1 ? IMG_TYPE_TIFF_G4 : IMG_TYPE_TIFF_LZW;
  return imgkit::save_code_takes_depth(kept, bits) && imgkit::writer_for_code(kept) ? kept : save_code;
}
int handle_compression(const ImageSource& input, int handle, int save_code, const ConvertSettings& settings) {
  int32_t w = 0, h = 0, bits = 0;
  if (IMG_bitmap_info(handle, &w, &h, &bits) < 0) return save_code;
  return kept_compression(input, bits, save_code, settings);
}

// Whether the page can go from the reader to the writer through a band of rows: nothing asks
// for the whole picture (no step, no decode size or depth, no page added in place), and the
// writer takes the picture's depth and size as the reader gives them.
bool streams(const ImageSource& input, const IMG_BITMAPINFOHEADER& header, int save_code, const ConvertSettings& s) {
  if (s.append || s.size.given() || s.reduce || !s.steps.empty()) return false;
  if (colour_steps_chosen(s.colour) || input.type() == IMG_TYPE_TEXT) return false;
  const int code = kept_compression(input, header.biBitCount, save_code, s);
  if (!imgkit::save_code_streams(code) || !imgkit::save_code_takes_depth(code, header.biBitCount)) return false;
  IMG_BITMAPINFOHEADER h = header;
  return imgkit::save_code_limits(code, &h) >= 0;
}

// The page through a band of rows into the target's temporary file. *whole is set when the
// reader or the writer turned out to need the whole image (the file is emptied for that path).
ConvertOutcome convert_streamed(const ImageSource& input, long page, const IMG_BITMAPINFOHEADER& header,
                                const std::string& output, int save_code, const ConvertSettings& settings,
                                SafeOutput& target, bool* whole) {
  auto failure = [](const std::string& subject, int code, std::string message) {
    return ConvertOutcome{code, subject, message.empty() ? describe_error(code) : message};
  };
  *whole = false;
  int in = input.open_stream();
  if (in < 0) return failure(input.name(), IMG_ERR_OPEN, input.explain(IMG_ERR_OPEN));
  int out = plat_file_open(target.path().c_str(), PLAT_OF_CREATE);
  if (out < 0) {
    imgkit::stream_close(in);
    return failure(output, IMG_ERR_CREATE, std::strerror(errno));
  }
  const int code = kept_compression(input, header.biBitCount, save_code, settings);
  imgkit::BandOutcome band;
  errno = 0;
  int r = imgkit::band_convert(in, static_cast<int32_t>(page), out, code, &band);
  const int saved_errno = errno;
  imgkit::stream_close(in);
  if (r == imgkit::kErrBandOrder) {
    // Whatever the writer put there goes: a save by name would add a page to a TIFF begun.
    *whole = ftruncate(out, 0) == 0;
    plat_file_close(out);
    if (*whole) return ConvertOutcome{};
    return failure(output, IMG_ERR_WRITE, std::strerror(errno));
  }
  plat_file_close(out);
  if (band.decode < 0) return failure(input.name(), band.decode, input.explain(band.decode));
  if (band.save < 0) return failure(output, band.save, describe_save_failure(-1, code, band.save, saved_errno));
  if (std::string damage = describe_damage(band.damage, band.header.bmi.biHeight); !damage.empty()) {
    if (!settings.allow_damaged) return ConvertOutcome{kDamaged, input.name(), "damaged: " + damage + "; --allow-damaged writes it anyway"};
    if (g_verbosity != Verbosity::Quiet)
      std::fprintf(stderr, "imgkit: %s: damaged: %s; written as decoded\n", input.name().c_str(), damage.c_str());
  }
  if (std::string problem = target.commit(); !problem.empty()) return failure(output, IMG_ERR_CREATE, problem);
  return ConvertOutcome{};
}

}  // namespace

int output_save_code(const ConvertSettings& settings, const std::string& output) {
  if (settings.code >= 0) return static_cast<int>(settings.code);
  return save_code_for_target(output);
}

std::string options_problem(const ConvertSettings& settings, int save_code) {
  const char* name = imgkit::type_name(save_code);
  std::string format = name ? name : "this format";
  if (settings.quality >= 0 && !save_code_takes_quality(save_code))
    return "--quality applies to JPEG output only, not to " + format;
  if (settings.append && !imgkit::save_code_appends(save_code))
    return "--append adds pages to TIFF and DCX files only, not to " + format;
  return "";
}

ConvertOutcome convert_page(const ImageSource& input, long page, const std::string& output, int save_code,
                            const ConvertSettings& settings, SafeOutput* claimed) {
  auto failure = [](const std::string& subject, int code, std::string message) {
    return ConvertOutcome{code, subject, message.empty() ? describe_error(code) : message};
  };
  IMG_BITMAPINFOHEADER header{};
  int r = input.header(page, &header);
  if (r < 0) return failure(input.name(), r, input.explain(r));
  long long width = header.biWidth, height = header.biHeight < 0 ? -1ll * header.biHeight : header.biHeight;
  long decode_w = 0, decode_h = 0;  // 0, 0: the image's own size
  if (settings.size.given()) {
    size_for(settings.size, static_cast<long>(width), static_cast<long>(height), &decode_w, &decode_h);
    if (decode_w > width || decode_h > height)
      return failure(input.name(), IMG_ERR_MEMORY,
                     "--size only shrinks (the image is " + std::to_string(width) + "x" + std::to_string(height) +
                         "); --resize enlarges");
    if (decode_w == width && decode_h == height) decode_w = decode_h = 0;
  }
  long long out_w = decode_w ? decode_w : width, out_h = decode_h ? decode_h : height;
  int bits = settings.reduce ? static_cast<int>(settings.reduce) : header.biBitCount;
  long long row_bytes = (out_w * bits + 31) / 32 * 4;  // rows padded to 4 bytes
  const bool band = streams(input, header, save_code, settings);
  if (!band && out_h > 0 && row_bytes > kMaxBitmapBytes / out_h)
    return failure(input.name(), IMG_ERR_MEMORY, too_big_message(width, height, header.biBitCount));

  // The target is claimed before the decode, so an unwritable one fails at once.
  SafeOutput own_target;
  SafeOutput& target = claimed ? *claimed : own_target;
  if (!settings.append && !claimed) {
    if (std::string problem = target.open(output); !problem.empty())
      return failure(output, IMG_ERR_CREATE, problem);
  }
  // The library replaces a file that takes no page; asked to append, the tool keeps it.
  struct stat existing {};
  if (settings.append && stat(output.c_str(), &existing) == 0 &&
      !imgkit::existing_file_takes_page(output.c_str(), save_code))
    return failure(output, IMG_ERR_CREATE,
                   "--append: not a file a page can be added to (pages are added to little-endian TIFF and "
                   "to DCX files); left as it is");

  bool bar = settings.page_bar && isatty(STDERR_FILENO) && g_verbosity != Verbosity::Quiet &&
             width * height >= kProgressPixels;
  IMGLOW_set_decompsize(static_cast<int32_t>(decode_w), static_cast<int32_t>(decode_h));
  IMGLOW_set_decomp_reduction(static_cast<int32_t>(settings.reduce));
  if (settings.quality >= 0) IMGLOW_set_comp_quality(static_cast<int32_t>(settings.quality));
  IMG_set_statusbar(0, bar ? show_progress : nullptr, bar ? 1 : 0);
  auto end_bar = [bar] {
    if (bar) std::fputc('\n', stderr);
  };

  if (band) {
    start_phase("convert");
    bool whole = false;
    ConvertOutcome outcome = convert_streamed(input, page, header, output, save_code, settings, target, &whole);
    if (!whole) {
      end_bar();
      return outcome;
    }
  }
  start_phase("decode");
  int handle = input.decode(page);
  if (handle < 0) {
    end_bar();
    return failure(input.name(), handle, input.explain(handle));
  }
  if (!input.damage().empty()) {
    if (!settings.allow_damaged) {
      IMG_delete_bitmap(handle);
      end_bar();
      return ConvertOutcome{kDamaged, input.name(), "damaged: " + input.damage() + "; --allow-damaged writes it anyway"};
    }
    if (g_verbosity != Verbosity::Quiet)
      std::fprintf(stderr, "imgkit: %s: damaged: %s; written as decoded\n", input.name().c_str(), input.damage().c_str());
  }
  start_phase("process");
  std::string why;  // which step refused
  r = run_process_steps(handle, settings.steps, &why);
  if (r >= 0) {
    start_phase("colour");
    r = run_colour_steps(handle, settings.colour, &why);
  }
  const bool fitting = r >= 0;
  if (r >= 0 && !settings.reduce && !colour_steps_chosen(settings.colour)) r = fit_depth(handle, save_code);
  if (r < 0) {
    IMG_delete_bitmap(handle);
    end_bar();
    if (!why.empty()) return failure(input.name(), r, why);
    return failure(fitting && r == IMG_ERR_DEPTH ? output : input.name(), r, "");
  }
  start_phase("save");
  const int code = handle_compression(input, handle, save_code, settings);
  errno = 0;
  r = IMG_save_bitmap(handle, settings.append ? output.c_str() : target.path().c_str(), code);
  const int saved_errno = errno;
  std::string refusal = r < 0 ? describe_save_failure(handle, code, r, saved_errno) : "";
  IMG_delete_bitmap(handle);
  end_bar();
  if (r < 0) return failure(output, r, refusal);
  if (!settings.append) {
    if (std::string problem = target.commit(); !problem.empty()) return failure(output, IMG_ERR_CREATE, problem);
  }
  return ConvertOutcome{};
}

ConvertOutcome convert_input(const ImageSource& input, const std::string& output, int save_code,
                             const ConvertSettings& settings, SafeOutput* claimed) {
  const int pages = input.pages();
  if (pages <= 1) return convert_page(input, 0, output, save_code, settings, claimed);
  if (!imgkit::save_code_appends(save_code)) {
    ConvertOutcome outcome = convert_page(input, 0, output, save_code, settings, claimed);
    if (outcome.code == 0 && g_verbosity != Verbosity::Quiet) {
      const char* name = imgkit::type_name(save_code);
      std::fprintf(stderr,
                   "imgkit: %s: %d pages; %s holds one, so page 0 was written (--pages all writes every page to a "
                   "file of its own, --page N another one)\n",
                   input.name().c_str(), pages, name ? name : "the output format");
    }
    return outcome;
  }
  ConvertSettings each = settings;
  if (settings.append) {
    for (int p = 0; p < pages; ++p) {
      if (ConvertOutcome outcome = convert_page(input, p, output, save_code, each); outcome.code) return outcome;
    }
    return ConvertOutcome{};
  }
  // A new file: the pages go into the temporary file, which becomes the output once all are in.
  SafeOutput own_target;
  SafeOutput& target = claimed ? *claimed : own_target;
  if (!claimed) {
    if (std::string problem = target.open(output); !problem.empty()) return ConvertOutcome{IMG_ERR_CREATE, output, problem};
  }
  for (int p = 0; p < pages; ++p) {
    each.append = p > 0;
    ConvertOutcome outcome = convert_page(input, p, target.path(), save_code, each);
    if (outcome.code) {
      if (outcome.subject == target.path()) outcome.subject = output;
      return outcome;
    }
  }
  if (std::string problem = target.commit(); !problem.empty()) return ConvertOutcome{IMG_ERR_CREATE, output, problem};
  return ConvertOutcome{};
}

}  // namespace cli
