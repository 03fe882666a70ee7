#include "core/fem/sist_global.hpp"

#include <algorithm>
#include <cstddef>
#include <cstdlib>
#include <limits>

namespace cell {

// The arrays are those that feeding every element entry through
// contribucion_yale would leave, built without moving anything:
//
//  1. Structure. Row R holds the union of the columns of the elements that
//     contain unknown R, in ascending order. Two scratch tables live at the top
//     of ja, above the room the structure needs (positions 50n - 24 ne + 1 ..
//     50n; a mesh numbered by mat_xnode has at most 30 columns in a row and
//     n > 4 ne, so nnz + 24 ne < 36 n): each
//     element's twelve columns sorted, and for each row the list of elements
//     containing it (a counting sort through ia). A merge of those sorted
//     lists writes each row in place.
//  2. Values. The elements are visited in the order of the insertion
//     procedure, i outer, j inner, entries r outer, c inner; each position
//     therefore receives its contributions in the same order. The first one
//     is stored and later ones added, as there: adding the first one to 0
//     would turn a -0 into +0. Until its first contribution a position holds
//     its column negated in ja, which is how "first" is recognised.
//  3. The zeroed tails of ja and avec up to 50n, as the procedure leaves them.
void sist_global(double omega, int32_t nx, int32_t ny, double h, const xnod_table& xnod, element_fields& fields,
                 std::span<cplx> avec, std::span<int32_t> ia, std::span<int32_t> ja, std::span<cplx> ind_g,
                 test_kind kind) {
  using std::size_t;
  const int32_t n = 4 * nx * ny + 3 * nx + 3 * ny + 2;
  const int32_t ne = nx * ny;
  const size_t slots = static_cast<size_t>(50) * static_cast<size_t>(n);
  const size_t sorted_base = slots - static_cast<size_t>(24) * static_cast<size_t>(ne);
  const size_t lists_base = slots - static_cast<size_t>(12) * static_cast<size_t>(ne);
  auto IA = [&ia](int32_t k) -> int32_t& { return ia[static_cast<size_t>(k - 1)]; };
  auto sorted = [&ja, sorted_base](size_t at) -> int32_t& { return ja[sorted_base + at]; };
  auto lists = [&ja, lists_base](size_t at) -> int32_t& { return ja[lists_base + at]; };

  // Twelve columns of element e, ascending, at sorted(12 (e - 1) ..).
  for (int32_t e = 1; e <= ne; ++e) {
    const size_t base = static_cast<size_t>(12) * static_cast<size_t>(e - 1);
    for (int32_t k = 1; k <= 12; ++k) {
      const int32_t col = xnod(e, k);
      size_t at = base + static_cast<size_t>(k - 1);
      for (; at > base && sorted(at - 1) > col; --at) sorted(at) = sorted(at - 1);
      sorted(at) = col;
    }
  }

  // Elements holding row R at lists(IA(R) .. IA(R+1) - 1), offsets from 0.
  for (int32_t k = 1; k <= n + 1; ++k) IA(k) = 0;
  for (int32_t e = 1; e <= ne; ++e)
    for (int32_t k = 1; k <= 12; ++k) ++IA(xnod(e, k) + 1);
  for (int32_t k = 2; k <= n + 1; ++k) IA(k) += IA(k - 1);
  for (int32_t e = 1; e <= ne; ++e)
    for (int32_t k = 1; k <= 12; ++k) lists(static_cast<size_t>(IA(xnod(e, k))++)) = e;
  for (int32_t k = n + 1; k >= 2; --k) IA(k) = IA(k - 1);
  IA(1) = 0;

  // Row by row, merge the sorted columns of the row's elements, keeping each
  // column once. A list entry becomes a cursor into sorted(), -1 when spent.
  // IA(R) and IA(R+1) still hold list offsets when row R is reached.
  constexpr int32_t none = std::numeric_limits<int32_t>::max();
  size_t out = 0;
  for (int32_t R = 1; R <= n; ++R) {
    const size_t first = static_cast<size_t>(IA(R));
    const size_t end = static_cast<size_t>(IA(R + 1));
    for (size_t t = first; t < end; ++t) lists(t) = 12 * (lists(t) - 1);
    const size_t row_start = out;
    for (;;) {
      int32_t next = none;
      for (size_t t = first; t < end; ++t)
        if (lists(t) >= 0) next = std::min(next, sorted(static_cast<size_t>(lists(t))));
      if (next == none) break;
      ja[out++] = -next;  // not yet touched
      for (size_t t = first; t < end; ++t) {
        int32_t& cursor = lists(t);
        if (cursor >= 0 && sorted(static_cast<size_t>(cursor)) == next) {
          ++cursor;
          if (cursor % 12 == 0) cursor = -1;
        }
      }
    }
    IA(R) = static_cast<int32_t>(row_start) + 1;
  }
  IA(n + 1) = static_cast<int32_t>(out) + 1;

  for (int32_t r = 1; r <= n; ++r) ind_g[static_cast<size_t>(r - 1)] = cplx{0.0, 0.0};

  elem_matrix A;
  elem_load F;
  for (int32_t i = 1; i <= nx; ++i) {
    for (int32_t j = 1; j <= ny; ++j) {
      local_sys(i, j, nx, ny, omega, h, fields.rob_g(i, j), fields.rof_g(i, j), fields.g_g(i, j), fields.b_g(i, j),
                fields.lambda_g(i, j), fields.d_g(i, j), fields.mum_g(i, j), fields.kav_g(i, j), A, F, kind);
      const int32_t e = i + (j - 1) * nx;

      // Local unknowns in ascending global order, so that one walk along a
      // row finds the positions of all twelve columns.
      int32_t cols[12];
      int32_t order[12];
      for (int32_t k = 0; k < 12; ++k) {
        cols[k] = xnod(e, k + 1);
        int32_t at = k;
        for (; at > 0 && cols[order[at - 1]] > cols[k]; --at) order[at] = order[at - 1];
        order[at] = k;
      }

      size_t pos[12];
      for (int32_t r = 1; r <= 12; ++r) {
        size_t p = static_cast<size_t>(IA(cols[r - 1]) - 1);
        for (const int32_t k : order) {
          while (std::abs(ja[p]) != cols[k]) ++p;
          pos[k] = p;
        }
        for (int32_t c = 1; c <= 12; ++c) {
          const size_t q = pos[c - 1];
          if (ja[q] < 0) {
            ja[q] = -ja[q];
            avec[q] = A(r, c);
          } else {
            avec[q] = avec[q] + A(r, c);
          }
        }
      }

      for (int32_t r = 1; r <= 12; ++r) {
        cplx& rhs = ind_g[static_cast<size_t>(cols[r - 1] - 1)];
        rhs = rhs + F(r);
      }
    }
  }

  for (size_t k = out; k < slots; ++k) {
    ja[k] = 0;
    avec[k] = cplx{0.0, 0.0};
  }
}

}  // namespace cell
