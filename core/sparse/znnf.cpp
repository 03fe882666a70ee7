#include "core/sparse/znnf.hpp"

namespace cell {

namespace {

// acc(col) = acc(col) - m * val over one U row: the update of the row being
// factored by a finished row. Bound by streaming the U row, so it walks raw
// pointers with m held in registers.
inline void subtract_row(cplx* acc, cplx m, const int32_t* col, const int32_t* col_end, const cplx* val) {
  for (; col != col_end; ++col, ++val) {
    cplx& x = acc[*col - 1];
    x = x - m * *val;
  }
}

}  // namespace

void znnf(int32_t n, std::span<const int32_t> r, std::span<const int32_t> c, std::span<const int32_t> ic,
          std::span<const int32_t> ia, std::span<const int32_t> ja, std::span<const cplx> a, std::span<cplx> z,
          std::span<const cplx> rhs, std::span<const int32_t> lrow, std::span<const int32_t> lcol,
          std::span<cplx> lval, int32_t lmax, std::span<cplx> dinv, std::span<const int32_t> urow,
          std::span<const int32_t> ucol, std::span<cplx> uval, int32_t umax, std::span<cplx> rowacc,
          std::span<cplx> wvec, int32_t& flag) {
  const auto at = [](int32_t k) { return static_cast<std::size_t>(k - 1); };
  if (lrow[at(n + 1)] - 1 > lmax) {
    flag = 4 * n + 1;
    return;
  }
  if (urow[at(n + 1)] - 1 > umax) {
    flag = 7 * n + 1;
    return;
  }

  const int32_t* lc = lcol.data();
  const int32_t* uc = ucol.data();
  cplx* lv = lval.data();
  cplx* uv = uval.data();
  cplx* acc = rowacc.data();
  cplx* w = wvec.data();

  for (int32_t k = 1; k <= n; ++k) {
    // Positions [lb, le) of L row k and [ub, ue) of U row k, 0-based.
    const int32_t lb = lrow[at(k)] - 1, le = lrow[at(k + 1)] - 1;
    const int32_t ub = urow[at(k)] - 1, ue = urow[at(k + 1)] - 1;

    // Clear the accumulator on the structure of row k only.
    for (int32_t j = lb; j < le; ++j) acc[lc[j] - 1] = cplx{};
    acc[k - 1] = cplx{};
    for (int32_t j = ub; j < ue; ++j) acc[uc[j] - 1] = cplx{};

    const int32_t row = r[at(k)];
    for (int32_t j = ia[at(row)] - 1; j < ia[at(row + 1)] - 1; ++j) acc[ic[at(ja[j])] - 1] = a[j];

    // Columns in ascending order: row i is final when it is reached, since
    // the updates of rows before it touch only columns beyond them.
    cplx s = rhs[at(row)];
    for (int32_t j = lb; j < le; ++j) {
      const int32_t i = lc[j];
      const cplx m = acc[i - 1];
      lv[j] = m;
      s = s - m * w[i - 1];
      const int32_t beg = urow[at(i)] - 1, end = urow[at(i + 1)] - 1;
      subtract_row(acc, m, uc + beg, uc + end, uv + beg);
    }

    const cplx p = acc[k - 1];
    if (p.re == 0.0 && p.im == 0.0) {
      flag = 8 * n + k;
      return;
    }
    const cplx d = recip(p);
    dinv[at(k)] = d;
    w[k - 1] = s * d;
    for (int32_t j = ub; j < ue; ++j) uv[j] = acc[uc[j] - 1] * d;
  }

  for (int32_t k = n; k >= 1; --k) {
    cplx s = w[k - 1];
    for (int32_t j = urow[at(k)] - 1; j < urow[at(k + 1)] - 1; ++j) s = s - uv[j] * w[uc[j] - 1];
    w[k - 1] = s;
    z[at(c[at(k)])] = s;
  }
  flag = 0;
}

}  // namespace cell
