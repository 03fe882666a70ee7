// The full 2-D stiffness of the layered medium of layered_inputs (layers
// horizontal, normal along the vertical y; fractions d(k)/sum d): its relaxed
// and unrelaxed limits in closed form, and the stiffness across frequency
// through the one relaxation function of the layered reference.
#pragma once
#include "core/common/cplx.hpp"
#include "core/common/voigt.hpp"
#include "core/reference/layered_inputs.hpp"

namespace cell {

struct layered_limits {
  voigt_stiffness relaxed;    // low frequency: the fluid pressure has equalised across the layers
  voigt_stiffness unrelaxed;  // high frequency: every layer undrained, no flow between them
};

// Relaxed: one uniform pore pressure through the sealed sample. Where every
// layer has the same mineral modulus ks this is anisotropic Gassmann applied
// to the Backus average of the drained layers (Lame km - 2 mum/3, mum), with
// that ks, the mean porosity <phi> and the fluid modulus of one uniform
// pressure, <phi>/kf = <phi/kf>; otherwise the uniform-pressure solution of
// relaxed_stack, each layer with its own alpha and M (the two agree to
// round-off for one mineral). Unrelaxed: Backus average of the undrained
// layers (Lame km + alpha^2 M - 2 mum/3). Fraction d(k)/sum d for every
// layer but the last, which takes what the others leave (as anal_layers
// forms the second of two).
layered_limits layered_stiffness_limits(const layered_inputs& in);

// C(omega) = C_U - (C_U - C_R) F entry by entry, with the relaxation function
// F = (C33_U - p33_ref)/(C33_U - C33_R) taken from the layered reference's
// p33_ref at that frequency; its C33 is p33_ref. When the two limits of C33
// agree to 1e-12 relative (one material, or no contrast in the ratio of the
// Biot to the undrained P modulus) nothing relaxes: F = 0 and C = C_U. An
// entry whose two limits agree (p55, p15, p35) is its limit whatever F is.
voigt_stiffness layered_stiffness(const layered_limits& lim, cplx p33_ref, cplx& relaxation);

}  // namespace cell
