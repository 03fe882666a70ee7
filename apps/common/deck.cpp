/*
 * Reads the deck value by value in the fixed order of its lines and records, beside each value,
 * the input line it came from. The readers only store what they get; the count and frequency
 * checks are separate and must run after the header and before nmat is used to index the material
 * arrays. A bad count prints a console line and throws stop_run with its exit code, while a bad
 * frequency throws read_error.
 */
#include "apps/common/deck.hpp"

#include <string>
#include <utility>

#include "apps/common/console.hpp"
#include "apps/common/exit_codes.hpp"
#include "core/common/capacities.hpp"

namespace cell {

std::string value_key(const char* name, int32_t k) {
  // Materials count from 1, so k = 0 marks a header value: "phi" with k = 2 gives "phi(2)", "fmin"
  // with 0 stays "fmin".
  return k >= 1 ? std::string(name) + "(" + std::to_string(k) + ")" : std::string(name);
}

double read_noted_real(value_reader& in, deck& dk, const char* name, int32_t k) {
  const double v = in.read_real(name);
  // The line number is taken after the read, so that it belongs to the value just read.
  dk.lines[value_key(name, k)] = in.line_number();
  return v;
}

int32_t read_noted_int(value_reader& in, deck& dk, const char* name, int32_t k) {
  const int32_t v = in.read_int(name);
  dk.lines[value_key(name, k)] = in.line_number();
  return v;
}

void read_header(value_reader& in, deck& dk) {
  dk.fmin = read_noted_real(in, dk, "fmin");
  dk.fmax = read_noted_real(in, dk, "fmax");
  dk.nfreq = read_noted_int(in, dk, "nfreq");
  dk.lado = read_noted_real(in, dk, "lado");
  dk.nx = read_noted_int(in, dk, "nx");
  dk.ny = read_noted_int(in, dk, "ny");
  dk.nmat = read_noted_int(in, dk, "nmat");
}

void echo_header_values(const deck& dk) {
  print(line().num(dk.fmin));
  print(line().num(dk.fmax));
  print(line().num(dk.nfreq));
  print(line().num(dk.lado));
  print(line().num(dk.nx));
  print(line().num(dk.ny));
}

// The order of these calls is the order of the block's lines in the deck; swapping two would
// silently exchange their values.
void read_fluid_block(value_reader& in, deck& dk, int32_t k) {
  dk.nl(k) = read_noted_int(in, dk, "nl", k);
  dk.ks(k) = read_noted_real(in, dk, "ks", k);
  dk.ros(k) = read_noted_real(in, dk, "ros", k);
  dk.km(k) = read_noted_real(in, dk, "km", k);
  dk.mum(k) = read_noted_real(in, dk, "mum", k);
  dk.phi(k) = read_noted_real(in, dk, "phi", k);
  dk.cappa(k) = read_noted_real(in, dk, "cappa", k);
  dk.struc(k) = read_noted_real(in, dk, "struc", k);
  dk.rof(k) = read_noted_real(in, dk, "rof", k);
  dk.kf(k) = read_noted_real(in, dk, "kf", k);
  dk.eta(k) = read_noted_real(in, dk, "eta", k);
}

namespace {

// A side of 80 against a limit of 75 prints " nx = 80 mnx = 75" and throws the given code.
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
    // Written as a negation so that NaN, which fails every comparison, is refused along with zero
    // and negative values.
    if (!(f > 0.0))
      throw read_error(std::string("standard input: ") + name + " = " + format_real(f) +
                       " is not greater than 0 (the frequencies are spaced evenly in log10 from fmin to fmax)");
  }
}

}  // namespace cell
