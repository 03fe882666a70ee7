// How one numeric factorisation runs: its threads and its update kernels.
// Neither changes a result bit: every factor entry receives the same
// operations in the same order whatever is chosen here.
#pragma once
#include <cstdint>
#include <optional>

#include "core/sparse/znnf_kernels.hpp"

namespace cell {

struct factor_options {
  int32_t threads = 1;                // threads of this factorisation, at least 1
  std::optional<kernel_width> width;  // the update kernels; unset: the widest this processor runs
};

}  // namespace cell
