// satcell's per-element coefficient fields. The pore fluid of each material is
// an oil/water mixture set by the oil saturation; its modulus, density and
// viscosity enter the Biot coefficients in place of a single fluid's.
#pragma once
#include <cstdint>

#include "apps/common/deck.hpp"
#include "apps/common/materials.hpp"
#include "core/common/arrays.hpp"

namespace cell::satcell {

// The pore fluid of a material with oil saturation S = sato:
// kf = 1 / ((1 - S)/kw + S/ko) (the phases share the pressure, so their
// compliances add by volume), rof = (1 - S) row + S roo, eta = S etao + (1 - S) etaw.
struct fluid_mixture {
  double kf, rof, eta;
};
fluid_mixture mixture_of(const deck& dk, int32_t m);

// Sets kf, rof and eta of materials 1 .. nmat to their mixtures, so that the
// layered reference sees the same fluids as the elements.
void store_mixtures(deck& dk);

// Fills the eight fields element by element (j outer, i inner) from the
// element's material and its mixture, and writes the nine map files in the
// same order with the moduli in GPa. The files stay open in maps.
void par_glob(const deck& dk, const material_map& map, element_fields& f, map_file_set& maps);

}  // namespace cell::satcell
