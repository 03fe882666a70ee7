// The most complex multiply-adds per second one core gives with the
// factorisation's arithmetic (a product as two multiplications and an
// add-subtract, then an add; no fused multiply-add), measured here: the
// update kernel's register tile (4 columns x 4 entries in 8 accumulators)
// fed from a buffer that stays in the nearest cache, so that nothing but the
// arithmetic limits it. Beside a kernel's measured rate it tells how much of
// the core the kernel uses on this machine, whatever its clock and its
// sharing with other work; the best of a few tries of about 0.1 s each.
#pragma once

#include <algorithm>
#include <chrono>

#if defined(__x86_64__) && defined(__GNUC__)
#include <immintrin.h>

namespace cell::bench {

__attribute__((target("avx"), optimize("fp-contract=off"), noinline)) inline double register_peak_try(long rounds) {
  alignas(64) double buf[32 * 8];
  for (int i = 0; i < 32 * 8; ++i) buf[i] = 1.0 + 1e-6 * i;
  __m256d acc[4][2], w[8];
  for (int j = 0; j < 4; ++j) acc[j][0] = acc[j][1] = _mm256_set1_pd(j);
  for (int i = 0; i < 8; ++i) w[i] = _mm256_set1_pd(1e-3 * i);
  const auto t0 = std::chrono::steady_clock::now();
  for (long k = 0; k < rounds; ++k) {
    const double* p = buf + (k & 31) * 8;
    const __m256d u0 = _mm256_load_pd(p), u1 = _mm256_load_pd(p + 4);
    const __m256d s0 = _mm256_permute_pd(u0, 5), s1 = _mm256_permute_pd(u1, 5);
#pragma GCC unroll 4
    for (int j = 0; j < 4; ++j) {
      acc[j][0] = _mm256_add_pd(acc[j][0], _mm256_addsub_pd(_mm256_mul_pd(u0, w[2 * j]), _mm256_mul_pd(s0, w[2 * j + 1])));
      acc[j][1] = _mm256_add_pd(acc[j][1], _mm256_addsub_pd(_mm256_mul_pd(u1, w[2 * j]), _mm256_mul_pd(s1, w[2 * j + 1])));
    }
  }
  const double s = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  // the sums kept alive
  double sink = 0.0;
  for (int j = 0; j < 4; ++j) sink += acc[j][0][0] + acc[j][1][3];
  volatile double keep = sink;
  (void)keep;
  return 16.0 * static_cast<double>(rounds) / s;
}

// Complex multiply-adds per second at 256 bits on the calling thread.
inline double register_peak_rate() {
  if (!__builtin_cpu_supports("avx")) return 0.0;
  double best = 0.0;
  for (int t = 0; t < 5; ++t) best = std::max(best, register_peak_try(20000000));
  return best;
}

}  // namespace cell::bench

#else
namespace cell::bench {
inline double register_peak_rate() { return 0.0; }
}  // namespace cell::bench
#endif
