/*
 * Reads and echoes the deck, material by material after the header, then derives the element
 * height.
 */
#include "apps/shearcell/readata.hpp"

#include "apps/common/console.hpp"
#include "apps/common/exit_codes.hpp"

namespace cell::shearcell {

void readata(value_reader& in, deck& dk) {
  read_header(in, dk);
  echo_header_values(dk);
  print(line().num(dk.nmat));
  // Placed before the loop and the division because nmat bounds the loop and ny divides lado.
  check_counts(dk, exit_code::too_many_materials);
  for (int32_t k = 1; k <= dk.nmat; ++k) {
    read_fluid_block(in, dk, k);
    print(line().num(dk.nl(k)));
    for (double v : {dk.ks(k), dk.ros(k), dk.km(k), dk.mum(k), dk.phi(k), dk.cappa(k), dk.rof(k), dk.kf(k),
                     dk.eta(k)})
      print(line().num(v));
  }
  dk.h = dk.lado / static_cast<double>(dk.ny);
  print(line("h (m)").num(dk.h));
}

}  // namespace cell::shearcell
