// Deflate of literals alone: blocks with their own Huffman codes and no string matches. On
// filtered rows of a grainy photograph matches are rare and short ones cost more than the
// literals they replace, so coding the bytes by their frequencies comes as small as the slowest
// match search and takes a fraction of its time.
#pragma once

#include <cstddef>
#include <cstdint>

namespace imgkit {

// Room `deflate_literals` may need for `n` bytes.
size_t deflate_literals_bound(size_t n);

// Raw Deflate of `in` into `out` (of `cap` bytes), ending on a byte boundary: with a final empty
// block when `final`, else with an empty stored block as a sync flush ends, so that another
// piece may follow. Blocks that would not shrink go stored. The bytes written, 0 if `cap` is
// too small.
size_t deflate_literals(const uint8_t* in, size_t n, bool final, uint8_t* out, size_t cap);

// Huffman code lengths of at most `limit` bits for `count` symbols of frequencies `freq`: 0 for
// symbols that do not occur; at least two symbols get a code, as some decoders insist.
void huffman_lengths(const uint32_t* freq, int count, int limit, uint8_t* lengths);

}  // namespace imgkit
