#include "core/common/cplx.hpp"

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

double cabs(cplx a) { return std::abs(std::complex<double>(a.re, a.im)); }

}  // namespace cell
