// The octree colour quantiser: colours inserted one by one into a tree of at most eight
// levels whose leaves are the palette, reduced bottom-up whenever the leaves would pass the
// maximum, with its nodes in two fixed pools.
#pragma once

#include <array>
#include <cstdint>
#include <memory>

#include "imgkit.h"

namespace imgkit {

class Octree {
 public:
  static constexpr int kPoolNodes = 800;
  static constexpr int kLevels = 8;

  // The maximum number of colours, already limited by the caller.
  explicit Octree(int max_colours);
  // Counts one colour in. 0, or -1 when the tree is full and nothing can be reduced.
  int insert(int r, int g, int b);
  // Numbers the leaves depth first (a node before its children, children in index order),
  // writes their mean colours to `table` and returns how many there are.
  int make_palette(IMG_RGBQUAD* table);
  // The palette index for a colour: its leaf when the colour's path reaches one, otherwise the
  // nearest palette colour.
  int index_of(int r, int g, int b) const;
  // The lowest bit of each channel never decides a colour's index: paths end by level 7 and
  // the nearest-colour search halves every value first.
  static uint32_t index_key(int r, int g, int b) {
    return static_cast<uint32_t>((r >> 1) << 14 | (g >> 1) << 7 | (b >> 1));
  }

 private:
  struct Node {
    int32_t palette_index;
    uint32_t count;  // pixels counted in this node; non-zero marks a leaf
    // 64 bits: a leaf may hold every pixel of a large white page.
    uint64_t sum_r, sum_g, sum_b;
    uint8_t level;
    uint8_t children;
    bool in_use;
    int16_t child[8];
    int16_t next, prev;  // the reducible list of the node's level
  };
  static constexpr int16_t kNone = -1;

  static int child_of(int r, int g, int b, int depth) {
    int s = 7 - depth;
    return ((b >> s) & 1) * 4 + ((g >> s) & 1) * 2 + ((r >> s) & 1);
  }
  int16_t take_node(int level);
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

  std::array<Node, 2 * kPoolNodes> nodes_{};
  std::array<int, 2> next_free_{};
  int used_ = 0;
  std::array<int16_t, kLevels> reducible_{};
  int leaves_ = 0;
  int max_colours_;
  int deepest_ = 7;  // the deepest level at which new nodes are made
  int16_t root_ = kNone;
  int colours_ = 0;
  std::array<IMG_RGBQUAD, 256> palette_{};
  std::array<int32_t, 256> squares_{};
  // The leaves recent colours went to, by the key of their path, valid while the tree keeps
  // the generation they were found in: a reduction, or a node that starts holding pixels of
  // its own, changes where paths end.
  struct Remembered {
    uint32_t key_plus_one;
    uint32_t generation;
    int16_t node;
  };
  static constexpr int kRememberBits = 14;
  static size_t remember_slot(uint32_t key) { return (key * 2654435761u) >> (32 - kRememberBits); }
  std::array<Remembered, size_t{1} << kRememberBits> remembered_{};
  uint32_t generation_ = 0;
};

// Remembers every answer of Octree::index_of by its key: the colours of neighbouring pixels
// repeat, and a walk or a nearest-colour search costs far more than a look here. The table is
// indexed by the key itself, so that similar colours share cache lines.
class OctreeLookup {
 public:
  explicit OctreeLookup(const Octree& tree) : tree_(tree) {}
  // False when the table cannot be had; index() then asks the tree each time.
  bool init();
  int index(int r, int g, int b) {
    if (!known_) return tree_.index_of(r, g, b);
    uint16_t& slot = known_[Octree::index_key(r, g, b)];
    if (slot == 0) slot = static_cast<uint16_t>(tree_.index_of(r, g, b) + 1);
    return slot - 1;
  }

 private:
  static constexpr size_t kKeys = size_t{1} << 21;
  const Octree& tree_;
  std::unique_ptr<uint16_t[]> known_;  // index + 1; 0 while not asked
};

}  // namespace imgkit
