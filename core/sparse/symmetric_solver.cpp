/*
 * Solves an assembled system through its smaller complex-symmetric block of free unknowns. An
 * analysis turns one matrix into a layout, an elimination order and a map from assembled positions
 * to factor places; load then scatters a matrix's values through that map, factor_loaded factors
 * them in place, and solve reduces each right-hand side, solves and expands. The loaded_ and
 * factored_ flags enforce that order, and a call out of turn returns not_analysed. The analysis is
 * shared and constant, while values, scratch and right-hand side buffers belong to one solver,
 * whose calls overwrite them.
 */
#include "core/sparse/symmetric_solver.hpp"

#include <algorithm>
#include <cstddef>
#include <utility>

#include "core/sparse/nested_dissection.hpp"
#include "core/sparse/supernodal_solve.hpp"

namespace cell {

namespace {
using std::size_t;
template <class T>
int64_t bytes_of(const std::vector<T>& v) {
  // Capacity, not size, is what the vector has allocated, so a vector released by swapping with an
  // empty one counts as nothing.
  return static_cast<int64_t>(v.capacity() * sizeof(T));
}
}  // namespace

ldlt_status analyse_symmetric(int32_t n,
                              std::span<const int32_t> ia,
                              std::span<const int32_t> ja,
                              std::span<const cplx> a,
                              symmetric_order order,
                              symmetric_analysis& out) {
  symmetric_reduction& red = out.reduction;
  if (ldlt_status st = find_symmetric_reduction(n, ia, ja, a, red); !st.ok()) return st;
  const int32_t m = red.m;
  // iperm only receives the dissection's inverse order; the placement below takes its steps from
  // the structure's own iperm, so the natural order can leave this one at zero.
  std::vector<int32_t> perm(static_cast<size_t>(m)), iperm(static_cast<size_t>(m));
  if (order == symmetric_order::nested_dissection) {
    if (ldlt_status st = nested_dissection_order(m, red.ptr, red.index, perm, iperm); !st.ok()) return st;
  } else {
    for (int32_t k = 0; k < m; ++k) perm[static_cast<size_t>(k)] = k;
  }
  if (ldlt_status st = analyse_supernodes(m, red.ptr, red.index, perm, out.structure); !st.ok()) return st;
  const supernodal_structure& sym = out.structure;
  // Has to run before the releases below, as it builds the placement from the per-entry maps that
  // they empty.
  if (ldlt_status st = place_free_block(red, sym.destination, sym.value_ptr, sym.iperm, sym.super_of, out.placement);
      !st.ok())
    return st;
  // What the placement replaces.
  std::vector<int64_t>().swap(red.source);
  // Swapping with an empty temporary gives the storage back, where clear() would keep the
  // capacity.
  std::vector<int64_t>().swap(red.mirror);
  std::vector<int64_t>().swap(out.structure.destination);
  return {};
}

// Compare before release_pattern: with one index released the two differ even for the same system,
// and with both released the index comparison tells nothing.
bool same_analysis(const symmetric_analysis& x, const symmetric_analysis& y) {
  const symmetric_reduction &a = x.reduction, &b = y.reduction;
  return a.n == b.n && a.fixed_unknown == b.fixed_unknown && a.ptr == b.ptr && a.index == b.index &&
         x.placement.position == y.placement.position && x.placement.mirror == y.placement.mirror &&
         a.coupling_source == b.coupling_source;
}

void release_pattern(symmetric_analysis& analysis) { std::vector<int32_t>().swap(analysis.reduction.index); }

symmetric_solver::symmetric_solver(std::shared_ptr<const symmetric_analysis> analysis, int32_t threads)
    : analysis_(std::move(analysis)) {
  allocate(threads);
}

// Needs analysis_ set, since every size comes from it. The workspace's per_thread count becomes
// the solver's own thread count, which threads_for reads back.
void symmetric_solver::allocate(int32_t threads) {
  const symmetric_reduction& red = analysis_->reduction;
  const supernodal_structure& sym = analysis_->structure;
  work_ = std::make_unique<ldlt_workspace>(sym, threads);
  // The threads of the steps that run on several, kept between them.
  team_ = threads > 1 ? std::make_unique<thread_team>() : nullptr;
  // The solve takes the width and the factorisation the kernels, so both are kept from one choice.
  width_ = widest_supernodal_width();
  kernels_ = supernodal_kernels_of(width_);
  fixed_diagonal_.assign(red.fixed_unknown.size(), cplx{});
  coupling_.assign(red.coupling_source.size(), cplx{});
  // The last entry of value_ptr is the end of the last block, hence the length of the whole
  // factor.
  values_.assign(static_cast<size_t>(sym.value_ptr[static_cast<size_t>(sym.nsuper)]), cplx{});
}

ldlt_status symmetric_solver::analyse(int32_t n,
                                      std::span<const int32_t> ia,
                                      std::span<const int32_t> ja,
                                      std::span<const cplx> a,
                                      symmetric_order order) {
  // Cleared before anything can fail, so after a failed analysis load, factor_loaded and solve
  // return not_analysed instead of using the previous system's data.
  factored_ = loaded_ = false;
  analysis_.reset();
  auto analysis = std::make_shared<symmetric_analysis>();
  if (ldlt_status st = analyse_symmetric(n, ia, ja, a, order, *analysis); !st.ok()) return st;
  // Done while the analysis is still mutable; analysis_ holds it as const from the next line on.
  release_pattern(*analysis);
  analysis_ = std::move(analysis);
  allocate(1);
  return {};
}

namespace {
// Pairs below which a load stays on one thread: starting threads costs more
// than they save there.
constexpr int64_t parallel_load_pairs = int64_t{1} << 17;
}  // namespace

// Never more than the workspace was made for: with 4 of its own, a request for 2 gives 2, for 9
// gives 4, and for 0 gives 4.
int32_t symmetric_solver::threads_for(int32_t threads) const {
  const int32_t own = static_cast<int32_t>(work_->per_thread.size());
  return threads > 0 ? std::min(own, threads) : own;
}

ldlt_status symmetric_solver::load(std::span<const cplx> a, int32_t threads) {
  // The load overwrites the previous factors in values_, and may stop with them partly written, so
  // neither state survives a failure.
  factored_ = loaded_ = false;
  if (!analysis_) return {ldlt_code::not_analysed, 0, 0};
  const int32_t workers =
      static_cast<int64_t>(analysis_->placement.position.size()) < parallel_load_pairs ? 1 : threads_for(threads);
  if (ldlt_status st = load_free_block(analysis_->reduction, analysis_->placement, a, values_, fixed_diagonal_,
                                       coupling_, workers, team_.get());
      !st.ok())
    return st;
  loaded_ = true;
  return {};
}

ldlt_status symmetric_solver::factor_loaded(int32_t threads, const supernodal_kernels* kernels) {
  factored_ = false;
  if (!loaded_) return {ldlt_code::not_analysed, 0, 0};
  loaded_ = false;  // the values are factored in place
  // A kernel set without form_update counts as none given, and the solver's own is used.
  const supernodal_kernels& k = kernels != nullptr && kernels->form_update != nullptr ? *kernels : kernels_;
  // Each block is zeroed and given its pairs' values (which the load left
  // at its start) as the factorisation reaches it.
  const free_block_placement& place = analysis_->placement;
  const block_entries entries{place.block_ptr, place.destination};
  ldlt_status st = supernodal_ldlt_in_place(analysis_->structure, values_, *work_, k, threads, &entries, team_.get());
  // The threads' scratch goes with the factorisation, so that the next
  // load holds the values and the assembled system but no scratch.
  const int32_t made_for = static_cast<int32_t>(work_->per_thread.size());
  // Read before the old workspace is replaced, and carried over because the new one is built from
  // the structure and thread count alone.
  const int64_t share_work = work_->share_work;
  work_ = std::make_unique<ldlt_workspace>(analysis_->structure, made_for);
  work_->share_work = share_work;
  if (!st.ok()) {
    // The factorisation names a free unknown counted from 1; this turns it into an assembled
    // unknown, also counted from 1. With free_unknown = {0, 2, 5}, unknown 2 reads entry 1, which
    // is 2, and becomes 3.
    st.unknown = analysis_->reduction.free_unknown[static_cast<size_t>(st.unknown) - 1] + 1;
    return st;
  }
  factored_ = true;
  return {};
}

ldlt_status symmetric_solver::factor(std::span<const cplx> a, int32_t threads, const supernodal_kernels* kernels) {
  if (ldlt_status st = load(a, threads); !st.ok()) return st;
  return factor_loaded(threads, kernels);
}

ldlt_status symmetric_solver::solve(std::span<const cplx> b,
                                    std::span<cplx> z,
                                    int32_t nrhs,
                                    int32_t threads) {
  if (!factored_) return {ldlt_code::not_analysed, 0, 0};
  const symmetric_reduction& red = analysis_->reduction;
  const size_t n = static_cast<size_t>(red.n), m = static_cast<size_t>(red.m), nf = red.fixed_unknown.size();
  const size_t columns = static_cast<size_t>(nrhs);
  // nrhs is tested first, so a negative count, which turns into a huge columns, never reaches the
  // size products.
  if (nrhs < 1 || b.size() < n * columns || z.size() < n * columns) return {ldlt_code::bad_input, 0, 0};
  fixed_value_.resize(nf * columns);
  rhs_.resize(m * columns);
  y_.resize(m * columns);
  // Each buffer has its own stride: with n = 5, nf = 2 and m = 3, column 1 reads b from 5, and
  // writes fixed_value_ from 2 and rhs_ from 3. All columns of b are read before any of z is
  // written, so z may be the same storage as b.
  for (size_t r = 0; r < columns; ++r)
    reduce_rhs(red, fixed_diagonal_, coupling_, b.subspan(r * n, n), std::span(fixed_value_).subspan(r * nf, nf),
               std::span(rhs_).subspan(r * m, m));
  const supernodal_structure& sym = analysis_->structure;
  const int32_t on = sym.factor_entries < parallel_solve_entries ? 1 : threads_for(threads);
  // The solution replaces the right-hand sides in rhs_, which the expansion below reads.
  supernodal_solve(sym, values_, width_, on, nrhs, rhs_, y_, team_.get());
  for (size_t r = 0; r < columns; ++r)
    expand_solution(red, std::span(rhs_).subspan(r * m, m), std::span(fixed_value_).subspan(r * nf, nf),
                    z.subspan(r * n, n));
  return {};
}

int64_t symmetric_solver::factor_bytes() const { return bytes_of(values_); }

int64_t symmetric_solver::analysis_bytes(const symmetric_analysis& analysis) {
  const symmetric_reduction& red = analysis.reduction;
  const supernodal_structure& sym = analysis.structure;
  const free_block_placement& place = analysis.placement;
  return bytes_of(place.row) + bytes_of(place.position) + bytes_of(place.mirror) + bytes_of(place.destination) +
         bytes_of(place.block_ptr) +
         bytes_of(red.free_unknown) + bytes_of(red.free_index) + bytes_of(red.ptr) + bytes_of(red.index) +
         bytes_of(red.source) + bytes_of(red.mirror) + bytes_of(red.fixed_unknown) + bytes_of(red.fixed_diagonal) +
         bytes_of(red.fixed_offdiagonal_ptr) + bytes_of(red.fixed_offdiagonal) + bytes_of(red.coupling_row) +
         bytes_of(red.coupling_fixed) + bytes_of(red.coupling_source) + bytes_of(sym.perm) + bytes_of(sym.iperm) +
         bytes_of(sym.parent) + bytes_of(sym.column_count) + bytes_of(sym.first) + bytes_of(sym.super_of) +
         bytes_of(sym.super_parent) + bytes_of(sym.row_ptr) + bytes_of(sym.rows) + bytes_of(sym.value_ptr) +
         bytes_of(sym.destination) + bytes_of(sym.update_ptr) + bytes_of(sym.update_from) +
         bytes_of(sym.update_row);
}

// An estimate from the analysis alone, so memory can be judged before a solver is made. Its terms
// follow what allocate, the factorisation and solve hold, and must change with them.
int64_t symmetric_solver::numeric_bytes(const symmetric_analysis& analysis, int32_t threads, int32_t nrhs) {
  const symmetric_reduction& red = analysis.reduction;
  const supernodal_structure& sym = analysis.structure;
  constexpr int64_t c = sizeof(cplx);
  const std::vector<int64_t>& block_ptr = analysis.placement.block_ptr;
  int64_t most_pairs = 0;  // of a block: its entries while the block is zeroed
  // Written as J + 1 < size so that an empty block_ptr gives no pass, where size() - 1 would wrap
  // round. For {0, 3, 10, 12} the result is 7.
  for (size_t J = 0; J + 1 < block_ptr.size(); ++J) most_pairs = std::max(most_pairs, block_ptr[J + 1] - block_ptr[J]);
  // The int64_t braces widen a factor before it is multiplied, so the products are formed in 64
  // bits.
  const int64_t factor_per_thread = c * (sym.max_update + sym.max_scaled + update_pack_entries + most_pairs +
                                         int64_t{sym.max_rows} * panel_block_width + int64_t{panel_block_width} * sym.max_columns) +
                                    8 * (sym.max_scaled + int64_t{panel_block_width} * sym.max_columns) +
                                    4 * (int64_t{sym.m} + 2 * int64_t{sym.max_rows});
  const int64_t solve_per_thread = c * int64_t{sym.max_rows} * std::max(nrhs, 1);
  const int64_t per_thread = std::max(factor_per_thread, solve_per_thread);
  // One fixed value per fixed unknown, and one entry in each of rhs_ and y_ per free unknown: 2
  // fixed and 3 free make 8 values.
  const int64_t per_rhs = c * (static_cast<int64_t>(red.fixed_unknown.size()) + 2 * int64_t{red.m});
  return c * (static_cast<int64_t>(red.fixed_unknown.size() + red.coupling_source.size()) +
              sym.value_ptr[static_cast<size_t>(sym.nsuper)]) +
         4 * int64_t{sym.nsuper} + int64_t{std::max(threads, 0)} * per_thread + int64_t{std::max(nrhs, 1)} * per_rhs;
}

// Counts a shared analysis in full, so adding up solvers that share one counts it once for each.
int64_t symmetric_solver::bytes() const {
  int64_t total = bytes_of(fixed_diagonal_) + bytes_of(coupling_) + bytes_of(values_) +
                  bytes_of(fixed_value_) + bytes_of(rhs_) + bytes_of(y_);
  if (analysis_) total += analysis_bytes(*analysis_);
  if (work_) total += work_->bytes();
  return total;
}

}  // namespace cell
