// Closed-form modulus of an infinite periodic stack of two fluid-saturated
// poroelastic layers (material 1 of thickness d1, material 2 of thickness d2),
// the reference every harmonic test is compared with, frequency by frequency.
#pragma once

#include "core/common/arrays.hpp"
#include "core/common/cplx.hpp"

namespace cell {

// 2*pi rounded to single precision and widened back to double. The reference
// forms omega with this value, not with the double 2*pi of the sweeps; the
// difference (about 2.8e-8 relative) shows in the last digits of its results.
inline constexpr double two_pi_single = static_cast<double>(static_cast<float>(6.283185307179586));
static_assert(two_pi_single == 6.2831854820251465);

enum class layered_variant {
  compressional,  // p33, compression normal to the layers: relaxes by fluid flow across the interfaces
  shear,          // p55, shear along the layers: real, the same at every frequency
};

// Modulus p of the stack at frequency frec (Hz), with the phase velocity
// 1 / Re(1 / sqrt(p / rho_bar)) and 1000 Im(p) / Re(p). Entries 1 and 2 of
// every per-material array are read; nothing is checked, so degenerate inputs
// (a zero thickness, permeability or porosity) give infinite or
// not-a-number results. Layers thick against their diffusion length, whose
// exponentials overflow, give the finite limit.
void anal_layers(double frec, const per_material<double>& mum, const per_material<double>& km,
                 const per_material<double>& ks, const per_material<double>& ros, const per_material<double>& kf,
                 const per_material<double>& rof, const per_material<double>& cappa,
                 const per_material<double>& eta, const per_material<double>& phi, double d1, double d2,
                 double& velocity, double& inv_q_1000, cplx& modulus, layered_variant variant);

}  // namespace cell
