#include "core/sparse/workspace.hpp"

#include <sys/mman.h>

#include <cstdlib>
#include <cstring>
#include <new>
#include <type_traits>

namespace cell {

namespace {

constexpr std::size_t int_bytes = sizeof(int32_t);
constexpr std::size_t cplx_bytes = sizeof(cplx);
static_assert(cplx_bytes == 4 * int_bytes, "one complex word must cover four integer words");
static_assert(std::is_trivially_copyable_v<cplx> && std::is_trivially_destructible_v<cplx>);
constexpr std::size_t huge_page_bytes = std::size_t{2} << 20;

// Under AddressSanitizer the buffer comes from calloc, so that an access past
// its end is reported rather than landing in whatever mapping follows.
#if defined(__SANITIZE_ADDRESS__)
constexpr bool checked_heap = true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
constexpr bool checked_heap = true;
#else
constexpr bool checked_heap = false;
#endif
#else
constexpr bool checked_heap = false;
#endif

}  // namespace

// Anonymous mappings: zero pages mapped on first touch, so capacity a run
// never reaches costs address space only. A large block asks for huge pages,
// which cut the page faults of a factorisation (and their contention when
// several run at once in one process) by a factor of 512.
workspace::workspace(int32_t nsp) : nsp_(nsp) {
  const std::size_t words = nsp > 0 ? static_cast<std::size_t>(nsp) : 1;
  bytes_ = words * cplx_bytes;
  if constexpr (checked_heap) {
    base_ = static_cast<std::byte*>(std::calloc(words, cplx_bytes));
    if (base_ == nullptr) throw std::bad_alloc();
    return;
  }
  void* p = ::mmap(nullptr, bytes_, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (p == MAP_FAILED) throw std::bad_alloc();
  if (bytes_ >= huge_page_bytes) ::madvise(p, bytes_, MADV_HUGEPAGE);
  base_ = static_cast<std::byte*>(p);
}

void workspace::discard() {
  if constexpr (!checked_heap) ::madvise(base_, bytes_, MADV_DONTNEED);
}

workspace::~workspace() {
  if constexpr (checked_heap)
    std::free(base_);
  else
    ::munmap(base_, bytes_);
}

std::span<int32_t> workspace::isp() { return start_ints(1, nsp_ > 0 ? 4 * static_cast<std::size_t>(nsp_) : 0); }

std::span<cplx> workspace::rsp() { return start_cplx(1, nsp_ > 0 ? static_cast<std::size_t>(nsp_) : 0); }

// Beginning the lifetime of a std::byte array implicitly creates, inside it,
// the objects of implicit-lifetime type the program goes on to use (here an
// array of T), without initialising them: nothing is written, no page is
// touched. cplx has default member initialisers, so a placement new of cplx
// itself would zero the whole region; the byte array avoids that.
namespace {
template <class T>
T* fresh_array(std::byte* p, std::size_t count) {
  ::new (static_cast<void*>(p)) std::byte[count * sizeof(T)];
  return std::launder(reinterpret_cast<T*>(p));
}
}  // namespace

std::span<int32_t> workspace::start_ints(std::size_t first, std::size_t count) {
  if (count == 0) return {};
  return {fresh_array<int32_t>(base_ + (first - 1) * int_bytes, count), count};
}

std::span<cplx> workspace::start_cplx(std::size_t first, std::size_t count) {
  if (count == 0) return {};
  return {fresh_array<cplx>(base_ + (first - 1) * cplx_bytes, count), count};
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
