/*
 * Measures how far the finite-element compressional response lies from the layered reference and
 * prints the result. compare turns each pair of quantities into a percentage of the reference
 * value; print_error_summary takes those percentages, works out periods and layer sizes from the
 * deck, and prints a heading followed by one block per error.
 */
#include "apps/compcell/error_summary.hpp"

#include <algorithm>
#include <cmath>
#include <cstdint>

#include "apps/common/console.hpp"

namespace cell::compcell {

relative_errors compare(const compressional_response& fe, const analytic_result& an) {
  const cplx p_an = an.modulus;
  relative_errors e{};
  e.modulus = 100.0 * cabs(fe.p33 - p_an) / cabs(p_an);
  e.re = 100.0 * std::fabs(fe.p33.re - p_an.re) / std::fabs(p_an.re);
  e.im = 100.0 * std::fabs(fe.p33.im - p_an.im) / std::fabs(p_an.im);
  e.velocity = 100.0 * std::fabs(fe.vp33 - an.velocity) / an.velocity;
  // One side holds 1/Q and the other 1000/Q, so both are inverted to Q first: inv_q1000 = 10 means
  // Q = 100. With inv_q 0 the error is not finite.
  const double q_num = 1.0 / fe.inv_q;
  const double q_an = 1000.0 / an.inv_q1000;
  e.q = 100.0 * std::fabs(q_num - q_an) / std::fabs(q_an);
  return e;
}

void print_error_summary(const deck& dk, const relative_errors& err) {
  // The period nl(1) + ... + nl(N) is summed in 64 bits (each count may
  // reach the 32-bit limit); the quotient is at most ny. N is at least 2:
  // with one material nl(2) is a copy of nl(1).
  const int32_t layers = std::max<int32_t>(dk.nmat, 2);
  int64_t period = 0;
  for (int32_t k = 1; k <= layers; ++k) period += dk.nl(k);
  // Whole periods only: ny = 10 with layers of 1 and 2 rows gives 3. The period must be above 0.
  const auto nper = static_cast<int32_t>(dk.ny / period);
  line counts("("), sizes("(");
  for (int32_t k = 1; k <= layers; ++k) {
    if (k > 1) {
      counts.text(",");
      sizes.text(",");
    }
    counts.num(dk.nl(k));
    sizes.num(static_cast<double>(dk.nl(k)) * dk.h);
  }
  print_blank();
  print(line(" relative  errors for")
            .num(nper)
            .text(" periods  of ")
            .text(counts.text(")").str())
            .text(" samples of size (m) ")
            .text(sizes.text(")").str()));
  print_blank();
  print(line("frac thickness =  h  = mesh size = ").num(dk.h));
  // Each block is four lines, so the five make twenty, after the four lines of the heading.
  auto block = [](const char* title, double percent) {
    print_blank();
    print(title);
    print_blank();
    print(line(" % error").num(percent));
  };
  block(" error (|(p33_FE -p33_anal|/|p33|", err.modulus);
  block(" error (|Re(p33_FE)- Re(p33_anal)|/Re(p33_anal|)", err.re);
  block(" error (|Im(p33_FE)- Im(p33_anal|/|Im(p33_anal)|", err.im);
  block(" veloc.error (|vp33_FE- vp33_anal|/vp33_anal)", err.velocity);
  block(" Q33 error (|q33_FE-q33_anal|/q33_anal)", err.q);
}

}  // namespace cell::compcell
