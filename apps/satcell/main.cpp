// satcell: the harmonic shear test of shearcell on a rock whose pores hold an
// oil/water mixture. Each material's fluid follows from its oil saturation;
// the mean horizontal displacement of the top gives the complex shear modulus
// p55, frequency by frequency, and the first frequency's solution is mapped as
// fluid pressure and pressure gradient over the elements.
#include <algorithm>
#include <cstddef>
#include <iostream>
#include <memory>
#include <vector>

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
#include "apps/satcell/help.hpp"
#include "apps/satcell/par_glob.hpp"
#include "apps/satcell/pressure_maps.hpp"
#include "apps/satcell/readata.hpp"
#include "core/common/timer.hpp"
#include "core/fem/mat_xnode.hpp"

#ifndef SATCELL_EXTRACTION_TRACE
#error "build satcell with SATCELL_EXTRACTION_TRACE set to 1 (trace the extraction) or 0"
#endif

namespace cell::satcell {

namespace {

// On: every frequency also prints the top strain, p55 and the mean density the
// velocity is taken from. The only difference between the two builds.
constexpr bool extraction_trace = SATCELL_EXTRACTION_TRACE != 0;
constexpr const char* program_name = extraction_trace ? "satcell" : "satcell_quiet";

// The headers name p33, although the columns hold the shear modulus p55 and
// the shear velocity derived from it.
constexpr table_spec tables[] = {
    {"vp55.freq", "Frequency(Hz)  Vp33_Numerical    Vp33_Analytical"},
    {"q55.freq", "Frequency(Hz)  InvQp33_Numerical    InvQp33_Analytical"},
    {"p55.freq",
     "Frequency(Hz)  Re_p33_Numerical    Re_p33_Analytical              Im_p33_Numerical    Im_p33_Analytical"},
    {"vp55_fe.freq", nullptr},
    {"inv_q55_fe.freq", nullptr},
    {"p55_fe.freq", nullptr},
    {"vp55_AN.freq", nullptr},
    {"inv_qp55_AN.freq", nullptr},
    {"p55_AN.freq", nullptr},
    {"fluid_pressure_eff_fluid", nullptr},
    {"mod_grad_pressure_1_phase_1rst_freq", nullptr},
};
constexpr std::size_t pressure_table = 9;
constexpr std::size_t gradient_table = 10;

// One row per frequency to tables 1 to 9, then to the copy of the material map.
void write_rows(std::vector<out_file>& t, out_file& map_copy, double frec, const shear_response& fe,
                const analytic_result& an) {
  frequency_rows rows;
  rows.add(t[0], {frec, fe.vs, an.velocity});
  rows.add(t[1], {frec, fe.inv_qs, an.inv_q1000});
  rows.add(t[2], {frec, fe.p55.re, an.modulus.re, fe.p55.im, an.modulus.im});
  rows.add(t[3], {frec, fe.vs});
  rows.add(t[4], {frec, fe.inv_qs});
  rows.add(t[5], {frec, fe.p55.re, fe.p55.im});
  rows.add(t[6], {frec, an.velocity / 1000.0});
  rows.add(t[7], {frec, an.inv_q1000});
  rows.add(t[8], {frec, an.modulus.re, an.modulus.im});
  rows.add(map_copy, {frec, 1000.0 * fe.inv_qs});
  rows.write(frec);
}

void print_extraction_trace(const shear_response& fe, double rob_med) {
  print(line(" ctita ").num(fe.strain));
  print(line(" cmu ").num(fe.p55));
  print(line(" rob_med ").num(rob_med));
}

int run(const run_options& opts) {
  // 1. Start the processor-time clock.
  timer clock;
  clock();

  // 2. Deck, with the count checks; each material's mixture for the
  //    reference, and the deck's layer counts and physical ranges checked.
  auto st = std::make_unique<run_arrays>(opts);
  deck& dk = st->dk;
  value_reader input(std::cin, "standard input");
  readata(input, dk);
  check_layer_counts(dk);
  store_mixtures(dk);
  check_deck_physics(dk, deck_family::oil_water);
  const std::vector<int32_t> pressure_at = picked_frequencies(opts.pressure_maps, dk);

  // 3. Material map with its copy (which later receives a row per frequency),
  //    read and checked before any result table is created: a run that stops
  //    on it or on the deck leaves the tables of an earlier run as they were.
  //    The copy's lines stay gathered until the memory check has passed.
  out_file map_copy("matnum_p55_gnu", out_file::open_mode::at_first_write);
  read_material_map("matnum_p55", dk, st->map, &map_copy);

  // 4. Numbering of the unknowns; the solver's analysis of the first
  //    frequency's system and the memory check, before any result file (the
  //    map's copy included): a run that does not fit leaves an earlier run's
  //    files as they were.
  mat_xnode(dk.nx, dk.ny, st->xnod);
  const test_kind kinds[] = {test_kind::shear};
  sweep_plan_ptr plan;
  try {
    plan = plan_sweep(*st, kinds);
  } catch (...) {
    map_copy.discard();
    throw;
  }
  map_copy.flush();

  // 5. Result tables and their headers, the two pressure maps among them; the
  //    mixture fields with their map files, and the mean density.
  std::vector<out_file> results = open_tables(tables);
  map_file_set maps;
  par_glob(dk, st->map, st->fields, maps);
  const double rob_med = average_density(dk.nx, dk.ny, st->fields.rob_g);
  print(line("The average density  is ").num(rob_med).text(" kg/m^3"));

  // 6. Frequency sweep, the frequencies solved in parallel and reported in order.
  run_sweep(*st, *plan, [&](const solved_frequency& f) {
    print_blank();
    print(line("cycle=").num(f.index));
    print(line("frec(Hz)=").num(f.frec));
    const analytic_result an = analytic_reference(dk, f.frec, layered_variant::shear);
    f.stop_on_failure();
    const shear_response fe = extract_p55(dk.nx, dk.ny, dk.h, st->xnod, f.z, rob_med);
    if constexpr (extraction_trace) print_extraction_trace(fe, rob_med);
    print_shear_results(fe, an);
    write_rows(results, map_copy, f.frec, fe, an);
    if (std::binary_search(pressure_at.begin(), pressure_at.end(), f.index))
      write_pressure_file(f.index, dk, st->xnod, f.z, st->fields);
    print(" computes fluid pressure");
    if (f.index == 1)
      write_pressure_maps(dk.nx, dk.ny, dk.h, st->xnod, f.z, st->fields, st->pres, results[pressure_table],
                          results[gradient_table]);
  });

  // 7. Close the three comparison tables, report the processor time, stop.
  finish_sweep(results, clock);
  return exit_code::satcell_done;
}

}  // namespace

}  // namespace cell::satcell

int main(int argc, char** argv) {
  return cell::run_program(argc, argv, {cell::satcell::program_name, cell::satcell::help_text}, cell::satcell::run);
}
