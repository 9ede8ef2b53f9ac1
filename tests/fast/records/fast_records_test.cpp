// Fast-path records: creation and release without leaks (also when any allocation fails),
// the code-result copy by type, the datum extraction from one filter or the selected filter of
// a multi-filter state, and the datum copy.
#include "base/records/fast_records.h"

#include <gtest/gtest.h>
#include <math.h>
#include <stddef.h>
#include <stdlib.h>
#include <string.h>

#include <map>
#include <memory>

#include "base/platform/platform.h"
#include "base/records/strategy.h"
#include "tracking_allocator.h"
#include "fast/tdf/adjust_records.h"

namespace {

using namespace tracking_allocator;
using FastRecords = tracking_allocator::Fixture;

template <typename T>
std::unique_ptr<T> zeroed() {
  std::unique_ptr<T> p(new T);
  memset(static_cast<void *>(p.get()), 0, sizeof(T));
  return p;
}

// ---- OnePseuResult -----------------------------------------------------------------------------

void fill(OnePseuResult &r, int nrov, int nbase) {
  r.nrov = nrov;
  r.nbase = nbase;
  r.nobs = nrov + nbase;
  for (int i = 0; i < r.nobs; i++) {
    r.obs[i].sat = static_cast<uint8_t>(i + 1);
    r.obs[i].rcv = i < nrov ? 1 : 2;
    r.obs[i].P[0] = 2.0e7 + i;
    for (int k = 0; k < 6; k++) r.rs[6 * i + k] = 100.0 * i + k;
    r.dts[2 * i] = 1e-4 * i;
    r.dts[2 * i + 1] = 1e-9 * i;
    r.var[i] = 0.5 * i;
    r.svh[i] = i;
    r.exclude[i] = static_cast<uint8_t>(i & 1);
    r.pair_a[i] = i;
    r.pair_b[i] = 10 + i;
    r.pair_c[i] = 20 + i;
    r.obsflag[i] = 7 * i;
  }
  r.npair = 2;
  r.sol.stat = 4;
  r.sol.posvel[0] = -2.4e6;
  r.nused = 9;
  r.satidx[4] = 3;
  r.satidx_n = 5;
  r.extra[699] = 0xAB;
}

TEST_F(FastRecords, CodeResultCopyByType) {
  OnePseuResult src, dst, small;
  ASSERT_EQ(InitOnePseuResult(&src, 6), 1);
  ASSERT_EQ(InitOnePseuResult(&dst, 6), 1);
  ASSERT_EQ(InitOnePseuResult(&small, 3), 1);
  EXPECT_EQ(src.nmax, 6);
  EXPECT_EQ(src.nobs, 0);
  fill(src, 4, 2);

  EXPECT_EQ(CopyOnePseuResult(&dst, &src, 3), 0);   // unknown type
  EXPECT_EQ(CopyOnePseuResult(&small, &src, 0), 0); // 6 observations, room for 3
  EXPECT_EQ(small.nobs, 0);

  // Everything, at n = dst.nmax.
  ASSERT_EQ(CopyOnePseuResult(&dst, &src, 0), 1);
  EXPECT_EQ(dst.nobs, 6);
  EXPECT_EQ(dst.nmax, 6);
  for (int i = 0; i < 6; i++) {
    EXPECT_EQ(memcmp(&dst.obs[i], &src.obs[i], sizeof(obsd)), 0) << i;
    EXPECT_EQ(dst.rs[6 * i + 5], src.rs[6 * i + 5]);
    EXPECT_EQ(dst.dts[2 * i + 1], src.dts[2 * i + 1]);
    EXPECT_EQ(dst.pair_c[i], 20 + i);
    EXPECT_EQ(dst.obsflag[i], 7 * i);
  }
  EXPECT_EQ(dst.npair, 2);
  EXPECT_EQ(dst.sol.stat, 4);
  EXPECT_EQ(dst.nused, 9);
  EXPECT_EQ(dst.satidx[4], 3);
  EXPECT_EQ(dst.satidx_n, 5);
  EXPECT_EQ(dst.extra[699], 0xAB);

  // Rover part only into the small record: three entries, the counts as they stand.
  OnePseuResult rov;
  ASSERT_EQ(InitOnePseuResult(&rov, 4), 1);
  ASSERT_EQ(CopyOnePseuResult(&rov, &src, 1), 1);
  EXPECT_EQ(rov.nrov, 4);
  EXPECT_EQ(rov.nbase, 2);
  EXPECT_EQ(rov.nobs, 4);  // 6 in the source, bounded by the target's capacity
  EXPECT_EQ(rov.obs[3].sat, 4);
  // No rover observations: type 1 copies nothing.
  src.nrov = 0;
  EXPECT_EQ(CopyOnePseuResult(&rov, &src, 1), 0);
  EXPECT_EQ(CopyOnePseuResult(nullptr, &src, 0), 0);

  for (OnePseuResult *r : {&src, &dst, &small, &rov}) {
    EXPECT_EQ(EndOnePseuResult(r), 1);
    EXPECT_EQ(r->obs, nullptr);
    EXPECT_EQ(r->nmax, 0);
  }
  EXPECT_TRUE(live() == 0u);
  EXPECT_EQ(InitOnePseuResult(&src, 0), 0);
  EXPECT_EQ(InitOnePseuResult(nullptr, 4), 0);
  EXPECT_EQ(EndOnePseuResult(nullptr), 0);
}

TEST_F(FastRecords, ObservationSlotsFollowTheOptions) {
  obsd o[3];
  prcopt opt{};
  opt.nfreq_sys[0] = 2;
  opt.nfreq_sys[1] = 3;
  ASSERT_EQ(InitOnePseuObs(o, 3, &opt), 1);
  for (const obsd &x : o) {
    EXPECT_EQ(x.maxsig, 3);
    EXPECT_EQ(x.bandidx[0], -1);
  }
  EXPECT_EQ(InitOnePseuObs(o, 0, &opt), 1);
  EXPECT_EQ(InitOnePseuObs(nullptr, 3, &opt), 0);
  EXPECT_EQ(InitOnePseuObs(o, 3, nullptr), 0);
  EXPECT_EQ(EndOnePseuObs(o, 3), 1);
  EXPECT_EQ(EndOnePseuObs(nullptr, 3), 0);
}

// ---- FRTControl and RTKFast --------------------------------------------------------------------

TEST_F(FastRecords, HandOverRecordLifecycle) {
  auto c = zeroed<FRTControl>();
  ASSERT_EQ(InitFRTControl(c.get()), 1);
  EXPECT_EQ(c->state, 0);
  EXPECT_EQ(c->datum_ready, 0);
  EXPECT_EQ(c->psr.nmax, NVX_PSR_NMAX);
  ASSERT_NE(c->ekf, nullptr);
  EXPECT_EQ(c->ekf->maxnx, 120);
  EXPECT_EQ(c->ekf->maxind, 287);
  EXPECT_EQ(c->vrs.nmax, 71);
  EXPECT_EQ(c->sim.npos, 3);
  EXPECT_EQ(c->psr.obs[141].bandidx[0], -1);
  // A reference solution with its double differences is released with the record.
  c->refsol.ddobs = static_cast<ddobs *>(nvxlib_get_allocator()->calloc(1, sizeof(ddobs)));
  EXPECT_EQ(EndFRTControl(c.get()), 1);
  EXPECT_EQ(c->state, 2);
  EXPECT_EQ(c->datum_ready, 2);
  EXPECT_EQ(c->ekf, nullptr);
  EXPECT_EQ(c->refsol.ddobs, nullptr);
  EXPECT_TRUE(live() == 0u);
  EXPECT_EQ(InitFRTControl(nullptr), 0);
  EXPECT_EQ(EndFRTControl(nullptr), 0);
}

TEST_F(FastRecords, FastStateLifecycle) {
  SetVKTGnssUltimateStrategy();
  auto f = zeroed<RTKFast>();
  ASSERT_EQ(InitRTKFast(f.get(), 4, 5), 1);
  EXPECT_EQ(f->psr.nmax, NVX_PSR_NMAX);
  EXPECT_EQ(f->tdf.filterid, 12);
  EXPECT_EQ(f->tdf.opt.nsatmax, 30);
  EXPECT_EQ(f->tdf.maxnx, 30 * (5 + 1) + 2 * 4 + 9);
  EXPECT_EQ(f->tdf.nx, 3);
  EXPECT_NE(f->tdf.P, nullptr);
  EXPECT_EQ(f->tdf.createarg, 1);
  EXPECT_EQ(f->stsim1.nmax, 71);
  EXPECT_EQ(f->stsim2.nmax, 71);
  EXPECT_EQ(f->ssatlist.nmax, 71);
  EXPECT_EQ(memcmp(&f->opt, &prcopt_default, sizeof(prcopt)), 0);
  EXPECT_EQ(f->solin_max, 21);
  EXPECT_EQ(f->solin[0].ddobs, nullptr);
  for (int i = 1; i < 21; i++) EXPECT_NE(f->solin[i].ddobs, nullptr) << i;
  for (const SimDxList *l : {&f->dx_infer, &f->dx_cur, &f->dx_fix, &f->dx_tdf}) {
    EXPECT_EQ(l->count, 0);
    EXPECT_EQ(l->capacity, 10);
    ASSERT_NE(l->items, nullptr);
    EXPECT_EQ(l->items[0].tdf.stat, 0);
  }
  ASSERT_NE(f->tdfce, nullptr);
  EXPECT_EQ(f->tdfce->eq.capacity, 200);
  EXPECT_EQ(f->tdfce->ref.count, 71);
  EXPECT_EQ(f->tdfce->results.capacity, 11);
  // The extension sits behind the filter record and starts zeroed.
  EXPECT_EQ(GetTdfFilterExt(&f->tdf), &f->tdfext);
  EXPECT_EQ(GetTdfFilterExt(nullptr), nullptr);
  EXPECT_EQ(f->tdfext.tdf_doubt, 0);
  EXPECT_EQ(f->tdfext.st.namb, 0);
  f->tdfext.failcnt = 3;
  EXPECT_EQ(InitTdfFilterExt(&f->tdfext), 1);
  EXPECT_EQ(f->tdfext.failcnt, 0);
  EXPECT_EQ(InitTdfFilterExt(nullptr), 0);

  EXPECT_EQ(EndRTKFast(f.get()), 1);
  EXPECT_EQ(f->solin, nullptr);
  EXPECT_EQ(f->dx_cur.items, nullptr);
  EXPECT_TRUE(live() == 0u);
  EXPECT_EQ(InitRTKFast(nullptr, 4, 5), 0);
  EXPECT_EQ(EndRTKFast(nullptr), 0);
}

TEST(ClearDdobsSlip, ClearsTheFourSlotsOfEveryEntry) {
  auto dd = zeroed<ddobs>();
  dd->n = 3;
  for (int i = 0; i < 4; i++) {
    for (int k = 0; k < 4; k++) dd->sd[i].slip[k] = static_cast<uint8_t>(1 + k % 3);
  }
  EXPECT_EQ(clearddobsslip(dd.get()), 1);
  for (int i = 0; i < 3; i++)
    for (int k = 0; k < 4; k++) EXPECT_EQ(dd->sd[i].slip[k], 0) << i;
  EXPECT_EQ(dd->sd[3].slip[0], 1);  // beyond the entry count
  EXPECT_EQ(clearddobsslip(nullptr), 0);
}

// Every allocation of the creations in turn fails: the creation reports it, the failed member
// is null, and the release leaves nothing behind.
TEST_F(FastRecords, AllocationFailuresLeakNothing) {
  SetVKTGnssUltimateStrategy();
  auto f = zeroed<RTKFast>();
  int k = 0;
  for (;; k++) {
    g_fail_after = k;
    const int rc = InitRTKFast(f.get(), 2, 2);
    const bool failed_one = g_fail_after < 0;
    g_fail_after = -1;
    EndRTKFast(f.get());
    ASSERT_TRUE(live() == 0u) << "fast state, failure at allocation " << k;
    if (!failed_one) {
      EXPECT_EQ(rc, 1);
      break;
    }
    EXPECT_EQ(rc, 0) << k;
  }
  EXPECT_GT(k, 20);

  auto c = zeroed<FRTControl>();
  for (k = 0;; k++) {
    g_fail_after = k;
    const int rc = InitFRTControl(c.get());
    const bool failed_one = g_fail_after < 0;
    g_fail_after = -1;
    if (failed_one) {
      EXPECT_EQ(rc, 0) << k;
      const OnePseuResult &p = c->psr;
      const FtrFixInfo_Sim &m = c->sim;
      const void *ptrs[] = {p.obs,   p.rs,     p.dts,    p.var,    p.svh,    p.exclude, p.pair_a,   p.pair_b,
                            p.pair_c, p.obsflag, m.cmprsol, m.dd,   m.pos,    m.cov,     m.dpos,     m.dcov,
                            m.alt,   c->ekf,   c->vrs.items};
      int nnull = 0;
      for (const void *q : ptrs) nnull += q == nullptr;
      EXPECT_GE(nnull, 1) << k;
    }
    EndFRTControl(c.get());
    ASSERT_TRUE(live() == 0u) << "hand-over record, failure at allocation " << k;
    if (!failed_one) break;
  }

  OnePseuResult r;
  g_fail_after = 3;
  EXPECT_EQ(InitOnePseuResult(&r, 5), 0);
  g_fail_after = -1;
  EXPECT_EQ(r.var, nullptr);  // the fourth allocation
  EXPECT_NE(r.obs, nullptr);
  OnePseuResult full;
  ASSERT_EQ(InitOnePseuResult(&full, 5), 1);
  fill(full, 2, 1);
  EXPECT_EQ(CopyOnePseuResult(&r, &full, 0), 0);  // the target lacks an array
  EndOnePseuResult(&r);
  EndOnePseuResult(&full);
  EXPECT_TRUE(live() == 0u);
}

// ---- datum extraction and copy -----------------------------------------------------------------

struct Filters {
  rtk_ex rtk{};
  rtkfilterfix *ptr[2] = {};
  nvxlib_time t0{1700000000, 0.25};

  Filters() {
    SetVKTGnssUltimateStrategy();
    EXPECT_EQ(rtkinit_ex(&rtk, 0, 2, 2, 2), 1);
    for (int i = 0; i < 2; i++) {
      ptr[i] = &rtk.flt[i];
      FtrFixInfo &f = *rtk.flt[i].ftr;
      sol &s = *rtk.flt[i].sol;
      s.time = nvxlib_time{t0.time + i, 0.5};
      s.posvel[0] = -2.0e6 + i;
      s.posvel[1] = 4.0e6;
      s.posvel[2] = 4.5e6;
      f.solb.time = t0;
      f.solb.rr[0] = 11.0 + i;
      f.solb.stat = 1;
      f.dd.time = t0;
      f.dd.n = i == 0 ? 5 : 3;
      f.dd.sd[0].sat = static_cast<int16_t>(10 + i);
      for (int k = 0; k < 36; k++) f.Pfix[k] = 100.0 * i + k;  // 6 x 6, column-major
      f.fixstat = 1;
      f.fixmode = static_cast<uint8_t>(i == 0 ? 1 : 2);
      f.nftr = 7 + i;
      f.fixval = 0.012 + i;
      f.fixsum_val = 2.5;
      f.fixsum_n = 4;
      f.fixsum_k = 6;
      f.fixsum_cnt = 123;
      f.fixsum_flag = 9;
      f.fixratio = 2.75 + i;
      f.fixpred2 = 0.5f;
      f.narcand = 3;
      for (int k = 0; k < 5; k++) {
        f.arcand[k].ratio = 1.0 + k;
        // Kept candidates a few centimetres from the filter's solution.
        f.arcand[k].pos[0] = -2.0e6 + i + 0.01 * (k + 1);
        f.arcand[k].pos[1] = 4.0e6;
        f.arcand[k].pos[2] = 4.5e6 - 0.02;
      }
    }
    rtk.final.posvel[0] = -1.5e6;
    rtk.final.posvel[1] = 3.5e6;
    rtk.final.posvel[2] = 5.0e6;
  }
  ~Filters() { rtkfree_ex(&rtk); }
};

// The per-epoch operations (code-result copy, datum extraction and copy) take no memory.
TEST_F(FastRecords, EpochOperationsAllocateNothing) {
  Filters fl;
  OnePseuResult a, b;
  ASSERT_EQ(InitOnePseuResult(&a, 8), 1);
  ASSERT_EQ(InitOnePseuResult(&b, 8), 1);
  fill(a, 5, 3);
  FtrFixInfo_Sim s1, s2;
  ASSERT_EQ(InitFtrFixInfo_Sim(&s1), 1);
  ASSERT_EQ(InitFtrFixInfo_Sim(&s2), 1);
  g_made = 0;
  EXPECT_EQ(CopyOnePseuResult(&b, &a, 0), 1);
  EXPECT_EQ(ExtractFtrFixInfo2SimSingle(fl.ptr, 0, 1, &s1), 1);
  EXPECT_EQ(ExtractFtrFixInfo2Sim(&fl.rtk, &s1), 1);
  EXPECT_EQ(CopyFtrFixInfo_Sim(&s2, &s1), 1);
  EXPECT_EQ(g_made, 0);
  EndOnePseuResult(&a);
  EndOnePseuResult(&b);
  EndFtrFixInfo_Sim(&s1);
  EndFtrFixInfo_Sim(&s2);
}

TEST(ExtractDatum, FromOneFilter) {
  Filters fl;
  FtrFixInfo_Sim sim;
  ASSERT_EQ(InitFtrFixInfo_Sim(&sim), 1);
  sim.last_stat = 1;
  sim.far_cnt = 4;
  sim.env.motion = 3;
  ASSERT_EQ(ExtractFtrFixInfo2SimSingle(fl.ptr, 0, 1, &sim), 1);
  const FtrFixInfo &f1 = *fl.rtk.flt[1].ftr;
  EXPECT_EQ(sim.id, f1.filterid);
  EXPECT_EQ(sim.time.time, fl.t0.time + 1);
  EXPECT_EQ(sim.cmprsol->rr[0], 12.0);
  // Filter 0 holds more double differences of the same epoch: its set is taken.
  EXPECT_EQ(sim.dd->n, 5);
  EXPECT_EQ(sim.dd->sd[0].sat, 10);
  for (int k = 0; k < 3; k++) EXPECT_EQ(sim.dpos[k], fl.rtk.flt[1].sol->posvel[k]);
  // Top-left 3 x 3 block of the 6 x 6 fixed covariance.
  for (int j = 0; j < 3; j++)
    for (int i = 0; i < 3; i++) EXPECT_EQ(sim.dcov[i + 3 * j], 100.0 + i + 6 * j);
  EXPECT_EQ(sim.fixed, 1);
  EXPECT_EQ(sim.stat, 2);
  EXPECT_EQ(sim.dd->diststat, 2);  // distances recomputed with the datum's status
  EXPECT_EQ(memcmp(sim.dd->rr, sim.dpos, sizeof sim.dd->rr), 0);
  EXPECT_EQ(sim.nsat, 8u);
  EXPECT_DOUBLE_EQ(sim.err, 1.012);
  // The floats are written as floats (never the bits of the summary integers): the fix's ratio,
  // its prediction figure, its error figure and the root of the datum covariance's trace.
  EXPECT_EQ(sim.fsum[0], 3.75f);
  EXPECT_EQ(sim.fsum[1], 0.5f);
  EXPECT_EQ(sim.fsum[2], 1.012f);
  EXPECT_FLOAT_EQ(sim.sigma, static_cast<float>(sqrt(100.0 + 107.0 + 114.0)));
  EXPECT_EQ(sim.fixfig_f, 3.75f);
  // Alternatives: the kept candidates as offsets from the datum position.
  EXPECT_EQ(sim.alt_n, 3);
  EXPECT_EQ(sim.alt[2].ratio, 3.0);
  for (int k = 0; k < 3; k++) {
    const double *c = f1.arcand[k].pos;
    for (int a = 0; a < 3; a++) EXPECT_DOUBLE_EQ(sim.alt[k].pos[a], c[a] - sim.dpos[a]);
  }
  EXPECT_EQ(sim.ibyte, 9);
  for (double d : {sim.d_ci, sim.d_ct, sim.d_it, sim.d_ie, sim.prev_d_ci, sim.prev_d_ct, sim.prev_d_it,
                   sim.prev_d_ie})
    EXPECT_EQ(d, 1000.0);
  EXPECT_EQ(sim.last_stat, 0);
  EXPECT_EQ(sim.far_cnt, 0);
  EXPECT_EQ(sim.env.motion, 0);

  // Another epoch (a hundred-billionth of a second apart) keeps the filter's own set.
  fl.rtk.flt[0].ftr->dd.time.sec += 1e-11;
  ASSERT_EQ(ExtractFtrFixInfo2SimSingle(fl.ptr, 0, 1, &sim), 1);
  EXPECT_EQ(sim.dd->n, 3);
  EXPECT_EQ(sim.dd->sd[0].sat, 11);
  // The filter count bounds the alternatives.
  fl.rtk.flt[0].ftr->narcand = 9;
  ASSERT_EQ(ExtractFtrFixInfo2SimSingle(fl.ptr, 0, 0, &sim), 1);
  EXPECT_EQ(sim.alt_n, 5);
  EXPECT_EQ(sim.dd->n, 5);

  EXPECT_EQ(ExtractFtrFixInfo2SimSingle(nullptr, 0, 0, &sim), 0);
  EXPECT_EQ(ExtractFtrFixInfo2SimSingle(fl.ptr, 0, 0, nullptr), 0);
  EXPECT_EQ(ExtractFtrFixInfo2SimSingle(fl.ptr, 0, -1, &sim), 0);
  EndFtrFixInfo_Sim(&sim);
}

TEST(ExtractDatum, FromTheSelectedFilterAndCopy) {
  Filters fl;
  FtrFixInfo_Sim sim, copy;
  ASSERT_EQ(InitFtrFixInfo_Sim(&sim), 1);
  ASSERT_EQ(InitFtrFixInfo_Sim(&copy), 1);
  fl.rtk.finalidx = 2;
  EXPECT_EQ(ExtractFtrFixInfo2Sim(&fl.rtk, &sim), 0);  // only two filters
  fl.rtk.finalidx = 1;
  // The extraction takes the entries in use and the header; the entries beyond keep their bytes.
  memset(sim.dd, 0x5a, sizeof(ddobs));
  ASSERT_EQ(ExtractFtrFixInfo2Sim(&fl.rtk, &sim), 1);
  EXPECT_EQ(sim.dd->sd[0].sat, 10);  // filter 0's larger set
  const auto beyond_unchanged = [](const ddobs &d, int from) {
    const auto *b = reinterpret_cast<const unsigned char *>(&d.sd[from]);
    for (size_t k = 0; k < sizeof(sdobs) * (NVX_DD_MAXSAT - from); ++k)
      if (b[k] != 0x5a) return false;
    return true;
  };
  EXPECT_TRUE(beyond_unchanged(*sim.dd, 5));
  EXPECT_EQ(sim.time.time, fl.t0.time + 1);
  for (int k = 0; k < 3; k++) EXPECT_EQ(sim.dpos[k], fl.rtk.final.posvel[k]);  // the final solution
  EXPECT_DOUBLE_EQ(sim.err, 1.012);
  EXPECT_DOUBLE_EQ(sim.err0, 1.012);
  EXPECT_EQ(sim.dd->n, 5);
  EXPECT_EQ(sim.last_stat, 0);

  // The copy carries every member by content and takes the source's fixed flag as last status.
  sim.pos[1] = 42.0;
  sim.cov[8] = 0.25;
  sim.d_ct = 0.07;
  sim.prev_d_ie = 0.3;
  sim.far_cnt = 6;
  sim.env.sky = 3;
  sim.env_src.nstatic = 17;
  sim.sigma = 0.125f;
  ASSERT_EQ(CopyFtrFixInfo_Sim(&copy, &sim), 1);
  EXPECT_NE(copy.dd, sim.dd);
  // The set's entries in use and its header by content.
  EXPECT_EQ(memcmp(copy.dd->sd, sim.dd->sd, 5 * sizeof(sdobs)), 0);
  EXPECT_EQ(memcmp(&copy.dd->rr, &sim.dd->rr, sizeof(ddobs) - offsetof(ddobs, rr)), 0);
  EXPECT_EQ(memcmp(copy.cmprsol, sim.cmprsol, sizeof(cmpsol)), 0);
  EXPECT_EQ(memcmp(copy.dpos, sim.dpos, 3 * sizeof(double)), 0);
  EXPECT_EQ(memcmp(copy.dcov, sim.dcov, 9 * sizeof(double)), 0);
  EXPECT_EQ(copy.pos[1], 42.0);
  EXPECT_EQ(copy.cov[8], 0.25);
  EXPECT_EQ(copy.alt_n, 3);
  EXPECT_EQ(copy.alt[1].ratio, 2.0);
  EXPECT_EQ(copy.d_ct, 0.07);
  EXPECT_EQ(copy.prev_d_ie, 0.3);
  EXPECT_EQ(copy.far_cnt, 6);
  EXPECT_EQ(copy.env.sky, 3);
  EXPECT_EQ(copy.env_src.nstatic, 17);
  EXPECT_EQ(copy.sigma, 0.125f);
  EXPECT_EQ(memcmp(copy.fsum, sim.fsum, sizeof copy.fsum), 0);
  EXPECT_EQ(copy.fixfig_f, 3.75f);
  EXPECT_EQ(copy.ibyte, 9);
  EXPECT_EQ(copy.id, sim.id);
  EXPECT_EQ(copy.last_stat, sim.fixed);
  EXPECT_EQ(copy.last_stat, 1);
  EXPECT_EQ(CopyFtrFixInfo_Sim(nullptr, &sim), 0);
  EXPECT_EQ(ExtractFtrFixInfo2Sim(nullptr, &sim), 0);
  EndFtrFixInfo_Sim(&sim);
  EndFtrFixInfo_Sim(&copy);
}

}  // namespace
