// Initialisation of the minimum-degree ordering: adjacency lists and degree lists.
#include "core/sparse/md.hpp"

namespace cell {

void mdi(int32_t n, std::span<const int32_t> ia, std::span<const int32_t> ja, int32_t max_slots,
         std::span<int32_t> slot_item, std::span<int32_t> slot_next, std::span<int32_t> deg_head,
         std::span<int32_t> deg_prev, std::span<int32_t> deg_next, std::span<int32_t> stamp, int32_t cur_stamp,
         int32_t& flag) {
  // stamp(v) counts 1 + the neighbours of v while the lists are built.
  for (int32_t v = 1; v <= n; ++v) {
    stamp[v - 1] = 1;
    slot_next[v - 1] = 0;
    deg_head[v - 1] = 0;
  }

  // Each strictly upper entry (i, m) is the edge {i, m}: m goes first in the
  // list of i and i first in the list of m, in two fresh cells.
  int32_t next_free = n + 1;
  for (int32_t i = 1; i <= n; ++i) {
    for (int32_t j = ia[i - 1]; j < ia[i]; ++j) {
      const int32_t m = ja[j - 1];
      if (i >= m) continue;
      if (next_free >= max_slots) {
        flag = 9 * n + i;
        return;
      }
      const int32_t s = next_free;
      stamp[i - 1] += 1;
      slot_item[s - 1] = m;
      slot_next[s - 1] = slot_next[i - 1];
      slot_next[i - 1] = s;

      stamp[m - 1] += 1;
      slot_item[s] = i;
      slot_next[s] = slot_next[m - 1];
      slot_next[m - 1] = s + 1;

      next_free += 2;
    }
  }

  // Every vertex goes first into its degree list, in vertex order.
  for (int32_t v = 1; v <= n; ++v) {
    const int32_t d = stamp[v - 1];
    deg_next[v - 1] = deg_head[d - 1];
    deg_head[d - 1] = v;
    deg_prev[v - 1] = -d;
    if (deg_next[v - 1] > 0) deg_prev[deg_next[v - 1] - 1] = v;
    stamp[v - 1] = cur_stamp;
  }
}

}  // namespace cell
