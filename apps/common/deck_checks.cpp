/*
 * Refuses a deck whose values cannot feed the computation. Plain ranges are held in tables of
 * rules that one loop applies to each material; the coefficients derived from those values are
 * tested next, and the two ends of the frequency range last. A failure there becomes a read_error
 * built from the value's key and its recorded input line. The layer counts are checked apart: they
 * print a console line, throw stop_run, and may fill in the second layer.
 */
#include "apps/common/deck_checks.hpp"

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <span>
#include <string>

#include "apps/common/console.hpp"
#include "apps/common/exit_codes.hpp"
#include "apps/common/free_format.hpp"
#include "apps/common/value_reader.hpp"

namespace cell {

namespace {

// The interval a value must lie in: above (or from) lower, below (or up to) upper.
struct range {
  double lower, upper;
  bool lower_open, upper_open;
};
// As an upper bound this means no limit, yet an infinite value still fails, because within also
// demands a finite one.
constexpr double inf = HUGE_VAL;
constexpr range positive{0.0, inf, true, true};
constexpr range fraction_below_one{0.0, 1.0, true, true};
constexpr range saturation{0.0, 1.0, false, false};

// The member pointer lets one table serve any deck. The name must be the one the value was read
// under, or its input line is not found for the message.
struct value_rule {
  const char* name;
  per_material<double> deck::*value;
  range allowed;
  const char* meaning;
};

// The frame's bulk modulus is the one entry here with a closed lower end: zero is accepted.
constexpr value_rule frame_rules[] = {
    {"ks", &deck::ks, positive, "the grains' bulk modulus, Pa"},
    {"ros", &deck::ros, positive, "the grains' density, kg/m^3"},
    {"km", &deck::km, {0.0, inf, false, true}, "the dry frame's bulk modulus, Pa"},
    {"mum", &deck::mum, positive, "the dry frame's shear modulus, Pa"},
    {"phi", &deck::phi, fraction_below_one, "the porosity, the pores' fraction of the volume"},
    {"cappa", &deck::cappa, positive, "the permeability, m^2"},
    {"struc", &deck::struc, positive, "the tortuosity"},
};

constexpr value_rule fluid_rules[] = {
    {"rof", &deck::rof, positive, "the fluid's density, kg/m^3"},
    {"kf", &deck::kf, positive, "the fluid's bulk modulus, Pa"},
    {"eta", &deck::eta, positive, "the fluid's viscosity, Pa s"},
};

// The saturation range is closed at both ends, so pores full of oil (1) or of water (0) are
// accepted.
constexpr value_rule oil_water_rules[] = {
    {"roo", &deck::roo, positive, "the oil's density, kg/m^3"},
    {"row", &deck::row, positive, "the water's density, kg/m^3"},
    {"ko", &deck::ko, positive, "the oil's bulk modulus, Pa"},
    {"kw", &deck::kw, positive, "the water's bulk modulus, Pa"},
    {"etao", &deck::etao, positive, "the oil's viscosity, Pa s"},
    {"etaw", &deck::etaw, positive, "the water's viscosity, Pa s"},
    {"sato", &deck::sato, saturation, "the oil saturation, the oil's fraction of the pores"},
};

bool within(double v, const range& r) {
  const bool above = r.lower_open ? v > r.lower : v >= r.lower;
  const bool below = r.upper_open ? v < r.upper : v <= r.upper;
  // NaN and both infinities fail here, whatever the bounds are.
  return std::isfinite(v) && above && below;
}

std::string bound_text(double v) { return v == inf ? "infinity" : format_real(v); }

std::string interval_text(const range& r) {
  return std::string(r.lower_open ? "(" : "[") + bound_text(r.lower) + ", " + bound_text(r.upper) +
         (r.upper_open ? ")" : "]");
}

// "standard input, line 12: phi(1) = 2": where a value came from and what it is.
std::string value_text(const deck& dk, const char* name, int32_t k, double v) {
  const std::string key = value_key(name, k);
  const auto at = dk.lines.find(key);
  std::string where = "standard input";
  // A value without a recorded line, such as one computed instead of read, is reported without a
  // line number.
  if (at != dk.lines.end()) where += ", line " + std::to_string(at->second);
  return where + ": " + key + " = " + format_real(v);
}

[[noreturn]] void refuse(const deck& dk, const char* name, int32_t k, double v, const std::string& why) {
  throw read_error(value_text(dk, name, k, v) + " " + why);
}

void check_rules(const deck& dk, int32_t k, std::span<const value_rule> rules) {
  for (const value_rule& r : rules) {
    // The member pointer picks the table of one property, then (k) picks the material.
    const double v = (dk.*r.value)(k);
    if (!within(v, r.allowed)) refuse(dk, r.name, k, v, "is outside " + interval_text(r.allowed) + " (" + r.meaning + ")");
  }
}

// The coefficients the element matrices are made of, from the values that
// passed their ranges: finite and positive, or the run would compute with
// infinities.
void check_derived(const deck& dk, int32_t k) {
  // For km = 1e10, ks = 4e10, phi = 0.25 and kf = 2e9, alfa is 0.75 and kav is 1/(1.25e-11 +
  // 1.25e-10), about 7.3e9. When alfa is below phi the first term turns negative, and a stiff
  // enough fluid then makes kav negative, which is why the message names kf.
  const double alfa = 1.0 - dk.km(k) / dk.ks(k);
  const double kav = 1.0 / ((alfa - dk.phi(k)) / dk.ks(k) + dk.phi(k) / dk.kf(k));
  if (!(std::isfinite(kav) && kav > 0.0))
    refuse(dk, "kf", k, dk.kf(k),
           "gives the Biot modulus M = 1/((alpha - phi)/ks + phi/kf) = " + format_real(kav) + " with alpha = " +
               format_real(alfa) + " and phi = " + format_real(dk.phi(k)) +
               ", which is not a finite positive modulus");
  const double b = dk.eta(k) / dk.cappa(k);
  if (!std::isfinite(b))
    refuse(dk, "cappa", k, dk.cappa(k), "gives eta/cappa = " + format_real(b) + ", beyond the range of a double");
  const double g = dk.rof(k) * dk.struc(k) / dk.phi(k);
  if (!std::isfinite(g))
    refuse(dk, "phi", k, dk.phi(k), "gives struc rof/phi = " + format_real(g) + ", beyond the range of a double");
}

// omega eta/cappa is the Darcy term of the element matrices: it must be a
// finite number that does not underflow, or the fluid block has no scale.
void check_frequency(const deck& dk, const char* name, double f) {
  // A finite f near the top of the double range can still overflow once multiplied by 2 pi.
  const double omega = 6.283185307179586 * f;
  if (!std::isfinite(omega))
    refuse(dk, name, 0, f, "gives omega = 2 pi f = " + format_real(omega) + ", beyond the range of a double");
  for (int32_t k = 1; k <= dk.nmat; ++k) {
    const double darcy = omega * (dk.eta(k) / dk.cappa(k));
    // The lower limit refuses zero and subnormal products, which have lost precision; it also
    // catches an eta/cappa that has itself underflowed to zero.
    if (!std::isfinite(darcy) || darcy < DBL_MIN)
      refuse(dk, name, 0, f,
             "gives omega eta/cappa = " + format_real(darcy) + " for material " + std::to_string(k) +
                 ", outside the range of normal doubles (" + format_real(DBL_MIN) + " to " + format_real(DBL_MAX) +
                 "): the Darcy term of the element matrices would not be a number");
  }
}

}  // namespace

void check_layer_counts(deck& dk) {
  if (dk.nmat < 1) return;  // the count checks stop such a run
  // Written into the deck itself, so later readers of nl(2) see a two-layer period even for a
  // single material.
  if (dk.nmat == 1) dk.nl(2) = dk.nl(1);
  // At least two layers are checked, since layer 2 exists even when nmat is 1.
  const int32_t layers = std::max<int32_t>(dk.nmat, 2);
  for (int32_t k = 1; k <= layers; ++k) {
    if (dk.nl(k) < 0) {
      print(line(" nl(" + std::to_string(k) + ") = ").num(dk.nl(k)).text(" : a layer cannot have a negative thickness"));
      throw stop_run{exit_code::bad_layer_counts};
    }
  }
  // Every count is non-negative here: the sum is 0 only when all are, and
  // counts near the 32-bit limit must not overflow into it.
  bool any = false;
  for (int32_t k = 1; k <= layers; ++k) any = any || dk.nl(k) != 0;
  if (!any) {
    std::string sum = " nl(1) + nl(2)";
    // The message follows the number of layers: three end in "+ nl(3)", four in "+ ... + nl(4)".
    if (layers > 2) sum += layers == 3 ? " + nl(3)" : " + ... + nl(" + std::to_string(layers) + ")";
    print(line(sum + " = 0 : the layered medium has no period"));
    throw stop_run{exit_code::bad_layer_counts};
  }
}

void check_deck_physics(const deck& dk, deck_family family) {
  if (!(std::isfinite(dk.lado) && dk.lado > 0.0))
    refuse(dk, "lado", 0, dk.lado, "is outside (0, infinity) (the sample's size, m)");
  // The order inside the loop matters: check_derived divides by ks, phi and cappa, so their ranges
  // must have passed first.
  for (int32_t k = 1; k <= dk.nmat; ++k) {
    check_rules(dk, k, frame_rules);
    // Equal moduli pass and give alfa = 0.
    if (dk.km(k) > dk.ks(k))
      refuse(dk, "km", k, dk.km(k),
             "is above ks(" + std::to_string(k) + ") = " + format_real(dk.ks(k)) +
                 " (a dry frame cannot be stiffer in bulk than its grains)");
    if (family == deck_family::fluid)
      check_rules(dk, k, fluid_rules);
    else
      check_rules(dk, k, oil_water_rules);
    check_derived(dk, k);
  }
  // The Darcy term grows in proportion to the frequency, so testing both ends also covers the
  // frequencies between them.
  if (dk.nfreq >= 1) {
    check_frequency(dk, "fmin", dk.fmin);
    check_frequency(dk, "fmax", dk.fmax);
  }
}

}  // namespace cell
