// GIF images as pages: the page counter, and page k as a viewer shows it at that point, every
// image up to k drawn on the logical screen in turn, each earlier one disposed of as its
// graphic control extension says (left in place, restored to the background, or restored to
// what was there before it), as ImageMagick's -coalesce composes them.
//
// Leniency: a stray byte between blocks is skipped, as GIF87a readers skip what comes before
// an image separator; the walk ends at the trailer or at the end of the data, so a file cut
// short has the pages it holds. Parts of images outside the screen are not drawn (the screen
// grows to hold all of the first image, as page 0 shows it whole). Areas no image covers, and
// areas restored to the background, are the background colour (a viewer's transparent areas
// show the page behind them; we have no such page).
#include <algorithm>
#include <cstring>
#include <vector>

#include "codecs/gif/gif_reader.h"
#include "core/dib.h"
#include "core/errors.h"
#include "core/stream.h"

namespace imgkit {

namespace gif {

namespace {

enum Disposal : int { kLeave = 1, kRestoreBackground = 2, kRestorePrevious = 3 };

// What a graphic control extension says of the image after it.
struct Control {
  int disposal = 0;
  int transparent = -1;  // the index that is not drawn, or -1
};

struct FrameAt {
  int64_t offset;  // of the byte after the image separator
  Control control;
  bool has_local;
};

int skip_sub_blocks(StreamReader& in) {
  for (;;) {
    int length = in.next();
    if (length < 0) return kErrRead;
    if (length == 0) return kOk;
    if (!in.skip(static_cast<size_t>(length))) return kErrRead;
  }
}

// An extension after its introducer: a graphic control extension sets `control`.
int read_extension(StreamReader& in, Control* control) {
  int label = in.next();
  if (label < 0) return kErrRead;
  if (label == kGraphicControlLabel) {
    int length = in.next();
    if (length < 0) return kErrRead;
    uint8_t body[255];
    if (in.read_some(body, static_cast<size_t>(length)) < static_cast<size_t>(length)) return kErrRead;
    if (length >= 4) {
      control->disposal = body[0] >> 2 & 7;
      control->transparent = body[0] & 1 ? body[3] : -1;
    }
  }
  return skip_sub_blocks(in);
}

// The images from the stream's position (after the screen) up to image `last` (all when
// negative): where each starts and the control that applies to it.
std::vector<FrameAt> find_frames(StreamReader& in, int last) {
  std::vector<FrameAt> frames;
  Control control;
  while (last < 0 || static_cast<int>(frames.size()) <= last) {
    int b = in.next();
    if (b < 0 || b == kTrailer) break;
    if (b == kExtensionIntroducer) {
      if (read_extension(in, &control) < 0) break;
      continue;
    }
    if (b != kImageSeparator) continue;
    const int64_t offset = in.tell();
    Frame f;
    if (read_frame(in, &f) < 0) break;
    frames.push_back(FrameAt{offset, control, f.has_local});
    control = Control{};
    if (skip_sub_blocks(in) < 0) break;
  }
  return frames;
}

// The screen's pixels: palette indexes (one byte) while every image uses the one colour
// table, else blue, green, red.
struct Canvas {
  int32_t width = 0, height = 0;
  int channels = 1;
  std::vector<uint8_t> pixels;
  uint8_t background[3] = {};  // the index, or the colour

  uint8_t* at(int32_t x, int32_t y) { return pixels.data() + (size_t(y) * size_t(width) + size_t(x)) * size_t(channels); }
  // The part of a rectangle on the screen, in bytes of each row.
  struct Span {
    int32_t x0, x1, y0, y1;
    size_t bytes() const { return size_t(x1 - x0) * size_t(y1 - y0); }
  };
  // Both edges are bounded by the screen, so that a rectangle wholly off it is an empty span
  // at its edge, never a position past the pixels.
  Span clip(int32_t left, int32_t top, int32_t w, int32_t h) const {
    const int64_t x0 = std::clamp<int64_t>(left, 0, width), y0 = std::clamp<int64_t>(top, 0, height);
    const int64_t x1 = std::clamp<int64_t>(int64_t{left} + w, x0, width);
    const int64_t y1 = std::clamp<int64_t>(int64_t{top} + h, y0, height);
    return Span{static_cast<int32_t>(x0), static_cast<int32_t>(x1), static_cast<int32_t>(y0), static_cast<int32_t>(y1)};
  }
  void fill(int32_t left, int32_t top, int32_t w, int32_t h) {
    const Span s = clip(left, top, w, h);
    for (int32_t y = s.y0; y < s.y1; ++y) {
      if (channels == 1) {
        std::memset(at(s.x0, y), background[0], size_t(s.x1 - s.x0));
        continue;
      }
      for (int32_t x = s.x0; x < s.x1; ++x) std::memcpy(at(x, y), background, 3);
    }
  }
  // Copies a rectangle out of the screen (to_screen false) or back into it.
  void move(const Span& s, std::vector<uint8_t>& saved, bool to_screen) {
    const size_t row = size_t(s.x1 - s.x0) * size_t(channels);
    if (!to_screen) saved.resize(row * size_t(s.y1 - s.y0));
    if (row == 0 || s.y1 == s.y0) return;
    for (int32_t y = s.y0; y < s.y1; ++y) {
      uint8_t* screen = at(s.x0, y);
      uint8_t* kept = saved.data() + row * size_t(y - s.y0);
      to_screen ? std::memcpy(screen, kept, row) : std::memcpy(kept, screen, row);
    }
  }
};

// The largest screen composed: far past any picture GIF is used for, and small enough that a
// few bytes claiming a 65535 x 65535 screen cannot take gigabytes.
constexpr uint64_t kMaxCanvasBytes = uint64_t{1} << 28;

struct DrawTarget {
  Canvas* canvas;
  const Frame* frame;
  int transparent;
  const uint8_t* table;  // RGB entries, for a colour canvas
  size_t table_entries;
};

int draw_row(void* context, const uint8_t* indexes, int32_t row) {
  auto* d = static_cast<DrawTarget*>(context);
  Canvas& c = *d->canvas;
  const int32_t y = d->frame->top + row;
  if (y >= c.height) return kOk;
  const int32_t x0 = d->frame->left, n = std::min(d->frame->width, c.width - x0);
  for (int32_t i = 0; i < n; ++i) {
    const int index = indexes[i];
    if (index == d->transparent) continue;
    uint8_t* p = c.at(x0 + i, y);
    if (c.channels == 1) {
      *p = static_cast<uint8_t>(index);
    } else if (static_cast<size_t>(index) < d->table_entries) {
      p[0] = d->table[3 * index + 2];
      p[1] = d->table[3 * index + 1];
      p[2] = d->table[3 * index];
    } else {
      p[0] = p[1] = p[2] = 0;  // an index past the table is black, as the palette's spare entries are
    }
  }
  return kOk;
}

}  // namespace

int read_composed_page(StreamReader& in, const Screen& s, int page, IMG_LINE_CALLBACK line, void* user,
                       IMG_HEADER_CALLBACK header) {
  const std::vector<FrameAt> frames = find_frames(in, page);
  if (static_cast<int>(frames.size()) <= page) return frames.empty() ? kErrBadHeader : kErrPage;

  Frame first;
  if (!in.seek(frames[0].offset)) return kErrRead;
  int r = read_frame(in, &first);
  if (r < 0) return r;

  // One palette serves while the images use one table: the first image's (page 0 is the
  // first image on its screen, in the first image's colours, as the image alone reads). The
  // screen around and behind the images is the background, an entry of the global table
  // (GIF89a): when the first image brings a table of its own, or the palette cannot hold the
  // background's index, the screen is composed in colour so that the background keeps its
  // colour instead of taking whatever the first image's palette has at that index.
  bool one_table = true;
  for (int i = 1; i <= page; ++i) one_table = one_table && !frames[static_cast<size_t>(i)].has_local;
  const bool covers = first.left <= 0 && first.top <= 0 && int64_t{first.left} + first.width >= s.width &&
                      int64_t{first.top} + first.height >= s.height;
  const bool shows_background = !covers || page > 0;
  const int palette_entries = 1 << bits_for_colours(table_entries(frame_size_code(s, first)));
  if (shows_background && s.has_global && (first.has_local || s.background >= palette_entries)) one_table = false;
  if (page > 0 && first.has_local) one_table = false;

  Canvas canvas;
  // The screen, grown to hold the first image where that reaches past it, but never past what
  // a GIF's 16-bit sizes can name: frames are clipped to the canvas.
  canvas.width = std::min<int32_t>(0xFFFF, std::max<int32_t>(s.width, first.left + first.width));
  canvas.height = std::min<int32_t>(0xFFFF, std::max<int32_t>(s.height, first.top + first.height));
  canvas.channels = one_table ? 1 : 3;
  const int bits = one_table ? bits_for_colours(table_entries(frame_size_code(s, first))) : 24;
  if (one_table) {
    canvas.background[0] = s.background;
  } else if (s.has_global && s.background < table_entries(s.global_code)) {
    canvas.background[0] = s.global_table[3 * s.background + 2];
    canvas.background[1] = s.global_table[3 * s.background + 1];
    canvas.background[2] = s.global_table[3 * s.background];
  }
  const uint64_t canvas_bytes = uint64_t(canvas.width) * uint64_t(canvas.height) * uint64_t(canvas.channels);
  const uint32_t row_bytes = row_size(canvas.width, bits);
  if (canvas.width == 0 || canvas.height == 0) return kErrBadHeader;
  if (canvas_bytes > kMaxCanvasBytes) return kErrMemory;
  canvas.pixels.resize(static_cast<size_t>(canvas_bytes));
  canvas.fill(0, 0, canvas.width, canvas.height);

  IMG_IMAGEHEADER image{};
  header_init(&image.bmi, canvas.width, canvas.height, bits);
  if (one_table) {
    size_t entries = 0;
    const uint8_t* table = frame_table(s, first, &entries);
    entries = std::min(entries, size_t{1} << bits);
    for (size_t i = 0; i < entries; ++i) image.palette[i] = IMG_RGBQUAD{table[3 * i + 2], table[3 * i + 1], table[3 * i], 0};
  }
  r = header(&image.bmi, user);
  if (r < 0) return r;

  std::vector<uint8_t> before;  // what an image that is restored to it covered
  for (int i = 0; i <= page; ++i) {
    const Control& control = frames[static_cast<size_t>(i)].control;
    if (!in.seek(frames[static_cast<size_t>(i)].offset)) return kErrRead;
    Frame f;
    r = read_frame(in, &f);
    if (r < 0) return r;
    if (f.width == 0 || f.height == 0) continue;
    const Canvas::Span covered = canvas.clip(f.left, f.top, f.width, f.height);
    if (i < page && control.disposal == kRestorePrevious) canvas.move(covered, before, false);
    DrawTarget target{&canvas, &f, control.transparent, nullptr, 0};
    target.table = frame_table(s, f, &target.table_entries);
    r = decode_frame(in, s, f, draw_row, &target);
    // An image without data shows nothing; an earlier one still counts as shown.
    if (r < 0 && r != kErrBadHeader) return r;
    if (i == page) break;
    if (control.disposal == kRestoreBackground) canvas.fill(f.left, f.top, f.width, f.height);
    if (control.disposal == kRestorePrevious) canvas.move(covered, before, true);
  }

  auto* row = static_cast<uint8_t*>(tracked_alloc(row_bytes));
  if (!row) return kErrMemory;
  for (int32_t y = 0; y < canvas.height; ++y) {
    if (one_table) {
      pack_row(canvas.at(0, y), canvas.width, bits, row, row_bytes);
    } else {
      const size_t used = size_t(canvas.width) * 3;
      std::memcpy(row, canvas.at(0, y), used);
      std::memset(row + used, 0, row_bytes - used);
    }
    r = line(row, user, y, static_cast<int>(row_bytes));
    if (r < 0) return r;
  }
  return kOk;
}

}  // namespace gif

// From position 0: the screen, then every image up to the trailer or the end of the data. A
// file whose images the walk cannot find still holds the one page the reader finds.
int gif_page_count(int fd) {
  gif::Screen screen;
  StreamReader in(fd);
  if (!in.seek(0) || gif::read_screen(in, &screen) < 0) return 1;
  return std::max<int>(1, static_cast<int>(gif::find_frames(in, -1).size()));
}

}  // namespace imgkit
