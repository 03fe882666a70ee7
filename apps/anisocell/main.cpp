// anisocell: three harmonic tests per frequency on one fluid-saturated
// sample (vertical compression, horizontal compression, shear) give the
// sample's full symmetric complex stiffness as a 2-D anisotropic viscoelastic
// solid, and from it the qP and qSV phase velocity and 1/Q at every angle,
// set beside the closed forms of the periodic layered medium.
#include <iostream>
#include <memory>

#include "apps/anisocell/cell_tests.hpp"
#include "apps/anisocell/help.hpp"
#include "apps/anisocell/tables.hpp"
#include "apps/anisocell/three_tests.hpp"
#include "apps/common/analytic.hpp"
#include "apps/common/console.hpp"
#include "apps/common/deck_checks.hpp"
#include "apps/common/exit_codes.hpp"
#include "apps/common/materials.hpp"
#include "apps/common/program.hpp"
#include "apps/common/run_arrays.hpp"
#include "apps/common/frequency_sweep.hpp"
#include "apps/common/sweep.hpp"
#include "apps/common/material_report.hpp"
#include "apps/common/compcell_readata.hpp"
#include "core/common/timer.hpp"
#include "core/fem/mat_xnode.hpp"

namespace cell::anisocell {

namespace {

cell_boundary cell_boundary_of(boundary_choice b) {
  return b == boundary_choice::periodic ? cell_boundary::periodic : cell_boundary::kinematic;
}

void print_results(const frequency_result& r) {
  const voigt_stiffness& c = r.fit.c;
  print(line("p11 FE (Pa)                 = ").num(c.p11));
  print(line("p13 FE (Pa)                 = ").num(c.p13));
  print(line("p33 FE and anal (Pa)        = ").num(c.p33).num(r.p33_ref.modulus));
  print(line("p15 FE (Pa)                 = ").num(c.p15));
  print(line("p35 FE (Pa)                 = ").num(c.p35));
  print(line("p55 FE and layered (Pa)     = ").num(c.p55).num(r.layered.p55));
  print(line("fit residual                = ").num(r.fit.residual));
  print(line("reciprocity gap             = ").num(r.fit.reciprocity_gap));
  print(line("passivity                   = ").num(r.fit.passivity));
}

int run(const run_options& opts) {
  // 1. Start the processor-time clock; anisocell writes no pressure maps.
  timer clock;
  clock();
  if (!opts.pressure_maps.empty())
    throw stop_run{exit_code::usage, "anisocell: --pressure-maps is an option of shearcell, compcell and satcell"};

  // 2. The compressional deck, its layer checks, the derived coefficients and their report.
  auto st = std::make_unique<run_arrays>(opts);
  deck& dk = st->dk;
  value_reader input(std::cin, "standard input");
  compcell::readata(input, dk);
  check_layer_counts(dk);
  check_deck_physics(dk, deck_family::fluid);
  modulos(dk, st->co);
  for (int32_t k = 1; k <= dk.nmat; ++k) compcell::print_material_report(k, dk, st->co);

  // 3. Material map, read and checked before any result table is created: a
  //    run that stops on it or on the deck leaves an earlier run's tables as
  //    they were.
  read_material_map("matnum", dk, st->map, nullptr);

  // 4. Numbering of the unknowns; the solver's analysis of the first
  //    frequency's system and the memory check, before any result file:
  //    a run that does not fit leaves an earlier run's files as they were.
  //    The cell tests number their own unknowns and share one matrix
  //    between their three mean strains.
  mat_xnode(dk.nx, dk.ny, st->xnod);
  const bool traction = opts.boundary == boundary_choice::traction;
  const sweep_plan_ptr plan = traction ? plan_sweep(*st, three_kinds) : nullptr;
  const cell_plan_ptr cells = traction ? nullptr : plan_cell_sweep(*st, cell_boundary_of(opts.boundary));

  // 5. Result tables and their headers; fields and their map files.
  std::vector<out_file> results = open_tables(result_tables());
  map_file_set maps;
  par_glob(dk, st->co, st->map, st->fields, maps);

  // 6. Mean density.
  const double rob_med = average_density(dk.nx, dk.ny, st->fields.rob_g);
  print(line("The average density of the sample is ").num(rob_med).text(" kg/m^3"));

  // 7. The layered medium's relaxed and unrelaxed stiffness.
  frequency_result r;
  r.limits = layered_stiffness_limits(layered_inputs_of(dk));

  // 8. Frequency sweep: the three tests solved in parallel across
  //    frequencies and reported in order; the fit, the layered companion,
  //    the angles.
  const auto report = [&](const solved_frequency& f) {
    r.frec = f.frec;
    print_blank();
    print(line("cycle =    ").num(f.index));
    print(line("frec(Hz) = ").num(r.frec));
    r.p33_ref = analytic_reference(dk, r.frec, layered_variant::compressional);
    f.stop_on_failure();
    r.tests = averages_of(*st, f);
    r.fit = fit_stiffness(r.tests);
    r.layered = layered_stiffness(r.limits, r.p33_ref.modulus, r.relaxation);
    for (int a = 0; a < angle_count; ++a) {
      const double theta = a * angle_step_deg;
      r.fe_waves[static_cast<std::size_t>(a)] = christoffel(r.fit.c, rob_med, theta);
      r.layered_waves[static_cast<std::size_t>(a)] = christoffel(r.layered, rob_med, theta);
    }
    print_results(r);
    write_rows(results, r);
  };
  if (traction)
    run_sweep(*st, *plan, report);
  else
    run_cell_sweep(*st, *cells, report);

  // 9. Report the processor time, stop.
  for (out_file& f : results) f.close();
  print_running_time(clock());
  return exit_code::anisocell_done;
}

}  // namespace

}  // namespace cell::anisocell

int main(int argc, char** argv) {
  return cell::run_program(argc, argv, {"anisocell", cell::anisocell::help_text, true}, cell::anisocell::run);
}
