/*
 * Computes workspace sizes for the factor driver, runs its symbolic phase with growing room, and
 * copies the resulting structure between workspaces. The structure fills the first integer words
 * and the values follow in complex words, four integers each. The counts are read back from the
 * row pointers, so a symbolic phase must have succeeded first.
 */
#include "core/sparse/factor_structure.hpp"

#include <algorithm>
#include <cstring>
#include <limits>

#include "core/sparse/zndrv.hpp"

#include "core/sparse/znnf_kernels.hpp"

namespace cell {

namespace {
// F: the first complex word wholly after the integer part (zndrv's layout).
int64_t first_value_word(int32_t n, factor_counts k) {
  // With n = 3, lsize = 4, usize = 5 the structure takes 17 integers, hence 5 complex words, and F
  // = (17 + 3) / 4 + 1 = 6.
  return (2 * static_cast<int64_t>(n) + 3 + k.lsize + k.usize + 2) / 4 + 1;
}
}  // namespace

factor_counts stored_counts(int32_t n, workspace& wsp) {
  const std::size_t nn = static_cast<std::size_t>(n);
  const auto rows = wsp.ints(1, 2 * nn + 2);
  return {rows[nn] - 1, rows[2 * nn + 1] - 1};
}

int64_t structure_words(int32_t n, factor_counts k) { return 2 * static_cast<int64_t>(n) + 2 + k.lsize + k.usize; }

int64_t nsp_for_symbolic(int32_t n, int64_t index_words) {
  // M >= 2 index_words, rounded up to whole complex words.
  return (2 * index_words + 4 * static_cast<int64_t>(n) + 3 + 3) / 4;
}

int64_t nsp_for_factors(int32_t n, factor_counts k, int64_t spare) {
  // umax = (nsp + 1 - 2n) - (F + lsize + n) = usize + spare.
  return k.usize + spare + first_value_word(n, k) + k.lsize + 3 * static_cast<int64_t>(n) - 1;
}

int64_t blocked_room(int32_t n) { return static_cast<int64_t>(max_block_rows) * n + 3; }

int64_t touched_value_words(int32_t n, factor_counts k, int32_t nsp) {
  const int64_t umax = (static_cast<int64_t>(nsp) + 1 - 2 * n) - (first_value_word(n, k) + k.lsize + n);
  // The lower bound 0 covers an nsp that leaves less than usize.
  const int64_t room = std::clamp<int64_t>(umax - k.usize, 0, blocked_room(n));
  return k.lsize + n + k.usize + room + 2 * static_cast<int64_t>(n);
}

std::unique_ptr<workspace> symbolic_in_grown_workspace(int32_t n, std::span<const int32_t> r,
                                                       std::span<const int32_t> ic, std::span<const int32_t> ia,
                                                       std::span<const int32_t> ja, int64_t index_words,
                                                       int32_t& nsp, int32_t& esp, int32_t& flag) {
  constexpr int64_t int32_limit = std::numeric_limits<int32_t>::max();
  // Keeps 4 nsp, at most 2 index_words + 4n + 6, within int32_t.
  const int64_t most_words = (int32_limit - 4 * static_cast<int64_t>(n) - 8) / 2;
  index_words = std::clamp<int64_t>(index_words, 1, most_words);
  for (;;) {
    nsp = static_cast<int32_t>(nsp_for_symbolic(n, index_words));
    auto wsp = std::make_unique<workspace>(nsp);
    flag = 0;
    zndrv(n, r, r, ic, ia, ja, {}, {}, {}, nsp, *wsp, esp, 5, flag);
    const int32_t q = flag == 0 ? 0 : (flag - 1) / n;
    // A returned workspace does not imply success: the caller must test flag as well.
    if (q != 3 && q != 6) return wsp;  // done, or a failure that room does not mend
    if (index_words >= most_words) {
      flag = 10 * n + 1;
      return nullptr;
    }
    // The cap gives the largest size one attempt before the loop gives up.
    index_words = std::min(2 * index_words, most_words);
  }
}

void copy_structure(int32_t n, workspace& from, workspace& to) {
  const std::size_t words = static_cast<std::size_t>(structure_words(n, stored_counts(n, from)));
  const auto src = from.ints(1, words);
  // Both workspaces must be distinct, since memcpy forbids overlap.
  const auto dst = to.start_ints(1, words);
  std::memcpy(dst.data(), src.data(), words * sizeof(int32_t));
}

}  // namespace cell
