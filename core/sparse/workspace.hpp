// The solver workspace: one buffer of nsp complex words, seen also as 4 nsp
// 32-bit integer words over the same bytes (complex word m covers integer
// words 4m - 3 .. 4m). Pages that are never touched cost no resident memory.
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
  std::span<int32_t> isp();  // 4 nsp integer words
  std::span<cplx> rsp();     // nsp complex words

 private:
  std::byte* base_ = nullptr;
  int32_t nsp_ = 0;
};

}  // namespace cell
