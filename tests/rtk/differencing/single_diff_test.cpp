#include "rtk/differencing/single_diff.h"

#include <gtest/gtest.h>
#include <string.h>

#include "base/models/atmosphere.h"
#include "diff_fixture.h"
#include "rtk/differencing/coefficients.hpp"

namespace {

using orbilink::rtkdiff::CombCoef;
using orbilink::rtkdiff::combination_coefficients;
using rtkdiff_test::Epoch;
using rtkdiff_test::SatSpec;

constexpr double kC = 299792458.0;

// Published carrier frequencies (MHz): IS-GPS-200/705, Galileo OS SIS ICD, BeiDou ICDs.
struct Plan {
  int sys;
  double mhz[5];
} const kPlans[] = {
    {NVX_SYS_GPS, {1575.42, 1227.60, 1176.45, 0, 0}},
    {NVX_SYS_GAL, {1575.42, 1207.14, 1176.45, 1191.795, 0}},
    {NVX_SYS_CMP, {1561.098, 1207.14, 1268.52, 1575.42, 1176.45}},
};

TEST(CombinationCoefficients, GpsWorkedValues) {
  CombCoef c;
  ASSERT_TRUE(combination_coefficients(NVX_SYS_GPS, 5, nullptr, &c));
  EXPECT_NEAR(c.lamnw[0], 0.8619, 5e-5);
  EXPECT_NEAR(c.mwc[0], 0.12409, 5e-6);
  EXPECT_NEAR(c.gfc[0], 0.64694, 5e-6);
  EXPECT_NEAR(c.nwion[0], -1.28333, 5e-6);
  EXPECT_NEAR(c.lamnw[2], -5.861, 5e-4);  // (L5, L2)
  EXPECT_NEAR(c.nwion[2], -1.71855, 5e-6);
  EXPECT_EQ(c.lamnw[3], 0.0);
  EXPECT_EQ(c.lamnw[4], 0.0);
  EXPECT_NEAR(c.ifc1[0] + c.ifc2[0], 1.0, 1e-12);
  EXPECT_NEAR(c.ifc1[0], 2.545727780, 1e-8);  // f1^2 / (f1^2 - f2^2)
}

// Every coefficient of every CDMA plan from the textbook definitions of the combinations.
TEST(CombinationCoefficients, CdmaPlansFollowTheirFrequencies) {
  for (const Plan &p : kPlans) {
    CombCoef c;
    ASSERT_TRUE(combination_coefficients(p.sys, 1, nullptr, &c));
    for (int k = 0; k < 5; ++k) {
      const double fi = p.mhz[c.nwi[k]] * 1e6, fj = p.mhz[c.nwj[k]] * 1e6, f0 = p.mhz[0] * 1e6;
      SCOPED_TRACE(testing::Message() << "sys " << p.sys << " k " << k);
      if (fi == 0 || fj == 0) {
        EXPECT_EQ(c.lamnw[k], 0.0);
        continue;
      }
      EXPECT_NEAR(c.lamnw[k], kC / (fi - fj), 1e-9);
      EXPECT_NEAR(c.mwc[k], (fi - fj) / (fi + fj), 1e-12);
      EXPECT_NEAR(c.nwion[k], -f0 * f0 / (fi * fj), 1e-12);
      const double gi = p.mhz[c.gfi[k]], gj = p.mhz[c.gfj[k]];
      EXPECT_NEAR(c.gfc[k], gi * gi / (gj * gj) - 1.0, 1e-12);
    }
    for (int m = 0; m < 4; ++m) {
      const double fi = p.mhz[c.ifi[m]] * 1e6, fj = p.mhz[c.ifj[m]] * 1e6;
      if (fi == 0 || fj == 0) {
        EXPECT_EQ(c.ifc1[m], 0.0);
        continue;
      }
      const double li = kC / fi, lj = kC / fj;
      // Lif * lamif is the ionosphere-free phase in metres: check on a pure ionosphere.
      const double I = 3.0, Li = -I / li, Lj = -I * (fi * fi) / (fj * fj) / lj;
      const double lif = Li - c.lam[c.ifi[m]] * Lj / c.lam[c.ifj[m]];
      EXPECT_NEAR(lif * c.lamif[m], 0.0, 1e-9);
      EXPECT_NEAR(c.ifr[m], li / lj, 1e-12);
      EXPECT_NEAR(c.ifc1[m], fi * fi / (fi * fi - fj * fj), 1e-12);
    }
  }
  // BeiDou replaces combination 3 by (B1C, B3I) and ionosphere-free 2 by (B1C, B3I).
  CombCoef b;
  combination_coefficients(NVX_SYS_CMP, 120, nullptr, &b);
  EXPECT_EQ(b.nwi[3], 3);
  EXPECT_EQ(b.nwj[3], 2);
  EXPECT_EQ(b.ifi[2], 3);
  EXPECT_EQ(b.ifj[2], 2);
}

// The tables kept for the process: each CDMA system's is, bit for bit, the one formed for any
// of its satellites, its wavelengths those of the published plan; other systems have none.
TEST(CombinationCoefficients, KeptCdmaTablesAreTheFormedOnes) {
  const int sats[] = {1, 5, 32, 60, 120, 150};
  for (const Plan &p : kPlans) {
    const CombCoef *kept = orbilink::rtkdiff::cdma_coefficients(p.sys);
    ASSERT_NE(kept, nullptr) << p.sys;
    EXPECT_EQ(orbilink::rtkdiff::cdma_coefficients(p.sys), kept);
    for (int sat : sats) {
      CombCoef c;
      ASSERT_TRUE(combination_coefficients(p.sys, sat, nullptr, &c));
      EXPECT_EQ(memcmp(&c, kept, sizeof c), 0) << "sys " << p.sys << " sat " << sat;
    }
    for (int f = 0; f < 5; ++f) {
      if (p.mhz[f] == 0) EXPECT_EQ(kept->lam[f], 0.0) << "sys " << p.sys << " f " << f;
      else EXPECT_NEAR(kept->lam[f], kC / (p.mhz[f] * 1e6), 1e-12) << "sys " << p.sys << " f " << f;
    }
  }
  for (int sys : {0, NVX_SYS_GLO, NVX_SYS_QZS, NVX_SYS_SBS, NVX_SYS_GPS | NVX_SYS_GAL})
    EXPECT_EQ(orbilink::rtkdiff::cdma_coefficients(sys), nullptr) << sys;
}

// GLONASS per channel: only the (G1, G2) pair. The wide-lane ionosphere coefficient is the
// general -f0^2/(f0 f1) = -9/7: a pure ionosphere I on G1 moves the wide lane (in metres) by
// -nwion * I, as it moves L1 by -ionr I = -I, which the test forms from the two phases.
TEST(CombinationCoefficients, GlonassChannels) {
  for (int k : {-7, 0, 6}) {
    Epoch ep;
    ep.glonass_channel(45, k);
    CombCoef c;
    ASSERT_TRUE(combination_coefficients(NVX_SYS_GLO, 45, &ep.nav, &c));
    const double f0 = 1602e6 + k * 562500.0, f1 = 1246e6 + k * 437500.0;
    EXPECT_NEAR(c.freq[0], f0, 1e-3);
    EXPECT_NEAR(c.lamnw[0], kC / (f0 - f1), 1e-9);
    EXPECT_NEAR(c.nwion[0], -9.0 / 7.0, 1e-12);
    const double I = 2.0;
    const double L0 = -I / (kC / f0), L1 = -I * (f0 * f0) / (f1 * f1) / (kC / f1);
    EXPECT_NEAR((L0 - L1) * c.lamnw[0], -c.nwion[0] * I, 1e-9);  // as L1 in m: rho - ionr I
    EXPECT_EQ(c.lamnw[1], 0.0);
    EXPECT_EQ(c.ifc1[1], 0.0);
    EXPECT_NEAR(c.ifc1[0] + c.ifc2[0], 1.0, 1e-12);
  }
  // Without the channel there is nothing to difference.
  CombCoef c;
  navt none{};
  EXPECT_FALSE(combination_coefficients(NVX_SYS_GLO, 45, &none, &c));
}

TEST(Formsdobs, DifferencesAndCombinationsOfATriple) {
  Epoch ep;
  ep.build({{5, 30, 40, 3}, {8, 120, 60, 2}, {12, 200, 25, 2}, {20, 300, 70, 2}});
  ASSERT_EQ(ep.form_sd(), 1);
  ASSERT_EQ(ep.nsd, 4);
  const sdobs &d = ep.sd[0];
  EXPECT_EQ(d.sat, 5);
  EXPECT_EQ(d.sys, NVX_SYS_GPS);
  EXPECT_EQ(d.nf, 3);
  EXPECT_EQ(d.fslot[0], 0);
  EXPECT_EQ(d.fslot[1], 1);
  EXPECT_EQ(d.fslot[2], 2);
  // Combinations 0 (L1-L2), 1 (L1-L5), 2 (L5-L2); ionosphere-free 0 and 1.
  EXPECT_EQ(d.nwslot[0], 0);
  EXPECT_EQ(d.nwslot[1], 1);
  EXPECT_EQ(d.nwslot[2], 2);
  EXPECT_EQ(d.nwslot[3], -1);
  EXPECT_EQ(d.nwslot[4], -1);
  EXPECT_EQ(d.ifslot[0], 0);
  EXPECT_EQ(d.ifslot[1], 1);
  EXPECT_EQ(d.ifslot[2], -1);
  EXPECT_EQ(d.nwflags, 0x7);
  EXPECT_EQ(d.mwflags, 0x7);
  EXPECT_EQ(d.gfflags, 0x7);
  EXPECT_EQ(d.ifflags, 0x303);
  EXPECT_EQ(d.flags, 0x707);
  EXPECT_EQ(d.nphase, 3);
  EXPECT_EQ(d.ncode, 3);

  const obsd &r = ep.obs[0], &b = ep.obs[4];
  for (int f = 0; f < 3; ++f) {
    EXPECT_DOUBLE_EQ(d.L[f], r.L[f] - b.L[f]);
    EXPECT_DOUBLE_EQ(d.P[f], r.P[f] - b.P[f]);
    EXPECT_DOUBLE_EQ(d.Lr[f], r.L[f]);
    EXPECT_EQ(d.dsnr[f], 0);
    EXPECT_EQ(d.snrr[f], 45);
    EXPECT_FLOAT_EQ(d.slotq[f], 0.3f);
    EXPECT_NEAR(d.amb0[f], d.L[f] - d.P[f] / d.lam[f], 1e-9);
  }
  EXPECT_DOUBLE_EQ(d.Lnw[0], d.L[0] - d.L[1]);
  EXPECT_DOUBLE_EQ(d.Lnw[2], d.L[2] - d.L[1]);
  const double mw = d.Lnw[0] - d.mwc[0] * (d.P[0] / d.lam[0] + d.P[1] / d.lam[1]);
  EXPECT_DOUBLE_EQ(d.MW[0], mw);
  EXPECT_DOUBLE_EQ(d.GF[2], d.lam[1] * d.L[1] - d.lam[2] * d.L[2]);  // geometry-free (1, 2)
  EXPECT_DOUBLE_EQ(d.ion[0], d.GF[0] / d.gfc[0]);
  EXPECT_DOUBLE_EQ(d.Pif[1], d.ifc1[1] * d.P[0] + d.ifc2[1] * d.P[2]);
  // The model range difference against the geometry the fixture built.
  double e[3];
  const double gr = geodist(d.rs, ep.rr, e), gb = geodist(&ep.rs[6 * 4], ep.rb, e);
  EXPECT_NEAR(d.rho - d.trop, gr - gb, 1e-6);
  EXPECT_NEAR(d.elr, 40 * rtkdiff_test::kD2R, 1e-3);
  EXPECT_NEAR(ep.entry(5)->el, d.elr, 1e-12);
  EXPECT_EQ(ep.hdr.time.time, 1700000000);
  EXPECT_EQ(d.hemi, 1);
}

// The hemisphere flag, in the record and in the satellite's list entry: 1 when the satellite
// lies on the rover's side of the equator (its z has the sign of the rover's latitude), for a
// northern and a southern rover; both values occur.
TEST(Formsdobs, HemisphereFlagInTheRecordAndTheSatelliteList) {
  int seen[2] = {0, 0};
  for (double lat : {45.0, -33.9}) {
    SCOPED_TRACE(lat);
    Epoch ep;
    ep.posr[0] = lat * rtkdiff_test::kD2R;
    pos2ecef(ep.posr, ep.rr);
    const double enu[3] = {600.0, 800.0, 0.0};
    double d[3];
    enu2ecef(ep.posr, enu, d);
    for (int i = 0; i < 3; ++i) ep.rb[i] = ep.rr[i] + d[i];
    ep.build(rtkdiff_test::thirty_sats());
    ASSERT_EQ(ep.form_sd(), 1);
    ASSERT_GT(ep.nsd, 20);
    for (int k = 0; k < ep.nsd; ++k) {
      const sdobs &r = ep.sd[k];
      const uint8_t want = (r.rs[2] > 0.0) == (lat >= 0.0) ? 1 : 0;
      EXPECT_EQ(r.hemi, want) << r.sat;
      EXPECT_EQ(ep.entry(r.sat)->hemi, want) << r.sat;
      ++seen[want];
    }
  }
  EXPECT_GT(seen[0], 0);
  EXPECT_GT(seen[1], 0);
}

TEST(Formsdobs, AcceptanceByMode) {
  for (int mode : {0, 1, 2}) {
    Epoch ep;
    ep.opt.mode = mode;
    SatSpec code_only{5, 30, 40};
    code_only.phase = false;
    ep.build({code_only, {8, 120, 60}});
    ep.form_sd();
    const int expect = mode == 2 ? 1 : 2;
    EXPECT_EQ(ep.nsd, expect) << "mode " << mode;
  }
}

// A phase whose half cycle either receiver has not resolved is left out of the single
// difference; its code stays, and so does every other phase. A lost-lock mark alone keeps it.
TEST(Formsdobs, UnresolvedHalfCycleKeepsThePhaseOut) {
  for (int rcv : {0, 1}) {
    Epoch ep;
    ep.opt.mode = 2;
    ep.build({{5, 30, 40}, {8, 120, 60}});
    ep.obs[rcv * 2 + 0].LLI[1] = NVX_LLI_HALFCYC;  // satellite 5, frequency 1
    ep.obs[rcv * 2 + 1].LLI[0] = NVX_LLI_SLIP;     // satellite 8, frequency 0
    ep.form_sd();
    ASSERT_EQ(ep.nsd, 2);
    const sdobs &a = ep.sd[0], &b = ep.sd[1];
    SCOPED_TRACE(rcv);
    EXPECT_EQ(a.flags, (1u << 0) | (1u << 8) | (1u << 9));
    EXPECT_EQ(a.nphase, 1);
    EXPECT_EQ(a.L[a.fslot[1]], 0.0);
    EXPECT_NEAR(a.P[a.fslot[1]], ep.obs[0].P[1] - ep.obs[2].P[1], 1e-9);
    EXPECT_EQ(a.nwflags, 0);  // no pair without the second phase
    EXPECT_EQ(b.flags, 0x303);
    EXPECT_NEAR(b.L[b.fslot[0]], ep.obs[1].L[0] - ep.obs[3].L[0], 1e-9);
  }
}

TEST(Formsdobs, SnrMaskOnlyWhenTheEpochHasSnr) {
  Epoch weak;
  weak.build({{5, 30, 40, 2, 20}, {8, 120, 60, 2, 45}});
  weak.form_sd();
  ASSERT_EQ(weak.nsd, 1);  // 20 dB-Hz is below the 27 dB-Hz mask
  EXPECT_EQ(weak.sd[0].sat, 8);

  Epoch none;
  none.build({{5, 30, 40, 2, 0}, {8, 120, 60, 2, 0}});
  none.form_sd();
  EXPECT_EQ(none.nsd, 2);
}

TEST(Formsdobs, ElevationAtTheMaskIsAccepted) {
  Epoch ep;
  ep.build({{5, 30, 12}, {8, 120, 60}});
  double e[3], azel[2], pos[3];
  geodist(&ep.rs[0], ep.rr, e);
  ecef2pos(ep.rr, pos);
  satazel(pos, e, azel);
  ep.opt.elmask = azel[1];
  ep.form_sd();
  EXPECT_EQ(ep.nsd, 2);
  ep.opt.elmask = nextafter(azel[1], 1.0);
  ep.form_sd();
  EXPECT_EQ(ep.nsd, 1);
}

// The base elevation of each record is the elevation satazel gives for the base's line of sight,
// bit for bit, wherever the base stands (the values below the horizon included).
TEST(Formsdobs, BaseElevationIsTheElevationOfTheBasesLineOfSight) {
  struct BaseCase {
    const char *name;
    double llh[3];  // degrees, degrees, m
  } const cases[] = {
      {"1 km from the rover", {45.0050, 10.0076, 100.0}},
      {"300 km away", {47.3, 12.9, 450.0}},
      {"at the north pole", {90.0, 0.0, 30.0}},
      {"on the equator, west longitude", {0.0, -60.0, 5.0}},
      {"southern hemisphere, high", {-33.9, 151.2, 8000.0}},
      {"on the other side of the earth", {-45.0, -170.0, 0.0}},
  };
  for (const BaseCase &c : cases) {
    SCOPED_TRACE(c.name);
    Epoch ep;
    const double llh[3] = {c.llh[0] * rtkdiff_test::kD2R, c.llh[1] * rtkdiff_test::kD2R, c.llh[2]};
    pos2ecef(llh, ep.rb);
    ep.build(rtkdiff_test::thirty_sats());
    ASSERT_EQ(ep.form_sd(), 1);
    ASSERT_GT(ep.nsd, 20);
    double posb[3];
    ecef2pos(ep.rb, posb);
    for (int k = 0; k < ep.nsd; ++k) {
      const sdobs &d = ep.sd[k];
      int i = 0;
      while (ep.sat[i] != d.sat) ++i;
      double eb[3], azel[2];
      geodist(&ep.rs[6 * ep.ib[i]], ep.rb, eb);
      satazel(posb, eb, azel);
      EXPECT_EQ(memcmp(&d.elb, &azel[1], sizeof d.elb), 0) << d.sat << ": " << d.elb << " " << azel[1];
    }
  }
}

// The range difference, troposphere difference and base elevation of every record against the
// model functions written out at the epoch's inputs (the rover's and the base's half each formed
// from scratch), bit for bit.
void expect_written_out(const Epoch &ep, uint8_t slmet) {
  const prcopt &o = ep.opt;
  const bool on = o.tropmode == 1 || o.tropmode == 3;
  double posr[3], posb[3];
  ecef2pos(ep.rr, posr);
  ecef2pos(ep.rb, posb);
  double zhd[2] = {0, 0}, zwd[2] = {0, 0}, zen[2] = {0, 0};
  const double up[2] = {0.0, M_PI / 2.0};
  if (slmet) {
    get_tropmodel_constant(posr, &zhd[0], &zwd[0], o.trop_pres, o.trop_temp, o.trop_humi);
    get_tropmodel_constant(posb, &zhd[1], &zwd[1], o.trop_pres, o.trop_temp, o.trop_humi);
  } else if (on) {
    zen[0] = tropmodel(nvxlib_time{}, posr, up, 0.0);
    zen[1] = tropmodel(nvxlib_time{}, posb, up, 0.0);
  }
  for (int k = 0; k < ep.nsd; ++k) {
    const sdobs &d = ep.sd[k];
    SCOPED_TRACE(d.sat);
    int i = 0;
    while (ep.sat[i] != d.sat) ++i;
    const int r = ep.iu[i], b = ep.ib[i];
    double er[3], eb[3], azr[2], azb[2];
    const double rgr = geodist(&ep.rs[6 * r], ep.rr, er), rgb = geodist(&ep.rs[6 * b], ep.rb, eb);
    satazel(posr, er, azr);
    satazel(posb, eb, azb);
    azb[0] = 0.0;
    double tr = 0.0, tb = 0.0;
    if (on && slmet) {
      tr = tropmodel_inputsealevelpara_adv(ep.obs[r].time, posr, azr, zhd[0], zwd[0]);
      tb = tropmodel_inputsealevelpara_adv(ep.obs[b].time, posb, azb, zhd[1], zwd[1]);
    } else if (on) {
      double w = 0.0;
      tr = tropmapf(ep.obs[r].time, posr, azr, &w) * zen[0];
      tb = tropmapf(ep.obs[b].time, posb, azb, &w) * zen[1];
    }
    const double rho = (rgr - NVX_CLIGHT * ep.dts[2 * r] + tr) - (rgb - NVX_CLIGHT * ep.dts[2 * b] + tb);
    const double trop = tr - tb;
    EXPECT_EQ(memcmp(&d.elb, &azb[1], sizeof d.elb), 0) << d.elb << " " << azb[1];
    EXPECT_EQ(memcmp(&d.trop, &trop, sizeof d.trop), 0) << d.trop << " " << trop;
#if defined(__FP_FAST_FMA)
    EXPECT_NEAR(d.rho, rho, 1e-9);  // the compiler may fuse the two sides differently
#else
    EXPECT_EQ(memcmp(&d.rho, &rho, sizeof d.rho), 0) << d.rho << " " << rho;
#endif
  }
}

// Consecutive calls share the base's half where its inputs are the same bits. After a call, one
// input of the base's half changes and the next call's records must be those of the new inputs,
// never the ones of the call before (each row's change is checked to move some record).
TEST(Formsdobs, BaseHalfOfTheCallBeforeOnlyForTheSameInputs) {
  struct Row {
    const char *name;
    uint8_t slmet;
    void (*change)(Epoch &, uint8_t &slmet);
  } const rows[] = {
      {"nothing changed", 0, [](Epoch &, uint8_t &) {}},
      {"nothing changed, sea-level settings", 1, [](Epoch &, uint8_t &) {}},
      {"base 1 mm along y", 0, [](Epoch &e, uint8_t &) { e.rb[1] += 1e-3; }},
      {"base by the last bit of z", 0, [](Epoch &e, uint8_t &) { e.rb[2] = nextafter(e.rb[2], 1e300); }},
      {"one satellite 1 m away at the base", 0,
       [](Epoch &e, uint8_t &) { e.rs[6 * e.ib[7] + 0] += 1.0; }},
      {"base epoch an hour later", 0,
       [](Epoch &e, uint8_t &) {
         for (int b : e.ib) e.obs[b].time.time += 3600;
       }},
      {"base epoch 1 ms later", 0,
       [](Epoch &e, uint8_t &) {
         for (int b : e.ib) e.obs[b].time.sec += 1e-3;
       }},
      {"troposphere switched off", 0, [](Epoch &e, uint8_t &) { e.opt.tropmode = 0; }},
      {"sea-level settings switched on", 0, [](Epoch &, uint8_t &slmet) { slmet = 1; }},
      {"sea-level settings switched off", 1, [](Epoch &, uint8_t &slmet) { slmet = 0; }},
      {"sea-level pressure", 1, [](Epoch &e, uint8_t &) { e.opt.trop_pres = 990.0f; }},
      {"sea-level temperature", 1, [](Epoch &e, uint8_t &) { e.opt.trop_temp = 5.0f; }},
      {"sea-level humidity", 1, [](Epoch &e, uint8_t &) { e.opt.trop_humi = 0.9f; }},
  };
  for (const Row &row : rows) {
    SCOPED_TRACE(row.name);
    Epoch ep;
    ep.opt.tropmode = 1;
    ep.build(rtkdiff_test::thirty_sats());
    uint8_t slmet = row.slmet;
    ASSERT_EQ(ep.form_sd(nullptr, slmet), 1);
    expect_written_out(ep, slmet);
    const std::vector<sdobs> before(ep.sd.begin(), ep.sd.begin() + ep.nsd);
    row.change(ep, slmet);
    ASSERT_EQ(ep.form_sd(nullptr, slmet), 1);
    ASSERT_EQ(ep.nsd, static_cast<int>(before.size()));
    expect_written_out(ep, slmet);
    bool moved = false;
    for (int k = 0; k < ep.nsd; ++k)
      moved |= memcmp(&ep.sd[k].rho, &before[k].rho, sizeof(double)) != 0 ||
               memcmp(&ep.sd[k].trop, &before[k].trop, sizeof(double)) != 0 ||
               memcmp(&ep.sd[k].elb, &before[k].elb, sizeof(double)) != 0;
    EXPECT_EQ(moved, strncmp(row.name, "nothing", 7) != 0);
  }
}

TEST(Formsdobs, ExclusionsAndTheRecordLimit) {
  std::vector<SatSpec> sats;
  for (int i = 0; i < 80; ++i) sats.push_back({i < 39 ? i + 1 : 111 + (i - 39), 4.5 * i, 20.0 + (i % 50)});
  Epoch ep;
  ep.build(sats);
  int list[NVX_MAXSAT + 1];
  ep.form_sd(list);
  EXPECT_EQ(ep.nsd, NVX_SD_MAXREC);
  EXPECT_GE(list[NVX_MAXSAT], NVX_SD_MAXREC);

  Epoch ex;
  ex.build({{5, 30, 40}, {8, 120, 60}, {12, 200, 50}});
  uint8_t satexcl[NVX_MAXSAT] = {};
  satexcl[8 - 1] = 1;
  ex.obs[3 + 2].flag = 1;  // base of satellite 12 still flagged
  sdopt_view v{&ex.opt, &ex.ssats, ex.rb, satexcl};
  formsdobs(&v, ex.rr, ex.obs.data(), ex.sat.data(), 3, ex.iu.data(), ex.ib.data(), &ex.nav, ex.rs.data(),
            ex.dts.data(), nullptr, &ex.hdr, ex.sd.data(), nullptr);
  ASSERT_EQ(ex.hdr.n, 1);
  EXPECT_EQ(ex.sd[0].sat, 5);
  EXPECT_EQ(formsdobs(&v, ex.rr, ex.obs.data(), ex.sat.data(), 0, ex.iu.data(), ex.ib.data(), &ex.nav,
                      ex.rs.data(), ex.dts.data(), nullptr, &ex.hdr, ex.sd.data(), nullptr),
            0);
}

// A satellite whose broadcast health is not zero at either receiver stays out unless the options
// force it in; forced out it stays out whatever its health. Each row sets the health bytes of the
// middle satellite at the rover and at the base, and its override; the other two always form.
TEST(Formsdobs, HealthAtEitherReceiverExcludes) {
  struct Row {
    const char *name;
    uint8_t rover, base;
    uint8_t forced;  // prcopt::satoverride: 0 none, 1 out, 2 in
    bool formed;
  };
  const Row rows[] = {
      {"healthy at both", 0, 0, 0, true},
      {"unhealthy at the rover", 1, 0, 0, false},
      {"unhealthy at the base", 0, 1, 0, false},
      {"unhealthy at the base, other bits", 0, 0x20, 0, false},
      {"the same fault at both", 1, 1, 0, false},
      {"other faults at each", 3, 1, 0, false},
      {"unhealthy at the base, forced in", 0, 1, 2, true},
      {"unhealthy at both, forced in", 2, 2, 2, true},
      {"healthy at both, forced out", 0, 0, 1, false},
  };
  for (const Row &row : rows) {
    SCOPED_TRACE(row.name);
    Epoch ep;
    ep.build({{5, 30, 40}, {8, 120, 60}, {12, 200, 50}});
    uint8_t svh[6] = {0, row.rover, 0, 0, row.base, 0};
    ep.opt.satoverride[8 - 1] = row.forced;
    sdopt_view v{&ep.opt, &ep.ssats, ep.rb, nullptr};
    formsdobs(&v, ep.rr, ep.obs.data(), ep.sat.data(), 3, ep.iu.data(), ep.ib.data(), &ep.nav, ep.rs.data(),
              ep.dts.data(), svh, &ep.hdr, ep.sd.data(), nullptr);
    std::vector<int> sats;
    for (int k = 0; k < ep.hdr.n; ++k) sats.push_back(ep.sd[k].sat);
    EXPECT_EQ(sats, row.formed ? std::vector<int>({5, 8, 12}) : std::vector<int>({5, 12}));
  }
}

TEST(Formsdobs, GlonassGetsTwoSlotsAtMost) {
  Epoch ep;
  ep.glonass_channel(45, -3);
  ep.build({{45, 30, 40, 3}, {8, 120, 60}});
  ep.form_sd();
  ASSERT_EQ(ep.nsd, 2);
  const sdobs &g = ep.sd[0];
  EXPECT_EQ(g.nf, 2);
  EXPECT_EQ(g.fslot[2], -1);
  EXPECT_EQ(g.nwslot[0], 0);
  EXPECT_EQ(g.nnw, 1);
  EXPECT_EQ(g.nif, 1);
  EXPECT_NEAR(g.freq[0], 1602e6 - 3 * 562500.0, 1e-3);
  EXPECT_EQ(ep.sd[1].freq[0], 0.0);
}

// GLONASS satellites of several channels in one epoch, between CDMA ones: each record carries
// its own channel's frequencies (ICD: G1 1602 + 0.5625 k MHz, G2 1246 + 0.4375 k MHz), and a
// satellite without a known channel forms no record.
TEST(Formsdobs, GlonassFrequenciesOfEachSatellitesChannel) {
  struct Glo {
    int sat, fcn;
  } const glo[] = {{45, -3}, {47, 0}, {50, 6}, {52, -7}, {55, 2}};
  Epoch ep;
  for (const Glo &g : glo) ep.glonass_channel(g.sat, g.fcn);
  // Satellite 58 is GLONASS without an ephemeris, hence without a channel.
  ep.build({{8, 120, 60}, {45, 30, 40}, {47, 80, 35}, {50, 150, 50}, {52, 210, 45}, {55, 260, 30}, {58, 300, 40},
            {112, 330, 55}});
  ep.form_sd();
  ASSERT_EQ(ep.nsd, 7);
  int seen = 0;
  for (int k = 0; k < ep.nsd; ++k) {
    const sdobs &d = ep.sd[k];
    EXPECT_NE(d.sat, 58);
    for (const Glo &g : glo) {
      if (d.sat != g.sat) continue;
      SCOPED_TRACE(g.sat);
      ++seen;
      const double f1 = 1602e6 + 562500.0 * g.fcn, f2 = 1246e6 + 437500.0 * g.fcn;
      ASSERT_EQ(d.nf, 2);
      EXPECT_NEAR(d.freq[d.fslot[0]], f1, 1e-3);
      EXPECT_NEAR(d.freq[d.fslot[1]], f2, 1e-3);
      EXPECT_NEAR(d.lam[d.fslot[0]], kC / f1, 1e-12);
      EXPECT_NEAR(d.lam[d.fslot[1]], kC / f2, 1e-12);
    }
  }
  EXPECT_EQ(seen, 5);
}

TEST(Formsdobs, VarianceFactorsFromLockAndSnrDeficit) {
  Epoch ep;
  ep.build({{5, 30, 40, 2, 35}, {8, 120, 60, 2, 45}});
  ep.continuous(3);                      // short lock everywhere
  ep.entry(8)->snrabn[1] = 4;            // deficit on frequency 1 of satellite 8
  ep.form_sd();
  ASSERT_EQ(ep.nsd, 2);
  EXPECT_EQ(ep.sd[0].vfac[0], 3.0);      // short lock and 35 dB-Hz
  EXPECT_EQ(ep.sd[1].vfac[0], 1.0);      // short lock but strong
  EXPECT_EQ(ep.sd[1].vfac[1], 3.0);      // deficit
}

TEST(Cpysdobsheader, CopiesPositionsTimesAndGroups) {
  sdhdr h{};
  h.rr[1] = 2;
  h.rb[2] = 3;
  h.time.time = 9;
  h.timeb.time = 8;
  h.n = 5;
  h.hdra[3] = 1.5;
  h.hdrb[0] = -1;
  static ddobs dd;
  cpysdobsheader(&h, &dd);
  EXPECT_EQ(dd.rr[1], 2);
  EXPECT_EQ(dd.rb[2], 3);
  EXPECT_EQ(dd.time.time, 9);
  EXPECT_EQ(dd.timeb.time, 8);
  EXPECT_EQ(dd.n, 5);
  EXPECT_EQ(dd.hdra[3], 1.5);
  EXPECT_EQ(dd.hdrb[0], -1);
}

}  // namespace
