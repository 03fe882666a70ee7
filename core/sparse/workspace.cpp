#include "core/sparse/workspace.hpp"

#include <cstdlib>
#include <cstring>
#include <new>

namespace cell {

namespace {
constexpr std::size_t int_bytes = sizeof(int32_t);
constexpr std::size_t cplx_bytes = sizeof(cplx);
static_assert(cplx_bytes == 4 * int_bytes, "one complex word must cover four integer words");
}  // namespace

// calloc: the pages of a large block are mapped on first touch, so capacity a
// run never reaches costs address space only.
workspace::workspace(int32_t nsp) : nsp_(nsp) {
  const std::size_t words = nsp > 0 ? static_cast<std::size_t>(nsp) : 1;
  base_ = static_cast<std::byte*>(std::calloc(words, cplx_bytes));
  if (base_ == nullptr) throw std::bad_alloc();
}

workspace::~workspace() { std::free(base_); }

std::span<int32_t> workspace::isp() { return start_ints(1, 4 * static_cast<std::size_t>(nsp_)); }

std::span<cplx> workspace::rsp() { return start_cplx(1, static_cast<std::size_t>(nsp_)); }

std::span<int32_t> workspace::start_ints(std::size_t first, std::size_t count) {
  if (count == 0) return {};
  void* p = base_ + (first - 1) * int_bytes;
  return {::new (p) int32_t[count], count};
}

std::span<cplx> workspace::start_cplx(std::size_t first, std::size_t count) {
  if (count == 0) return {};
  void* p = base_ + (first - 1) * cplx_bytes;
  return {::new (p) cplx[count], count};
}

// memmove implicitly creates the objects of its destination before copying
// the bytes, so the int32 values stored there survive in the new array.
std::span<int32_t> workspace::keep_ints(std::size_t first, std::size_t count) {
  if (count == 0) return {};
  void* p = base_ + (first - 1) * int_bytes;
  return {std::launder(static_cast<int32_t*>(std::memmove(p, p, count * int_bytes))), count};
}

std::span<int32_t> workspace::ints(std::size_t first, std::size_t count) {
  if (count == 0) return {};
  return {std::launder(reinterpret_cast<int32_t*>(base_ + (first - 1) * int_bytes)), count};
}

std::span<cplx> workspace::cplxs(std::size_t first, std::size_t count) {
  if (count == 0) return {};
  return {std::launder(reinterpret_cast<cplx*>(base_ + (first - 1) * cplx_bytes)), count};
}

}  // namespace cell
