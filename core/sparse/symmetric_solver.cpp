#include "core/sparse/symmetric_solver.hpp"

#include <cstddef>

#include "core/sparse/nested_dissection.hpp"
#include "core/sparse/supernodal_solve.hpp"

namespace cell {

namespace {
using std::size_t;
template <class T>
int64_t bytes_of(const std::vector<T>& v) {
  return static_cast<int64_t>(v.capacity() * sizeof(T));
}
}  // namespace

ldlt_status symmetric_solver::analyse(int32_t n,
                                      std::span<const int32_t> ia,
                                      std::span<const int32_t> ja,
                                      std::span<const cplx> a,
                                      symmetric_order order) {
  analysed_ = factored_ = false;
  if (ldlt_status st = find_symmetric_reduction(n, ia, ja, a, red_); !st.ok()) return st;
  const int32_t m = red_.m;
  std::vector<int32_t> perm(static_cast<size_t>(m)), iperm(static_cast<size_t>(m));
  if (order == symmetric_order::nested_dissection) {
    if (ldlt_status st = nested_dissection_order(m, red_.ptr, red_.index, perm, iperm); !st.ok()) return st;
  } else {
    for (int32_t k = 0; k < m; ++k) perm[static_cast<size_t>(k)] = k;
  }
  if (ldlt_status st = analyse_supernodes(m, red_.ptr, red_.index, perm, sym_); !st.ok()) return st;
  work_ = std::make_unique<ldlt_workspace>(sym_);
  block_.assign(red_.index.size(), cplx{});
  fixed_diagonal_.assign(red_.fixed_unknown.size(), cplx{});
  coupling_.assign(red_.coupling_source.size(), cplx{});
  values_.assign(static_cast<size_t>(sym_.value_ptr[static_cast<size_t>(sym_.nsuper)]), cplx{});
  analysed_ = true;
  return {};
}

ldlt_status symmetric_solver::factor(std::span<const cplx> a) {
  factored_ = false;
  if (!analysed_) return {ldlt_code::not_analysed, 0, 0};
  if (ldlt_status st = reduce_values(red_, a, block_, fixed_diagonal_, coupling_); !st.ok()) return st;
  ldlt_status st = supernodal_ldlt(sym_, block_, values_, *work_, widest_supernodal_kernels());
  if (!st.ok()) {
    st.unknown = red_.free_unknown[static_cast<size_t>(st.unknown) - 1] + 1;
    return st;
  }
  factored_ = true;
  return {};
}

ldlt_status symmetric_solver::solve(std::span<const cplx> b,
                                    std::span<cplx> z,
                                    int32_t nrhs) {
  if (!factored_) return {ldlt_code::not_analysed, 0, 0};
  const size_t n = static_cast<size_t>(red_.n), m = static_cast<size_t>(red_.m), nf = red_.fixed_unknown.size();
  const size_t columns = static_cast<size_t>(nrhs);
  if (nrhs < 1 || b.size() < n * columns || z.size() < n * columns) return {ldlt_code::bad_input, 0, 0};
  fixed_value_.resize(nf * columns);
  rhs_.resize(m * columns);
  y_.resize(m * columns);
  for (size_t r = 0; r < columns; ++r)
    reduce_rhs(red_, fixed_diagonal_, coupling_, b.subspan(r * n, n), std::span(fixed_value_).subspan(r * nf, nf),
               std::span(rhs_).subspan(r * m, m));
  supernodal_solve(sym_, values_, nrhs, rhs_, y_);
  for (size_t r = 0; r < columns; ++r)
    expand_solution(red_, std::span(rhs_).subspan(r * m, m), std::span(fixed_value_).subspan(r * nf, nf),
                    z.subspan(r * n, n));
  return {};
}

int64_t symmetric_solver::factor_bytes() const { return bytes_of(values_); }

int64_t symmetric_solver::bytes() const {
  int64_t total = bytes_of(block_) + bytes_of(fixed_diagonal_) + bytes_of(coupling_) + bytes_of(values_) +
                  bytes_of(fixed_value_) + bytes_of(rhs_) + bytes_of(y_);
  total += bytes_of(red_.free_unknown) + bytes_of(red_.free_index) + bytes_of(red_.ptr) + bytes_of(red_.index) +
           bytes_of(red_.source) + bytes_of(red_.mirror) + bytes_of(red_.fixed_unknown) +
           bytes_of(red_.fixed_diagonal) + bytes_of(red_.fixed_offdiagonal_ptr) + bytes_of(red_.fixed_offdiagonal) +
           bytes_of(red_.coupling_row) + bytes_of(red_.coupling_fixed) + bytes_of(red_.coupling_source);
  total += bytes_of(sym_.perm) + bytes_of(sym_.iperm) + bytes_of(sym_.parent) + bytes_of(sym_.column_count) +
           bytes_of(sym_.first) + bytes_of(sym_.super_of) + bytes_of(sym_.super_parent) + bytes_of(sym_.row_ptr) +
           bytes_of(sym_.rows) + bytes_of(sym_.value_ptr) + bytes_of(sym_.destination);
  if (work_)
    total += bytes_of(work_->update) + bytes_of(work_->scaled) + bytes_of(work_->panel) + bytes_of(work_->panel_rows) + bytes_of(work_->relative) +
             bytes_of(work_->head) + bytes_of(work_->next) + bytes_of(work_->position) + bytes_of(work_->pending);
  return total;
}

}  // namespace cell
