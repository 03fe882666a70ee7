// From deck constants to the per-element coefficient fields: the derived
// coefficients of each material, the material map, the fields with their map
// files, and the mean density of the sample.
#pragma once
#include <array>
#include <cstdint>
#include <istream>
#include <string>

#include "apps/common/deck.hpp"
#include "apps/common/out_file.hpp"
#include "core/common/arrays.hpp"

namespace cell {

struct coefficients {
  per_material<double> alfa;    // Biot coefficient 1 - km/ks
  per_material<double> kav;     // Biot modulus M
  per_material<double> kc;      // closed-pore (Gassmann) bulk modulus
  per_material<double> lambda;  // undrained Lame parameter
  per_material<double> d;       // alfa M
  per_material<double> b;       // eta/cappa
  per_material<double> g;       // struc rof/phi
  per_material<double> rob;     // bulk density
};

// Coefficients of materials 1 .. nmat, each formula in its fixed order.
void modulos(const deck& dk, coefficients& co);

// The stop message of a material number m outside 1 .. nmat at element (i, j)
// of the map that source names ("file matnum").
std::string bad_material_message(const std::string& source, int32_t i, int32_t j, int32_t m, int32_t nmat);

// Reads nx*ny material numbers, rows j = 1 .. ny from the bottom, i = 1 .. nx
// within a row, one per line. A number outside 1 .. nmat stops the run with
// code 222 and a message naming the element, its value and the range. When copy is given, each value's line "i j m" is gathered
// for it before the value is checked; the copy is flushed when the map meets
// a bad number, and receives nothing when the map cannot be read or holds more
// values than the mesh. A complete map's copy stays gathered: the caller
// flushes it once the run is sure to proceed (after the memory check), or
// discards it, so that a run that stops first leaves an earlier copy as it was.
// A missing file, or one that is not a regular file, is a read error; nothing
// is created.
void read_material_map(const std::string& filename, const deck& dk, material_map& map, out_file* copy);
// The same reading from an open stream; source names it in read errors
// ("file matnum").
void read_material_map(std::istream& in, const std::string& source, const deck& dk, material_map& map,
                       out_file* copy);

using map_file_set = std::array<out_file, 9>;

// Fills the eight fields from the material of each element and writes the nine
// map files (i outer, j inner; values in SI units). The files stay open in maps.
void par_glob(const deck& dk, const coefficients& co, const material_map& map, element_fields& f,
              map_file_set& maps);

// Mean of rob_g over the elements, i outer, j inner, each term divided by the
// element count before it is added.
double average_density(int32_t nx, int32_t ny, const field& rob_g);

}  // namespace cell
