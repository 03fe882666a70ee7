#include "core/common/complex_least_squares.hpp"

#include <cmath>

namespace cell {

namespace {
cplx conj(cplx a) { return {a.re, -a.im}; }
double abs2(cplx a) { return a.re * a.re + a.im * a.im; }
}  // namespace

int32_t complex_least_squares(int32_t m, int32_t n, std::span<cplx> a, std::span<cplx> b, std::span<cplx> x,
                              double& residual) {
  auto A = [&](int32_t r, int32_t c) -> cplx& { return a[static_cast<std::size_t>(r * n + c)]; };
  auto B = [&](int32_t r) -> cplx& { return b[static_cast<std::size_t>(r)]; };

  // Column k: the reflection H = I - 2 v v^H / (v^H v) maps A(k.., k) onto
  // alpha e_k with |alpha| = its norm and the phase opposite to A(k, k), so
  // that v(k) = A(k, k) - alpha suffers no cancellation.
  double scale_max = 0.0;
  for (int32_t k = 0; k < n; ++k)
    for (int32_t r = 0; r < m; ++r) scale_max = std::fmax(scale_max, std::sqrt(abs2(A(r, k))));
  for (int32_t k = 0; k < n; ++k) {
    double norm2 = 0.0;
    for (int32_t r = k; r < m; ++r) norm2 += abs2(A(r, k));
    const double norm = std::sqrt(norm2);
    // Relative test: a column that lies (to rounding) in the span of the earlier ones.
    if (!(norm > 1e-14 * scale_max)) return k + 1;
    const cplx head = A(k, k);
    const double head_abs = std::sqrt(abs2(head));
    const cplx phase = head_abs > 0.0 ? head / head_abs : cplx{1.0, 0.0};
    const cplx alpha = -(phase * norm);
    A(k, k) = head - alpha;  // A(k.., k) now holds v
    const double vv = abs2(A(k, k)) + (norm2 - abs2(head));
    // Apply H to the later columns and to b.
    for (int32_t c = k + 1; c <= n; ++c) {
      cplx dot{};
      for (int32_t r = k; r < m; ++r) dot = dot + conj(A(r, k)) * (c < n ? A(r, c) : B(r));
      const cplx f = dot * (2.0 / vv);
      for (int32_t r = k; r < m; ++r) {
        cplx& t = c < n ? A(r, c) : B(r);
        t = t - A(r, k) * f;
      }
    }
    A(k, k) = alpha;  // R(k, k); the rest of column k is no longer needed
  }
  // Back substitution R x = (Q^H b)(0 .. n-1).
  for (int32_t k = n - 1; k >= 0; --k) {
    cplx s = B(k);
    for (int32_t c = k + 1; c < n; ++c) s = s - A(k, c) * x[static_cast<std::size_t>(c)];
    x[static_cast<std::size_t>(k)] = div(s, A(k, k));
  }
  double r2 = 0.0;
  for (int32_t r = n; r < m; ++r) r2 += abs2(B(r));
  residual = std::sqrt(r2);
  return 0;
}

}  // namespace cell
