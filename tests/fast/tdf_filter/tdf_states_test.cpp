// Entries and states of the time-differenced filter: a reference change against a dense
// T P T^T written out here (random filters, with and without ionosphere states), a change back
// restoring everything, system deletion moving the later entries with their ids, the alignment
// with a set's references, the held-ambiguity transfer matched by frequency, the option refresh
// and the slip accumulators.
#include "fast/tdf_filter/tdf_filter.h"

#include <gtest/gtest.h>
#include <math.h>
#include <string.h>

#include <algorithm>
#include <memory>
#include <random>
#include <vector>

#include "base/records/filter_context.h"
#include "base/records/ftrinfo_roles.hpp"
#include "base/records/obs.h"
#include "base/records/option_roles.hpp"
#include "base/records/satellite.h"
#include "estimation/filter/ftr_fields.hpp"
#include "estimation/filter/state_vector.h"
#include "fast/tdf/slip_sums.h"
#include "tests/fast/tdf_filter/tdf_fixture.h"

namespace {

namespace f = orbilink::filter;

using tdf_fixture::SatSpec;
using tdf_fixture::Tdf;

// GPS reference 1 with entries 3, 5, 7, 9; Galileo reference 67 with entries 70, 72.
std::vector<SatSpec> sky() {
  return {{3, {0, 1}}, {5, {0, 1}}, {7, {0}}, {9, {1, 0}}, {70, {0, 2}}, {72, {0, 2}}};
}

std::vector<double> copy_x(const FtrFixInfo &t) { return std::vector<double>(t.x, t.x + t.nx); }
std::vector<double> copy_P(const FtrFixInfo &t) {
  return std::vector<double>(t.P, t.P + static_cast<size_t>(t.nx) * t.nx);
}

// Dense T of a change to entry e of system sys, written from the definition.
std::vector<double> dense_T(const FtrFixInfo &t, int sys, int e) {
  const int n = t.nx;
  std::vector<double> T(static_cast<size_t>(n) * n, 0.0);
  for (int i = 0; i < n; i++) T[i + i * n] = 1.0;
  std::vector<int> ids;
  for (int q = 0; q < 5; q++) ids.push_back(f::tdf_amb_id(e, q));
  if (t.opt.ionoopt == 4) ids.push_back(f::tdf_iono_id(e));
  for (int id : ids) {
    const int p = f::state_of(t, id);
    if (p < 0) continue;
    T[p + p * n] = -1.0;
    for (int j = 0; j < t.nftr; j++) {
      if (j == e || t.ftrinfo[j].sys != sys) continue;
      const int q = f::state_of(t, id + 7 * (j - e));
      if (q >= 0) T[q + p * n] = -1.0;
    }
  }
  return T;
}

std::vector<double> dense_TPTt(const std::vector<double> &T, const std::vector<double> &P, int n) {
  std::vector<double> TP(static_cast<size_t>(n) * n, 0.0), R(static_cast<size_t>(n) * n, 0.0);
  for (int i = 0; i < n; i++)
    for (int j = 0; j < n; j++)
      for (int k = 0; k < n; k++) TP[i + j * n] += T[i + k * n] * P[k + j * n];
  for (int i = 0; i < n; i++)
    for (int j = 0; j < n; j++)
      for (int k = 0; k < n; k++) R[i + j * n] += TP[i + k * n] * T[j + k * n];
  return R;
}

TEST(TdfReferenceChange, EqualsDenseProductAndChangesBack) {
  for (bool iono : {false, true})
    for (uint32_t seed : {1u, 2u, 3u}) {
      Tdf t(sky(), iono, seed);
      ASSERT_TRUE(t.ok);
      t->refsatno[0] = 1;
      t->refsatno[3] = 67;
      const int n = t->nx;
      const std::vector<double> x0 = copy_x(*t.get()), P0 = copy_P(*t.get());
      const std::vector<ftrinfo> e0(t->ftrinfo, t->ftrinfo + t->nftr);
      const int e = 1;  // satellite 5 becomes the GPS reference
      const std::vector<double> want = dense_TPTt(dense_T(*t.get(), NVX_SYS_GPS, e), P0, n);
      ASSERT_EQ(chftrfixrefsat_as(t.get(), NVX_SYS_GPS, 5), 1);
      EXPECT_EQ(t->refsatno[0], 5);
      EXPECT_EQ(t->ftrinfo[e].sat, 1);  // the entry now stands for the old reference
      EXPECT_EQ(f::entry_of(*t.get(), 5), -1);
      for (int i = 0; i < n * n; i++) ASSERT_NEAR(t->P[i], want[i], 1e-12) << "seed " << seed << " iono " << iono;
      // States of the other GPS entries: old value minus satellite 5's old value; the entry's
      // own states change sign; Galileo states and the position stay.
      for (int j = 0; j < t->nftr; j++)
        for (int q = 0; q < 5; q++) {
          const int p = f::state_of(*t.get(), f::tdf_amb_id(j, q));
          if (p < 0) continue;
          const int pe = f::state_of(*t.get(), f::tdf_amb_id(e, q));
          double w = x0[p];
          if (j == e) w = -x0[p];
          else if (t->ftrinfo[j].sys == NVX_SYS_GPS && pe >= 0) w = x0[p] - x0[pe];
          EXPECT_NEAR(t->x[p], w, 1e-12) << j << " " << q;
        }
      for (int a = 0; a < 3; a++) EXPECT_EQ(t->x[a], x0[a]);
      // Offsets: entry 0 (satellite 3) against satellite 5; entry 2 (7) has frequency 0 only.
      const ftrinfo &k0 = t->ftrinfo[0];
      EXPECT_EQ(f::amb_base(k0, 0), f::amb_base(e0[0], 0) - f::amb_base(e0[e], 0));
      EXPECT_EQ(f::amb_fixed(k0, 1), f::amb_fixed(e0[0], 1) - f::amb_fixed(e0[e], 1));
      EXPECT_EQ(f::amb_offset(k0, 0), f::amb_offset(e0[0], 0) - f::amb_offset(e0[e], 0));
      EXPECT_EQ(f::comb_fixed(k0, 0), f::comb_fixed(e0[0], 0) - f::comb_fixed(e0[e], 0));
      EXPECT_EQ(f::amb_base(t->ftrinfo[e], 0), -f::amb_base(e0[e], 0));
      // Entry 3 (satellite 9) numbers its slots the other way round: matched by frequency.
      EXPECT_EQ(f::amb_base(t->ftrinfo[3], 1), f::amb_base(e0[3], 1) - f::amb_base(e0[e], 0));
      // Lock figures: the minimum of the two entries.
      EXPECT_EQ(t->ftrinfo[0].ionolock, std::min(e0[0].ionolock, e0[e].ionolock));
      EXPECT_EQ(f::amb_fix_count(t->ftrinfo[3], 0), std::min(f::amb_fix_count(e0[3], 0), f::amb_fix_count(e0[e], 1)));
      // And back: satellite 1 is carried by entry e now.
      ASSERT_EQ(chftrfixrefsat_as(t.get(), NVX_SYS_GPS, 1), 1);
      EXPECT_EQ(t->ftrinfo[e].sat, 5);
      for (int i = 0; i < n; i++) EXPECT_NEAR(t->x[i], x0[i], 1e-12);
      for (int i = 0; i < n * n; i++) ASSERT_NEAR(t->P[i], P0[i], 1e-12);
      EXPECT_EQ(f::amb_base(t->ftrinfo[0], 0), f::amb_base(e0[0], 0));
    }
}

TEST(TdfReferenceChange, RefusedOrNothingToDo) {
  Tdf t(sky(), false, 4);
  t->refsatno[0] = 1;
  const std::vector<double> P0 = copy_P(*t.get());
  EXPECT_EQ(chftrfixrefsat_as(t.get(), NVX_SYS_GPS, 1), 1);    // already the reference
  EXPECT_EQ(chftrfixrefsat_as(t.get(), 0x02, 5), 1);           // SBAS: no group
  EXPECT_EQ(chftrfixrefsat_as(t.get(), NVX_SYS_GPS, 11), 0);   // not carried
  EXPECT_EQ(chftrfixrefsat_as(t.get(), NVX_SYS_GAL, 5), 0);    // carried, but of another system
  EXPECT_EQ(t->refsatno[0], 1);
  EXPECT_EQ(copy_P(*t.get()), P0);
}

TEST(TdfDeleteSystem, LaterEntriesMoveWithTheirIds) {
  Tdf t(sky(), true, 5);
  t->refsatno[0] = 1;
  t->refsat[0] = 1;
  t->refsatno[3] = 67;
  const std::vector<double> x0 = copy_x(*t.get()), P0 = copy_P(*t.get());
  const int n0 = t->nx;
  // Positions of the Galileo states before the deletion.
  std::vector<int> before;
  for (int e = 4; e < 6; e++)
    for (int k = 0; k < 7; k++) before.push_back(f::state_of(*t.get(), f::tdf_amb_id(e, k)));
  delonesys_as(t.get(), NVX_SYS_GPS);
  EXPECT_EQ(t->nftr, 2);
  EXPECT_EQ(t->refsatno[0], 0);
  EXPECT_EQ(t->refsat[0], 0);
  EXPECT_EQ(t->refsatno[3], 67);
  EXPECT_EQ(t->ftrinfo[0].sat, 70);
  EXPECT_EQ(t->ftrinfo[1].sat, 72);
  EXPECT_EQ(t->ftrinfo[2].sat, 0);
  EXPECT_EQ(t->ftrinfo[2].slotidx[0], -1);
  // The position and the two Galileo entries' six states are left.
  EXPECT_EQ(n0, 20);
  EXPECT_EQ(t->nx, 3 + 6);
  std::vector<int> kept = {0, 1, 2};
  for (int p : before) if (p >= 0) kept.push_back(p);
  int m = 0;
  for (int e = 0; e < 2; e++)
    for (int k = 0; k < 7; k++) {
      const int p = f::state_of(*t.get(), f::tdf_amb_id(e, k)), old = before[m++];
      ASSERT_EQ(p >= 0, old >= 0);
      if (p >= 0) {
        EXPECT_EQ(t->x[p], x0[old]);
      }
    }
  for (int k = 2 * 7; k < 30 * 7; k++) EXPECT_EQ(t->ix[9 + k], -1);
  // The kept states' covariance is the old one at their old positions.
  for (size_t i = 0; i < kept.size(); i++)
    for (size_t j = 0; j < kept.size(); j++)
      EXPECT_EQ(t->P[i + j * t->nx], P0[kept[i] + kept[j] * n0]);
  delonesys_as(t.get(), 0x10);  // QZSS: no group, nothing changes
  EXPECT_EQ(t->nftr, 2);
}

TEST(TdfAlignReferences, ChangesCarriedReferenceAndDeletesTheRest) {
  Tdf t(sky(), false, 6);
  t->refsatno[0] = 1;
  t->refsatno[3] = 67;
  auto dd = std::make_unique<ddobs>();
  memset(dd.get(), 0, sizeof(ddobs));
  dd->refsatno[0] = 7;   // carried: a reference change
  dd->refsatno[3] = 80;  // not carried: Galileo leaves the filter
  EXPECT_EQ(chrefsat_as(t.get(), dd.get()), 1);
  EXPECT_EQ(t->refsatno[0], 7);
  EXPECT_EQ(t->refsatno[3], 0);
  EXPECT_EQ(t->nftr, 4);
  for (int e = 0; e < t->nftr; e++) EXPECT_EQ(t->ftrinfo[e].sys, NVX_SYS_GPS);
  // A set without a GPS reference: the group goes too, and nothing is left to align.
  dd->refsatno[0] = 0;
  EXPECT_EQ(chrefsat_as(t.get(), dd.get()), 1);  // Galileo without reference gives 1
  EXPECT_EQ(t->nftr, 0);
  EXPECT_EQ(t->refsatno[0], 0);
}

TEST(TdfRestoreHeld, MatchesSlotsByFrequency) {
  Tdf src({{3, {0, 1}}, {5, {0}}}, false, 7), dst({{3, {1, 0}}, {5, {1}}}, false, 8);
  src->refsatno[0] = dst->refsatno[0] = 1;
  src->dd.time.time = 1700000000;
  ftrinfo &s3 = src->ftrinfo[0];
  const double want0 = f::amb_base(s3, 0) + f::amb_offset(s3, 0) + f::amb_fixed(s3, 0);
  const double want1 = f::amb_base(s3, 1) + f::amb_offset(s3, 1) + f::amb_fixed(s3, 1);
  s3.ambaux[1] = 0.5;
  s3.ambaux[2] = 0.25;
  s3.ionolock2 = 1;
  // Satellite 5 holds frequency 0, which the target entry lacks: nothing restored there.
  EXPECT_EQ(restorefullamb_as(src.get(), dst.get()), 1);
  const ftrinfo &d3 = dst->ftrinfo[0];
  EXPECT_EQ(f::amb_base(d3, 1), want0);  // frequency 0 sits in the target's slot 1
  EXPECT_EQ(f::amb_base(d3, 0), want1);
  EXPECT_EQ(f::amb_fix_count(d3, 0), 2);
  EXPECT_EQ(f::amb_fixed(d3, 1), 0.0);
  EXPECT_EQ(f::amb_offset(d3, 1), 0.0);
  EXPECT_EQ(f::amb_update_time(d3, 1).time, 1700000000);
  EXPECT_EQ(d3.ambaux[2], 0.75);
  EXPECT_EQ(d3.ionolock, 1);
  EXPECT_EQ(d3.ionotime.time, 0);  // fewer than 2
  // No held fix (counts below 2): nothing.
  for (int e = 0; e < src->nftr; e++)
    for (int q = 0; q < 5; q++)
      if (f::freq_of(src->ftrinfo[e], q) >= 0) f::amb_fix_count(src->ftrinfo[e], f::freq_of(src->ftrinfo[e], q)) = 1;
  EXPECT_EQ(restorefullamb_as(src.get(), dst.get()), 0);
}

TEST(TdfRestoreHeld, ChangesTheSourceReferenceFirst) {
  Tdf src({{3, {0}}, {5, {0}}}, false, 9), dst({{3, {0}}, {1, {0}}}, false, 10);
  src->refsatno[0] = 1;
  dst->refsatno[0] = 5;
  const double b3 = f::amb_base(src->ftrinfo[0], 0), b5 = f::amb_base(src->ftrinfo[1], 0);
  const double o3 = f::amb_offset(src->ftrinfo[0], 0), o5 = f::amb_offset(src->ftrinfo[1], 0);
  const double x3 = f::amb_fixed(src->ftrinfo[0], 0), x5 = f::amb_fixed(src->ftrinfo[1], 0);
  EXPECT_EQ(restorefullamb_as(src.get(), dst.get()), 2);
  EXPECT_EQ(src->refsatno[0], 5);
  // Satellite 3 against 5, and the old reference 1 against 5.
  EXPECT_EQ(f::amb_base(dst->ftrinfo[0], 0), (b3 - b5) + (o3 - o5) + (x3 - x5));
  EXPECT_EQ(f::amb_base(dst->ftrinfo[1], 0), -b5 - o5 - x5);
}

TEST(TdfOptions, RefreshFromTheFastOptions) {
  static RTKFast fast;  // large: not on the stack
  memset(&fast, 0, sizeof fast);
  initial_opt_default(&fast.opt);
  orbilink::position_mode(fast.opt) = 3;
  fast.opt.navsys = NVX_SYS_GPS | NVX_SYS_CMP;
  fast.opt.roverpos[1] = 42.0;
  ftropt o{};
  o.ionoopt = 4;
  o.tropopt = 3;
  o.nsatmax = 30;
  EXPECT_EQ(SetTdfFtrCmnOpt(&fast, &o), 1);
  EXPECT_EQ(o.ionoopt, 0);
  EXPECT_EQ(o.tropopt, 0);
  EXPECT_EQ(o.nsatmax, 30);
  EXPECT_EQ(o.maxres, 30.0);
  EXPECT_EQ(o.maxres2, 0.05);
  EXPECT_EQ(o.posmode, 3);
  EXPECT_EQ(o.navsys, NVX_SYS_GPS | NVX_SYS_CMP);
  EXPECT_EQ(o.ru[1], 42.0);
  EXPECT_EQ(SetTdfFtrCmnOpt(nullptr, &o), 0);
}

TEST(TdfSlipSums, AccumulatorsOfUsedSlots) {
  ftrinfo e[2];
  for (ftrinfo &x : e) {
    nvxlib_init_ftrinfo(&x);
    x.slotidx[0] = 0;
    x.slotidx[2] = 1;
    x.combidx[1] = 0;
    for (int s = 0; s < NVX_FTR_NAMB; s++) {
      f::amb_repair_last(x, s) = 3.0;
      f::amb_repair_frac(x, s) = 4.0;
      f::amb_repair_total(x, s) = 5.0;
      f::amb_repair_since_fix(x, s) = 6.0;
    }
    for (int c = 0; c < NVX_FTR_NCOMB; c++) f::comb_value(x, c) = f::comb_repair_sum(x, c) = 7.0;
  }
  const std::vector<char> before(reinterpret_cast<char *>(e), reinterpret_cast<char *>(e) + sizeof e);
  EXPECT_EQ(initholdslip(e, 0), 0);
  EXPECT_EQ(firstslipsum(e, 0), 0);
  EXPECT_EQ(initslip(e, -1), 0);
  EXPECT_EQ(std::vector<char>(reinterpret_cast<char *>(e), reinterpret_cast<char *>(e) + sizeof e), before);
  EXPECT_EQ(initholdslip(nullptr, 2), -1);
  EXPECT_EQ(firstslipsum(nullptr, 2), -1);
  EXPECT_EQ(firstslipsum(e, 2), 0);
  EXPECT_EQ(f::amb_repair_since_fix(e[1], 1), 3.0);
  EXPECT_EQ(f::amb_repair_since_fix(e[1], 2), 6.0);  // slot 2 is not used
  EXPECT_EQ(initholdslip(e, 2), 0);
  EXPECT_EQ(f::amb_repair_total(e[0], 0), 0.0);
  EXPECT_EQ(f::amb_repair_total(e[0], 1), 0.0);
  EXPECT_EQ(f::amb_repair_total(e[0], 3), 5.0);
  EXPECT_EQ(f::comb_repair_sum(e[0], 0), 0.0);
  EXPECT_EQ(f::comb_repair_sum(e[0], 1), 7.0);
  EXPECT_EQ(f::amb_repair_last(e[0], 0), 3.0);  // hold sums only
}

TEST(TdfCapacity, RoomForTheLargestStateWhateverTheSizingValues) {
  static RTKFast fast;
  for (auto [s1, s2] : {std::pair{0, 0}, std::pair{2, 1}, std::pair{10, 5}}) {
    ASSERT_EQ(InitRTKFast(&fast, s1, s2), 1);
    EXPECT_GE(fast.tdf.maxnx, NVX_TDF_MAXNX);
    EXPECT_EQ(NVX_TDF_MAXNX, 123);
    EndRTKFast(&fast);
  }
}

}  // namespace
