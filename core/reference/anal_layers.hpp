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
void anal_layers(
    // input
    double frec,                       // frequency, Hz
    const per_material<double>& mum,   // frame shear modulus, Pa
    const per_material<double>& km,    // frame bulk modulus, Pa
    const per_material<double>& ks,    // grain bulk modulus, Pa
    const per_material<double>& ros,   // grain density, kg/m^3
    const per_material<double>& kf,    // fluid bulk modulus, Pa
    const per_material<double>& rof,   // fluid density, kg/m^3
    const per_material<double>& cappa, // permeability, m^2
    const per_material<double>& eta,   // fluid viscosity, Pa s
    const per_material<double>& phi,   // porosity
    double d1, double d2,              // layer thicknesses, m
    // output
    double& velocity,    // m/s
    double& inv_q_1000,  // 1000/Q
    cplx& modulus,       // Pa
    // input
    layered_variant variant);

}  // namespace cell
