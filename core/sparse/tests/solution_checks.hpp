// Measures of a computed solution of an assembled system, for the solver
// tests and benchmarks: its backward error and its distance from another.
#pragma once
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <vector>

#include "core/common/cplx.hpp"

namespace cell::testing {

// max_i |b - A z|_i / (|A| |z| + |b|)_i for the n rows of a row-compressed
// matrix (1-based ia, ja), the residual summed in extended precision so that
// its own rounding does not count: the componentwise backward error of z.
inline double backward_error(int32_t n, const int32_t* ia, const int32_t* ja, const cplx* a, const cplx* b,
                             const cplx* z) {
  double worst = 0.0;
  for (int32_t i = 0; i < n; ++i) {
    long double re = b[i].re, im = b[i].im;
    double size = cabs(b[i]);
    for (int32_t j = ia[i] - 1; j < ia[i + 1] - 1; ++j) {
      const cplx v = a[j], x = z[ja[j] - 1];
      re -= static_cast<long double>(v.re) * x.re - static_cast<long double>(v.im) * x.im;
      im -= static_cast<long double>(v.re) * x.im + static_cast<long double>(v.im) * x.re;
      size += cabs(v) * cabs(x);
    }
    worst = std::max(worst, static_cast<double>(std::sqrt(re * re + im * im)) / size);
  }
  return worst;
}

// max_i |x_i - ref_i| / max_i |ref_i|.
inline double relative_difference(const std::vector<cplx>& x, const std::vector<cplx>& ref) {
  double diff = 0.0, size = 0.0;
  for (std::size_t i = 0; i < ref.size(); ++i) {
    diff = std::max(diff, cabs(x[i] - ref[i]));
    size = std::max(size, cabs(ref[i]));
  }
  return diff / size;
}

}  // namespace cell::testing
