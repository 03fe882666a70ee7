// Fixed capacities shared by the four programs. Every array of a run is
// allocated once at these sizes; the core routines never check them.
#pragma once
#include <cstdint>

namespace cell {

inline constexpr int32_t max_materials = 255;            // material numbers 1 .. 255 (one byte of a label image)
inline constexpr int32_t max_side = 75;                      // elements along x and along y
inline constexpr int32_t max_elements = max_side * max_side;  // 5625
inline constexpr int32_t max_neq = 4 * max_side * max_side + 3 * max_side + 3 * max_side + 2;  // 22952
inline constexpr int32_t max_entries = 50 * max_neq;          // 1147600 stored matrix entries
inline constexpr int32_t max_nsp = 500 * max_neq;             // 11476000 complex workspace words

static_assert(max_neq == 22952);
static_assert(max_entries == 1147600);
static_assert(max_nsp == 11476000);

}  // namespace cell
