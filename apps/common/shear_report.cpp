/*
 * Prints the finite-element results of the shear test beside the analytic ones, following each
 * line of values with a blank line.
 */
#include "apps/common/shear_report.hpp"

#include "apps/common/console.hpp"

namespace cell {

void print_shear_results(const shear_response& fe, const analytic_result& an) {
  print(line("Velocity(m/s) FE and anal.   = ").num(fe.vs).num(an.velocity));
  print_blank();
  print(line("1/Q  FE and anal.         = ").num(fe.inv_qs).num(an.inv_q1000));
  print_blank();
  // qs is a float, hence num_float; 1/Qs and vs repeat values already printed.
  print(line(" FE Qs, 1/Qs, vs ").num_float(fe.qs).num(fe.inv_qs).num(fe.vs));
  print_blank();
  print(line("Re(p55) FE and anal.         = ").num(fe.p55.re).num(an.modulus.re));
  print_blank();
  print(line("Im(p55) FE and anal.         = ").num(fe.p55.im).num(an.modulus.im));
  print_blank();
}

}  // namespace cell
