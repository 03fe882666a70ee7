/*
 * Fills the deck from the reader, derives the mesh size and echoes the values, then separately
 * rejects a layering that cannot be used. check_layers reads nmat and the layer sizes, so it needs
 * a deck that readata has already filled. It reports a bad deck by throwing stop_run with an exit
 * code, after printing the reason.
 */
#include "apps/compcell/readata.hpp"

#include <algorithm>
#include <string>

#include "apps/common/console.hpp"
#include "apps/common/exit_codes.hpp"

namespace cell::compcell {

void readata(value_reader& in, deck& dk) {
  read_header(in, dk);
  check_counts(dk, exit_code::too_many_materials);
  // h must be taken while lado still holds the width, because lado is overwritten after the
  // material blocks. With lado = 2, nx = 4 and ny = 6, h is 0.5 and lado ends as 3.
  dk.h = dk.lado / static_cast<double>(dk.nx);
  for (int32_t k = 1; k <= dk.nmat; ++k) read_fluid_block(in, dk, k);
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

void check_layers(deck& dk) {
  if (dk.nmat < 1) return;  // the material map stops such a run
  if (dk.nmat == 1) dk.nl(2) = dk.nl(1);
  // At least two layers are examined, so the entry just copied for a single material is covered
  // too: nmat = 1 gives 2, nmat = 3 gives 3.
  const int32_t layers = std::max<int32_t>(dk.nmat, 2);
  for (int32_t k = 1; k <= layers; ++k) {
    if (dk.nl(k) < 0) {
      print(line(" nl(" + std::to_string(k) + ") = ").num(dk.nl(k)).text(" : a layer cannot have a negative thickness"));
      throw stop_run{exit_code::bad_layer_counts};
    }
  }
  // Every count is non-negative here: the sum is 0 only when all are, and
  // counts near the 32-bit limit must not overflow into it.
  bool any = false;
  for (int32_t k = 1; k <= layers; ++k) any = any || dk.nl(k) != 0;
  if (!any) {
    std::string sum = " nl(1) + nl(2)";
    // The message follows the number of layers: 3 appends " + nl(3)", while 5 appends " + ... +
    // nl(5)".
    if (layers > 2) sum += layers == 3 ? " + nl(3)" : " + ... + nl(" + std::to_string(layers) + ")";
    print(line(sum + " = 0 : the layered medium has no period"));
    throw stop_run{exit_code::bad_layer_counts};
  }
}

}  // namespace cell::compcell
