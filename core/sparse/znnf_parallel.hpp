// The numeric factorisation on several threads. A block of rows depends only
// on the blocks holding the columns of its L rows, so blocks in independent
// subtrees of the elimination tree run at once, and a block near the top
// applies the U rows of the blocks below it as soon as each of them is final.
// Every row is factored by factor_rows, as on one thread: the bits do not
// depend on the thread count or on the timing.
#pragma once
#include <cstddef>
#include <cstdint>

#include "core/sparse/znnf_rows.hpp"

namespace cell {

// Factors every row with up to `threads` threads, each with accumulators of
// kernels.block n entries of its own: carved from the spare_words complex
// words at spare while they last (spare may be null), the others from calloc
// (fewer threads when memory for them is short). Returns 0, the first row k
// whose pivot is exactly 0 + 0i, or -1 when not even one accumulator could be
// had (nothing is factored).
int32_t factor_in_parallel(const factor_arrays& f, const update_kernels& kernels, int32_t threads, cplx* spare,
                           std::size_t spare_words);

}  // namespace cell
