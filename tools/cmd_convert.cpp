// imgkit convert: one input to one output, or a batch into a directory.
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <system_error>
#include <thread>

#include "batch.h"
#include "cli.h"
#include "convert_job.h"
#include "formats.h"
#include "image_source.h"
#include <cstdlib>
#include <cstring>

#include "imgkit.h"
#include "safe_output.h"

namespace cli {

namespace {

// Filled by parse_options and then only read. The defaults double as "not given": an empty out_dir
// means a single conversion, jobs 0 means no -j, and text_mask 0 means no text option was used.
struct ConvertOptions {
  std::vector<std::string> files;
  long page = 0;
  // Needed because page is 0 both by default and after --page 0: run_single calls convert_page
  // when this is set and convert_input when it is not.
  bool page_given = false;  // --page N: that page alone
  bool all_pages = false;
  std::string out_dir, ending;  // -o DIR, --to EXT
  bool recursive = false;
  bool keep_ext = false;  // --keep-ext: a batch's names keep the inputs' endings
  long jobs = 0;  // -j N; 0: one per processor
  ConvertSettings settings;
  // How text files are laid out as pages: the text import's attribute record, by its mask.
  uint8_t text_layout[IMG_ASCII_RECORD_SIZE] = {};
  // One bit or group of bits per field set in text_layout. A field written without its bit would
  // not be announced to the text import, so each option that fills one also sets its bits.
  uint32_t text_mask = 0;
  // The font size stays in points until all options are read, since its size in pixels depends on
  // a --dpi that may come later.
  long text_font_points = 0, text_dpi = 200;
};

// Fields of the text layout record, at their offsets (little-endian).
void put_le(uint8_t* p, uint64_t v, int bytes) {
  // Lowest byte first whatever the machine's own order: 300 in two bytes gives 0x2C, 0x01. Writing
  // single bytes also allows fields at offsets that are not aligned, such as the 4-byte one at 34.
  for (int i = 0; i < bytes; ++i) p[i] = static_cast<uint8_t>(v >> (8 * i));
}
// Inches as thousandths, 0 to 100 inches.
bool parse_inches(const std::string& v, long* thousandths) {
  // The whole text must be a number, so an empty part or a trailing letter fails. Adding 0.5
  // before the cast rounds to the nearest thousandth: 0.1256 becomes 126.1 and is stored as 126.
  char* end = nullptr;
  double d = std::strtod(v.c_str(), &end);
  // Written as a negated range so that NaN, which strtod accepts and which fails both comparisons,
  // is refused as well.
  if (end == v.c_str() || *end || !(d >= 0 && d <= 100)) return false;
  *thousandths = static_cast<long>(d * 1000 + 0.5);
  return true;
}

// Bounds both an explicit -j and the number taken from the processors. The message for --jobs
// spells out 256 and has to change with it.
constexpr long kMaxJobs = 256;

// Options with a value: how each is read, and what to say when it is wrong.
struct ValueOption {
  const char* name;
  const char* alias;  // a short form, or null
  // Stores the value and returns false when it is not acceptable. It may already have written to
  // the options by then, which does no harm because parse_options ends the command on false.
  bool (*take)(const std::string& value, ConvertOptions* o);
  // Completes two messages, "--opt needs ..." and "it takes ...", so it has to read as a noun
  // phrase after either.
  const char* accepted;
};
const ValueOption kValueOptions[] = {
    {"--page", nullptr,
     [](const std::string& v, ConvertOptions* o) {
       o->page_given = true;
       return parse_int(v, &o->page) && o->page >= 0 && o->page <= 0xFFFF;
     },
     "a page number from 0 (the first page) to 65535"},
    {"--pages", nullptr, [](const std::string& v, ConvertOptions* o) { return (o->all_pages = v == "all"); }, "all"},
    {"--code", nullptr,
     [](const std::string& v, ConvertOptions* o) { return parse_int(v, &o->settings.code) && o->settings.code >= 0; },
     "a save code (see imgkit --help)"},
    {"--size", nullptr, [](const std::string& v, ConvertOptions* o) { return parse_size_spec(v, false, &o->settings.size); },
     kSizeForms},
    {"--reduce", nullptr,
     [](const std::string& v, ConvertOptions* o) {
       long& r = o->settings.reduce;
       return parse_int(v, &r) && (r == 1 || r == 4 || r == 8);
     },
     "1, 4 or 8"},
    {"--quality", nullptr,
     [](const std::string& v, ConvertOptions* o) {
       long& q = o->settings.quality;
       return parse_int(v, &q) && q >= 0 && q <= 100;
     },
     "a number from 0 to 100"},
    {"--output-dir", "-o", [](const std::string& v, ConvertOptions* o) { return !(o->out_dir = v).empty(); },
     "a directory, or a name pattern such as 'out/%s-%03d.png'"},
    {"--to", nullptr,
     [](const std::string& v, ConvertOptions* o) {
       // A leading dot is dropped, so ".png" and "png" mean the same; run_directory_batch and
       // job_for add the dot themselves.
       o->ending = v.rfind('.', 0) == 0 ? v.substr(1) : v;
       int code = save_code_for_ending(o->ending);
       return code >= 0 && unwritable_reason(code).empty();
     },
     "a writable format's ending (bmp, tif, png, jpg, ...; see imgkit --help)"},
    {"--font", nullptr,
     [](const std::string& v, ConvertOptions* o) {
       // 31 characters and the terminating zero copied with them fill 32 bytes, from offset 50 to
       // 81.
       if (v.empty() || v.size() > 31) return false;
       std::memcpy(o->text_layout + 50, v.c_str(), v.size() + 1);
       o->text_mask |= 0x800;
       return true;
     },
     "a font name of 1 to 31 characters (for text files)"},
    {"--font-size", nullptr,
     [](const std::string& v, ConvertOptions* o) {
       long points = 0;
       if (!parse_int(v, &points) || points < 1 || points > 400) return false;
       o->text_font_points = points;
       return true;
     },
     "a font size in points from 1 to 400 (for text files)"},
    {"--dpi", nullptr,
     [](const std::string& v, ConvertOptions* o) {
       long dpi = 0;
       if (!parse_int(v, &dpi) || dpi < 10 || dpi > 2400) return false;
       // The same resolution goes into both 16-bit fields, with one mask bit for each. text_dpi
       // keeps a copy for converting the font size after the loop.
       put_le(o->text_layout + 4, static_cast<uint64_t>(dpi), 2);
       put_le(o->text_layout + 6, static_cast<uint64_t>(dpi), 2);
       o->text_mask |= 0x003;
       o->text_dpi = dpi;
       return true;
     },
     "a resolution from 10 to 2400 dots per inch (for text files)"},
    {"--margins", nullptr,
     [](const std::string& v, ConvertOptions* o) {
       // One value for all four sides, or left,top,right,bottom.
       long m[4];
       size_t start = 0;
       int n = 0;
       // Takes one part per round. The test is <= so that a trailing comma, as in "1,", still
       // yields an empty part, which parse_inches refuses.
       for (; n < 4 && start <= v.size(); ++n) {
         size_t comma = v.find(',', start);
         std::string part = v.substr(start, comma == std::string::npos ? std::string::npos : comma - start);
         if (!parse_inches(part, &m[n])) return false;
         if (comma == std::string::npos) {
           // The break skips the loop's own increment, so the last part is counted here: "0.5"
           // leaves n at 1, "1,2" leaves it at 2 and is refused below.
           ++n;
           break;
         }
         start = comma + 1;
       }
       if (n == 1) m[1] = m[2] = m[3] = m[0];
       else if (n != 4) return false;
       // Four 4-byte fields at offsets 8, 12, 16 and 20, in the order left, top, right, bottom.
       // "0.5" puts 500 in each.
       for (int i = 0; i < 4; ++i) put_le(o->text_layout + 8 + 4 * i, static_cast<uint64_t>(m[i]), 4);
       o->text_mask |= 0x004;
       return true;
     },
     "inches, one value or left,top,right,bottom (for text files)"},
    {"--jobs", "-j", [](const std::string& v, ConvertOptions* o) { return parse_int(v, &o->jobs) && o->jobs >= 1 && o->jobs <= kMaxJobs; },
     "a number of jobs from 1 to 256"},
};

// Returns 0, or the exit status of a usage error.
int parse_options(const Args& args, ConvertOptions* o) {
  for (size_t i = 0; i < args.size(); ++i) {
    const std::string& a = args[i];
    // A lone "-" counts as a file name, standing for standard input or output. An empty argument
    // also lands here, because its a[0] is the terminating zero.
    if (a == "-" || a[0] != '-') {
      o->files.push_back(a);
      continue;
    }
    if (a == "--append") {
      o->settings.append = true;
      continue;
    }
    if (a == "--keep-ext") {
      o->keep_ext = true;
      continue;
    }
    if (a == "--allow-damaged") {
      o->settings.allow_damaged = true;
      continue;
    }
    if (a == "-r" || a == "--recursive") {
      o->recursive = true;
      continue;
    }
    std::string step_error;
    // The two shared parsers get the index itself so that they can step over the values they use.
    // Only what both decline is looked up in kValueOptions.
    OptionResult step = parse_process_option(args, &i, &o->settings.steps, &step_error);
    if (step == OptionResult::Bad) return usage_error(step_error);
    if (step == OptionResult::Taken) continue;
    std::string colour_error;
    if (int taken = parse_colour_option(args, &i, &o->settings.colour, &colour_error)) {
      if (taken < 0) return usage_error(colour_error);
      continue;
    }
    const ValueOption* option = nullptr;
    for (const ValueOption& v : kValueOptions) {
      if (a == v.name || (v.alias && a == v.alias)) option = &v;
    }
    if (!option) return usage_error("convert: unknown option '" + a + "'");
    if (i + 1 == args.size()) return usage_error(a + " needs " + option->accepted);
    // The next argument is taken as the value even when it starts with '-', so "--jobs -3" is
    // reported as a bad value and not as an unknown option.
    const std::string& value = args[++i];
    if (!option->take(value, o)) return usage_error("bad value '" + value + "' for " + a + ": it takes " + option->accepted);
  }
  if (std::string problem = colour_steps_problem(o->settings.colour); !problem.empty()) return usage_error(problem);
  // Done after the loop so that --font-size and --dpi work in either order. 36 points at 100 dpi
  // give 36 * 100 / 72 = 50 pixels, at the default 200 dpi 100; fractions are cut off.
  if (o->text_font_points) {
    // A cell of the size in points at the page's vertical resolution.
    put_le(o->text_layout + 34, static_cast<uint64_t>(o->text_font_points * o->text_dpi / 72), 4);
    o->text_mask |= 0x040;
  }
  if (o->text_mask) {
    // The mask goes in last, when all bits are known. The record must reach the library before an
    // input is opened, and in a batch before run_batch forks, so that the job processes inherit
    // it.
    put_le(o->text_layout, o->text_mask, 4);
    IMGLOW_set_ascii_attributes(o->text_layout);
  }
  if (o->settings.code >= 0) {
    if (std::string problem = unwritable_reason(static_cast<int>(o->settings.code)); !problem.empty())
      return usage_error("--code " + std::to_string(o->settings.code) + ": " + problem);
  }
  return 0;
}

int run_single(const ConvertOptions& o) {
  if (o.files.size() != 2) return usage_error("convert needs INPUT and OUTPUT (or FILE... -o DIR --to EXT)");
  const std::string &input_name = o.files[0], &output = o.files[1];
  if (std::error_code ec; std::filesystem::is_directory(output, ec))
    return usage_error("'" + output + "' is a directory: a batch writes into one with -o DIR --to EXT");
  ConvertSettings settings = o.settings;
  // An explicit --code wins over --to, and --to over the output's own ending. Here --to only picks
  // the format; the output keeps the name it was given.
  if (settings.code < 0 && !o.ending.empty()) settings.code = save_code_for_ending(o.ending);
  int save_code = output_save_code(settings, output);
  if (save_code < 0) {
    return usage_error(output == "-" ? "writing standard output needs --to EXT or --code N"
                                     : "'" + output + "': its ending names no writable format; give --code N or "
                                       "another ending (see imgkit --help)");
  }
  if (std::string problem = unwritable_reason(save_code); !problem.empty()) return usage_error(problem);
  if (std::string problem = options_problem(settings, save_code); !problem.empty()) return usage_error(problem);
  if (output == "-" && (settings.append || o.all_pages))
    return usage_error("standard output takes one image: no --append or --pages all");
  if (output == "-" && isatty(STDOUT_FILENO))
    return usage_error("standard output is a terminal, and the image is binary data: redirect it to a file or a pipe");


  // Claimed before the input is read (standard input may take a while), so that an output that
  // cannot be created fails at once.
  SafeOutput target;
  // Appending adds to a file that may already exist, and --pages all writes to names made from the
  // output's, so in both cases the output itself is not claimed and no target is handed on.
  bool claim = !settings.append && !o.all_pages;
  if (std::string problem = claim ? target.open(output) : ""; !problem.empty()) {
    report_failure(ConvertOutcome{IMG_ERR_CREATE, output, problem});
    return kExitFailure;
  }
  ImageSource input;
  if (std::string problem = input.open(input_name); !problem.empty()) {
    report_failure(ConvertOutcome{IMG_ERR_OPEN, input_name, problem});
    return kExitFailure;
  }
  settings.page_bar = true;
  // With --append the pages go into one file, so that case falls through to the single conversion
  // below even under --pages all.
  if (o.all_pages && !settings.append) {
    auto name_of = [&output](int p) { return page_file_name(output, p); };
    return convert_all_pages(input, name_of, save_code, settings) ? kExitFailure : kExitOk;
  }
  ConvertOutcome outcome = o.page_given ? convert_page(input, o.page, output, save_code, settings, claim ? &target : nullptr)
                                        : convert_input(input, output, save_code, settings, claim ? &target : nullptr);
  if (outcome.code) {
    report_failure(outcome);
    return kExitFailure;
  }
  // Goes to standard error because standard output may be carrying the image.
  if (g_verbosity == Verbosity::Verbose) std::fprintf(stderr, "%s -> %s\n", input_name.c_str(), output.c_str());
  return kExitOk;
}

int run_directory_batch(const ConvertOptions& o) {
  if (o.files.empty()) return usage_error("convert -o DIR needs FILE or DIR inputs");
  BatchOptions b;
  b.inputs = o.files;
  b.keep_ext = o.keep_ext;
  b.settings = o.settings;
  if (is_name_pattern(o.out_dir)) {
    // -o 'out/%s-%03d.png': the names come from the pattern, and so does the format.
    if (std::string problem = parse_name_pattern(o.out_dir, &b.pattern); !problem.empty()) return usage_error(problem);
    b.use_pattern = true;
    if (b.settings.code < 0 && !o.ending.empty()) b.settings.code = save_code_for_ending(o.ending);
    if (output_save_code(b.settings, o.out_dir) < 0)
      return usage_error("'" + o.out_dir + "': its ending names no writable format; give --to EXT or --code N");
    if (o.all_pages && !b.pattern.has_page)
      return usage_error("--pages all with a name pattern needs a %d for the page in it");
  } else {
    b.out_dir = o.out_dir;
    b.ending = o.ending;
    // --to decides the names' ending; without it the ending is derived from --code, since job_for
    // needs one to build each output name.
    if (b.ending.empty() && o.settings.code >= 0) b.ending = ending_for_save_code(static_cast<int>(o.settings.code));
    if (b.ending.empty()) return usage_error("a batch needs --to EXT (or --code N)");
  }
  for (const std::string& f : o.files) {
    if (f == "-") return usage_error("a batch reads files, not standard input");
  }
  // --page 0 passes because it asks for what a batch does anyway.
  if (o.page != 0) return usage_error("a batch converts page 0 or --pages all, not --page N");
  b.recursive = o.recursive;
  b.all_pages = o.all_pages;
  // hardware_concurrency may return 0 when the count is unknown; the clamp turns that into one
  // job, without which run_batch would never start any.
  b.jobs = o.jobs ? o.jobs : std::clamp<long>(std::thread::hardware_concurrency(), 1, kMaxJobs);
  // output_save_code works from a file name, so a made-up one such as "x.png" stands for all
  // outputs. Checking here reports unsuitable options once, before any job starts.
  int save_code = output_save_code(b.settings, b.use_pattern ? o.out_dir : "x." + b.ending);
  if (std::string problem = options_problem(b.settings, save_code); !problem.empty()) return usage_error(problem);
  if (b.settings.append) return usage_error("a batch writes new files: no --append");
  return run_batch(b);
}

}  // namespace

// Parsing comes first because -o may stand anywhere among the arguments, and its presence alone
// decides between batch and single conversion. Options that only a batch uses are refused without
// it instead of being ignored.
int cmd_convert(const Args& args) {
  ConvertOptions o;
  if (int usage = parse_options(args, &o)) return usage;
  if (!o.out_dir.empty()) return run_directory_batch(o);
  if (o.keep_ext) return usage_error("--keep-ext names a batch's outputs: give -o DIR");
  if (o.recursive || o.jobs) return usage_error("-r and -j belong to a batch: give -o DIR");
  return run_single(o);
}

}  // namespace cli
