#include "core/sparse/supernodal_analysis.hpp"

#include <algorithm>
#include <cstddef>

namespace cell {

namespace {
using std::size_t;
inline size_t z(int64_t k) { return static_cast<size_t>(k); }
}  // namespace

void elimination_tree(int32_t m,
                      std::span<const int64_t> ptr,
                      std::span<const int32_t> index,
                      std::span<const int32_t> perm,
                      std::span<const int32_t> iperm,
                      std::span<int32_t> parent,
                      std::span<int32_t> ancestor) {
  // Invariant before step k: parent holds the tree of steps 0 .. k - 1, and
  // following ancestor from any of them leads to the root of its subtree
  // (ancestor -1 at a root) through links that only skip nodes of that path.
  for (int32_t k = 0; k < m; ++k) {
    parent[z(k)] = -1;
    ancestor[z(k)] = -1;
    const int32_t row = perm[z(k)];
    for (int64_t e = ptr[z(row)]; e < ptr[z(row) + 1]; ++e) {
      int32_t r = iperm[z(index[z(e)])];
      if (r >= k) continue;
      // L(k, r) != 0: k is an ancestor of r; the root of r's subtree gets k as parent.
      while (ancestor[z(r)] != -1 && ancestor[z(r)] != k) {
        const int32_t up = ancestor[z(r)];
        ancestor[z(r)] = k;
        r = up;
      }
      if (ancestor[z(r)] == -1) {
        ancestor[z(r)] = k;
        parent[z(r)] = k;
      }
    }
  }
}

void tree_postorder(int32_t m,
                    std::span<const int32_t> parent,
                    std::span<int32_t> post,
                    std::span<int32_t> head,
                    std::span<int32_t> next,
                    std::span<int32_t> stack) {
  std::fill(head.begin(), head.begin() + m, -1);
  // Children lists, ascending: pushed from the highest node down.
  for (int32_t j = m - 1; j >= 0; --j) {
    const int32_t p = parent[z(j)];
    if (p < 0) continue;
    next[z(j)] = head[z(p)];
    head[z(p)] = j;
  }
  int32_t k = 0;
  for (int32_t root = 0; root < m; ++root) {
    if (parent[z(root)] != -1) continue;
    int32_t top = 0;
    stack[0] = root;
    while (top >= 0) {
      const int32_t p = stack[z(top)];
      const int32_t child = head[z(p)];
      if (child == -1) {
        post[z(k++)] = p;
        --top;
      } else {
        head[z(p)] = next[z(child)];
        stack[z(++top)] = child;
      }
    }
  }
}

void column_counts(int32_t m,
                   std::span<const int64_t> ptr,
                   std::span<const int32_t> index,
                   std::span<const int32_t> perm,
                   std::span<const int32_t> iperm,
                   std::span<const int32_t> parent,
                   std::span<int32_t> counts,
                   std::span<int32_t> mark) {
  std::fill(counts.begin(), counts.begin() + m, 0);
  std::fill(mark.begin(), mark.begin() + m, -1);
  for (int32_t i = 0; i < m; ++i) {
    counts[z(i)] = 1;
    mark[z(i)] = i;
    const int32_t row = perm[z(i)];
    for (int64_t e = ptr[z(row)]; e < ptr[z(row) + 1]; ++e) {
      // The path from j up to i (an ancestor of j) lies in row i of L.
      for (int32_t j = iperm[z(index[z(e)])]; j < i && mark[z(j)] != i; j = parent[z(j)]) {
        ++counts[z(j)];
        mark[z(j)] = i;
      }
    }
  }
}

namespace {

// Entries of a dense supernode block of nc columns and nr rows: its lower
// trapezoid, diagonal included.
int64_t block_entries(int64_t nc, int64_t nr) { return nc * (nc + 1) / 2 + (nr - nc) * nc; }

bool joins(const supernode_relaxation& r, int64_t columns, double zero_share) {
  if (columns <= r.small_columns) return zero_share <= r.small_zeros;
  if (columns <= r.medium_columns) return zero_share <= r.medium_zeros;
  return zero_share <= r.large_zeros;
}

// Joins the fundamental supernodes s.first (in the postorder s.perm of the
// tree s.parent, column counts s.column_count) under the rules of r, then
// renumbers the columns so that every joined supernode is contiguous:
// s.perm, s.iperm and s.first change, and the tree and the column counts
// must be made again. Returns false, with nothing changed, when nothing
// joins. a, b, c, d (m each) are scratch.
bool relax_supernodes(int32_t m, const supernode_relaxation& r, supernodal_structure& s, std::vector<int32_t>& a,
                      std::vector<int32_t>& b, std::vector<int32_t>& c, std::vector<int32_t>& d) {
  const int32_t nf = static_cast<int32_t>(s.first.size()) - 1;
  if (nf < 2) return false;
  // Each fundamental supernode's parent, and of the block it heads: its
  // columns and the entries the fill needs in it (a fundamental block needs
  // all of its own). The rows below a block are those below its head.
  std::vector<int32_t> fparent(z(nf)), columns(z(nf)), below(z(nf));
  std::vector<int64_t> needed(z(nf));
  std::vector<int32_t>& of = a;  // the fundamental supernode of each column
  int64_t fill = 0;
  for (int32_t t = 0; t < nf; ++t) {
    for (int32_t k = s.first[z(t)]; k < s.first[z(t) + 1]; ++k) of[z(k)] = t;
    columns[z(t)] = s.first[z(t) + 1] - s.first[z(t)];
    below[z(t)] = s.column_count[z(s.first[z(t)])] - columns[z(t)];
    needed[z(t)] = block_entries(columns[z(t)], columns[z(t)] + below[z(t)]);
    fill += needed[z(t)];
  }
  for (int32_t t = 0; t < nf; ++t) {
    const int32_t p = s.parent[z(s.first[z(t) + 1] - 1)];
    fparent[z(t)] = p < 0 ? -1 : of[z(p)];
  }
  // Bottom-up: when p's turn comes, its children's blocks are final. A child
  // joins p's block as it stands (with the children that joined before).
  std::vector<int32_t>& head = b;
  std::vector<int32_t>& next = c;
  std::fill(head.begin(), head.begin() + nf, -1);
  for (int32_t t = nf - 1; t >= 0; --t)
    if (fparent[z(t)] >= 0) {
      next[z(t)] = head[z(fparent[z(t)])];
      head[z(fparent[z(t)])] = t;
    }
  // The joins under r's shares of zeros times `scale` (a negative share,
  // which joins nothing, stays as it is): the zeros they add.
  std::vector<char> joined(z(nf), 0);
  std::vector<int32_t> joined_columns(z(nf));
  std::vector<int64_t> joined_needed(z(nf));
  const auto plan = [&](double scale) {
    supernode_relaxation scaled = r;
    for (double* share : {&scaled.small_zeros, &scaled.medium_zeros, &scaled.large_zeros})
      if (*share > 0.0) *share *= scale;
    std::copy(columns.begin(), columns.end(), joined_columns.begin());
    std::copy(needed.begin(), needed.end(), joined_needed.begin());
    std::fill(joined.begin(), joined.end(), 0);
    int64_t zeros = 0;
    for (int32_t p = 0; p < nf; ++p)
      for (int32_t ch = head[z(p)]; ch != -1; ch = next[z(ch)]) {
        const int64_t nc = joined_columns[z(ch)] + joined_columns[z(p)];
        const int64_t held = block_entries(nc, nc + below[z(p)]);
        const int64_t need = joined_needed[z(ch)] + joined_needed[z(p)];
        if (!joins(scaled, nc, static_cast<double>(held - need) / static_cast<double>(held))) continue;
        zeros += held - block_entries(joined_columns[z(ch)], joined_columns[z(ch)] + below[z(ch)]) -
                 block_entries(joined_columns[z(p)], joined_columns[z(p)] + below[z(p)]);
        joined_columns[z(p)] = static_cast<int32_t>(nc);
        joined_needed[z(p)] = need;
        joined[z(ch)] = 1;
      }
    return zeros;
  };
  // When the rules' joins hold more zeros than the budget, their shares are
  // scaled down together (bisection on the scale; scale 0 adds no zero),
  // so that the joins spread over the whole tree instead of the first
  // subtrees of the postorder taking the budget and the rest none.
  const double budget = r.zero_budget * static_cast<double>(fill);
  if (static_cast<double>(plan(1.0)) > budget) {
    double fits = 0.0, fails = 1.0;
    for (int i = 0; i < 24; ++i) {
      const double scale = 0.5 * (fits + fails);
      (static_cast<double>(plan(scale)) <= budget ? fits : fails) = scale;
    }
    plan(fits);
  }
  const bool any = std::find(joined.begin(), joined.end(), char{1}) != joined.end();
  if (!any) return false;

  // The block of every fundamental supernode: its own, or the one its parent
  // is in (parents come later, so from the top down).
  std::vector<int32_t>& block_of = d;
  for (int32_t t = nf - 1; t >= 0; --t) block_of[z(t)] = joined[z(t)] ? block_of[z(fparent[z(t)])] : t;
  // The blocks' tree, numbered by their heads ascending, and its postorder.
  std::vector<int32_t> number(z(nf), -1);
  int32_t nb = 0;
  for (int32_t t = 0; t < nf; ++t)
    if (!joined[z(t)]) number[z(t)] = nb++;
  std::vector<int32_t> bparent(z(nb)), post(z(nb)), bhead(z(nb)), bnext(z(nb)), stack(z(nb));
  for (int32_t t = 0; t < nf; ++t)
    if (!joined[z(t)]) bparent[z(number[z(t)])] = fparent[z(t)] < 0 ? -1 : number[z(block_of[z(fparent[z(t)])])];
  tree_postorder(nb, bparent, post, bhead, bnext, stack);
  // Each block's members ascending (a counting sort by block), then the
  // columns block by block in the postorder, each block's members' columns
  // ascending: children's blocks come before their parent's, and inside a
  // block every member's descendants in it before the member.
  std::vector<int32_t> member_ptr(z(nb) + 1, 0), members(z(nf));
  for (int32_t t = 0; t < nf; ++t) ++member_ptr[z(number[z(block_of[z(t)])]) + 1];
  for (int32_t g = 0; g < nb; ++g) member_ptr[z(g) + 1] += member_ptr[z(g)];
  {
    std::vector<int32_t> at(member_ptr.begin(), member_ptr.end() - 1);
    for (int32_t t = 0; t < nf; ++t) members[z(at[z(number[z(block_of[z(t)])])]++)] = t;
  }
  std::vector<int32_t> perm(z(m));
  std::vector<int32_t> first(1, 0);
  int32_t k = 0;
  for (int32_t q = 0; q < nb; ++q) {
    const int32_t g = post[z(q)];
    for (int32_t e = member_ptr[z(g)]; e < member_ptr[z(g) + 1]; ++e) {
      const int32_t t = members[z(e)];
      for (int32_t col = s.first[z(t)]; col < s.first[z(t) + 1]; ++col) perm[z(k++)] = s.perm[z(col)];
    }
    first.push_back(k);
  }
  s.perm = std::move(perm);
  for (int32_t i = 0; i < m; ++i) s.iperm[z(s.perm[z(i)])] = i;
  s.first = std::move(first);
  return true;
}

}  // namespace

ldlt_status analyse_supernodes(int32_t m,
                               std::span<const int64_t> ptr,
                               std::span<const int32_t> index,
                               std::span<const int32_t> order,
                               supernodal_structure& s,
                               const supernode_relaxation& relaxation) {
  s = supernodal_structure{};
  s.m = m;
  std::vector<int32_t> w1(z(m)), w2(z(m)), w3(z(m)), w4(z(m));
  // The given order and its inverse.
  std::vector<int32_t> iorder(z(m), -1);
  for (int32_t k = 0; k < m; ++k) {
    const int32_t u = order[z(k)];
    if (u < 0 || u >= m || iorder[z(u)] != -1) return {ldlt_code::bad_input, 0, 0};
    iorder[z(u)] = k;
  }
  // Its tree's postorder: the same fill, subtrees contiguous.
  elimination_tree(m, ptr, index, order, iorder, w1, w2);
  {
    std::vector<int32_t> stack(z(m));
    tree_postorder(m, w1, w4, w2, w3, stack);
  }
  s.perm.resize(z(m));
  s.iperm.resize(z(m));
  for (int32_t k = 0; k < m; ++k) s.perm[z(k)] = order[z(w4[z(k)])];
  for (int32_t k = 0; k < m; ++k) s.iperm[z(s.perm[z(k)])] = k;
  s.parent.resize(z(m));
  s.column_count.resize(z(m));
  elimination_tree(m, ptr, index, s.perm, s.iperm, s.parent, w1);
  column_counts(m, ptr, index, s.perm, s.iperm, s.parent, s.column_count, w1);

  // Fundamental supernodes: column k joins k - 1 when it is k - 1's parent
  // and only child, with one entry fewer (the structures then nest).
  {
    std::vector<int32_t>& children = w2;
    std::fill(children.begin(), children.end(), 0);
    for (int32_t k = 0; k < m; ++k)
      if (s.parent[z(k)] >= 0) ++children[z(s.parent[z(k)])];
    s.first.push_back(0);
    for (int32_t k = 1; k < m; ++k) {
      const bool joins = s.parent[z(k) - 1] == k && children[z(k)] == 1 &&
                         s.column_count[z(k) - 1] == s.column_count[z(k)] + 1;
      if (!joins) s.first.push_back(k);
    }
    if (m > 0) s.first.push_back(m);
  }
  // Then relaxed; a new postorder of the same tree, so the tree and the
  // column counts are made again in it.
  if (relax_supernodes(m, relaxation, s, w1, w2, w3, w4)) {
    elimination_tree(m, ptr, index, s.perm, s.iperm, s.parent, w1);
    column_counts(m, ptr, index, s.perm, s.iperm, s.parent, s.column_count, w1);
  }
  s.nsuper = static_cast<int32_t>(s.first.size()) - 1;
  if (s.nsuper < 0) s.nsuper = 0;
  const auto ns = z(s.nsuper);
  s.super_of.resize(z(m));
  for (size_t t = 0; t < ns; ++t)
    for (int32_t k = s.first[t]; k < s.first[t + 1]; ++k) s.super_of[z(k)] = static_cast<int32_t>(t);
  s.super_parent.resize(ns);
  for (size_t t = 0; t < ns; ++t) {
    const int32_t p = s.parent[z(s.first[t + 1] - 1)];
    s.super_parent[t] = p < 0 ? -1 : s.super_of[z(p)];
  }

  // Rows of each supernode: its columns, the pattern's entries below them and
  // the rows its child supernodes send up. Children come first in a
  // postorder, so theirs are known.
  std::vector<int32_t> child_head(ns, -1), child_next(ns, -1);
  for (size_t t = ns; t-- > 0;) {
    const int32_t p = s.super_parent[t];
    if (p < 0) continue;
    child_next[t] = child_head[z(p)];
    child_head[z(p)] = static_cast<int32_t>(t);
  }
  std::vector<int32_t>& mark = w1;
  std::fill(mark.begin(), mark.end(), -1);
  s.row_ptr.assign(1, 0);
  for (size_t t = 0; t < ns; ++t) {
    const int32_t f = s.first[t], l = s.first[t + 1];
    const int32_t tag = static_cast<int32_t>(t);
    for (int32_t k = f; k < l; ++k) {
      s.rows.push_back(k);
      mark[z(k)] = tag;
    }
    const size_t below = s.rows.size();
    for (int32_t k = f; k < l; ++k) {
      const int32_t row = s.perm[z(k)];
      for (int64_t e = ptr[z(row)]; e < ptr[z(row) + 1]; ++e) {
        const int32_t i = s.iperm[z(index[z(e)])];
        if (i >= l && mark[z(i)] != tag) {
          mark[z(i)] = tag;
          s.rows.push_back(i);
        }
      }
    }
    for (int32_t c = child_head[t]; c != -1; c = child_next[z(c)]) {
      const int64_t own = s.first[z(c) + 1] - s.first[z(c)];
      for (int64_t q = s.row_ptr[z(c)] + own; q < s.row_ptr[z(c) + 1]; ++q) {
        const int32_t i = s.rows[z(q)];
        if (i >= l && mark[z(i)] != tag) {
          mark[z(i)] = tag;
          s.rows.push_back(i);
        }
      }
    }
    std::sort(s.rows.begin() + static_cast<std::ptrdiff_t>(below), s.rows.end());
    s.row_ptr.push_back(static_cast<int64_t>(s.rows.size()));
  }

  // Values, figures and the scratch of the numeric factorisation.
  s.value_ptr.assign(1, 0);
  for (size_t t = 0; t < ns; ++t) {
    const int64_t nc = s.first[t + 1] - s.first[t], nr = s.row_ptr[t + 1] - s.row_ptr[t];
    s.value_ptr.push_back(s.value_ptr.back() + nr * nc);
    s.factor_entries += block_entries(nc, nr);
    for (int64_t k = 0; k < nc; ++k) {
      const double below = static_cast<double>(nr - k - 1);
      s.block_multiply_adds += below * (below + 1.0) / 2.0;
    }
    s.max_rows = std::max(s.max_rows, static_cast<int32_t>(nr));
    s.max_columns = std::max(s.max_columns, static_cast<int32_t>(nc));
    // The updates this supernode sends: one per ancestor supernode holding
    // some of its rows below its columns, to the rows from there down.
    for (int64_t p = nc; p < nr;) {
      const int32_t target = s.super_of[z(s.rows[z(s.row_ptr[t] + p)])];
      int64_t p2 = p;
      while (p2 < nr && s.rows[z(s.row_ptr[t] + p2)] < s.first[z(target) + 1]) ++p2;
      s.max_update = std::max(s.max_update, (nr - p) * (p2 - p));
      s.max_scaled = std::max(s.max_scaled, nc * (p2 - p));
      p = p2;
    }
  }
  // Who updates whom: each supernode's targets in ascending order of the
  // target, gathered by target (a counting sort, so each target's senders
  // stay ascending).
  s.update_ptr.assign(ns + 1, 0);
  const auto for_each_update = [&](auto&& emit) {
    for (size_t t = 0; t < ns; ++t) {
      const int64_t nc = s.first[t + 1] - s.first[t], nr = s.row_ptr[t + 1] - s.row_ptr[t];
      for (int64_t p = nc; p < nr;) {
        const int32_t target = s.super_of[z(s.rows[z(s.row_ptr[t] + p)])];
        emit(target, static_cast<int32_t>(t), p);
        while (p < nr && s.rows[z(s.row_ptr[t] + p)] < s.first[z(target) + 1]) ++p;
      }
    }
  };
  for_each_update([&](int32_t target, int32_t, int64_t) { ++s.update_ptr[z(target) + 1]; });
  for (size_t t = 0; t < ns; ++t) s.update_ptr[t + 1] += s.update_ptr[t];
  s.update_from.resize(z(s.update_ptr[ns]));
  s.update_row.resize(z(s.update_ptr[ns]));
  {
    std::vector<int64_t> fill(s.update_ptr.begin(), s.update_ptr.end() - 1);
    for_each_update([&](int32_t target, int32_t from, int64_t p) {
      const int64_t u = fill[z(target)]++;
      s.update_from[z(u)] = from;
      s.update_row[z(u)] = static_cast<int32_t>(p);
    });
  }
  for (int32_t k = 0; k < m; ++k) {
    const double c = s.column_count[z(k)];
    s.multiply_adds += c * (c - 1.0) / 2.0;
    s.fill_entries += s.column_count[z(k)];
  }

  // Destinations of the pattern's entries.
  s.destination.assign(z(ptr[z(m)]), -1);
  std::vector<int32_t>& local = w1;
  for (size_t t = 0; t < ns; ++t) {
    const int64_t nr = s.row_ptr[t + 1] - s.row_ptr[t];
    for (int64_t q = 0; q < nr; ++q) local[z(s.rows[z(s.row_ptr[t] + q)])] = static_cast<int32_t>(q);
    for (int32_t k = s.first[t]; k < s.first[t + 1]; ++k) {
      const int32_t row = s.perm[z(k)];
      for (int64_t e = ptr[z(row)]; e < ptr[z(row) + 1]; ++e) {
        const int32_t i = s.iperm[z(index[z(e)])];
        if (i >= k) s.destination[z(e)] = s.value_ptr[t] + (k - s.first[t]) * nr + local[z(i)];
      }
    }
  }
  return {};
}

}  // namespace cell
