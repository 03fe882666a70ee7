// Forming the new element of the minimum-degree ordering.
#include "core/sparse/md.hpp"

namespace cell {

void mdm(int32_t vk, int32_t& tail, std::span<int32_t> slot_item, std::span<int32_t> slot_next,
         std::span<int32_t> deg_prev, std::span<int32_t> deg_next, std::span<int32_t> stamp) {
  // Every vertex put into the element is tagged with t, so it enters once.
  const int32_t t = stamp[vk - 1];
  tail = vk;

  int32_t s = slot_next[vk - 1];
  while (s != 0) {
    const int32_t s_next = slot_next[s - 1];
    const int32_t x = slot_item[s - 1];
    if (deg_next[x - 1] >= 0) {
      // An uneliminated neighbour: its cell moves into the new list.
      stamp[x - 1] = t;
      slot_next[tail - 1] = s;
      tail = s;
    } else {
      // An element adjacent to vk is absorbed: its untagged vertices join.
      int32_t c = slot_next[x - 1];
      const int32_t size = deg_prev[x - 1];
      for (int32_t cnt = 1; cnt <= size; ++cnt) {
        const int32_t c_next = slot_next[c - 1];
        const int32_t y = slot_item[c - 1];
        if (stamp[y - 1] < t) {
          stamp[y - 1] = t;
          slot_next[tail - 1] = c;
          tail = c;
        }
        c = c_next;
      }
      stamp[x - 1] = t;
    }
    s = s_next;
  }
  slot_next[tail - 1] = 0;
}

}  // namespace cell
