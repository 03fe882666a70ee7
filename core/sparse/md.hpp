// Minimum-degree ordering on the quotient graph of a structurally symmetric
// row-compressed pattern. Eliminated vertices become elements standing for the
// clique they create; degrees are recomputed only around each new element.
// Arrays are 0-based C++ storage holding 1-based numbers: entry k of the text
// is element [k - 1]. slot_item and slot_next hold max_slots words; cells are
// numbered from n + 1, so slot_item(1..n) is free to double as stamp(1..n).
#pragma once
#include <cstdint>
#include <span>

namespace cell {

// Orders the graph of the strictly upper entries of (ia, ja). On success
// deg_prev holds perm (vertex eliminated k-th) and deg_next holds iperm, and
// flag is left as found; if the lists do not fit, flag = 9n + row.
void md(int32_t n, std::span<const int32_t> ia, std::span<const int32_t> ja, int32_t max_slots,
        std::span<int32_t> slot_item, std::span<int32_t> slot_next, std::span<int32_t> deg_head,
        std::span<int32_t> deg_prev, std::span<int32_t> deg_next, std::span<int32_t> stamp, int32_t& flag);

// Builds the adjacency lists (two cells per strictly upper entry) and puts
// every vertex into the degree list of 1 + its number of neighbours.
void mdi(int32_t n, std::span<const int32_t> ia, std::span<const int32_t> ja, int32_t max_slots,
         std::span<int32_t> slot_item, std::span<int32_t> slot_next, std::span<int32_t> deg_head,
         std::span<int32_t> deg_prev, std::span<int32_t> deg_next, std::span<int32_t> stamp, int32_t cur_stamp,
         int32_t& flag);

// Forms the list of the new element vk from its direct neighbours and the
// vertices of the elements it absorbs; tail comes back as its last cell.
void mdm(int32_t vk, int32_t& tail, std::span<int32_t> slot_item, std::span<int32_t> slot_next,
         std::span<int32_t> deg_prev, std::span<int32_t> deg_next, std::span<int32_t> stamp);

// Purges the lists of the vertices of ek, numbers the enclosed ones (k grows)
// and marks each other vertex as representative, twin, or to be counted.
void mdp(int32_t& k, int32_t ek, int32_t& tail, std::span<int32_t> slot_item, std::span<int32_t> slot_next,
         std::span<int32_t> deg_head, std::span<int32_t> deg_prev, std::span<int32_t> deg_next,
         std::span<int32_t> stamp);

// Recomputes the degrees of the vertices of ek and puts them back into the
// degree lists; min_deg drops to the lowest degree inserted.
void mdu(int32_t ek, int32_t& min_deg, std::span<int32_t> slot_item, std::span<int32_t> slot_next,
         std::span<int32_t> deg_head, std::span<int32_t> deg_prev, std::span<int32_t> deg_next,
         std::span<int32_t> stamp);

}  // namespace cell
