// The cell tests of one frequency: the three unit mean strains (eyy, exx,
// 2 exy, in the order of the traction tests) imposed on the sample with a
// periodic or a vanishing fluctuation (core/fem/cell_numbering.hpp). The
// three load cases share one matrix: the run's solver analyses its pattern
// once, and each frequency is one factorisation and three solves. The mean
// strain of each case is the imposed one exactly, so the mean stresses are
// the three columns of C.
#pragma once
#include <functional>
#include <memory>

#include "apps/anisocell/stiffness_fit.hpp"
#include "apps/common/frequency_sweep.hpp"
#include "apps/common/run_arrays.hpp"
#include "core/fem/cell_numbering.hpp"

namespace cell::anisocell {

// The numbering, the pattern and the solver's analysis, made before any
// result file (a run that does not fit stops there, code 4).
struct cell_plan;
struct cell_plan_deleter {
  void operator()(cell_plan* p) const;
};
using cell_plan_ptr = std::unique_ptr<cell_plan, cell_plan_deleter>;
cell_plan_ptr plan_cell_sweep(const run_arrays& a, cell_boundary b);

// Frequencies 1 .. nfreq of the deck, reported in order as the traction
// sweep reports them: z and further hold the whole fields (mat_xnode's
// numbering, the affine part included) of the three mean strains.
void run_cell_sweep(run_arrays& a, cell_plan& plan, const std::function<void(const solved_frequency&)>& report);

// The three cell tests at one frequency (hz), as a run of one frequency.
three_states solve_cell_tests(const run_arrays& a, cell_boundary b, double hz);

}  // namespace cell::anisocell
