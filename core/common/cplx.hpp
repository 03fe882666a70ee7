// Double-complex arithmetic with the operation orders the results depend on.
// Products are (ps - qt) + i(pt + qs); reciprocals and quotients use Smith's
// scaled division. Nothing here relies on a library's complex operators.
#pragma once
#include <cmath>

namespace cell {

struct cplx {
  double re = 0.0;
  double im = 0.0;
};

constexpr bool operator==(cplx a, cplx b) { return a.re == b.re && a.im == b.im; }

constexpr cplx operator+(cplx a, cplx b) { return {a.re + b.re, a.im + b.im}; }
constexpr cplx operator-(cplx a, cplx b) { return {a.re - b.re, a.im - b.im}; }
constexpr cplx operator-(cplx a) { return {-a.re, -a.im}; }

// (p + iq)(s + it) = (ps - qt) + i(pt + qs)
constexpr cplx operator*(cplx a, cplx b) {
  return {a.re * b.re - a.im * b.im, a.re * b.im + a.im * b.re};
}

// Scaling by a real number, part by part.
constexpr cplx operator*(cplx a, double s) { return {a.re * s, a.im * s}; }
constexpr cplx operator*(double s, cplx a) { return {s * a.re, s * a.im}; }
constexpr cplx operator/(cplx a, double s) { return {a.re / s, a.im / s}; }

// 1/p by Smith's method: scale by the larger of |Re p| and |Im p|.
constexpr cplx recip(cplx p) {
  if (std::fabs(p.im) > std::fabs(p.re)) {
    const double rho = p.re / p.im;
    const double delta = p.im + p.re * rho;
    return {rho / delta, -(1.0 / delta)};
  }
  const double rho = p.im / p.re;
  const double delta = p.re + p.im * rho;
  return {1.0 / delta, -(rho / delta)};
}

// a/b by Smith's method; with a = 1 it reduces to recip(b).
constexpr cplx div(cplx a, cplx b) {
  if (std::fabs(b.im) > std::fabs(b.re)) {
    const double rho = b.re / b.im;
    const double delta = b.im + b.re * rho;
    return {(a.re * rho + a.im) / delta, (a.im * rho - a.re) / delta};
  }
  const double rho = b.im / b.re;
  const double delta = b.re + b.im * rho;
  return {(a.re + a.im * rho) / delta, (a.im - a.re * rho) / delta};
}

// Principal square root, exponential and modulus, from the C++ library.
cplx csqrt(cplx a);
cplx cexp(cplx a);
// exp(a) - 1 without the cancellation of forming exp(a) first: accurate to
// rounding also where |a| is small.
cplx cexpm1(cplx a);
double cabs(cplx a);

}  // namespace cell
