#include "core/fem/local_sys.hpp"

#include <initializer_list>

namespace cell {

namespace {

// The distinct values of the solid blocks. Each is evaluated in one fixed form
// so that equal entries carry equal bits wherever they occur.
enum solid_value : int8_t {
  diag,     // L/3 + mu         as (3 mu + L)/3
  side,     // -L/3 - mu/2      as -((3 mu 0.5 + L)/3)
  across,   // -L/6 - mu/2      as -((L + 3 mu)/6)
  sixth,    // L/6
  plus_p,   // +(L + mu)/4
  minus_p,  // -(L + mu)/4
  plus_q,   // +(L - mu)/4
  minus_q,  // -(L - mu)/4
};

// x with x (local 1..4) and y with y (local 5..8): the same four values, placed
// according to whether two nodes share a vertical or a horizontal edge.
constexpr solid_value xx_block[4][4] = {
    {diag, side, across, sixth}, {side, diag, sixth, across}, {across, sixth, diag, side}, {sixth, across, side, diag}};
constexpr solid_value yy_block[4][4] = {
    {diag, sixth, across, side}, {sixth, diag, side, across}, {across, side, diag, sixth}, {side, across, sixth, diag}};
// x with y, rows 1..4 and columns 5..8; rows 5..8 with columns 1..4 is its transpose.
constexpr solid_value xy_block[4][4] = {{plus_p, plus_q, minus_p, minus_q},
                                        {minus_q, minus_p, plus_q, plus_p},
                                        {minus_p, minus_q, plus_p, plus_q},
                                        {plus_q, plus_p, minus_q, minus_p}};

// Consistent mass of the bilinear nodes, h^2 / divisor: 9 on the diagonal,
// 18 for two corners joined by an edge, 36 for opposite corners.
constexpr double node_mass_divisor[4][4] = {{9, 18, 36, 18}, {18, 9, 18, 36}, {36, 18, 9, 18}, {18, 36, 18, 9}};

// Mass coupling of a corner's displacement with the normal fluid unknown of an
// edge, h^2 / divisor: 6 for an edge through the corner, 12 for the opposite
// edge of the same direction. Rows are corners 1..4; columns the two x edges
// (left 9, right 10) for ux and the two y edges (bottom 11, top 12) for uy.
constexpr double ux_wx_divisor[4][2] = {{6, 12}, {12, 6}, {12, 6}, {6, 12}};
constexpr double uy_wy_divisor[4][2] = {{6, 12}, {6, 12}, {12, 6}, {12, 6}};

// Sign of the element integral of div v for the test displacement of a local
// unknown (rows 1..8), and of h div psi for a fluid unknown (columns 9..12).
constexpr int sigma[8] = {+1, -1, -1, +1, +1, +1, -1, -1};
constexpr int tau[4] = {+1, -1, +1, -1};

struct element_coefficients {
  double lambda, mum, d, kav, b, rob, rof, g, omega, h;
};

// Entry (r, c), r <= c, of the unconstrained element matrix: the stiffness and
// Darcy terms in their fixed forms, then the inertial terms. The inertial
// coefficients are zero, so each inertial term is -0 for finite omega and h
// and adding it leaves the entry's bits unchanged (x + (-0) == x, also for
// x = +0 and x = -0). They stay written out so that the form stays visible.
cplx unconstrained_entry(const element_coefficients& k, int32_t r, int32_t c) {
  const double L = k.lambda;
  const double mu = k.mum;
  const double hh = k.h * k.h;
  const double w2h2 = (k.omega * k.omega) * hh;

  if (c <= 8) {  // both solid
    const bool rx = r <= 4;
    const bool cx = c <= 4;
    solid_value which;
    if (rx && cx) {
      which = xx_block[r - 1][c - 1];
    } else if (!rx && !cx) {
      which = yy_block[r - 5][c - 5];
    } else {
      which = xy_block[r - 1][c - 5];  // r <= c, so r is the x row
    }
    double re = 0.0;
    switch (which) {
      case diag: re = (3.0 * mu + L) / 3.0; break;
      case side: re = -(((3.0 * mu) * 0.5 + L) / 3.0); break;
      case across: re = -((L + 3.0 * mu) / 6.0); break;
      case sixth: re = L / 6.0; break;
      case plus_p: re = (L + mu) * 0.25; break;
      case minus_p: re = -((L + mu) * 0.25); break;
      case plus_q: re = (L - mu) * 0.25; break;
      case minus_q: re = -((L - mu) * 0.25); break;
    }
    if (rx && cx) re = re + (-(w2h2 * k.rob) / node_mass_divisor[r - 1][c - 1]);
    if (!rx && !cx) re = re + (-(w2h2 * k.rob) / node_mass_divisor[r - 5][c - 5]);
    return {re, 0.0};
  }

  if (r <= 8) {  // solid row, fluid column
    const double half_d = k.d * 0.5;
    double re = sigma[r - 1] * tau[c - 9] > 0 ? half_d : -half_d;
    if (r <= 4 && c <= 10) re = re + (-(w2h2 * k.rof) / ux_wx_divisor[r - 1][c - 9]);
    if (r >= 5 && c >= 11) re = re + (-(w2h2 * k.rof) / uy_wy_divisor[r - 5][c - 11]);
    return {re, 0.0};
  }

  // Both fluid. The x edges (9, 10) and the y edges (11, 12) carry orthogonal
  // components, so between them there is neither damping nor inertia.
  double re = tau[r - 9] * tau[c - 9] > 0 ? k.kav : -k.kav;
  const bool same_direction = (r <= 10) == (c <= 10);
  if (!same_direction) return {re, 0.0};
  const double darcy = (k.omega * k.b) * hh;
  const double divisor = r == c ? 3.0 : 6.0;
  re = re + (-(w2h2 * k.g) / divisor);
  return {re, darcy / divisor};
}

// Local unknowns fixed on the constrained sides of the sample, and the nodal
// shares h/2 of a unit traction on the loaded sides.
void boundary_conditions(int32_t i, int32_t j, int32_t nx, int32_t ny, double h, test_kind kind, bool (&fixed)[13],
                         elem_load& F) {
  const bool left = i == 1, right = i == nx, bottom = j == 1, top = j == ny;
  auto fix = [&fixed](std::initializer_list<int> ks) {
    for (const int k : ks) fixed[k] = true;
  };
  auto load = [&fixed, &F](std::initializer_list<int> ks, double value) {
    for (const int k : ks)
      if (!fixed[k]) F(k) = {value, 0.0};
  };
  const double share = h / 2.0;
  if (kind == test_kind::shear) {
    // Clamped bottom, impermeable sides, shear stress of 1 Pa on the others.
    if (left) fix({9});
    if (right) fix({10});
    if (bottom) fix({1, 2, 5, 6, 11});
    if (top) fix({12});
    if (left) load({5, 8}, -share);
    if (right) load({6, 7}, share);
    if (top) load({3, 4}, share);
  } else {
    // Rollers on the sides and the bottom, impermeable sides, 1 Pa compression on top.
    if (left) fix({1, 4, 9});
    if (right) fix({2, 3, 10});
    if (bottom) fix({5, 6, 11});
    if (top) fix({12});
    if (top) load({7, 8}, -share);
  }
}

}  // namespace

void local_sys(int32_t i, int32_t j, int32_t nx, int32_t ny, double omega, double h, double& rob, double& rof,
               double& g, double b, double lambda, double d, double mum, double kav, elem_matrix& A, elem_load& F,
               test_kind kind) {
  // Quasi-static problem: the inertial densities are cleared in the caller's
  // fields before anything reads them.
  rob = 0.0;
  rof = 0.0;
  g = 0.0;
  F = elem_load{};

  bool fixed[13] = {};
  boundary_conditions(i, j, nx, ny, h, kind, fixed, F);

  const element_coefficients k{lambda, mum, d, kav, b, rob, rof, g, omega, h};
  // Rows in order. A fixed row keeps only its ordinary diagonal; below the
  // diagonal every row copies the column already formed above it, so a fixed
  // unknown also clears its column below its row (and only there).
  for (int32_t r = 1; r <= 12; ++r) {
    if (fixed[r]) {
      for (int32_t c = 1; c <= 12; ++c) A(r, c) = cplx{0.0, 0.0};
      A(r, r) = unconstrained_entry(k, r, r);
      continue;
    }
    for (int32_t c = 1; c < r; ++c) A(r, c) = A(c, r);
    for (int32_t c = r; c <= 12; ++c) A(r, c) = unconstrained_entry(k, r, c);
  }
}

}  // namespace cell
