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
  int64_t worker_bytes() const override {
    int64_t total = 0;
    for (const auto& a : analyses) total += symmetric_solver::numeric_bytes(*a, 1, 1);
    return total;
  }
  int64_t thread_bytes() const override {
    int64_t total = 0;
    for (const auto& a : analyses)
      total += symmetric_solver::numeric_bytes(*a, 2, 1) - symmetric_solver::numeric_bytes(*a, 1, 1);
    return total;
  }
  std::unique_ptr<frequency_solver> worker(int index, int32_t threads) override;
};

class symmetric_worker final : public frequency_solver {
 public:
  symmetric_worker(const symmetric_analyses& s, int32_t threads) : s_(s) {
    for (const auto& a : s.analyses) solvers_.emplace_back(a, threads);
  }
  solver_outcome factor(std::size_t test, std::span<const int32_t>, std::span<const int32_t>, std::span<const cplx> a,
                        int32_t threads) override {
    current_ = &solvers_[s_.of_test[test]];
    solver_outcome out;
    out.ldlt = current_->factor(a, threads);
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

bool same_reduction(const symmetric_reduction& x, const symmetric_reduction& y) {
  return x.n == y.n && x.fixed_unknown == y.fixed_unknown && x.ptr == y.ptr && x.index == y.index &&
         x.source == y.source && x.coupling_source == y.coupling_source;
}

}  // namespace

std::unique_ptr<run_solver> analyse_symmetric_tests(first_systems& sys, const memory_budget& budget) {
  auto s = std::make_unique<symmetric_analyses>();
  for (std::size_t t = 0; t < sys.tests; ++t) {
    sys.assemble(t);
    auto made = std::make_shared<symmetric_analysis>();
    const std::size_t nnz = static_cast<std::size_t>(sys.ia[static_cast<std::size_t>(sys.n)] - 1);
    s->outcome.ldlt = analyse_symmetric(sys.n, sys.ia, sys.ja.first(nnz), sys.a.first(nnz),
                                        symmetric_order::nested_dissection, *made);
    if (!s->outcome.ldlt.ok()) break;
    // Reuse an earlier test's analysis when this one's reduction is the same
    // (then so is the order and everything after it).
    const auto same = std::find_if(s->analyses.begin(), s->analyses.end(),
                                   [&](const auto& a) { return same_reduction(a->reduction, made->reduction); });
    s->of_test.push_back(static_cast<std::size_t>(same - s->analyses.begin()));
    if (same == s->analyses.end()) s->analyses.push_back(std::move(made));
  }
  if (s->outcome.ldlt.ok()) {
    int64_t analysis = 0;
    for (const auto& a : s->analyses) analysis += symmetric_solver::analysis_bytes(*a);
    const int64_t needed = budget.held + analysis + s->worker_bytes() + 2 * 16 * int64_t{sys.n};
    if (needed > budget.available) stop_for_memory(*budget.dk, needed, budget.available, "");
  }
  return s;
}

}  // namespace cell
