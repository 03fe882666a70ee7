#include "core/reference/layered_stack.hpp"

#include <limits>
#include <vector>

#include "core/common/tridiagonal_solve.hpp"

namespace cell {

namespace {

// One layer of the sealed sample, bottom to top.
struct stack_layer {
  int32_t m = 0;       // material number
  double d = 0.0;      // thickness, m
};

std::vector<stack_layer> sample_layers(const layered_inputs& in) {
  std::vector<stack_layer> s;
  auto add = [&](int32_t m, double d) {
    if (d != 0.0) s.push_back({m, d});
  };
  add(1, 0.5 * in.d(1));
  for (int32_t k = 2; k <= in.layers; ++k) add(k, in.d(k));
  add(1, 0.5 * in.d(1));
  return s;
}

// coth(x) and csch(x) for Re x > 0 from t = 1 - exp(-2x), accurate for small
// |x| as well as where exp(x) would overflow.
void coth_csch(cplx x, cplx& coth, cplx& csch) {
  const cplx t = -cexpm1(x * -2.0);
  coth = div(cplx{2.0, 0.0} - t, t);
  csch = div(cexp(-x) * 2.0, t);
}

}  // namespace

void layered_stack(double frec, const layered_inputs& in, double& velocity, double& inv_q_1000, cplx& modulus,
                   layered_variant variant) {
  const double omega = two_pi_single * frec;
  const std::vector<stack_layer> layers = sample_layers(in);

  double height = 0.0;
  for (const stack_layer& l : layers) height += l.d;
  double rho_bar = 0.0, inv_mu = 0.0, inv_hu = 0.0;
  for (const stack_layer& l : layers) {
    const int32_t m = l.m;
    const double f = l.d / height;
    rho_bar += f * (in.phi(m) * in.rof(m) + (1.0 - in.phi(m)) * in.ros(m));
    inv_mu += f / in.mum(m);
  }

  cplx p;
  if (variant == layered_variant::shear) {
    p = {1.0 / inv_mu, 0.0};
  } else {
    // Per layer: A, B of the interface system and r = alpha M / Hu.
    const std::size_t n = layers.size();
    std::vector<cplx> a(n), b(n);
    std::vector<double> r(n);
    for (std::size_t l = 0; l < n; ++l) {
      const int32_t m = layers[l].m;
      const double alpha = 1.0 - in.km(m) / in.ks(m);
      const double M = 1.0 / ((alpha - in.phi(m)) / in.ks(m) + in.phi(m) / in.kf(m));
      const double H = in.km(m) + 4.0 * in.mum(m) / 3.0;
      const double Hu = H + alpha * alpha * M;
      const double N = H * M / Hu;
      const double visc = in.eta(m) / in.cappa(m);
      const cplx k = csqrt(cplx{0.0, omega} * visc / N);
      cplx coth, csch;
      coth_csch(k * layers[l].d, coth, csch);
      const cplx flow = div(cplx{0.0, omega * visc}, k);  // i omega (eta/cappa) / k
      a[l] = flow * coth;
      b[l] = flow * csch;
      r[l] = alpha * M / Hu;
      inv_hu += (layers[l].d / height) / Hu;
    }
    // Interfaces 1 .. n - 1; interface i lies between layers i - 1 and i.
    cplx compliance{inv_hu, 0.0};
    if (n >= 2) {
      const std::size_t m = n - 1;
      std::vector<cplx> lower(m - 1), diag(m), upper(m - 1), w(m), upper2(m >= 2 ? m - 2 : 0);
      for (std::size_t i = 0; i < m; ++i) {
        diag[i] = -(a[i] + a[i + 1]);
        w[i] = {-(r[i + 1] - r[i]), 0.0};
        if (i + 1 < m) {
          upper[i] = b[i + 1];  // w of interface i + 1 through layer i + 1
          lower[i] = b[i + 1];
        }
      }
      const int32_t info = tridiagonal_solve(lower, diag, upper, w, upper2);
      if (info != 0) {
        compliance = {std::numeric_limits<double>::quiet_NaN(), std::numeric_limits<double>::quiet_NaN()};
      } else {
        cplx relax{};
        for (std::size_t i = 0; i < m; ++i) relax = relax + w[i] * (r[i + 1] - r[i]);
        compliance = compliance + relax / height;
      }
    }
    p = recip(compliance);
  }

  velocity = 1.0 / recip(csqrt(p / rho_bar)).re;
  inv_q_1000 = 1000.0 * p.im / p.re;
  modulus = p;
}

}  // namespace cell
