// imgkit: identify, count and convert image files with the imgkit library.
#include <cstdio>
#include <cstring>

#include "cli.h"
#include "formats.h"
#include "imgkit.h"

namespace {

// One row per command: its name, usage, summary and handler. find_command searches the names, both
// help printers show the usage and summary, and main calls the handler, so a new command needs
// only a row here. The strings are printed as they stand, without wrapping, so a line break inside
// a usage brings its own six spaces to line up with the summary. They are passed as arguments to
// %s, never as the format, so percent signs such as those in '%s-%03d.png' are not doubled.
const cli::Command kCommands[] = {
    {"type", "FILE... [--json]", "print the file type code and the format's name, one line (or JSON object) per file", cli::cmd_type},
    {"pages", "FILE... [--json]", "print the number of pages or images in each file (named when there are several)", cli::cmd_pages},
    {"info", "FILE... [--page N] [--json]", "print size, bits per pixel, resolution, pages and file type of each file", cli::cmd_info},
    {"convert", "INPUT OUTPUT [--page N|--pages all] [--code N] [--size SIZE] [--reduce BITS] [--quality Q] [--append]"
                " [--allow-damaged]\n"
                "      FILE|DIR... -o DIR|PATTERN [--to EXT] [-r] [-j N] [--keep-ext] [--pages all] (a batch)\n"
                "      [--rotate 90|180|270] [--flip x|y] [--resize SIZE [--interp]] [--fit WxH] [--invert] [--sharpen N]"
                "\n      [--filter 1-9|k0,...,k8] [--grey] [--colors 16|256 [--method bayer|diffusion|332|popularity|octree] [--map nearest|tree]]"
                "\n      [--mono bayer|halftone|diffusion] [--promote 8|24]"
                "\n      [--font NAME] [--font-size PT] [--dpi N] [--margins IN|L,T,R,B] (text files)",
     "decode INPUT, run the processing options in their order, then the colour options in the order "
     "grey, colours (default: an octree palette with every pixel mapped to its nearest colour; --method octree "
     "alone walks the tree as the library's original reduction does, --map nearest maps it to the nearest), "
     "mono, promote, and save it as "
     "OUTPUT (save code from OUTPUT's ending unless --code; a compressed TIFF saved as .tif stays compressed). "
     "Every page is kept when the output format holds pages (TIFF, DCX), else page 0 is written with a note; "
     "--append adds the pages to an existing DCX or TIFF file. The depth follows what the output format holds "
     "unless a colour option or --reduce says otherwise. SIZE is WxH (exactly), Wx or xH (the other side from "
     "the aspect ratio), N% or WxH> (fit inside, only shrinking); --fit WxH fits inside either way. --size "
     "only shrinks while decoding; --resize scales either way. A file the library decodes only by filling in "
     "what it lacks (a cut JPEG) fails, naming the rows filled, unless --allow-damaged. '-' reads standard "
     "input or writes standard output (then --to or --code names the format; never a terminal). A batch keeps "
     "the inputs' relative paths under DIR (photo.pgm.png with --keep-ext), runs N conversions at once (one "
     "per processor unless -j), names every file it cannot convert and prints a summary; --pages all writes "
     "NAME-000.EXT (page 0), NAME-001.EXT, ... A PATTERN names the outputs: %s the input's name without its "
     "ending, %d (%03d) the page, every page to a file of its own, as in -o 'out/%s-%03d.png'. A .txt INPUT "
     "(not in a batch) is laid out as 1-bit pages (letter pages at 200 dpi, 61 lines, a Courier-like face) that --font, "
     "--font-size (the line height in points), --dpi and --margins (inches) change; to .tif each page is Group 4",
     cli::cmd_convert},
    {"fax", "INPUT OUTPUT --width W [--height H] [--type 3|2|4] [--fill-order 1|2] [--allow-damaged]",
     "decode a raw CCITT fax stream and save it (default: --type 3, --fill-order 2, least significant bit first, "
     "as fax lines and imgkit's --code 33 and 34 write it); a stream that ends before --height is refused unless "
     "--allow-damaged, and one of which half the rows or more do not decode is an error",
     cli::cmd_fax},
    {"render", "INPUT OUTPUT.bmp [--width W] [--height H] [--device mono|16|256|24] [--rop R] [--dither 0|1|2]"
               " [--auto-colour] [--effect 1-10]",
     "draw the image on a memory device of that kind and save what it shows (on 16- and 256-colour devices "
     "colour is dithered: 0 none, 1 ordered, 2, the default, error diffusion on 256 colours; --auto-colour "
     "shows 8-bit images through the fixed 256-colour palette; --effect draws it as a device bitmap copied on "
     "block by block with that transition effect)",
     cli::cmd_render},
    {"print", "INPUT OUT.ps|OUT-%03d.pbm [--dpi N] [--page N] [--paper a4|letter] [--actual-size]",
     "print every page (or page N) on the PostScript or the monochrome raster printer (US letter paper unless "
     "--paper a4), each fitted to the "
     "page with its aspect ratio kept, or at its own size (its resolution, else a device pixel per pixel)",
     cli::cmd_print},
    {"merge", "INPUT OTHER OUTPUT --at X,Y [--rop NAME|N]",
     "draw OTHER onto INPUT at X,Y with the raster operation (SRCCOPY unless --rop) and save it", cli::cmd_merge},
    {"view", "FILE [--page N]", "show the image in an X11 window (+ - 1 f: zoom, arrows or drag: scroll, "
                                "Page Up/Down: pages, q: quit); exits 2 without a display", cli::cmd_view},
    {"scan", "OUTPUT [--pages] [--dpi N] [--mode grey|colour|mono] [--device NAME]\n      --list",
     "scan a letter-size page (150 dpi grey unless told) from a SANE device and save it; --pages takes every "
     "sheet of the document feeder, into OUTPUT when its format holds pages (TIFF, DCX); --list names the devices",
     cli::cmd_scan},
};

// The stream is the caller's choice: main passes stdout when help was asked for and stderr when
// the command is missing, so that an empty call puts nothing into a pipe.
void print_help(FILE* out) {
  std::fprintf(out, "usage: imgkit [-q|-v] COMMAND [ARGS]\n\ncommands:\n");
  // Commands are listed in table order, so the order of the rows is the order users see.
  for (const cli::Command& c : kCommands) {
    std::fprintf(out, "  %s %s\n      %s\n", c.name, c.usage, c.summary);
  }
  // The format list goes through %s as well. The string formats_help returns is a temporary that
  // lives until the end of this call, which is long enough for its c_str().
  std::fprintf(out,
               "\nOptions may come anywhere, as --opt VALUE or --opt=VALUE; after -- every argument is a file.\n"
               "Pages count from 0. -q: no progress or summary; -v: name every file written.\n"
               "  imgkit help COMMAND, imgkit COMMAND --help  one command\n"
               "  --version                                   the library version\n\n%s",
               cli::formats_help().c_str());
}

// Goes to stdout only, as both callers print it on request and then exit with success.
void print_command_help(const cli::Command& c) {
  std::printf("usage: imgkit %s %s\n  %s\n\nPages count from 0.\n\n%s", c.name, c.usage, c.summary,
              cli::formats_help().c_str());
}

// The match is exact and case-sensitive, with no abbreviations: "conv" or "Convert" finds nothing
// and gives nullptr. The pointer leads into the constant table, so it stays valid and the caller
// does not free it.
const cli::Command* find_command(const std::string& name) {
  for (const cli::Command& c : kCommands) {
    if (name == c.name) return &c;
  }
  return nullptr;
}

// Takes -q/-v (and their long forms) wherever they are.
cli::Args take_verbosity(const cli::Args& args) {
  // The remaining arguments keep their order, which matters to options such as convert's
  // processing steps.
  cli::Args rest;
  for (const std::string& a : args) {
    // The level is a single global, so the last flag wins: "-q -v" ends as Verbose. The flags are
    // dropped here and do not reach a command's own parser.
    if (a == "-q" || a == "--quiet") cli::g_verbosity = cli::Verbosity::Quiet;
    else if (a == "-v" || a == "--verbose") cli::g_verbosity = cli::Verbosity::Verbose;
    else rest.push_back(a);
  }
  return rest;
}

}  // namespace

int main(int argc, char** argv) {
  // argv[0], the program's name, is skipped. The arguments are normalised before the verbosity
  // flags are taken out, and both come before args[0] is read, so in "imgkit -q info a.png" the
  // first word is "info".
  cli::Args args = take_verbosity(cli::normalise_args(cli::Args(argv + 1, argv + argc)));
  // Tested after the flags are removed, so "imgkit -v" alone also counts as having no command. It
  // has to precede the use of args[0].
  if (args.empty()) {
    print_help(stderr);
    return cli::kExitUsage;
  }
  const std::string first = args[0];
  // The size test sends a bare "help" here and leaves "help convert" for the next branch, which
  // can then rely on args[1]. "--help" in first place prints the general help whatever follows it.
  if (first == "--help" || first == "-h" || (first == "help" && args.size() == 1)) {
    print_help(stdout);
    return cli::kExitOk;
  }
  if (first == "help") {
    const cli::Command* c = find_command(args[1]);
    // usage_error's result becomes the exit status, here and for an unknown command below.
    if (!c) return cli::usage_error("unknown command '" + args[1] + "'");
    print_command_help(*c);
    return cli::kExitOk;
  }
  // "help" and "--version" are handled before the table is searched, so a row with either name
  // would not be reached.
  if (first == "--version") {
    int32_t major = 0, minor = 0;
    IMG_kor_version(&major, &minor);
    std::printf("imgkit %d.%d\n", major, minor);
    return cli::kExitOk;
  }
  const cli::Command* c = find_command(first);
  if (!c) return cli::usage_error("unknown command '" + first + "'");
  // The handler gets only what follows the command's name.
  cli::Args rest(args.begin() + 1, args.end());
  // The whole list is searched before the command runs, so "convert a.png b.tif --help" prints the
  // help and converts nothing, wherever the option stands.
  for (const std::string& a : rest) {
    if (a == "--help" || a == "-h") {
      print_command_help(*c);
      return cli::kExitOk;
    }
  }
  // The handler's return value is the exit status of the program.
  return c->run(rest);
}
