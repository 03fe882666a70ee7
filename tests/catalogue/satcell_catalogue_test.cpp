// satcell's catalogue of bad input, and the odd physics it runs through.
#include "catalogue/catalogue.hpp"

namespace {

using catalogue::row;
using catalogue::says;

// The tables with one row per frequency (the two pressure maps of the first
// frequency are not among them).
const catalogue::program satcell{SATCELL_PATH,
                                 "matnum_p55",
                                 {{"vp55.freq", true},
                                  {"q55.freq", true},
                                  {"p55.freq", true},
                                  {"vp55_fe.freq", false},
                                  {"inv_q55_fe.freq", false},
                                  {"p55_fe.freq", false},
                                  {"vp55_AN.freq", false},
                                  {"inv_qp55_AN.freq", false},
                                  {"p55_AN.freq", false}}};

// Two layers on a 4 x 4 mesh: mostly water below, mostly oil in a softer
// frame above; three frequencies.
oil_water_material wet() {
  oil_water_material m;
  m.sato = 0.2;
  return m;
}
oil_water_material oily() {
  oil_water_material m;
  m.km = 4e9, m.mum = 3e9, m.phi = 0.25, m.cappa = 1e-12, m.sato = 0.8;
  return m;
}

deck_header clean_header() {
  deck_header h;
  h.nfreq = 3;
  h.nmat = 2;
  return h;
}

const std::string clean_map = map_text(4, 4, [](int, int j) { return j <= 2 ? 1 : 2; });

catalogue::deck_lines clean_deck(oil_water_material m1 = wet(), oil_water_material m2 = oily()) {
  return catalogue::named(deck_text(clean_header(), {m1, m2}), 2, catalogue::oil_water_block_names);
}

std::string map_with(int line, const std::string& text) { return catalogue::with_line(clean_map, line, text); }

// A bad material number is the last line of the map's copy, which names the
// element: "i j m".
std::function<void(const scratch_dir&)> copy_ends_with(std::string last) {
  return [last](const scratch_dir& dir) {
    const std::vector<std::string> lines = split_lines(dir.read("matnum_p55_gnu"));
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(lines.back(), last);
    EXPECT_FALSE(dir.exists("kav_global_gnu"));
  };
}

const std::string last_echo = "h =  0.025";

TEST(SatcellCatalogue, EveryRowEndsAsDocumented) {
  const catalogue::deck_lines d = clean_deck();
  const catalogue::tables clean = catalogue::clean_tables(satcell, d.str(), clean_map);
  const std::string m = clean_map;
  const catalogue::row_maker mk{d, m};

  std::vector<row> rows = catalogue::cut_short_rows(d, m);
  const std::vector<row> table = {
      // Letters in a real line, a decimal point in an integer line.
      mk.bad("lado", 0, "ten"),
      mk.bad("sato", 1, "0.2.1"),
      mk.bad("etao", 2, "5e-3cP"),
      mk.bad("nmat", 0, "2.0"),
      mk.bad("nl", 2, "1.5"),
      // Values too large for a double, and for a 32-bit count.
      mk.bad("kw", 1, "2.25e999"),
      mk.bad("roo", 2, "1d309"),
      mk.bad("nfreq", 0, "2147483648"),
      // A frequency of 0 would make the Darcy term vanish and the solve fail.
      row{"fmin = 0, nfreq = 1", catalogue::named(d.with("fmin", "0"), 2, catalogue::oil_water_block_names).with("nfreq", "1"),
          m, nullptr, 2, says::on_stderr, {"standard input: fmin = 0 is not greater than 0"}, 0},
      row{"fmax = -1e3", d.with("fmax", "-1e3"), m, nullptr, 2, says::on_stderr, {"fmax = -1000 is not greater than 0"}, 0},
      // Zero and negative counts.
      row{"nfreq = 0", d.with("nfreq", "0"), m, nullptr, 33, says::nothing, {}, 0},
      row{"nfreq = -1", d.with("nfreq", "-1"), m, nullptr, 33, says::nothing, {}, 0},
      row{"nfreq = 1", d.with("nfreq", "1"), m, nullptr, 33, says::nothing, {}, 1},
      mk.count("nx", "0", 56, " nx = 0 minimum = 1"),
      mk.count("ny", "0", 57, " ny = 0 minimum = 1"),
      mk.count("ny", "-75", 57, " ny = -75 minimum = 1"),
      // No material is a deck error, not a bad map.
      mk.count("nmat", "0", 55, " nmat = 0 minimum = 1"),
      // Counts over the capacities; nmat is checked first (code 55 here).
      mk.count("nx", "76", 56, " nx = 76 mnx = 75"),
      mk.count("ny", "80", 57, " ny = 80 mny = 75"),
      mk.count("nmat", "256", 55, " nmat = 256 mnmat = 255"),
      row{"nmat = 256 and nx = 80", catalogue::named(d.with("nmat", "256"), 2, catalogue::oil_water_block_names).with("nx", "80"),
          m, nullptr, 55, says::last_stdout_line, {" nmat = 256 mnmat = 255"}, 0},
      // Values outside their physical ranges (the oil and water ones are
      // satcell's own; the frame's are shared with the other programs).
      mk.range("sato", 1, "1.5", "sato(1) = 1.5 is outside [0, 1]"),
      mk.range("sato", 2, "-0.1", "sato(2) = -0.1 is outside [0, 1]"),
      mk.range("ko", 1, "0", "ko(1) = 0 is outside (0, infinity)"),
      mk.range("etaw", 2, "-1e-3", "etaw(2) = -0.001 is outside (0, infinity)"),
      mk.range("phi", 1, "0", "phi(1) = 0 is outside (0, 1)"),
      mk.range("cappa", 2, "0", "cappa(2) = 0 is outside (0, infinity)"),
      row{"nl(1) + nl(2) = 0", catalogue::named(d.with("nl", 1, "0"), 2, catalogue::oil_water_block_names).with("nl", 2, "0"),
          m, nullptr, 59, says::last_stdout_line, {" nl(1) + nl(2) = 0 : the layered medium has no period"}, 0},
      // The material map matnum_p55.
      mk.map_row("matnum_p55 missing", std::nullopt, 2, says::on_stderr, {"cannot open file matnum_p55", "No such file"}),
      mk.map_row("matnum_p55 empty", "", 2, says::on_stderr,
              {"file matnum_p55: input ends before its first line", "(material number of element (1, 1))"}),
      mk.map_row("matnum_p55 short", catalogue::first_lines(m, 4), 2, says::on_stderr,
              {"file matnum_p55: input ends after line 4", "(material number of element (1, 2))"}),
      mk.map_row("matnum_p55 not a number", map_with(9, "#2"), 2, says::on_stderr,
              {"file matnum_p55, line 9: found \"#2\"", "(material number of element (1, 3))"}),
      row{"material 0", d.str(), map_with(7, "0"), nullptr, 222, says::both,
          {last_echo, "file matnum_p55: element (3, 2) holds material 0", "the deck's materials are 1 .. 2"}, 0, false,
          copy_ends_with(" 3 2 0")},
      row{"material 3", d.str(), map_with(14, "3"), nullptr, 222, says::both,
          {last_echo, "file matnum_p55: element (2, 4) holds material 3", "the deck's materials are 1 .. 2"}, 0, false,
          copy_ends_with(" 2 4 3")},
      // Result files that cannot be created or written.
      mk.output_row("vp55.freq is a directory", catalogue::directory_named("vp55.freq"),
                 {"cannot create file vp55.freq", "Is a directory"}, 0),
      mk.output_row("mod_grad_pressure_1_phase_1rst_freq is a directory",
                 catalogue::directory_named("mod_grad_pressure_1_phase_1rst_freq"),
                 {"cannot create file mod_grad_pressure_1_phase_1rst_freq", "Is a directory"}, 0),
      mk.output_row("matnum_p55_gnu is a directory", catalogue::directory_named("matnum_p55_gnu"),
                 {"cannot create file matnum_p55_gnu", "Is a directory"}, 0),
      mk.output_row("b_global_gnu is a directory", catalogue::directory_named("b_global_gnu"),
                 {"cannot create file b_global_gnu", "Is a directory"}, 0),
      // The copy of the map is the first file a run creates, once the map is read.
      row{"read-only directory", d.str(), m, catalogue::read_only, 3, says::on_stderr,
          {"cannot create file matnum_p55_gnu", "Permission denied"}, 0, true},
  };
  rows.insert(rows.end(), table.begin(), table.end());
  if (catalogue::full_device_present()) {
    // The map's copy is first flushed with the first frequency's row, after
    // the nine tables have received theirs.
    rows.push_back(mk.output_row("matnum_p55_gnu on a full disk", catalogue::full_device_as("matnum_p55_gnu"),
                              {"cannot write file matnum_p55_gnu", "No space left on device"}, 1));
  }
  for (const row& r : rows) catalogue::check_row(satcell, clean, r);
  RecordProperty("rows", static_cast<int>(rows.size()));
}

}  // namespace
