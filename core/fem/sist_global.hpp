// Assembly of the global complex system of one frequency into row-compressed
// storage: ia (n + 1 row pointers, ia(1) = 1), ja (columns, ascending within a
// row), avec (values) and the right-hand side ind_g. All arrays are 0-based
// C++ storage holding 1-based numbers: entry k of the text is element [k - 1].
#pragma once
#include <cstdint>
#include <span>

#include "core/common/arrays.hpp"
#include "core/common/cplx.hpp"
#include "core/fem/local_sys.hpp"

namespace cell {

// Adds value to position (row, col), inserting the position in column order
// when the pair is new (every later entry moves up by one). Column first.
void contribucion_yale(
    // input
    int32_t col,  // column, 1 .. n
    int32_t row,  // row, 1 .. n
    cplx value,   // added to the entry
    int32_t n,    // order
    // input and output: the row-compressed matrix
    std::span<int32_t> ia, std::span<int32_t> ja, std::span<cplx> avec);

// What the assembly leaves past nnz in ja and avec: zeros, as inserting the
// entries one by one leaves them, or whatever was there, for a solver that
// reads the nnz entries only (the values' tail is then never touched, so it
// costs no memory).
enum class assembly_tails { cleared, left };

// Visits the elements i outer, j inner, and adds their 144 matrix entries and
// 12 loads. The result is bit for bit that of feeding every entry through
// contribucion_yale in that order, in time proportional to the entries.
// Zeroes rob_g, rof_g and g_g as a side effect of the element routine.
// ja and avec must hold 50 n entries, which end zeroed past nnz (with
// assembly_tails::left, past nnz they are not written, but for ja's scratch);
// whatever they held before is overwritten. The top 50 nx ny words of ja serve as scratch
// during the call, which needs nnz + 50 nx ny <= 50 n (every mesh numbered by
// mat_xnode has nnz + 50 nx ny < 43 n).
void sist_global(
    // input
    double omega,            // angular frequency, rad/s
    int32_t nx, int32_t ny,  // elements along x and y
    double h,                // element side, m
    const xnod_table& xnod,  // element to global unknowns
    // input and output: the coefficient fields (rob_g, rof_g, g_g zeroed)
    element_fields& fields,
    // output: the system
    std::span<cplx> avec,   // values, 50 n
    std::span<int32_t> ia,  // row pointers, n + 1
    std::span<int32_t> ja,  // columns, 50 n (scratch above nnz)
    std::span<cplx> ind_g,  // right-hand side, n
    // input
    test_kind kind,
    assembly_tails tails = assembly_tails::cleared);

}  // namespace cell
