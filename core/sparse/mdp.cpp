// Purge and classification of the vertices of a new element.
#include "core/sparse/md.hpp"

namespace cell {

void mdp(int32_t& k, int32_t ek, int32_t& tail, std::span<int32_t> slot_item, std::span<int32_t> slot_next,
         std::span<int32_t> deg_head, std::span<int32_t> deg_prev, std::span<int32_t> deg_next,
         std::span<int32_t> stamp) {
  // Items tagged t or later belong to ek (vk, its vertices, absorbed elements).
  const int32_t t = stamp[ek - 1];
  const int32_t size = deg_prev[ek - 1];
  int32_t pos = ek;  // the cell before the current one in the list of ek

  for (int32_t iter = 1; iter <= size; ++iter) {
    const int32_t cur = slot_next[pos - 1];
    const int32_t v = slot_item[cur - 1];

    // Out of its degree list: its degree is about to change.
    const int32_t prev = deg_prev[v - 1];
    if (prev != 0) {
      if (prev > 0) {
        deg_next[prev - 1] = deg_next[v - 1];
      } else {
        deg_head[-prev - 1] = deg_next[v - 1];
      }
      if (deg_next[v - 1] > 0) deg_prev[deg_next[v - 1] - 1] = prev;
    }

    // Drop everything that ek now stands for; keep the last dropped cell.
    int32_t free_cell = 0;
    int32_t before = v;
    int32_t s = slot_next[v - 1];
    while (s != 0) {
      const int32_t s_next = slot_next[s - 1];
      if (stamp[slot_item[s - 1] - 1] >= t) {
        slot_next[before - 1] = s_next;
        free_cell = s;
      } else {
        before = s;
      }
      s = s_next;
    }

    const int32_t first = slot_next[v - 1];
    if (first == 0) {
      // Enclosed: all neighbours lie in ek, so v is numbered right away.
      slot_next[pos - 1] = slot_next[cur - 1];
      ++k;
      deg_next[v - 1] = -k;
      deg_prev[ek - 1] -= 1;
      continue;
    }

    const int32_t e = slot_item[first - 1];
    if (slot_next[first - 1] == 0 && deg_next[e - 1] < 0) {
      if (stamp[e - 1] >= 0) {
        // Representative of e: its degree follows from |ek|, |e| and their
        // overlap, so it goes last in ek where the overlap is complete.
        deg_prev[v - 1] = e;
        stamp[e - 1] = -1;
        slot_next[tail - 1] = cur;
        slot_next[pos - 1] = slot_next[cur - 1];
        tail = cur;
      } else {
        // Twin: same neighbourhood as e's representative; waits outside.
        deg_prev[v - 1] = 0;
        stamp[e - 1] -= 1;
        pos = cur;
      }
    } else {
      deg_prev[v - 1] = -ek;
      pos = cur;
    }

    // ek goes first in the list of v, in the freed cell.
    slot_item[free_cell - 1] = ek;
    slot_next[free_cell - 1] = slot_next[v - 1];
    slot_next[v - 1] = free_cell;
  }
  slot_next[tail - 1] = 0;
}

}  // namespace cell
