#include "core/sparse/supernodal_solve.hpp"

#include <cstddef>

namespace cell {

void supernodal_solve(const supernodal_structure& s,
                      std::span<const cplx> values,
                      int32_t nrhs,
                      std::span<cplx> x,
                      std::span<cplx> y) {
  using std::size_t;
  const int64_t m = s.m;
  for (int32_t r = 0; r < nrhs; ++r)
    for (int64_t k = 0; k < m; ++k) y[static_cast<size_t>(r * m + k)] = x[static_cast<size_t>(r * m + s.perm[static_cast<size_t>(k)])];

  for (int32_t J = 0; J < s.nsuper; ++J) {
    const int64_t f = s.first[static_cast<size_t>(J)], nc = s.first[static_cast<size_t>(J) + 1] - f;
    const int64_t nr = s.row_ptr[static_cast<size_t>(J) + 1] - s.row_ptr[static_cast<size_t>(J)];
    const int32_t* rows = s.rows.data() + s.row_ptr[static_cast<size_t>(J)];
    const cplx* L = values.data() + s.value_ptr[static_cast<size_t>(J)];
    for (int64_t j = 0; j < nc; ++j)
      for (int32_t r = 0; r < nrhs; ++r) {
        cplx* yr = y.data() + r * m;
        const cplx yj = yr[f + j];
        for (int64_t t = j + 1; t < nr; ++t) yr[rows[t]] = yr[rows[t]] - L[j * nr + t] * yj;
      }
  }
  for (int32_t J = 0; J < s.nsuper; ++J) {
    const int64_t f = s.first[static_cast<size_t>(J)], nc = s.first[static_cast<size_t>(J) + 1] - f;
    const int64_t nr = s.row_ptr[static_cast<size_t>(J) + 1] - s.row_ptr[static_cast<size_t>(J)];
    const cplx* L = values.data() + s.value_ptr[static_cast<size_t>(J)];
    for (int64_t j = 0; j < nc; ++j)
      for (int32_t r = 0; r < nrhs; ++r) {
        cplx& v = y[static_cast<size_t>(r * m + f + j)];
        v = div(v, L[j * nr + j]);
      }
  }
  for (int32_t J = s.nsuper; J-- > 0;) {
    const int64_t f = s.first[static_cast<size_t>(J)], nc = s.first[static_cast<size_t>(J) + 1] - f;
    const int64_t nr = s.row_ptr[static_cast<size_t>(J) + 1] - s.row_ptr[static_cast<size_t>(J)];
    const int32_t* rows = s.rows.data() + s.row_ptr[static_cast<size_t>(J)];
    const cplx* L = values.data() + s.value_ptr[static_cast<size_t>(J)];
    for (int64_t j = nc; j-- > 0;)
      for (int32_t r = 0; r < nrhs; ++r) {
        cplx* yr = y.data() + r * m;
        cplx v = yr[f + j];
        for (int64_t t = j + 1; t < nr; ++t) v = v - L[j * nr + t] * yr[rows[t]];
        yr[f + j] = v;
      }
  }

  for (int32_t r = 0; r < nrhs; ++r)
    for (int64_t k = 0; k < m; ++k) x[static_cast<size_t>(r * m + s.perm[static_cast<size_t>(k)])] = y[static_cast<size_t>(r * m + k)];
}

}  // namespace cell
