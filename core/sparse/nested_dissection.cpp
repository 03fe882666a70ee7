/*
 * Turns a symmetric sparsity pattern into a fill-reducing elimination order. The indices are
 * checked first, in builds with and without METIS alike; then the pattern is copied without its
 * diagonal, ordered, and the result copied back. perm and iperm are written only on success.
 */
#include "core/sparse/nested_dissection.hpp"

#include <cstddef>
#include <vector>

#if defined(CELL_HAVE_METIS)
#include <metis.h>
#endif

namespace cell {

bool nested_dissection_available() {
#if defined(CELL_HAVE_METIS)
  return true;
#else
  return false;
#endif
}

ldlt_status nested_dissection_order(int32_t m,
                                    std::span<const int64_t> ptr,
                                    std::span<const int32_t> index,
                                    std::span<int32_t> perm,
                                    std::span<int32_t> iperm) {
  using std::size_t;
  for (int32_t k = 0; k < m; ++k)
    for (int64_t e = ptr[static_cast<size_t>(k)]; e < ptr[static_cast<size_t>(k) + 1]; ++e)
      if (index[static_cast<size_t>(e)] < 0 || index[static_cast<size_t>(e)] >= m) return {ldlt_code::bad_input, 0, 0};
#if defined(CELL_HAVE_METIS)
  // Trivial sizes are answered without METIS; m = 0 writes nothing.
  if (m <= 1) {
    if (m == 1) perm[0] = iperm[0] = 0;
    return {};
  }
  // METIS's graph: the off-diagonal pattern in its index type.
  std::vector<idx_t> xadj(static_cast<size_t>(m) + 1), adjncy;
  // An upper bound, since ptr counts the diagonal entries too.
  adjncy.reserve(static_cast<size_t>(ptr[static_cast<size_t>(m)]));
  xadj[0] = 0;
  // Rows {0,1}, {0,1,2}, {1,2} give adjncy 1, 0, 2, 1 and xadj 0, 1, 3, 4.
  for (int32_t k = 0; k < m; ++k) {
    for (int64_t e = ptr[static_cast<size_t>(k)]; e < ptr[static_cast<size_t>(k) + 1]; ++e)
      if (index[static_cast<size_t>(e)] != k) adjncy.push_back(static_cast<idx_t>(index[static_cast<size_t>(e)]));
    xadj[static_cast<size_t>(k) + 1] = static_cast<idx_t>(adjncy.size());
  }
  idx_t options[METIS_NOPTIONS];
  METIS_SetDefaultOptions(options);
  options[METIS_OPTION_NUMBERING] = 0;
  options[METIS_OPTION_SEED] = 1;
  idx_t nv = m;
  // METIS's perm is our perm (the unknown of each step), its iperm our iperm.
  std::vector<idx_t> order(static_cast<size_t>(m)), position(static_cast<size_t>(m));
  // The null argument is the vertex weights, so all unknowns weigh the same.
  if (METIS_NodeND(&nv, xadj.data(), adjncy.data(), nullptr, options, order.data(), position.data()) != METIS_OK)
    return {ldlt_code::ordering_failed, 0, 0};
  // idx_t may be 64 bits wide; every value is below m, so narrowing loses nothing.
  for (int32_t k = 0; k < m; ++k) {
    perm[static_cast<size_t>(k)] = static_cast<int32_t>(order[static_cast<size_t>(k)]);
    iperm[static_cast<size_t>(k)] = static_cast<int32_t>(position[static_cast<size_t>(k)]);
  }
  return {};
#else
  (void)perm;
  (void)iperm;
  return {ldlt_code::ordering_unavailable, 0, 0};
#endif
}

}  // namespace cell
