// Pseudorange misclosure analysis on hand-built DD sets whose misclosures are chosen directly
// (code differences against zero modelled ranges).
#include <gtest/gtest.h>
#include <math.h>
#include <string.h>

#include <algorithm>
#include <memory>
#include <random>
#include <vector>

#include "ambiguity/checks/code_misclosure.h"
#include "ambiguity/checks/integer_checks.h"

namespace {

constexpr double kD2R = 3.14159265358979323846 / 180.0;

struct Entry {
  int sat;
  double misc;   // m, slot 0
  double el;     // degrees
  uint8_t snr;
};

// A GPS set: entry 0 the reference (code 0), the others with code -misc so that the
// misclosure (rho - rho_ref) + (P_ref - P) is misc.
std::unique_ptr<ddobs> set_of(const std::vector<Entry> &es) {
  auto dd = std::make_unique<ddobs>();
  memset(dd.get(), 0, sizeof(ddobs));
  for (int g = 0; g < NVX_DD_NGROUP; g++) dd->refidx[g] = -1;
  dd->refidx[0] = 0;
  for (const Entry &e : es) {
    sdobs &s = dd->sd[dd->n];
    for (int k = 0; k < 5; k++) s.fslot[k] = -1;
    s.fslot[0] = 0;
    s.sat = static_cast<int16_t>(e.sat);
    s.sys = 1;
    s.flags = 0x0101;
    s.P[0] = -e.misc;
    s.elr = e.el * kD2R;
    s.snrr[0] = e.snr;
    dd->ddflags[dd->n] = 0x0101;
    dd->n++;
  }
  return dd;
}

ArCand blank() {
  ArCand c;
  memset(&c, 0, sizeof c);
  return c;
}

// An entry of a set in several system groups.
struct GroupSat {
  int sat, sys, group;
  double misc[2];  // m on slots 0 and 1
  double el;       // degrees
  uint8_t snr;
};

// The set of the entries in order, each group's first entry its reference; with two slots both
// slot 0 and slot 1, else slot 0 alone.
std::unique_ptr<ddobs> grouped_set(const GroupSat *sats, int n, int slots) {
  auto dd = std::make_unique<ddobs>();
  memset(dd.get(), 0, sizeof(ddobs));
  for (int g = 0; g < NVX_DD_NGROUP; g++) dd->refidx[g] = -1;
  for (int i = 0; i < n; i++) {
    const GroupSat &x = sats[i];
    const int j = dd->n++;
    sdobs &s = dd->sd[j];
    for (int k = 0; k < 5; k++) s.fslot[k] = -1;
    for (int k = 0; k < slots; k++) {
      s.fslot[k] = static_cast<int8_t>(k);
      s.P[k] = -x.misc[k];
      s.snrr[k] = x.snr;
    }
    s.sat = static_cast<int16_t>(x.sat);
    s.sys = static_cast<uint8_t>(x.sys);
    s.flags = dd->ddflags[j] = slots == 2 ? 0x0303 : 0x0101;
    s.elr = x.el * kD2R;
    if (dd->refidx[x.group] < 0) dd->refidx[x.group] = j;
  }
  return dd;
}

TEST(Anslysispseumisc, BadShareOfMisclosuresAndPairDifferences) {
  struct Case {
    std::vector<Entry> entries;
    float share;
    uint8_t bad;
  } cases[] = {
      {{{1, 0, 80, 45}, {2, 2.5, 40, 45}}, 1.0f, 1},
      // 1.0 and 3.5 m: their difference 2.5 m (weight 2) and 3.5 m are bad: 3 of 4.
      {{{1, 0, 80, 45}, {2, 1.0, 40, 45}, {3, 3.5, 40, 45}}, 0.75f, 1},
      {{{1, 0, 80, 45}, {2, 1.0, 40, 45}, {3, -0.5, 40, 45}}, 0.0f, 0},
      // 25 dB-Hz is left out, 0 dB-Hz (no value) kept; an entry below 10 degrees left out.
      {{{1, 0, 80, 45}, {2, 2.5, 40, 25}, {3, 0.5, 40, 0}, {4, 9.0, 8, 45}}, 0.0f, 0},
  };
  for (const Case &c : cases) {
    auto dd = set_of(c.entries);
    ArCand cand = blank();
    ASSERT_EQ(anslysispseumisc(nullptr, nullptr, dd.get(), &cand, 0.0), 1);
    EXPECT_NEAR(cand.codebadfr, c.share, 1e-6);
    EXPECT_EQ(cand.codebad, c.bad);
  }
  ddobs empty{};
  ArCand cand = blank();
  EXPECT_EQ(anslysispseumisc(nullptr, nullptr, &empty, &cand, 0.0), 0);
}

// Pairs are only formed within one system group and one slot: two groups with two slots each,
// whose misclosures are chosen so that pairs across groups or slots would change the share. The
// expected share is counted here pair by pair.
TEST(Anslysispseumisc, PairsStayWithinGroupAndSlot) {
  const GroupSat sats[] = {
      {1, 1, 0, {0.0, 0.0}, 40, 45},     {2, 1, 0, {0.5, 3.0}, 40, 45},   {3, 1, 0, {1.5, 3.4}, 40, 45},
      {4, 1, 0, {-0.8, -2.6}, 40, 45},   {40, 8, 3, {0.0, 0.0}, 40, 45},  {41, 8, 3, {2.9, -0.1}, 40, 45},
      {42, 8, 3, {3.3, 0.4}, 40, 45},    {43, 8, 3, {-1.9, 1.7}, 40, 45},
  };
  auto dd = grouped_set(sats, 8, 2);
  double bad = 0.0, total = 0.0;
  for (int a = 0; a < 8; a++) {
    if (a == 0 || a == 4) continue;  // the references
    for (int f = 0; f < 2; f++) {
      total += 1.0;
      bad += fabs(sats[a].misc[f]) > 2.0;
      for (int b = a + 1; b < 8; b++) {
        if (b == 4 || sats[b].group != sats[a].group) continue;
        total += 2.0;
        bad += fabs(sats[a].misc[f] - sats[b].misc[f]) > 2.0 ? 2.0 : 0.0;
      }
    }
  }
  ArCand cand = blank();
  ASSERT_EQ(anslysispseumisc(nullptr, nullptr, dd.get(), &cand, 0.0), 1);
  EXPECT_FLOAT_EQ(cand.codebadfr, static_cast<float>(bad / total));
  EXPECT_EQ(cand.codebad, bad / total > 0.1 ? 1 : 0);
}

TEST(Anslysispseumisc, HigherButWeakerSatellitesWithLargerMisclosures) {
  // Anchor: satellite 2 with 50 dB-Hz at 20 degrees (misclosure 0.2 m). Satellites 3 and 4 stand
  // more than 5 degrees higher and arrive more than 2 dB-Hz weaker; 3's misclosure exceeds the
  // anchor's by more than 0.3 m. Satellite 5 is higher but as strong.
  auto dd = set_of({{1, 0, 85, 45}, {2, 0.2, 20, 50}, {3, 0.8, 40, 40}, {4, 0.3, 60, 35}, {5, 0.1, 70, 49}});
  ArCand cand = blank();
  ASSERT_EQ(anslysispseumisc(nullptr, nullptr, dd.get(), &cand, 0.0), 1);
  EXPECT_EQ(cand.nhigher, 3);
  EXPECT_EQ(cand.nlowsnr, 2);
  EXPECT_NEAR(cand.lowsnrbad, 0.5f, 1e-6);
}

// Anchors and higher satellites are sought within each group only: GPS and Galileo entries
// interleaved, each group with its own anchor (the strongest signal), one higher and weaker
// satellite each; taken across groups, the GPS anchor would count three higher satellites.
TEST(Anslysispseumisc, HigherButWeakerWithinEachGroup) {
  const GroupSat sats[] = {
      {1, 1, 0, {0.0, 0.0}, 85, 45},   // GPS reference
      {40, 8, 3, {0.0, 0.0}, 85, 45},  // Galileo reference
      {41, 8, 3, {0.1, 0.0}, 30, 48},  // Galileo anchor
      {2, 1, 0, {0.2, 0.0}, 20, 50},   // GPS anchor
      {42, 8, 3, {0.2, 0.0}, 60, 40},  // higher, weaker, misclosure within 0.3 m of the anchor's
      {3, 1, 0, {0.8, 0.0}, 40, 40},   // higher, weaker, misclosure 0.6 m beyond the anchor's
      {43, 8, 3, {3.0, 0.0}, 31, 47},  // only 1 degree above its anchor
  };
  auto dd = grouped_set(sats, 7, 1);
  ArCand cand = blank();
  ASSERT_EQ(anslysispseumisc(nullptr, nullptr, dd.get(), &cand, 0.0), 1);
  EXPECT_EQ(cand.nhigher, 2);
  EXPECT_EQ(cand.nlowsnr, 2);
  EXPECT_NEAR(cand.lowsnrbad, 0.5f, 1e-6);
}

// The analysis written out plainly: the misclosures formed and counted from the set's values in
// one go (filter entries searched).
void analysis_in_one_go(const ArCtrl *ctrl, const double *iono, const ddobs &dd, ArCand *cand, double ztrop) {
  const int group_sys[NVX_DD_NGROUP] = {1, 32, 4, 8};
  const ftropt *opt = ctrl ? ctrl->ftropt : nullptr;
  const bool iono_est = opt && opt->ionoopt == 4 && iono, trop_est = opt && opt->tropopt == 3;
  struct M {
    double m;
    int j, f, g;
  };
  std::vector<M> list;
  auto slot_ok = [](const sdobs &e, int f) { return e.fslot[f] >= 0 && e.fslot[f] < NVX_SD_NFREQ; };
  auto code_ok = [](const sdobs &e, int f) { return (e.flags >> (8 + f)) & 1; };
  auto ref_of = [&](int g) { return dd.refidx[g] >= 0 && dd.refidx[g] < dd.n ? dd.refidx[g] : -1; };
  for (int g = 0; g < NVX_DD_NGROUP; g++) {
    const int ir = ref_of(g);
    if (ir < 0) continue;
    const sdobs &ref = dd.sd[ir];
    for (int j = 0; j < dd.n; j++) {
      const sdobs &e = dd.sd[j];
      if (j == ir || e.sys != group_sys[g]) continue;
      for (int f = 0; f < 5; f++) {
        if (!code_ok(ref, f) || !code_ok(e, f) || !slot_ok(ref, f) || !slot_ok(e, f)) continue;
        const int s = e.fslot[f];
        if (!(e.snrr[s] == 0 || e.snrr[s] >= 30)) continue;
        if (!(e.elr >= 10.0 * kD2R || e.elr <= 0.0)) continue;
        int k = -1;
        for (int q = 0; ctrl && ctrl->sats && q < ctrl->nsat && k < 0; q++)
          if (ctrl->sats[q].sat == e.sat) k = q;
        double t = 0.0;
        if (k >= 0 && iono_est) t -= iono[k] * e.ionr[s];
        if (trop_est) t += (e.mapw - ref.mapw) * ztrop;
        list.push_back({((e.rho + e.dist) - (ref.rho + ref.dist)) + (ref.P[ref.fslot[f]] - e.P[s]) + t, j, f, g});
      }
    }
  }
  double bad = 0.0, total = 0.0;
  for (size_t a = 0; a < list.size(); a++) {
    total += 1.0;
    if (fabs(list[a].m) > 2.0) bad += 1.0;
    for (size_t b = a + 1; b < list.size(); b++) {
      if (list[b].f != list[a].f || list[b].g != list[a].g) continue;
      total += 2.0;
      if (fabs(list[a].m - list[b].m) > 2.0) bad += 2.0;
    }
  }
  if (total > 0.0) {
    cand->codebadfr = static_cast<float>(bad / total);
    if (cand->codebadfr > 0.1f) cand->codebad = 1;
  }
  if (list.empty()) return;
  auto misc_of = [&](int j, int f) -> const M * {
    for (const M &x : list)
      if (x.j == j && x.f == f) return &x;
    return nullptr;
  };
  int nlow = 0, nhigher = 0, nlowbad = 0;
  for (int g = 0; g < NVX_DD_NGROUP; g++) {
    const int ir = ref_of(g);
    if (ir < 0) continue;
    for (int f = 0; f < 5; f++) {
      int anchor = -1;
      double best = 10.0, w = -1.0;
      for (int j = 0; j < dd.n; j++) {
        const sdobs &e = dd.sd[j];
        if (j == ir || e.sys != group_sys[g] || !slot_ok(e, f) || !((dd.ddflags[j] >> (8 + f)) & 1)) continue;
        if (!(e.snrr[e.fslot[f]] > best)) continue;
        best = e.snrr[e.fslot[f]];
        anchor = j;
        if (const M *x = misc_of(j, f)) w = fabs(x->m);
      }
      if (anchor < 0 || w < 0.0) continue;
      const sdobs &a = dd.sd[anchor];
      for (int j = 0; j < dd.n; j++) {
        const sdobs &e = dd.sd[j];
        if (j == ir || j == anchor || e.sys != group_sys[g] || !slot_ok(e, f)) continue;
        if (!(e.elr - a.elr > 5.0 * kD2R)) continue;
        nhigher++;
        const M *x = misc_of(j, f);
        if (!(a.snrr[a.fslot[f]] - static_cast<double>(e.snrr[e.fslot[f]]) > 2.0) || !x) continue;
        nlow++;
        if (fabs(x->m) - w > 0.3) nlowbad++;
      }
    }
  }
  cand->nlowsnr = static_cast<uint8_t>(std::min(nlow, 250));
  cand->nhigher = static_cast<uint8_t>(std::min(nhigher, 250));
  if (nlow > 0) cand->lowsnrbad = static_cast<float>(nlowbad) / nlow;
}

// Random sets (systems interleaved, a system without a group, references missing or out of the
// set, slots absent or out of range, code bits and DD flags missing, the gates' edges) against
// the analysis written out above entry by entry from its rules.
TEST(Anslysispseumisc, RandomSetsAsThePlainRules) {
  const int group_sys[NVX_DD_NGROUP] = {1, 32, 4, 8};  // GPS, BeiDou, GLONASS, Galileo
  const int systems[] = {1, 32, 4, 8, 16};
  const uint8_t snrs[] = {0, 12, 25, 29, 30, 31, 35, 38, 40, 44, 45, 50};
  std::mt19937 rng(73);
  auto pick = [&rng](int n) { return static_cast<int>(rng() % static_cast<unsigned>(n)); };
  std::uniform_real_distribution<double> el_deg(-5.0, 88.0), code(-4.0, 4.0), rho(-30.0, 30.0);
  for (int trial = 0; trial < 400; trial++) {
    SCOPED_TRACE(testing::Message() << "trial " << trial);
    auto dd = std::make_unique<ddobs>();
    memset(dd.get(), 0, sizeof(ddobs));
    dd->n = 1 + pick(NVX_DD_MAXSAT);
    for (int j = 0; j < dd->n; j++) {
      sdobs &e = dd->sd[j];
      e.sat = static_cast<int16_t>(j + 1);
      e.sys = static_cast<uint8_t>(systems[pick(trial % 3 == 0 ? 5 : 4)]);
      for (int f = 0; f < 5; f++) e.fslot[f] = static_cast<int16_t>(pick(8) < 5 ? pick(4) : (pick(2) ? -1 : 4));
      e.flags = static_cast<uint16_t>(rng() & 0x1f00u);
      dd->ddflags[j] = static_cast<uint16_t>(rng() & 0x1f00u);
      for (int k = 0; k < NVX_SD_NFREQ; k++) {
        e.P[k] = code(rng);
        e.snrr[k] = snrs[pick(12)];
      }
      e.rho = rho(rng);
      e.dist = rho(rng);
      e.elr = (pick(10) == 0 ? 10.0 : el_deg(rng)) * kD2R;
    }
    for (int g = 0; g < NVX_DD_NGROUP; g++) {
      int first = -1;
      for (int j = 0; j < dd->n && first < 0; j++)
        if (dd->sd[j].sys == group_sys[g]) first = j;
      const int r = pick(10);
      dd->refidx[g] = r == 0 ? -1 : (r == 1 ? NVX_DD_MAXSAT + 3 : (r == 2 ? pick(dd->n) : first));
    }

    ArCand expected = blank();
    expected.lowsnrbad = -1.0f;
    analysis_in_one_go(nullptr, nullptr, *dd, &expected, 0.0);
    ArCand cand = blank();
    cand.lowsnrbad = -1.0f;
    ASSERT_EQ(anslysispseumisc(nullptr, nullptr, dd.get(), &cand, 0.0), 1);
    EXPECT_EQ(cand.codebadfr, expected.codebadfr);
    EXPECT_EQ(cand.codebad, expected.codebad);
    EXPECT_EQ(cand.nlowsnr, expected.nlowsnr);
    EXPECT_EQ(cand.nhigher, expected.nhigher);
    EXPECT_EQ(cand.lowsnrbad, expected.lowsnrbad);
  }
}

TEST(AnslysispseumiscSim, EveryPairFromBothSidesWithTheLowerLimit) {
  // 1.0 and 2.8 m: items 1.0, -1.8, 2.8, 1.8 with weight 1: three beyond 1.5 m.
  auto dd = set_of({{1, 0, 80, 45}, {2, 1.0, 5, 20}, {3, 2.8, 40, 45}});
  ArCand cand = blank();
  ASSERT_EQ(anslysispseumisc_sim(nullptr, nullptr, dd.get(), &cand), 1);
  EXPECT_NEAR(cand.codebadfr, 0.75f, 1e-6);
  EXPECT_EQ(cand.codebad, 1);
  EXPECT_EQ(cand.nhigher, 0);
}

}  // namespace

// The analyses with each satellite's filter entry from the evaluation's table give the bits of
// the analyses that search the filter's entries: filters listing satellites in any order, some
// twice (the first counts), some not at all, numbers beyond the table's 256; the ionosphere and
// troposphere estimated, so that the entry found moves the misclosures.
TEST(Anslysispseumisc, FilterEntriesFromTheSetTableAsSearched) {
  std::mt19937 rng(731);
  auto pick = [&rng](int n) { return static_cast<int>(rng() % static_cast<unsigned>(n)); };
  std::uniform_real_distribution<double> code(-3.0, 3.0), ion(-4.0, 4.0), unit(0.0, 1.0);
  const int satnos[] = {1, 2, 3, 5, 8, 13, 40, 77, 120, 200, 254, 255, 256, 300, 511};
  ftropt opt;
  memset(&opt, 0, sizeof opt);
  opt.ionoopt = 4;
  opt.tropopt = 3;
  int moved = 0;
  for (int trial = 0; trial < 300; trial++) {
    SCOPED_TRACE(testing::Message() << "trial " << trial);
    auto dd = std::make_unique<ddobs>();
    memset(dd.get(), 0, sizeof(ddobs));
    dd->n = 2 + pick(NVX_DD_MAXSAT - 1);
    for (int g = 0; g < NVX_DD_NGROUP; g++) dd->refidx[g] = -1;
    dd->refidx[0] = 0;
    dd->refidx[2] = pick(3) ? 1 : -1;
    for (int j = 0; j < dd->n; j++) {
      sdobs &e = dd->sd[j];
      e.sat = static_cast<int16_t>(satnos[pick(15)] + (pick(4) == 0 ? 0 : j));
      e.sys = static_cast<uint8_t>(j == 1 || pick(3) == 0 ? 4 : 1);
      for (int f = 0; f < 5; f++) e.fslot[f] = static_cast<int16_t>(f < 2 ? f : -1);
      e.flags = 0x0300;
      dd->ddflags[j] = 0x0300;
      for (int k = 0; k < NVX_SD_NFREQ; k++) {
        e.P[k] = code(rng);
        e.snrr[k] = static_cast<uint8_t>(32 + pick(18));
        e.ionr[k] = 1.0 + 0.6 * k;
      }
      e.elr = (15.0 + 70.0 * unit(rng)) * kD2R;
      e.mapw = 1.0 + unit(rng);
    }
    std::vector<ftrinfo> sats(static_cast<size_t>(pick(2 * NVX_DD_MAXSAT)));
    for (ftrinfo &f : sats) {
      memset(&f, 0, sizeof f);
      f.sat = pick(3) ? dd->sd[pick(dd->n)].sat : static_cast<int16_t>(satnos[pick(15)]);
    }
    std::vector<double> iono(sats.size() + 1);
    for (double &v : iono) v = ion(rng);
    ArCtrl ctrl;
    memset(&ctrl, 0, sizeof ctrl);
    ctrl.sats = sats.empty() ? nullptr : sats.data();
    ctrl.nsat = static_cast<int32_t>(sats.size());
    ctrl.ftropt = &opt;
    ArCtrl_Sim sim;
    memset(&sim, 0, sizeof sim);
    sim.sats = ctrl.sats;
    sim.nsat = ctrl.nsat;
    sim.ftropt = &opt;
    orbilink::detail::FixedSetValues fixed;
    orbilink::detail::fixed_set_values(*dd, ctrl.sats, ctrl.nsat, &fixed);
    const double ztrop = 0.5 * unit(rng);

    ArCand searched = blank(), tabled = blank(), plain = blank();
    ASSERT_EQ(anslysispseumisc(&ctrl, iono.data(), dd.get(), &searched, ztrop), 1);
    ASSERT_EQ(orbilink::detail::code_misclosures(&ctrl, iono.data(), dd.get(), &tabled, ztrop, &fixed), 1);
    EXPECT_EQ(memcmp(&searched, &tabled, sizeof(ArCand)), 0);
    ASSERT_EQ(anslysispseumisc(&ctrl, nullptr, dd.get(), &plain, ztrop), 1);
    moved += memcmp(&searched, &plain, sizeof(ArCand)) != 0;

    ArCand ssearched = blank(), stabled = blank();
    ASSERT_EQ(anslysispseumisc_sim(&sim, iono.data(), dd.get(), &ssearched), 1);
    ASSERT_EQ(orbilink::detail::code_misclosures_sim(&sim, iono.data(), dd.get(), &stabled, &fixed), 1);
    EXPECT_EQ(memcmp(&ssearched, &stabled, sizeof(ArCand)), 0);
  }
  // The ionosphere of the entry found changes the outcome often enough to tell entries apart.
  EXPECT_GT(moved, 100);
}


// One plan made from a set serves every move of it: after each change of the distances, the
// ionosphere values and the troposphere, the planned analysis gives the bits of the analysis
// made in one go. Sets with references missing, beyond the set or of another system, slots
// and code bits missing, signal and elevation at the gates' edges, anchors without a
// misclosure, distances that are not finite; filters listing satellites twice or not at all,
// without a control record, without ionosphere values or without the estimates.
TEST(Anslysispseumisc, OnePlanServesEveryMoveOfTheSet) {
  std::mt19937 rng(7303);
  auto pick = [&rng](int n) { return static_cast<int>(rng() % static_cast<unsigned>(n)); };
  std::uniform_real_distribution<double> code(-4.0, 4.0), ion(-3.0, 3.0), unit(0.0, 1.0), rho(-20.0, 20.0);
  const int systems[] = {1, 32, 4, 8, 16};
  const uint8_t snrs[] = {0, 9, 10, 11, 12, 25, 29, 30, 31, 35, 38, 40, 44, 45, 50};
  const double els[] = {-3.0, 0.0, 9.999, 10.0, 10.001, 14.0, 15.0, 15.001, 40.0, 88.0};
  int lowbad = 0, shares = 0;
  for (int trial = 0; trial < 300; trial++) {
    SCOPED_TRACE(testing::Message() << "trial " << trial);
    auto dd = std::make_unique<ddobs>();
    memset(dd.get(), 0, sizeof(ddobs));
    dd->n = 1 + pick(NVX_DD_MAXSAT);
    for (int j = 0; j < dd->n; j++) {
      sdobs &e = dd->sd[j];
      e.sat = static_cast<int16_t>(1 + pick(60));
      e.sys = static_cast<uint8_t>(systems[pick(trial % 4 == 0 ? 5 : 4)]);
      for (int f = 0; f < 5; f++) e.fslot[f] = static_cast<int16_t>(pick(6) ? pick(4) : (pick(2) ? -1 : 4));
      e.flags = static_cast<uint16_t>(pick(4) ? 0x1f00u : rng() & 0x1f00u);
      dd->ddflags[j] = static_cast<uint16_t>(pick(4) ? 0x1f00u : rng() & 0x1f00u);
      for (int k = 0; k < NVX_SD_NFREQ; k++) {
        e.P[k] = code(rng);
        e.snrr[k] = snrs[pick(15)];
        e.ionr[k] = 1.0 + 0.5 * k;
      }
      e.rho = rho(rng);
      e.elr = (pick(3) ? 5.0 + 80.0 * unit(rng) : els[pick(10)]) * kD2R;
      e.mapw = 1.0 + unit(rng);
    }
    for (int g = 0; g < NVX_DD_NGROUP; g++) {
      const int r = pick(8);
      dd->refidx[g] = r == 0 ? -1 : (r == 1 ? NVX_DD_MAXSAT + 3 : (r == 2 ? dd->n : pick(dd->n)));
    }
    std::vector<ftrinfo> sats(static_cast<size_t>(pick(2 * NVX_DD_MAXSAT)));
    for (ftrinfo &f : sats) {
      memset(&f, 0, sizeof f);
      f.sat = static_cast<int16_t>(pick(3) ? dd->sd[pick(dd->n)].sat : 1 + pick(300));
    }
    ftropt opt;
    memset(&opt, 0, sizeof opt);
    opt.ionoopt = trial % 5 == 1 ? 0 : 4;
    opt.tropopt = trial % 5 == 2 ? 0 : 3;
    ArCtrl ctrl;
    memset(&ctrl, 0, sizeof ctrl);
    ctrl.sats = sats.empty() ? nullptr : sats.data();
    ctrl.nsat = static_cast<int32_t>(sats.size());
    ctrl.ftropt = &opt;
    const ArCtrl *c = trial % 7 == 3 ? nullptr : &ctrl;
    std::vector<double> iono(sats.size() + 1);
    const bool with_iono = trial % 6 != 4;
    orbilink::detail::FixedSetValues fixed;
    orbilink::detail::fixed_set_values(*dd, ctrl.sats, ctrl.nsat, &fixed);
    orbilink::detail::CodeMisclosurePlan plan;
    for (int move = 0; move < 6; move++) {
      SCOPED_TRACE(testing::Message() << "move " << move);
      for (int j = 0; j < dd->n; j++) dd->sd[j].dist = pick(60) ? 0.5 * rho(rng) : (pick(2) ? NAN : INFINITY);
      for (double &v : iono) v = ion(rng);
      const double ztrop = 0.6 * unit(rng);
      if (move == 0) orbilink::detail::make_code_plan(c, with_iono, *dd, trial % 2 ? &fixed : nullptr, &plan);
      ArCand planned = blank(), one_go = blank();
      planned.lowsnrbad = one_go.lowsnrbad = -1.0f;
      const double *io = with_iono ? iono.data() : nullptr;
      ASSERT_EQ(orbilink::detail::code_misclosures(plan, io, dd.get(), &planned, ztrop), 1);
      analysis_in_one_go(c, io, *dd, &one_go, ztrop);
      EXPECT_EQ(memcmp(&planned, &one_go, sizeof(ArCand)), 0)
          << planned.codebadfr << " " << one_go.codebadfr << " " << planned.lowsnrbad << " " << one_go.lowsnrbad;
      lowbad += one_go.lowsnrbad > 0.0f;
      shares += one_go.codebadfr > 0.0f;
    }
  }
  // The moves change both outcomes often enough to tell a plan that keeps values.
  EXPECT_GT(lowbad, 50);
  EXPECT_GT(shares, 500);
}
