/*
 * Fills the deck through the shared header and block readers, turns the header's width into an
 * element side and a height, then echoes the finished values, so a deck that fails while being
 * read prints no echo.
 */
#include "apps/common/compcell_readata.hpp"

#include <string>

#include "apps/common/console.hpp"
#include "apps/common/exit_codes.hpp"

namespace cell::compcell {

void readata(value_reader& in, deck& dk) {
  read_header(in, dk);
  // This must precede the division by nx and the loop over nmat: it guarantees nx >= 1 and that k
  // stays within the per-material arrays.
  check_counts(dk, exit_code::too_many_materials);
  dk.h = dk.lado / static_cast<double>(dk.nx);
  for (int32_t k = 1; k <= dk.nmat; ++k) read_fluid_block(in, dk, k);
  // With lado = 2, nx = 50 and ny = 75, h is 0.04 and lado becomes 3.
  dk.lado = static_cast<double>(dk.ny) * dk.h;

  print(line(" lado  (m)         ").num(dk.lado));
  print_blank();
  print(line(" h (mesh size) (m) ").num(dk.h));
  for (int32_t k = 1; k <= dk.nmat; ++k) {
    print(line(" material number ").num(k));
    print(line(" nl(i) subintervals             ").num(dk.nl(k)));
    print(line(" ros(i) (gr/m^3)                ").num(dk.ros(k)));
    print(line(" km(i)   (Pa)                   ").num(dk.km(k)));
    print(line(" mum(i)  (Pa)                   ").num(dk.mum(k)));
    print(line(" phi(i)                         ").num(dk.phi(k)));
    print(line(" cappa(i) (m**2)                ").num(dk.cappa(k)));
    print(line(" struc(i)                       ").num(dk.struc(k)));
    print(line(" rof(i) (gr/m**3)               ").num(dk.rof(k)));
    print(line(" fluid bulk modulus kf(i) (Pa)  ").num(dk.kf(k)));
    print(line(" fluid viscosity eta(i) (Pa s)  ").num(dk.eta(k)));
  }
}

}  // namespace cell::compcell
