// Symmetric reordering of a row-compressed matrix in place.
#include "core/sparse/zsro.hpp"

#include <utility>

namespace cell {

void zsro(int32_t n, std::span<const int32_t> iperm, std::span<int32_t> ia, std::span<int32_t> ja, std::span<cplx> a,
          std::span<int32_t> row_end, std::span<int32_t> dest, bool diag_first) {
  for (int32_t i = 1; i <= n; ++i) row_end[i - 1] = 0;

  // The target row of each entry and the count of every new row.
  for (int32_t i = 1; i <= n; ++i) {
    for (int32_t j = ia[i - 1]; j < ia[i]; ++j) {
      const int32_t m = ja[j - 1];
      int32_t target = i;
      if (iperm[m - 1] < iperm[i - 1]) {
        ja[j - 1] = i;
        target = m;
      }
      dest[j - 1] = target;
      row_end[target - 1] += 1;
    }
  }

  // New row pointers; row_end(i) starts one past the end of new row i.
  for (int32_t i = 1; i <= n; ++i) {
    ia[i] = ia[i - 1] + row_end[i - 1];
    row_end[i - 1] = ia[i];
  }

  // Each new row fills from its end backwards, walking the old positions
  // backwards, so the old order survives; a diagonal may claim the front.
  int32_t diag_row = 0;
  for (int32_t j = ia[n] - 1; j >= ia[0]; --j) {
    const int32_t i = dest[j - 1];
    if (diag_first && ja[j - 1] == i && i != diag_row) {
      dest[j - 1] = ia[i - 1];
      diag_row = i;
    } else {
      row_end[i - 1] -= 1;
      dest[j - 1] = row_end[i - 1];
    }
  }

  // Apply the moves by following their cycles; a settled position has dest(j) = j.
  for (int32_t j = ia[0]; j < ia[n]; ++j) {
    while (dest[j - 1] != j) {
      const int32_t m = dest[j - 1];
      dest[j - 1] = dest[m - 1];
      dest[m - 1] = m;
      std::swap(ja[j - 1], ja[m - 1]);
      std::swap(a[j - 1], a[m - 1]);
    }
  }
}

}  // namespace cell
