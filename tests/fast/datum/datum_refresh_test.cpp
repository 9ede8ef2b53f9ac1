// The datum steps on synthetic double differences from real broadcast orbits: propagation of a
// datum, the adoption cases of the refresh, the time-differenced filter's save and restore
// through the inner buffer, the reference-solution adjustment and the exported datum check.
#include <math.h>
#include <string.h>

#include <memory>

#include <gtest/gtest.h>

#include "base/models/coords.h"
#include "estimation/track/track.h"
#include "fast/datum/datum_refresh.h"
#include "tests/fast/datum/datum_fixture.h"
#include "tests/general_alloc_counter.h"

namespace {

using datum_fixture::at;
using datum_fixture::Datum;
using datum_fixture::dist;
using datum_fixture::Fast;

std::unique_ptr<ddobs> set() { return std::unique_ptr<ddobs>(new ddobs()); }
std::unique_ptr<nvxlib_innerbuff> inner() {
  std::unique_ptr<nvxlib_innerbuff> b(new nvxlib_innerbuff());
  b->capacity = NVX_INNERBUFF_SIZE;
  return b;
}
const double *truth() { return tdf_synth::sky().rr0; }

// ---------------------------------------------------------------- propagation

// Thirty epochs carried from one datum: C follows the rover (static here, so C stays at the
// truth within the phase noise), and the datum's set is left as extracted but for the weight
// type the adjustment settles on.
TEST(DatumPropagation, ThirtyEpochsLeaveTheDatumSetButItsWeightType) {
  SetVKTGnssUltimateStrategy();
  Datum D;
  D.make(0.0, 1);
  std::unique_ptr<ddobs> saved = set();
  *saved = *D->dd;
  tdf_synth::Status st;
  st.add(*D->dd);
  int accepted = 0;
  for (int k = 1; k <= 30; ++k) {
    std::unique_ptr<ddobs> w = set();
    tdf_synth::build(datum_fixture::epoch(k), w.get());
    // From the 16th epoch on, the epoch's GPS reference is another satellite than the datum's:
    // the adjustment then re-points the references of the set it is given.
    if (k > 15) {
      for (int i = 0; i < w->n; ++i)
        if (w->sd[i].sys == NVX_SYS_GPS && i != w->refidx[0]) {
          chddobsrefsat(w.get(), 0, NVX_SYS_GPS, i);
          break;
        }
    }
    st.add(*w);
    const int rc = PropagateSimDatum(&D.s, w.get(), &st.l, w->rb, nullptr, nullptr, 0, 3);
    accepted += rc == 1;
    EXPECT_EQ(rc, 1) << k;
    EXPECT_EQ(D->cmprsol->stat, 1) << k;
    EXPECT_EQ(timediff(D->cmprsol->time, w->time), 0.0);
    EXPECT_LT(dist(D->cmprsol->rr, truth()), 0.006) << k;
    // A fixed C leaves the set's distances at C.
    EXPECT_EQ(w->diststat, 1);
    EXPECT_EQ(memcmp(w->rr, D->cmprsol->rr, sizeof w->rr), 0);
  }
  EXPECT_EQ(accepted, 30);
  saved->tdf.wtype = D->dd->tdf.wtype;
  EXPECT_EQ(memcmp(saved.get(), D->dd, sizeof(ddobs)), 0);
}

// A moving rover: C is the datum plus the time-differenced displacement.
TEST(DatumPropagation, CarriesTheDatumAlongTheDisplacement) {
  SetVKTGnssUltimateStrategy();
  Datum D;
  const double off[3] = {0.004, -0.003, 0.002};  // the datum's own error is carried along
  D.make(0.0, 1, off);
  tdf_synth::Status st;
  st.add(*D->dd);
  const double move[3] = {1.2, -0.7, 0.3};
  std::unique_ptr<ddobs> w = set();
  tdf_synth::build(datum_fixture::epoch(5.0, move), w.get());
  st.add(*w);
  // Corrections 1.5 s old at the datum epoch, 0.5 s at this one.
  D->dd->timeb = timeadd(D->dd->time, -1.5);
  w->timeb = timeadd(w->time, -0.5);
  ASSERT_EQ(PropagateSimDatum(&D.s, w.get(), &st.l, w->rb, nullptr, nullptr, 0, 3), 1);
  EXPECT_DOUBLE_EQ(D->cmprsol->ddt, 0.5);
  EXPECT_DOUBLE_EQ(D->cmprsol->ddt2, 1.5);
  double want[3];
  for (int a = 0; a < 3; ++a) want[a] = truth()[a] + move[a] + off[a];
  EXPECT_LT(dist(D->cmprsol->rr, want), 0.006);
  EXPECT_EQ(D->cmprsol->stat2, 1);
  // Covariance: the datum's plus the displacement's.
  for (int i = 0; i < 9; ++i) EXPECT_DOUBLE_EQ(D->cmprsol->Q[i], D->dcov[i] + w->tdf.dQ[i]);
  EXPECT_DOUBLE_EQ(D->cmprsol->acc, w->tdf.val[1] + D->err0);
}

// At the datum epoch itself the comparison solution is the datum, with no displacement.
TEST(DatumPropagation, AtTheDatumEpochCIsTheDatum) {
  SetVKTGnssUltimateStrategy();
  Datum D;
  const double off[3] = {0.01, 0.02, -0.03};
  D.make(0.0, 2, off, 2.0);
  D->cmprsol->val = 0.7;  // the last TDF figure moves to the previous slot
  std::unique_ptr<ddobs> w = set();
  tdf_synth::build(datum_fixture::epoch(0.0), w.get());
  w->timeb = timeadd(w->time, -2.0);
  EXPECT_EQ(PropagateSimDatum(&D.s, w.get(), nullptr, w->rb, nullptr, nullptr, 0, 3), 1);
  for (int a = 0; a < 3; ++a) EXPECT_DOUBLE_EQ(D->cmprsol->rr[a], D->dpos[a]);
  EXPECT_EQ(D->cmprsol->stat, 2);  // the lower of float and accepted
  EXPECT_EQ(D->cmprsol->dt, 0.0);
  EXPECT_DOUBLE_EQ(D->cmprsol->ddt, 2.0);
  EXPECT_DOUBLE_EQ(D->cmprsol->ddt2, 2.0);  // both ages are the epoch's
  EXPECT_EQ(D->cmprsol->n, static_cast<int32_t>(D->nsat));
  EXPECT_EQ(D->cmprsol->prev, 0.7);
}

// Without enough satellites nothing is carried: C stays empty and the set gets the slip repair.
TEST(DatumPropagation, RefusedAdjustmentLeavesCEmpty) {
  SetVKTGnssUltimateStrategy();
  Datum D;
  D.make(0.0, 1);
  D->dd->n = 3;
  std::unique_ptr<ddobs> w = set();
  tdf_synth::build(datum_fixture::epoch(1.0), w.get());
  tdf_synth::Status st;
  st.add(*w);
  EXPECT_EQ(PropagateSimDatum(&D.s, w.get(), &st.l, w->rb, nullptr, nullptr, 0, 3), 0);
  EXPECT_EQ(D->cmprsol->stat, 0);
  EXPECT_EQ(timediff(D->cmprsol->time, w->time), 0.0);
  EXPECT_EQ(PropagateSimDatum(nullptr, w.get(), &st.l, nullptr, nullptr, nullptr, 0, 3), -1);
}

// ---------------------------------------------------------------- refresh

// A new datum that is neither fixed nor float is never adopted; nothing changes.
TEST(DatumRefresh, NewDatumWithoutFixOrFloatStatusIsNeverAdopted) {
  for (uint8_t stat : {0, 3, 4, 5}) {
    Fast F;
    Datum N;
    N.make(0.0, stat);
    std::unique_ptr<ddobs> dd = set(), before = set();
    F.epoch_dd(1.0, dd.get());
    *before = *dd;
    EXPECT_EQ(UpdateFastFilterFixInfoSimple(&N.s, dd.get(), F.get(), nullptr, nullptr), 0) << int(stat);
    EXPECT_EQ(F->datum.stat, 0);
    EXPECT_EQ(F->datum.time.time, 0);
    EXPECT_EQ(memcmp(before.get(), dd.get(), sizeof(ddobs)), 0);
  }
}

// Kind 3 (current datum fixed without a comparison solution, new datum float): adopted only
// when the two datums lie at least three observation intervals apart.
TEST(DatumRefresh, KindThreeAdoptsOnlyThreeIntervalsApart) {
  struct Case {
    double gap;  // observation intervals between the datums
    int adopted;
  } cases[] = {{2.0, 0}, {3.0, 1}};
  for (const Case &c : cases) {
    Fast F;
    Datum D, N;
    D.make(0.0, 1);
    D->dd->n = 3;  // too few satellites to carry it: C gets no status
    CopyFtrFixInfo_Sim(&F->datum, &D.s);
    N.make(c.gap * F->obs_interval, 2, nullptr, 1.0, 1);
    std::unique_ptr<ddobs> dd = set();
    F.epoch_dd(c.gap + 1.0, dd.get());
    EXPECT_EQ(UpdateFastFilterFixInfoSimple(&N.s, dd.get(), F.get(), nullptr, nullptr), c.adopted) << c.gap;
    EXPECT_EQ(F->datum.id, c.adopted ? 1 : 0);
    EXPECT_EQ(F->datum.stat, c.adopted ? 2 : 1);
  }
}

// A fixed datum is adopted whatever the age of its double differences; only one at most 30 s
// old restarts the time-differenced filter and saves it into the inner buffer.
TEST(DatumRefresh, OnlyFreshFixedDatumsRestartTheTdfFilter) {
  struct Case {
    double age;
    bool restart;
  } cases[] = {{29.0, true}, {30.0, true}, {31.0, false}, {45.0, false}};
  for (const Case &c : cases) {
    Fast F;
    Datum N;
    N.make(0.0, 1, nullptr, c.age, 2);
    std::unique_ptr<ddobs> dd = set();
    F.epoch_dd(1.0, dd.get());
    std::unique_ptr<nvxlib_innerbuff> ib = inner();
    EXPECT_EQ(UpdateFastFilterFixInfoSimple(&N.s, dd.get(), F.get(), ib.get(), nullptr), 1) << c.age;
    EXPECT_EQ(F->datum.id, 2);
    EXPECT_EQ(timediff(F->datum.time, N->time), 0.0);
    EXPECT_EQ(F->tdf.dd.n, c.restart ? N->dd->n : 0) << c.age;
    EXPECT_EQ(ib->status, c.restart ? NVX_INNERBUFF_WRITTEN : NVX_INNERBUFF_IDLE) << c.age;
    EXPECT_EQ(ib->nbytes > 0, c.restart) << c.age;
  }
}

// The adopted datum's propagation becomes the epoch's set; an adopted fixed datum gives a
// fixed C at the truth.
TEST(DatumRefresh, AdoptedDatumCarriesItsCIntoTheEpoch) {
  Fast F;
  Datum N;
  N.make(0.0, 1, nullptr, 1.0, 3);
  std::unique_ptr<ddobs> dd = set();
  F.epoch_dd(2.0, dd.get());
  ASSERT_EQ(UpdateFastFilterFixInfoSimple(&N.s, dd.get(), F.get(), nullptr, nullptr), 1);
  EXPECT_EQ(F->datum.cmprsol->stat, 1);
  EXPECT_LT(dist(F->datum.cmprsol->rr, truth()), 0.006);
  EXPECT_EQ(F->datum.last_stat, 1);
  EXPECT_EQ(F->nsig, 1);
  EXPECT_EQ(F->meansig, N->sigma);
  // The set now stands where the adopted C put it.
  EXPECT_EQ(dd->diststat, 1);
  EXPECT_LT(dist(dd->rr, F->datum.cmprsol->rr), 1e-9);
  EXPECT_EQ(F->dx_fix.count, 1);
}

// A newer float metres from the fix that C carries marks the result as far (the fast result then
// reports the carry as float however many satellites carry it); a float nearer than 3 m, or a
// newer fix, does not.
TEST(DatumRefresh, NewerFloatMetresFromTheCarriedFixIsMarkedFar) {
  struct Case {
    double off;   // m, east of the truth along x of ECEF
    uint8_t stat; // of the newer result
    uint8_t far;
  } cases[] = {{3.5, 2, 1}, {2.0, 2, 0}, {3.5, 1, 0}};
  for (const Case &c : cases) {
    Fast F;
    Datum D;
    D.make(0.0, 1, nullptr, 1.0, 0);
    std::unique_ptr<ddobs> dd = set();
    F.epoch_dd(1.0, dd.get());
    ASSERT_EQ(UpdateFastFilterFixInfoSimple(&D.s, dd.get(), F.get(), nullptr, nullptr), 1);
    EXPECT_EQ(F->filt_far, 0);
    Datum N;
    const double off[3] = {c.off, 0.0, 0.0};
    N.make(2.0, c.stat, off, 1.0, 1);
    std::unique_ptr<ddobs> dd2 = set();
    F.epoch_dd(3.0, dd2.get());
    UpdateFastFilterFixInfoSimple(&N.s, dd2.get(), F.get(), nullptr, nullptr);
    EXPECT_EQ(F->filt_far, c.far) << c.off << " m, status " << int(c.stat);
    EXPECT_EQ(F->filt_fixed, c.stat == 1 ? 1 : 0) << c.off;
  }
}

// ---------------------------------------------------------------- TDF save and restore

struct Saved {
  Fast A;
  Datum D;
  std::unique_ptr<nvxlib_innerbuff> ib = inner();
  Saved() {
    D.make(0.0, 1);
    CopyFtrFixInfo_Sim(&A->datum, &D.s);
  }
};

TEST(TdfSave, OnlyAWholeBlockMarksTheBufferWritten) {
  Saved s;
  // Too small for the block: the filter restarts, the buffer stays idle and empty.
  s.ib->capacity = 200;
  EXPECT_EQ(ReinitTdfFromDatum(s.A.get(), s.ib.get()), 1);
  EXPECT_EQ(s.ib->status, NVX_INNERBUFF_IDLE);
  EXPECT_EQ(s.ib->nbytes, 0);
  EXPECT_EQ(s.A->tdf.dd.n, s.D->dd->n);
  // A capacity beyond the buffer itself is not trusted.
  s.ib->capacity = 1 << 30;
  EXPECT_EQ(ReinitTdfFromDatum(s.A.get(), s.ib.get()), 1);
  EXPECT_EQ(s.ib->status, NVX_INNERBUFF_WRITTEN);
  EXPECT_GT(s.ib->nbytes, 25);
  EXPECT_LE(s.ib->nbytes, NVX_INNERBUFF_SIZE);
  // A written buffer is not written again.
  const int n = s.ib->nbytes;
  s.ib->buff[0] ^= 0xff;
  EXPECT_EQ(ReinitTdfFromDatum(s.A.get(), s.ib.get()), 1);
  EXPECT_EQ(s.ib->nbytes, n);
  EXPECT_EQ(s.ib->buff[0], static_cast<uint8_t>(0xAA ^ 0xff));
  // A float datum does not restart the filter.
  s.A->datum.stat = 2;
  EXPECT_EQ(ReinitTdfFromDatum(s.A.get(), s.ib.get()), 0);
}

TEST(TdfRestore, IntoAFilterThatNeverStarted) {
  Saved s;
  ASSERT_EQ(ReinitTdfFromDatum(s.A.get(), s.ib.get()), 1);
  ASSERT_EQ(s.ib->status, NVX_INNERBUFF_WRITTEN);
  const TdfFilterExt &ea = *GetTdfFilterExt(&s.A->tdf);

  struct Case {
    const char *what;
    int nbytes, capacity;  // as the record claims them; -1: the block's length
    bool damage;
    int result;
  } cases[] = {
      {"whole block", -1, NVX_INNERBUFF_SIZE, false, NVX_PB_RESTORED},
      {"count beyond the buffer", 1 << 30, 1 << 30, false, NVX_PB_RESTORED},
      {"negative count", -5, NVX_INNERBUFF_SIZE, false, 0},
      {"damaged block", -1, NVX_INNERBUFF_SIZE, true, 0},
  };
  for (const Case &c : cases) {
    Fast B;
    std::unique_ptr<nvxlib_innerbuff> ib = inner();
    memcpy(ib->buff, s.ib->buff, sizeof ib->buff);
    ib->nbytes = c.nbytes < 0 && c.nbytes != -5 ? s.ib->nbytes : c.nbytes;
    ib->capacity = c.capacity;
    if (c.damage) ib->buff[40] ^= 0x5a;
    ib->status = NVX_INNERBUFF_RESTORE;
    const nvxlib_time now = at(3.0);
    const int r = TakeOutFastInnerBuff(B.get(), ib.get(), now);
    EXPECT_EQ(r == NVX_PB_RESTORED, c.result == NVX_PB_RESTORED) << c.what << " " << r;
    EXPECT_EQ(ib->result, r) << c.what;
    EXPECT_EQ(ib->status, NVX_INNERBUFF_IDLE) << c.what;
    EXPECT_EQ(ib->nbytes, 0) << c.what;
    if (c.result != NVX_PB_RESTORED) {
      EXPECT_EQ(B->tdf.dd.n, 0) << c.what;
      continue;
    }
    // The saved datum set and covariance are back; every satellite starts afresh.
    EXPECT_EQ(B->tdf.dd.n, s.A->tdf.dd.n);
    for (int i = 0; i < B->tdf.dd.n; ++i) EXPECT_EQ(B->tdf.dd.sd[i].sat, s.A->tdf.dd.sd[i].sat);
    EXPECT_EQ(timediff(B->tdf.dd.time, s.A->tdf.dd.time), 0.0);
    const TdfFilterExt &eb = *GetTdfFilterExt(&B->tdf);
    for (int i = 0; i < 9; ++i) EXPECT_EQ(eb.dcov[i], ea.dcov[i]);
    EXPECT_EQ(B->tdf.nftr, 0);

    // The filter runs now: a second saved block is dropped without playback.
    ib->status = NVX_INNERBUFF_RESTORE;
    ib->nbytes = s.ib->nbytes;
    ib->result = 99;
    EXPECT_EQ(TakeOutFastInnerBuff(B.get(), ib.get(), now), 0);
    EXPECT_EQ(ib->status, NVX_INNERBUFF_IDLE);
    EXPECT_EQ(ib->nbytes, 0);
    EXPECT_EQ(ib->result, 99);
  }
}

// Idle and written buffers are not touched by the restore.
TEST(TdfRestore, OnlyARequestedRestoreRuns) {
  Saved s;
  ASSERT_EQ(ReinitTdfFromDatum(s.A.get(), s.ib.get()), 1);
  for (int status : {NVX_INNERBUFF_IDLE, NVX_INNERBUFF_WRITING, NVX_INNERBUFF_WRITTEN}) {
    Fast B;
    s.ib->status = status;
    const int n = s.ib->nbytes;
    EXPECT_EQ(TakeOutFastInnerBuff(B.get(), s.ib.get(), at(3.0)), 0);
    EXPECT_EQ(s.ib->status, status);
    EXPECT_EQ(s.ib->nbytes, n);
    EXPECT_EQ(B->tdf.dd.n, 0);
  }
}

// The refresh plays a requested block back (result 7) in a state whose filter never ran.
TEST(TdfRestore, RunsInsideTheRefresh) {
  Saved s;
  ASSERT_EQ(ReinitTdfFromDatum(s.A.get(), s.ib.get()), 1);
  Fast B;
  Datum N;
  N.make(1.0, 2);
  std::unique_ptr<ddobs> dd = set();
  B.epoch_dd(2.0, dd.get());
  s.ib->status = NVX_INNERBUFF_RESTORE;
  EXPECT_EQ(UpdateFastFilterFixInfoSimple(&N.s, dd.get(), B.get(), s.ib.get(), nullptr), 1);
  EXPECT_EQ(s.ib->result, NVX_PB_RESTORED);
  EXPECT_EQ(s.ib->status, NVX_INNERBUFF_IDLE);  // a float datum saves nothing afterwards
  EXPECT_EQ(B->tdf.dd.n, s.A->tdf.dd.n);
}

// ---------------------------------------------------------------- reference solution

solinpt reference(const double *pos, uint8_t stat, double s_epoch) {
  solinpt r{};
  r.time = at(s_epoch);
  r.stat = stat;
  memcpy(r.pos, pos, sizeof r.pos);
  for (int a = 0; a < 3; ++a) r.poscov[a] = 1e-4f;
  r.frameok = 1;
  return r;
}

// Two fixes 0.2 m apart on a set that the reference explains: the merged solution is the
// reference one, which marks the reference as far better than the datum.
TEST(Seldatum, FixedReferenceFarBetterThanTheDatumSetsTheFlag) {
  Fast F;
  Datum N;
  const double off[3] = {0.2, 0.0, 0.0};
  N.make(0.0, 1, off);
  const double rr0[3] = {N->dd->rr[0], N->dd->rr[1], N->dd->rr[2]};
  const uint8_t flag0 = N->dd->diststat;
  const solinpt ref = reference(truth(), 1, 0.0);
  EXPECT_EQ(seldatum(F.get(), &N.s, &ref, 1), 1);
  EXPECT_EQ(F->refcmp_flag, 1);
  EXPECT_EQ(N->stat, 1);
  EXPECT_LT(dist(N->dpos, truth()), 1e-6);
  // The set's distances are back where they were.
  EXPECT_EQ(memcmp(N->dd->rr, rr0, sizeof rr0), 0);
  EXPECT_EQ(N->dd->diststat, flag0);
}

TEST(Seldatum, OneFixOrNone) {
  struct Case {
    int mode;
    uint8_t datum_stat, ref_stat;
    uint8_t stat;       // datum status afterwards
    bool from_ref;      // datum position taken from the reference
    uint8_t sel;
  } cases[] = {
      {1, 2, 1, 1, true, 1},   // only the reference fixed
      {1, 1, 2, 1, false, 0},  // only the datum fixed
      {0, 2, 1, 1, true, 0},   // reference first and fixed
      {0, 2, 2, 2, true, 0},   // neither: the first one's status and position
      {1, 2, 2, 2, false, 0},  // neither, datum first: a float datum stays float
  };
  for (const Case &c : cases) {
    Fast F;
    F->qual.seldatum_sel = 7;
    Datum N;
    N.make(0.0, c.datum_stat);
    const double refpos[3] = {truth()[0] + 0.5, truth()[1], truth()[2]};
    const solinpt ref = reference(refpos, c.ref_stat, 0.0);
    EXPECT_EQ(seldatum(F.get(), &N.s, &ref, c.mode), 1);
    EXPECT_EQ(N->stat, c.stat) << c.mode << int(c.datum_stat) << int(c.ref_stat);
    EXPECT_EQ(dist(N->dpos, refpos) < 1e-9, c.from_ref) << c.mode << int(c.datum_stat) << int(c.ref_stat);
    EXPECT_EQ(F->qual.seldatum_sel, c.sel);
    EXPECT_EQ(F->refcmp_flag, 0);
  }
}

TEST(Seldatum, RefusesOtherEpochsAndNullRecords) {
  Fast F;
  Datum N;
  N.make(0.0, 1);
  const double p0[3] = {N->dpos[0], N->dpos[1], N->dpos[2]};
  for (double dt : {2e-6, -2e-6}) {
    solinpt ref = reference(truth(), 1, 0.0);
    ref.time = timeadd(ref.time, dt);
    EXPECT_EQ(seldatum(F.get(), &N.s, &ref, 1), 0);
    EXPECT_EQ(memcmp(N->dpos, p0, sizeof p0), 0);
  }
  // The datum's own set of another epoch.
  solinpt ref = reference(truth(), 1, 0.0);
  N->dd->time = timeadd(N->dd->time, 1.0);
  EXPECT_EQ(seldatum(F.get(), &N.s, &ref, 1), 0);
  EXPECT_EQ(seldatum(F.get(), nullptr, &ref, 1), 0);
  EXPECT_EQ(seldatum(F.get(), &N.s, nullptr, 1), 0);
}

// ---------------------------------------------------------------- datum check

// The prediction: one item at the truth, all axes valid.
void predict_at_truth(RTKFast &f) {
  memset(&f.pred, 0, sizeof f.pred);
  ecef2pos(truth(), f.pred.refpos);
  for (int a = 0; a < 3; ++a) f.pred.entry[0].valid[a] = 1;
}

TEST(Chkftrdtm, DatumFarFromThePredictionIsFloatOnItsFirstTwoEpochs) {
  struct Case {
    const char *what;
    double off;       // datum east of the prediction (m)
    uint8_t pred_cnt;
    double qual_age;  // s since the last quality evaluation
    uint8_t stat[3];  // datum status after three checks in a row
  } cases[] = {
      {"far", 0.2, 9, 0.5, {2, 2, 1}},
      {"near", 0.14, 9, 0.5, {1, 1, 1}},
      {"prediction too young", 0.2, 8, 0.5, {1, 1, 1}},
      {"evaluation too old", 0.2, 9, 1.5, {1, 1, 1}},
  };
  for (const Case &c : cases) {
    Fast F;
    predict_at_truth(*F.get());
    F->qual.pred_cnt = c.pred_cnt;
    F->psr.sol.time = at(10.0);
    F->qual_time = timeadd(F->psr.sol.time, -c.qual_age);
    double llh[3];
    ecef2pos(truth(), llh);
    F->qual_hgt = llh[2];
    Datum N;
    const double enu[3] = {c.off, 0.0, 0.0};
    double d[3];
    enu2ecef(llh, enu, d);
    N.make(10.0, 1, d);
    for (int k = 0; k < 3; ++k) {
      N->stat = 1;
      chkftrdtm(F.get(), &N.s);
      EXPECT_EQ(N->stat, c.stat[k]) << c.what << " " << k;
      EXPECT_EQ(F->qual.dtm_state, 1);
      EXPECT_EQ(timediff(F->qual.dtm_time, N->dd->time), 0.0);
    }
    EXPECT_EQ(F->qual.dtm_nonfix, 0) << c.what;  // the third check ended fixed
  }
}

TEST(Chkftrdtm, HeightJumpAfterAnOldEvaluationIsFloatOnItsFirstTwoEpochs) {
  struct Case {
    double jump, qual_age;
    uint8_t stat[3];
  } cases[] = {{0.9, 2.5, {2, 2, 1}}, {0.8, 2.5, {1, 1, 1}}, {0.9, 1.9, {1, 1, 1}}};
  for (const Case &c : cases) {
    Fast F;
    F->psr.sol.time = at(10.0);
    F->qual_time = timeadd(F->psr.sol.time, -c.qual_age);
    double llh[3];
    ecef2pos(truth(), llh);
    F->qual_hgt = llh[2] - c.jump;
    Datum N;
    N.make(10.0, 1);
    for (int k = 0; k < 3; ++k) {
      N->stat = 1;
      chkftrdtm(F.get(), &N.s);
      EXPECT_EQ(N->stat, c.stat[k]) << c.jump << " " << c.qual_age << " " << k;
    }
  }
}

TEST(Chkftrdtm, CountsNonFixedDatumsUpTo250) {
  Fast F;
  Datum N;
  N.make(0.0, 2);
  for (int k = 0; k < 300; ++k) chkftrdtm(F.get(), &N.s);
  EXPECT_EQ(F->qual.dtm_nonfix, 250);
  N->stat = 1;
  chkftrdtm(F.get(), &N.s);
  EXPECT_EQ(F->qual.dtm_nonfix, 0);
}

// ---------------------------------------------------------------- memory

// The per-epoch steps take nothing from the general table.
TEST(DatumSteps, AllocateNothingFromTheGeneralTable) {
  Fast F;
  Datum D, N;
  D.make(0.0, 1);
  CopyFtrFixInfo_Sim(&F->datum, &D.s);
  N.make(3.0, 1, nullptr, 1.0, 1);
  std::unique_ptr<ddobs> dd = set();
  F.epoch_dd(4.0, dd.get());
  std::unique_ptr<nvxlib_innerbuff> ib = inner();
  const solinpt ref = reference(truth(), 1, 3.0);
  GeneralAllocCounter count;
  UpdateFastFilterFixInfoSimple(&N.s, dd.get(), F.get(), ib.get(), nullptr);
  seldatum(F.get(), &N.s, &ref, 1);
  chkftrdtm(F.get(), &N.s);
  EXPECT_EQ(count.calls(), 0);
}

}  // namespace
