// Reference-satellite change: states re-expressed as DD(k, b) = DD(k, o) - DD(b, o) with
// P = T P T^T (checked against a dense product), the entry of the new reference carrying the
// old one, a change back restoring everything, the GLONASS reference bias, and a group whose
// new reference was never tracked losing its states while the others move down with their ids.
#include "rtk/states/reference_change.h"

#include <gtest/gtest.h>
#include <math.h>
#include <string.h>

#include <algorithm>
#include <random>
#include <vector>

#include "estimation/filter/state_vector.h"
#include "rtk/states/ambiguity.h"
#include "states_fixture.h"
#include "base/records/ftrinfo_roles.hpp"

namespace {

using namespace states_test;

std::vector<Sat> mixed_sky() {
  std::vector<Sat> v = gps_sky(5);
  for (int i = 0; i < 3; i++) {
    Sat s{40 + i, 1 + i, 0x04};
    s.rho = 400.0 + 250.0 * i;
    s.N[0] = 300 - 17 * i;
    s.N[1] = -40 + 5 * i;
    v.push_back(s);
  }
  return v;
}

struct Scene {
  Filter f;
  std::vector<Sat> sky = mixed_sky();
  std::unique_ptr<ddobs> dd = make_dd(sky);
  std::vector<double> x0, P0;
  Scene() {
    EXPECT_EQ(udddamb(f.get(), dd.get()), 1);
    for (int e = 0; e < f->nftr; e++) EXPECT_EQ(expandx(f.get(), iono_id(e)), 0);
    std::mt19937 rng(7);
    std::uniform_real_distribution<double> u(-1.0, 1.0);
    const int n = f->nx;
    for (int i = 0; i < n; i++) f->x[i] = 5.0 * u(rng);
    std::vector<double> A(n * n);
    for (double &a : A) a = u(rng);
    for (int i = 0; i < n; i++)
      for (int j = 0; j < n; j++) {
        double s = i == j ? 0.1 : 0.0;
        for (int k = 0; k < n; k++) s += A[i + k * n] * A[j + k * n] / n;
        f->P[i + j * n] = s;
      }
    for (int e = 0; e < f->nftr; e++) {
      ftrinfo &x = f->ftrinfo[e];
      orbilink::filter::amb_fixed(x, x.slotidx[0]) = 7 + e;
      x.mwavg[x.combidx[0]] = static_cast<float>(0.25 * e);
      orbilink::filter::amb_fix_count(x, x.slotidx[0]) = 3 + e;
    }
    x0.assign(f->x, f->x + n);
    P0.assign(f->P, f->P + n * n);
  }
  double x_of(int id) const { return f.pos(id) >= 0 ? f->x[f.pos(id)] : NAN; }
};

TEST(Chrefsat, ChangeMatchesTheDenseTransformAndChangesBack) {
  Scene s;
  FtrFixInfo &F = *s.f.get();
  const int n = F.nx, e = 1;  // satellite 3 becomes the GPS reference
  std::vector<double> amb0(F.nftr);
  for (int k = 0; k < F.nftr; k++) amb0[k] = orbilink::filter::amb_base(F.ftrinfo[k], F.ftrinfo[k].slotidx[0]);
  // Dense T over state positions.
  std::vector<double> T(n * n, 0.0);
  for (int i = 0; i < n; i++) T[i + i * n] = 1.0;
  for (int l = 0; l < 6; l++) {
    const int pe = s.f.pos(l < 5 ? amb_id(e, l) : iono_id(e));
    if (pe < 0) continue;
    T[pe + pe * n] = -1.0;
    for (int k = 0; k < 4; k++) {
      const int pk = s.f.pos(l < 5 ? amb_id(k, l) : iono_id(k));
      if (k != e && pk >= 0) T[pk + pe * n] = -1.0;
    }
  }
  std::vector<double> TP(n * n, 0.0), expect(n * n, 0.0);
  for (int i = 0; i < n; i++)
    for (int j = 0; j < n; j++)
      for (int k = 0; k < n; k++) TP[i + j * n] += T[i + k * n] * s.P0[k + j * n];
  for (int i = 0; i < n; i++)
    for (int j = 0; j < n; j++)
      for (int k = 0; k < n; k++) expect[i + j * n] += TP[i + k * n] * T[j + k * n];

  auto dd2 = make_dd(s.sky);
  set_ref(*dd2, 0, 2);
  ASSERT_EQ(chrefsat(&F, dd2.get()), 1);
  EXPECT_EQ(F.refsat[0], 3);
  EXPECT_EQ(F.refsatno[0], 3);
  EXPECT_EQ(F.ftrinfo[e].sat, 1);  // the new reference's entry now carries the old one
  EXPECT_EQ(F.ftrinfo[e].prn, 1);
  for (int i = 0; i < n; i++) {
    double xi = 0.0;
    for (int k = 0; k < n; k++) xi += T[i + k * n] * s.x0[k];
    EXPECT_NEAR(F.x[i], xi, 1e-12) << i;
    for (int j = 0; j < n; j++) EXPECT_NEAR(F.P[i + j * n], expect[i + j * n], 1e-12);
  }
  // Former reference: minus the former DD ambiguity of the new reference; others re-referenced.
  const ftrinfo &E = F.ftrinfo[e];
  EXPECT_EQ(orbilink::filter::amb_base(E, E.slotidx[0]), -amb0[e]);
  EXPECT_EQ(orbilink::filter::amb_fixed(E, E.slotidx[0]), -(7.0 + e));
  EXPECT_EQ(orbilink::filter::amb_base(F.ftrinfo[3], F.ftrinfo[3].slotidx[0]), amb0[3] - amb0[e]);
  EXPECT_EQ(orbilink::filter::amb_base(F.ftrinfo[3], F.ftrinfo[3].slotidx[0]), s.sky[2].N[0] - s.sky[4].N[0]);  // truth vs new ref
  EXPECT_EQ(orbilink::filter::amb_fix_count(F.ftrinfo[3], F.ftrinfo[3].slotidx[0]), 3 + e);  // the smaller run count
  // GLONASS entries untouched.
  for (int k = 4; k < F.nftr; k++)
    for (int l = 0; l < 2; l++) EXPECT_EQ(s.x_of(amb_id(k, l)), s.x0[s.f.pos(amb_id(k, l))]);

  auto dd3 = make_dd(s.sky);
  ASSERT_EQ(chrefsat(&F, dd3.get()), 1);
  EXPECT_EQ(F.ftrinfo[e].sat, 3);
  EXPECT_EQ(F.refsat[0], 1);
  for (int i = 0; i < n; i++) {
    EXPECT_NEAR(F.x[i], s.x0[i], 1e-12);
    for (int j = 0; j < n; j++) EXPECT_NEAR(F.P[i + j * n], s.P0[i + j * n], 1e-12);
  }
  for (int k = 0; k < 4; k++) {
    EXPECT_EQ(orbilink::filter::amb_base(F.ftrinfo[k], F.ftrinfo[k].slotidx[0]), amb0[k]);
    EXPECT_NEAR(F.ftrinfo[k].mwavg[F.ftrinfo[k].combidx[0]], 0.25 * k, 1e-6);
  }
}

TEST(Chrefsat, GlonassReferenceBiasFollowsTheNewReference) {
  Scene s;
  FtrFixInfo &F = *s.f.get();
  for (int k = 0; k < F.nx; k++) F.x[k] = 0.0;  // the integers carry the whole ambiguity
  ASSERT_EQ(F.globias[0], s.sky[5].N[0]);
  auto dd2 = make_dd(s.sky);
  set_ref(*dd2, 2, 6);  // GLONASS satellite 41
  ASSERT_EQ(chrefsat(&F, dd2.get()), 1);
  EXPECT_EQ(F.glorefsat, 2);
  EXPECT_EQ(F.globias[0], s.sky[6].N[0]);  // the new reference's single-difference integer
  EXPECT_EQ(F.globias[1], s.sky[6].N[1]);
  EXPECT_EQ(F.refsat[0], 1);  // GPS unchanged
  auto dd3 = make_dd(s.sky);
  ASSERT_EQ(chrefsat(&F, dd3.get()), 1);
  EXPECT_EQ(F.glorefsat, 1);
  EXPECT_EQ(F.globias[0], s.sky[5].N[0]);
  // A GPS change leaves the GLONASS reference bias alone.
  auto dd4 = make_dd(s.sky);
  set_ref(*dd4, 0, 3);
  ASSERT_EQ(chrefsat(&F, dd4.get()), 1);
  EXPECT_EQ(F.glorefsat, 1);
}

// Five GLONASS satellites of one slot, their ranges and integers spread apart.
std::vector<Sat> five_glonass_satellites() {
  std::vector<Sat> sky;
  for (int j = 0; j < 5; j++) {
    Sat s{40 + j, 1 + j, 0x04};
    s.slots = {0};
    s.rho = -1800.0 + 950.0 * j;
    s.N[0] = 250 - 43 * j;
    sky.push_back(s);
  }
  return sky;
}

// Writes the satellites' channels into the set: frequencies and wavelengths, and the phases and
// codes of a receivers' clock difference C and an inter-frequency bias b (m/MHz), the single
// difference of satellite j in metres being phi_j = lam_j N_j + C + b f_j.
void write_channels(ddobs &dd, const std::vector<Sat> &sky, const int ch[5], double C, double b,
                    double lam[5], double fmhz[5], double phi[5]) {
  for (int j = 0; j < 5; j++) {
    sdobs &x = dd.sd[j];
    fmhz[j] = 1602.0 + 0.5625 * ch[j];
    x.freq[0] = fmhz[j] * 1e6;
    lam[j] = x.lam[0] = kClight / x.freq[0];
    phi[j] = lam[j] * sky[j].N[0] + C + b * fmhz[j];
    x.L[0] = (sky[j].rho + phi[j]) / lam[j];
    x.P[0] = sky[j].rho + C;
    x.amb0[0] = x.L[0] - x.P[0] / lam[j];
  }
}

// GLONASS satellites on five channels, written out as receivers see them: the single
// difference of satellite j in metres is Phi_j = lam_j L_j - rho_j = lam_j N_j + C + b f_j, with
// the receivers' clock difference C, an inter-frequency bias b (m/MHz, given to the filter as
// its coefficient) and f_j in MHz. Against reference r with reference integer G the filter's
// row leaves Phi_r - Phi_s - lam_s A_s - G (lam_r - lam_s) - b (f_r - f_s), which vanishes for
//   A_s = (lam_r N_r - lam_s N_s - G (lam_r - lam_s)) / lam_s,
// so a filter whose G is n cycles off N_r implies N_s + n lam_r / lam_s for every satellite.
// After a change to reference e the carried integer must be the one formed afresh from those
// integers, N_e + n lam_r / lam_e (N_e itself when n is 0), and every row must vanish again.
TEST(Chrefsat, GlonassCarriedReferenceIntegerAgreesWithTheOneFormedAfresh) {
  struct Case {
    double n;      // reference integer less the reference's own (cycles)
    double split;  // part of each DD ambiguity held by the state rather than the integer (cycles)
    int to;        // set index of the new reference
  };
  const Case cases[] = {{0.0, 0.0, 3}, {0.0, 2.0, 3}, {3.0, -1.75, 1}, {-7.0, 4.5, 4}, {11.0, 0.3, 2}};
  const int ch[5] = {-3, 6, 1, -7, 4};
  const double C = 2.6e6, b = 0.004;
  for (const Case &c : cases) {
    SCOPED_TRACE(testing::Message() << "n " << c.n << " split " << c.split << " to " << c.to);
    std::vector<Sat> sky = five_glonass_satellites();
    double lam[5], fmhz[5], phi[5];
    auto dd = make_dd(sky);
    write_channels(*dd, sky, ch, C, b, lam, fmhz, phi);
    Filter f;
    FtrFixInfo &F = *f.get();
    F.opt.navsys = 0x04;
    F.opt.ionoopt = 1;
    F.opt.tropopt = 1;
    F.opt.glocoef[0] = b;
    ASSERT_EQ(udddamb(&F, dd.get()), 1);
    ASSERT_EQ(F.nftr, 4);
    ASSERT_EQ(F.refsat[2], 1);
    // The filter's state at its reference (set index 0) with a reference integer n cycles off.
    F.globias[0] = sky[0].N[0] + c.n;
    F.globiasok[0] = 1;
    auto dd_amb = [&](int r, double g, int s) {
      return (lam[r] * sky[r].N[0] - lam[s] * sky[s].N[0] - g * (lam[r] - lam[s])) / lam[s];
    };
    for (int e = 0; e < F.nftr; e++) {
      ftrinfo &E = F.ftrinfo[e];
      const int j = E.sat - 40, p = f.pos(amb_id(e, 0));
      ASSERT_GE(p, 0);
      const double a = dd_amb(0, F.globias[0], j);
      orbilink::filter::amb_base(E, E.slotidx[0]) = nearbyint(a) - nearbyint(c.split);
      F.x[p] = a - orbilink::filter::amb_base(E, E.slotidx[0]);
    }
    // What every row of reference r leaves, from the written-out phases.
    auto misfit = [&](int r) {
      double worst = 0.0;
      for (int e = 0; e < F.nftr; e++) {
        const ftrinfo &E = F.ftrinfo[e];
        const int s = E.sat - 40, p = f.pos(amb_id(e, 0));
        const double A = orbilink::filter::amb_base(E, E.slotidx[0]) + F.x[p];
        const double v = phi[r] - phi[s] - lam[s] * A - F.globias[0] * (lam[r] - lam[s]) - b * (fmhz[r] - fmhz[s]);
        worst = std::max(worst, fabs(v));
      }
      return worst;
    };
    ASSERT_LT(misfit(0), 1e-6);

    auto dd2 = make_dd(sky);
    memcpy(dd2->sd, dd->sd, sizeof(sdobs) * dd->n);
    set_ref(*dd2, 2, c.to);
    ASSERT_EQ(chrefsat(&F, dd2.get()), 1);
    EXPECT_EQ(F.glorefsat, 1 + c.to);
    EXPECT_EQ(F.globiasok[0], 1);
    EXPECT_NEAR(F.globias[0], sky[c.to].N[0] + c.n * lam[0] / lam[c.to], 1e-9);
    EXPECT_LT(misfit(c.to), 1e-6);

    // And back: the first reference's integer again.
    auto dd3 = make_dd(sky);
    memcpy(dd3->sd, dd->sd, sizeof(sdobs) * dd->n);
    ASSERT_EQ(chrefsat(&F, dd3.get()), 1);
    EXPECT_NEAR(F.globias[0], sky[0].N[0] + c.n, 1e-9);
    EXPECT_LT(misfit(0), 1e-6);
  }
}

// The same five channels with an inter-frequency state b: a row against reference r depends on
// lam_s A_s + b (f_r - f_s), so the direction dA_s = -db (f_r - f_s) / lam_s is one no row can
// see, and a filter whose ambiguities float keeps its whole spread there (b's wide prior). After
// a change to reference e the rows see lam_s A'_s + b (f_e - f_s); the carried covariance must
// leave that spread where the new rows cannot see it either, h_s^T P h_s = 0 for each row h_s.
TEST(Chrefsat, GlonassSpreadTheRowsCannotSeeStaysUnseenAfterAChange) {
  const int ch[5] = {-3, 6, 1, -7, 4};
  for (int to = 1; to < 5; to++) {
    SCOPED_TRACE(to);
    std::vector<Sat> sky = five_glonass_satellites();
    double lam[5], fmhz[5];
    double phi[5];
    auto dd = make_dd(sky);
    write_channels(*dd, sky, ch, 2.6e6, 0.0, lam, fmhz, phi);
    Filter f;
    FtrFixInfo &F = *f.get();
    F.opt.navsys = 0x04;
    F.opt.ionoopt = 1;
    F.opt.tropopt = 1;
    ASSERT_EQ(udddamb(&F, dd.get()), 1);
    ASSERT_EQ(expandx(&F, F.idbase), 0);
    const int n = F.nx, pb = f.pos(F.idbase);
    ASSERT_GE(pb, 0);
    // Spread: 0.08 m/MHz along the unseen direction and nothing else.
    std::vector<double> d(n, 0.0);
    d[pb] = 1.0;
    for (int e = 0; e < F.nftr; e++) {
      const int s = F.ftrinfo[e].sat - 40;
      d[f.pos(amb_id(e, 0))] = -(fmhz[0] - fmhz[s]) / lam[s];
    }
    for (int i = 0; i < n; i++)
      for (int j = 0; j < n; j++) F.P[i + j * n] = 0.0064 * d[i] * d[j];
    // What each row of reference r sees of the spread (m^2).
    auto seen = [&](int r) {
      double worst = 0.0;
      for (int e = 0; e < F.nftr; e++) {
        const int s = F.ftrinfo[e].sat - 40, pa = f.pos(amb_id(e, 0));
        const double hb = fmhz[r] - fmhz[s];
        const double q = lam[s] * lam[s] * F.P[pa + pa * n] + 2.0 * lam[s] * hb * F.P[pa + pb * n] + hb * hb * F.P[pb + pb * n];
        worst = std::max(worst, q);
      }
      return worst;
    };
    ASSERT_LT(seen(0), 1e-16);
    auto dd2 = make_dd(sky);
    memcpy(dd2->sd, dd->sd, sizeof(sdobs) * dd->n);
    set_ref(*dd2, 2, to);
    ASSERT_EQ(chrefsat(&F, dd2.get()), 1);
    EXPECT_LT(seen(to), 1e-14);
  }
}

TEST(Chrefsat, UntrackedNewReferenceDropsTheGroup) {
  Scene s;
  FtrFixInfo &F = *s.f.get();
  std::vector<double> glo(4);
  for (int k = 0; k < 2; k++)
    for (int l = 0; l < 2; l++) glo[2 * k + l] = s.x_of(amb_id(4 + k, l));
  const double glo_iono = s.x_of(iono_id(5));
  std::vector<Sat> sky = s.sky;
  Sat extra{9, 9, 0x01};
  extra.rho = 99.0;
  sky.push_back(extra);
  auto dd2 = make_dd(sky);
  set_ref(*dd2, 0, static_cast<int>(sky.size()) - 1);
  EXPECT_EQ(chftrfixrefsat(&F, 0x01, dd2.get()), 0);
  EXPECT_EQ(F.refsat[0], 0);
  ASSERT_EQ(F.nftr, 2);
  EXPECT_EQ(F.ftrinfo[0].sat, 40 + 1);
  for (int k = 0; k < 2; k++)
    for (int l = 0; l < 2; l++) EXPECT_EQ(s.x_of(amb_id(k, l)), glo[2 * k + l]);
  EXPECT_EQ(s.x_of(iono_id(1)), glo_iono);
  EXPECT_EQ(F.nx, 3 + 2 * 3);
  // chrefsat: the GPS group is now without a reference (no conversion), GLONASS unchanged.
  EXPECT_EQ(chrefsat(&F, dd2.get()), 1);
}

TEST(Chrefsat, OnlyChangedGroupsOfNavigatedSystems) {
  Scene s;
  FtrFixInfo &F = *s.f.get();
  F.opt.navsys = 0x04;
  auto dd2 = make_dd(s.sky);
  set_ref(*dd2, 0, 2);
  EXPECT_EQ(chrefsat(&F, dd2.get()), 1);  // GPS not navigated: skipped, GLONASS unchanged
  EXPECT_EQ(F.refsat[0], 1);
  F.opt.navsys = 0x01;
  F.refsat[0] = 0;  // just reset: no conversion
  EXPECT_EQ(chrefsat(&F, dd2.get()), 1);
  EXPECT_EQ(F.refsat[0], 0);
  EXPECT_EQ(chrefsat(nullptr, dd2.get()), 0);
}

}  // namespace
