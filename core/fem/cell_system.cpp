/*
 * Builds the sparse system for the fluctuation and turns its solution back into a whole
 * displacement field. The pattern comes first and depends only on the numbering; its slot table
 * then lets the assembly add each element entry straight into the values without searching, so one
 * pattern serves many frequencies. Assembly and reconstruction take the affine field from the same
 * corner routine, so what is moved to the right-hand side is what is added back afterwards.
 */
#include "core/fem/cell_system.hpp"

#include <algorithm>

#include "core/fem/local_sys.hpp"

namespace cell {

namespace {

// Nodal values of the affine field of e at the corners of element (i, j),
// local unknowns 1 .. 8 (ux then uy at bottom-left, bottom-right, top-right,
// top-left); the symmetric gradient: ux = exx x + g y / 2, uy = g x / 2 + eyy y.
std::array<double, 8> affine_corners(int32_t i, int32_t j, double h, const mean_strain& e) {
  // Coordinates follow from (i, j), not from the unknown's number: on a periodic cell the right
  // side gets x = nx h although it shares its unknowns with the left.
  const double x0 = (i - 1) * h, x1 = i * h, y0 = (j - 1) * h, y1 = j * h;
  const double xs[4] = {x0, x1, x1, x0}, ys[4] = {y0, y0, y1, y1};
  const double half_g = e[2] * 0.5;
  std::array<double, 8> v{};
  for (int k = 0; k < 4; ++k) {
    // For e = (0, 0, 1), h = 1 and element (2, 1): ux = 0, 0, 0.5, 0.5 and uy = 0.5, 1, 1, 0.5.
    v[static_cast<std::size_t>(k)] = e[0] * xs[k] + half_g * ys[k];
    v[static_cast<std::size_t>(k + 4)] = half_g * xs[k] + e[1] * ys[k];
  }
  return v;
}

}  // namespace

void cell_pattern_of(int32_t nx, int32_t ny, const cell_numbering& num, cell_pattern& p) {
  const int32_t n = num.n, ne = nx * ny;
  auto fixed = [&num](int32_t k) { return num.fixed[static_cast<std::size_t>(k - 1)] != 0; };
  // Dropping a fixed unknown's column as well as its row loses nothing, since its value is zero,
  // and keeps the pattern symmetric.
  auto kept = [&](int32_t r, int32_t c) { return r == c || (!fixed(r) && !fixed(c)); };
  std::vector<std::vector<int32_t>> rows(static_cast<std::size_t>(n));
  for (int32_t e = 1; e <= ne; ++e)
    for (int32_t r = 1; r <= 12; ++r)
      for (int32_t c = 1; c <= 12; ++c) {
        const int32_t R = num.xnod(e, r), C = num.xnod(e, c);
        if (kept(R, C)) rows[static_cast<std::size_t>(R - 1)].push_back(C);
      }
  p.n = n;
  p.ia.assign(static_cast<std::size_t>(n) + 1, 1);
  p.ja.clear();
  for (int32_t R = 1; R <= n; ++R) {
    std::vector<int32_t>& row = rows[static_cast<std::size_t>(R - 1)];
    std::sort(row.begin(), row.end());
    // Elements that share unknowns push the same column repeatedly; the search for slots below
    // needs each column once and in order.
    row.erase(std::unique(row.begin(), row.end()), row.end());
    p.ja.insert(p.ja.end(), row.begin(), row.end());
    p.ia[static_cast<std::size_t>(R)] = static_cast<int32_t>(p.ja.size()) + 1;
  }
  p.slot.assign(static_cast<std::size_t>(ne) * 144, -1);
  for (int32_t e = 1; e <= ne; ++e)
    for (int32_t r = 1; r <= 12; ++r)
      for (int32_t c = 1; c <= 12; ++c) {
        const int32_t R = num.xnod(e, r), C = num.xnod(e, c);
        if (!kept(R, C)) continue;
        const auto first = p.ja.begin() + (p.ia[static_cast<std::size_t>(R - 1)] - 1);
        const auto last = p.ja.begin() + (p.ia[static_cast<std::size_t>(R)] - 1);
        // The first pass stored C under the same test, so the search finds it. The result is a
        // 0-based position, unlike the 1-based ia and ja.
        p.slot[static_cast<std::size_t>((e - 1) * 144 + (r - 1) * 12 + (c - 1))] =
            static_cast<int32_t>(std::lower_bound(first, last, C) - p.ja.begin());
      }
}

void cell_system(double omega, int32_t nx, int32_t ny, double h, const cell_numbering& num, const cell_pattern& p,
                 element_fields& fields, std::span<const mean_strain> strains, std::span<cplx> a,
                 std::span<cplx> rhs) {
  const std::size_t n = static_cast<std::size_t>(num.n);
  // Both spans are accumulated into below, so old values must go; only the part in use is cleared.
  std::fill(a.begin(), a.begin() + p.nnz(), cplx{0.0, 0.0});
  std::fill(rhs.begin(), rhs.begin() + static_cast<std::ptrdiff_t>(n * strains.size()), cplx{0.0, 0.0});
  elem_matrix A;
  elem_load F;
  for (int32_t i = 1; i <= nx; ++i)
    for (int32_t j = 1; j <= ny; ++j) {
      // A free element gets no side rules, so A arrives whole; fixed unknowns are handled here
      // through the slots and the fixed flags.
      local_sys(i, j, nx, ny, omega, h, fields.rob_g(i, j), fields.rof_g(i, j), fields.g_g(i, j), fields.b_g(i, j),
                fields.lambda_g(i, j), fields.d_g(i, j), fields.mum_g(i, j), fields.kav_g(i, j), A, F,
                test_kind::free_element);
      const int32_t e = i + (j - 1) * nx;
      for (int32_t r = 1; r <= 12; ++r)
        for (int32_t c = 1; c <= 12; ++c) {
          const int32_t s = p.slot[static_cast<std::size_t>((e - 1) * 144 + (r - 1) * 12 + (c - 1))];
          if (s >= 0) a[static_cast<std::size_t>(s)] = a[static_cast<std::size_t>(s)] + A(r, c);
        }
      for (std::size_t t = 0; t < strains.size(); ++t) {
        const std::array<double, 8> u = affine_corners(i, j, h, strains[t]);
        for (int32_t r = 1; r <= 12; ++r) {
          const int32_t R = num.xnod(e, r);
          if (num.fixed[static_cast<std::size_t>(R - 1)] != 0) continue;
          cplx load{0.0, 0.0};
          // Columns of fixed unknowns count too: only the fluctuation vanishes there, not the
          // affine part.
          for (int32_t c = 1; c <= 8; ++c) load = load + A(r, c) * u[static_cast<std::size_t>(c - 1)];
          cplx& b = rhs[t * n + static_cast<std::size_t>(R - 1)];
          b = b - load;
        }
      }
    }
}

void full_field(int32_t nx, int32_t ny, double h, const cell_numbering& num, const xnod_table& xnod,
                const mean_strain& e, std::span<const cplx> z, std::span<cplx> full) {
  for (int32_t i = 1; i <= nx; ++i)
    for (int32_t j = 1; j <= ny; ++j) {
      const int32_t el = i + (j - 1) * nx;
      const std::array<double, 8> u = affine_corners(i, j, h, e);
      for (int32_t k = 1; k <= 12; ++k) {
        // The fluctuation is read through num and written through xnod. A node shared by several
        // elements is assigned the same value each time, so nothing may be accumulated here.
        cplx v = z[static_cast<std::size_t>(num.xnod(el, k) - 1)];
        if (k <= 8) v = v + cplx{u[static_cast<std::size_t>(k - 1)], 0.0};
        full[static_cast<std::size_t>(xnod(el, k) - 1)] = v;
      }
    }
}

}  // namespace cell
