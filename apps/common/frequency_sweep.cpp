#include "apps/common/frequency_sweep.hpp"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <limits>
#include <memory>

#include "apps/common/console.hpp"
#include "apps/common/exit_codes.hpp"
#include "apps/common/machine.hpp"
#include "apps/common/ordered_sweep.hpp"
#include "apps/common/solver_stops.hpp"
#include "apps/common/sweep.hpp"
#include "core/common/capacities.hpp"
#include "core/fem/sist_global.hpp"
#include "apps/common/memory_stop.hpp"
#include "apps/common/sweep_solver.hpp"
#include "core/sparse/workspace.hpp"

namespace cell {

void solved_frequency::stop_on_failure() const {
  if (ordering_failed) stop_on_ordering_failure(driver.flag);
  stop_on_factor_failure(esp, driver.flag);
  stop_on_ldlt_failure(ldlt);
}

void solved_frequency::take(const solver_outcome& out) {
  ordering_failed = out.ordering_failed;
  driver = out.driver;
  esp = out.esp;
  ldlt = out.ldlt;
}

void start_frequency(solved_frequency& f, int32_t k, const deck& dk, const solver_outcome& analysis) {
  f.index = k;
  f.frec = frequency_of(k, dk.nfreq, dk.fmin, dk.fmax);
  f.take(analysis);
}

int workers_that_fit(int wanted, int32_t nfreq, int64_t available, int64_t shared, int64_t per_worker) {
  const int64_t most = std::min<int64_t>(std::max(wanted, 1), std::max<int32_t>(nfreq, 1));
  if (per_worker <= 0) return static_cast<int>(most);
  const int64_t fit = available > shared ? (available - shared) / per_worker : 0;
  const int64_t workers = std::min(most, fit);
  if (workers < 1) return 0;
  return static_cast<int>(workers);
}

namespace {

constexpr int64_t mb = 1024 * 1024;
constexpr int64_t entries_per_unknown = 50;  // sist_global's room for the pattern and its scratch

// One worker's own arrays: the assembly's (which rewrites the pattern, the
// values and, as scratch, the top of ja at every frequency), the per-element
// fields (the element routine writes zero into three of them) and the
// solver's numeric side.
// ja and avec, the large ones, live in buffers of the solver's workspace kind:
// mapped on first touch in huge pages, so that a new worker costs no zeroing
// and few page faults (sist_global writes every entry it reads).
struct worker_arrays {
  explicit worker_arrays(int32_t n)
      : ia(static_cast<std::size_t>(n) + 1),
        ind_g(static_cast<std::size_t>(n)),
        ja_store(static_cast<int32_t>((entries_per_unknown * n + 3) / 4)),
        avec_store(static_cast<int32_t>(entries_per_unknown * n)),
        ja(ja_store.isp().first(static_cast<std::size_t>(entries_per_unknown * n))),
        avec(avec_store.rsp()) {}
  std::vector<int32_t> ia;
  std::vector<cplx> ind_g;
  workspace ja_store, avec_store;
  std::span<int32_t> ja;
  std::span<cplx> avec;
  element_fields fields;
  std::unique_ptr<frequency_solver> solver;
};

int64_t assembly_bytes(int32_t n, int64_t elements) {
  return 4 * (static_cast<int64_t>(n) + 1) + (4 + 16) * entries_per_unknown * n + 16 * static_cast<int64_t>(n) +
         8 * 8 * elements;
}

// The same assembly with nnz entries for a solver that copies the system:
// the tails past nnz are left untouched but for ja's scratch at its top (50
// words an element), and the columns and values are given back while the
// solver factors; the row pointers, the load and the fields stay.
assembly_memory assembly_for_copies(int32_t n, int64_t elements, int64_t nnz) {
  assembly_memory m;
  m.kept = 4 * (static_cast<int64_t>(n) + 1) + 16 * static_cast<int64_t>(n) + 8 * 8 * elements;
  m.given_back = 4 * (nnz + entries_per_unknown * elements) + 16 * nnz;
  return m;
}

// What a worker gives back once a solver that copies the system has read
// it: the pages of the columns and values (the next assembly rewrites them).
void give_back_assembly(worker_arrays& w) {
  w.ja_store.discard();
  w.avec_store.discard();
}

// The run's per-material tables: the deck's constants and the derived
// coefficients, held for the capacity of materials whatever the deck's count,
// once per run (the workers share them).
constexpr int64_t material_bytes = static_cast<int64_t>(sizeof(deck) + sizeof(coefficients));

}  // namespace

element_fields placeholder_fields(int32_t nx, int32_t ny) {
  element_fields f;
  f.sized_to(nx, ny);
  const std::pair<field*, double> values[] = {{&f.rob_g, 2300.0}, {&f.rof_g, 1000.0}, {&f.g_g, 3000.0},
                                              {&f.b_g, 1.0e9},    {&f.lambda_g, 1.2e10}, {&f.d_g, 6.0e9},
                                              {&f.mum_g, 6.0e9},  {&f.kav_g, 9.0e9}};
  for (const auto& [fld, v] : values) std::fill(fld->v.begin(), fld->v.end(), v);
  return f;
}

int factor_threads(int32_t k, int32_t nfreq, int sweep_workers, int processors) {
  if (sweep_workers < 1 || nfreq < 1) return 1;
  const int32_t round_start = (k - 1) / sweep_workers * sweep_workers;
  const int32_t in_round = std::min<int32_t>(sweep_workers, nfreq - round_start);
  return std::max(1, processors / std::max<int32_t>(in_round, 1));
}

struct sweep_plan {
  std::vector<test_kind> kinds;
  std::vector<std::unique_ptr<worker_arrays>> workers;
  std::unique_ptr<run_solver> solver;
  // Two counts from one budget of processors (--threads): the workers that
  // solve frequencies at once, and the processors their factorisations
  // divide among them (factor_threads: how many each frequency takes).
  int sweep_workers = 1;
  int processors = 1;
};

void sweep_plan_deleter::operator()(sweep_plan* p) const { delete p; }

sweep_plan_ptr plan_sweep(const run_arrays& a, std::span<const test_kind> kinds) {
  sweep_plan_ptr plan(new sweep_plan);
  plan->kinds.assign(kinds.begin(), kinds.end());
  const deck& dk = a.dk;
  if (dk.nfreq < 1) return plan;
  const run_options& opts = a.opts;
  const bool sized = opts.max_side > 0;
  const bool strict = sized || opts.memory_mb > 0;  // without either, memory only bounds the threads
  const int64_t system_memory = memory_available();
  const int64_t available = opts.memory_mb > 0 ? opts.memory_mb * mb
                            : system_memory > 0 ? system_memory
                                                : std::numeric_limits<int64_t>::max() / 4;
  const int32_t n = neq_of(dk.nx, dk.ny);
  const int64_t elements = static_cast<int64_t>(dk.nx) * dk.ny;
  const bool copies = solver_copies_system(opts.solver);
  const assembly_tails tails = copies ? assembly_tails::left : assembly_tails::cleared;

  // 1. Before anything large: the assembly arrays and the ordering's lists
  //    (for a solver that copies the system, the assembly with one entry a row).
  const int64_t first_need =
      copies ? material_bytes + assembly_for_copies(n, elements, n).kept + assembly_for_copies(n, elements, n).given_back
             : material_bytes + assembly_bytes(n, elements) + 4 * (5 * static_cast<int64_t>(n) + 2 * 25 * n);
  if (strict && first_need > available) stop_for_memory(dk, first_need, available, "at least ");

  // 2. The systems of the first frequency give the patterns (assembled on a
  //    neutral rock: the patterns and the fixed unknowns are those of every
  //    map); the solver analyses them once. A failure is reported at the
  //    first frequency. The complex-symmetric solver, whose storage always
  //    follows the mesh, is held to the memory at hand as a sized run is.
  plan->workers.push_back(std::make_unique<worker_arrays>(n));
  worker_arrays& w0 = *plan->workers[0];
  const double omega1 = frequency_of(1, dk.nfreq, dk.fmin, dk.fmax) * two_pi_sweep;
  const element_fields neutral = placeholder_fields(dk.nx, dk.ny);
  first_systems sys;
  sys.n = n;
  sys.tests = kinds.size();
  sys.assemble = [&](std::size_t t) {
    w0.fields = neutral;  // the element routine writes into its fields
    sist_global(omega1, dk.nx, dk.ny, dk.h, a.xnod, w0.fields, w0.avec, w0.ia, w0.ja, w0.ind_g, kinds[t], tails);
  };
  sys.ia = w0.ia, sys.ja = w0.ja, sys.a = w0.avec, sys.rhs = w0.ind_g;
  memory_budget budget;
  budget.dk = &dk;
  budget.available = available;
  budget.held = material_bytes + assembly_bytes(n, elements);
  budget.sized = sized;
  if (copies) {
    // what the sweep's own check below counts besides the assembly and the
    // solver (the materials and the 8 n of the run's shared arrays), so that
    // the analysis's check names the need the sweep's check takes
    budget.held_besides_assembly = material_bytes + 8 * static_cast<int64_t>(n);
    budget.assembly = [n, elements](int64_t nnz) { return assembly_for_copies(n, elements, nnz); };
  }
  plan->solver = analyse_for_sweep(opts.solver, sys, budget);
  const run_solver& solver = *plan->solver;

  // 3. Threads: the processor budget (--threads, or the cores available)
  //    gives as many sweep workers as it, the frequencies and the memory
  //    allow; the processors a round of frequencies leaves idle (the budget
  //    over the round's frequencies) go to each of its factorisations, whose bits do not
  //    depend on their thread count, as far as the cores at hand and the
  //    memory left by the workers go: the memory bounds the run whatever
  //    the threads asked.
  if (!solver.analysis().failed()) {
    const int64_t nnz = w0.ia[static_cast<std::size_t>(n)] - 1;
    const assembly_memory assembly =
        copies ? assembly_for_copies(n, elements, nnz) : assembly_memory{assembly_bytes(n, elements), 0};
    const int64_t per_worker = solver.worker_peak(assembly.kept, assembly.given_back, 1) +
                               2 * 16 * static_cast<int64_t>(n) * static_cast<int64_t>(kinds.size());
    const int64_t shared = material_bytes + 8 * static_cast<int64_t>(n) + solver.shared_bytes();
    const int processor_budget = opts.threads > 0 ? opts.threads : cores_available();
    plan->sweep_workers = workers_that_fit(processor_budget, dk.nfreq, available, shared, per_worker);
    if (plan->sweep_workers < 1) {
      if (strict || opts.solver == solver_choice::symmetric) stop_for_memory(dk, per_worker + shared, available, "");
      plan->sweep_workers = 1;
    }
    const int64_t spare = available - shared - plan->sweep_workers * per_worker;
    const int64_t per_factor_thread = std::max<int64_t>(solver.thread_bytes(), 1) * plan->sweep_workers;
    const int64_t extra = spare > 0 ? spare / per_factor_thread : 0;
    const int64_t most = std::min<int64_t>(std::max(processor_budget, 1), std::max(cores_available(), 1));
    plan->processors =
        static_cast<int>(std::max<int64_t>(plan->sweep_workers, std::min(most, plan->sweep_workers * (1 + extra))));
  }
  return plan;
}

void run_sweep(run_arrays& a, test_kind kind, const std::function<void(const solved_frequency&)>& report) {
  const test_kind one[] = {kind};
  run_sweep(a, one, report);
}

void run_sweep(run_arrays& a, std::span<const test_kind> kinds,
               const std::function<void(const solved_frequency&)>& report) {
  sweep_plan_ptr plan = plan_sweep(a, kinds);
  run_sweep(a, *plan, report);
}

void run_sweep(run_arrays& a, sweep_plan& plan, const std::function<void(const solved_frequency&)>& report) {
  const deck& dk = a.dk;
  if (dk.nfreq < 1) return;
  const int32_t n = neq_of(dk.nx, dk.ny);
  const std::span<const test_kind> kinds = plan.kinds;
  run_solver& solver = *plan.solver;
  const bool copies = solver_copies_system(a.opts.solver);
  const assembly_tails tails = copies ? assembly_tails::left : assembly_tails::cleared;
  const solver_outcome analysis = solver.analysis();
  const int sweep_workers = plan.sweep_workers, processors = plan.processors;
  std::vector<std::unique_ptr<worker_arrays>>& workers = plan.workers;
  workers[0]->fields = a.fields;
  // Worker t > 0 builds its arrays in its own thread, at its first frequency:
  // only it touches workers[t], and the shared analysis is only read.
  workers.resize(static_cast<std::size_t>(sweep_workers));

  // 4. The sweep: frequency k is solved by some worker into slot (k - 1) % window
  //    and reported in order on this thread.
  const int window = 2 * sweep_workers;
  std::vector<solved_frequency> slots(static_cast<std::size_t>(window));
  const auto solve = [&](int32_t k, int wi) {
    solved_frequency& f = slots[static_cast<std::size_t>((k - 1) % window)];
    start_frequency(f, k, dk, analysis);
    if (analysis.failed()) return;  // reported at the first frequency, which stops the run
    std::unique_ptr<worker_arrays>& mine = workers[static_cast<std::size_t>(wi)];
    if (!mine) {
      mine = std::make_unique<worker_arrays>(n);
      mine->fields = a.fields;
    }
    worker_arrays& w = *mine;
    if (!w.solver) w.solver = solver.worker(wi, processors);  // a round of one frequency gives it every processor
    const double omega = f.frec * two_pi_sweep;
    f.further.resize(kinds.size() - 1);
    const int32_t factor_thread_count = factor_threads(k, dk.nfreq, sweep_workers, processors);
    for (std::size_t t = 0; t < kinds.size(); ++t) {
      std::vector<cplx>& z = t == 0 ? f.z : f.further[t - 1];
      sist_global(omega, dk.nx, dk.ny, dk.h, a.xnod, w.fields, w.avec, w.ia, w.ja, w.ind_g, kinds[t], tails);
      z.resize(static_cast<std::size_t>(n));
      const std::size_t nnz = static_cast<std::size_t>(w.ia[static_cast<std::size_t>(n)] - 1);
      const std::function<void()> system_read = copies ? std::function<void()>([&w] { give_back_assembly(w); })
                                                       : std::function<void()>();
      solver_outcome out =
          w.solver->factor(t, w.ia, w.ja.first(nnz), w.avec.first(nnz), factor_thread_count, system_read);
      if (!out.failed()) out = w.solver->solve(w.ind_g, z, 1);
      f.take(out);
      if (out.failed()) return;
    }
  };
  ordered_sweep(dk.nfreq, sweep_workers, window, solve,
                [&](int32_t k) { report(slots[static_cast<std::size_t>((k - 1) % window)]); });
}

}  // namespace cell
