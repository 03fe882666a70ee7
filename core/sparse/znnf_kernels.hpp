// The inner update of the numeric factorisation: a finished U row subtracted,
// times each row's multiplier, from the dense accumulators of the rows of a
// block that need it. A column's entries of the block are adjacent: stride
// (the block size of the kernels, or 1 when rows are factored one at a time)
// entries per column, laid out as acc_entries below says.
#pragma once
#include <array>
#include <cstddef>
#include <cstdint>

#include "core/common/cplx.hpp"

namespace cell {

inline constexpr int max_block_rows = 16;

// The rows of a block that take their update from one U row.
struct update_group {
  int count = 0;
  std::array<int, max_block_rows> row{};  // positions t in the block, ascending
  std::array<cplx, max_block_rows> m{};   // their multipliers
};

// acc(t, col) = acc(t, col) - m_t * val(j) for every row t of the group and
// every position j of the U row, col = col_begin[j]. Each entry receives
// exactly acc - (m.re u.re - m.im u.im, m.re u.im + m.im u.re), so every
// kernel gives the same bits. stride is the kernels' block or 1.
using group_update = void (*)(cplx* acc, int stride, const update_group& g, const int32_t* col_begin,
                              const int32_t* col_end, const cplx* val);

// A run of consecutive U rows i, i + 1, .., i + count - 1 whose structures
// nest (each is the next one's with the next row's column added), all applied
// on the columns they share, the structure of the last: every entry receives
// the updates of the run's rows in ascending order, as one row at a time.
inline constexpr int max_run_rows = 8;
struct update_run {
  int count = 0;
  std::array<update_group, max_run_rows> source;  // the block rows each U row updates
  std::array<const cplx*, max_run_rows> val{};    // each U row's values at the first shared column
};

using run_update = void (*)(cplx* acc, int stride, const update_run& run, const int32_t* col_begin,
                            const int32_t* col_end);

struct update_kernels {
  group_update update = nullptr;
  run_update update_run = nullptr;
  int block = 0;        // rows per block, at most max_block_rows
  bool split = false;   // blocks of more than one row in split layout (acc_entries)
  int run_rows = max_run_rows;  // the longest run update_run takes, at most max_run_rows
};

// Entry (t, col) of a block's accumulators. Interleaved: the complex number
// acc[stride (col - 1) + t]. Split (a block of stride > 1 rows for kernels
// with split set): column col is 2 stride doubles from
// (double*) acc + 2 stride (col - 1), the stride real parts, then the stride
// imaginary parts, so that a vector word holds one part of several rows.
// Both take stride n complex words for n columns.
template <bool Split>
class acc_entries {
 public:
  acc_entries(cplx* acc, int stride) : d_(reinterpret_cast<double*>(acc)), stride_(stride) {}
  cplx get(int t, int32_t col) const { return {d_[re(t, col)], d_[im(t, col)]}; }
  void set(int t, int32_t col, cplx v) const {
    d_[re(t, col)] = v.re;
    d_[im(t, col)] = v.im;
  }

 private:
  std::ptrdiff_t re(int t, int32_t col) const {
    const std::ptrdiff_t c = col - 1;
    return Split ? 2 * stride_ * c + t : 2 * (stride_ * c + t);
  }
  std::ptrdiff_t im(int t, int32_t col) const { return Split ? re(t, col) + stride_ : re(t, col) + 1; }
  double* d_;
  int stride_;
};

enum class kernel_width {
  baseline,  // 128-bit (or scalar) words: any processor of the build's target
  avx,       // 256-bit words
  avx512,    // 512-bit words with masked lanes, split layout
};

// The kernels of one width, or none when this processor lacks it.
update_kernels kernels_of(kernel_width width);
// The widest kernels this processor runs.
update_kernels widest_kernels();

}  // namespace cell
