#include "core/common/symmetric_eigen.hpp"

#include <algorithm>
#include <cmath>

namespace cell {

std::array<double, 3> symmetric_eigenvalues(std::array<std::array<double, 3>, 3> s) {
  // Each rotation zeroes one off-diagonal pair; the off-diagonal sum of
  // squares falls monotonically, quadratically near the end. A fixed sweep
  // cap keeps the cost bounded for non-finite input.
  for (int sweep = 0; sweep < 50; ++sweep) {
    const double off = s[0][1] * s[0][1] + s[0][2] * s[0][2] + s[1][2] * s[1][2];
    const double diag = s[0][0] * s[0][0] + s[1][1] * s[1][1] + s[2][2] * s[2][2];
    if (!(off > 1e-32 * diag)) break;
    for (int p = 0; p < 2; ++p)
      for (int q = p + 1; q < 3; ++q) {
        if (s[p][q] == 0.0) continue;
        const double theta = (s[q][q] - s[p][p]) / (2.0 * s[p][q]);
        const double t = (theta >= 0.0 ? 1.0 : -1.0) / (std::fabs(theta) + std::sqrt(theta * theta + 1.0));
        const double c = 1.0 / std::sqrt(t * t + 1.0), sn = t * c;
        for (int k = 0; k < 3; ++k) {  // columns p, q
          const double skp = s[k][p], skq = s[k][q];
          s[k][p] = c * skp - sn * skq;
          s[k][q] = sn * skp + c * skq;
        }
        for (int k = 0; k < 3; ++k) {  // rows p, q
          const double spk = s[p][k], sqk = s[q][k];
          s[p][k] = c * spk - sn * sqk;
          s[q][k] = sn * spk + c * sqk;
        }
      }
  }
  std::array<double, 3> e = {s[0][0], s[1][1], s[2][2]};
  std::sort(e.begin(), e.end());
  return e;
}

}  // namespace cell
