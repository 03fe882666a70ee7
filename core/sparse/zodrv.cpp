// Ordering driver: places the ordering's arrays in the integer workspace, runs
// the minimum-degree ordering and, on request, the symmetric reordering.
#include "core/sparse/zodrv.hpp"

#include <cstddef>

#include "core/sparse/md.hpp"
#include "core/sparse/zsro.hpp"

namespace cell {

void zodrv(int32_t n, std::span<int32_t> ia, std::span<int32_t> ja, std::span<cplx> a, std::span<int32_t> perm,
           std::span<int32_t> iperm, int32_t nsp, std::span<int32_t> isp, int32_t path, int32_t& flag) {
  flag = 0;
  if (path < 1 || path > 5) {
    flag = 11 * n + 1;
    return;
  }

  if (path == 1 || path == 2 || path == 4) {
    // Words 1..max_slots: slot items (the first n double as stamps, since
    // cells start at n + 1); then max_slots slot links; then n list heads.
    const int32_t max_slots = (nsp - n) / 2;
    if (n > max_slots) {
      flag = 10 * n + 1;
      return;
    }
    const auto slots = static_cast<std::size_t>(max_slots);
    const auto un = static_cast<std::size_t>(n);
    const std::span<int32_t> slot_item = isp.subspan(0, slots);
    const std::span<int32_t> stamp = isp.subspan(0, un);
    const std::span<int32_t> slot_next = isp.subspan(slots, slots);
    const std::span<int32_t> deg_head = isp.subspan(2 * slots, un);
    // perm and iperm serve as the degree-list links until they receive the result.
    md(n, ia, ja, max_slots, slot_item, slot_next, deg_head, perm, iperm, stamp, flag);
    if (flag != 0) return;
  }

  if (path >= 2) {
    // row_end takes the top n of the nsp words, dest the nnz just below.
    const int32_t nnz = ia[static_cast<std::size_t>(n)] - 1;
    if (nsp + 1 - n - nnz < 1) {
      flag = 10 * n + 1;
      return;
    }
    const std::span<int32_t> dest = isp.subspan(static_cast<std::size_t>(nsp - n - nnz), static_cast<std::size_t>(nnz));
    const std::span<int32_t> row_end = isp.subspan(static_cast<std::size_t>(nsp - n), static_cast<std::size_t>(n));
    zsro(n, iperm, ia, ja, a, row_end, dest, path >= 4);
  }
}

}  // namespace cell
