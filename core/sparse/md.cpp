// Main loop of the minimum-degree ordering.
#include "core/sparse/md.hpp"

namespace cell {

void md(int32_t n, std::span<const int32_t> ia, std::span<const int32_t> ja, int32_t max_slots,
        std::span<int32_t> slot_item, std::span<int32_t> slot_next, std::span<int32_t> deg_head,
        std::span<int32_t> deg_prev, std::span<int32_t> deg_next, std::span<int32_t> stamp, int32_t& flag) {
  int32_t cur_stamp = 0;
  int32_t init_flag = 0;
  mdi(n, ia, ja, max_slots, slot_item, slot_next, deg_head, deg_prev, deg_next, stamp, cur_stamp, init_flag);
  if (init_flag != 0) {
    flag = init_flag;
    return;
  }

  int32_t min_deg = 1;
  int32_t k = 0;
  while (k < n) {
    // The first vertex of the lowest non-empty list: the one inserted last.
    while (deg_head[min_deg - 1] == 0) ++min_deg;
    const int32_t vk = deg_head[min_deg - 1];

    deg_head[min_deg - 1] = deg_next[vk - 1];
    if (deg_next[vk - 1] > 0) deg_prev[deg_next[vk - 1] - 1] = -min_deg;

    // vk is numbered and becomes the element ek = vk, of size min_deg - 1.
    ++k;
    deg_next[vk - 1] = -k;
    const int32_t ek = vk;
    deg_prev[ek - 1] = min_deg - 1;
    cur_stamp += min_deg - 1;
    stamp[vk - 1] = cur_stamp;

    int32_t tail = 0;
    mdm(vk, tail, slot_item, slot_next, deg_prev, deg_next, stamp);
    mdp(k, ek, tail, slot_item, slot_next, deg_head, deg_prev, deg_next, stamp);
    mdu(ek, min_deg, slot_item, slot_next, deg_head, deg_prev, deg_next, stamp);
  }

  // deg_next(v) = -(number of v) becomes iperm, and perm is its inverse.
  for (int32_t v = 1; v <= n; ++v) {
    deg_next[v - 1] = -deg_next[v - 1];
    deg_prev[deg_next[v - 1] - 1] = v;
  }
}

}  // namespace cell
