#include "apps/anisocell/cell_tests.hpp"

#include <algorithm>
#include <limits>
#include <vector>

#include "apps/anisocell/three_tests.hpp"
#include "apps/common/machine.hpp"
#include "apps/common/memory_stop.hpp"
#include "apps/common/ordered_sweep.hpp"
#include "apps/common/sweep.hpp"
#include "apps/common/sweep_solver.hpp"
#include "core/fem/cell_system.hpp"

namespace cell::anisocell {

namespace {

constexpr int64_t mb = 1024 * 1024;

// One worker's own arrays: the fields (the element routine writes zero into
// three of them), the values, the three right-hand sides and solutions.
struct cell_worker {
  element_fields fields;
  std::vector<cplx> a, rhs, z;
  std::unique_ptr<frequency_solver> solver;
};

}  // namespace

struct cell_plan {
  cell_numbering num;
  cell_pattern pattern;
  std::unique_ptr<run_solver> solver;
  std::vector<std::unique_ptr<cell_worker>> workers;
  int threads = 1, cores = 1;
};

void cell_plan_deleter::operator()(cell_plan* p) const { delete p; }

cell_plan_ptr plan_cell_sweep(const run_arrays& a, cell_boundary b) {
  cell_plan_ptr plan(new cell_plan);
  const deck& dk = a.dk;
  number_cell(b, dk.nx, dk.ny, plan->num);
  cell_pattern_of(dk.nx, dk.ny, plan->num, plan->pattern);
  if (dk.nfreq < 1) return plan;
  const run_options& opts = a.opts;
  // --max-side or --memory hold the run to the memory given (or at hand);
  // without either the memory only bounds the frequencies solved at once.
  const bool strict = opts.max_side > 0 || opts.memory_mb > 0;
  const int32_t n = plan->num.n;
  const int64_t system_memory = memory_available();
  const int64_t available = opts.memory_mb > 0 ? opts.memory_mb * mb
                            : system_memory > 0 ? system_memory
                                                : std::numeric_limits<int64_t>::max() / 4;

  // What the run holds from the sizes of this cell's own pattern (the
  // periodic numbering's wrap-around couplings included): shared, the
  // material tables, the run's fields, the pattern and its element slots;
  // per worker, its copy of the fields, the values, three right-hand sides
  // and solutions, and its two frequencies in flight with their three whole
  // fields each.
  const int64_t elements = static_cast<int64_t>(dk.nx) * dk.ny;
  const int64_t field_bytes = 8 * 8 * elements;
  const int64_t shared = static_cast<int64_t>(sizeof(deck) + sizeof(coefficients)) + field_bytes +
                         4 * static_cast<int64_t>(plan->pattern.ia.size() + plan->pattern.ja.size() +
                                                  plan->pattern.slot.size());
  const int64_t assembly = field_bytes + 16 * (static_cast<int64_t>(plan->pattern.nnz()) + 6 * int64_t{n}) +
                           2 * 3 * 16 * static_cast<int64_t>(neq_of(dk.nx, dk.ny));
  // Before the first assembly and the ordering (whose lists hold 3 n + 2 (nnz + n) entries): what
  // the pattern alone says the run needs, so that a mesh far beyond the memory is refused before
  // the analysis allocates it.
  const int64_t ordering_lists = 4 * (3 * int64_t{n} + 2 * (static_cast<int64_t>(plan->pattern.nnz()) + n));
  const int64_t first_need = shared + assembly + 4 * static_cast<int64_t>(plan->pattern.ia.size() +
                                                                          plan->pattern.ja.size()) + ordering_lists;
  if (strict && first_need > available) stop_for_memory(dk, first_need, available, "at least ");

  // The first frequency's system on a neutral rock gives the pattern's
  // analysis (the run's fields are made after it, and the pattern and the
  // fixed unknowns are those of every map).
  auto w0 = std::make_unique<cell_worker>();
  w0->fields = placeholder_fields(dk.nx, dk.ny);
  w0->a.resize(static_cast<std::size_t>(plan->pattern.nnz()));
  w0->rhs.resize(static_cast<std::size_t>(3 * n));
  w0->z.resize(static_cast<std::size_t>(3 * n));
  std::vector<int32_t> ia = plan->pattern.ia, ja = plan->pattern.ja;
  first_systems sys;
  sys.n = n;
  sys.tests = 1;
  const double omega1 = frequency_of(1, dk.nfreq, dk.fmin, dk.fmax) * two_pi_sweep;
  sys.assemble = [&](std::size_t) {
    cell_system(omega1, dk.nx, dk.ny, dk.h, plan->num, plan->pattern, w0->fields, unit_strains, w0->a, w0->rhs);
  };
  sys.ia = ia, sys.ja = ja, sys.a = w0->a, sys.rhs = std::span<cplx>(w0->rhs).first(static_cast<std::size_t>(n));
  memory_budget budget;
  budget.dk = &dk;
  budget.available = available;
  budget.held = shared + assembly + 4 * static_cast<int64_t>(ia.size() + ja.size());  // with the analysis' copy
  budget.sized = opts.max_side > 0;
  plan->solver = analyse_for_sweep(opts.solver, sys, budget);
  plan->workers.push_back(std::move(w0));

  // Frequencies solved at once, as many as asked and as the memory holds;
  // the processors a round leaves idle go to its factorisations as far as
  // the cores and the memory left by the workers go. A run held to its
  // memory that cannot solve one frequency stops here, before any result
  // file; the complex-symmetric solver's storage always follows the mesh, so
  // it is held to the memory at hand as a sized run is. The memory bounds
  // the run whatever the threads asked.
  const int wanted = opts.threads > 0 ? opts.threads : cores_available();
  if (plan->solver->analysis().failed()) return plan;  // reported at the first frequency
  const int64_t per_worker = assembly + plan->solver->worker_bytes();
  const int fit = workers_that_fit(wanted, dk.nfreq, available, shared, per_worker);
  if (fit < 1 && (strict || opts.solver == solver_choice::symmetric))
    stop_for_memory(dk, shared + per_worker, available, "");
  plan->threads = std::max(1, fit);
  const int64_t spare = available - shared - plan->threads * per_worker;
  const int64_t per_factor_thread = std::max<int64_t>(plan->solver->thread_bytes(), 1) * plan->threads;
  const int64_t extra = spare > 0 ? spare / per_factor_thread : 0;
  const int64_t most = std::min<int64_t>(std::max(wanted, 1), std::max(cores_available(), 1));
  plan->cores = static_cast<int>(std::max<int64_t>(plan->threads, std::min(most, plan->threads * (1 + extra))));
  return plan;
}

void run_cell_sweep(run_arrays& a, cell_plan& plan, const std::function<void(const solved_frequency&)>& report) {
  const deck& dk = a.dk;
  if (dk.nfreq < 1) return;
  const std::size_t n = static_cast<std::size_t>(plan.num.n);
  const solver_outcome analysis = plan.solver->analysis();
  plan.workers[0]->fields = a.fields;
  plan.workers.resize(static_cast<std::size_t>(plan.threads));
  const int window = 2 * plan.threads;
  std::vector<solved_frequency> slots(static_cast<std::size_t>(window));
  const auto solve = [&](int32_t k, int wi) {
    solved_frequency& f = slots[static_cast<std::size_t>((k - 1) % window)];
    start_frequency(f, k, dk, analysis);
    if (analysis.failed()) return;  // reported at the first frequency, which stops the run
    std::unique_ptr<cell_worker>& mine = plan.workers[static_cast<std::size_t>(wi)];
    if (!mine) {
      mine = std::make_unique<cell_worker>();
      mine->fields = a.fields;
      mine->a.resize(static_cast<std::size_t>(plan.pattern.nnz()));
      mine->rhs.resize(3 * n);
      mine->z.resize(3 * n);
    }
    cell_worker& w = *mine;
    if (!w.solver) w.solver = plan.solver->worker(wi, plan.cores);
    // One assembly, one factorisation, three solves.
    cell_system(f.frec * two_pi_sweep, dk.nx, dk.ny, dk.h, plan.num, plan.pattern, w.fields, unit_strains, w.a,
                w.rhs);
    const int32_t threads = factor_threads(k, dk.nfreq, plan.threads, plan.cores);
    solver_outcome out = w.solver->factor(0, plan.pattern.ia, plan.pattern.ja, w.a, threads, {});
    if (!out.failed()) out = w.solver->solve(w.rhs, w.z, static_cast<int32_t>(unit_strains.size()));
    f.take(out);
    if (out.failed()) return;
    // The whole fields, for the averages the traction tests use.
    f.further.resize(unit_strains.size() - 1);
    for (std::size_t t = 0; t < unit_strains.size(); ++t) {
      std::vector<cplx>& full = t == 0 ? f.z : f.further[t - 1];
      full.resize(static_cast<std::size_t>(neq_of(dk.nx, dk.ny)));
      full_field(dk.nx, dk.ny, dk.h, plan.num, a.xnod, unit_strains[t], std::span<const cplx>(w.z).subspan(t * n, n),
                 full);
    }
  };
  ordered_sweep(dk.nfreq, plan.threads, window, solve,
                [&](int32_t k) { report(slots[static_cast<std::size_t>((k - 1) % window)]); });
}

three_states solve_cell_tests(const run_arrays& a, cell_boundary b, double hz) {
  auto one = std::make_unique<run_arrays>(a);
  one->dk.nfreq = 1;
  one->dk.fmin = one->dk.fmax = hz;
  three_states out;
  cell_plan_ptr plan = plan_cell_sweep(*one, b);
  run_cell_sweep(*one, *plan, [&](const solved_frequency& f) {
    f.stop_on_failure();
    out = averages_of(*one, f);
  });
  return out;
}

}  // namespace cell::anisocell
