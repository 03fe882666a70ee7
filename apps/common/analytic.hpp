// The closed-form reference of the periodic two-layer medium for one run:
// the deck's constants, layer thicknesses nl(k) h, and material 2 taken from
// material 1 when the run has a single material.
#pragma once
#include "apps/common/deck.hpp"
#include "core/common/cplx.hpp"
#include "core/reference/anal_layers.hpp"
#include "core/reference/layered_inputs.hpp"

namespace cell {

struct analytic_result {
  double velocity = 0.0;   // m/s
  double inv_q1000 = 0.0;  // 1000/Q
  cplx modulus;            // Pa
};

// The deck's constants as the inputs of the layered closed forms.
layered_inputs layered_inputs_of(const deck& dk);

analytic_result analytic_reference(const deck& dk, double frec, layered_variant variant);

}  // namespace cell
