#include "apps/common/sweep.hpp"

#include <cmath>
#include <limits>


namespace cell {

double frequency_of(int32_t i, int32_t nfreq, double fmin, double fmax) {
  if (nfreq == 1) return fmin;
  const double lmin = std::log10(fmin);
  const double lmax = std::log10(fmax);
  const double steps = static_cast<double>(static_cast<float>(i - 1));
  const double span = static_cast<double>(static_cast<float>(nfreq - 1));
  return std::pow(10.0, steps * (lmax - lmin) / span + lmin);
}

namespace {

// A double rounded to single precision as IEEE arithmetic does, including the
// finite values beyond the largest float (which round to it or overflow to
// infinity), so that no conversion is out of range.
float to_single(double x) {
  constexpr double largest = std::numeric_limits<float>::max();
  constexpr double overflow = 0x1.ffffffp127;  // halfway between the largest float and 2^128
  if (std::isfinite(x) && std::fabs(x) > largest) {
    const float big = std::fabs(x) >= overflow ? std::numeric_limits<float>::infinity() : std::numeric_limits<float>::max();
    return x < 0 ? -big : big;
  }
  return static_cast<float>(x);
}

}  // namespace

shear_response extract_p55(int32_t nx, int32_t ny, double h, const xnod_table& xnod, std::span<const cplx> z,
                           double rob_med) {
  auto zz = [&](int32_t e, int32_t k) { return z[static_cast<std::size_t>(xnod(e, k) - 1)]; };
  const double ly = static_cast<double>(ny) * h;
  const int32_t e1 = (ny - 1) * nx + 1;
  cplx s = zz(e1, 4) / ly;  // ux at the top-left node of the sample
  for (int32_t i = 1; i <= nx; ++i) s = s + zz((ny - 1) * nx + i, 3) / ly;
  shear_response r{};
  r.strain = s / static_cast<double>(nx + 1);
  r.p55 = recip(r.strain);
  const cplx vc = csqrt(r.p55 / rob_med);
  r.vs = vc.re;
  r.qs = to_single(r.p55.re / r.p55.im);
  r.inv_qs = 1.0 / static_cast<double>(r.qs);
  return r;
}

compressional_response extract_p33(int32_t nx, int32_t ny, double h, double lado, const xnod_table& xnod,
                                   std::span<const cplx> z, double rob_med) {
  cplx s{};
  for (int32_t i = 1; i <= nx; ++i) {
    const int32_t e = (ny - 1) * nx + i;
    s = s + h * z[static_cast<std::size_t>(xnod(e, 7) - 1)];  // uy at the top-right node
  }
  compressional_response r{};
  r.strain = s / (static_cast<double>(nx) * lado * h);
  r.p33 = -recip(r.strain);
  r.inv_q = 1.0 / (r.p33.re / r.p33.im);
  const cplx vc = csqrt(r.p33 / rob_med);
  r.vp33 = 1.0 / recip(vc).re;
  return r;
}

}  // namespace cell
