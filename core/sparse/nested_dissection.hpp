// Nested-dissection order of a symmetric pattern through METIS: the separators
// of a 2-D mesh are lines, so the fill of the factor grows as m log m instead
// of the m^1.5 of a band. The same pattern always gives the same order: the
// options, the seed of METIS's random choices included, are fixed here.
#pragma once
#include <cstdint>
#include <span>

#include "core/sparse/ldlt_status.hpp"

namespace cell {

// Whether this build has METIS (otherwise the order reports ordering_unavailable).
bool nested_dissection_available();

// ptr (m + 1) and index: the pattern by rows, 0-based, both triangles, with
// or without the diagonal (it is left out of the graph). On success perm(k)
// is the unknown eliminated k-th and iperm its inverse. Returns
// ordering_unavailable, ordering_failed or bad_input (an index out of range).
ldlt_status nested_dissection_order(int32_t m,
                                    std::span<const int64_t> ptr,
                                    std::span<const int32_t> index,
                                    std::span<int32_t> perm,
                                    std::span<int32_t> iperm);

}  // namespace cell
