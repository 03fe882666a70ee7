/*
 * Reads and echoes the deck value by value, so the output shows how far reading got when a run
 * stops. The material loop is driven by the block_lines table, and the mesh size follows from the
 * header once the blocks are read.
 */
#include "apps/satcell/readata.hpp"

#include "apps/common/console.hpp"
#include "apps/common/exit_codes.hpp"

namespace cell::satcell {

namespace {

// The real lines of a material block after nl, in deck order, with the label
// of each echo (empty: the value is echoed bare).
struct block_line {
  // Points to a member of deck, so a single loop can fill a different array for each line.
  per_material<double> deck::*value;
  const char* name;
  const char* label;
};

// The table order is the deck's line order: moving an entry changes which input line feeds which
// array.
constexpr block_line block_lines[] = {
    {&deck::ks, "ks", ""},
    {&deck::ros, "ros", ""},
    {&deck::km, "km", ""},
    {&deck::mum, "mum", ""},
    {&deck::phi, "phi", ""},
    {&deck::cappa, "cappa", ""},
    {&deck::struc, "struc", ""},
    {&deck::roo, "roo", " roo(i)  "},
    {&deck::row, "row", " row(i)  "},
    {&deck::ko, "ko", " ko(i)   "},
    {&deck::kw, "kw", "kw(i)    "},
    {&deck::etao, "etao", "etao(i)  "},
    {&deck::etaw, "etaw", "etaw(i)  "},
    {&deck::sato, "sato", ""},
};

}  // namespace

void readata(value_reader& in, deck& dk) {
  read_header(in, dk);
  echo_header_values(dk);
  print(line("nmat ").num(dk.nmat));
  check_counts(dk, exit_code::too_many_materials_satcell);

  for (int32_t k = 1; k <= dk.nmat; ++k) {
    print(line(" i  ").num(k));
    dk.nl(k) = read_noted_int(in, dk, "nl", k);
    print(line().num(dk.nl(k)));
    for (const block_line& b : block_lines) {
      double& v = (dk.*b.value)(k);
      v = read_noted_real(in, dk, b.name, k);
      print(line(b.label).num(v));
    }
  }

  // The height sets the mesh size here, so lado stays unchanged: lado = 1 with ny = 50 gives h =
  // 0.02.
  dk.h = dk.lado / static_cast<double>(dk.ny);
  print(line().num(dk.h));
  print(line("h =  ").num(dk.lado / static_cast<double>(dk.ny)));
}

}  // namespace cell::satcell
