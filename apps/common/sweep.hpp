// Pieces of the frequency sweep shared by the four programs: the frequency
// list and the extraction of the effective moduli.
#pragma once
#include <cstdint>
#include <span>

#include "core/common/arrays.hpp"
#include "core/common/cplx.hpp"

namespace cell {

inline constexpr double two_pi_sweep = 6.283185307179586;

// Frequency i of nfreq, evenly spaced in log10 from fmin to fmax. The counts
// pass through single precision. A one-frequency list is fmin alone.
double frequency_of(int32_t i, int32_t nfreq, double fmin, double fmax);

// Shear test: mean ux of the top node line over the height gives the strain;
// p55 is its reciprocal. vs = Re sqrt(p55/rob_med); Qs in single precision.
struct shear_response {
  cplx strain, p55;
  double vs;
  float qs;
  double inv_qs;
};
shear_response extract_p55(int32_t nx, int32_t ny, double h, const xnod_table& xnod, std::span<const cplx> z,
                           double rob_med);

// Compressional test: mean uy of the top nodes 2 .. nx + 1 over the height
// (lado) gives the strain; p33 = -1/strain; vp33 = 1/Re(1/sqrt(p33/rob_med)).
struct compressional_response {
  cplx strain, p33;
  double vp33;
  double inv_q;
};
compressional_response extract_p33(int32_t nx, int32_t ny, double h, double lado, const xnod_table& xnod,
                                   std::span<const cplx> z, double rob_med);

}  // namespace cell
