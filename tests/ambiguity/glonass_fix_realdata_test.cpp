// GPS and GLONASS on the M8P short baseline (run 1, both receivers of one type, L1 and G1), with
// the GLONASS ephemerides of the GLW1 CORS station 196 m away (the same broadcast the rover
// logged), through the float filter and the fix step once a second. A GLONASS double difference
// spans two wavelengths; the base sends its GPS and GLONASS observations in separate messages
// and loses one of them now and then, so some seconds carry one system alone.
#include <gtest/gtest.h>

#include <vector>

#include "ambiguity/driver/fix_driver.h"
#include "base/records/strategy.h"
#include "rtk/states/entries.hpp"
#include "tests/replay/figures.h"
#include "tests/replay/sets.h"
#include "tests/rtk/float/float_replay.h"

namespace {

using float_replay::Point;
using float_replay::Replay;
using replay_figures::bound;

std::vector<mqcodec_geph> glw1_glonass() {
  const std::string path = std::string(ORBILINK_SHARED_DATA_DIR) + "/jdesbonnet-m8p-rtk/glw1-cors/glw1277m.18g.gz";
  return rinex_test::decode_path(path).gephs;
}

// Range single difference of a set entry moved to the position x (the set's modelled range at
// its linearisation position plus the change of the rover range).
double range_at(const sdobs &s, const double *x) {
  double e[3];
  return s.rho + s.dist + (geodist(s.rs, x, e) - s.rr);
}

// GLONASS double-difference carrier residuals (m) at the position x, the integers found apart
// from the filter: DD phase in metres minus DD range is lam_e (N_r - N_e) + (lam_r - lam_e) N_r,
// with N_r, the reference's single-difference ambiguity, taken from its code; the residual is
// what the nearest integer N_r - N_e leaves. Non-integer ambiguities would leave residuals
// spread evenly over half a wavelength either side (rms lam / sqrt(12), 5.4 cm).
void glonass_residuals(const ddobs &dd, const double *x, std::vector<double> *out) {
  const int ri = dd.refidx[2];
  if (ri < 0) return;
  const sdobs &r = dd.sd[ri];
  const int sr = r.fslot[0];
  if (sr < 0 || !(r.flags & 1) || !(r.flags & 0x100) || r.lam[sr] <= 0) return;
  const double nr = r.L[sr] - r.P[sr] / r.lam[sr];
  for (int i = 0; i < dd.n; ++i) {
    const sdobs &e = dd.sd[i];
    const int se = e.fslot[0];
    if (i == ri || e.sys != NVX_SYS_GLO || se < 0 || !(dd.ddflags[i] & 1) || e.lam[se] <= 0) continue;
    const double d = r.lam[sr] * r.L[sr] - e.lam[se] * e.L[se] - (range_at(r, x) - range_at(e, x));
    const double k = (d - (r.lam[sr] - e.lam[se]) * nr) / e.lam[se];
    out->push_back(e.lam[se] * (k - floor(k + 0.5)));
  }
}

struct Outcome {
  int epochs = 0, fixed = 0, glo_in_dd = 0, gps_lost = 0, ifb = 0;
  double first_fix = -1;
  std::vector<double> h, v, glores;
  int lam_checked = 0, lam_wrong = 0;
};

Outcome replay(real_pairs::Run &run, const std::vector<mqcodec_geph> &geph, int navsys) {
  Outcome c;
  Replay rp(run.eph, geph, float_replay::filter_options(navsys, 1), run.base, run.rover);
  rp.fix = true;
  int gps_before = 0;
  rp.after_filter = [&](rtkfilterfix &f, const Point &p) {
    ++c.epochs;
    const ddobs &dd = f.ftr->dd;
    for (int i = 0; i < dd.n; ++i) {
      const sdobs &e = dd.sd[i];
      if (e.sys != NVX_SYS_GLO || e.fslot[0] < 0) continue;
      ++c.glo_in_dd;
      // The wavelength of the satellite's channel (1602 MHz + k 562.5 kHz) from its ephemeris.
      for (const mqcodec_geph &g : geph)
        if (g.prn == e.prn) {
          ++c.lam_checked;
          c.lam_wrong += fabs(e.lam[e.fslot[0]] - 299792458.0 / (1602e6 + g.channel * 562500.0)) > 1e-12;
          break;
        }
    }
    // GPS ambiguity states held by the filter: none may vanish at once while GPS stays in view.
    int gps = 0;
    for (int k = 0; k < f.ftr->nftr; ++k)
      gps += f.ftr->ftrinfo[k].sys == NVX_SYS_GPS && orbilink::states::amb_state(*f.ftr, k, 0) >= 0;
    c.gps_lost += gps_before >= 4 && gps == 0;
    c.ifb += orbilink::filter::state_of(*f.ftr, f.ftr->idbase) >= 0;  // the GLONASS bias state
    gps_before = gps;
    if (p.stat != 1) return;
    ++c.fixed;
    if (c.first_fix < 0) c.first_fix = p.t;
    c.h.push_back(p.h());
    c.v.push_back(p.enu[2]);
    glonass_residuals(dd, p.xyz, &c.glores);
  };
  float_replay::feed_once_a_second(rp, run);
  printf("navsys %d: %d filter epochs, %d fixed (%.1f %%), first fix %.0f s; H p95 %.4f |V| p95 %.4f m; GLONASS in the"
         " DD sets %.2f per epoch; GPS states lost at once %d times; GLONASS residuals at the fixed positions rms %.4f"
         " p95 %.4f m (n %zu); bias state in %d epochs\n",
         navsys, c.epochs, c.fixed, 100.0 * c.fixed / std::max(c.epochs, 1), c.first_fix,
         float_replay::quantile(c.h, 0.95), float_replay::quantile(c.v, 0.95),
         c.glo_in_dd / std::max(1.0, 1.0 * c.epochs), c.gps_lost, float_replay::rms(c.glores),
         float_replay::quantile(c.glores, 0.95), c.glores.size(), c.ifb);
  return c;
}

// GPS alone and GPS with GLONASS: GLONASS enters the double differences with the wavelengths of
// its channels; the seconds in which the base's GPS message is missing no longer wipe the GPS
// states (before, every such second reset them and the run gave no fix at all); the fixes are
// as many and as good as with GPS alone; and at the fixed positions the GLONASS carrier double
// differences, formed across the two wavelengths, leave integer ambiguities (measured rms 1.2
// cm, most of it the reference's code-based single-difference ambiguity times the wavelength
// difference, up to 0.6 mm a cycle: not the few millimetres of the fixed residuals themselves).
TEST(GlonassFixRealData, M8pGpsAndGlonassFloatAndFix) {
  const rtcm3_test::ClockGuard clock(2018, 10, 4);
  real_pairs::Run run = real_pairs::load();
  if (!run.ok) GTEST_SKIP() << "shared data absent";
  const std::vector<mqcodec_geph> geph = glw1_glonass();
  ASSERT_GE(geph.size(), 20u);
  const Outcome gps = replay(run, geph, NVX_SYS_GPS);
  const Outcome both = replay(run, geph, NVX_SYS_GPS | NVX_SYS_GLO);
  ASSERT_GE(gps.fixed, 100);
  EXPECT_GE(both.glo_in_dd, 4 * both.epochs);  // measured 5.2 per epoch
  ASSERT_GT(both.lam_checked, 1000);
  EXPECT_EQ(both.lam_wrong, 0);
  EXPECT_EQ(both.gps_lost, 0);
  // The options give the filter its GLONASS inter-frequency bias state (measured in 417 of 762
  // epochs: it leaves the filter in the seconds no GLONASS row observed it).
  EXPECT_EQ(gps.ifb, 0);
  EXPECT_GE(both.ifb, both.epochs * 4 / 10);
  EXPECT_GE(both.fixed, gps.fixed * 9 / 10);
  EXPECT_LE(float_replay::quantile(both.h, 0.95), bound("fix.m8p.h95"));
  EXPECT_LT(float_replay::quantile(both.v, 0.95), bound("fix.m8p.v95"));
  ASSERT_GE(both.glores.size(), 1000u);
  EXPECT_LE(float_replay::rms(both.glores), bound("fix.m8p.glonass.res"));
}

}  // namespace
