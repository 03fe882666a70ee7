/*
 * Prints one material's constants, derived coefficients and wave velocities to the console. The
 * coefficients must already have been filled for material k.
 */
#include "apps/common/material_report.hpp"

#include <cmath>

#include "apps/common/console.hpp"

namespace cell::compcell {

void print_material_report(int32_t k, const deck& dk, const coefficients& co) {
  constexpr double giga = 1e9;
  // Since lambda is kc - 2/3 mum, the numerator equals kc + 4/3 mum. With lambda 10 GPa, mum 15
  // GPa and rob 2500 kg/m3 it is 40 GPa, so vp is 4000 m/s.
  const double vp = std::sqrt((2.0 * dk.mum(k) + co.lambda(k)) / co.rob(k));
  const double vs = std::sqrt(dk.mum(k) / co.rob(k));
  auto value = [](const char* label, double v) {
    print(line(label).num(v));
    print_blank();
  };
  print_blank();
  print(" ");
  print("***********************");
  print(line("material i =           ").num(k));
  print_blank();
  print_blank();
  value(" km(i)  (GPa)           ", dk.km(k) / giga);
  value(" ks(i)  (GPa)           ", dk.ks(k) / giga);
  value(" alfa ", co.alfa(k));
  value(" phi(i)  (GPa)           ", dk.phi(k));
  value(" kf(i)  (GPa)           ", dk.kf(k) / giga);
  value(" kav(i)  (GPa)           ", co.kav(k) / giga);
  value(" kc(i)  (GPa)           ", co.kc(k) / giga);
  value(" lambda(i)  (GPa)       ", co.lambda(k) / giga);
  value(" mum(i)  (GPa)          ", dk.mum(k) / giga);
  value(" kav(i)  (GPa)          ", co.kav(k) / giga);
  value(" d(i)  (GPa)            ", co.d(k) / giga);
  print_blank();
  value(" b(i) = eta(i)/cappa(i) ", co.b(k));
  value(" g(i) (Kg/m3)           ", co.g(k));
  value(" rob(i) (Kg/m3)         ", co.rob(k));
  value(" vp Gassmann           ", vp);
  // Printed directly because the value helper would add a blank line after this last entry.
  print(line(" vs Gassmann           ").num(vs));
}

}  // namespace cell::compcell
