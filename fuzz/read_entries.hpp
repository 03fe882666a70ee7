// One input fed to one of the programs' readers, as the fuzz targets and the
// replay of their regression corpus do it. A reader may accept its input, or
// reject it with a read error or a stop request (an exit status): those are
// the outcomes of bad input, not failures. Anything else that escapes (another
// exception, a sanitizer report, a crash) is a fault of the reader, and so is
// an accepted input that breaks what the rest of the run relies on; the entry
// functions abort on the latter, so the fuzzer sees it as a crash.
#pragma once
#include <string_view>

namespace cell::fuzz {

enum class outcome { accepted, read_error, stopped };

struct read_result {
  outcome kind;
  int code;  // the stop request's exit status when kind is stopped
};

// The deck readers on the whole input as standard input. An accepted deck
// has nmat and nx, ny within their capacities (1 .. 255, 1 .. 75); compcell's has also passed
// check_layer_counts, so its layer counts are not negative and not all 0.
read_result shearcell_deck(std::string_view input);
read_result compcell_deck(std::string_view input);
read_result satcell_deck(std::string_view input);

// The material-map reader. The first three bytes choose the deck the map is
// read for: nx = 1 + b0 % 75, ny = 1 + b1 % 75, nmat = b2 (0 .. 255, the
// whole range a deck may reach the map with); the rest is the file. "LL2" is
// a 2 x 2 sample of 50 materials, "KK\x01" a 1 x 1 sample of one. An accepted
// map holds material numbers 1 .. nmat only.
read_result material_map(std::string_view input);

using entry = read_result (*)(std::string_view);

}  // namespace cell::fuzz
