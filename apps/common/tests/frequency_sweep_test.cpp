#include "apps/common/frequency_sweep.hpp"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <vector>

#include "apps/common/sweep.hpp"
#include "core/common/capacities.hpp"
#include "core/fem/mat_xnode.hpp"
#include "core/fem/sist_global.hpp"
#include "core/sparse/zndrv.hpp"
#include "core/sparse/zodrv.hpp"
#include "global_system.hpp"

namespace {

using cell::cplx;

// A nonsquare two-material sample: a stiff tight frame with a soft permeable
// block in it (frame moduli scaled by `frame`; 0 gives a null frame).
std::unique_ptr<cell::run_arrays> sample(int32_t nx, int32_t ny, int32_t nfreq, double frame,
                                         const cell::run_options& opts) {
  auto a = std::make_unique<cell::run_arrays>(opts);
  cell::deck& dk = a->dk;
  dk.fmin = 1.0, dk.fmax = 1e4, dk.nfreq = nfreq;
  dk.nx = nx, dk.ny = ny, dk.nmat = 2, dk.h = 0.01;
  a->fields.sized_to(nx, ny);
  for (int32_t i = 1; i <= nx; ++i)
    for (int32_t j = 1; j <= ny; ++j) {
      const bool soft = i > nx / 3 && j > ny / 2;
      a->fields.b_g(i, j) = soft ? 1e8 : 1e10;
      a->fields.lambda_g(i, j) = frame * (soft ? 5e9 : 12e9);
      a->fields.d_g(i, j) = frame * (soft ? 2e9 : 6e9);
      a->fields.mum_g(i, j) = frame * (soft ? 3e9 : 6e9);
      a->fields.kav_g(i, j) = frame * (soft ? 4e9 : 9e9);
      a->fields.rob_g(i, j) = 2300.0;
    }
  cell::mat_xnode(nx, ny, a->xnod);
  return a;
}

struct outcome {
  int32_t flag = 0, esp = 0;
  std::vector<cplx> z;
};

// Every frequency from scratch, as the programs always did: assembly, then
// ordering and factorisation on path 1 in the fixed workspace.
std::vector<outcome> path_one_sweep(const cell::run_arrays& a, cell::test_kind kind) {
  const cell::deck& dk = a.dk;
  cell::element_fields fields = a.fields;
  auto sys = std::make_unique<cell::global_system>();
  const int32_t n = cell::neq_of(dk.nx, dk.ny);
  std::vector<outcome> out;
  for (int32_t k = 1; k <= dk.nfreq; ++k) {
    const double omega = cell::frequency_of(k, dk.nfreq, dk.fmin, dk.fmax) * cell::two_pi_sweep;
    cell::sist_global(omega, dk.nx, dk.ny, dk.h, a.xnod, fields, sys->avec, sys->ia, sys->ja, sys->ind_g, kind);
    outcome o;
    cell::zodrv(n, sys->ia, sys->ja, sys->avec, sys->c, sys->ic, cell::max_nsp,
                sys->wsp.isp().first(cell::max_nsp), 1, o.flag);
    EXPECT_EQ(o.flag, 0);
    cell::zndrv(n, sys->c, sys->c, sys->ic, sys->ia, sys->ja, sys->avec, sys->ind_g, sys->z, cell::max_nsp, sys->wsp,
                o.esp, 1, o.flag);
    o.z.assign(sys->z.begin(), sys->z.begin() + n);
    out.push_back(o);
    if (o.flag != 0) break;
  }
  return out;
}

struct stop_here {};

// What run_sweep reports, in the order it reports it; stops at a failure.
std::vector<outcome> swept(cell::run_arrays& a, cell::test_kind kind) {
  std::vector<outcome> out;
  try {
    cell::run_sweep(a, kind, [&](const cell::solved_frequency& f) {
      EXPECT_EQ(f.index, static_cast<int32_t>(out.size()) + 1);
      EXPECT_EQ(f.frec, cell::frequency_of(f.index, a.dk.nfreq, a.dk.fmin, a.dk.fmax));
      out.push_back({f.driver.flag, f.esp, f.driver.ok() ? f.z : std::vector<cplx>{}});
      if (!f.driver.ok()) throw stop_here{};
    });
  } catch (const stop_here&) {
  }
  return out;
}

bool same_bytes(const std::vector<cplx>& a, const std::vector<cplx>& b) {
  return a.size() == b.size() && std::memcmp(a.data(), b.data(), a.size() * sizeof(cplx)) == 0;
}

// One ordering and symbolic phase for the run, each frequency factored on its
// own worker: every solution has the bits of the path-1 solve of that
// frequency, in the fixed workspace and in the one sized from the structure,
// for every thread count, in both tests.
TEST(FrequencySweep, SameBitsAsPathOneAtEveryThreadCount) {
  for (const cell::test_kind kind : {cell::test_kind::shear, cell::test_kind::compressional}) {
    const std::vector<outcome> reference = path_one_sweep(*sample(7, 4, 9, 1.0, {}), kind);
    ASSERT_EQ(reference.size(), 9u);
    for (const int32_t max_side : {0, 75})
      for (const int32_t threads : {1, 2, 7, 16}) {
        auto a = sample(7, 4, 9, 1.0, {max_side, threads, 0});
        const std::vector<outcome> got = swept(*a, kind);
        ASSERT_EQ(got.size(), reference.size());
        for (std::size_t k = 0; k < got.size(); ++k) {
          EXPECT_EQ(got[k].flag, 0);
          EXPECT_TRUE(same_bytes(got[k].z, reference[k].z))
              << "frequency " << k + 1 << ", threads " << threads << ", max_side " << max_side;
        }
      }
  }
}

// A null frame: the first pivot is zero. The fixed workspace reports the flag
// and the spare count of the path-1 solve, at the first frequency.
TEST(FrequencySweep, FactorFailureReportsPathOneFlagAndSpare) {
  const std::vector<outcome> reference = path_one_sweep(*sample(5, 3, 4, 0.0, {}), cell::test_kind::shear);
  ASSERT_EQ(reference.size(), 1u);
  ASSERT_NE(reference[0].flag, 0);
  for (const int32_t threads : {1, 4}) {
    auto a = sample(5, 3, 4, 0.0, {0, threads, 0});
    const std::vector<outcome> got = swept(*a, cell::test_kind::shear);
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0].flag, reference[0].flag);
    EXPECT_EQ(got[0].esp, reference[0].esp);
  }
}

TEST(FrequencySweep, WorkersFollowFrequenciesAndMemory) {
  struct row {
    int wanted;
    int32_t nfreq;
    int64_t available, shared, per_worker;
    int expect;
  };
  for (const row r : {row{16, 20, 1000, 100, 100, 9},  // memory for 9
                      row{16, 20, 1000, 0, 10, 16}, row{16, 3, 1000, 0, 10, 3}, row{4, 20, 1000, 0, 10, 4},
                      row{8, 20, 150, 100, 100, 0}, row{8, 0, 1000, 0, 10, 1}})
    EXPECT_EQ(cell::workers_that_fit(r.wanted, r.nfreq, r.available, r.shared, r.per_worker), r.expect);
}

// The cores a round of frequencies leaves idle go to its factorisations:
// one frequency takes them all, 20 frequencies on 16 workers run a round of
// 16 on one thread each, then 4 on four each.
TEST(FrequencySweep, IdleCoresOfARoundGoToItsFactorisations) {
  struct row {
    int32_t k, nfreq;
    int workers, cores, expect;
  };
  for (const row r : {row{1, 1, 1, 16, 16}, row{1, 20, 16, 16, 1}, row{16, 20, 16, 16, 1}, row{17, 20, 16, 16, 4},
                      row{20, 20, 16, 16, 4}, row{3, 3, 3, 16, 5}, row{1, 5, 1, 1, 1}, row{9, 9, 4, 8, 8}})
    EXPECT_EQ(cell::factor_threads(r.k, r.nfreq, r.workers, r.cores), r.expect) << r.k << " of " << r.nfreq;
}

}  // namespace
