// One block of consecutive rows of the numeric factorisation (znnf): the
// routine the sequential and the threaded drivers share. Arrays are raw
// pointers to the 0-based storage of 1-based numbers.
#pragma once
#include <cstdint>

#include "core/common/cplx.hpp"
#include "core/sparse/znnf_kernels.hpp"

namespace cell {

// The inputs of the factorisation and the arrays it fills (see znnf.hpp).
struct factor_arrays {
  int32_t n = 0;
  const int32_t *r = nullptr, *ic = nullptr, *ia = nullptr, *ja = nullptr;
  const cplx *a = nullptr, *rhs = nullptr;
  const int32_t *lrow = nullptr, *lcol = nullptr, *urow = nullptr, *ucol = nullptr;
  cplx *lval = nullptr, *dinv = nullptr, *uval = nullptr;
  cplx* w = nullptr;  // forward-substitution values, w(k) final with row k
  // nested[i - 1] != 0: U row i is U row i + 1 with column i + 1 added in
  // front, so rows i and i + 1 update the columns of row i + 1 together.
  // None: every U row on its own.
  const uint8_t* nested = nullptr;
};

// Fills nested (n entries) from the U structure.
void find_nested_rows(int32_t n, const int32_t* urow, const int32_t* ucol, uint8_t* nested);

// Between the blocks of rows factored at once: a block tells when each of
// its rows is final, and learns, waiting when need be, when the rows of an
// earlier block it reads are.
class row_gate {
 public:
  // Waits until row i of an earlier block is final; returns the last row of
  // that block known final (at least i), or 0 when row i never will be (a
  // zero pivot).
  virtual int32_t wait_for(int32_t i) const = 0;
  // Rows k0 .. k0 + count - 1 of this block are final: their U values, w
  // and pivot are written and will not change.
  virtual void rows_final(int32_t k0, int count) const = 0;

 protected:
  ~row_gate() = default;
};

// Factors rows k0 .. k0 + nb - 1 (nb <= stride) in the
// accumulators acc (stride n entries, laid out as acc_entries of the kernels).
// Rows of earlier blocks are read only after gate->wait_for said they are
// final (no gate: they all are), and each row of the block is told final to
// the gate as soon as it is. Returns 0, the row k whose pivot is exactly
// 0 + 0i, or -1 when the gate refused a row.
int32_t factor_rows(const factor_arrays& f, const update_kernels& kernels, cplx* acc, int stride, int32_t k0, int nb,
                    const row_gate* gate);

// The back substitution Ut x = w, z(c(k)) = x(k), after every row is final.
void back_substitute(const factor_arrays& f, const int32_t* c, cplx* z);

}  // namespace cell
