#include "core/sparse/znns.hpp"

namespace cell {

void znns(int32_t n, std::span<const int32_t> r, std::span<const int32_t> c, std::span<const int32_t> lrow,
          std::span<const int32_t> lcol, std::span<const cplx> lval, std::span<const cplx> dinv,
          std::span<const int32_t> urow, std::span<const int32_t> ucol, std::span<const cplx> uval, std::span<cplx> z,
          std::span<const cplx> rhs, std::span<cplx> wvec) {
  const auto at = [](int32_t k) { return static_cast<std::size_t>(k - 1); };

  // Lt w = b(r): the same sums, in the same order, as the factorisation's.
  for (int32_t k = 1; k <= n; ++k) {
    cplx s = rhs[at(r[at(k)])];
    for (int32_t j = lrow[at(k)]; j < lrow[at(k + 1)]; ++j) s = s - lval[at(j)] * wvec[at(lcol[at(j)])];
    wvec[at(k)] = s * dinv[at(k)];
  }

  // Ut x = w, and z(c(k)) = x(k).
  for (int32_t k = n; k >= 1; --k) {
    cplx s = wvec[at(k)];
    for (int32_t j = urow[at(k)]; j < urow[at(k + 1)]; ++j) s = s - uval[at(j)] * wvec[at(ucol[at(j)])];
    wvec[at(k)] = s;
    z[at(c[at(k)])] = s;
  }
}

}  // namespace cell
