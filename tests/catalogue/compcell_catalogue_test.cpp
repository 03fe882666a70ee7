// compcell's catalogue of bad input, and the odd physics it runs through.
#include <sstream>

#include "catalogue/catalogue.hpp"

namespace {

using catalogue::row;
using catalogue::says;

const catalogue::program compcell{COMPCELL_PATH,
                                  "matnum",
                                  {{"vp33.freq", true},
                                   {"inv_qp33.freq", true},
                                   {"p33.freq", true},
                                   {"vp33_fe.freq", false},
                                   {"inv_qp33_fe.freq", false},
                                   {"vp33_AN.freq", false},
                                   {"inv_qp33_AN.freq", false}}};

// Two layers of two element rows each on a 4 x 4 mesh: brine-saturated
// sandstone below, a softer gas-saturated one above; three frequencies.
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

const std::string clean_map = map_text(4, 4, [](int, int j) { return j <= 2 ? 1 : 2; });

catalogue::deck_lines clean_deck(fluid_material m1 = {}, fluid_material m2 = gas_sandstone()) {
  return catalogue::named(deck_text(clean_header(), {m1, m2}), 2, catalogue::fluid_block_names);
}

std::string map_with(int line, const std::string& text) { return catalogue::with_line(clean_map, line, text); }

// A stop at the material map: neither the mean density (fort.7) nor the map
// files have been written.
void stopped_at_the_map(const scratch_dir& dir) {
  EXPECT_FALSE(dir.exists("fort.7"));
  EXPECT_FALSE(dir.exists("kav_global_gnu"));
}

TEST(CompcellCatalogue, EveryRowEndsAsDocumented) {
  const catalogue::deck_lines d = clean_deck();
  const catalogue::tables clean = catalogue::clean_tables(compcell, d.str(), clean_map);
  const std::string m = clean_map;
  const catalogue::row_maker mk{d, m, stopped_at_the_map};
  fluid_material zero1, zero2 = gas_sandstone();
  zero1.nl = 0, zero2.nl = 0;

  std::vector<row> rows = catalogue::cut_short_rows(d, m);
  const std::vector<row> table = {
      // Frequencies not above 0: the header alone is read.
      row{"fmin = 0", d.with("fmin", "0"), m, nullptr, 2, says::on_stderr, {"standard input: fmin = 0 is not greater than 0"}, 0},
      // Letters in a real line, a decimal point in an integer line.
      mk.bad("fmax", 0, "1e3Hz"),
      mk.bad("lado", 0, "O.1"),
      mk.bad("eta", 2, "2.0e-5x"),
      mk.bad("nfreq", 0, "3.0"),
      mk.bad("ny", 0, "4.5"),
      mk.bad("nl", 2, "2.0"),
      // Values too large for a double, and for a 32-bit count.
      mk.bad("km", 1, "8e400"),
      mk.bad("fmin", 0, "1.0D309"),
      mk.bad("ny", 0, "-2147483649"),
      mk.bad("nl", 1, "4294967296"),
      // Zero and negative counts.
      row{"nfreq = 0", d.with("nfreq", "0"), m, nullptr, 33, says::nothing, {}, 0},
      row{"nfreq = -3", d.with("nfreq", "-3"), m, nullptr, 33, says::nothing, {}, 0},
      row{"nfreq = 1", d.with("nfreq", "1"), m, nullptr, 33, says::nothing, {}, 1},
      mk.count("nx", 0, "0", 56, " nx = 0 minimum = 1"),
      mk.count("nx", 0, "-1", 56, " nx = -1 minimum = 1"),
      mk.count("ny", 0, "0", 57, " ny = 0 minimum = 1"),
      // No material is a deck error, not a bad map.
      mk.count("nmat", 0, "0", 58, " nmat = 0 minimum = 1"),
      mk.count("nmat", 0, "-2", 58, " nmat = -2 minimum = 1"),
      mk.count("nl", 1, "-1", 59, " nl(1) = -1 : a layer cannot have a negative thickness"),
      mk.count("nl", 2, "-3", 59, " nl(2) = -3 : a layer cannot have a negative thickness"),
      // Layer counts that sum to 0: the error summary would have no period.
      row{"nl(1) = nl(2) = 0", catalogue::named(deck_text(clean_header(), {zero1, zero2}), 2,
                                                catalogue::fluid_block_names).str(),
          m, nullptr, 59, says::last_stdout_line, {" nl(1) + nl(2) = 0 : the layered medium has no period"}, 0},
      row{"nmat = 1 with nl(1) = 0", [&] {
            deck_header h = clean_header();
            h.nmat = 1;
            return deck_text(h, {zero1});
          }(),
          map_text(4, 4, [](int, int) { return 1; }), nullptr, 59, says::last_stdout_line,
          {" nl(1) + nl(2) = 0 : the layered medium has no period"}, 0},
      // Counts over the capacities; nmat is checked first.
      mk.count("nx", 0, "76", 56, " nx = 76 mnx = 75"),
      mk.count("ny", 0, "100", 57, " ny = 100 mny = 75"),
      mk.count("nmat", 0, "256", 58, " nmat = 256 mnmat = 255"),
      row{"nmat = 256 and ny = 0", catalogue::named(d.with("nmat", "256"), 2, catalogue::fluid_block_names).with("ny", "0"),
          m, nullptr, 58, says::last_stdout_line, {" nmat = 256 mnmat = 255"}, 0},
      // Values outside their physical ranges: refused with the deck, before
      // any file (the full table of ranges is shearcell's; the check is shared).
      mk.range("phi", 1, "0", "phi(1) = 0 is outside (0, 1)"),
      mk.range("cappa", 1, "0", "cappa(1) = 0 is outside (0, infinity)"),
      mk.range("km", 2, "5e10", "km(2) = 5e+10 is above ks(2) = 3.7e+10"),
      mk.range("fmax", 0, "1e308", "fmax = 1e+308 gives omega = 2 pi f = Infinity"),
      // The material map.
      mk.map_row("matnum missing", std::nullopt, 2, says::on_stderr, {"cannot open file matnum", "No such file"}),
      mk.map_row("matnum empty", "", 2, says::on_stderr,
              {"file matnum: input ends before its first line", "(material number of element (1, 1))"}),
      mk.map_row("matnum short", catalogue::first_lines(m, 15), 2, says::on_stderr,
              {"file matnum: input ends after line 15", "(material number of element (4, 4))"}),
      mk.map_row("matnum not a number", map_with(12, "two"), 2, says::on_stderr,
              {"file matnum, line 12: found \"two\"", "(material number of element (4, 3))"}),
      mk.map_row("material 0", map_with(16, "0"), 222, says::both,
              {"", "file matnum: element (4, 4) holds material 0", "the deck's materials are 1 .. 2"}),
      mk.map_row("material 3", map_with(1, "3"), 222, says::both,
              {"", "file matnum: element (1, 1) holds material 3", "the deck's materials are 1 .. 2"}),
      // Result files that cannot be created or written.
      mk.output_row("vp33.freq is a directory", catalogue::directory_named("vp33.freq"),
                 {"cannot create file vp33.freq", "Is a directory"}, 0),
      mk.output_row("inv_qp33_AN.freq is a directory", catalogue::directory_named("inv_qp33_AN.freq"),
                 {"cannot create file inv_qp33_AN.freq", "Is a directory"}, 0),
      mk.output_row("g_global_gnu is a directory", catalogue::directory_named("g_global_gnu"),
                 {"cannot create file g_global_gnu", "Is a directory"}, 0),
      mk.output_row("fort.7 is a directory", catalogue::directory_named("fort.7"),
                 {"cannot create file fort.7", "Is a directory"}, 0),
      // The pressure map of the first frequency comes after its table rows.
      mk.output_row("fort.50 is a directory", catalogue::directory_named("fort.50"),
                 {"cannot create file fort.50", "Is a directory"}, 1),
      row{"read-only directory", d.str(), m, catalogue::read_only, 3, says::on_stderr,
          {"cannot create file vp33.freq", "Permission denied"}, 0, true},
  };
  rows.insert(rows.end(), table.begin(), table.end());
  if (catalogue::full_device_present()) {
    // The second frequency's pressure map meets a full disk at its flush.
    rows.push_back(mk.output_row("fort.51 on a full disk", catalogue::full_device_as("fort.51"),
                              {"cannot write file fort.51", "No space left on device"}, 2));
    rows.push_back(mk.output_row("p33.freq on a full disk", catalogue::full_device_as("p33.freq"),
                              {"cannot write file p33.freq", "No space left on device"}, 0));
  }
  for (const row& r : rows) catalogue::check_row(compcell, clean, r);
  RecordProperty("rows", static_cast<int>(rows.size()));
}

// Layer counts whose sum overflows 32 bits: the number of periods is
// ny/(nl(1) + nl(2)) = 0, summed in 64 bits. The counts feed nothing of the
// finite-element solve, and the reference of layers that thick is finite.
TEST(CompcellCatalogue, HugeLayerCountsRunToTheEnd) {
  const catalogue::tables clean = catalogue::clean_tables(compcell, clean_deck().str(), clean_map);
  auto run = [](const catalogue::deck_lines& d, const scratch_dir& dir) {
    dir.write("matnum", clean_map);
    const program_result r = run_program_in(COMPCELL_PATH, dir.path(), d.str());
    EXPECT_EQ(r.signal, 0);
    EXPECT_EQ(r.exit_code, 33) << r.err;
    EXPECT_EQ(r.err, "");
    return r;
  };
  {
    fluid_material m1, m2 = gas_sandstone();
    m1.nl = 1701573476, m2.nl = 1701573476;
    scratch_dir dir("catalogue_nl_big");
    const program_result r = run(clean_deck(m1, m2), dir);
    EXPECT_NE(r.out.find(" relative  errors for 0 periods  of ( 1701573476, 1701573476)"), std::string::npos);
    EXPECT_EQ(catalogue::columns(split_lines(dir.read("vp33_fe.freq")), {0, 1}),
              catalogue::columns(clean[3].second, {0, 1}));
  }
}

// Every number of every table of a run directory (the *.freq files) is
// finite; a header line (the first, when it holds words) is skipped.
void expect_finite_tables(const scratch_dir& dir) {
  std::size_t tables = 0;
  for (const auto& e : std::filesystem::directory_iterator(dir.path())) {
    const std::string name = e.path().filename().string();
    if (!name.ends_with(".freq")) continue;
    ++tables;
    const std::vector<std::string> lines = split_lines(dir.read(name));
    EXPECT_FALSE(lines.empty()) << name;
    for (std::size_t k = 0; k < lines.size(); ++k) {
      if (k == 0 && lines[0].find("Freq") != std::string::npos) continue;
      std::istringstream words(lines[k]);
      for (std::string w; words >> w;) {
        char* end = nullptr;
        const double v = std::strtod(w.c_str(), &end);
        EXPECT_TRUE(*end == '\0' && std::isfinite(v)) << name << " line " << k + 1 << ": " << w;
      }
    }
  }
  EXPECT_GE(tables, 6u);  // anisocell writes six, compcell seven
}

// A strong but physical contrast, as a valid deck: a tight brine layer
// (1e-20 m^2) against a loose gas layer (1e-10 m^2), and a stiff tight layer
// against a very soft one (moduli 1e4 apart), each swept to 1 MHz where the
// layered reference's exponentials pass the range of a double. Every program
// of the compressional deck runs to its success code with every table
// finite, the closed-form columns included.
TEST(CompcellCatalogue, StrongContrastDecksRunToTheEndWithFiniteTables) {
  fluid_material tight, loose = gas_sandstone(), stiff, soft = gas_sandstone();
  tight.cappa = 1e-20, loose.cappa = 1e-10;
  stiff.km = 3.5e10, stiff.mum = 3e10, stiff.cappa = 1e-19;
  soft.km = 3e6, soft.mum = 3e6, soft.cappa = 1e-10, soft.phi = 0.35;
  deck_header h = clean_header();
  h.fmax = 1e6, h.nfreq = 7;
  const std::pair<const char*, std::string> decks[] = {
      {"permeability 1e-20 against 1e-10", deck_text(h, {tight, loose})},
      {"moduli 1e4 apart", deck_text(h, {stiff, soft})}};
  const std::pair<const char*, std::vector<std::string>> runs[] = {
      {COMPCELL_PATH, {}}, {ANISOCELL_PATH, {}}, {ANISOCELL_PATH, {"--boundary", "periodic"}}};
  for (const auto& [what, deck] : decks)
    for (const auto& [exe, args] : runs) {
      SCOPED_TRACE(std::string(what) + ": " + exe + (args.empty() ? "" : " " + args[1]));
      scratch_dir dir("catalogue_contrast");
      dir.write("matnum", clean_map);
      const program_result r = run_program_in(exe, dir.path(), deck, args);
      EXPECT_EQ(r.signal, 0);
      EXPECT_EQ(r.exit_code, exe == std::string(COMPCELL_PATH) ? 33 : 13) << r.err;
      EXPECT_EQ(r.err, "");
      expect_finite_tables(dir);
    }
}

}  // namespace
