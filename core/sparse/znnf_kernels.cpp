// The dispatcher of the update kernels: each instruction set's kernels are in
// a file of their own (znnf_kernels_baseline.cpp, znnf_kernels_avx.cpp,
// znnf_kernels_avx512.cpp); a wide set is handed out only on a processor
// that runs it.
#include "core/sparse/znnf_kernels.hpp"

#include "core/sparse/znnf_kernels_shared.hpp"

namespace cell {

update_kernels kernels_of(kernel_width width) {
  switch (width) {
    case kernel_width::baseline:
      return znnf_kernel_sets::baseline();
#if defined(__x86_64__) && defined(__GNUC__)
    case kernel_width::avx:
      if (__builtin_cpu_supports("avx")) return znnf_kernel_sets::avx();
      return {};
    case kernel_width::avx512:
      if (__builtin_cpu_supports("avx512f")) return znnf_kernel_sets::avx512();
      return {};
#endif
    default:
      return {};
  }
}

update_kernels widest_kernels() {
  for (kernel_width w : {kernel_width::avx512, kernel_width::avx})
    if (const update_kernels k = kernels_of(w); k.update != nullptr) return k;
  return kernels_of(kernel_width::baseline);
}

}  // namespace cell
