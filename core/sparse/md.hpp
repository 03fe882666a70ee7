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
void md(
    // in
    int32_t n,                        // vertices
    std::span<const int32_t> ia,      // the pattern, row-compressed: row starts,
    std::span<const int32_t> ja,      //   column numbers
    int32_t max_slots,                // cells of slot_item and slot_next
    // workspace: the quotient graph's lists
    std::span<int32_t> slot_item,     // max_slots cells: a vertex or element number
    std::span<int32_t> slot_next,     // max_slots cells: the next cell of the list
    std::span<int32_t> deg_head,      // the first vertex of each degree list
    // out (workspace during the ordering)
    std::span<int32_t> deg_prev,      // out: perm
    std::span<int32_t> deg_next,      // out: iperm
    // workspace
    std::span<int32_t> stamp,         // marks
    // out
    int32_t& flag                     // out: left as found, or 9n + row
);

// Builds the adjacency lists (two cells per strictly upper entry) and puts
// every vertex into the degree list of 1 + its number of neighbours.
void mdi(
    // in
    int32_t n,                        // vertices
    std::span<const int32_t> ia,      // the pattern, row-compressed: row starts,
    std::span<const int32_t> ja,      //   column numbers
    int32_t max_slots,                // cells of slot_item and slot_next
    // out: the ordering's lists
    std::span<int32_t> slot_item,     // out: the adjacency cells
    std::span<int32_t> slot_next,     // out: their links
    std::span<int32_t> deg_head,      // out: the first vertex of each degree list
    std::span<int32_t> deg_prev,      // out: the degree lists' backward links
    std::span<int32_t> deg_next,      // out: their forward links
    // in/out
    std::span<int32_t> stamp,         // marks, compared with cur_stamp
    // in
    int32_t cur_stamp,                // the current mark
    // out
    int32_t& flag                     // out: 9n + row if the lists do not fit
);

// Forms the list of the new element vk from its direct neighbours and the
// vertices of the elements it absorbs; tail comes back as its last cell.
void mdm(
    // in
    int32_t vk,                       // the vertex eliminated, the new element
    // out
    int32_t& tail,                    // out: the last cell of the new element's list
    // in/out: the ordering's lists
    std::span<int32_t> slot_item,
    std::span<int32_t> slot_next,
    std::span<int32_t> deg_prev,
    std::span<int32_t> deg_next,
    std::span<int32_t> stamp
);

// Purges the lists of the vertices of ek, numbers the enclosed ones (k grows)
// and marks each other vertex as representative, twin, or to be counted.
void mdp(
    int32_t& k,                       // in/out: the vertices numbered so far
    int32_t ek,                       // in: the new element
    int32_t& tail,                    // in/out: the last cell of ek's list
    // in/out: the ordering's lists
    std::span<int32_t> slot_item,
    std::span<int32_t> slot_next,
    std::span<int32_t> deg_head,
    std::span<int32_t> deg_prev,
    std::span<int32_t> deg_next,
    std::span<int32_t> stamp
);

// Recomputes the degrees of the vertices of ek and puts them back into the
// degree lists; min_deg drops to the lowest degree inserted.
void mdu(
    int32_t ek,                       // in: the new element
    int32_t& min_deg,                 // in/out: the lowest degree in the lists
    // in/out: the ordering's lists
    std::span<int32_t> slot_item,
    std::span<int32_t> slot_next,
    std::span<int32_t> deg_head,
    std::span<int32_t> deg_prev,
    std::span<int32_t> deg_next,
    std::span<int32_t> stamp
);

}  // namespace cell
