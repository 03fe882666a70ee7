#include "core/fem/local_sys.hpp"

#include <span>

namespace cell {

namespace {

// Entries r <= c of the unconstrained element matrix into U (the rest of U is
// left alone): the stiffness and Darcy terms in the forms that fix their last
// bits, each distinct value evaluated once, then the inertial terms. The
// inertial densities are zero, so each inertial term is -0 for finite omega
// and h and adding it leaves the entry's bits unchanged (x + (-0) == x, also
// for x = +0 and x = -0). They stay written out so that the form stays visible.
void unconstrained_upper(double omega, double h, double rob, double rof, double g, double b, double L, double d,
                         double mu, double kav, elem_matrix& U) {
  auto put = [&U](int32_t r, int32_t c, double re, double im = 0.0) { U(r, c) = cplx{re, im}; };

  // Solid stiffness: lambda div u div v + 2 mu eps(u):eps(v).
  const double diag = (3.0 * mu + L) / 3.0;             // L/3 + mu
  const double side = -(((3.0 * mu) * 0.5 + L) / 3.0);  // -L/3 - mu/2
  const double across = -((L + 3.0 * mu) / 6.0);        // -L/6 - mu/2
  const double sixth = L / 6.0;                         // L/6
  const double p = (L + mu) * 0.25, minus_p = -((L + mu) * 0.25);
  const double q = (L - mu) * 0.25, minus_q = -((L - mu) * 0.25);
  // Solid mass, -omega^2 rob h^2 times 1/9 (same node), 1/18 (corners joined
  // by an edge), 1/36 (opposite corners).
  const double hh = h * h;
  const double w2h2 = (omega * omega) * hh;
  const double own = -(w2h2 * rob) / 9.0, edge = -(w2h2 * rob) / 18.0, opposite = -(w2h2 * rob) / 36.0;

  // x with x, corners 1..4.
  put(1, 1, diag + own), put(1, 2, side + edge), put(1, 3, across + opposite), put(1, 4, sixth + edge);
  put(2, 2, diag + own), put(2, 3, sixth + edge), put(2, 4, across + opposite);
  put(3, 3, diag + own), put(3, 4, side + edge);
  put(4, 4, diag + own);
  // y with y, corners 1..4 as 5..8.
  put(5, 5, diag + own), put(5, 6, sixth + edge), put(5, 7, across + opposite), put(5, 8, side + edge);
  put(6, 6, diag + own), put(6, 7, side + edge), put(6, 8, across + opposite);
  put(7, 7, diag + own), put(7, 8, sixth + edge);
  put(8, 8, diag + own);
  // x with y (no mass between the two directions).
  put(1, 5, p), put(1, 6, q), put(1, 7, minus_p), put(1, 8, minus_q);
  put(2, 5, minus_q), put(2, 6, minus_p), put(2, 7, q), put(2, 8, p);
  put(3, 5, minus_p), put(3, 6, minus_q), put(3, 7, p), put(3, 8, q);
  put(4, 5, q), put(4, 6, p), put(4, 7, minus_q), put(4, 8, minus_p);

  // Solid with fluid: d (div w div v + div u div psi) = +-d/2, the sign being
  // that of the integral of div v over the element (+ for 1, 4, 5, 6) times
  // that of h div psi (+ for 9, 11). Mass -omega^2 rof h^2 times 1/6 between a
  // corner and an edge of the same direction through it, 1/12 with the
  // opposite edge; none across directions.
  const double hd = d * 0.5, minus_hd = -hd;
  const double near = -(w2h2 * rof) / 6.0, far = -(w2h2 * rof) / 12.0;
  put(1, 9, hd + near), put(1, 10, minus_hd + far), put(1, 11, hd), put(1, 12, minus_hd);
  put(2, 9, minus_hd + far), put(2, 10, hd + near), put(2, 11, minus_hd), put(2, 12, hd);
  put(3, 9, minus_hd + far), put(3, 10, hd + near), put(3, 11, minus_hd), put(3, 12, hd);
  put(4, 9, hd + near), put(4, 10, minus_hd + far), put(4, 11, hd), put(4, 12, minus_hd);
  put(5, 9, hd), put(5, 10, minus_hd), put(5, 11, hd + near), put(5, 12, minus_hd + far);
  put(6, 9, hd), put(6, 10, minus_hd), put(6, 11, hd + near), put(6, 12, minus_hd + far);
  put(7, 9, minus_hd), put(7, 10, hd), put(7, 11, minus_hd + far), put(7, 12, hd + near);
  put(8, 9, minus_hd), put(8, 10, hd), put(8, 11, minus_hd + far), put(8, 12, hd + near);

  // Fluid with fluid: kav div w div psi = +-kav (sign of h div psi for each),
  // Darcy damping i omega b h^2 and mass -omega^2 g h^2 times 1/3 on the
  // diagonal and 1/6 between the two edges of one direction. The x edges
  // (9, 10) and the y edges (11, 12) carry orthogonal components, so between
  // them there is neither damping nor mass.
  const double darcy = (omega * b) * hh;
  const double damp_own = darcy / 3.0, damp_pair = darcy / 6.0;
  const double mass_own = -(w2h2 * g) / 3.0, mass_pair = -(w2h2 * g) / 6.0;
  const double minus_kav = -kav;
  put(9, 9, kav + mass_own, damp_own), put(9, 10, minus_kav + mass_pair, damp_pair), put(9, 11, kav),
      put(9, 12, minus_kav);
  put(10, 10, kav + mass_own, damp_own), put(10, 11, minus_kav), put(10, 12, kav);
  put(11, 11, kav + mass_own, damp_own), put(11, 12, minus_kav + mass_pair, damp_pair);
  put(12, 12, kav + mass_own, damp_own);
}

// One side rule of a harmonic test: on the elements that touch the side, the
// local unknowns fixed there and the local unknowns that take a nodal share
// (+-h/2) of the unit traction on that side.
enum class side { left, right, bottom, top };
struct side_rule {
  side where;
  int fixed[6];   // local unknowns, the list ending at the first 0
  int loaded[3];  // likewise
  double sign;  // direction of the traction along the loaded unknowns
};

// Local unknowns: 1..4 ux and 5..8 uy at the corners bottom-left,
// bottom-right, top-right, top-left; 9, 10 w_x on the left and right edges;
// 11, 12 w_y on the bottom and top edges.
//
// Shear: clamped bottom, impermeable sides, shear stress of 1 Pa on the others.
constexpr side_rule shear_rules[] = {
    {side::left, {9}, {5, 8}, -1.0},
    {side::right, {10}, {6, 7}, +1.0},
    {side::bottom, {1, 2, 5, 6, 11}, {}, 0.0},
    {side::top, {12}, {3, 4}, +1.0},
};
// Vertical compression: rollers on the sides and the bottom, impermeable
// sides, 1 Pa compression on the top.
constexpr side_rule compressional_rules[] = {
    {side::left, {1, 4, 9}, {}, 0.0},
    {side::right, {2, 3, 10}, {}, 0.0},
    {side::bottom, {5, 6, 11}, {}, 0.0},
    {side::top, {12}, {7, 8}, -1.0},
};
// Horizontal compression, the vertical test turned by 90 degrees: rollers on
// the bottom, the top and the left side, impermeable sides, 1 Pa compression
// on the right side (along -x).
constexpr side_rule horizontal_compression_rules[] = {
    {side::left, {1, 4, 9}, {}, 0.0},
    {side::right, {10}, {2, 3}, -1.0},
    {side::bottom, {5, 6, 11}, {}, 0.0},
    {side::top, {7, 8, 12}, {}, 0.0},
};

std::span<const side_rule> rules_of(test_kind kind) {
  switch (kind) {
    case test_kind::shear:
      return shear_rules;
    case test_kind::compressional:
      return compressional_rules;
    case test_kind::horizontal_compression:
      return horizontal_compression_rules;
    case test_kind::free_element:
      return {};
  }
  return {};
}

// Marks the local unknowns fixed on the constrained sides of the sample, then
// puts the nodal shares h/2 of a unit traction on the free unknowns of the
// loaded sides. All fixings come first: a corner element meets two sides, and
// a load on an unknown fixed by the other side stays 0.
void boundary_conditions(int32_t i, int32_t j, int32_t nx, int32_t ny, double h, test_kind kind, bool (&fixed)[13],
                         elem_load& F) {
  auto touches = [&](side s) {
    switch (s) {
      case side::left:
        return i == 1;
      case side::right:
        return i == nx;
      case side::bottom:
        return j == 1;
      case side::top:
        return j == ny;
    }
    return false;
  };
  const std::span<const side_rule> rules = rules_of(kind);
  for (const side_rule& r : rules)
    if (touches(r.where))
      for (const int k : r.fixed)
        if (k != 0) fixed[k] = true;
  const double share = h / 2.0;
  for (const side_rule& r : rules)
    if (touches(r.where))
      for (const int k : r.loaded)
        if (k != 0 && !fixed[k]) F(k) = {r.sign > 0.0 ? share : -share, 0.0};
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

  // Rows in order, each from the unconstrained entries on and above its
  // diagonal, which are written first. A fixed row keeps only its ordinary
  // diagonal; below the diagonal every row copies the column already formed
  // above it, so a fixed unknown also clears its column below its row (and
  // only there).
  unconstrained_upper(omega, h, rob, rof, g, b, lambda, d, mum, kav, A);
  for (int32_t r = 1; r <= 12; ++r) {
    if (fixed[r]) {
      for (int32_t c = 1; c <= 12; ++c)
        if (c != r) A(r, c) = cplx{0.0, 0.0};
      continue;
    }
    for (int32_t c = 1; c < r; ++c) A(r, c) = A(c, r);
  }
}

}  // namespace cell
