#include "core/fem/sist_global.hpp"

#include <algorithm>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <limits>

namespace cell {

// The arrays are those that feeding every element entry through
// contribucion_yale would leave, built without moving anything:
//
//  1. Structure. Row R holds the union of the columns of the elements that
//     contain unknown R, in ascending order. Scratch lives at the top of ja,
//     above the room the structure needs: for each row, the list of its
//     incidences (element e, local row r) in visiting order, built by a
//     counting sort through ia; and one code byte per element entry (e, r, c):
//     the rank of column xnod(e, c) within row xnod(e, r), plus a flag when
//     (e, r, c) is the first contribution to its position; and the lowest and
//     highest column of each element. A row's columns are gathered in a bitmap
//     over windows of 1024 consecutive numbers and read out in order, which
//     also gives each its rank.
//  2. Values. The elements are visited in the order of the insertion
//     procedure, i outer, j inner, entries r outer, c inner, so that each
//     position receives its contributions in the same order. The first one
//     is stored and later ones added, as there: adding the first one to 0
//     would turn a -0 into +0.
//  3. The zeroed tails of ja and avec up to 50n, as the procedure leaves them,
//     which also clears the scratch (unless the caller leaves them).
//
// Room: the scratch takes 50 ne words out of 50n. A mesh numbered by
// mat_xnode has n > 4 ne and at most 30 columns in a row, so nnz + 50 ne <
// 43 n. A code byte holds ranks up to 127, far above the 30 of a mesh.
void sist_global(double omega, int32_t nx, int32_t ny, double h, const xnod_table& xnod, element_fields& fields,
                 std::span<cplx> avec, std::span<int32_t> ia, std::span<int32_t> ja, std::span<cplx> ind_g,
                 test_kind kind, assembly_tails tails) {
  using std::size_t;
  const int32_t n = 4 * nx * ny + 3 * nx + 3 * ny + 2;
  const int32_t ne = nx * ny;
  const size_t slots = static_cast<size_t>(50) * static_cast<size_t>(n);
  const size_t lists_base = slots - static_cast<size_t>(12) * static_cast<size_t>(ne);
  const size_t codes_base = slots - static_cast<size_t>(48) * static_cast<size_t>(ne);
  const size_t bounds_base = slots - static_cast<size_t>(50) * static_cast<size_t>(ne);
  auto IA = [&ia](int32_t k) -> int32_t& { return ia[static_cast<size_t>(k - 1)]; };
  auto lists = [&ja, lists_base](size_t at) -> int32_t& { return ja[lists_base + at]; };
  auto bounds = [&ja, bounds_base](size_t at) -> int32_t& { return ja[bounds_base + at]; };
  // Bytes of int32 storage, read and written as unsigned char (which may alias anything).
  unsigned char* const codes = reinterpret_cast<unsigned char*>(ja.data() + codes_base);
  // Incidence (e, r) is numbered 12 (e - 1) + r - 1; its entries' codes follow at 12 times that.
  auto column = [&xnod](int32_t incidence, int32_t c) { return xnod(incidence / 12 + 1, c + 1); };

  // Incidences of row R at lists(IA(R) .. IA(R+1) - 1), offsets from 0, in
  // visiting order.
  for (int32_t k = 1; k <= n + 1; ++k) IA(k) = 0;
  for (int32_t e = 1; e <= ne; ++e)
    for (int32_t r = 1; r <= 12; ++r) ++IA(xnod(e, r) + 1);
  for (int32_t k = 2; k <= n + 1; ++k) IA(k) += IA(k - 1);
  for (int32_t i = 1; i <= nx; ++i) {
    for (int32_t j = 1; j <= ny; ++j) {
      const int32_t e = i + (j - 1) * nx;
      for (int32_t r = 1; r <= 12; ++r) lists(static_cast<size_t>(IA(xnod(e, r))++)) = 12 * (e - 1) + (r - 1);
    }
  }
  for (int32_t k = n + 1; k >= 2; --k) IA(k) = IA(k - 1);
  IA(1) = 0;

  // Lowest and highest column of each element, bounding the window of a row.
  for (int32_t e = 1; e <= ne; ++e) {
    int32_t lo = xnod(e, 1), hi = xnod(e, 1);
    for (int32_t k = 2; k <= 12; ++k) lo = std::min(lo, xnod(e, k)), hi = std::max(hi, xnod(e, k));
    bounds(2 * static_cast<size_t>(e - 1)) = lo;
    bounds(2 * static_cast<size_t>(e - 1) + 1) = hi;
  }

  // Rows in order; IA(R) and IA(R+1) still hold list offsets when row R is
  // reached, and IA(R) then receives the row's first position.
  constexpr int32_t window = 1024;
  constexpr unsigned char first_flag = 0x80;
  uint64_t bits[window / 64];
  unsigned char rank_of[window];  // rank within the row of each column of the window
  size_t out = 0;
  size_t prev_t0 = 0, prev_t1 = 0, prev_start = 0;
  for (int32_t R = 1; R <= n; ++R) {
    const size_t t0 = static_cast<size_t>(IA(R));
    const size_t t1 = static_cast<size_t>(IA(R + 1));
    const size_t row_start = out;
    IA(R) = static_cast<int32_t>(row_start) + 1;

    // A row whose elements are those of the row before, in the same order
    // (ux and uy of one node), has its columns and codes.
    bool same_elements = R > 1 && t1 - t0 == prev_t1 - prev_t0;
    for (size_t t = t0; same_elements && t < t1; ++t) same_elements = lists(t) / 12 == lists(prev_t0 + (t - t0)) / 12;
    if (same_elements) {
      for (size_t k = prev_start; k < row_start; ++k) ja[out++] = ja[k];
      for (size_t t = t0; t < t1; ++t)
        std::memcpy(codes + 12 * static_cast<size_t>(lists(t)),
                    codes + 12 * static_cast<size_t>(lists(prev_t0 + (t - t0))), 12);
    } else if (t0 < t1) {
      int32_t lo = std::numeric_limits<int32_t>::max();
      int32_t hi = 0;
      for (size_t t = t0; t < t1; ++t) {
        const size_t e0 = static_cast<size_t>(lists(t) / 12);
        lo = std::min(lo, bounds(2 * e0));
        hi = std::max(hi, bounds(2 * e0 + 1));
      }
      int32_t rank = 0;
      for (int32_t start = lo; start <= hi; start += window) {
        const int32_t words = std::min(window / 64, (hi - start) / 64 + 1);
        std::fill(bits, bits + words, uint64_t{0});
        // Gather this window's columns; the first to set a bit is the first
        // contribution to that position. Codes go through a local copy: a
        // store through unsigned char could alias everything else.
        for (size_t t = t0; t < t1; ++t) {
          const int32_t incidence = lists(t);
          unsigned char code[12];
          std::memcpy(code, codes + 12 * static_cast<size_t>(incidence), 12);
          for (int32_t c = 0; c < 12; ++c) {
            const uint32_t offset = static_cast<uint32_t>(column(incidence, c) - start);
            if (offset >= static_cast<uint32_t>(window)) continue;
            const uint64_t mask = uint64_t{1} << (offset % 64);
            uint64_t& word = bits[offset / 64];
            code[c] = (word & mask) ? 0 : first_flag;
            word |= mask;
          }
          std::memcpy(codes + 12 * static_cast<size_t>(incidence), code, 12);
        }
        for (int32_t w = 0; w < words; ++w) {
          for (uint64_t m = bits[w]; m != 0; m &= m - 1) {
            const int32_t offset = 64 * w + std::countr_zero(m);
            rank_of[offset] = static_cast<unsigned char>(rank++);
            ja[out++] = start + offset;
          }
        }
        for (size_t t = t0; t < t1; ++t) {
          const int32_t incidence = lists(t);
          unsigned char code[12];
          std::memcpy(code, codes + 12 * static_cast<size_t>(incidence), 12);
          for (int32_t c = 0; c < 12; ++c) {
            const uint32_t offset = static_cast<uint32_t>(column(incidence, c) - start);
            if (offset >= static_cast<uint32_t>(window)) continue;
            code[c] = static_cast<unsigned char>(code[c] | rank_of[offset]);
          }
          std::memcpy(codes + 12 * static_cast<size_t>(incidence), code, 12);
        }
      }
    }
    prev_t0 = t0, prev_t1 = t1, prev_start = row_start;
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
      for (int32_t r = 1; r <= 12; ++r) {
        const size_t base = static_cast<size_t>(IA(xnod(e, r)) - 1);
        unsigned char code[12];
        std::memcpy(code, codes + 12 * static_cast<size_t>(12 * (e - 1) + (r - 1)), 12);
        for (int32_t c = 1; c <= 12; ++c) {
          const unsigned char k = code[c - 1];
          cplx& entry = avec[base + (k & ~first_flag)];
          if (k & first_flag)
            entry = A(r, c);
          else
            entry = entry + A(r, c);
        }
      }
      for (int32_t r = 1; r <= 12; ++r) {
        cplx& rhs = ind_g[static_cast<size_t>(xnod(e, r) - 1)];
        rhs = rhs + F(r);
      }
    }
  }

  if (tails == assembly_tails::left) return;
  std::fill(ja.begin() + static_cast<std::ptrdiff_t>(out), ja.begin() + static_cast<std::ptrdiff_t>(slots), 0);
  std::fill(avec.begin() + static_cast<std::ptrdiff_t>(out), avec.begin() + static_cast<std::ptrdiff_t>(slots),
            cplx{0.0, 0.0});
}

}  // namespace cell
