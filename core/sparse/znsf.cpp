#include "core/sparse/znsf.hpp"

namespace cell {

// mlist is a singly linked list of column indices in ascending order; its head
// is word n + 1 and the value n + 1 ends it. Every insertion is made at its
// place, so the list stays sorted without any sort.
void znsf(int32_t n, std::span<const int32_t> r, std::span<const int32_t> ic, std::span<const int32_t> ia,
          std::span<const int32_t> ja, std::span<int32_t> lrow, std::span<int32_t> lcol, int32_t lcol_max,
          std::span<int32_t> urow, std::span<int32_t> ucol, int32_t ucol_max, std::span<int32_t> mlist,
          std::span<int32_t> uend, int32_t& flag) {
  const int32_t head = n + 1;
  auto next = [&](int32_t x) -> int32_t& { return mlist[static_cast<std::size_t>(x - 1)]; };
  int32_t lcount = 0;
  int32_t ucount = 0;
  lrow[0] = 1;
  urow[0] = 1;

  for (int32_t k = 1; k <= n; ++k) {
    next(head) = head;

    // Row r(k) of the given matrix, in new column numbers; each search starts
    // at the head.
    const int32_t row = r[static_cast<std::size_t>(k - 1)];
    const int32_t jbeg = ia[static_cast<std::size_t>(row - 1)];
    const int32_t jend = ia[static_cast<std::size_t>(row)];
    if (jend <= jbeg) {
      flag = n + row;
      return;
    }
    for (int32_t j = jbeg; j < jend; ++j) {
      const int32_t v = ic[static_cast<std::size_t>(ja[static_cast<std::size_t>(j - 1)] - 1)];
      int32_t p = head;
      while (next(p) < v) p = next(p);
      if (next(p) == v) {
        flag = 2 * n + row;
        return;
      }
      next(v) = next(p);
      next(p) = v;
    }

    // Indices below k are the L part of the row; each brings in its U row,
    // merged up to its pruned end.
    int32_t i = next(head);
    while (i < k) {
      ++lcount;
      if (lcount > lcol_max) {
        flag = 3 * n + k;
        return;
      }
      lcol[static_cast<std::size_t>(lcount - 1)] = i;

      const int32_t ubeg = urow[static_cast<std::size_t>(i - 1)];
      const int32_t ulast = uend[static_cast<std::size_t>(i - 1)];
      int32_t p = i;  // U row i is ascending: each search resumes at the last insertion
      for (int32_t j = ubeg; j <= ulast; ++j) {
        const int32_t v = ucol[static_cast<std::size_t>(j - 1)];
        // Later rows reach the rest of row i through row k itself.
        if (v == k) uend[static_cast<std::size_t>(i - 1)] = j;
        while (next(p) < v) p = next(p);
        if (next(p) != v) {
          next(v) = next(p);
          next(p) = v;
        }
        p = v;
      }
      i = next(i);
    }

    if (i != k) {
      flag = 5 * n + k;
      return;
    }

    for (i = next(k); i <= n; i = next(i)) {
      ++ucount;
      if (ucount > ucol_max) {
        flag = 6 * n + k;
        return;
      }
      ucol[static_cast<std::size_t>(ucount - 1)] = i;
    }

    uend[static_cast<std::size_t>(k - 1)] = ucount;
    lrow[static_cast<std::size_t>(k)] = lcount + 1;
    urow[static_cast<std::size_t>(k)] = ucount + 1;
  }
  flag = 0;
}

}  // namespace cell
