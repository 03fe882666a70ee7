#include "core/sparse/znnt.hpp"

namespace cell {

void znnt(int32_t n, std::span<const int32_t> r, std::span<const int32_t> c, std::span<const int32_t> lrow,
          std::span<const int32_t> lcol, std::span<const cplx> lval, std::span<const cplx> dinv,
          std::span<const int32_t> urow, std::span<const int32_t> ucol, std::span<const cplx> uval, std::span<cplx> z,
          std::span<const cplx> rhs, std::span<cplx> wvec) {
  const auto at = [](int32_t k) { return static_cast<std::size_t>(k - 1); };

  // B^T w = b(c) with B^T = Ut^T Lt^T.
  for (int32_t k = 1; k <= n; ++k) wvec[at(k)] = rhs[at(c[at(k)])];

  // Ut^T: column k of Ut^T is row k of Ut; wvec(k) is final when reached.
  for (int32_t k = 1; k <= n; ++k) {
    const cplx t = wvec[at(k)];
    for (int32_t j = urow[at(k)]; j < urow[at(k + 1)]; ++j) {
      cplx& y = wvec[at(ucol[at(j)])];
      y = y - t * uval[at(j)];
    }
  }

  // Lt^T: divide by the pivot, then eliminate column k of Lt^T from the rows above.
  for (int32_t k = n; k >= 1; --k) {
    const cplx x = wvec[at(k)] * dinv[at(k)];
    for (int32_t j = lrow[at(k)]; j < lrow[at(k + 1)]; ++j) {
      cplx& y = wvec[at(lcol[at(j)])];
      y = y - x * lval[at(j)];
    }
    z[at(r[at(k)])] = x;
  }
}

}  // namespace cell
