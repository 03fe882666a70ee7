// From the mean stress and strain of the three harmonic tests to the
// sample's symmetric complex stiffness, with the checks that tell how far a
// single stiffness describes the three responses.
#pragma once
#include <array>

#include "core/common/voigt.hpp"

namespace cell::anisocell {

// The three tests in their order: vertical compression, horizontal
// compression, shear.
using three_states = std::array<voigt_state, 3>;

struct stiffness_fit {
  voigt_stiffness c;
  int status = 0;         // 0, or the least-squares status (a dependent column)
  double residual = 0.0;  // |A c - s| / |s| over the nine equations
  double reciprocity_gap = 0.0;
  double passivity = 0.0;
};

// p11, p13, p33, p15, p35, p55 by least squares over the nine equations
// (sxx, syy, sxy)_t = C (exx, eyy, 2 exy)_t, t = 1 .. 3.
// Reciprocity gap: |<sxx>_1/<eyy>_1 - <syy>_2/<exx>_2| / |p13|; the rollers
// hold <exx>_1 = 0 and <eyy>_2 = 0, so each ratio is the cross modulus of
// one test alone. Passivity: the smallest eigenvalue of Im C over the largest
// |C(r, c)|; a passive (dissipating) medium has it >= 0.
stiffness_fit fit_stiffness(const three_states& t);

}  // namespace cell::anisocell
