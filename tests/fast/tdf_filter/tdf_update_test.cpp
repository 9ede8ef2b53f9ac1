// The TDF filter update on double differences made from a known geometry: eight GPS
// satellites around a rover that moves between the datum epoch and the current one, integer
// ambiguities in the phases. Truth = the rover position the phases were made from.
#include <gtest/gtest.h>
#include <math.h>
#include <string.h>

#include <algorithm>
#include <memory>
#include <vector>

#include "base/models/coords.h"
#include "base/records/fast_records.h"
#include "base/records/obs.h"
#include "base/records/satellite.h"
#include "base/records/strategy.h"
#include "estimation/filter/dd_entries.hpp"
#include "estimation/filter/ftr_fields.hpp"
#include "fast/tdf_filter/tdf_filter.h"
#include "tests/fast/tdf_filter/tdf_sky.h"

namespace {

namespace f = orbilink::filter;

// A single-frequency set of n satellites (the first the reference) at rover position r, with
// ambiguity 100 + 7 i on satellite i plus extra[i] cycles.
void make_set(ddobs &d, const double *r, long t, int n, const double *extra) {
  tdf_sky::Extra x;
  for (int i = 0; i < n && extra; i++) x.c[i][0] = extra[i];
  tdf_sky::make_set(d, r, t, n, 1, &x);
}

struct Fast {
  std::unique_ptr<RTKFast> f{new RTKFast{}};
  Fast() {
    SetVKTGnssUltimateStrategy();
    EXPECT_EQ(InitRTKFast(f.get(), 0, 0), 1);
  }
  ~Fast() { EndRTKFast(f.get()); }
  FtrFixInfo *tdf() { return &f->tdf; }
};

struct Epoch {
  double r0[3], r1[3];
  std::unique_ptr<ddobs> datum{new ddobs}, cur{new ddobs};
  Epoch() {
    for (int a = 0; a < 3; a++) {
      r0[a] = tdf_sky::kBase[a] + (a == 0 ? 5.0 : -3.0);
      r1[a] = r0[a] + (a == 0 ? 0.3 : a == 1 ? -0.2 : 0.1);
    }
  }
  // Restarts the filter from the datum epoch.
  void restart(FtrFixInfo *t, int n, long at = 1000) {
    make_set(*datum, r0, at, n, nullptr);
    datum->diststat = 1;
    FtrFixInfo_Sim sim{};
    sim.dd = datum.get();
    ASSERT_EQ(reinittdffilter(t, &sim), 1);
  }
  // Current set 5 s later; the rover position of the set is 0.5 m off the truth.
  int update(FtrFixInfo *t, int n, const double *extra, int slipsat, long at = 1005, double frac = 0.0) {
    make_set(*cur, r1, at, n, extra);
    cur->time.sec = frac;
    if (slipsat > 0) {
      cur->sd[slipsat].slip[0] = 1;
      cur->sd[slipsat].sliptime[0] = cur->time;
    }
    double prior[3] = {r1[0] + 0.5, r1[1] - 0.5, r1[2] + 0.5};
    cur->diststat = 2;
    udddist(cur.get(), prior, 2);
    const double pcov[9] = {1, 0, 0, 0, 1, 0, 0, 0, 1};
    return tdffilter_tdf_pro(t, cur.get(), nullptr, pcov, pcov, nullptr, nullptr, nullptr);
  }
  double error(const FtrFixInfo *t) const {
    double s = 0.0;
    for (int a = 0; a < 3; a++) s += (t->solpos[a] - r1[a]) * (t->solpos[a] - r1[a]);
    return sqrt(s);
  }
  // Distance of the filter's position states from the truth.
  double state_error(const FtrFixInfo *t) const {
    double s = 0.0;
    for (int a = 0; a < 3; a++) {
      const double d = t->x[f::state_of(*t, a)] - r1[a];
      s += d * d;
    }
    return sqrt(s);
  }
};

TEST(TdfUpdate, FollowsTheTrajectoryWithKnownZeroJumps) {
  Fast fast;
  Epoch ep;
  ep.restart(fast.tdf(), 8);
  ASSERT_EQ(ep.update(fast.tdf(), 8, nullptr, 0), 1);
  EXPECT_LT(ep.error(fast.tdf()), 0.005);
  EXPECT_EQ(fast.tdf()->stat, 1) << "every ambiguity held at its known zero jump: the held solution";
  EXPECT_EQ(fast.tdf()->nftr, 7);
  // New satellites without a slip start with a known zero jump, held at 0.
  for (int j = 0; j < fast.tdf()->nftr; j++) {
    const ftrinfo &J = fast.tdf()->ftrinfo[j];
    EXPECT_GE(f::amb_fix_count(J, 0), 2);
    EXPECT_EQ(f::amb_flag(J, 0), 1);
    const int p = f::state_of(*fast.tdf(), f::tdf_amb_id(j, 0));
    ASSERT_GE(p, 0);
    EXPECT_NEAR(fast.tdf()->P[p + p * fast.tdf()->nx], 1e-9, 1e-12);
  }
  EXPECT_EQ(fast.tdf()->ttdf.time, 1005);
  EXPECT_EQ(GetTdfFilterExt(fast.tdf())->st.ddstat, 2);
}

TEST(TdfUpdate, FlaggedSlipIsReestimated) {
  Fast fast;
  Epoch ep;
  ep.restart(fast.tdf(), 8);
  ASSERT_EQ(ep.update(fast.tdf(), 8, nullptr, 0), 1);
  double extra[8] = {0, 0, 0, 7, 0, 0, 0, 0};  // 7 cycles on satellite 4, flagged
  ASSERT_EQ(ep.update(fast.tdf(), 8, extra, 3), 1);
  EXPECT_LT(ep.error(fast.tdf()), 0.005);
  const int j = f::entry_of(*fast.tdf(), 4);
  ASSERT_GE(j, 0);
  const ftrinfo &J = fast.tdf()->ftrinfo[j];
  const int p = f::state_of(*fast.tdf(), f::tdf_amb_id(j, 0));
  ASSERT_GE(p, 0);
  // TDF ambiguity = offset + state; the phase moved by +7 cycles on the satellite, so the
  // reference-minus-satellite jump is -7.
  EXPECT_NEAR(f::amb_base(J, 0) + fast.tdf()->x[p], -7.0, 0.02);
  EXPECT_EQ(f::amb_fix_count(J, 0), 1);
}

TEST(TdfUpdate, SlotStaleAfterMoreThan3600s) {
  for (double frac : {0.0, 0.5}) {
    Fast fast;
    Epoch ep;
    ep.restart(fast.tdf(), 8);
    // The update alone: two refused fixing attempts in a row would restart the filter.
    GetTdfFilterExt(fast.tdf())->skipfix = 1;
    ASSERT_EQ(ep.update(fast.tdf(), 8, nullptr, 0), 1);
    // 3600 s after the last estimate the held ambiguities stay; beyond it they restart.
    ASSERT_EQ(ep.update(fast.tdf(), 8, nullptr, 0, 1005 + 3600, frac), 1);
    const ftrinfo &J = fast.tdf()->ftrinfo[0];
    if (frac == 0.0) {
      EXPECT_GE(f::amb_fix_count(J, 0), 2);
    } else {
      EXPECT_EQ(f::amb_fix_count(J, 0), 1);
      EXPECT_EQ(f::amb_flag(J, 0), 0);
    }
    EXPECT_EQ(f::amb_update_time(J, 0).time, 1005 + 3600);
  }
}

TEST(TdfUpdate, TooFewEntriesFailWithLiteRestart) {
  for (int n : {3, 4}) {
    Fast fast;
    Epoch ep;
    ep.restart(fast.tdf(), n);
    ep.update(fast.tdf(), n, nullptr, 0);
    if (n == 3) {
      EXPECT_EQ(fast.tdf()->nftr, 0);
      EXPECT_EQ(fast.tdf()->dd.sd[1].slip[0], 1) << "datum slots marked slipped";
      EXPECT_EQ(fast.tdf()->nx, 3);
    } else {
      EXPECT_EQ(fast.tdf()->nftr, 3) << "4 entries proceed past the set check";
    }
  }
}

// Four satellites give three TDF entries and too few equations for an update: nothing is
// updated or restarted, but the epoch is stamped, so the next epoch's gap is measured from it.
TEST(TdfUpdate, NoUpdateStillStampsTheEpoch) {
  Fast fast;
  Epoch ep;
  ep.restart(fast.tdf(), 4);
  FtrFixInfo *t = fast.tdf();
  t->stat2 = 3;
  GetTdfFilterExt(t)->st.tstat = 9;
  EXPECT_EQ(ep.update(t, 4, nullptr, 0, 1005), 0);
  ASSERT_EQ(t->nftr, 3) << "no restart: what was prepared stays";
  EXPECT_EQ(t->ttdf.time, 1005);
  EXPECT_EQ(GetTdfFilterExt(t)->ttdf2.time, 1005);
  EXPECT_EQ(GetTdfFilterExt(t)->st.tstat, 3);
  // And again at the next epoch.
  EXPECT_EQ(ep.update(t, 4, nullptr, 0, 1006), 0);
  EXPECT_EQ(t->ttdf.time, 1006);
}

TEST(TdfUpdate, LiteRestartOfOneEntryMarksItsDatumSlots) {
  Fast fast;
  Epoch ep;
  ep.restart(fast.tdf(), 8);
  ASSERT_EQ(ep.update(fast.tdf(), 8, nullptr, 0), 1);
  const int nx = fast.tdf()->nx;
  const int sat = fast.tdf()->ftrinfo[2].sat;
  nvxlib_time t{};
  t.time = 1006;
  EXPECT_EQ(reinittdffilter_lite(fast.tdf(), t, 2), 1);
  EXPECT_EQ(fast.tdf()->nftr, 6);
  EXPECT_EQ(fast.tdf()->nx, nx - 1);
  EXPECT_LT(f::entry_of(*fast.tdf(), sat), 0);
  const int d = f::dd_entry_of(fast.tdf()->dd, sat);
  ASSERT_GE(d, 0);
  EXPECT_EQ(fast.tdf()->dd.sd[d].slip[0], 1);
  EXPECT_EQ(fast.tdf()->dd.sd[d].sliptime[0].time, 1006);
  EXPECT_EQ(reinittdffilter_lite(fast.tdf(), t, 99), 1);
  EXPECT_EQ(fast.tdf()->nftr, 6) << "an index outside the entries changes nothing";
}

// A filter whose capacity is full adds no state past it and counts every state it refuses; the
// count survives a restart. Eight satellites on one frequency ask for 3 + 7 states: with room
// for 3 + cap ambiguities, 7 - cap are refused in each update.
TEST(TdfUpdate, FullFilterRefusesAndCountsStatesBeyondItsCapacity) {
  struct Case {
    int cap;  // ambiguity states that fit (-1: the filter's own capacity)
    int refused_per_update;
  };
  for (const Case c : {Case{-1, 0}, Case{7, 0}, Case{4, 3}, Case{0, 7}}) {
    SCOPED_TRACE(c.cap);
    Fast fast;
    Epoch ep;
    FtrFixInfo *t = fast.tdf();
    ep.restart(t, 8);
    ASSERT_EQ(t->nrefused, 0);
    const int room = t->maxnx;
    if (c.cap >= 0) t->maxnx = 3 + c.cap;
    const int cap = t->maxnx;
    // The arrays have room beyond the capacity set here: marks there must stay untouched.
    for (int i = cap; i < room; i++) t->x[i] = 12345.0;
    ep.update(t, 8, nullptr, 0);
    EXPECT_EQ(t->nrefused, c.refused_per_update);
    EXPECT_LE(t->nx, cap);
    EXPECT_EQ(t->nx, 3 + std::min(7, cap - 3));
    ep.update(t, 8, nullptr, 0, 1006);
    EXPECT_EQ(t->nrefused, 2 * c.refused_per_update) << "refused again in the next update";
    for (int i = cap; i < room; i++) ASSERT_EQ(t->x[i], 12345.0) << i;
    ep.restart(t, 8);
    EXPECT_EQ(t->nrefused, 2 * c.refused_per_update) << "a restart keeps the count";
  }
}

// An unflagged half cycle on one held satellite: the outlier passes exclude it, its ambiguity
// takes part in no equation and leaves the state, and at the next epoch the slot counts as not
// estimated for over an hour, so it restarts as a float at the re-estimated jump. The position
// keeps to the six other held satellites throughout; the wrong integer is never held.
TEST(TdfUpdate, UnflaggedHalfCycleOnAHeldSatelliteRestartsAsAFloat) {
  Fast fast;
  Epoch ep;
  const long t0 = 1700000000;  // a slot never estimated is older than an hour at this epoch
  ep.restart(fast.tdf(), 8, t0);
  GetTdfFilterExt(fast.tdf())->skipfix = 1;  // the update alone
  ASSERT_EQ(ep.update(fast.tdf(), 8, nullptr, 0, t0 + 5), 1);
  const int j = f::entry_of(*fast.tdf(), 4);
  ASSERT_GE(j, 0);
  ASSERT_GE(f::amb_fix_count(fast.tdf()->ftrinfo[j], 0), 2);
  double extra[8] = {0, 0, 0, 0.5, 0, 0, 0, 0};  // half a cycle on satellite 4, no slip flag
  ASSERT_EQ(ep.update(fast.tdf(), 8, extra, 0, t0 + 6), 1);
  EXPECT_LT(ep.state_error(fast.tdf()), 0.005);
  EXPECT_LT(f::state_of(*fast.tdf(), f::tdf_amb_id(j, 0)), 0) << "the excluded ambiguity leaves the state";
  EXPECT_EQ(f::amb_update_time(fast.tdf()->ftrinfo[j], 0).time, 0);
  EXPECT_EQ(GetTdfFilterExt(fast.tdf())->st.nhold, 6);
  EXPECT_EQ(GetTdfFilterExt(fast.tdf())->st.nholdok, 6);

  ASSERT_EQ(ep.update(fast.tdf(), 8, extra, 0, t0 + 7), 1);
  EXPECT_LT(ep.state_error(fast.tdf()), 0.005);
  const ftrinfo &J = fast.tdf()->ftrinfo[j];
  const int p = f::state_of(*fast.tdf(), f::tdf_amb_id(j, 0));
  ASSERT_GE(p, 0);
  EXPECT_EQ(f::amb_fix_count(J, 0), 1) << "a float again, not held";
  EXPECT_EQ(f::amb_update_time(J, 0).time, t0 + 7);
  // Reference minus satellite: the jump is -0.5 cycle, taken up by the float.
  EXPECT_NEAR(f::amb_base(J, 0) + fast.tdf()->x[p], -0.5, 0.02);
  EXPECT_GT(fast.tdf()->P[p + p * fast.tdf()->nx], 1e-4);
}

}  // namespace

namespace {

// The normal equations written out over every element: N(i, j) += h_i*w*h_j, b(i) += h_i*w*v.
void full_normals(const double *H, const double *W, const double *v, int m, int nx, double *N, double *b) {
  memset(N, 0, sizeof(double) * nx * nx);
  memset(b, 0, sizeof(double) * nx);
  for (int q = 0; q < m; q++) {
    const double *h = H + static_cast<size_t>(q) * nx;
    for (int i = 0; i < nx; i++) {
      if (h[i] == 0.0) continue;
      b[i] += h[i] * W[q] * v[q];
      for (int j = 0; j < nx; j++) N[i + j * nx] += h[i] * W[q] * h[j];
    }
  }
}

}  // namespace

// The normal equations form only the non-zero elements of each row: bit for bit the sums over
// every element, and a not-a-number in a row still reaches every element of its states' rows.
// Rows with an element that is exactly zero or a negative zero (not formed), an infinite or
// not-a-number element (formed over every element), or one state written twice (the last value
// stands) are among them.
TEST(TdfUpdate, NormalEquationsEqualTheSumsOverEveryElement) {
  enum Change { none, nan_sight, zero_element, negative_zero, infinite_sight, shared_state };
  for (Change change : {none, nan_sight, zero_element, negative_zero, infinite_sight, shared_state}) {
    const bool poisoned = change == nan_sight;
    Fast fast;
    Epoch ep;
    ep.restart(fast.tdf(), 8);
    ASSERT_EQ(ep.update(fast.tdf(), 8, nullptr, 0), 1);
    FtrFixInfo *t = fast.tdf();
    const ddobs &D = t->dd;
    std::unique_ptr<ddobs> dd(new ddobs(D));
    const int r = f::ref_of(*dd, 0);
    ASSERT_GE(r, 0);
    ASSERT_NE(r, 3);
    if (poisoned) dd->sd[3].e[1] = NAN;  // a line of sight: its rows' position elements
    if (change == zero_element) dd->sd[3].e[0] = dd->sd[r].e[0];
    if (change == negative_zero) dd->sd[3].e[2] = -0.0, dd->sd[r].e[2] = 0.0;
    if (change == infinite_sight) dd->sd[5].e[0] = -INFINITY;
    if (change == shared_state) {
      // The ambiguity of entry 3 at the first position state: the row's second write there stands.
      const int j = f::entry_of(*t, dd->sd[3].sat);
      ASSERT_GE(j, 0);
      ASSERT_GE(f::state_of(*t, f::tdf_amb_id(j, 0)), 0);
      t->ix[f::tdf_amb_id(j, 0)] = t->ix[0];
    }
    const int nx = t->nx, M = 5 * NVX_DD_MAXSAT;
    std::vector<double> H(static_cast<size_t>(M) * nx), W(M), v(M), v2(M), N(nx * nx), b(nx), Nf(nx * nx), bf(nx);
    // A row with the ambiguity at a position state is far beyond the rejection limit: kept.
    const uint8_t reject = change == shared_state ? 0 : 1;
    const int m = formtdfeq_as(t->ix, t->ftrinfo, &t->opt, t->nftr, nx, dd.get(), t->x, v.data(), H.data(), W.data(),
                               nullptr, nullptr, nullptr, nullptr, reject, nullptr);
    ASSERT_GT(m, 3);
    full_normals(H.data(), W.data(), v.data(), m, nx, Nf.data(), bf.data());
    int n = 0, nsat = 0;
    ASSERT_EQ(formtdfnormal_as(t, dd.get(), t->x, N.data(), b.data(), v2.data(), M, nullptr, nullptr, nullptr, &n,
                               &nsat, reject, nullptr),
              1);
    EXPECT_EQ(n, m);
    EXPECT_EQ(memcmp(N.data(), Nf.data(), sizeof(double) * nx * nx), 0) << change;
    EXPECT_EQ(memcmp(b.data(), bf.data(), sizeof(double) * nx), 0) << change;
    if (poisoned || change == infinite_sight) {
      EXPECT_TRUE(std::any_of(N.begin(), N.end(), [](double e) { return isnan(e); })) << change;
    }
  }
}

namespace {

// The TDF phase equations come group by group (each with a reference), frequency by frequency,
// and within a frequency in the set's order: on a set whose systems are interleaved, with
// references that are not their group's first entry, a group without a reference and an entry
// without a filter entry. The order is written out here from that rule.
TEST(TdfUpdate, EquationsComeByGroupFrequencyAndSetOrder) {
  Fast fast;
  FtrFixInfo *t = fast.tdf();
  std::unique_ptr<ddobs> d(new ddobs);
  const int n = 14;
  tdf_sky::make_set(*d, tdf_sky::kBase, 1000, n, 2, nullptr);
  const int G = NVX_SYS_GPS, E = NVX_SYS_GAL, C = NVX_SYS_CMP, R = NVX_SYS_GLO;
  const int sys[n] = {G, E, G, C, E, R, G, C, E, R, G, C, E, G};
  for (int i = 0; i < n; i++) {
    d->sd[i].sys = static_cast<uint8_t>(sys[i]);
    d->ddflags[i] = d->sd[i].ddflags = 0x0303;  // both phases and codes
  }
  d->ddflags[12] = 0x0301;  // a Galileo entry with its first phase only
  const int refs[NVX_DD_NGROUP] = {2, 7, -1, 1};  // GPS, BeiDou, GLONASS (none), Galileo
  for (int k = 0; k < NVX_DD_NGROUP; k++) d->refidx[k] = refs[k];
  // Filter entries for every satellite but that of entry 10, plus one satellite the set lacks.
  t->opt.ionoopt = 0;
  t->opt.tropopt = 0;
  std::vector<int> fsat;
  for (int i = 0; i < n; i++)
    if (i != 10) fsat.push_back(d->sd[i].sat);
  fsat.insert(fsat.begin() + 4, 60);
  t->nftr = static_cast<int32_t>(fsat.size());
  const int nx = 3 + 2 * t->nftr;
  ASSERT_LE(nx, t->maxnx);
  for (int i = 0; i < t->maxind; i++) t->ix[i] = -1;
  for (int a = 0; a < 3; a++) t->ix[a] = static_cast<int16_t>(a);
  for (int j = 0; j < t->nftr; j++) {
    ftrinfo &J = t->ftrinfo[j];
    nvxlib_init_ftrinfo(&J);
    J.sat = static_cast<int16_t>(fsat[j]);
    J.nslot = 2;
    for (int fq = 0; fq < 2; fq++) {
      J.slotidx[fq] = static_cast<int16_t>(fq);
      t->ix[f::tdf_amb_id(j, fq)] = static_cast<int16_t>(3 + 2 * j + fq);
    }
  }
  t->nx = nx;
  std::vector<double> x(nx, 0.0), v(5 * NVX_DD_MAXSAT);
  std::vector<uint8_t> sats(v.size()), types(v.size());
  const int m = formtdfeq_as(t->ix, t->ftrinfo, &t->opt, t->nftr, nx, d.get(), x.data(), v.data(), nullptr, nullptr,
                             nullptr, sats.data(), types.data(), nullptr, 0, nullptr);
  std::vector<std::pair<int, int>> want, got;
  const int groups[NVX_DD_NGROUP] = {G, C, R, E}, top[NVX_DD_NGROUP] = {2, 4, 2, 3};
  for (int k = 0; k < NVX_DD_NGROUP; k++) {
    if (refs[k] < 0) continue;
    for (int fq = 0; fq <= top[k] && fq < 2; fq++)
      for (int e = 0; e < n; e++)
        if (e != refs[k] && sys[e] == groups[k] && e != 10 && (d->ddflags[e] >> fq & 1))
          want.push_back({d->sd[e].sat, fq});
  }
  for (int q = 0; q < m; q++) got.push_back({sats[q], types[q]});
  EXPECT_EQ(got, want);
  EXPECT_EQ(m, 15);  // GPS 3 x 2, BeiDou 2 x 2, Galileo 2 x 2 + 1
}

}  // namespace
