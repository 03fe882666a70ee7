/*
 * Analyses each test's first system once, keeps the distinct analyses, and checks that one worker
 * fits the memory budget. Workers then hold one symmetric_solver per distinct analysis and pick
 * the right one through of_test. A worker's factor call loads the values, lets the caller release
 * its assembly, and factors; solve uses whichever solver factor chose last.
 */
#include "apps/common/symmetric_sweep_solver.hpp"

#include <algorithm>
#include <vector>

#include "apps/common/memory_stop.hpp"
#include "core/sparse/symmetric_solver.hpp"

namespace cell {

namespace {

class symmetric_analyses final : public run_solver {
 public:
  std::vector<std::shared_ptr<const symmetric_analysis>> analyses;  // distinct ones
  std::vector<std::size_t> of_test;                                 // the analysis of each test
  solver_outcome outcome;

  const solver_outcome& analysis() const override { return outcome; }
  int64_t worker_bytes() const override { return numeric(1); }
  int64_t thread_bytes() const override { return numeric(2) - numeric(1); }
  int64_t shared_bytes() const override {
    int64_t total = 0;
    for (const auto& a : analyses) total += symmetric_solver::analysis_bytes(*a);
    return total;
  }
  // A worker loads a test's matrix (assembly and values held, no thread's
  // scratch: each factorisation gives its scratch back), gives back what
  // the assembly releases, then factors (values and scratch).
  int64_t worker_peak(int64_t kept, int64_t given_back, int32_t threads) const override {
    // The larger of two moments counts. With kept 20, given_back 50, numeric(0) 180 and numeric(1)
    // 210, loading needs 230 and factoring 210, so the peak is 250.
    return kept + std::max(given_back + numeric(0), numeric(std::max(threads, 1)));
  }
  std::unique_ptr<frequency_solver> worker(int index, int32_t threads) override;

 private:
  // Every analysis's numeric side, with the scratch of one factorisation on
  // `threads` threads, the largest of them (one factorisation runs at a time).
  int64_t numeric(int32_t threads) const {
    // Values add up over the analyses, but scratch counts once per thread at its largest. Values
    // of 100 and 80 with scratch of 10 and 30 give 180 for no thread and 240 for two.
    int64_t total = 0, scratch = 0;
    for (const auto& a : analyses) {
      total += symmetric_solver::numeric_bytes(*a, 0, 1);
      scratch = std::max(scratch, symmetric_solver::numeric_bytes(*a, 1, 1) - symmetric_solver::numeric_bytes(*a, 0, 1));
    }
    return total + int64_t{threads} * scratch;
  }
};

class symmetric_worker final : public frequency_solver {
 public:
  symmetric_worker(const symmetric_analyses& s, int32_t threads) : s_(s) {
    // Same order as analyses, so an index from of_test fits both lists. The worker keeps a
    // reference to the analyses, which must outlive it.
    for (const auto& a : s.analyses) solvers_.emplace_back(a, threads);
  }
  solver_outcome factor(std::size_t test, std::span<const int32_t>, std::span<const int32_t>, std::span<const cplx> a,
                        int32_t threads, const std::function<void()>& system_read) override {
    // solve dereferences current_, so a factor call has to come first.
    current_ = &solvers_[s_.of_test[test]];
    solver_outcome out;
    out.ldlt = current_->load(a, threads);
    if (out.ldlt.ok()) {
      // From here the caller may reuse the storage behind a, so nothing below may read it. After a
      // failed load the callback is not made.
      if (system_read) system_read();
      out.ldlt = current_->factor_loaded(threads);
    }
    return out;
  }
  solver_outcome solve(std::span<const cplx> b, std::span<cplx> z, int32_t nrhs) override {
    solver_outcome out;
    out.ldlt = current_->solve(b, z, nrhs);
    return out;
  }

 private:
  const symmetric_analyses& s_;
  std::vector<symmetric_solver> solvers_;
  symmetric_solver* current_ = nullptr;
};

std::unique_ptr<frequency_solver> symmetric_analyses::worker(int, int32_t threads) {
  return std::make_unique<symmetric_worker>(*this, threads);
}

}  // namespace

std::unique_ptr<run_solver> analyse_symmetric_tests(first_systems& sys, const memory_budget& budget) {
  auto s = std::make_unique<symmetric_analyses>();
  std::vector<std::shared_ptr<symmetric_analysis>> made_here;
  int64_t nnz = 0;
  for (std::size_t t = 0; t < sys.tests; ++t) {
    sys.assemble(t);
    auto made = std::make_shared<symmetric_analysis>();
    // Row pointers count from 1, so the last one less 1 is the number of entries: 1, 3, 6 for two
    // rows means 5.
    nnz = sys.ia[static_cast<std::size_t>(sys.n)] - 1;
    const std::size_t used = static_cast<std::size_t>(nnz);
    s->outcome.ldlt = analyse_symmetric(sys.n, sys.ia, sys.ja.first(used), sys.a.first(used),
                                        symmetric_order::nested_dissection, *made);
    // The failed status stays in outcome, and the budget check below is skipped.
    if (!s->outcome.ldlt.ok()) break;
    // Reuse an earlier test's analysis when this one's reduction is the same
    // (the tests of a run share one assembled pattern).
    const auto same = std::find_if(made_here.begin(), made_here.end(),
                                   [&](const auto& a) { return same_analysis(*a, *made); });
    // Without a match this is the current size, which is the index the push_back below gives the
    // new analysis.
    s->of_test.push_back(static_cast<std::size_t>(same - made_here.begin()));
    if (same == made_here.end()) made_here.push_back(std::move(made));
  }
  for (auto& a : made_here) {
    // Done only after the last same_analysis comparison; the analyses become const in the next
    // step.
    release_pattern(*a);
    s->analyses.push_back(std::move(a));
  }
  if (s->outcome.ldlt.ok()) {
    const int64_t analysis = s->shared_bytes();
    // Grows with unknowns and tests: 1000 unknowns and 2 tests give 64000 bytes.
    const int64_t solutions = 2 * 16 * int64_t{sys.n} * static_cast<int64_t>(std::max<std::size_t>(sys.tests, 1));
    const int64_t needed =
        budget.assembly
            ? budget.held_besides_assembly + analysis +
                  s->worker_peak(budget.assembly(nnz).kept, budget.assembly(nnz).given_back, 1) + solutions
            : budget.held + analysis + s->worker_bytes() + solutions;
    // The estimate is for a single worker on one thread. budget.dk must be set whenever the budget
    // can fall short.
    if (needed > budget.available) stop_for_memory(*budget.dk, needed, budget.available, "");
  }
  return s;
}

}  // namespace cell
