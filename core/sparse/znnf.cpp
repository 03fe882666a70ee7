#include "core/sparse/znnf.hpp"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "core/sparse/znnf_parallel.hpp"
#include "core/sparse/znnf_rows.hpp"

namespace cell {

void znnf(int32_t n, std::span<const int32_t> r, std::span<const int32_t> c, std::span<const int32_t> ic,
          std::span<const int32_t> ia, std::span<const int32_t> ja, std::span<const cplx> a, std::span<cplx> z,
          std::span<const cplx> rhs, std::span<const int32_t> lrow, std::span<const int32_t> lcol, std::span<cplx> lval,
          int32_t lmax, std::span<cplx> dinv, std::span<const int32_t> urow, std::span<const int32_t> ucol,
          std::span<cplx> uval, int32_t umax, std::span<cplx> rowacc, std::span<cplx> wvec, int32_t& flag) {
  znnf(n, r, c, ic, ia, ja, a, z, rhs, lrow, lcol, lval, lmax, dinv, urow, ucol, uval, umax, rowacc, wvec, flag,
       factor_options{});
}

// On one thread, rows are factored in blocks of consecutive rows, as many as
// the update kernels take, when the unused capacity of uval (after its usize
// values) holds an accumulator for each of them; otherwise one at a time in
// rowacc. On several, each thread has accumulators for a block of its own.
void znnf(int32_t n, std::span<const int32_t> r, std::span<const int32_t> c, std::span<const int32_t> ic,
          std::span<const int32_t> ia, std::span<const int32_t> ja, std::span<const cplx> a, std::span<cplx> z,
          std::span<const cplx> rhs, std::span<const int32_t> lrow, std::span<const int32_t> lcol, std::span<cplx> lval,
          int32_t lmax, std::span<cplx> dinv, std::span<const int32_t> urow, std::span<const int32_t> ucol,
          std::span<cplx> uval, int32_t umax, std::span<cplx> rowacc, std::span<cplx> wvec, int32_t& flag,
          const factor_options& options) {
  const auto at = [](int32_t k) { return static_cast<std::size_t>(k - 1); };
  const int32_t lsize = lrow[at(n + 1)] - 1;
  const int32_t usize = urow[at(n + 1)] - 1;
  if (lsize > lmax) {
    flag = 4 * n + 1;
    return;
  }
  if (usize > umax) {
    flag = 7 * n + 1;
    return;
  }

  update_kernels kernels = options.width ? kernels_of(*options.width) : widest_kernels();
  if (kernels.update == nullptr) kernels = widest_kernels();  // a width this processor lacks
  factor_arrays f{n,           r.data(),    ic.data(),   ia.data(),   ja.data(),   a.data(),   rhs.data(),
                        lrow.data(), lcol.data(), urow.data(), ucol.data(), lval.data(), dinv.data(), uval.data(),
                        wvec.data()};

  std::vector<uint8_t> nested(static_cast<std::size_t>(n));
  find_nested_rows(n, urow.data(), ucol.data(), nested.data());
  f.nested = nested.data();

  int32_t zero_pivot = -1;
  cplx* const spare = uval.data() + usize;  // uval's capacity after its values
  const std::size_t spare_words = static_cast<std::size_t>(umax - usize);
  if (options.threads > 1) zero_pivot = factor_in_parallel(f, kernels, options.threads, spare, spare_words);
  if (zero_pivot < 0) {  // one thread, or no memory for the threads' accumulators
    // Accumulators: one per block row, interleaved, in the spare uval capacity,
    // started on a 64-byte boundary when there is room, else rowacc alone.
    const std::size_t block_words = static_cast<std::size_t>(kernels.block) * static_cast<std::size_t>(n);
    const int stride = spare_words >= block_words + 3 ? kernels.block : 1;
    cplx* acc = rowacc.data();
    if (stride > 1) {
      const std::size_t skip = (64 - reinterpret_cast<std::uintptr_t>(spare) % 64) % 64 / sizeof(cplx);
      acc = uval.subspan(static_cast<std::size_t>(usize) + skip, block_words).data();
    }
    zero_pivot = 0;
    for (int32_t k0 = 1; k0 <= n && zero_pivot == 0; k0 += stride) {
      const int nb = static_cast<int>(std::min<int32_t>(stride, n - k0 + 1));
      zero_pivot = factor_rows(f, kernels, acc, stride, k0, nb, nullptr);
    }
  }
  if (zero_pivot > 0) {
    flag = 8 * n + zero_pivot;
    return;
  }
  back_substitute(f, c.data(), z.data());
  flag = 0;
}

}  // namespace cell
