// The input deck: seven header lines, then one block per material. shearcell
// and compcell read eleven lines per material, satcell fifteen (oil/water).
#pragma once
#include <cstdint>
#include <map>
#include <string>

#include "apps/common/value_reader.hpp"
#include "core/common/arrays.hpp"
#include "core/common/capacities.hpp"

namespace cell {

struct deck {
  double fmin = 0.0, fmax = 0.0;
  int32_t nfreq = 0;
  double lado = 0.0;  // sample height along y (compcell: width until all blocks are read)
  int32_t nx = 0, ny = 0, nmat = 0;
  double h = 0.0;  // element side
  int32_t side_limit = max_side;  // largest nx and ny the run accepts (--max-side)

  per_material<int32_t> nl;  // layer size in elements
  per_material<double> ks, ros, km, mum, phi, cappa, struc;
  // Pore fluid: read by shearcell and compcell; satcell sets them to the
  // oil/water mixture values of each material.
  per_material<double> rof, kf, eta;
  // satcell's two fluids and the oil saturation.
  per_material<double> roo, row, ko, kw, etao, etaw, sato;

  // The line of standard input each value was read from, by its name with
  // the material in brackets ("phi(2)"; header values bare), for messages
  // about a value once the whole deck is read.
  std::map<std::string, int32_t> lines;
};

// The key of lines for a value: name, or name(k) for material k >= 1.
std::string value_key(const char* name, int32_t k = 0);

// Header: fmin, fmax, nfreq, lado, nx, ny, nmat.
void read_header(value_reader& in, deck& dk);
// Echoes fmin, fmax, nfreq, lado, nx, ny, one bare value per line (the two
// shear programs; each echoes nmat in its own way).
void echo_header_values(const deck& dk);

// Block of material k with one pore fluid: nl, ks, ros, km, mum, phi, cappa, struc, rof, kf, eta.
void read_fluid_block(value_reader& in, deck& dk, int32_t k);

// One value of material k (0: a header value), its line noted in dk.lines.
double read_noted_real(value_reader& in, deck& dk, const char* name, int32_t k = 0);
int32_t read_noted_int(value_reader& in, deck& dk, const char* name, int32_t k = 0);

// The counts must fit the arrays: 1 <= nmat <= 255 and 1 <= nx, ny <=
// side_limit (75 unless the run was given another).
// The first count that does not fit prints its line and stops the run, with
// nmat_code for nmat, 56 for nx and 57 for ny. Then the frequencies are checked.
void check_counts(const deck& dk, int nmat_code);

// With a sweep (nfreq >= 1), fmin and fmax must be greater than 0: the list is
// spaced in log10. Otherwise a read error naming the value.
void check_frequencies(const deck& dk);

}  // namespace cell
