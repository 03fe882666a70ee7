#include "core/reference/layered_inputs.hpp"

namespace cell {

void complete_layered_inputs(int32_t nmat, const per_material<int32_t>& nl, double h, layered_inputs& in) {
  int32_t nl2 = nl(2);
  if (nmat == 1) {
    for (per_material<double>* a : {&in.mum, &in.km, &in.ks, &in.ros, &in.kf, &in.rof, &in.cappa, &in.eta, &in.phi})
      (*a)(2) = (*a)(1);
    nl2 = nl(1);
  }
  in.d1 = nl(1) * h;
  in.d2 = nl2 * h;
}

void anal_layers(double frec, const layered_inputs& in, double& velocity, double& inv_q_1000, cplx& modulus,
                 layered_variant variant) {
  anal_layers(frec, in.mum, in.km, in.ks, in.ros, in.kf, in.rof, in.cappa, in.eta, in.phi, in.d1, in.d2, velocity,
              inv_q_1000, modulus, variant);
}

}  // namespace cell
