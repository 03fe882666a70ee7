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
#include "core/sparse/factor_structure.hpp"
#include "core/sparse/zndrv.hpp"
#include "core/sparse/zodrv.hpp"

namespace cell {

void solved_frequency::stop_on_failure() const {
  if (ordering_failed) stop_on_ordering_failure(flag);
  stop_on_factor_failure(esp, flag);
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
constexpr int64_t int32_limit = std::numeric_limits<int32_t>::max();

// One worker's own arrays: the assembly's (which rewrites the pattern, the
// values and, as scratch, the top of ja at every frequency), the per-element
// fields (the element routine writes zero into three of them) and the
// numeric workspace holding a copy of the shared structure.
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
  std::unique_ptr<workspace> own;
  workspace* wsp = nullptr;
};

int64_t assembly_bytes(int32_t n, int64_t elements) {
  return 4 * (static_cast<int64_t>(n) + 1) + (4 + 16) * entries_per_unknown * n + 16 * static_cast<int64_t>(n) +
         8 * 8 * elements;
}

// The run's per-material tables: the deck's constants and the derived
// coefficients, held for the capacity of materials whatever the deck's count,
// once per run (the workers share them).
constexpr int64_t material_bytes = static_cast<int64_t>(sizeof(deck) + sizeof(coefficients));

// The ordering and the symbolic phase of the run, shared by every worker.
struct shared_structure {
  int32_t n = 0, nsp = 0;
  std::vector<int32_t> c, ic;
  std::unique_ptr<workspace> primary;  // holds the structure; worker 0 factors in it
  bool ordering_failed = false;
  int32_t flag = 0, esp = 0;
  factor_counts counts;
  bool failed() const { return ordering_failed || flag != 0; }
};

[[noreturn]] void stop_for_memory(const deck& dk, int64_t needed, int64_t available, const char* what) {
  std::fflush(stdout);
  std::fprintf(stderr,
               "out of memory: the %d x %d mesh needs %s%lld MB to solve one frequency at a time; %lld MB are at hand\n",
               static_cast<int>(dk.nx), static_cast<int>(dk.ny), what, static_cast<long long>((needed + mb - 1) / mb),
               static_cast<long long>(available / mb));
  throw stop_run{exit_code::out_of_memory};
}

// Ordering and symbolic phase in the fixed workspace of the 75 x 75 capacity,
// in the same calls and with the same outcomes as a path-1 solve.
void prepare_fixed(shared_structure& s, worker_arrays& w) {
  s.nsp = max_nsp;
  s.primary = std::make_unique<workspace>(max_nsp);
  int32_t flag = 0;
  zodrv(s.n, w.ia, w.ja, w.avec, s.c, s.ic, max_nsp, s.primary->isp().first(max_nsp), 1, flag);
  if (flag != 0) {
    s.ordering_failed = true;
    s.flag = flag;
    return;
  }
  zndrv(s.n, s.c, s.c, s.ic, w.ia, w.ja, w.avec, w.ind_g, {}, max_nsp, *s.primary, s.esp, 5, flag);
  s.flag = flag;
  if (flag == 0) s.counts = stored_counts(s.n, *s.primary);
}

// Ordering in a list store of the pattern's size; symbolic phase in a trial
// workspace grown until L and U fit (pages it never touches cost nothing);
// then the structure moves into a workspace of exactly the structure, the
// values and the blocked kernels' room.
void prepare_sized(shared_structure& s, worker_arrays& w, const deck& dk, int64_t available, bool& too_large) {
  const int32_t n = s.n;
  const int64_t nnz = w.ia[static_cast<std::size_t>(n)] - 1;
  int32_t flag = 0;
  {
    const int64_t nsp_order = 3 * static_cast<int64_t>(n) + 2 * (nnz + n);
    std::vector<int32_t> lists(static_cast<std::size_t>(nsp_order));
    zodrv(n, w.ia, w.ja, w.avec, s.c, s.ic, static_cast<int32_t>(nsp_order), lists, 1, flag);
  }
  if (flag != 0) {
    s.ordering_failed = true;
    s.flag = flag;
    return;
  }
  const double log_n = std::max(1.0, std::log2(static_cast<double>(n)));
  int32_t nsp_sym = 0;
  std::unique_ptr<workspace> trial = symbolic_in_grown_workspace(
      n, s.c, s.ic, w.ia, w.ja, static_cast<int64_t>(16.0 * log_n * n) + 64, nsp_sym, s.esp, flag);
  if (flag == 10 * n + 1) {
    too_large = true;
    return;
  }
  s.flag = flag;
  if (flag != 0) return;
  s.counts = stored_counts(n, *trial);
  const int64_t nsp = nsp_for_factors(n, s.counts, blocked_room(n));
  const int64_t needed =
      material_bytes + assembly_bytes(n, static_cast<int64_t>(dk.nx) * dk.ny) + 16 * nsp + 2 * 16 * int64_t{n};
  if (nsp > int32_limit) {
    too_large = true;
    return;
  }
  if (needed > available) stop_for_memory(dk, needed, available, "");
  s.nsp = static_cast<int32_t>(nsp);
  s.primary = std::make_unique<workspace>(s.nsp);
  copy_structure(n, *trial, *s.primary);
}

}  // namespace

int factor_threads(int32_t k, int32_t nfreq, int workers, int cores) {
  if (workers < 1 || nfreq < 1) return 1;
  const int32_t round_start = (k - 1) / workers * workers;
  const int32_t in_round = std::min<int32_t>(workers, nfreq - round_start);
  return std::max(1, cores / std::max<int32_t>(in_round, 1));
}

void run_sweep(run_arrays& a, test_kind kind, const std::function<void(const solved_frequency&)>& report) {
  const test_kind one[] = {kind};
  run_sweep(a, one, report);
}

void run_sweep(run_arrays& a, std::span<const test_kind> kinds,
               const std::function<void(const solved_frequency&)>& report) {
  const deck& dk = a.dk;
  if (dk.nfreq < 1) return;
  const run_options& opts = a.opts;
  const bool sized = opts.max_side > 0;
  const bool strict = sized || opts.memory_mb > 0;  // without either, memory only bounds the threads
  const int64_t system_memory = memory_available();
  const int64_t available = opts.memory_mb > 0 ? opts.memory_mb * mb
                            : system_memory > 0 ? system_memory
                                                : std::numeric_limits<int64_t>::max() / 4;
  const int32_t n = neq_of(dk.nx, dk.ny);
  const int64_t elements = static_cast<int64_t>(dk.nx) * dk.ny;

  // 1. Before anything large: the assembly arrays and the ordering's lists.
  const int64_t first_need =
      material_bytes + assembly_bytes(n, elements) + 4 * (5 * static_cast<int64_t>(n) + 2 * 25 * n);
  if (strict && first_need > available) stop_for_memory(dk, first_need, available, "at least ");

  // 2. The system of the first frequency gives the pattern; order it and run
  //    the symbolic phase once. A failure is reported at the first frequency.
  std::vector<std::unique_ptr<worker_arrays>> workers;
  workers.push_back(std::make_unique<worker_arrays>(n));
  worker_arrays& w0 = *workers[0];
  const double omega1 = frequency_of(1, dk.nfreq, dk.fmin, dk.fmax) * two_pi_sweep;
  sist_global(omega1, dk.nx, dk.ny, dk.h, a.xnod, a.fields, w0.avec, w0.ia, w0.ja, w0.ind_g, kinds[0]);
  shared_structure s;
  s.n = n;
  s.c.resize(static_cast<std::size_t>(n));
  s.ic.resize(static_cast<std::size_t>(n));
  bool too_large = false;
  if (sized)
    prepare_sized(s, w0, dk, available, too_large);
  else
    prepare_fixed(s, w0);
  if (too_large) {
    std::fflush(stdout);
    std::fprintf(stderr, "out of memory: the factors of the %d x %d mesh exceed the solver's 32-bit workspace\n",
                 static_cast<int>(dk.nx), static_cast<int>(dk.ny));
    throw stop_run{exit_code::out_of_memory};
  }

  // 3. Threads: as many workers as wanted, frequencies and memory allow;
  //    the cores a round of frequencies leaves idle (wanted / the round's
  //    frequencies) go to each of its factorisations, whose bits do not
  //    depend on their thread count.
  int threads = 1;
  int cores = 1;
  if (!s.failed()) {
    const int64_t per_worker = assembly_bytes(n, elements) + 4 * structure_words(n, s.counts) +
                               16 * touched_value_words(n, s.counts, s.nsp) +
                               2 * 16 * static_cast<int64_t>(n) * static_cast<int64_t>(kinds.size());
    const int64_t shared = material_bytes + 8 * static_cast<int64_t>(n);
    const int wanted = opts.threads > 0 ? opts.threads : cores_available();
    cores = std::max(wanted, 1);
    threads = workers_that_fit(wanted, dk.nfreq, available, shared, per_worker);
    if (threads < 1) {
      if (strict) stop_for_memory(dk, per_worker + shared, available, "");
      threads = 1;
    }
  }
  w0.fields = a.fields;
  w0.wsp = s.primary.get();
  // Worker t > 0 builds its arrays in its own thread, at its first frequency:
  // only it touches workers[t], and the shared structure is only read.
  workers.resize(static_cast<std::size_t>(threads));
  const auto new_worker = [&] {
    auto w = std::make_unique<worker_arrays>(n);
    w->fields = a.fields;
    w->own = std::make_unique<workspace>(s.nsp);
    copy_structure(n, *s.primary, *w->own);
    w->wsp = w->own.get();
    return w;
  };

  // 4. The sweep: frequency k is solved by some worker into slot (k - 1) % window
  //    and reported in order on this thread.
  const int window = 2 * threads;
  std::vector<solved_frequency> slots(static_cast<std::size_t>(window));
  const auto solve = [&](int32_t k, int wi) {
    solved_frequency& f = slots[static_cast<std::size_t>((k - 1) % window)];
    f.index = k;
    f.frec = frequency_of(k, dk.nfreq, dk.fmin, dk.fmax);
    f.ordering_failed = s.ordering_failed;
    f.flag = s.flag;
    f.esp = s.esp;
    if (s.failed()) return;  // reported at the first frequency, which stops the run
    std::unique_ptr<worker_arrays>& mine = workers[static_cast<std::size_t>(wi)];
    if (!mine) mine = new_worker();
    worker_arrays& w = *mine;
    const double omega = f.frec * two_pi_sweep;
    f.further.resize(kinds.size() - 1);
    factor_options factor;
    factor.threads = factor_threads(k, dk.nfreq, threads, cores);
    for (std::size_t t = 0; t < kinds.size(); ++t) {
      std::vector<cplx>& z = t == 0 ? f.z : f.further[t - 1];
      sist_global(omega, dk.nx, dk.ny, dk.h, a.xnod, w.fields, w.avec, w.ia, w.ja, w.ind_g, kinds[t]);
      z.resize(static_cast<std::size_t>(n));
      int32_t flag = 0, esp = 0;
      zndrv(n, s.c, s.c, s.ic, w.ia, w.ja, w.avec, w.ind_g, z, s.nsp, *w.wsp, esp, 2, flag, factor);
      f.flag = flag;
      f.esp = esp;
      if (flag != 0) return;
    }
  };
  ordered_sweep(dk.nfreq, threads, window, solve,
                [&](int32_t k) { report(slots[static_cast<std::size_t>((k - 1) % window)]); });
}

}  // namespace cell
