// shearcell: harmonic shear test of a fluid-saturated porous sample. The bottom
// is clamped, no fluid crosses the sides, and a unit shear traction acts on the
// top, right and left sides; the mean horizontal displacement of the top gives
// the effective complex shear modulus p55, frequency by frequency.
#include <algorithm>
#include <cstdio>
#include <iostream>
#include <memory>

#include "apps/common/analytic.hpp"
#include "apps/common/console.hpp"
#include "apps/common/deck_checks.hpp"
#include "apps/common/exit_codes.hpp"
#include "apps/common/frequency_sweep.hpp"
#include "apps/common/materials.hpp"
#include "apps/common/pressure_map_files.hpp"
#include "apps/common/program.hpp"
#include "apps/common/result_tables.hpp"
#include "apps/common/run_arrays.hpp"
#include "apps/common/shear_report.hpp"
#include "apps/common/sweep.hpp"
#include "apps/shearcell/help.hpp"
#include "apps/shearcell/readata.hpp"
#include "core/common/timer.hpp"
#include "core/fem/mat_xnode.hpp"

namespace cell::shearcell {

namespace {

constexpr table_spec tables[] = {
    {"Vs55.freq", "Frequency(Hz)  Vs55_Numerical    Vs55_Analytical"},
    {"inv_Qs55.freq", "Frequency(Hz)  InvQs55_Numerical    InvQs55_Analytical"},
    {"p55.freq",
     "Frequency(Hz)  Re_p55_Numerical    Re_p55_Analytical              Im_p55_Numerical    Im_p55_Analytical"},
    {"v55_fe.freq", nullptr},
    {"inv_q55_fe.freq", nullptr},
    {"p55_fe.freq", nullptr},
    {"v55_AN.freq", nullptr},
    {"inv_q55_AN.freq", nullptr},
    {"p55_AN.freq", nullptr},
};

void write_rows(std::vector<out_file>& t, double frec, const shear_response& fe, const analytic_result& an) {
  frequency_rows rows;
  rows.add(t[0], {frec, fe.vs, an.velocity});
  rows.add(t[1], {frec, fe.inv_qs, an.inv_q1000});
  rows.add(t[2], {frec, fe.p55.re, an.modulus.re, fe.p55.im, an.modulus.im});
  rows.add(t[3], {frec, fe.vs / 1000.0});
  rows.add(t[4], {frec, fe.inv_qs});
  rows.add(t[5], {frec, fe.p55.re, fe.p55.im});
  rows.add(t[6], {frec, an.velocity / 1000.0});
  rows.add(t[7], {frec, an.inv_q1000});
  rows.add(t[8], {frec, an.modulus.re, an.modulus.im});
  rows.write(frec);
}

int run(const run_options& opts) {
  // 1. Start the processor-time clock.
  timer clock;
  clock();

  // 2. Deck, with its layer counts and physical ranges checked.
  auto st = std::make_unique<run_arrays>(opts);
  deck& dk = st->dk;
  value_reader input(std::cin, "standard input");
  readata(input, dk);
  check_layer_counts(dk);
  check_deck_physics(dk, deck_family::fluid);
  const std::vector<int32_t> pressure_at = picked_frequencies(opts.pressure_maps, dk);

  // 3. Coefficients and material map, read and checked before any result
  //    table is created: a run that stops on them leaves the tables of an
  //    earlier run as they were.
  modulos(dk, st->co);
  read_material_map("matnum", dk, st->map, nullptr);

  // 4. Numbering of the unknowns; the solver's analysis of the first
  //    frequency's system and the memory check, before any result file:
  //    a run that does not fit leaves an earlier run's files as they were.
  mat_xnode(dk.nx, dk.ny, st->xnod);
  const test_kind kinds[] = {test_kind::shear};
  const sweep_plan_ptr plan = plan_sweep(*st, kinds);

  // 5. Result tables and their headers; fields with their map files, mean density.
  std::vector<out_file> results = open_tables(tables);
  map_file_set maps;
  par_glob(dk, st->co, st->map, st->fields, maps);
  const double rob_med = average_density(dk.nx, dk.ny, st->fields.rob_g);
  print(line("The average density of the sample" + std::string(49, ' ') + "is ").num(rob_med).text(" kg/m^3"));

  // 6. Frequency sweep, the frequencies solved in parallel and reported in order.
  run_sweep(*st, *plan, [&](const solved_frequency& f) {
    print_blank();
    print(line("cycle=     ").num(f.index));
    print(line("frec(Hz) = ").num(f.frec));
    const analytic_result an = analytic_reference(dk, f.frec, layered_variant::shear);
    f.stop_on_failure();
    const shear_response fe = extract_p55(dk.nx, dk.ny, dk.h, st->xnod, f.z, rob_med);
    print_shear_results(fe, an);
    write_rows(results, f.frec, fe, an);
    if (std::binary_search(pressure_at.begin(), pressure_at.end(), f.index))
      write_pressure_file(f.index, dk, st->xnod, f.z, st->fields);
  });

  // 7. Close the three comparison tables, report the processor time, stop.
  finish_sweep(results, clock);
  return exit_code::shearcell_done;
}

}  // namespace

}  // namespace cell::shearcell

int main(int argc, char** argv) {
  return cell::run_program(argc, argv, {"shearcell", cell::shearcell::help_text}, cell::shearcell::run);
}
