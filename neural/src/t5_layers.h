#pragma once

#include <cstdint>

#include "neural/src/tensor.h"

namespace lotrevan {

// Bucket numbers of query positions [q_start, q_end) against key positions [0, m): rows of m
// entries, shape (q_end − q_start, m). Two-way: keys at or before the query use buckets
// 0..N/2−1, keys after it N/2..N−1; distances from N/4 on are bucketed logarithmically up to
// max_distance. Positions and buckets wrap as unsigned 32-bit values; the logarithms are f32.
IdTensor relative_position_buckets(std::uint32_t q_start, std::uint32_t q_end, std::uint32_t m,
                                   std::uint32_t num_buckets, std::uint64_t max_distance);

// The decoder's (n, n) mask: 1 where the key comes after the query.
MaskTensor causal_mask(std::size_t n);

}  // namespace lotrevan
