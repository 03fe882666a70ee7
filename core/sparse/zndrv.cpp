#include "core/sparse/zndrv.hpp"

#include "core/sparse/znnf.hpp"
#include "core/sparse/znns.hpp"
#include "core/sparse/znnt.hpp"
#include "core/sparse/znsf.hpp"

namespace cell {

namespace {

using word = std::size_t;  // 1-based word numbers of the workspace

// Symbolic phase. Integer words: lrow 1 .. n + 1, urow n + 2 .. 2n + 2, then
// the M = 4 nsp - 4n - 3 words left after two scratch arrays of n + 1 and n
// words: lcol gets half of them (rounded down), followed by mlist and uend,
// and ucol the rest up to word 4 nsp. On success ucol is moved down to follow
// the used part of lcol, so the integer part ends at word 2n + 2 + lsize + usize.
void symbolic(int32_t n, std::span<const int32_t> r, std::span<const int32_t> ic, std::span<const int32_t> ia,
              std::span<const int32_t> ja, int32_t nsp, workspace& wsp, int32_t& esp, int32_t& flag) {
  const int32_t m_words = 4 * nsp - 4 * n - 3;
  const int32_t lcol_max = m_words / 2;
  const int32_t ucol_max = m_words - lcol_max;
  esp = m_words / 4;
  if (lcol_max <= 0 || ucol_max <= 0) {
    flag = 10 * n + 1;
    return;
  }

  const word nn = static_cast<word>(n);
  const word lmax = static_cast<word>(lcol_max);
  const std::span<int32_t> isp = wsp.start_ints(1, 4 * static_cast<word>(nsp));
  const auto lrow = isp.subspan(0, nn + 1);
  const auto urow = isp.subspan(nn + 1, nn + 1);
  const auto lcol = isp.subspan(2 * nn + 2, lmax);
  const auto mlist = isp.subspan(2 * nn + 2 + lmax, nn + 1);
  const auto uend = isp.subspan(3 * nn + 3 + lmax, nn);
  const auto ucol = isp.subspan(4 * nn + 3 + lmax, static_cast<word>(ucol_max));

  znsf(n, r, ic, ia, ja, lrow, lcol, lcol_max, urow, ucol, ucol_max, mlist, uend, flag);
  if (flag != 0) return;

  // Front to back: the target never lies above the source.
  const word lsize = static_cast<word>(lrow[nn] - 1);
  const word usize = static_cast<word>(urow[nn] - 1);
  const word target = 2 * nn + 2 + lsize;  // 0-based start of the compacted ucol
  const word source = 4 * nn + 3 + lmax;
  for (word j = 0; j < usize; ++j) isp[target + j] = isp[source + j];

  // The structure becomes an array of its own, values kept, so that the
  // complex values placed after it do not end its lifetime.
  wsp.keep_ints(1, 2 * nn + 2 + lsize + usize);
}

}  // namespace

void zndrv(int32_t n, std::span<const int32_t> r, std::span<const int32_t> c, std::span<const int32_t> ic,
           std::span<const int32_t> ia, std::span<const int32_t> ja, std::span<const cplx> a, std::span<const cplx> rhs,
           std::span<cplx> z, int32_t nsp, workspace& wsp, int32_t& esp, int32_t path, int32_t& flag) {
  zndrv(n, r, c, ic, ia, ja, a, rhs, z, nsp, wsp, esp, path, flag, factor_options{});
}

void zndrv(int32_t n, std::span<const int32_t> r, std::span<const int32_t> c, std::span<const int32_t> ic,
           std::span<const int32_t> ia, std::span<const int32_t> ja, std::span<const cplx> a, std::span<const cplx> rhs,
           std::span<cplx> z, int32_t nsp, workspace& wsp, int32_t& esp, int32_t path, int32_t& flag,
           const factor_options& options) {
  if (path < 1 || path > 5) {
    flag = 11 * n + 1;
    return;
  }
  if (path == 1 || path == 5) {
    symbolic(n, r, ic, ia, ja, nsp, wsp, esp, flag);
    if (flag != 0) return;
  }

  // Complex words, from the stored counts: lval from F, the first complex word
  // wholly after the integer part; dinv; uval up to nsp - 2n; wvec; rowacc.
  const word nn = static_cast<word>(n);
  const std::span<const int32_t> rows = wsp.ints(1, 2 * nn + 2);
  const int32_t lsize = rows[nn] - 1;
  const int32_t usize = rows[2 * nn + 1] - 1;
  const int32_t f = (2 * n + 3 + lsize + usize + 2) / 4 + 1;
  const int32_t umax = (nsp + 1 - 2 * n) - (f + lsize + n);
  esp = umax - usize;
  if (path == 5) return;
  if (umax <= 0) {
    // No room for U values: path 1 or 2 fails; for paths 3 and 4 no call can
    // have stored factors with this nsp, so there is nothing to solve with.
    if (path <= 2) flag = 10 * n + 1;
    return;
  }

  const word ls = static_cast<word>(lsize);
  const word us = static_cast<word>(usize);
  const std::span<const int32_t> isp = wsp.ints(1, 2 * nn + 2 + ls + us);
  const auto lrow = isp.subspan(0, nn + 1);
  const auto urow = isp.subspan(nn + 1, nn + 1);
  const auto lcol = isp.subspan(2 * nn + 2, ls);
  const auto ucol = isp.subspan(2 * nn + 2 + ls, us);

  const word first = static_cast<word>(f);
  const word count = static_cast<word>(nsp) + 1 - first;
  const std::span<cplx> rsp = path <= 2 ? wsp.start_cplx(first, count) : wsp.cplxs(first, count);
  const auto lval = rsp.subspan(0, ls);
  const auto dinv = rsp.subspan(ls, nn);
  const auto uval = rsp.subspan(ls + nn, static_cast<word>(umax));
  const auto wvec = rsp.subspan(count - 2 * nn, nn);
  const auto rowacc = rsp.subspan(count - nn, nn);

  switch (path) {
    case 1:
    case 2:
      znnf(n, r, c, ic, ia, ja, a, z, rhs, lrow, lcol, lval, lsize, dinv, urow, ucol, uval, umax, rowacc, wvec, flag,
           options);
      break;
    case 3:
      znns(n, r, c, lrow, lcol, lval, dinv, urow, ucol, uval, z, rhs, wvec);
      break;
    default:
      znnt(n, r, c, lrow, lcol, lval, dinv, urow, ucol, uval, z, rhs, wvec);
      break;
  }
}

}  // namespace cell
