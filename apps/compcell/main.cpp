// compcell: harmonic compression test of a fluid-saturated porous sample. The
// sides and the bottom are on rollers, no fluid crosses the sides, and a unit
// normal stress compresses the top; the mean vertical displacement of the top
// gives the plane-wave modulus p33 (propagation across the layers), which is
// set beside the layered reference with relative errors, frequency by frequency.
#include <algorithm>
#include <cmath>
#include <iostream>
#include <memory>
#include <string>

#include "apps/common/analytic.hpp"
#include "apps/common/console.hpp"
#include "apps/common/deck_checks.hpp"
#include "apps/common/exit_codes.hpp"
#include "apps/common/frequency_sweep.hpp"
#include "apps/common/fluid_pressure.hpp"
#include "apps/common/materials.hpp"
#include "apps/common/pressure_map_files.hpp"
#include "apps/common/program.hpp"
#include "apps/common/result_tables.hpp"
#include "apps/common/run_arrays.hpp"
#include "apps/common/sweep.hpp"
#include "apps/compcell/error_summary.hpp"
#include "apps/common/material_report.hpp"
#include "apps/compcell/help.hpp"
#include "apps/common/compcell_readata.hpp"
#include "core/common/timer.hpp"
#include "core/fem/mat_xnode.hpp"

namespace cell::compcell {

namespace {

constexpr table_spec tables[] = {
    {"vp33.freq", "Frequency(Hz)  Vp33_Numerical    Vp33_Analytical"},
    {"inv_qp33.freq", "Frequency(Hz)  InvQp33_Numerical    InvQp33_Analytical"},
    {"p33.freq",
     "Frequency(Hz)  Re_p33_Numerical    Re_p33_Analytical              Im_p33_Numerical    Im_p33_Analytical"},
    {"vp33_fe.freq", nullptr},
    {"inv_qp33_fe.freq", nullptr},
    {"vp33_AN.freq", nullptr},
    {"inv_qp33_AN.freq", nullptr},
};

// Numbered outputs: 7 receives the mean density, 50 .. 59 the pressure maps
// of the first ten frequencies. Each is created at its first write.
constexpr int first_pressure_unit = 50;
constexpr int pressure_maps = 10;
std::string numbered_output(int unit) { return "fort." + std::to_string(unit); }

void print_results(const compressional_response& fe, const analytic_result& an) {
  print(line("Velocity(m/s) FE and anal   = ").num(fe.vp33).num(an.velocity));
  print(line("1/Q FE and anal          = ").num(fe.inv_q).num(an.inv_q1000));
  print(line("Re(p33) FE and anal         = ").num(fe.p33.re).num(an.modulus.re));
  print(line("Im(p33) FE and anal         = ").num(fe.p33.im).num(an.modulus.im));
}

void write_rows(std::vector<out_file>& t, double frec, const compressional_response& fe, const analytic_result& an) {
  frequency_rows rows;
  rows.add(t[0], {frec, fe.vp33, an.velocity});
  rows.add(t[1], {frec, fe.inv_q, an.inv_q1000});
  rows.add(t[2], {frec, fe.p33.re, an.modulus.re, fe.p33.im, an.modulus.im});
  rows.add(t[3], {frec, fe.vp33 / 1000.0});
  rows.add(t[4], {frec, fe.inv_q});
  rows.add(t[5], {frec, an.velocity / 1000.0});
  rows.add(t[6], {frec, an.inv_q1000});
  rows.write(frec);
}

// |p_f| of every element, row by row from the bottom.
void write_pressure_map(out_file& f, const deck& dk, const xnod_table& xnod, std::span<const cplx> z,
                        const element_fields& fields) {
  for (int32_t j = 1; j <= dk.ny; ++j)
    for (int32_t i = 1; i <= dk.nx; ++i) {
      const cplx p = fluid_pressure(i, j, dk.nx, dk.h, xnod, z, fields);
      f.write_line(line().num(i).num(j).num(std::sqrt(p.re * p.re + p.im * p.im)).str());
    }
  f.flush();
}

int run(const run_options& opts) {
  // 1. Start the processor-time clock.
  timer clock;
  clock();

  // 2. Deck, then the derived coefficients with their report.
  auto st = std::make_unique<run_arrays>(opts);
  deck& dk = st->dk;
  value_reader input(std::cin, "standard input");
  readata(input, dk);
  check_layer_counts(dk);
  check_deck_physics(dk, deck_family::fluid);
  const std::vector<int32_t> pressure_at = picked_frequencies(opts.pressure_maps, dk);
  modulos(dk, st->co);
  for (int32_t k = 1; k <= dk.nmat; ++k) print_material_report(k, dk, st->co);

  // 3. Material map, read and checked before any result table is created: a
  //    run that stops on it or on the deck leaves the tables of an earlier
  //    run as they were.
  read_material_map("matnum", dk, st->map, nullptr);

  // 4. Numbering of the unknowns; the solver's analysis of the first
  //    frequency's system and the memory check, before any result file:
  //    a run that does not fit leaves an earlier run's files as they were.
  mat_xnode(dk.nx, dk.ny, st->xnod);
  const test_kind kinds[] = {test_kind::compressional};
  const sweep_plan_ptr plan = plan_sweep(*st, kinds);

  // 5. Result tables and their headers; fields and their map files.
  std::vector<out_file> results = open_tables(tables);
  map_file_set maps;
  par_glob(dk, st->co, st->map, st->fields, maps);

  // 6. Mean density, on standard output and on numbered output 7.
  const double rob_med = average_density(dk.nx, dk.ny, st->fields.rob_g);
  const line density = line("The average density of the sample is ").num(rob_med).text(" kg/m^3");
  print(density);
  out_file unit7(numbered_output(7), out_file::open_mode::at_first_write);
  unit7.write_line(density.str());
  unit7.flush();

  // 7. Frequency sweep, the frequencies solved in parallel and reported in order.
  std::vector<out_file> pressure;
  for (int u = 0; u < pressure_maps; ++u)
    pressure.emplace_back(numbered_output(first_pressure_unit + u), out_file::open_mode::at_first_write);
  run_sweep(*st, *plan, [&](const solved_frequency& f) {
    print_blank();
    print(line("cycle =    ").num(f.index));
    print_blank();
    print(line("frec(Hz) = ").num(f.frec));
    print_blank();
    const analytic_result an = analytic_reference(dk, f.frec, layered_variant::compressional);
    f.stop_on_failure();
    const compressional_response fe = extract_p33(dk.nx, dk.ny, dk.h, dk.lado, st->xnod, f.z, rob_med);
    print_results(fe, an);
    print_error_summary(dk, compare(fe, an));
    write_rows(results, f.frec, fe, an);
    if (std::binary_search(pressure_at.begin(), pressure_at.end(), f.index))
      write_pressure_file(f.index, dk, st->xnod, f.z, st->fields);
    print(" computes fluid pressure");
    if (f.index <= pressure_maps)
      write_pressure_map(pressure[static_cast<std::size_t>(f.index - 1)], dk, st->xnod, f.z, st->fields);
  });

  // 8. Close the three comparison tables, report the processor time, stop.
  finish_sweep(results, clock);
  return exit_code::compcell_done;
}

}  // namespace

}  // namespace cell::compcell

int main(int argc, char** argv) {
  return cell::run_program(argc, argv, {"compcell", cell::compcell::help_text}, cell::compcell::run);
}
