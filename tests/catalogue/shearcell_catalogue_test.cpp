// shearcell's catalogue of bad input, and the odd physics it runs through.
#include "catalogue/catalogue.hpp"

namespace {

using catalogue::row;
using catalogue::says;

const catalogue::program shearcell{SHEARCELL_PATH,
                                   "matnum",
                                   {{"Vs55.freq", true},
                                    {"inv_Qs55.freq", true},
                                    {"p55.freq", true},
                                    {"v55_fe.freq", false},
                                    {"inv_q55_fe.freq", false},
                                    {"p55_fe.freq", false},
                                    {"v55_AN.freq", false},
                                    {"inv_q55_AN.freq", false},
                                    {"p55_AN.freq", false}}};

// Two layers on a 4 x 4 mesh: brine-saturated sandstone in rows 1 and 2, a
// softer gas-saturated one in rows 3 and 4; three frequencies.
fluid_material gas_sandstone() {
  fluid_material m;
  m.km = 4e9, m.mum = 3e9, m.phi = 0.25, m.cappa = 1e-12, m.rof = 100, m.kf = 2e7, m.eta = 2e-5;
  return m;
}

deck_header clean_header() {
  deck_header h;
  h.nfreq = 3;
  h.nmat = 2;
  return h;
}

fluid_material stiff_frame_stiff_fluid() {
  fluid_material f;
  f.km = 3.6e10, f.phi = 0.3, f.kf = 1e11;
  return f;
}
fluid_material rigid(fluid_material f) {
  f.mum = 1e300;
  return f;
}
fluid_material no_layer(fluid_material f) {
  f.nl = 0;
  return f;
}
fluid_material negative_layer(fluid_material f) {
  f.nl = -1;
  return f;
}

const std::string clean_map = map_text(4, 4, [](int, int j) { return j <= 2 ? 1 : 2; });

catalogue::deck_lines clean_deck(fluid_material m1 = {}, fluid_material m2 = gas_sandstone()) {
  return catalogue::named(deck_text(clean_header(), {m1, m2}), 2, catalogue::fluid_block_names);
}

std::string map_with(int line, const std::string& text) { return catalogue::with_line(clean_map, line, text); }

const std::string last_echo = "h (m) 0.025";

// The deck with every newline a carriage return.
std::string cr_line_ends(std::string text) {
  for (char& ch : text)
    if (ch == '\n') ch = '\r';
  return text;
}

// What can stand under the map's name instead of a regular file.
void directory_at(const std::string& path) { std::filesystem::create_directory(path); }
void fifo_at(const std::string& path) { ::mkfifo(path.c_str(), 0644); }
void zero_device_at(const std::string& path) { std::filesystem::create_symlink("/dev/zero", path); }
std::function<void(const scratch_dir&)> replaced_by(void (*make)(const std::string&)) {
  return [make](const scratch_dir& dir) {
    std::filesystem::remove(dir.path("matnum"));
    make(dir.path("matnum"));
  };
}  // the reader's last line: what precedes a map stop

TEST(ShearcellCatalogue, EveryRowEndsAsDocumented) {
  const catalogue::deck_lines d = clean_deck();
  const catalogue::tables clean = catalogue::clean_tables(shearcell, d.str(), clean_map);
  const std::string m = clean_map;
  const catalogue::row_maker r{d, m};
  const catalogue::row_maker mk{d, m};

  std::vector<row> rows = catalogue::cut_short_rows(d, m);
  const std::vector<row> table = {
      // Letters in a real line, a decimal point in an integer line.
      mk.bad("fmin", 0, "one"),
      mk.bad("lado", 0, "0.1m"),
      mk.bad("ks", 2, "3.7x10"),
      mk.bad("nfreq", 0, "3.5"),
      mk.bad("nx", 0, "4.0"),
      mk.bad("nmat", 0, "2."),
      mk.bad("nl", 1, "2.0"),
      // Values too large for a double, and for a 32-bit count.
      mk.bad("ks", 1, "1e309"),
      mk.bad("fmax", 0, "1.0d400"),
      mk.bad("nx", 0, "2147483648"),
      mk.bad("nfreq", 0, "99999999999"),
      // The cause named beside the text found: out of range, a byte-order
      // mark, a NUL byte, line ends of CR alone; control bytes escaped and
      // long texts cut, so the message stays one readable line.
      row{"ks = 1e309 out of range", d.with("ks", 1, "1e309"), m, nullptr, 2, says::on_stderr,
          {"found \"1e309\" (too large for a double) where a real number (ks)"}, 0},
      row{"nx = 2147483648 out of range", d.with("nx", "2147483648"), m, nullptr, 2, says::on_stderr,
          {"found \"2147483648\" (outside the 32-bit integer range)"}, 0},
      row{"deck with a byte-order mark", d.with("fmin", "\xEF\xBB\xBF" "1.0"), m, nullptr, 2, says::on_stderr,
          {"line 1: found \"\\xEF\\xBB\\xBF1.0\" (the input starts with a UTF-8 byte-order mark"}, 0},
      row{"NUL byte in ks", d.with("ks", 1, std::string("3.7e10\0junk", 11)), m, nullptr, 2, says::on_stderr,
          {"found \"3.7e10\\0junk\" (a NUL byte", "(ks) was expected"}, 0},
      row{"CR line ends", cr_line_ends(d.str()), m, nullptr, 2, says::on_stderr,
          {"line 1: found \"1\\r1000\\r3\\r0.10000000000000001\\r4\\r4\\r2\\r2\\r370...\" (",
           "bytes) (a carriage return inside the line: the lines end in CR alone"}, 0},
      row{"1000-letter token", d.with("ks", 1, std::string(1000, 'x')), m, nullptr, 2, says::on_stderr,
          {"found \"" + std::string(40, 'x') + "...\" (1000 bytes) where a real number (ks)"}, 0},
      row{"10 MB line", d.with("ks", 1, std::string(10'000'000, '7')), m, nullptr, 2, says::on_stderr,
          {"line " + std::to_string(d.line_of("ks", 1)) + ": a line longer than 65536 bytes, starting \"" +
               std::string(40, '7') + "...\", where a real number (ks)"}, 0},
      // Frequencies are spaced in log10: fmin and fmax above 0, unless there is no sweep.
      row{"fmin = 0", d.with("fmin", "0"), m, nullptr, 2, says::on_stderr,
          {"standard input: fmin = 0 is not greater than 0"}, 0},
      row{"fmin = -1", d.with("fmin", "-1"), m, nullptr, 2, says::on_stderr, {"fmin = -1 is not greater than 0"}, 0},
      row{"fmax = 0", d.with("fmax", "0"), m, nullptr, 2, says::on_stderr, {"fmax = 0 is not greater than 0"}, 0},
      row{"fmin = 0, nfreq = 0", catalogue::named(d.with("fmin", "0"), 2, catalogue::fluid_block_names).with("nfreq", "0"),
          m, nullptr, 55, says::nothing, {}, 0},
      // Zero and negative counts: no sweep, or the counts' own stops.
      row{"nfreq = 0", d.with("nfreq", "0"), m, nullptr, 55, says::nothing, {}, 0},
      row{"nfreq = -1", d.with("nfreq", "-1"), m, nullptr, 55, says::nothing, {}, 0},
      row{"nfreq = 1", d.with("nfreq", "1"), m, nullptr, 55, says::nothing, {}, 1},
      mk.count("nx", "0", 56, " nx = 0 minimum = 1"),
      mk.count("nx", "-4", 56, " nx = -4 minimum = 1"),
      mk.count("ny", "0", 57, " ny = 0 minimum = 1"),
      mk.count("ny", "-1", 57, " ny = -1 minimum = 1"),
      // No material is a deck error, not a bad map.
      mk.count("nmat", "0", 58, " nmat = 0 minimum = 1"),
      mk.count("nmat", "-1", 58, " nmat = -1 minimum = 1"),
      // Counts over the capacities; nmat is checked first.
      mk.count("nx", "76", 56, " nx = 76 mnx = 75"),
      mk.count("ny", "76", 57, " ny = 76 mny = 75"),
      mk.count("nmat", "256", 58, " nmat = 256 mnmat = 255"),
      row{"nmat = 256 and nx = 80", catalogue::named(d.with("nmat", "256"), 2, catalogue::fluid_block_names).with("nx", "80"),
          m, nullptr, 58, says::last_stdout_line, {" nmat = 256 mnmat = 255"}, 0},
      // The material map.
      mk.map_row("matnum missing", std::nullopt, 2, says::on_stderr, {"cannot open file matnum", "No such file"}),
      mk.map_row("matnum empty", "", 2, says::on_stderr,
              {"file matnum: input ends before its first line", "(material number of element (1, 1))"}),
      mk.map_row("matnum short", catalogue::first_lines(m, 10), 2, says::on_stderr,
              {"file matnum: input ends after line 10", "(material number of element (3, 3))"}),
      mk.map_row("matnum not a number", map_with(6, "x"), 2, says::on_stderr,
              {"file matnum, line 6: found \"x\"", "(material number of element (2, 2))"}),
      mk.map_row("matnum decimal point", map_with(1, "1.0"), 2, says::on_stderr,
              {"file matnum, line 1: found \"1.0\"", "(material number of element (1, 1))"}),
      mk.map_row("matnum with a byte-order mark", map_with(1, "\xEF\xBB\xBF" "1"), 2, says::on_stderr,
              {"file matnum, line 1: found \"\\xEF\\xBB\\xBF1\"", "byte-order mark"}),
      row{"matnum a directory", d.str(), m, replaced_by(directory_at), 2, says::on_stderr,
          {"file matnum is a directory, not a regular file"}, 0},
      row{"matnum a FIFO without writer", d.str(), m, replaced_by(fifo_at), 2, says::on_stderr,
          {"file matnum is a FIFO, not a regular file"}, 0},
      row{"matnum a link to /dev/zero", d.str(), m, replaced_by(zero_device_at), 2, says::on_stderr,
          {"file matnum is a character device, not a regular file"}, 0},
      mk.map_row("matnum of a larger mesh", m + m, 2, says::on_stderr,
              {"file matnum, line 17: found \"", "after the 16 values of the 4 x 4 mesh",
               "the map holds more values than the deck's mesh has elements"}),
      mk.map_row("material 0", map_with(7, "0"), 222, says::both,
              {last_echo, "file matnum: element (3, 2) holds material 0", "the deck's materials are 1 .. 2"}),
      mk.map_row("material 3", map_with(7, "3"), 222, says::both,
              {last_echo, "file matnum: element (3, 2) holds material 3", "the deck's materials are 1 .. 2"}),
      // Values outside their physical ranges, and those whose derived
      // coefficients or Darcy term would not be finite: refused with the deck.
      mk.range("lado", 0, "0", "lado = 0 is outside (0, infinity)"),
      mk.range("fmax", 0, "1e308", "fmax = 1e+308 gives omega = 2 pi f = Infinity"),
      mk.range("fmin", 0, "1e-320", "fmin = 1e-320 gives omega eta/cappa = "),
      mk.range("ks", 2, "0", "ks(2) = 0 is outside (0, infinity)"),
      mk.range("km", 1, "-1", "km(1) = -1 is outside [0, infinity)"),
      mk.range("km", 1, "4e10", "km(1) = 4e+10 is above ks(1) = 3.7e+10"),
      // A decimal comma: the reader takes 3 and the comment ",7d10"; the
      // frame's km, two lines further, is then above its grains' modulus.
      row{"ks(1) = 3,7d10", d.with("ks", 1, "3,7d10"), m, nullptr, 2, says::on_stderr,
          {"standard input, line " + std::to_string(d.line_of("km", 1)) + ": km(1) = 8e+09 is above ks(1) = 3"}, 0},
      mk.range("mum", 1, "0", "mum(1) = 0 is outside (0, infinity)"),
      mk.range("mum", 2, "-6e9", "mum(2) = -6e+09 is outside (0, infinity)"),
      mk.range("phi", 1, "0", "phi(1) = 0 is outside (0, 1)"),
      mk.range("phi", 1, "1", "phi(1) = 1 is outside (0, 1)"),
      mk.range("phi", 2, "2", "phi(2) = 2 is outside (0, 1)"),
      mk.range("phi", 1, "-0.1", "phi(1) = -0.1 is outside (0, 1)"),
      mk.range("cappa", 1, "0", "cappa(1) = 0 is outside (0, infinity)"),
      mk.range("cappa", 2, "-1e-13", "cappa(2) = -1e-13 is outside (0, infinity)"),
      mk.range("cappa", 1, "1e-320", "cappa(1) = 1e-320 gives eta/cappa = Infinity"),
      mk.range("rof", 1, "0", "rof(1) = 0 is outside (0, infinity)"),
      mk.range("kf", 1, "0", "kf(1) = 0 is outside (0, infinity)"),
      mk.range("kf", 2, "-2e9", "kf(2) = -2e+09 is outside (0, infinity)"),
      mk.range("eta", 1, "0", "eta(1) = 0 is outside (0, infinity)"),
      mk.range("eta", 2, "-2e-5", "eta(2) = -2e-05 is outside (0, infinity)"),
      mk.range("ros", 1, "-2650", "ros(1) = -2650 is outside (0, infinity)"),
      mk.range("struc", 1, "0", "struc(1) = 0 is outside (0, infinity)"),
      // A frame nearly as stiff as its grains with a fluid stiffer than them:
      // the Biot modulus comes out negative.
      row{"negative Biot modulus", clean_deck(stiff_frame_stiff_fluid()).str(), m, nullptr, 2, says::on_stderr,
          {"kf(1) = 1e+11 gives the Biot modulus M = 1/((alpha - phi)/ks + phi/kf) = -"}, 0},
      // No layer has a thickness: the reference would divide 0 by 0.
      row{"nl(1) + nl(2) = 0", clean_deck(no_layer(fluid_material{}), no_layer(gas_sandstone())).str(), m, nullptr,
          59, says::last_stdout_line, {" nl(1) + nl(2) = 0 : the layered medium has no period"}, 0},
      row{"nl(2) = -1", clean_deck(fluid_material{}, negative_layer(gas_sandstone())).str(), m, nullptr, 59,
          says::last_stdout_line, {" nl(2) = -1 : a layer cannot have a negative thickness"}, 0},
      // A deck within every range whose result does not fit its table: the
      // velocity of frames of 1e300 Pa. No row of that frequency is written.
      row{"mum = 1e300", clean_deck(rigid(fluid_material{}), rigid(gas_sandstone())).str(), m, nullptr, 7,
          says::on_stderr,
          {"result not written: column 2 of Vs55.freq at 1 Hz is ", "too wide for its field",
           "the tables keep the rows of the frequencies before it"}, 0},
      // Result files that cannot be created or written.
      mk.output_row("Vs55.freq is a directory", catalogue::directory_named("Vs55.freq"),
                 {"cannot create file Vs55.freq", "Is a directory"}, 0),
      mk.output_row("kav_global_gnu is a directory", catalogue::directory_named("kav_global_gnu"),
                 {"cannot create file kav_global_gnu", "Is a directory"}, 0),
      mk.output_row("viscosity_over_perm_global_gnu is a directory",
                 catalogue::directory_named("viscosity_over_perm_global_gnu"),
                 {"cannot create file viscosity_over_perm_global_gnu", "Is a directory"}, 0),
      row{"read-only directory", d.str(), m, catalogue::read_only, 3, says::on_stderr,
          {"cannot create file Vs55.freq", "Permission denied"}, 0, true},
  };
  rows.insert(rows.end(), table.begin(), table.end());
  if (catalogue::full_device_present()) {
    rows.push_back(mk.output_row("Vs55.freq on a full disk", catalogue::full_device_as("Vs55.freq"),
                              {"cannot write file Vs55.freq", "No space left on device"}, 0));
    // The last table of the first frequency fails: the eight before it keep their row.
    rows.push_back(mk.output_row("p55_AN.freq on a full disk", catalogue::full_device_as("p55_AN.freq"),
                              {"cannot write file p55_AN.freq", "No space left on device"}, 1));
  }
  for (const row& r : rows) catalogue::check_row(shearcell, clean, r);
  RecordProperty("rows", static_cast<int>(rows.size()));
}

}  // namespace
