// Rows of the formats whose readers and writers are not built yet: detection names them and
// the type queries report them, but decoding gives -7 and so does saving. When a format's code
// arrives, its row moves into the format's own file, content test included.
#include "core/format_rows.h"

namespace imgkit {

}  // namespace imgkit
