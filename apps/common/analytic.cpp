/*
 * Gathers a deck's material values into the layered closed form's inputs and evaluates that form
 * at one frequency.
 */
#include "apps/common/analytic.hpp"

#include "core/reference/layered_inputs.hpp"

namespace cell {

layered_inputs layered_inputs_of(const deck& dk) {
  layered_inputs in;
  in.mum = dk.mum;
  in.km = dk.km;
  in.ks = dk.ks;
  in.ros = dk.ros;
  in.kf = dk.kf;
  in.rof = dk.rof;
  in.cappa = dk.cappa;
  in.eta = dk.eta;
  in.phi = dk.phi;
  // Comes after the copies because it receives in; the row counts and element size are passed
  // separately.
  complete_layered_inputs(dk.nmat, dk.nl, dk.h, in);
  return in;
}

analytic_result analytic_reference(const deck& dk, double frec, layered_variant variant) {
  const layered_inputs in = layered_inputs_of(dk);
  analytic_result r;
  anal_layers(frec, in, r.velocity, r.inv_q1000, r.modulus, variant);
  return r;
}

}  // namespace cell
