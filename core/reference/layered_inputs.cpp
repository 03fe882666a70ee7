/*
 * Completes the inputs of the layered reference and then picks the solver by layer count, so
 * completion must come before evaluation.
 */
#include "core/reference/layered_inputs.hpp"

#include "core/reference/layered_stack.hpp"

namespace cell {

void complete_layered_inputs(int32_t nmat, const per_material<int32_t>& nl, double h, layered_inputs& in) {
  if (nmat > 2) {
    in.layers = nmat;
    for (int32_t k = 1; k <= nmat; ++k) in.d(k) = nl(k) * h;
    return;
  }
  int32_t nl2 = nl(2);
  // One material becomes two equal layers: nl(1) = 4 gives d(1) = d(2) = 4 h, whatever nl(2)
  // holds.
  if (nmat == 1) {
    for (per_material<double>* a : {&in.mum, &in.km, &in.ks, &in.ros, &in.kf, &in.rof, &in.cappa, &in.eta, &in.phi})
      (*a)(2) = (*a)(1);
    nl2 = nl(1);
  }
  in.layers = 2;
  in.d(1) = nl(1) * h;
  in.d(2) = nl2 * h;
}

void anal_layers(double frec, const layered_inputs& in, double& velocity, double& inv_q_1000, cplx& modulus,
                 layered_variant variant) {
  // Selects the nine-array overload, so this is no recursion.
  if (in.layers <= 2) {
    anal_layers(frec, in.mum, in.km, in.ks, in.ros, in.kf, in.rof, in.cappa, in.eta, in.phi, in.d(1), in.d(2),
                velocity, inv_q_1000, modulus, variant);
    return;
  }
  layered_stack(frec, in, velocity, inv_q_1000, modulus, variant);
}

}  // namespace cell
