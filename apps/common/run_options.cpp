/*
 * Parses the command line into run_options. parse_run_options tries each argument against the word
 * options first, then against the table of numeric options, and stops at the first it cannot
 * accept. Options read before a bad one stay set in opts, so a caller should not use opts after a
 * false return. A repeated option overwrites its earlier value, except that --pressure-maps adds
 * to its list.
 */
#include "apps/common/run_options.hpp"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <utility>

namespace cell {

namespace {

// A numeric option: least and most are both allowed values, and what is the unit named in the
// error message.
struct option_rule {
  const char* name;
  int64_t least, most;
  const char* what;
};

// parse_run_options chooses the field to set by position in this table, so reordering the rows
// would send values to the wrong fields, and a new row needs its own assignment there.
constexpr option_rule option_rules[] = {
    {"--max-side", 1, largest_side, "elements per side"},
    {"--threads", 1, 1024, "threads"},
    {"--memory", 1, int64_t{1} << 40, "MB"},
};

// The p == end test refuses trailing characters: "12x" fails, although v is already 12 by then. A
// number too large for int64_t is refused through ec.
bool whole_number(const std::string& text, int64_t& v) {
  const char* end = text.data() + text.size();
  const auto [p, ec] = std::from_chars(text.data(), end, v);
  return ec == std::errc() && p == end && !text.empty();
}

// "3", "250Hz", "1.5e3Hz": a frequency index from 1, or a frequency above 0 in Hz.
bool pressure_item(const std::string& text, pressure_pick& pick) {
  int64_t k = 0;
  if (whole_number(text, k)) {
    // The upper bound is the largest int32_t, so the cast below keeps the value.
    if (k < 1 || k > 2147483647) return false;
    pick = {static_cast<int32_t>(k), 0.0};
    return true;
  }
  // A number that is not whole needs its unit: "2.5" ends here, "2.5Hz" goes on. Fewer than three
  // characters cannot hold a digit and "Hz".
  if (text.size() < 3 || text.compare(text.size() - 2, 2, "Hz") != 0) return false;
  const std::string number = text.substr(0, text.size() - 2);
  char* end = nullptr;
  const double hz = std::strtod(number.c_str(), &end);
  // strtod must use up the whole number, so "250 Hz" fails on the blank. An overflow such as
  // "1e999Hz" gives infinity and is refused by isfinite.
  if (end != number.c_str() + number.size() || !std::isfinite(hz) || !(hz > 0.0)) return false;
  pick = {0, hz};
  return true;
}

// "1,250Hz" gives the item "1", then start = 2 and the rest, "250Hz". An empty item, as in "1,,3"
// or after a last comma, fails the list. On failure out keeps the items before the bad one.
bool pressure_list(const std::string& value, std::vector<pressure_pick>& out) {
  std::size_t start = 0;
  for (;;) {
    const std::size_t comma = value.find(',', start);
    pressure_pick pick;
    if (!pressure_item(value.substr(start, comma == std::string::npos ? std::string::npos : comma - start), pick))
      return false;
    out.push_back(pick);
    if (comma == std::string::npos) return true;
    start = comma + 1;
  }
}

}  // namespace

const char* const run_options_help = R"(
Options (none: meshes up to 75 x 75 in the fixed workspace, every core):
  --max-side N   meshes up to N x N elements (1..3000), memory sized to the mesh
  --threads N    budget of processors (default: the cores available), shared by
                 the workers solving frequencies at once and their factorisations
  --memory MB    memory the run may use (default: what the system has available);
                 with --max-side or --memory a mesh that does not fit stops with 4
  --solver S     exact (default): the results of every earlier version, bit for
                 bit; symmetric: complex-symmetric LDL^T in a nested-dissection
                 order, for large meshes (less memory and time; results agree
                 with exact to about 1e-10); a zero pivot stops it with 99
  --pressure-maps LIST  also the fluid-pressure maps fluid_pressure_K of these
                 frequencies: K (the K-th of the sweep) or F Hz (the nearest in
                 log f), comma-separated, e.g. 1,12,250Hz (shearcell, compcell,
                 satcell)
)";

// A word option "--name value" or "--name=value": false when arg is not it;
// otherwise value and has_value hold what follows (a moves past it).
bool word_option(const std::string& arg, const std::string& name, int& a, int argc, char** argv, std::string& value,
                 bool& has_value) {
  // The "=" is part of the prefix, so a longer word that merely begins with name does not match.
  if (arg != name && arg.rfind(name + "=", 0) != 0) return false;
  const bool joined = arg != name;
  has_value = joined || a + 1 < argc;
  // Moving a past the value keeps the caller's loop from reading it as an option. "--solver="
  // counts as having a value, an empty one; a final "--solver" has none.
  value = joined ? arg.substr(name.size() + 1) : has_value ? argv[++a] : "";
  return true;
}

bool parse_run_options(int argc, char** argv, run_options& opts, std::string& error, bool takes_boundary) {
  for (int a = 1; a < argc; ++a) {
    const std::string arg = argv[a];
    std::string word;
    bool has_word = false;
    // has_word needs no test of its own: a missing value leaves word empty, which matches neither
    // choice, and only shortens the message.
    if (word_option(arg, "--solver", a, argc, argv, word, has_word)) {
      if (word == "exact" || word == "symmetric") {
        opts.solver = word == "exact" ? solver_choice::exact : solver_choice::symmetric;
        continue;
      }
      error = std::string("--solver takes exact or symmetric") + (has_word ? ", not '" + word + "'" : "");
      return false;
    }
    // Without takes_boundary the argument falls through to the table below and is reported as
    // unknown.
    if (takes_boundary && word_option(arg, "--boundary", a, argc, argv, word, has_word)) {
      constexpr std::pair<const char*, boundary_choice> words[] = {{"traction", boundary_choice::traction},
                                                                   {"periodic", boundary_choice::periodic},
                                                                   {"kinematic", boundary_choice::kinematic}};
      const auto* w = std::find_if(std::begin(words), std::end(words), [&](const auto& p) { return word == p.first; });
      if (w != std::end(words)) {
        opts.boundary = w->second;
        continue;
      }
      error = std::string("--boundary takes traction, periodic or kinematic") +
              (has_word ? ", not '" + word + "'" : "");
      return false;
    }
    if (word_option(arg, "--pressure-maps", a, argc, argv, word, has_word)) {
      // A local list, so that a list refused half-way adds nothing to opts.
      std::vector<pressure_pick> picks;
      if (has_word && pressure_list(word, picks)) {
        opts.pressure_maps.insert(opts.pressure_maps.end(), picks.begin(), picks.end());
        continue;
      }
      error = std::string("--pressure-maps takes frequencies as indices from 1 or as F Hz above 0, "
                          "comma-separated (1,12,250Hz)") +
              (has_word ? ", not '" + word + "'" : "");
      return false;
    }
    const option_rule* rule = nullptr;
    std::string value;
    bool has_value = false;
    for (const option_rule& s : option_rules) {
      const std::size_t len = std::strlen(s.name);
      if (arg == s.name) {
        rule = &s;
        if (a + 1 < argc) value = argv[++a], has_value = true;
      } else if (arg.compare(0, len, s.name) == 0 && arg.size() > len && arg[len] == '=') {
        rule = &s;
        value = arg.substr(len + 1), has_value = true;
      }
      if (rule != nullptr) break;
    }
    if (rule == nullptr) {
      error = "unknown argument '" + arg + "'";
      return false;
    }
    int64_t v = 0;
    // The order of the tests matters: v is compared with the range only once a value exists and
    // has parsed. The range also makes the int32_t casts below exact.
    if (!has_value || !whole_number(value, v) || v < rule->least || v > rule->most) {
      error = std::string(rule->name) + " takes a whole number of " + rule->what + " from " +
              std::to_string(rule->least) + " to " + std::to_string(rule->most) +
              (has_value ? ", not '" + value + "'" : "");
      return false;
    }
    if (rule == &option_rules[0]) opts.max_side = static_cast<int32_t>(v);
    if (rule == &option_rules[1]) opts.threads = static_cast<int32_t>(v);
    if (rule == &option_rules[2]) opts.memory_mb = v;
  }
  return true;
}

}  // namespace cell
