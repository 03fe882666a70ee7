/*
 * Splits a complex-symmetric system in one-based compressed rows into fixed unknowns, whose rows
 * are zero off the diagonal and which one division solves, and the free rest, which is left to a
 * factorisation. find_symmetric_reduction makes the split and links each free entry to its mirror;
 * place_free_block needs those links to sort one entry of each mirrored pair into the factor's
 * blocks. With both results, load_free_block can take new values on the same pattern. Around a
 * solve of the free block, reduce_rhs comes first and expand_solution last, sharing the fixed
 * unknowns' values.
 */
#include "core/sparse/symmetric_reduction.hpp"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstddef>
#include <vector>

namespace cell {

namespace {

using std::size_t;

// Negative zero counts as zero and a NaN does not, so a NaN off the diagonal makes its row free in
// the split, and in a row already fixed it is reported as a change when loading.
bool is_zero(cplx v) { return v.re == 0.0 && v.im == 0.0; }
bool is_finite(cplx v) { return std::isfinite(v.re) && std::isfinite(v.im); }

// Takes a zero-based unknown and reports it one-based, as the caller's index arrays count: unknown
// 0 is reported as 1.
ldlt_status at_unknown(ldlt_code code, int32_t unknown0) { return {code, 0, unknown0 + 1}; }

// Pairs ahead of the one being loaded whose mirror entry is asked for.
constexpr size_t load_prefetch_pairs = 32;

}  // namespace

// Rows are classified first, because the free block and the couplings can only be numbered once
// every unknown is known to be fixed or free. An error returns at once with red partly filled, so
// red is usable only after success.
ldlt_status find_symmetric_reduction(int32_t n,
                                     std::span<const int32_t> ia,
                                     std::span<const int32_t> ja,
                                     std::span<const cplx> a,
                                     symmetric_reduction& red) {
  red = symmetric_reduction{};
  if (n < 1 || ia.size() < static_cast<size_t>(n) + 1 || ia[0] != 1) return {ldlt_code::bad_input, 0, 0};
  const int64_t nnz = int64_t{ia[static_cast<size_t>(n)]} - 1;
  // Every row must store its diagonal, so fewer than n entries cannot be a valid matrix.
  if (nnz < n || ja.size() < static_cast<size_t>(nnz) || a.size() < static_cast<size_t>(nnz))
    return {ldlt_code::bad_input, 0, 0};
  red.n = n;
  red.free_index.assign(static_cast<size_t>(n), -1);
  red.fixed_offdiagonal_ptr.assign(1, 0);

  // Rows: sorted, in range, with a diagonal; fixed when every stored
  // off-diagonal value is exactly zero.
  std::vector<int64_t> diagonal(static_cast<size_t>(n), -1);
  for (int32_t i = 0; i < n; ++i) {
    const int64_t beg = ia[static_cast<size_t>(i)] - 1, end = ia[static_cast<size_t>(i) + 1] - 1;
    // Since the first row starts at 0 and no row may end before it begins, this also keeps every
    // later row's start inside ja and a.
    if (end < beg || end > nnz) return at_unknown(ldlt_code::bad_input, i);
    bool fixed = true;
    for (int64_t p = beg; p < end; ++p) {
      const int32_t c = ja[static_cast<size_t>(p)] - 1;
      // Strictly ascending columns rule out duplicates too: columns 1, 3, 3 fail at the third
      // entry. The binary search for mirrors relies on this order.
      if (c < 0 || c >= n || (p > beg && c <= ja[static_cast<size_t>(p) - 1] - 1))
        return at_unknown(ldlt_code::bad_input, i);
      // The diagonal's value plays no part in the choice, so a row storing only its diagonal is
      // fixed even if that value is zero; load_free_block refuses the zero later.
      if (c == i)
        diagonal[static_cast<size_t>(i)] = p;
      else if (!is_zero(a[static_cast<size_t>(p)]))
        fixed = false;
    }
    if (diagonal[static_cast<size_t>(i)] < 0) return at_unknown(ldlt_code::bad_input, i);
    if (fixed) {
      red.fixed_unknown.push_back(i);
      red.fixed_diagonal.push_back(diagonal[static_cast<size_t>(i)]);
      // The positions of the zeros are kept so that loading can check that they are still zero.
      for (int64_t p = beg; p < end; ++p)
        if (ja[static_cast<size_t>(p)] - 1 != i) red.fixed_offdiagonal.push_back(p);
      red.fixed_offdiagonal_ptr.push_back(static_cast<int64_t>(red.fixed_offdiagonal.size()));
    } else {
      red.free_index[static_cast<size_t>(i)] = red.m++;
      red.free_unknown.push_back(i);
    }
  }

  // fixed_number[i]: index of unknown i in fixed_unknown.
  std::vector<int32_t> fixed_number(static_cast<size_t>(n), -1);
  for (size_t f = 0; f < red.fixed_unknown.size(); ++f)
    fixed_number[static_cast<size_t>(red.fixed_unknown[f])] = static_cast<int32_t>(f);

  // The free block row by row; free columns keep their ascending order since
  // free numbering is monotone in the assembled one.
  red.ptr.assign(static_cast<size_t>(red.m) + 1, 0);
  for (int32_t k = 0; k < red.m; ++k) {
    const int32_t i = red.free_unknown[static_cast<size_t>(k)];
    for (int64_t p = ia[static_cast<size_t>(i)] - 1; p < ia[static_cast<size_t>(i) + 1] - 1; ++p) {
      const int32_t c = ja[static_cast<size_t>(p)] - 1;
      const int32_t l = red.free_index[static_cast<size_t>(c)];
      if (l >= 0) {
        red.index.push_back(l);
        red.source.push_back(p);
      } else {
        // A free row's entry in a fixed column moves to the right-hand side once that unknown is
        // known. No mirror is looked up for it, so the pattern need be symmetric only within the
        // free block.
        red.coupling_row.push_back(k);
        red.coupling_fixed.push_back(fixed_number[static_cast<size_t>(c)]);
        red.coupling_source.push_back(p);
      }
    }
    red.ptr[static_cast<size_t>(k) + 1] = static_cast<int64_t>(red.index.size());
  }

  // Mirrors: (l, k) by binary search in row l.
  red.mirror.resize(red.index.size());
  for (int32_t k = 0; k < red.m; ++k) {
    // For example, if row 0 holds columns 0, 2 and row 2 holds 0, 2, with row 1 holding only 1,
    // the entries are numbered 0 to 4; entry 1, which is (0, 2), gets mirror 3, which is (2, 0). A
    // diagonal entry is its own mirror.
    for (int64_t e = red.ptr[static_cast<size_t>(k)]; e < red.ptr[static_cast<size_t>(k) + 1]; ++e) {
      const int32_t l = red.index[static_cast<size_t>(e)];
      const auto beg = red.index.begin() + red.ptr[static_cast<size_t>(l)];
      const auto end = red.index.begin() + red.ptr[static_cast<size_t>(l) + 1];
      const auto at = std::lower_bound(beg, end, k);
      if (at == end || *at != k) return at_unknown(ldlt_code::unsymmetric_pattern, red.free_unknown[static_cast<size_t>(k)]);
      red.mirror[static_cast<size_t>(e)] = at - red.index.begin();
    }
  }
  return {};
}

// A counting sort by block, then a comparison sort inside each block. The steps and block numbers
// are used directly as indices, so step_of must stay below m and block_of_step below the number of
// blocks.
ldlt_status place_free_block(const symmetric_reduction& red,
                             std::span<const int64_t> destination,
                             std::span<const int64_t> value_ptr,
                             std::span<const int32_t> step_of,
                             std::span<const int32_t> block_of_step,
                             free_block_placement& out) {
  out = free_block_placement{};
  // An empty value_ptr is refused before the block count is taken as its size less one, which
  // would wrap around.
  if (destination.size() != red.index.size() || red.source.size() != red.index.size() ||
      red.mirror.size() != red.index.size() || value_ptr.empty() || step_of.size() != static_cast<size_t>(red.m) ||
      block_of_step.size() != static_cast<size_t>(red.m))
    return {ldlt_code::bad_input, 0, 0};
  // Pair (k, l) lands in the column of the earlier step of k and l, so in
  // that step's block. The pairs are counted into their blocks, laid out
  // block after block (each block's in the order of the rows), then sorted
  // by their places within each block.
  const size_t blocks = value_ptr.size() - 1;
  // With k at step 5 and l at step 2, the pair belongs to the block that holds step 2.
  const auto block_of = [&](int32_t k, int32_t l) {
    return static_cast<size_t>(block_of_step[static_cast<size_t>(
        std::min(step_of[static_cast<size_t>(k)], step_of[static_cast<size_t>(l)]))]);
  };
  out.block_ptr.assign(blocks + 1, 0);
  // Counts go one slot further on so that the running sum turns them into starts: counts 2, 0, 3
  // become 0, 2, 2, 5, and the empty block has equal bounds.
  for (int32_t k = 0; k < red.m; ++k)
    for (int64_t e = red.ptr[static_cast<size_t>(k)]; e < red.ptr[static_cast<size_t>(k) + 1]; ++e)
      if (const int32_t l = red.index[static_cast<size_t>(e)]; l >= k) ++out.block_ptr[block_of(k, l) + 1];
  for (size_t J = 0; J < blocks; ++J) out.block_ptr[J + 1] += out.block_ptr[J];
  const size_t pairs = static_cast<size_t>(out.block_ptr[blocks]);
  out.row.resize(pairs);
  out.position.resize(pairs);
  out.mirror.resize(pairs);
  out.destination.resize(pairs);
  std::vector<int64_t> next(out.block_ptr.begin(), out.block_ptr.end() - 1);
  for (int32_t k = 0; k < red.m; ++k) {
    for (int64_t e = red.ptr[static_cast<size_t>(k)]; e < red.ptr[static_cast<size_t>(k) + 1]; ++e) {
      const int32_t l = red.index[static_cast<size_t>(e)];
      if (l < k) continue;
      const int64_t f = red.mirror[static_cast<size_t>(e)];
      // Only one entry of a pair needs a destination; a negative one on this side means the
      // mirror's is taken.
      const int64_t to = destination[static_cast<size_t>(e)] >= 0 ? destination[static_cast<size_t>(e)]
                                                                   : destination[static_cast<size_t>(f)];
      const size_t J = block_of(k, l);
      // Each block owns the half-open range from value_ptr[J] to value_ptr[J + 1], and a place
      // outside it means that the destinations and the block layout disagree.
      if (to < value_ptr[J] || to >= value_ptr[J + 1]) return at_unknown(ldlt_code::bad_input, red.free_unknown[static_cast<size_t>(k)]);
      const size_t q = static_cast<size_t>(next[J]++);
      out.row[q] = k;
      // Narrowing loses nothing, since the positions lie below nnz, which was itself read from a
      // 32-bit entry of ia.
      out.position[q] = static_cast<int32_t>(red.source[static_cast<size_t>(e)]);
      out.mirror[q] = static_cast<int32_t>(red.source[static_cast<size_t>(f)]);
      out.destination[q] = to;
    }
  }
  // Within each block by place, through a copy of the block's pairs.
  struct pair {
    int64_t to;
    int32_t row, position, mirror;
  };
  std::vector<pair> block;
  for (size_t J = 0; J < blocks; ++J) {
    const size_t b = static_cast<size_t>(out.block_ptr[J]), n = static_cast<size_t>(out.block_ptr[J + 1]) - b;
    block.resize(n);
    for (size_t i = 0; i < n; ++i) block[i] = {out.destination[b + i], out.row[b + i], out.position[b + i], out.mirror[b + i]};
    std::sort(block.begin(), block.end(), [](const pair& x, const pair& y) { return x.to < y.to; });
    for (size_t i = 0; i < n; ++i) {
      // After sorting, two pairs sent to one place are neighbours, so this comparison finds them.
      // Ties are refused, so the unstable sort cannot affect a successful result.
      if (i > 0 && block[i].to == block[i - 1].to)
        return at_unknown(ldlt_code::bad_input, red.free_unknown[static_cast<size_t>(std::min(block[i].row, block[i - 1].row))]);
      out.destination[b + i] = block[i].to;
      out.row[b + i] = block[i].row;
      out.position[b + i] = block[i].position;
      out.mirror[b + i] = block[i].mirror;
    }
  }
  return {};
}

// The split is not made again: a free row whose off-diagonal values have become zero stays free,
// while a fixed row that has gained a nonzero is an error. When an unsymmetric value is reported,
// fixed_diagonal and values have already been written to, but coupling has not.
ldlt_status load_free_block(const symmetric_reduction& red,
                            const free_block_placement& place,
                            std::span<const cplx> a,
                            std::span<cplx> values,
                            std::span<cplx> fixed_diagonal,
                            std::span<cplx> coupling,
                            int32_t threads,
                            thread_team* team) {
  for (size_t f = 0; f < red.fixed_unknown.size(); ++f)
    for (int64_t q = red.fixed_offdiagonal_ptr[f]; q < red.fixed_offdiagonal_ptr[f + 1]; ++q)
      if (!is_zero(a[static_cast<size_t>(red.fixed_offdiagonal[static_cast<size_t>(q)])]))
        return at_unknown(ldlt_code::fixed_row_changed, red.fixed_unknown[f]);
  for (size_t f = 0; f < red.fixed_unknown.size(); ++f) {
    // These diagonals are the divisors in reduce_rhs, so a zero or non-finite one is stopped here.
    const cplx d = a[static_cast<size_t>(red.fixed_diagonal[f])];
    if (!is_finite(d)) return at_unknown(ldlt_code::nonfinite_pivot, red.fixed_unknown[f]);
    if (is_zero(d)) return at_unknown(ldlt_code::zero_pivot, red.fixed_unknown[f]);
    fixed_diagonal[f] = d;
  }
  // The pairs in ranges of about equal size; each range notes the lowest
  // row with an unsymmetric pair, and the lowest of those is the one
  // reported, whichever range met it.
  const size_t pairs = place.position.size();
  // The upper bound is kept at one or more even without free rows, as clamp needs its bounds in
  // order.
  const int32_t workers = std::clamp<int32_t>(threads, 1, std::max<int32_t>(red.m, 1));
  std::vector<int32_t> first_unsymmetric(static_cast<size_t>(workers), red.m);
  run_on_threads(team, workers, [&](int32_t w) {
    // Ten pairs over four workers give the bounds 0, 2, 5, 7, 10: no gap, no overlap, and sizes
    // differing by at most one.
    const size_t q0 = pairs * static_cast<size_t>(w) / static_cast<size_t>(workers);
    const size_t q1 = pairs * static_cast<size_t>(w + 1) / static_cast<size_t>(workers);
    int32_t lowest = red.m;
    // The block of pair q0 (blocks have at least a pair each, their first diagonal's).
    size_t J = static_cast<size_t>(std::upper_bound(place.block_ptr.begin(), place.block_ptr.end(),
                                                    static_cast<int64_t>(q0)) -
                                   place.block_ptr.begin()) - 1;
    for (size_t q = q0; q < q1; ++q) {
      // The mirror entries lie all over the assembled values: asked for a
      // few pairs ahead, their cache misses overlap.
      if (q + load_prefetch_pairs < q1)
        __builtin_prefetch(&a[static_cast<size_t>(place.mirror[q + load_prefetch_pairs])]);
      while (static_cast<int64_t>(q) >= place.block_ptr[J + 1]) ++J;
      const cplx v = a[static_cast<size_t>(place.position[q])];
      const cplx u = a[static_cast<size_t>(place.mirror[q])];
      // Bits, not values: +0 facing -0 is a difference, a NaN facing the same NaN is not.
      if (std::bit_cast<uint64_t>(v.re) != std::bit_cast<uint64_t>(u.re) ||
          std::bit_cast<uint64_t>(v.im) != std::bit_cast<uint64_t>(u.im))
        lowest = std::min(lowest, place.row[q]);
      const int64_t first = place.block_ptr[J];
      values[static_cast<size_t>(place.destination[static_cast<size_t>(first)] + (static_cast<int64_t>(q) - first))] = v;
    }
    // Each worker writes only its own slot, and m, which is no valid row, stands for no difference
    // found.
    first_unsymmetric[static_cast<size_t>(w)] = lowest;
  });
  if (const int32_t k = *std::min_element(first_unsymmetric.begin(), first_unsymmetric.end()); k < red.m)
    return at_unknown(ldlt_code::unsymmetric_value, red.free_unknown[static_cast<size_t>(k)]);
  for (size_t c = 0; c < red.coupling_source.size(); ++c) coupling[c] = a[static_cast<size_t>(red.coupling_source[c])];
  return {};
}

// A fixed row reads d x = b, so its unknown needs no other. All of them are found before the
// couplings use them: with b = 6 and d = 3 the fixed value is 2, and a free row with right-hand
// side 10 and coupling 2 is left with 10 - 2 * 2 = 6.
void reduce_rhs(const symmetric_reduction& red,
                std::span<const cplx> fixed_diagonal,
                std::span<const cplx> coupling,
                std::span<const cplx> b,
                std::span<cplx> fixed_value,
                std::span<cplx> free_rhs) {
  for (size_t f = 0; f < red.fixed_unknown.size(); ++f)
    fixed_value[f] = div(b[static_cast<size_t>(red.fixed_unknown[f])], fixed_diagonal[f]);
  for (int32_t k = 0; k < red.m; ++k) free_rhs[static_cast<size_t>(k)] = b[static_cast<size_t>(red.free_unknown[static_cast<size_t>(k)])];
  for (size_t c = 0; c < red.coupling_row.size(); ++c) {
    cplx& r = free_rhs[static_cast<size_t>(red.coupling_row[c])];
    r = r - coupling[c] * fixed_value[static_cast<size_t>(red.coupling_fixed[c])];
  }
}

// Every unknown is in exactly one of the two lists, so each entry of z is written once.
// fixed_value must come from reduce_rhs for the same right-hand side as free_x.
void expand_solution(const symmetric_reduction& red,
                     std::span<const cplx> free_x,
                     std::span<const cplx> fixed_value,
                     std::span<cplx> z) {
  for (int32_t k = 0; k < red.m; ++k) z[static_cast<size_t>(red.free_unknown[static_cast<size_t>(k)])] = free_x[static_cast<size_t>(k)];
  for (size_t f = 0; f < red.fixed_unknown.size(); ++f) z[static_cast<size_t>(red.fixed_unknown[f])] = fixed_value[f];
}

}  // namespace cell
