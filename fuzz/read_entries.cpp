/*
 * Turns one fuzz input into a stream, runs a reader on it and reports how the reader ended as a
 * read_result. The deck entries differ in their reader, their permitted stop codes and an optional
 * check, and share deck_reader; material_map builds its own small deck first. Both paths go
 * through run_reader, then test what was accepted and abort if it breaks a rule.
 */
#include "fuzz/read_entries.hpp"

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <initializer_list>
#include <memory>
#include <sstream>
#include <string>

#include "apps/common/deck_checks.hpp"
#include "apps/common/exit_codes.hpp"
#include "apps/common/materials.hpp"
#include "apps/common/compcell_readata.hpp"
#include "apps/satcell/readata.hpp"
#include "apps/shearcell/readata.hpp"
#include "core/common/capacities.hpp"

namespace cell::fuzz {

namespace {

// What the rest of a run takes for granted about a deck its reader accepted.
void require_counts_fit(const deck& dk) {
  if (dk.nmat < 1 || dk.nmat > max_materials || dk.nx < 1 || dk.nx > max_side || dk.ny < 1 || dk.ny > max_side) std::abort();
}

// A stop request carries one of the statuses the program documents for it.
template <class Read>
read_result run_reader(std::initializer_list<int> stop_codes, Read&& read) {
  // Only these two exception types count as outcomes; anything else passes through to the caller.
  try {
    read();
  } catch (const read_error&) {
    return {outcome::read_error, exit_code::read_error};
  } catch (const stop_run& s) {
    if (std::find(stop_codes.begin(), stop_codes.end(), s.code) == stop_codes.end()) std::abort();
    return {outcome::stopped, s.code};
  }
  return {outcome::accepted, 0};
}

read_result deck_reader(std::string_view input, std::initializer_list<int> stop_codes,
                        void (*read)(value_reader&, deck&), void (*check)(deck&)) {
  std::istringstream in{std::string(input)};
  value_reader rd(in, "standard input");
  deck dk;
  const read_result r = run_reader(stop_codes, [&] {
    read(rd, dk);
    // Runs inside run_reader, so a stop request thrown by the check is matched against stop_codes
    // like one from the reader.
    if (check != nullptr) check(dk);
  });
  if (r.kind == outcome::accepted) require_counts_fit(dk);
  return r;
}

void compcell_layers_hold(deck& dk) {
  check_layer_counts(dk);
  // Such a count is left to require_counts_fit, which aborts on it once this returns.
  if (dk.nmat < 1) return;
  bool any = false;
  // Covers nl(2) even for a single material: with nmat = 1 both k = 1 and k = 2 are tested, and a
  // nonzero count in either is enough.
  for (int32_t k = 1; k <= std::max<int32_t>(dk.nmat, 2); ++k) {
    if (dk.nl(k) < 0) std::abort();
    any = any || dk.nl(k) != 0;
  }
  if (!any) std::abort();
}

}  // namespace

read_result shearcell_deck(std::string_view input) {
  return deck_reader(input, {exit_code::too_many_materials, exit_code::nx_out_of_range, exit_code::ny_out_of_range},
                     shearcell::readata, nullptr);
}

read_result compcell_deck(std::string_view input) {
  return deck_reader(input,
                     {exit_code::too_many_materials, exit_code::nx_out_of_range, exit_code::ny_out_of_range,
                      exit_code::bad_layer_counts},
                     compcell::readata, compcell_layers_hold);
}

read_result satcell_deck(std::string_view input) {
  return deck_reader(input,
                     {exit_code::too_many_materials_satcell, exit_code::nx_out_of_range, exit_code::ny_out_of_range},
                     satcell::readata, nullptr);
}

read_result material_map(std::string_view input) {
  if (input.size() < 3) return {outcome::accepted, 0};  // no deck chosen: nothing to read
  deck dk;
  // The cast keeps bytes above 127 from turning negative where char is signed, which could make nx
  // less than 1.
  dk.nx = 1 + static_cast<unsigned char>(input[0]) % max_side;
  dk.ny = 1 + static_cast<unsigned char>(input[1]) % max_side;
  // May give 0; then no number passes the test below, so an accepted map aborts.
  dk.nmat = static_cast<unsigned char>(input[2]) % (max_materials + 1);
  std::istringstream in{std::string(input.substr(3))};
  auto map = std::make_unique<cell::material_map>();
  const read_result r = run_reader({exit_code::bad_material}, [&] { read_material_map(in, "file matnum", dk, *map, nullptr); });
  if (r.kind == outcome::accepted)
    for (int32_t j = 1; j <= dk.ny; ++j)
      for (int32_t i = 1; i <= dk.nx; ++i)
        if ((*map)(i, j) < 1 || (*map)(i, j) > dk.nmat) std::abort();
  return r;
}

}  // namespace cell::fuzz
