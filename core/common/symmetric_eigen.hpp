// Eigenvalues of a small real symmetric matrix by cyclic Jacobi rotations.
#pragma once
#include <array>

namespace cell {

// The three eigenvalues of the symmetric 3 x 3 matrix s (s[r][c] = s[c][r]), ascending.
std::array<double, 3> symmetric_eigenvalues(std::array<std::array<double, 3>, 3> s);

}  // namespace cell
