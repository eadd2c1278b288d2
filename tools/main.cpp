// imgkit: identify, count and convert image files with the imgkit library.
#include <cstdio>
#include <cstring>

#include "cli.h"
#include "imgkit.h"

namespace {

const cli::Command kCommands[] = {
    {"type", "FILE", "print the file type code and the format's name", cli::cmd_type},
    {"pages", "FILE", "print the number of pages or images in the file", cli::cmd_pages},
    {"info", "FILE [--page N]", "print size, bits per pixel, resolution and file type", cli::cmd_info},
    {"convert", "INPUT OUTPUT [--page N] [--code N] [--size WxH] [--reduce BITS] [--quality Q] [--append]\n"
                "      [--rotate 90|180|270] [--flip x|y] [--resize WxH [--interp]] [--invert] [--sharpen N]"
                "\n      [--filter 1-9|k0,...,k8] [--grey] [--colors 16|256 [--method bayer|diffusion|332|popularity|octree]]"
                "\n      [--mono bayer|halftone|diffusion] [--promote 8|24]",
     "decode INPUT, run the processing options in their order, then the colour options in the order "
     "grey, colours (default method: diffusion for 16, octree for 256), mono, promote, and save it as "
     "OUTPUT (save code from OUTPUT's ending unless --code; --append adds a page to an existing DCX or "
     "TIFF file)",
     cli::cmd_convert},
    {"fax", "INPUT OUTPUT --width W [--height H] [--type 3|2|4] [--fill-order 1|2]",
     "decode a raw CCITT fax stream and save it", cli::cmd_fax},
    {"render", "INPUT OUTPUT.bmp [--width W] [--height H] [--device mono|16|256|24] [--rop R] [--dither 0|1|2]"
               " [--auto-colour]",
     "draw the image on a memory device of that kind and save what it shows (on 16- and 256-colour devices "
     "colour is dithered: 0 none, 1 ordered, 2, the default, error diffusion on 256 colours; --auto-colour "
     "shows 8-bit images through the fixed 256-colour palette)",
     cli::cmd_render},
    {"print", "INPUT OUT.ps|OUT-%03d.pbm [--dpi N] [--page N] [--actual-size]",
     "print every page (or page N) on the PostScript or the monochrome raster printer, each fitted to the "
     "page with its aspect ratio kept, or at its own size (its resolution, else a device pixel per pixel)",
     cli::cmd_print},
    {"merge", "INPUT OTHER OUTPUT --at X,Y [--rop NAME|N]",
     "draw OTHER onto INPUT at X,Y with the raster operation (SRCCOPY unless --rop) and save it", cli::cmd_merge},
};

void print_help(FILE* out) {
  std::fprintf(out, "usage: imgkit COMMAND [ARGS]\n\ncommands:\n");
  for (const cli::Command& c : kCommands) {
    std::fprintf(out, "  %s %s\n      %s\n", c.name, c.usage, c.summary);
  }
  std::fprintf(out, "\n  --help     this text\n  --version  the library version\n");
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    print_help(stderr);
    return cli::kExitUsage;
  }
  std::string first = argv[1];
  if (first == "--help" || first == "-h" || first == "help") {
    print_help(stdout);
    return cli::kExitOk;
  }
  if (first == "--version") {
    int32_t major = 0, minor = 0;
    IMG_kor_version(&major, &minor);
    std::printf("imgkit %d.%d\n", major, minor);
    return cli::kExitOk;
  }
  for (const cli::Command& c : kCommands) {
    if (first == c.name) {
      cli::Args args(argv + 2, argv + argc);
      for (const std::string& a : args) {
        if (a == "--help") {
          std::printf("usage: imgkit %s %s\n  %s\n", c.name, c.usage, c.summary);
          return cli::kExitOk;
        }
      }
      return c.run(args);
    }
  }
  return cli::usage_error("unknown command '" + first + "'");
}
