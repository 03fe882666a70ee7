// The solver workspace: one buffer of nsp complex words, seen also as 4 nsp
// 32-bit integer words over the same bytes (complex word m covers integer
// words 4m - 3 .. 4m). Pages that are never touched cost no resident memory.
//
// Object model. The buffer is a fresh anonymous mapping, so the system maps it lazily and
// it holds no typed objects we rely on. A region is used as int32 words or as
// complex words only after an array of that type has been started over it:
//   - start_ints / start_cplx begin the lifetime of a std::byte array over
//     the region with a placement new (no code is generated, no page is
//     touched); that implicitly creates the int32 or complex array inside it.
//     Any objects that lived there before are gone, so the caller writes every
//     word before reading it;
//   - keep_ints begins the lifetime of a fresh int32 array over words that
//     already hold int32 values and keeps those values (the bytes are moved
//     onto themselves, which creates the objects and then copies their
//     representation);
//   - ints / cplxs view an array started earlier by one of the calls above,
//     without creating anything, so values stored by an earlier driver call
//     persist (the factor-and-solve driver's paths 2 to 4 depend on this).
// A value is never read through a type other than the one it was written as.
// isp() and rsp() start a fresh array over the whole buffer.
// Word numbers are 1-based, as in the drivers' layouts.
#pragma once
#include <cstddef>
#include <cstdint>
#include <span>

#include "core/common/cplx.hpp"

namespace cell {

class workspace {
 public:
  explicit workspace(int32_t nsp);
  ~workspace();
  workspace(const workspace&) = delete;
  workspace& operator=(const workspace&) = delete;

  int32_t nsp() const { return nsp_; }
  std::span<int32_t> isp();  // 4 nsp integer words, a fresh int32 array
  std::span<cplx> rsp();     // nsp complex words, a fresh complex array

  // Integer words first .. first + count - 1; complex words likewise.
  std::span<int32_t> start_ints(std::size_t first, std::size_t count);
  std::span<cplx> start_cplx(std::size_t first, std::size_t count);
  std::span<int32_t> keep_ints(std::size_t first, std::size_t count);
  std::span<int32_t> ints(std::size_t first, std::size_t count);
  std::span<cplx> cplxs(std::size_t first, std::size_t count);

  // Gives the touched pages back to the system: the buffer costs no resident
  // memory again until written, and what it held is gone (no array started
  // before may be read until rewritten). A heap buffer (under
  // AddressSanitizer) keeps its pages.
  void discard();

 private:
  std::byte* base_ = nullptr;
  std::size_t bytes_ = 0;
  int32_t nsp_ = 0;
};

}  // namespace cell
