#include "apps/common/run_options.hpp"

#include <charconv>
#include <cstring>

namespace cell {

namespace {

struct option_rule {
  const char* name;
  int64_t least, most;
  const char* what;
};

constexpr option_rule option_rules[] = {
    {"--max-side", 1, largest_side, "elements per side"},
    {"--threads", 1, 1024, "threads"},
    {"--memory", 1, int64_t{1} << 40, "MB"},
};

bool whole_number(const std::string& text, int64_t& v) {
  const char* end = text.data() + text.size();
  const auto [p, ec] = std::from_chars(text.data(), end, v);
  return ec == std::errc() && p == end && !text.empty();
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
)";

bool parse_run_options(int argc, char** argv, run_options& opts, std::string& error) {
  for (int a = 1; a < argc; ++a) {
    const std::string arg = argv[a];
    if (arg == "--solver" || arg.rfind("--solver=", 0) == 0) {
      const bool joined = arg != "--solver";
      const bool has_value = joined || a + 1 < argc;
      const std::string value = joined ? arg.substr(9) : has_value ? argv[++a] : "";
      if (value == "exact" || value == "symmetric") {
        opts.solver = value == "exact" ? solver_choice::exact : solver_choice::symmetric;
        continue;
      }
      error = std::string("--solver takes exact or symmetric") + (has_value ? ", not '" + value + "'" : "");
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
