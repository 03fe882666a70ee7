// Two-dimensional stress, strain and stiffness in Voigt form, x horizontal
// (index 1), y vertical (index 3), the pair xy as index 5:
// (sxx, syy, sxy) = C (exx, eyy, 2 exy).
#pragma once
#include <array>

#include "core/common/cplx.hpp"

namespace cell {

// A state of the sample: (sxx, syy, sxy) and (exx, eyy, 2 exy).
struct voigt_state {
  std::array<cplx, 3> stress{};
  std::array<cplx, 3> strain{};
};

// The symmetric complex stiffness of a 2-D anisotropic solid (plane strain).
struct voigt_stiffness {
  cplx p11, p13, p33, p15, p35, p55;
  // C(r, c), r, c = 0 .. 2 in the order (xx, yy, xy).
  cplx operator()(int r, int c) const {
    const cplx m[3][3] = {{p11, p13, p15}, {p13, p33, p35}, {p15, p35, p55}};
    return m[r][c];
  }
};

}  // namespace cell
