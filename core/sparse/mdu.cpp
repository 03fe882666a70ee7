// Degree update of the vertices of a new element.
#include "core/sparse/md.hpp"

namespace cell {

void mdu(int32_t ek, int32_t& min_deg, std::span<int32_t> slot_item, std::span<int32_t> slot_next,
         std::span<int32_t> deg_head, std::span<int32_t> deg_prev, std::span<int32_t> deg_next,
         std::span<int32_t> stamp) {
  const int32_t size = deg_prev[ek - 1];
  // Each full count tags with a fresh t; every t stays below the main-loop
  // stamp carried by the vertices of ek, which are counted through size.
  int32_t t = stamp[ek - 1] - size;

  int32_t cell_ek = slot_next[ek - 1];
  for (int32_t iter = 1; iter <= size; ++iter, cell_ek = slot_next[cell_ek - 1]) {
    const int32_t v = slot_item[cell_ek - 1];
    const int32_t mark = deg_prev[v - 1];
    int32_t d = 0;

    if (mark < 0) {
      // Full count over the list of v after its first item, ek.
      t += 1;
      d = size;
      bool dominated = false;
      for (int32_t s = slot_next[slot_next[v - 1] - 1]; s != 0; s = slot_next[s - 1]) {
        const int32_t x = slot_item[s - 1];
        if (deg_next[x - 1] >= 0) {
          stamp[x - 1] = t;
          d += 1;
        } else if (stamp[x - 1] < 0) {
          // x has a representative in ek: v lies in ek and x, and no vertex
          // can beat the representative; v only adds to the overlap counts.
          deg_prev[v - 1] = 0;
          stamp[x - 1] -= 1;
          for (int32_t r = slot_next[s - 1]; r != 0; r = slot_next[r - 1]) {
            const int32_t y = slot_item[r - 1];
            if (stamp[y - 1] < 0) stamp[y - 1] -= 1;
          }
          dominated = true;
          break;
        } else {
          int32_t c = slot_next[x - 1];
          const int32_t x_size = deg_prev[x - 1];
          for (int32_t cnt = 1; cnt <= x_size; ++cnt, c = slot_next[c - 1]) {
            const int32_t y = slot_item[c - 1];
            if (stamp[y - 1] < t) {
              stamp[y - 1] = t;
              d += 1;
            }
          }
        }
      }
      if (dominated) continue;
    } else if (mark == 0) {
      continue;  // a twin
    } else {
      // Representative of e = mark: |ek| + |e| - (their overlap).
      d = size + deg_prev[mark - 1] + stamp[mark - 1];
      stamp[mark - 1] = 0;
    }

    deg_next[v - 1] = deg_head[d - 1];
    deg_head[d - 1] = v;
    deg_prev[v - 1] = -d;
    if (deg_next[v - 1] > 0) deg_prev[deg_next[v - 1] - 1] = v;
    if (d < min_deg) min_deg = d;
  }
}

}  // namespace cell
