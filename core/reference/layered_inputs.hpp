// The inputs of the layered reference as a run supplies them.
#pragma once
#include <cstdint>

#include "core/common/arrays.hpp"
#include "core/common/cplx.hpp"
#include "core/reference/anal_layers.hpp"

namespace cell {

// The nine per-material arrays of anal_layers, in its argument order, and the
// two layer thicknesses (m). The caller copies its deck values (satcell: the
// oil/water mixture values for kf, rof and eta) into the arrays of the run's
// materials, then completes the rest with complete_layered_inputs.
struct layered_inputs {
  per_material<double> mum, km, ks, ros, kf, rof, cappa, eta, phi;
  double d1 = 0.0, d2 = 0.0;
};

// The reference always reads two layers. With nmat = 1 the second layer is a
// copy of the first, layer size nl included, so the stack is homogeneous and
// the reference finite (a zero-thickness layer would give 0/0 in its coth).
// Layer j is nl(j) elements of side h thick.
void complete_layered_inputs(int32_t nmat, const per_material<int32_t>& nl, double h, layered_inputs& in);

// anal_layers on a completed set of inputs.
void anal_layers(double frec, const layered_inputs& in, double& velocity, double& inv_q_1000, cplx& modulus,
                 layered_variant variant);

}  // namespace cell
