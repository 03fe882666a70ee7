#include "apps/common/deck.hpp"

#include <string>
#include <utility>

#include "apps/common/console.hpp"
#include "apps/common/exit_codes.hpp"
#include "core/common/capacities.hpp"

namespace cell {

void read_header(value_reader& in, deck& dk) {
  dk.fmin = in.read_real("fmin");
  dk.fmax = in.read_real("fmax");
  dk.nfreq = in.read_int("nfreq");
  dk.lado = in.read_real("lado");
  dk.nx = in.read_int("nx");
  dk.ny = in.read_int("ny");
  dk.nmat = in.read_int("nmat");
}

void echo_header_values(const deck& dk) {
  print(line().num(dk.fmin));
  print(line().num(dk.fmax));
  print(line().num(dk.nfreq));
  print(line().num(dk.lado));
  print(line().num(dk.nx));
  print(line().num(dk.ny));
}

void read_fluid_block(value_reader& in, deck& dk, int32_t k) {
  dk.nl(k) = in.read_int("nl");
  dk.ks(k) = in.read_real("ks");
  dk.ros(k) = in.read_real("ros");
  dk.km(k) = in.read_real("km");
  dk.mum(k) = in.read_real("mum");
  dk.phi(k) = in.read_real("phi");
  dk.cappa(k) = in.read_real("cappa");
  dk.struc(k) = in.read_real("struc");
  dk.rof(k) = in.read_real("rof");
  dk.kf(k) = in.read_real("kf");
  dk.eta(k) = in.read_real("eta");
}

namespace {

void check_side(const char* label, const char* cap_label, int32_t v, int32_t limit, int code) {
  if (v > limit) {
    print(line(label).num(v).text(cap_label).num(limit));
    throw stop_run{code};
  }
  if (v < 1) {
    print(line(label).num(v).text(" minimum = ").num(int32_t{1}));
    throw stop_run{code};
  }
}

}  // namespace

void check_counts(const deck& dk, int nmat_code) {
  check_side(" nmat = ", " mnmat = ", dk.nmat, max_materials, nmat_code);
  check_side(" nx = ", " mnx = ", dk.nx, dk.side_limit, exit_code::nx_out_of_range);
  check_side(" ny = ", " mny = ", dk.ny, dk.side_limit, exit_code::ny_out_of_range);
  check_frequencies(dk);
}

void check_frequencies(const deck& dk) {
  if (dk.nfreq < 1) return;  // no sweep: the range is not used
  for (const auto& [name, f] : {std::pair<const char*, double>{"fmin", dk.fmin}, {"fmax", dk.fmax}}) {
    if (!(f > 0.0))
      throw read_error(std::string("standard input: ") + name + " = " + format_real(f) +
                       " is not greater than 0 (the frequencies are spaced evenly in log10 from fmin to fmax)");
  }
}

}  // namespace cell
