// The baseline kernels: 128-bit words (SSE2), or scalar arithmetic on a
// build for another architecture; blocks of eight rows, interleaved layout.
#include "core/sparse/znnf_kernels_shared.hpp"

namespace cell::znnf_kernel_sets {
namespace {

constexpr int block8 = 8;  // rows per block of the 128-bit kernels (interleaved layout)

// Any group, four rows at a time.
[[gnu::always_inline]] inline void update_by_rows(cplx* acc, int stride, const update_group& g, const int32_t* col,
                                                  const int32_t* col_end, const cplx* val) {
  if (stride == 1) return update_rows<1, 1>(acc, g, 0, col, col_end, val);
  int first = 0;
  for (; first + 4 <= g.count; first += 4) update_rows<block8, 4>(acc, g, first, col, col_end, val);
  switch (g.count - first) {
    case 1:
      return update_rows<block8, 1>(acc, g, first, col, col_end, val);
    case 2:
      return update_rows<block8, 2>(acc, g, first, col, col_end, val);
    case 3:
      return update_rows<block8, 3>(acc, g, first, col, col_end, val);
    default:
      return;
  }
}

void update_baseline(cplx* acc, int stride, const update_group& g, const int32_t* col, const int32_t* col_end,
                     const cplx* val) {
  update_by_rows(acc, stride, g, col, col_end, val);
}

// A run as its U rows one after the other: per entry the same order.
template <group_update Update>
void run_by_rows(cplx* acc, int stride, const update_run& run, const int32_t* col, const int32_t* col_end) {
  for (int r = 0; r < run.count; ++r)
    if (run.source[r].count > 0) Update(acc, stride, run.source[r], col, col_end, run.val[r]);
}

}  // namespace

update_kernels baseline() { return {update_baseline, run_by_rows<update_baseline>, block8}; }

}  // namespace cell::znnf_kernel_sets
