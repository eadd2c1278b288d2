// The octree colour quantiser: colours inserted one by one into a tree whose leaves are the
// palette, reduced bottom-up whenever the leaves would pass the maximum, with its nodes in two
// fixed pools.
//
// Below the root are eight levels of nodes, 0 to 7: the root's children (level 0) are chosen
// by the top bit of each channel and the children on level 7 by the lowest, so a colour's path
// is all of its 24 bits. Nodes here record their depth, the number of steps from the root,
// which is their level + 1; the root has depth 0 and no level.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <vector>

#include "imgkit.h"

namespace imgkit {

class Octree {
 public:
  static constexpr int kPoolNodes = 800;
  static constexpr int kLevels = 8;  // of nodes below the root

  // The maximum number of colours, already limited by the caller.
  explicit Octree(int max_colours);
  // Counts one colour in. 0, or -1 when the tree is full and nothing can be reduced.
  int insert(int r, int g, int b) { return insert_at(r, g, b) == kNone ? -1 : 0; }
  // Counts a row in, pixel by pixel as insert() would: 24-bit pixels (blue, green, red), or
  // 8-bit indices into `palette`. 0, or -1 as insert().
  int insert_row(const uint8_t* bgr, int32_t width);
  int insert_row(const uint8_t* indices, int32_t width, const IMG_RGBQUAD* palette);
  // Numbers the leaves depth first (a node before its children, children in index order),
  // writes their mean colours to `table` and returns how many there are.
  int make_palette(IMG_RGBQUAD* table);
  // The palette index for a colour: its leaf when the colour's path reaches one, otherwise the
  // nearest palette colour. `used_lowest_bits`, when given, tells whether the answer took the
  // lowest bit of each channel into account: only a step to a level-7 child does, as the
  // nearest-colour search halves every value first.
  int index_of(int r, int g, int b, bool* used_lowest_bits = nullptr) const;
  // Maps every colour to its nearest palette colour instead of following its path: interior
  // nodes that hold pixels of their own end many paths early, so the walk never reaches a
  // good part of the palette and smooth areas speckle.
  void map_to_nearest(bool on) { nearest_only_ = on; }
  // Replaces the palette made (for nearest mapping after the palette was refined).
  void use_palette(const IMG_RGBQUAD* table, int colours);

 private:
  struct Node {
    int32_t palette_index;
    uint32_t count;  // pixels counted in this node; non-zero marks a leaf
    // 64 bits: a leaf may hold every pixel of a large white page.
    uint64_t sum_r, sum_g, sum_b;
    uint8_t depth;  // level + 1
    uint8_t children;
    bool in_use;
    int16_t child[8];
    int16_t next, prev;  // the reducible list of the node's level
  };
  static constexpr int16_t kNone = -1;

  template <typename PixelAt>
  int insert_pixels(int32_t width, PixelAt pixel_at);
  void add_run(int16_t id, uint32_t count, uint64_t sum_r, uint64_t sum_g, uint64_t sum_b);
  // insert(), answering the node that took the colour, or kNone.
  int16_t insert_at(int r, int g, int b);

  // The child of a node at `depth` that a colour's path takes, chosen by the bits the child's
  // level names from the top: the top bits for the root's children, the lowest for level 7.
  static int child_of(int r, int g, int b, int depth) {
    int s = 7 - depth;
    return ((b >> s) & 1) * 4 + ((g >> s) & 1) * 2 + ((r >> s) & 1);
  }
  int16_t take_node(int depth);
  void free_node(int16_t id);
  void push_reducible(int16_t id);
  void unlink_reducible(int16_t id);
  // Folds the children of the most reducible node into it; -1 when no node can be reduced.
  int reduce();
  // Adds a subtree's counts and sums into `into`, frees it and drops its leaves.
  void fold(int16_t id, Node& into);
  void count_in(Node& n, int r, int g, int b);
  void number(int16_t id, IMG_RGBQUAD* table);
  int nearest(int r, int g, int b) const;
  // For each cell of the colour cube, the palette entries that can be nearest to a colour in
  // it, in palette order: an entry left out is farther from every colour of the cell than
  // some other entry is from all of them, so it can neither win nor tie, and the search
  // through a cell's entries finds what the search through all of them would.
  void make_cells();
  static constexpr int kCellShift = 5;  // cells of 32 levels, 8 per channel
  static int cell_of(int r, int g, int b) {
    return (r >> kCellShift) << 6 | (g >> kCellShift) << 3 | (b >> kCellShift);
  }
  std::vector<uint8_t> cell_entries_;
  std::array<uint32_t, 513> cell_start_{};

  std::array<Node, 2 * kPoolNodes> nodes_{};
  std::array<int, 2> next_free_{};
  int used_ = 0;
  std::array<int16_t, kLevels> reducible_{};  // by level
  int leaves_ = 0;
  int max_colours_;
  bool nearest_only_ = false;
  int deepest_ = kLevels;  // the depth of the deepest level at which new nodes are made
  int16_t root_ = kNone;
  int colours_ = 0;
  std::array<IMG_RGBQUAD, 256> palette_{};
  std::array<int32_t, 256> squares_{};
  // The leaves recent colours went to, by colour, valid while the tree keeps
  // the generation they were found in: a reduction, or a node that starts holding pixels of
  // its own, changes where paths end.
  struct Remembered {
    uint32_t key_plus_one;
    uint32_t generation;
    int16_t node;
  };
  static uint32_t colour_key(int r, int g, int b) { return static_cast<uint32_t>(r << 16 | g << 8 | b); }
  static constexpr int kRememberBits = 14;
  static size_t remember_slot(uint32_t key) { return (key * 2654435761u) >> (32 - kRememberBits); }
  std::array<Remembered, size_t{1} << kRememberBits> remembered_{};
  uint32_t generation_ = 0;
};

// Remembers the answers of Octree::index_of by the top seven bits of each channel: the colours
// of neighbouring pixels repeat, and a walk or a nearest-colour search costs far more than a
// look here. The look is on the diffusion's chain from one pixel to the next, so what counts
// is that it hits the cache: answers take a byte each, and each 64-byte line of the table
// holds a 4 x 4 x 4 block of keys, so that colours near each other in every channel share
// lines. Which answers are known is kept apart, in a bit table, and tested with a branch that
// is off that chain. Where the answer turns on the lowest bits (the key's path reaches a node
// whose children are on the lowest level) the key's byte instead names a group of eight
// answers, one for each combination of the lowest bits; there is at most one such node per
// leaf, so 256 groups are enough.
class OctreeLookup {
 public:
  // For a tree whose palette is made.
  explicit OctreeLookup(const Octree& tree) : tree_(tree) {}
  // False when the tables cannot be had.
  bool init();
  // What a lookup reads, to be held in registers by the loop that looks up.
  struct Tables {
    const uint8_t* answers;
    const uint64_t* known;    // one bit per key
    const uint64_t* grouped;  // one bit per key
    const uint8_t* groups;    // eight answers per group
  };
  Tables tables() const { return Tables{answers_.get(), known_.get(), grouped_.get(), groups_.data()}; }
  // Bits 1 and 2 of each channel choose the place in a line, bits 3 to 7 the line.
  static uint32_t key(int r, int g, int b) {
    const uint32_t line = static_cast<uint32_t>((r & 0xF8) << 13 | (g & 0xF8) << 8 | (b & 0xF8) << 3);
    const uint32_t place = static_cast<uint32_t>((r & 6) << 3 | (g & 6) << 1 | (b & 6) >> 1);
    return line | place;
  }
  static bool knows(const Tables& t, uint32_t key) { return has(t.known, key); }
  static bool is_grouped(const Tables& t, uint32_t key) { return has(t.grouped, key); }
  // The answer of a grouped key for a colour: by its lowest bits, as the last step of its path
  // takes them.
  static int grouped_index(const Tables& t, uint32_t key, int r, int g, int b) {
    return t.groups[8u * t.answers[key] + static_cast<unsigned>((b & 1) << 2 | (g & 1) << 1 | (r & 1))];
  }
  // The index of a colour whose key is neither known nor grouped: asks the tree, and keeps the
  // key's answer or group.
  int ask(uint32_t key, int r, int g, int b);

 private:
  static constexpr size_t kKeys = size_t{1} << 21;
  static bool has(const uint64_t* bits, uint32_t key) { return (bits[key >> 6] >> (key & 63)) & 1; }
  static void set(std::unique_ptr<uint64_t[]>& bits, uint32_t key) { bits[key >> 6] |= uint64_t{1} << (key & 63); }
  void learn(uint32_t key, int r, int g, int b);
  const Octree& tree_;
  std::unique_ptr<uint8_t[]> answers_;  // the answer, or for a grouped key its group
  std::unique_ptr<uint64_t[]> known_;
  std::unique_ptr<uint64_t[]> grouped_;
  std::vector<uint8_t> groups_;  // reserved in full by init(), so Tables keeps its address
};

}  // namespace imgkit
