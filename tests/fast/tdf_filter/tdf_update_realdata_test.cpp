// The TDF filter update on real epochs: the static 6 m M8P baseline (GPS L1), truth = the mean
// of the rover's own fixed solutions. The filter restarts every 30 s from a datum at the truth
// and is updated every epoch in the fast result's order, from a rough position prior or from the
// datum carried to the epoch; the handed-out position T is compared with the truth.
#include <gtest/gtest.h>
#include <math.h>

#include <stddef.h>
#include <stdlib.h>
#include <string.h>

#include <algorithm>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "base/models/coords.h"
#include "base/platform/platform.h"
#include "base/records/fast_records.h"
#include "base/records/obs.h"
#include "base/records/strategy.h"
#include "codec/binary/rtcm3/rtcm3_test_util.h"
#include "estimation/filter/refsat.h"
#include "rtk/differencing/common_sats.h"
#include "fast/tdf_filter/tdf_carry.hpp"
#include "fast/tdf_filter/tdf_filter.h"
#include "tests/replay/differencing.h"
#include "tests/replay/figures.h"
#include "tests/replay/sets.h"

namespace {

using replay_inputs::RawEpoch;


double pct(std::vector<double> v, double q) {
  std::sort(v.begin(), v.end());
  return v.empty() ? 1e9 : v[static_cast<size_t>(q * (v.size() - 1))];
}
double rms(const std::vector<double> &v) {
  double s = 0;
  for (double x : v) s += x * x;
  return v.empty() ? 1e9 : sqrt(s / v.size());
}

struct Result {
  std::vector<double> h, u, fh, fu;  // every accepted epoch; the epochs handed out fixed
  int perturbed = 0, epochs = 0, accepted = 0, failed = 0, restarts = 0, fixed = 0, fixed_far = 0;
  int in_goal = 0;  // updates whose T lies within 2 cm horizontally and 4 cm vertically
  uint64_t digest = 1469598103934665603ull;  // FNV-1a of every update's figures, bit for bit
};

void fold(uint64_t &h, const void *p, size_t n) {
  const unsigned char *b = static_cast<const unsigned char *>(p);
  for (size_t i = 0; i < n; i++) h = (h ^ b[i]) * 1099511628211ull;
}

// The figures of an update that the fast result reads: the position and covariance handed out,
// the status, the residual figure, the states and the diagonal of their covariance.
void fold_update(uint64_t &h, const FtrFixInfo &t, int ok) {
  fold(h, &ok, sizeof ok);
  fold(h, t.solpos, sizeof t.solpos);
  fold(h, t.solcov, sizeof t.solcov);
  fold(h, &t.stat, sizeof t.stat);
  fold(h, &t.rmsstore, sizeof t.rmsstore);
  fold(h, &t.nx, sizeof t.nx);
  for (int i = 0; i < t.nx; i++) {
    fold(h, &t.x[i], sizeof(double));
    fold(h, &t.P[i + i * t.nx], sizeof(double));
  }
}

// One epoch as the fast result runs it: the datum carried to the epoch by the epoch-differenced
// adjustment (the comparison solution the fix validation reads), the datum's slips since its
// epoch, the references of the two sets made the same, the filter options and the observation
// interval stored, then the update from a rover position 0.3 m off per axis; its error against
// the truth (ENU at the truth) goes into the result.
// The position prior of the update: `rough` = 0.3 m off per axis with 1 m^2 per axis and float
// status; `carried` = as the fast result hands it, the datum carried to the epoch (fixed status
// with its covariance when the carry is accepted, float with 900 m^2 when it is suspect; the
// rough position when the carry fails).
enum class Prior { rough, carried };

// The datum carried to the epoch on the epoch's set (the replay's step before the update).
using Carry = std::function<void(FtrFixInfo *, ddobs *, Ssatlist *)>;

void carry_plain(FtrFixInfo *t, ddobs *cur, Ssatlist *ssats) { tdffilter_tdf_pro_lsq(t, cur, nullptr, nullptr, ssats, 0); }

void update_and_take(Result &res, RTKFast *fast, ddobs *cur, Ssatlist *ssats, const double *rover,
                     const double *pos, Prior kind, const Carry &carry = carry_plain) {
  FtrFixInfo *t = &fast->tdf;
  carry(t, cur, ssats);
  getnewslip_as(&t->dd, cur, ssats);
  unifyrefsat2to1(cur, &t->dd, ssats, 1, 1);
  SetTdfFtrCmnOpt(fast, &t->opt);
  GetTdfFilterExt(t)->obs_interval = 1.0;
  double prior[3] = {rover[0] + 0.3, rover[1] - 0.3, rover[2] + 0.3}, pcov[9] = {1, 0, 0, 0, 1, 0, 0, 0, 1};
  uint8_t pstat = 2;
  if (kind == Prior::carried) {
    for (int i = 0; i < 9; i++) pcov[i] = i % 4 == 0 ? 900.0 : 0.0;
    if (t->solb.stat == 1 || t->solb.stat == 2) memcpy(prior, t->solb.rr, sizeof prior);
    if (t->solb.stat == 1) {
      memcpy(pcov, t->solb.Q, sizeof pcov);
      pstat = 1;
    }
  }
  udddist(cur, prior, pstat);
  res.epochs++;
  const int ok = tdffilter_tdf_pro(t, cur, nullptr, pcov, pcov, nullptr, nullptr, nullptr);
  fold_update(res.digest, *t, ok);
  if (ok != 1) {
    res.failed++;
    return;
  }
  res.accepted++;
  double d[3], enu[3];
  for (int a = 0; a < 3; a++) d[a] = t->solpos[a] - rover[a];
  ecef2enu(pos, d, enu);
  res.h.push_back(hypot(enu[0], enu[1]));
  res.u.push_back(fabs(enu[2]));
  res.in_goal += res.h.back() < 0.02 && res.u.back() < 0.04;
  if (t->stat == 1) {
    res.fh.push_back(res.h.back());
    res.fu.push_back(res.u.back());
    res.fixed++;
    res.fixed_far += sqrt(enu[0] * enu[0] + enu[1] * enu[1] + enu[2] * enu[2]) > 0.1;
  }
}

// Replays run 1; `extra` cycles are added to the rover phase of satellite `bad_sat` (-1: a
// non-reference satellite of the first epoch, -2: its GPS reference) from 5 s after every restart, without a slip
// flag: every such update sees the jump against its datum.
Result replay(double extra, int bad_sat, Prior kind, const Carry &carry = carry_plain) {
  Result res;
  const rtcm3_test::ClockGuard clock(2018, 10, 4);
  real_pairs::Run run = real_pairs::load();
  if (!run.ok) return res;
  auto &[rover, base, bases, rover_epochs, eph, ok] = run;
  rtkdiff_replay::Replay rp(eph, 2, 1);
  SetVKTGnssUltimateStrategy();
  std::unique_ptr<RTKFast> fast(new RTKFast{});
  if (InitRTKFast(fast.get(), 0, 0) != 1) return res;
  FtrFixInfo *t = &fast->tdf;
  std::unique_ptr<ddobs> datum(new ddobs), cur(new ddobs);
  long long datum_sec = -1, first = -1;
  double pos[3];
  ecef2pos(rover, pos);
  for (RawEpoch &r : rover_epochs) {
    const long long sec = llround(r.time.time + r.time.sec);
    auto it = bases.find(sec);
    if (it == bases.end() || !rp.epoch(r, it->second, rover, base)) continue;
    if (first < 0) first = sec;
    gettdf(&rp.dd(), cur.get());
    if (bad_sat == -2 && cur->n > 1 && cur->refidx[0] >= 0) bad_sat = cur->sd[cur->refidx[0]].sat;
    if (bad_sat < 0 && cur->n > 1) bad_sat = cur->sd[cur->refidx[0] == 0 ? 1 : 0].sat;
    if (datum_sec < 0 || sec - datum_sec >= 30) {
      *datum = *cur;
      datum->diststat = 1;
      FtrFixInfo_Sim sim{};
      sim.dd = datum.get();
      reinittdffilter(t, &sim);
      datum_sec = sec;
      res.restarts++;
      continue;
    }
    if (bad_sat > 0 && sec - datum_sec >= 5)
      for (int i = 0; i < cur->n; i++)
        if (cur->sd[i].sat == bad_sat && cur->sd[i].fslot[0] >= 0) {
          cur->sd[i].L[cur->sd[i].fslot[0]] += extra;
          res.perturbed++;
        }
    update_and_take(res, fast.get(), cur.get(), rp.ssats(), rover, pos, kind, carry);
  }
  EndRTKFast(fast.get());
  return res;
}

void print(const char *name, const Result &r) {
  printf("%s: %d perturbed phases, %d epochs, %d accepted, %d failed, %d restarts, %d fixed (%d more than 10 cm off)\n", name, r.perturbed, r.epochs,
         r.accepted, r.failed, r.restarts, r.fixed, r.fixed_far);
  printf("  within 2 cm H and 4 cm V: %.3f of the updates\n", r.epochs > 0 ? static_cast<double>(r.in_goal) / r.epochs : 0.0);
  printf("  horizontal rms %.4f p95 %.4f max %.4f m; vertical rms %.4f p95 %.4f max %.4f m\n", rms(r.h),
         pct(r.h, 0.95), pct(r.h, 1.0), rms(r.u), pct(r.u, 0.95), pct(r.u, 1.0));
  printf("  fixed share %.3f; fixed: horizontal rms %.4f p95 %.4f max %.4f m; vertical rms %.4f p95 %.4f max %.4f m\n",
         r.accepted > 0 ? static_cast<double>(r.fixed) / r.accepted : 0.0, rms(r.fh), pct(r.fh, 0.95), pct(r.fh, 1.0),
         rms(r.fu), pct(r.fu, 0.95), pct(r.fu, 1.0));
}

// Every update counts: a failed one delivers nothing and so lies outside the goal. Both priors
// meet it; the figures table holds the rough prior's figures, the carried one measures H rms
// 0.0051, p95 0.0104 m, V rms 0.0062, p95 0.0126 m, 0.996 of the updates within the goal.
TEST(TdfUpdateRealData, M8pRun1RestartedEvery30s) {
  using replay_figures::bound;
  for (Prior kind : {Prior::rough, Prior::carried}) {
    const Result r = replay(0.0, 0, kind);
    if (r.epochs == 0) GTEST_SKIP() << "shared data absent";
    print(kind == Prior::rough ? "M8P run 1, TDF filter restarted every 30 s, rough prior"
                               : "M8P run 1, TDF filter restarted every 30 s, carried datum as prior",
          r);
    ASSERT_GE(r.epochs, 500);  // 520 updates (38 restarts)
    EXPECT_LE(r.failed, 5);    // 0 measured
    EXPECT_GE(static_cast<double>(r.in_goal) / r.epochs, 0.95);  // the goal; 0.987 and 0.996 measured
    EXPECT_LT(pct(r.h, 0.95), bound("tdf.m8p.h95"));
    EXPECT_LT(pct(r.u, 0.95), bound("tdf.m8p.v95"));
    EXPECT_LT(rms(r.h), bound("tdf.m8p.h"));
    EXPECT_LT(rms(r.u), bound("tdf.m8p.v"));
    EXPECT_GE(static_cast<double>(r.fixed) / r.epochs, 0.95);  // 1.000 measured
    EXPECT_EQ(r.fixed_far, 0);
  }
}

// The update's figures over the whole run, bit for bit, as the update computed them when each
// of its passes worked on its own copy of the set (the digests were taken from that form): the
// passes now move the set's own distances and put them back, before each pass and at the end.
struct PinnedFigures {
  double extra;
  Prior kind;
  uint64_t digest;
};
constexpr PinnedFigures kPinnedFigures[] = {
    {0.0, Prior::rough, 0xe20a7c3261572d8full},
    {0.0, Prior::carried, 0xbcc642371f305d5full},
    {1.0, Prior::rough, 0xc1cd8104ac8b2c12ull},
    {0.5, Prior::carried, 0xd39ec1e6e39debf8ull},
};

TEST(TdfUpdateRealData, M8pRun1FiguresBitForBit) {
#if defined(__FP_FAST_FMA)
  GTEST_SKIP() << "figures pinned on a target without fused multiply-adds";
#endif
  for (const auto &c : kPinnedFigures) {
    const Result r = replay(c.extra, -1, c.kind);
    if (r.epochs == 0) GTEST_SKIP() << "shared data absent";
    printf("TDF update figures, +%.1f cycle, %s prior: %016llx\n", c.extra, c.kind == Prior::rough ? "rough" : "carried",
           static_cast<unsigned long long>(r.digest));
    EXPECT_EQ(r.digest, c.digest) << c.extra;
  }
}

// The 5.4 km GEONET baseline replayed for the TDF filter: the pairs, the differencing replay, a
// fast record started for the filter (ok false when it did not start) and the sets.
struct GeonetReplay {
  cssr_pairs::Set set = cssr_pairs::load();
  rtkdiff_replay::Replay rp{set.nav.ephs, 2, 2};
  std::unique_ptr<RTKFast> fast{new RTKFast{}};
  std::unique_ptr<ddobs> datum{new ddobs}, cur{new ddobs};
  double pos[3];
  bool ok;
  GeonetReplay() {
    SetVKTGnssUltimateStrategy();
    ok = InitRTKFast(fast.get(), 0, 0) == 1;
    ecef2pos(cssr_pairs::kRover, pos);
  }
  ~GeonetReplay() { EndRTKFast(fast.get()); }
  // Epoch r's set in cur; false without its base epoch or set.
  bool epoch(RawEpoch &r) {
    RawEpoch *b = set.base_of(r);
    if (!b || !rp.epoch(r, *b, cssr_pairs::kRover, cssr_pairs::kBase)) return false;
    gettdf(&rp.dd(), cur.get());
    return true;
  }
  // The filter restarted from cur as the datum.
  bool restart() {
    *datum = *cur;
    datum->diststat = 1;
    FtrFixInfo_Sim sim{};
    sim.dd = datum.get();
    return reinittdffilter(&fast->tdf, &sim) == 1;
  }
};

// The carry on a work copy whose caller reads only its TDF block leaves out the epoch noise and
// the distance moves of the set: at every epoch, from the same filter and status list, the
// filter's comparison solution and datum set (its references re-pointed by the adjustment), the
// status list and the copy's TDF block come out the same bytes as from the carry of the C
// interface; the run goes on from the C interface's state and set.
struct CarryCheck {
  int epochs = 0, accepted = 0, set_differs = 0, repointed = 0, mismatches = 0;
  std::unique_ptr<ddobs> wa{new ddobs}, wb{new ddobs}, datum0{new ddobs}, datum_a{new ddobs};
  void operator()(FtrFixInfo *t, ddobs *cur, Ssatlist *ssats) {
    const size_t nss = ssats->n;
    std::vector<ssat> ss0(ssats->ssat, ssats->ssat + nss), ss_a;
    cmpsol solb0, solb_a;
    memcpy(datum0.get(), &t->dd, sizeof(ddobs));
    memcpy(&solb0, &t->solb, sizeof solb0);
    memcpy(wa.get(), cur, sizeof(ddobs));
    memcpy(wb.get(), cur, sizeof(ddobs));
    tdffilter_tdf_pro_lsq(t, wa.get(), nullptr, nullptr, ssats, 0);
    memcpy(datum_a.get(), &t->dd, sizeof(ddobs));
    memcpy(&solb_a, &t->solb, sizeof solb_a);
    ss_a.assign(ssats->ssat, ssats->ssat + nss);
    // The same state again, then the carry on the work copy.
    memcpy(&t->dd, datum0.get(), sizeof(ddobs));
    memcpy(&t->solb, &solb0, sizeof solb0);
    memcpy(ssats->ssat, ss0.data(), nss * sizeof(ssat));
    orbilink::tdf_filter::carry_lsq(t, wb.get(), nullptr, ssats, 0, false);
    epochs++;
    accepted += wa->tdf.stat == 1;
    set_differs += memcmp(wa.get(), wb.get(), offsetof(ddobs, tdf)) != 0;
    repointed += memcmp(datum_a->refidx, datum0->refidx, sizeof datum0->refidx) != 0;
    const bool same = ssats->n == nss && memcmp(&t->dd, datum_a.get(), sizeof(ddobs)) == 0 &&
                      memcmp(&t->solb, &solb_a, sizeof solb_a) == 0 &&
                      memcmp(ssats->ssat, ss_a.data(), nss * sizeof(ssat)) == 0 &&
                      memcmp(&wa->tdf, &wb->tdf, sizeof wa->tdf) == 0;
    mismatches += !same;
    memcpy(&t->dd, datum_a.get(), sizeof(ddobs));
    memcpy(&t->solb, &solb_a, sizeof solb_a);
    memcpy(ssats->ssat, ss_a.data(), nss * sizeof(ssat));
    memcpy(cur, wa.get(), sizeof(ddobs));
  }
  void print(const char *name) const {
    printf("carry on a work copy, %s: %d epochs, %d accepted, %d sets differing, %d datum sets re-pointed\n", name,
           epochs, accepted, set_differs, repointed);
  }
};

// M8P run 1 (GPS L1, static): both priors, and runs with an unflagged cycle or half cycle on a
// satellite or on the reference (slip marks, refused carries).
TEST(TdfUpdateRealData, CarryOnAWorkCopyGivesTheSameFilterAndBlock) {
  struct Case {
    double extra;
    int bad_sat;
    Prior kind;
    const char *name;
  };
  for (const Case &c : {Case{0.0, -1, Prior::carried, "carried prior"}, Case{0.0, -1, Prior::rough, "rough prior"},
                        Case{1.0, -1, Prior::carried, "+1 cycle on a satellite"},
                        Case{1.0, -2, Prior::carried, "+1 cycle on the reference"},
                        Case{0.5, -2, Prior::rough, "+0.5 cycle on the reference, rough prior"}}) {
    CarryCheck n;
    const Result r = replay(c.extra, c.bad_sat, c.kind, std::ref(n));
    if (r.epochs == 0) GTEST_SKIP() << "shared data absent";
    SCOPED_TRACE(c.name);
    n.print(c.name);
    EXPECT_EQ(n.mismatches, 0);
    ASSERT_GE(n.epochs, 500);
    // The left-out work ran on most epochs: the sets differ outside their blocks there.
    EXPECT_GE(n.accepted, 90);  // 520, 520, 111, 91 and 152 measured
    EXPECT_GE(n.set_differs, n.accepted);
  }
}

// The 5.4 km GEONET run (four systems, two frequencies, moving segments), the filter restarted
// every 30 s from the set itself: the carries there re-point the datum's references too.
TEST(TdfUpdateRealData, CarryOnAWorkCopyGivesTheSameFilterAndBlockOnGeonet5km) {
  GeonetReplay g;
  if (g.set.rover.empty()) GTEST_SKIP() << "shared data absent";
  ASSERT_TRUE(g.ok);
  Result res;
  CarryCheck n;
  long long datum_sec = -1;
  for (RawEpoch &r : g.set.rover) {
    const long long sec = llround(r.time.time + r.time.sec);
    if (!g.epoch(r)) continue;
    if (datum_sec < 0 || sec - datum_sec >= 30) {
      ASSERT_TRUE(g.restart());
      datum_sec = sec;
      continue;
    }
    update_and_take(res, g.fast.get(), g.cur.get(), g.rp.ssats(), cssr_pairs::kRover, g.pos, Prior::rough, std::ref(n));
  }
  n.print("GEONET 5.4 km");
  EXPECT_EQ(n.mismatches, 0);
  ASSERT_GE(n.epochs, 300);
  EXPECT_GE(n.set_differs, n.accepted);
  EXPECT_GT(n.accepted, 0);
  EXPECT_GT(n.repointed, 0);
}

// While alive, the general and the fast allocator tables hand out memory filled with one byte
// (calloc still clears): work that reads what it did not write shows in the results.
class PoisonedTables {
 public:
  explicit PoisonedTables(int byte) {
    byte_ = byte;
    general_ = nvxlib__allocator;
    fast_ = nvxlib__allocator_fast;
    nvxlib__allocator = nvxlib__allocator_fast = nvxlib_allocator{Malloc, Realloc, Calloc, Free};
  }
  ~PoisonedTables() {
    nvxlib__allocator = general_;
    nvxlib__allocator_fast = fast_;
  }
  PoisonedTables(const PoisonedTables &) = delete;
  PoisonedTables &operator=(const PoisonedTables &) = delete;

 private:
  static void *Malloc(uint64_t n) {
    void *p = malloc(n);
    if (p) memset(p, byte_, n);
    return p;
  }
  static void *Realloc(void *p, uint64_t n) { return realloc(p, n); }
  static void *Calloc(uint64_t c, uint64_t n) { return calloc(c, n); }
  static void Free(void *p) { free(p); }
  static inline int byte_ = 0;
  nvxlib_allocator general_{}, fast_{};
};

// The same figures with every work array of the update and its fixing step handed out filled
// with 0xff (not-a-number doubles) or 0x7f (huge doubles) instead of what the allocator left:
// what the update reads it has written or cleared itself.
TEST(TdfUpdateRealData, M8pRun1FiguresWithPoisonedWorkMemory) {
#if defined(__FP_FAST_FMA)
  GTEST_SKIP() << "figures pinned on a target without fused multiply-adds";
#endif
  for (int byte : {0xff, 0x7f}) {
    for (const auto &c : kPinnedFigures) {
      Result r;
      {
        const PoisonedTables poison(byte);
        r = replay(c.extra, -1, c.kind);
      }
      if (r.epochs == 0) GTEST_SKIP() << "shared data absent";
      EXPECT_EQ(r.digest, c.digest) << "poison " << byte << ", +" << c.extra << " cycle";
    }
  }
}

// Cycles added to one satellite's rover phase without a slip flag; the goal is no fixed epoch
// more than 10 cm off. Met for a whole cycle with the rough prior only: with the carried datum
// as prior, 10 epochs of the 30 s whose datum has 5 satellites (4 double differences) are fixed
// 0.6 m off (the satellite's ambiguity restarts, the 4 ambiguities leave no redundancy and the
// candidate is taken). A half cycle is not caught with either prior: the held ambiguity is
// excluded, leaves the state and restarts as a float near the half cycle; the partial sets keep
// 1 of 9 residuals beyond 0.1 cycle and are refused, two refusals restart every satellite, and
// the second attempt after that (8 ambiguities, success rate 0.91, ratio 1.1) is taken by the
// rule for a set whose residuals all lie within 0.1 cycle: it asks only a fixed-minus-float
// distance below 0.9 m (0.86 m here) and no ratio; the fix is 1.1 m off and then held until the
// next restart. Nothing outside the filter is compared with it here: no prediction record, and
// without a motion model the comparison solution scores 1 less its residual rate, which the
// perturbed satellite, serving as the reference of others, raises to 0.3 to 0.5: below the
// acceptance score 0.6, so the comparison solution is suspect.
TEST(TdfUpdateRealData, M8pRun1UnflaggedCycleOnOneSatellite) {
  using replay_figures::bound;
  struct Case {
    double extra;
    Prior kind;
    int min_fixed;
    double max_far;
    const char *name;
  };
  const Case cases[] = {
      {1.0, Prior::rough, 400, 0, "+1 cycle, rough prior"},                                        // 457 fixed
      {1.0, Prior::carried, 400, bound("tdf.m8p.cycle.far.carried"), "+1 cycle, carried datum as prior"},  // 442
      {0.5, Prior::rough, 115, bound("tdf.m8p.half.far"), "+0.5 cycle, rough prior"},              // 150
      {0.5, Prior::carried, 115, bound("tdf.m8p.half.far.carried"), "+0.5 cycle, carried datum as prior"},  // 146
  };
  for (const Case &c : cases) {
    const Result r = replay(c.extra, -1, c.kind);
    if (r.epochs == 0) GTEST_SKIP() << "shared data absent";
    print((std::string("M8P run 1, ") + c.name).c_str(), r);
    ASSERT_GE(r.perturbed, 400) << c.name;  // 439 perturbed phases
    ASSERT_GE(r.accepted + r.failed, 500) << c.name;
    EXPECT_GE(r.fixed, c.min_fixed) << c.name;
    EXPECT_LE(r.fixed_far, c.max_far) << c.name;
    if (c.max_far == 0.0) {
      // The fixed epochs keep to the truth at the centimetre.
      EXPECT_LT(rms(r.fh), 0.0072);       // 0.0056 measured
      EXPECT_LT(pct(r.fh, 0.95), 0.016);  // 0.0125
      EXPECT_LT(rms(r.fu), 0.0077);       // 0.0059
      EXPECT_LT(pct(r.fu, 0.95), 0.017);  // 0.0128
    }
  }
}

// The 5.4 km GEONET baseline (GPS, Galileo, BeiDou, QZSS on two frequencies), first static
// segment (about 35 s on the surveyed point): the filter restarts once, at the first epoch, from
// a datum at the surveyed point and is updated every second from a rover position 0.5 m off;
// from 30 s after the datum the ionosphere-free rows join.
TEST(TdfUpdateRealData, Geonet5kmFirstStaticSegment) {
  GeonetReplay g;
  ASSERT_GT(g.set.nav.ephs.size(), 50u);
  ASSERT_EQ(g.set.rover.size(), 360u);
  ASSERT_TRUE(g.ok);
  Result res;
  std::vector<double> h_if, u_if;
  long long t0 = -1;
  for (RawEpoch &r : g.set.rover) {
    const long long sec = llround(r.time.time + r.time.sec);
    if (t0 >= 0 && sec - t0 > 34) break;  // on the surveyed point until about 35 s
    if (!g.epoch(r)) continue;
    if (t0 < 0) {
      ASSERT_TRUE(g.restart());
      t0 = sec;
      res.restarts++;
      continue;
    }
    const size_t before = res.h.size();
    update_and_take(res, g.fast.get(), g.cur.get(), g.rp.ssats(), cssr_pairs::kRover, g.pos, Prior::rough);
    if (res.h.size() > before && sec - t0 >= 30) h_if.push_back(res.h.back()), u_if.push_back(res.u.back());
  }
  print("GEONET 5.4 km, first static segment, one restart at the first epoch", res);
  printf("  with ionosphere-free rows (30 s on): %zu epochs, horizontal max %.4f m, vertical max %.4f m\n",
         h_if.size(), pct(h_if, 1.0), pct(u_if, 1.0));
  ASSERT_GE(res.accepted, 30);
  ASSERT_GE(h_if.size(), 3u);
  EXPECT_GE(res.fixed, 30);  // 34 of 34 measured
  EXPECT_LT(pct(res.h, 1.0), 0.02);
  EXPECT_LT(pct(res.u, 1.0), 0.04);
  // The epochs with ionosphere-free rows, bounded near the measured 2.8 and 9.0 mm (a 5 cm bias
  // on those rows takes the vertical to 14 mm).
  EXPECT_LT(pct(h_if, 1.0), 0.0037);
  EXPECT_LT(pct(u_if, 1.0), 0.0117);
  EXPECT_EQ(res.fixed_far, 0);
}

}  // namespace
