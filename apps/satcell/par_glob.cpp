/*
 * Turns each material's oil and water data into one effective fluid and spreads the resulting
 * poroelastic coefficients over the elements. mixture_of does the averaging for both users:
 * store_mixtures writes its result back into the deck, and par_glob calls it afresh for each
 * element, so the fields do not depend on store_mixtures having run.
 */
#include "apps/satcell/par_glob.hpp"

#include "apps/common/free_format.hpp"

namespace cell::satcell {

namespace {

// The order is tied to the values array in par_glob: entry n names the file that receives
// values[n].
constexpr const char* map_names[9] = {"kav_global_gnu",   "lambda_global_gnu",    "mu_global_gnu",
                                      "alpha_global_gnu", "alpha_kav_global_gnu", "rho_bulk_global_gnu",
                                      "rho_f_global_gnu", "g_global_gnu",         "b_global_gnu"};

constexpr double pa_per_gpa = 1e9;

}  // namespace

fluid_mixture mixture_of(const deck& dk, int32_t m) {
  const double s = dk.sato(m);
  fluid_mixture mix{};
  // Both moduli are divisors even when their phase is absent, so neither may be zero: at s = 0 the
  // oil term is still 0/ko.
  mix.kf = 1.0 / ((1.0 - s) / dk.kw(m) + s / dk.ko(m));
  mix.rof = (1.0 - s) * dk.row(m) + s * dk.roo(m);
  mix.eta = s * dk.etao(m) + (1.0 - s) * dk.etaw(m);
  return mix;
}

void store_mixtures(deck& dk) {
  for (int32_t k = 1; k <= dk.nmat; ++k) {
    const fluid_mixture mix = mixture_of(dk, k);
    dk.kf(k) = mix.kf;
    dk.rof(k) = mix.rof;
    dk.eta(k) = mix.eta;
  }
}

void par_glob(const deck& dk, const material_map& map, element_fields& f, map_file_set& maps) {
  for (std::size_t n = 0; n < 9; ++n) maps[n] = out_file(map_names[n]);
  f.sized_to(dk.nx, dk.ny);
  for (int32_t j = 1; j <= dk.ny; ++j) {
    for (int32_t i = 1; i <= dk.nx; ++i) {
      const int32_t m = map(i, j);
      const fluid_mixture mix = mixture_of(dk, m);
      const double alfa = 1.0 - dk.km(m) / dk.ks(m);
      // kav combines the grain and fluid compliances. phi is a divisor again in g_g, and cappa in
      // b_g, so both must be non-zero.
      const double kav = 1.0 / ((alfa - dk.phi(m)) / dk.ks(m) + dk.phi(m) / mix.kf);
      f.kav_g(i, j) = kav;
      // The bracket is the bulk modulus with the fluid held in; taking off two thirds of the shear
      // modulus leaves the Lamé coefficient. With km = 10, ks = 40 and kav = 16 GPa, alfa is 0.75
      // and the bracket 9 + 10 = 19 GPa.
      f.lambda_g(i, j) = (alfa * alfa * kav + dk.km(m)) - (dk.mum(m) + dk.mum(m)) / 3.0;
      f.mum_g(i, j) = dk.mum(m);
      f.d_g(i, j) = alfa * kav;
      f.rob_g(i, j) = (1.0 - dk.phi(m)) * dk.ros(m) + dk.phi(m) * mix.rof;
      f.rof_g(i, j) = mix.rof;
      f.g_g(i, j) = mix.rof * dk.struc(m) / dk.phi(m);
      f.b_g(i, j) = mix.eta / dk.cappa(m);

      // One value per map file, in the order of map_names.
      const double values[9] = {f.kav_g(i, j) / pa_per_gpa,
                                f.lambda_g(i, j) / pa_per_gpa,
                                f.mum_g(i, j) / pa_per_gpa,
                                alfa,
                                f.d_g(i, j) / pa_per_gpa,
                                f.rob_g(i, j),
                                f.rof_g(i, j),
                                f.g_g(i, j),
                                f.b_g(i, j)};
      for (std::size_t n = 0; n < 9; ++n) maps[n].write_line(line().num(i).num(j).num(values[n]).str());
    }
  }
  for (out_file& mf : maps) mf.flush();
}

}  // namespace cell::satcell
