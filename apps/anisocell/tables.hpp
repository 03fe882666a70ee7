// anisocell's result tables: which files, their headers, and one row each.
#pragma once
#include <span>
#include <vector>

#include "apps/anisocell/stiffness_fit.hpp"
#include "apps/common/analytic.hpp"
#include "apps/common/out_file.hpp"
#include "apps/common/result_tables.hpp"
#include "core/reference/christoffel.hpp"
#include "core/reference/layered_stiffness.hpp"

namespace cell::anisocell {

// Propagation angles from the vertical: 0, 5, ..., 90 degrees.
inline constexpr int angle_count = 19;
inline constexpr double angle_step_deg = 5.0;

std::span<const table_spec> result_tables();

// Everything the tables receive for one frequency.
struct frequency_result {
  double frec = 0.0;
  three_states tests;
  stiffness_fit fit;
  analytic_result p33_ref;  // the layered reference of p33
  layered_limits limits;
  cplx relaxation;
  voigt_stiffness layered;  // C(omega) of the layered medium
  std::array<wave_pair, angle_count> fe_waves, layered_waves;
};

void write_rows(std::vector<out_file>& t, const frequency_result& r);

}  // namespace cell::anisocell
