#include "core/common/cplx.hpp"

#include <cmath>
#include <complex>

namespace cell {

cplx csqrt(cplx a) {
  const std::complex<double> r = std::sqrt(std::complex<double>(a.re, a.im));
  return {r.real(), r.imag()};
}

cplx cexp(cplx a) {
  const std::complex<double> r = std::exp(std::complex<double>(a.re, a.im));
  return {r.real(), r.imag()};
}

cplx cexpm1(cplx a) {
  // exp(x + iy) - 1 = (expm1(x) cos y - 2 sin^2(y/2)) + i exp(x) sin y.
  const double s = std::sin(0.5 * a.im);
  return {std::expm1(a.re) * std::cos(a.im) - 2.0 * (s * s), std::exp(a.re) * std::sin(a.im)};
}

double cabs(cplx a) { return std::abs(std::complex<double>(a.re, a.im)); }

}  // namespace cell
