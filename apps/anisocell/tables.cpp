/*
 * Defines the result tables and turns one frequency's results into their rows. main opens the
 * files from result_tables() before the sweep, then calls write_rows once per reported frequency
 * with the same vector. The position of a table in the list is the only link between a header and
 * its values.
 */
#include "apps/anisocell/tables.hpp"

namespace cell::anisocell {

namespace {

// write_rows addresses these entries by index, t[0] to t[5], so a new or moved entry needs the
// same change there, and each header must match its row value for value.
constexpr table_spec tables[] = {
    {"stiffness.freq",
     "Frequency(Hz)  Re_p11  Im_p11  Re_p13  Im_p13  Re_p33  Im_p33  Re_p15  Im_p15  Re_p35  Im_p35  Re_p55  Im_p55"},
    {"stiffness_layered.freq",
     "Frequency(Hz)  Re_p11  Im_p11  Re_p13  Im_p13  Re_p33  Im_p33  Re_p55  Im_p55  (layered C(omega))  "
     "p11_R  p13_R  p33_R  p55_R  (relaxed)  p11_U  p13_U  p33_U  p55_U  (unrelaxed)"},
    {"p33.freq",
     "Frequency(Hz)  Re_p33_Numerical    Re_p33_Analytical              Im_p33_Numerical    Im_p33_Analytical"},
    {"fit.freq", "Frequency(Hz)  Fit_residual  Reciprocity_gap  Passivity"},
    {"velocity_angles.freq",
     "Frequency(Hz)  Angle(deg)  Vqp_Numerical  InvQqp_Numerical  Vqsv_Numerical  InvQqsv_Numerical  "
     "Vqp_Layered  InvQqp_Layered  Vqsv_Layered  InvQqsv_Layered"},
    {"averages.freq",
     "Frequency(Hz)  Test  Re_sxx  Im_sxx  Re_syy  Im_syy  Re_sxy  Im_sxy  Re_exx  Im_exx  Re_eyy  Im_eyy  "
     "Re_2exy  Im_2exy"},
};

}  // namespace

std::span<const table_spec> result_tables() { return tables; }

void write_rows(std::vector<out_file>& t, const frequency_result& r) {
  frequency_rows rows;
  const voigt_stiffness& c = r.fit.c;
  // After a failed least-squares fit these moduli are not-a-number; the row is still added, so the
  // table keeps one row per reported frequency.
  rows.add(t[0], {r.frec, c.p11.re, c.p11.im, c.p13.re, c.p13.im, c.p33.re, c.p33.im, c.p15.re, c.p15.im, c.p35.re,
                   c.p35.im, c.p55.re, c.p55.im});
  const voigt_stiffness& l = r.layered;
  const voigt_stiffness& lr = r.limits.relaxed;
  const voigt_stiffness& lu = r.limits.unrelaxed;
  // The limits go out as real parts only, giving 1 + 8 + 4 + 4 = 17 values.
  rows.add(t[1], {r.frec, l.p11.re, l.p11.im, l.p13.re, l.p13.im, l.p33.re, l.p33.im, l.p55.re, l.p55.im, lr.p11.re,
                   lr.p13.re, lr.p33.re, lr.p55.re, lu.p11.re, lu.p13.re, lu.p33.re, lu.p55.re});
  rows.add(t[2], {r.frec, c.p33.re, r.p33_ref.modulus.re, c.p33.im, r.p33_ref.modulus.im});
  rows.add(t[3], {r.frec, r.fit.residual, r.fit.reciprocity_gap, r.fit.passivity});
  // The angle is rebuilt from the index: k = 18 gives 18 * 5 = 90 degrees, the last of 19 rows.
  for (int k = 0; k < angle_count; ++k) {
    const wave_pair& f = r.fe_waves[static_cast<std::size_t>(k)];
    const wave_pair& a = r.layered_waves[static_cast<std::size_t>(k)];
    rows.add(t[4], {r.frec, k * angle_step_deg, f.qp.velocity, f.qp.inv_q, f.qsv.velocity, f.qsv.inv_q,
                     a.qp.velocity, a.qp.inv_q, a.qsv.velocity, a.qsv.inv_q});
  }
  // Tests are numbered from 1; strain runs exx, eyy, 2 exy, so vertical compression, test 1, has
  // its main strain in the eyy columns.
  for (std::size_t k = 0; k < 3; ++k) {
    const voigt_state& s = r.tests[k];
    rows.add(t[5], {r.frec, static_cast<double>(k + 1), s.stress[0].re, s.stress[0].im, s.stress[1].re,
                     s.stress[1].im, s.stress[2].re, s.stress[2].im, s.strain[0].re, s.strain[0].im, s.strain[1].re,
                     s.strain[1].im, s.strain[2].re, s.strain[2].im},
             row_format::scientific);  // strains of 1e-10: every digit kept
  }
  rows.write(r.frec);
}

}  // namespace cell::anisocell
