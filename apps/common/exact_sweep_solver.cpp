#include "apps/common/exact_sweep_solver.hpp"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <limits>
#include <vector>

#include "apps/common/exit_codes.hpp"
#include "apps/common/memory_stop.hpp"
#include "core/common/capacities.hpp"
#include "core/sparse/factor_options.hpp"
#include "core/sparse/factor_structure.hpp"
#include "core/sparse/workspace.hpp"
#include "core/sparse/zndrv.hpp"
#include "core/sparse/zodrv.hpp"

namespace cell {

namespace {

constexpr int64_t int32_limit = std::numeric_limits<int32_t>::max();

// The ordering and the symbolic phase of the run, shared by every worker.
class exact_analysis final : public run_solver {
 public:
  int32_t n = 0, nsp = 0;
  std::vector<int32_t> c, ic;
  std::unique_ptr<workspace> primary;  // holds the structure; worker 0 factors in it
  solver_outcome outcome;
  factor_counts counts;

  const solver_outcome& analysis() const override { return outcome; }
  int64_t worker_bytes() const override {
    return 4 * structure_words(n, counts) + 16 * touched_value_words(n, counts, nsp);
  }
  // The accumulators of each further thread of a factorisation.
  int64_t thread_bytes() const override { return 16 * int64_t{widest_kernels().block} * n; }
  std::unique_ptr<frequency_solver> worker(int index, int32_t threads) override;
};

// A worker's numeric side: path 2 in its workspace (worker 0: the primary).
class exact_worker final : public frequency_solver {
 public:
  exact_worker(const exact_analysis& s, workspace* wsp) : s_(s), wsp_(wsp) {}
  exact_worker(const exact_analysis& s, std::unique_ptr<workspace> own) : s_(s), own_(std::move(own)), wsp_(own_.get()) {}

  solver_outcome factor(std::size_t, std::span<const int32_t> ia, std::span<const int32_t> ja, std::span<const cplx> a,
                        int32_t threads, const std::function<void()>&) override {
    ia_ = ia, ja_ = ja, a_ = a;
    options_.threads = std::max(threads, 1);
    return {};
  }
  // Column 1 factors and solves (path 2); further columns reuse the factors (path 3).
  solver_outcome solve(std::span<const cplx> b, std::span<cplx> z, int32_t nrhs) override {
    const std::size_t n = static_cast<std::size_t>(s_.n);
    solver_outcome out;
    for (int32_t r = 0; r < nrhs; ++r) {
      int32_t flag = 0, esp = 0;
      zndrv(s_.n, s_.c, s_.c, s_.ic, ia_, ja_, a_, b.subspan(r * n, n), z.subspan(r * n, n), s_.nsp, *wsp_, esp,
            r == 0 ? 2 : 3, flag, options_);
      out.driver = decode_driver_flag(flag, s_.n);
      out.esp = esp;
      if (flag != 0) break;
    }
    return out;
  }

 private:
  const exact_analysis& s_;
  std::unique_ptr<workspace> own_;
  workspace* wsp_;
  std::span<const int32_t> ia_, ja_;
  std::span<const cplx> a_;
  factor_options options_;
};

std::unique_ptr<frequency_solver> exact_analysis::worker(int index, int32_t) {
  if (index == 0) return std::make_unique<exact_worker>(*this, primary.get());
  auto own = std::make_unique<workspace>(nsp);
  copy_structure(n, *primary, *own);
  return std::make_unique<exact_worker>(*this, std::move(own));
}

// Ordering and symbolic phase in the fixed workspace of the 75 x 75 capacity,
// in the same calls and with the same outcomes as a path-1 solve.
void prepare_fixed(exact_analysis& s, first_systems& w) {
  s.nsp = max_nsp;
  s.primary = std::make_unique<workspace>(max_nsp);
  int32_t flag = 0;
  zodrv(s.n, w.ia, w.ja, w.a, s.c, s.ic, max_nsp, s.primary->isp().first(max_nsp), 1, flag);
  if (flag != 0) {
    s.outcome.ordering_failed = true;
    s.outcome.driver = decode_driver_flag(flag, s.n);
    return;
  }
  zndrv(s.n, s.c, s.c, s.ic, w.ia, w.ja, w.a, w.rhs, {}, max_nsp, *s.primary, s.outcome.esp, 5, flag);
  s.outcome.driver = decode_driver_flag(flag, s.n);
  if (flag == 0) s.counts = stored_counts(s.n, *s.primary);
}

// Ordering in a list store of the pattern's size; symbolic phase in a trial
// workspace grown until L and U fit (pages it never touches cost nothing);
// then the structure moves into a workspace of exactly the structure, the
// values and the blocked kernels' room.
void prepare_sized(exact_analysis& s, first_systems& w, const memory_budget& budget, bool& too_large) {
  const int32_t n = s.n;
  const int64_t nnz = w.ia[static_cast<std::size_t>(n)] - 1;
  int32_t flag = 0;
  {
    const int64_t nsp_order = 3 * static_cast<int64_t>(n) + 2 * (nnz + n);
    std::vector<int32_t> lists(static_cast<std::size_t>(nsp_order));
    zodrv(n, w.ia, w.ja, w.a, s.c, s.ic, static_cast<int32_t>(nsp_order), lists, 1, flag);
  }
  if (flag != 0) {
    s.outcome.ordering_failed = true;
    s.outcome.driver = decode_driver_flag(flag, s.n);
    return;
  }
  const double log_n = std::max(1.0, std::log2(static_cast<double>(n)));
  int32_t nsp_sym = 0;
  std::unique_ptr<workspace> trial = symbolic_in_grown_workspace(
      n, s.c, s.ic, w.ia, w.ja, static_cast<int64_t>(16.0 * log_n * n) + 64, nsp_sym, s.outcome.esp, flag);
  if (flag == 10 * n + 1) {
    too_large = true;
    return;
  }
  s.outcome.driver = decode_driver_flag(flag, n);
  if (flag != 0) return;
  s.counts = stored_counts(n, *trial);
  const int64_t nsp = nsp_for_factors(n, s.counts, blocked_room(n));
  const int64_t needed = budget.held + 16 * nsp + 2 * 16 * int64_t{n};
  if (nsp > int32_limit) {
    too_large = true;
    return;
  }
  if (needed > budget.available) stop_for_memory(*budget.dk, needed, budget.available, "");
  s.nsp = static_cast<int32_t>(nsp);
  s.primary = std::make_unique<workspace>(s.nsp);
  copy_structure(n, *trial, *s.primary);
}

}  // namespace

std::unique_ptr<run_solver> analyse_exact(first_systems& sys, const memory_budget& budget) {
  auto s = std::make_unique<exact_analysis>();
  s->n = sys.n;
  s->c.resize(static_cast<std::size_t>(sys.n));
  s->ic.resize(static_cast<std::size_t>(sys.n));
  sys.assemble(0);
  bool too_large = false;
  if (budget.sized)
    prepare_sized(*s, sys, budget, too_large);
  else
    prepare_fixed(*s, sys);
  if (too_large) {
    std::fflush(stdout);
    std::fprintf(stderr, "out of memory: the factors of the %d x %d mesh exceed the solver's 32-bit workspace\n",
                 static_cast<int>(budget.dk->nx), static_cast<int>(budget.dk->ny));
    throw stop_run{exit_code::out_of_memory};
  }
  return s;
}

}  // namespace cell
