// The report of compcell and anisocell on the derived coefficients of one
// material, with its Gassmann (undrained) P and S velocities: 38 lines,
// moduli in GPa.
#pragma once
#include "apps/common/materials.hpp"

namespace cell::compcell {

void print_material_report(int32_t k, const deck& dk, const coefficients& co);

}  // namespace cell::compcell
