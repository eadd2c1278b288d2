// What the tool tells users about formats: the readable and writable lists of --help, and the
// save code a file name or an ending stands for.
#pragma once

#include <string>

namespace cli {

// "readable: BMP (bmp), ...\nwritable (save codes): 1 Windows bitmap, ..." for --help.
std::string formats_help();
// The save code for a target's name, long endings (".jpeg", ".tiff", ".dib") included; -1
// when the ending names no writable format.
int save_code_for_target(const std::string& name);
// The save code for an ending given alone ("png", ".jpeg"); -1 when none.
int save_code_for_ending(const std::string& ending);
// The file ending (without the dot) a save code's files get ("tif").
std::string ending_for_save_code(int code);
// Whether --quality reaches the writer of this save code.
bool save_code_takes_quality(int code);

}  // namespace cli
