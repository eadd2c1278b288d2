#include "colour/octree.h"

#include <algorithm>
#include <climits>
#include <cstdlib>
#include <new>

namespace imgkit {

namespace {

// Odd levels come from the first pool, even levels and the root from the second.
constexpr int kPoolA = 0, kPoolB = 1;
int pool_of_depth(int depth) { return depth > 0 && ((depth - 1) & 1) ? kPoolA : kPoolB; }

}  // namespace

Octree::Octree(int max_colours) : max_colours_(max_colours) {
  reducible_.fill(kNone);
  for (int d = -128; d < 128; ++d) squares_[static_cast<size_t>(d + 128)] = d * d;
  root_ = take_node(0);
}

int16_t Octree::take_node(int depth) {
  // From the pool's next free place onward, then through the other pool, then the start of
  // the first: every place is looked at once. The caller has made sure one is free.
  int first = pool_of_depth(depth);
  const int order[3][3] = {{first, next_free_[first], kPoolNodes},
                           {1 - first, 0, kPoolNodes},
                           {first, 0, next_free_[first]}};
  for (const auto& span : order) {
    for (int i = span[1]; i < span[2]; ++i) {
      Node& n = nodes_[static_cast<size_t>(span[0] * kPoolNodes + i)];
      if (n.in_use) continue;
      next_free_[span[0]] = i + 1;
      n = Node{};
      n.palette_index = -1;
      n.depth = static_cast<uint8_t>(depth);
      n.in_use = true;
      std::fill(std::begin(n.child), std::end(n.child), kNone);
      n.next = n.prev = kNone;
      ++used_;
      return static_cast<int16_t>(span[0] * kPoolNodes + i);
    }
  }
  return kNone;
}

void Octree::free_node(int16_t id) {
  nodes_[static_cast<size_t>(id)] = Node{};
  --used_;
}

void Octree::push_reducible(int16_t id) {
  Node& n = nodes_[static_cast<size_t>(id)];
  int16_t& head = reducible_[n.depth - 1u];
  n.prev = kNone;
  n.next = head;
  if (head != kNone) nodes_[static_cast<size_t>(head)].prev = id;
  head = id;
}

void Octree::unlink_reducible(int16_t id) {
  Node& n = nodes_[static_cast<size_t>(id)];
  if (n.prev != kNone) {
    nodes_[static_cast<size_t>(n.prev)].next = n.next;
  } else if (reducible_[n.depth - 1u] == id) {
    reducible_[n.depth - 1u] = n.next;
  }
  if (n.next != kNone) nodes_[static_cast<size_t>(n.next)].prev = n.prev;
  n.next = n.prev = kNone;
}

void Octree::count_in(Node& n, int r, int g, int b) {
  n.sum_r += static_cast<uint64_t>(r);
  n.sum_g += static_cast<uint64_t>(g);
  n.sum_b += static_cast<uint64_t>(b);
  ++n.count;
}

int16_t Octree::insert_at(int r, int g, int b) {
  const uint32_t key = colour_key(r, g, b);
  Remembered& known = remembered_[remember_slot(key)];
  if (known.key_plus_one == key + 1 && known.generation == generation_) {
    count_in(nodes_[static_cast<size_t>(known.node)], r, g, b);
    return known.node;
  }
  for (;;) {
    int16_t id = root_;
    int depth = 0;
    int branch = 0;
    for (;;) {
      Node& n = nodes_[static_cast<size_t>(id)];
      if (n.count > 0 || depth >= kLevels) break;
      branch = child_of(r, g, b, depth);
      if (n.child[branch] == kNone) break;
      id = n.child[branch];
      ++depth;
    }
    Node& found = nodes_[static_cast<size_t>(id)];
    if (found.count == 0 && depth < kLevels) {
      // A missing child: a new leaf, after reductions while the leaves are at the maximum
      // or the pools cannot hold the new path.
      int needed = std::max(deepest_ - depth, 0);
      if (leaves_ >= max_colours_ || used_ + needed > 2 * kPoolNodes) {
        if (reduce() < 0) return kNone;
        continue;
      }
      for (int d = depth + 1; d <= deepest_; ++d) {
        int16_t made = take_node(d);
        Node& parent = nodes_[static_cast<size_t>(id)];
        parent.child[branch] = made;
        ++parent.children;
        id = made;
        if (d == deepest_) break;
        push_reducible(made);
        branch = child_of(r, g, b, d);
      }
      // With the path already at the creation depth the node met takes the colour itself,
      // and paths through it now end there.
      if (needed == 0) ++generation_;
      ++leaves_;
    }
    count_in(nodes_[static_cast<size_t>(id)], r, g, b);
    known = Remembered{key + 1, generation_, id};
    return id;
  }
}

void Octree::add_run(int16_t id, uint32_t count, uint64_t sum_r, uint64_t sum_g, uint64_t sum_b) {
  Node& n = nodes_[static_cast<size_t>(id)];
  n.count += count;
  n.sum_r += sum_r;
  n.sum_g += sum_g;
  n.sum_b += sum_b;
}

template <typename PixelAt>
int Octree::insert_pixels(int32_t width, PixelAt pixel_at) {
  // After a colour is counted in, the colours after it that reach the same leaf are summed in
  // registers and added to the leaf together, as neighbouring pixels mostly do. A colour
  // reaches the leaf when it shares the leaf's path, the top `depth` bits of each channel:
  // the nodes above the leaf hold no pixels and the leaf does, so the walk stops there. Only
  // insert_at() changes the tree or looks at counts, and a run is added in before it runs.
  for (int32_t x = 0; x < width;) {
    int leaf_r, leaf_g, leaf_b;
    pixel_at(x++, &leaf_r, &leaf_g, &leaf_b);
    const int16_t leaf = insert_at(leaf_r, leaf_g, leaf_b);
    if (leaf == kNone) return -1;
    const int mask = (0xFF00 >> nodes_[static_cast<size_t>(leaf)].depth) & 0xFF;
    uint32_t count = 0;
    uint64_t sum_r = 0, sum_g = 0, sum_b = 0;
    for (; x < width; ++x) {
      int r, g, b;
      pixel_at(x, &r, &g, &b);
      if (((r ^ leaf_r) | (g ^ leaf_g) | (b ^ leaf_b)) & mask) break;
      ++count;
      sum_r += static_cast<uint64_t>(r);
      sum_g += static_cast<uint64_t>(g);
      sum_b += static_cast<uint64_t>(b);
    }
    add_run(leaf, count, sum_r, sum_g, sum_b);
  }
  return 0;
}

int Octree::insert_row(const uint8_t* bgr, int32_t width) {
  return insert_pixels(width, [bgr](int32_t x, int* r, int* g, int* b) {
    const uint8_t* p = bgr + 3 * static_cast<size_t>(x);
    *b = p[0], *g = p[1], *r = p[2];
  });
}

int Octree::insert_row(const uint8_t* indices, int32_t width, const IMG_RGBQUAD* palette) {
  return insert_pixels(width, [indices, palette](int32_t x, int* r, int* g, int* b) {
    const IMG_RGBQUAD& c = palette[indices[x]];
    *b = c.rgbBlue, *g = c.rgbGreen, *r = c.rgbRed;
  });
}

void Octree::fold(int16_t id, Node& into) {
  Node& n = nodes_[static_cast<size_t>(id)];
  for (int16_t c : n.child)
    if (c != kNone) fold(c, into);
  if (n.count > 0) --leaves_;
  into.count += n.count;
  into.sum_r += n.sum_r;
  into.sum_g += n.sum_g;
  into.sum_b += n.sum_b;
  unlink_reducible(id);
  free_node(id);
}

int Octree::reduce() {
  // Level 6 first: its nodes' children are on the lowest level.
  int level = kLevels - 2;
  while (level >= 0 && reducible_[level] == kNone) --level;
  if (level < 0) return -1;
  // The node whose children hold the fewest pixels; the first of equals, newest first.
  int16_t best = kNone;
  uint64_t best_total = UINT64_MAX;
  for (int16_t id = reducible_[level]; id != kNone; id = nodes_[static_cast<size_t>(id)].next) {
    const Node& n = nodes_[static_cast<size_t>(id)];
    uint64_t total = 0;
    for (int16_t c : n.child)
      if (c != kNone) total += nodes_[static_cast<size_t>(c)].count;
    if (total < best_total) best = id, best_total = total;
  }
  unlink_reducible(best);
  Node& node = nodes_[static_cast<size_t>(best)];
  bool had_pixels = node.count > 0;
  for (int16_t& c : node.child) {
    if (c == kNone) continue;
    fold(c, node);
    c = kNone;
  }
  node.children = 0;
  if (!had_pixels) ++leaves_;
  deepest_ = level + 1;  // as a depth
  ++generation_;
  return 0;
}

void Octree::number(int16_t id, IMG_RGBQUAD* table) {
  if (colours_ >= max_colours_) return;
  Node& n = nodes_[static_cast<size_t>(id)];
  if (n.count > 0) {
    auto mean = [&n](uint64_t sum) { return static_cast<uint8_t>(std::min<uint64_t>(sum / n.count, 255)); };
    IMG_RGBQUAD c{mean(n.sum_b), mean(n.sum_g), mean(n.sum_r), 0};
    n.palette_index = colours_;
    palette_[static_cast<size_t>(colours_)] = c;
    table[colours_++] = c;
  }
  for (int16_t c : n.child)
    if (c != kNone) number(c, table);
}

int Octree::make_palette(IMG_RGBQUAD* table) {
  colours_ = 0;
  number(root_, table);
  make_cells();
  return colours_;
}

void Octree::use_palette(const IMG_RGBQUAD* table, int colours) {
  colours_ = std::clamp(colours, 0, static_cast<int>(palette_.size()));
  std::copy(table, table + colours_, palette_.begin());
  make_cells();
}

void Octree::make_cells() {
  // Distances as the search measures them: on halved levels.
  constexpr int kSide = (1 << kCellShift) / 2;
  cell_entries_.clear();
  std::vector<int32_t> nearest_possible(static_cast<size_t>(colours_));
  for (int cell = 0; cell < 512; ++cell) {
    cell_start_[static_cast<size_t>(cell)] = static_cast<uint32_t>(cell_entries_.size());
    const int low[3] = {(cell >> 6) * kSide, ((cell >> 3) & 7) * kSide, (cell & 7) * kSide};  // red, green, blue
    int32_t best_farthest = INT32_MAX;
    for (int e = 0; e < colours_; ++e) {
      const IMG_RGBQUAD& c = palette_[static_cast<size_t>(e)];
      const int v[3] = {c.rgbRed / 2, c.rgbGreen / 2, c.rgbBlue / 2};
      int32_t closest = 0, farthest = 0;
      for (int k = 0; k < 3; ++k) {
        const int lo = low[k], hi = low[k] + kSide - 1;
        const int out = v[k] < lo ? lo - v[k] : v[k] > hi ? v[k] - hi : 0;
        const int far = std::max(std::abs(v[k] - lo), std::abs(v[k] - hi));
        closest += out * out;
        farthest += far * far;
      }
      nearest_possible[static_cast<size_t>(e)] = closest;
      best_farthest = std::min(best_farthest, farthest);
    }
    for (int e = 0; e < colours_; ++e)
      if (nearest_possible[static_cast<size_t>(e)] <= best_farthest) cell_entries_.push_back(static_cast<uint8_t>(e));
  }
  cell_start_[512] = static_cast<uint32_t>(cell_entries_.size());
}

int Octree::nearest(int r, int g, int b) const {
  int best = 0;
  int32_t best_distance = INT32_MAX;
  const int32_t* sq = squares_.data() + 128;
  const size_t cell = static_cast<size_t>(cell_of(r, g, b));
  for (uint32_t k = cell_start_[cell]; k < cell_start_[cell + 1]; ++k) {
    const int e = cell_entries_[k];
    const IMG_RGBQUAD& c = palette_[static_cast<size_t>(e)];
    int32_t d = sq[b / 2 - c.rgbBlue / 2] + sq[g / 2 - c.rgbGreen / 2] + sq[r / 2 - c.rgbRed / 2];
    if (d < best_distance) best = e, best_distance = d;
  }
  return best;
}

int Octree::index_of(int r, int g, int b, bool* used_lowest_bits) const {
  if (used_lowest_bits) *used_lowest_bits = false;
  if (nearest_only_) return nearest(r, g, b);
  int16_t id = root_;
  for (int depth = 0;; ++depth) {
    const Node& n = nodes_[static_cast<size_t>(id)];
    if (n.count > 0 || depth >= kLevels) return n.palette_index >= 0 ? n.palette_index : nearest(r, g, b);
    if (depth == kLevels - 1 && used_lowest_bits) *used_lowest_bits = true;
    int16_t c = n.child[child_of(r, g, b, depth)];
    if (c == kNone) return nearest(r, g, b);
    id = c;
  }
}

bool OctreeLookup::init() {
  answers_.reset(new (std::nothrow) uint8_t[kKeys]);
  known_.reset(new (std::nothrow) uint64_t[kKeys / 64]());
  grouped_.reset(new (std::nothrow) uint64_t[kKeys / 64]());
  groups_.reserve(8 * 256);
  return answers_ && known_ && grouped_;
}

void OctreeLookup::learn(uint32_t key, int r, int g, int b) {
  bool used_lowest_bits = false;
  const int index = tree_.index_of(r, g, b, &used_lowest_bits);
  if (!used_lowest_bits || groups_.size() >= 8 * 256) {
    // More groups than leaves cannot happen; were it to, the colour would be asked again.
    if (!used_lowest_bits) {
      answers_[key] = static_cast<uint8_t>(index);
      set(known_, key);
    }
    return;
  }
  answers_[key] = static_cast<uint8_t>(groups_.size() / 8);
  for (int low = 0; low < 8; ++low)
    groups_.push_back(static_cast<uint8_t>(tree_.index_of((r & ~1) | (low & 1), (g & ~1) | (low >> 1 & 1), (b & ~1) | (low >> 2))));
  set(grouped_, key);
}

int OctreeLookup::ask(uint32_t key, int r, int g, int b) {
  learn(key, r, g, b);
  const Tables t = tables();
  if (knows(t, key)) return t.answers[key];
  if (is_grouped(t, key)) return grouped_index(t, key, r, g, b);
  return tree_.index_of(r, g, b);
}

}  // namespace imgkit
