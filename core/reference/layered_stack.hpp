// The closed-form modulus of a sealed stack of any number of fluid-saturated
// poroelastic layers under uniaxial strain: the exact quasi-static solution of
// the 1-D Biot equations across the layers, for the sample of layered_inputs
// (half of layer 1 at the bottom, layers 2 .. N, the other half of layer 1 at
// the top, no flow through either end).
#pragma once
#include "core/common/cplx.hpp"
#include "core/reference/anal_layers.hpp"
#include "core/reference/layered_inputs.hpp"

namespace cell {

// Modulus p of the stack at frequency frec (Hz), with the phase velocity
// 1 / Re(1 / sqrt(p / rho_bar)) and 1000 Im(p) / Re(p), rho_bar the
// thickness-weighted bulk density; omega is formed with two_pi_single as in
// anal_layers.
//
// Compressional: within a layer the total stress is uniform, the pressure
// obeys p'' = k^2 (p - p_u) with k^2 = i omega eta / (cappa N),
// N = H M / Hu, and the undrained pressure p_u = -r sigma, r = alpha M / Hu.
// With w_i the relative fluid displacement through interface i (zero at both
// ends), pressure continuity at the interfaces is a tridiagonal system
//   B_l w_{i-1} - (A_l + A_{l+1}) w_i + B_{l+1} w_{i+1} = -(r_{l+1} - r_l) sigma,
//   A = i omega (eta/cappa) coth(k d) / k,  B = i omega (eta/cappa) csch(k d) / k,
// for layers l (below) and l + 1 (above); its coefficients tend to N/d as
// omega -> 0, so it stays well conditioned at every frequency. The strain is
//   1/p = 1/H_U + (1/L) sum_i w_i (r_{l+1} - r_l)   (sigma = 1),
// H_U the thickness-weighted harmonic mean of Hu and L the stack's height.
// Layers of zero thickness are left out; adjacent layers of one material act
// as one layer of their summed thickness.
//
// Shear: the thickness-weighted harmonic mean of the frame shear moduli.
void layered_stack(double frec, const layered_inputs& in, double& velocity, double& inv_q_1000, cplx& modulus,
                   layered_variant variant);

}  // namespace cell
