#include "core/fem/sist_global.hpp"

namespace cell {

// Row r occupies positions ia(r) .. ia(r+1) - 1 with ascending columns. A new
// column goes where it keeps the row sorted; everything stored after it moves
// up one place, and every later row pointer with it. Capacity is the caller's.
void contribucion_yale(int32_t col, int32_t row, cplx value, int32_t n, std::span<int32_t> ia, std::span<int32_t> ja,
                       std::span<cplx> avec) {
  auto IA = [&ia](int32_t k) -> int32_t& { return ia[static_cast<std::size_t>(k - 1)]; };
  auto JA = [&ja](int32_t k) -> int32_t& { return ja[static_cast<std::size_t>(k - 1)]; };
  auto AV = [&avec](int32_t k) -> cplx& { return avec[static_cast<std::size_t>(k - 1)]; };

  const int32_t first = IA(row);
  const int32_t last = IA(row + 1) - 1;
  for (int32_t k = first; k <= last; ++k) {
    if (JA(k) == col) {
      AV(k) = AV(k) + value;
      return;
    }
  }

  int32_t smaller = 0;
  for (int32_t k = first; k <= last; ++k)
    if (JA(k) < col) ++smaller;
  const int32_t p = first + smaller;

  for (int32_t k = IA(n + 1) - 1; k >= p; --k) {
    AV(k + 1) = AV(k);
    JA(k + 1) = JA(k);
  }
  AV(p) = value;
  JA(p) = col;
  for (int32_t k = row + 1; k <= n + 1; ++k) ++IA(k);
}

}  // namespace cell
