// The inputs of the layered reference as a run supplies them.
#pragma once
#include <cstdint>

#include "core/common/arrays.hpp"
#include "core/common/cplx.hpp"
#include "core/reference/anal_layers.hpp"

namespace cell {

// The nine per-material arrays of anal_layers, in its argument order, and the
// thickness d(k) (m) of the layer of each material k = 1 .. layers. The
// caller copies its deck values (satcell: the oil/water mixture values for
// kf, rof and eta) into the arrays of the run's materials, then completes the
// rest with complete_layered_inputs.
//
// The sample the reference describes is sealed at both ends and holds, from
// the bottom up, half of layer 1, layers 2 .. layers, and the other half of
// layer 1: with two layers one symmetric period of the infinite periodic
// stack.
struct layered_inputs {
  per_material<double> mum, km, ks, ros, kf, rof, cappa, eta, phi;
  per_material<double> d;
  int32_t layers = 2;
};

// With nmat = 1 the second layer is a copy of the first, layer size nl
// included, so the stack is homogeneous and the reference finite (a
// zero-thickness layer would give 0/0 in the two-layer coth). With nmat >= 2
// there is one layer per material. Layer k is nl(k) elements of side h thick.
void complete_layered_inputs(int32_t nmat, const per_material<int32_t>& nl, double h, layered_inputs& in);

// The reference on a completed set of inputs: anal_layers itself for two
// layers (its bits unchanged), the N-layer stack of layered_stack otherwise.
void anal_layers(double frec, const layered_inputs& in, double& velocity, double& inv_q_1000, cplx& modulus,
                 layered_variant variant);

}  // namespace cell
