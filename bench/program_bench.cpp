// Whole-program figures on the largest mesh (75 x 75 elements, two materials,
// layered as one symmetric period): the built shearcell and compcell run on a
// deck of several frequencies on one thread (wall time per frequency, peak resident memory),
// and the same per-frequency pipeline timed phase by phase: assembly,
// ordering, symbolic phase, numeric factorisation with solve.
#include <chrono>
#include <cstdio>
#include <memory>
#include <string>

#include "apps/common/deck.hpp"
#include "apps/common/materials.hpp"
#include "apps/common/sweep.hpp"
#include "core/common/capacities.hpp"
#include "core/fem/mat_xnode.hpp"
#include "core/fem/sist_global.hpp"
#include "core/sparse/zndrv.hpp"
#include "core/sparse/zodrv.hpp"
#include "deck_builder.hpp"
#include "global_system.hpp"
#include "program_run.hpp"
#include "scratch_dir.hpp"

namespace {

// The mesh behind the 22952 unknowns that main prints as a fixed number; change both together.
constexpr int side = 75;
constexpr int nfreq = 4;

// Counting j from 1, rows 1 to 19 and 57 to 75 are material 1, rows 20 to 56 material 2.
int layer_of(int, int j) { return (j <= 19 || j > 56) ? 1 : 2; }  // 19 + 37 + 19 rows

// The gas layer differs from the brine only in its fluid: kf, rof and eta. Its other properties
// keep the defaults of fluid_material.
std::vector<fluid_material> materials() {
  fluid_material brine, gas;
  brine.nl = 37;
  gas.nl = 37;
  gas.kf = 2e7;
  gas.rof = 100;
  gas.eta = 2e-5;
  return {brine, gas};
}

// Seconds on the steady clock, which has an arbitrary zero; only differences between two readings
// mean something.
double now() {
  return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

// The times are means over the frequencies, while lsize, usize and esp are those of the last
// frequency solved.
struct phase_times {
  double assembly = 0, ordering = 0, symbolic = 0, numeric = 0;
  int lsize = 0, usize = 0, esp = 0;
};

// Builds in memory what a program would read from its deck and matnum, then runs and times the
// solver phases for each frequency. The set-up before the loop is not timed.
phase_times time_phases(cell::test_kind kind) {
  auto dk = std::make_unique<cell::deck>();
  dk->nx = dk->ny = side;
  dk->nmat = 2;
  // Set by hand because no deck is read here: 0.2 m over 75 rows.
  dk->h = 0.2 / side;
  const auto mats = materials();
  for (int k = 1; k <= 2; ++k) {
    // The deck numbers its materials from 1, the vector from 0.
    const fluid_material& m = mats[static_cast<std::size_t>(k - 1)];
    dk->nl(k) = m.nl;
    dk->ks(k) = m.ks, dk->ros(k) = m.ros, dk->km(k) = m.km, dk->mum(k) = m.mum, dk->phi(k) = m.phi;
    dk->cappa(k) = m.cappa, dk->struc(k) = m.struc, dk->rof(k) = m.rof, dk->kf(k) = m.kf, dk->eta(k) = m.eta;
  }
  auto co = std::make_unique<cell::coefficients>();
  cell::modulos(*dk, *co);
  auto map = std::make_unique<cell::material_map>();
  for (int j = 1; j <= side; ++j)
    for (int i = 1; i <= side; ++i) (*map)(i, j) = layer_of(i, j);
  auto fields = std::make_unique<cell::element_fields>();
  auto xnod = std::make_unique<cell::xnod_table>();
  cell::mat_xnode(side, side, *xnod);
  {
    // par_glob takes the map files with the fields, and they are opened by bare names. The working
    // directory is switched to a scratch one for the call and then restored, so they do not land
    // where the benchmark was started.
    scratch_dir dir("bench_maps");
    const std::string cwd = std::filesystem::current_path().string();
    std::filesystem::current_path(dir.path());
    cell::map_file_set maps;
    cell::par_glob(*dk, *co, *map, *fields, maps);
    std::filesystem::current_path(cwd);
  }
  auto sys = std::make_unique<cell::global_system>();
  const int n = cell::neq_of(side, side);
  phase_times t;
  for (int f = 1; f <= nfreq; ++f) {
    // From frequency in Hz to angular frequency, over the same range, 1 to 1e4 Hz, as the program
    // runs below.
    const double omega = cell::frequency_of(f, nfreq, 1.0, 1e4) * cell::two_pi_sweep;
    double t0 = now();
    cell::sist_global(omega, side, side, dk->h, *xnod, *fields, sys->avec, sys->ia, sys->ja, sys->ind_g, kind);
    double t1 = now();
    int flag = 0;
    // The order matters: zodrv fills c and ic, path 5 uses them for the symbolic phase, and path 2
    // needs that result in wsp to factorise and solve. All three are repeated for each frequency.
    cell::zodrv(n, sys->ia, sys->ja, sys->avec, sys->c, sys->ic, cell::max_nsp, sys->wsp.isp().first(cell::max_nsp), 1,
                flag);
    double t2 = now();
    int esp = 0;
    cell::zndrv(n, sys->c, sys->c, sys->ic, sys->ia, sys->ja, sys->avec, sys->ind_g, sys->z, cell::max_nsp, sys->wsp,
                esp, 5, flag);
    double t3 = now();
    cell::zndrv(n, sys->c, sys->c, sys->ic, sys->ia, sys->ja, sys->avec, sys->ind_g, sys->z, cell::max_nsp, sys->wsp,
                esp, 2, flag);
    double t4 = now();
    if (flag != 0) std::printf("solver flag %d\n", flag);
    // Dividing each share by nfreq makes the sum a mean.
    t.assembly += (t1 - t0) / nfreq;
    t.ordering += (t2 - t1) / nfreq;
    t.symbolic += (t3 - t2) / nfreq;
    t.numeric += (t4 - t3) / nfreq;
    t.esp = esp;
    // isp begins with the two 1-based pointer arrays of n + 1 entries. With n = 22952 their last
    // entries sit at indices 22952 and 45905.
    t.lsize = sys->wsp.isp()[static_cast<std::size_t>(n)] - 1;            // lrow(n + 1) - 1
    t.usize = sys->wsp.isp()[static_cast<std::size_t>(2 * n + 1)] - 1;    // urow(n + 1) - 1
  }
  return t;
}

// Runs a built program on a deck with the same materials and layers. Its time per frequency also
// carries a share of start-up, input and result files, so it is not directly comparable with the
// phase total above.
void run_program_figures(const char* name, const char* exe) {
  scratch_dir dir(std::string("bench_") + name);
  deck_header h;
  h.fmin = 1.0;
  h.fmax = 1e4;
  h.nfreq = nfreq;
  h.lado = 0.2;
  h.nx = h.ny = side;
  h.nmat = 2;
  dir.write("matnum", map_text(side, side, layer_of));
  const std::string deck = deck_text(h, materials());
  const double t0 = now();
  // One thread, because the sweep otherwise solves frequencies in parallel and the wall time per
  // frequency would shrink with the number of cores.
  const program_result r = run_program_in(exe, dir.path(), deck, {"--threads", "1"});
  const double t1 = now();
  // The exit code is printed, not judged: shearcell ends with 55 when done, not 0. Memory comes in
  // kilobytes, so 204800 prints as 200.0 MB.
  std::printf("%-9s exit %d, %d frequencies: %.3f s wall in all, %.3f s per frequency, peak resident %.1f MB\n", name,
              r.exit_code, nfreq, t1 - t0, (t1 - t0) / nfreq, static_cast<double>(r.max_rss_kb) / 1024.0);
}

}  // namespace

int main() {
  std::printf("75 x 75 elements, two materials, %d frequencies, 22952 unknowns\n\n", nfreq);
  // The phases are timed in this process for both tests first; the built programs follow as
  // separate runs.
  for (auto kind : {cell::test_kind::shear, cell::test_kind::compressional}) {
    const phase_times t = time_phases(kind);
    std::printf("%s test, seconds per frequency: assembly %.4f, ordering %.4f, symbolic %.4f, numeric+solve %.4f,"
                " total %.4f (lsize %d, usize %d, esp %d)\n",
                kind == cell::test_kind::shear ? "shear" : "compressional", t.assembly, t.ordering, t.symbolic,
                t.numeric, t.assembly + t.ordering + t.symbolic + t.numeric, t.lsize, t.usize, t.esp);
  }
  std::printf("\n");
  run_program_figures("shearcell", SHEARCELL_PATH);
  run_program_figures("compcell", COMPCELL_PATH);
  return 0;
}
