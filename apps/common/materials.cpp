/*
 * Turns the deck's material constants into per-element fields. modulos must run before par_glob,
 * which copies its per-material results into each element through the map. read_material_map fills
 * that map and checks each number against 1 .. nmat, so that it can serve as an index.
 * average_density then works on the filled bulk-density field.
 */
#include "apps/common/materials.hpp"

#include "apps/common/exit_codes.hpp"
#include "apps/common/free_format.hpp"
#include "apps/common/input_file.hpp"
#include "apps/common/shown_text.hpp"

namespace cell {

void modulos(const deck& dk, coefficients& co) {
  for (int32_t k = 1; k <= dk.nmat; ++k) {
    // Example with km = 9, ks = 36, kf = 2.25, mum = 9 (GPa) and phi = 0.25: alfa = 0.75, kav = 1
    // / (0.5/36 + 0.25/2.25) = 8, kc = 0.5625 * 8 + 9 = 13.5, lambda = 13.5 - 6 = 7.5 and d = 6.
    // ks, kf, cappa and phi are divisors and must not be zero.
    const double alfa = 1.0 - dk.km(k) / dk.ks(k);
    co.alfa(k) = alfa;
    co.kav(k) = 1.0 / ((alfa - dk.phi(k)) / dk.ks(k) + dk.phi(k) / dk.kf(k));
    co.kc(k) = alfa * alfa * co.kav(k) + dk.km(k);
    co.lambda(k) = co.kc(k) - (dk.mum(k) + dk.mum(k)) / 3.0;
    co.d(k) = alfa * co.kav(k);
    co.b(k) = dk.eta(k) / dk.cappa(k);
    co.g(k) = dk.rof(k) * dk.struc(k) / dk.phi(k);
    co.rob(k) = (1.0 - dk.phi(k)) * dk.ros(k) + dk.rof(k) * dk.phi(k);
  }
}

std::string bad_material_message(const std::string& source, int32_t i, int32_t j, int32_t m, int32_t nmat) {
  std::string text = source + ": element (" + std::to_string(i) + ", " + std::to_string(j) + ") holds material " +
                     std::to_string(m) + "; ";
  // Without materials there is no valid range to quote; the general text would read "1 .. 0".
  if (nmat < 1) return text + "the deck has no materials (nmat = " + std::to_string(nmat) + ")";
  return text + "the deck's materials are 1 .. " + std::to_string(nmat) + " (nmat = " + std::to_string(nmat) + ")";
}

void read_material_map(const std::string& filename, const deck& dk, material_map& map, out_file* copy) {
  input_file in(filename);
  read_material_map(in.stream(), "file " + filename, dk, map, copy);
}

void read_material_map(std::istream& in, const std::string& source, const deck& dk, material_map& map,
                       out_file* copy) {
  value_reader rd(in, source);
  map.sized_to(dk.nx, dk.ny);
  for (int32_t j = 1; j <= dk.ny; ++j) {
    for (int32_t i = 1; i <= dk.nx; ++i) {
      int32_t m = 0;
      try {
        m = rd.read_int("material number of element (" + std::to_string(i) + ", " + std::to_string(j) + ")");
      } catch (const read_error&) {
        // An unreadable map leaves the copy of an earlier run as it was.
        if (copy != nullptr) copy->discard();
        throw;
      }
      map(i, j) = m;
      if (copy != nullptr) copy->write_line(line().num(i).num(j).num(m).str());
      if (m < 1 || m > dk.nmat) {
        // Flushed before the throw so that the copy ends with the offending element's line.
        if (copy != nullptr) copy->flush();
        throw stop_run{exit_code::bad_material, bad_material_message(source, i, j, m, dk.nmat)};
      }
    }
  }
  // A map of another mesh (a 40 x 40 file beside a 4 x 4 deck) is not taken
  // by its first rows.
  std::string more;
  // Too few values already fail in read_int; this catches too many. A 4 x 4 deck takes 16 values,
  // and a 17th is an error.
  if (rd.more_input("the end of the map", more)) {
    if (copy != nullptr) copy->discard();
    // Widened before the multiplication, so the product is formed in 64 bits.
    const int64_t count = static_cast<int64_t>(dk.nx) * dk.ny;
    throw read_error(source + ", line " + std::to_string(rd.line_number()) + ": found " + shown_text(more) +
                     " after the " + std::to_string(count) + " values of the " + std::to_string(dk.nx) + " x " +
                     std::to_string(dk.ny) + " mesh; the map holds more values than the deck's mesh has elements");
  }
}

void par_glob(const deck& dk, const coefficients& co, const material_map& map, element_fields& f,
              map_file_set& maps) {
  static constexpr const char* names[9] = {
      "kav_global_gnu",   "lambda_global_gnu", "mu_global_gnu", "alpha_global_gnu",
      "alpha_kav_global_gnu", "rho_bulk_global_gnu", "rho_f_global_gnu", "g_global_gnu",
      "viscosity_over_perm_global_gnu"};
  for (int n = 0; n < 9; ++n) maps[static_cast<std::size_t>(n)] = out_file(names[n]);
  f.sized_to(dk.nx, dk.ny);
  for (int32_t i = 1; i <= dk.nx; ++i) {
    for (int32_t j = 1; j <= dk.ny; ++j) {
      // m indexes the per-material arrays directly, so the map must already have passed the range
      // check.
      const int32_t m = map(i, j);
      f.rob_g(i, j) = co.rob(m);
      f.rof_g(i, j) = dk.rof(m);
      f.g_g(i, j) = co.g(m);
      f.b_g(i, j) = co.b(m);
      f.lambda_g(i, j) = co.lambda(m);
      f.d_g(i, j) = co.d(m);
      f.mum_g(i, j) = dk.mum(m);
      f.kav_g(i, j) = co.kav(m);
      // The order must match names, as values[n] goes to maps[n]. alfa comes straight from co
      // because it is not stored in f.
      const double values[9] = {f.kav_g(i, j), f.lambda_g(i, j), f.mum_g(i, j), co.alfa(m), f.d_g(i, j),
                                f.rob_g(i, j), f.rof_g(i, j),    f.g_g(i, j),   f.b_g(i, j)};
      for (std::size_t n = 0; n < 9; ++n) maps[n].write_line(line().num(i).num(j).num(values[n]).str());
    }
  }
  for (auto& m : maps) m.flush();
}

// Two elements of 2000 and 2400 give 1000 + 1200 = 2200. The loop order and the early division fix
// the rounding, so changing either can alter the last digits.
double average_density(int32_t nx, int32_t ny, const field& rob_g) {
  const double count = static_cast<double>(nx * ny);
  double rob_med = 0.0;
  for (int32_t i = 1; i <= nx; ++i)
    for (int32_t j = 1; j <= ny; ++j) rob_med = rob_med + rob_g(i, j) / count;
  return rob_med;
}

}  // namespace cell
