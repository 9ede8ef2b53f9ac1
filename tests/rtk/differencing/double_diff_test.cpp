#include "rtk/differencing/double_diff.h"

#include <gtest/gtest.h>

#include <cmath>
#include <random>

#include "diff_fixture.h"
#include "rtk/differencing/reference_codes.hpp"

namespace {

using rtkdiff_test::Epoch;
using rtkdiff_test::kD2R;
using rtkdiff_test::SatSpec;

int form_dd(Epoch &ep, ddobs *dd, ddopt_view v, const int32_t *given = nullptr) {
  return formddobs(&v, dd, &ep.hdr, ep.sd.data(), given);
}

ddobs *new_dd() {
  static ddobs dd;
  memset(&dd, 0, sizeof dd);
  return &dd;
}

TEST(Formddobs, NeedsFourSatellitesWithPhaseContinuity) {
  Epoch ep;
  ep.build({{5, 30, 40}, {8, 120, 60}, {12, 200, 50}});
  ep.continuous(20);
  ep.form_sd();
  ddobs *dd = new_dd();
  EXPECT_EQ(form_dd(ep, dd, ep.ddview()), 0);
  EXPECT_EQ(dd->n, 0);

  Epoch four;
  four.build({{5, 30, 40}, {8, 120, 60}, {12, 200, 50}, {20, 300, 30}});
  four.continuous(20);
  four.form_sd();
  ASSERT_EQ(form_dd(four, dd, four.ddview()), 1);
  EXPECT_EQ(dd->n, 4);
  EXPECT_EQ(dd->ddmark, 5);
  EXPECT_EQ(dd->refidx[0], 1);  // the highest one, at 60 degrees
  EXPECT_EQ(dd->refsat[0], 8);
  EXPECT_EQ(dd->refsatno[0], 8);
  for (int g = 1; g < 4; ++g) EXPECT_EQ(dd->refidx[g], -1);
  EXPECT_EQ(dd->ddflags[1], 0);  // the reference itself
  EXPECT_EQ(dd->ddflags[0], 0x303);
  for (int i = 0; i < 4; ++i) EXPECT_EQ(four.entry(dd->sd[i].sat)->inddset, 1);
  // Without continuity nothing is a candidate outside mode 1.
  Epoch cold;
  cold.build({{5, 30, 40}, {8, 120, 60}, {12, 200, 50}, {20, 300, 30}});
  cold.form_sd();
  EXPECT_EQ(form_dd(cold, dd, cold.ddview()), 0);
}

TEST(Formddobs, KeepsTheHighestPrioritiesInCandidateOrder) {
  std::vector<SatSpec> sats;
  const double els[14] = {15, 70, 25, 65, 35, 55, 45, 45, 50, 30, 60, 20, 75, 10};
  for (int i = 0; i < 14; ++i) sats.push_back({i + 1, 25.0 * i, els[i]});
  Epoch ep;
  ep.build(sats);
  ep.continuous(1);  // equal lock for everybody
  ep.form_sd();
  ASSERT_EQ(ep.nsd, 14);
  // Satellites 7 and 8 share an elevation; the earlier record ranks first.
  ep.entry(8)->el = ep.entry(7)->el;
  ddopt_view v = ep.ddview();
  v.maxdd = 10;
  ddobs *dd = new_dd();
  ASSERT_EQ(form_dd(ep, dd, v), 1);
  ASSERT_EQ(dd->n, 10);
  const int expect[10] = {2, 3, 4, 5, 6, 7, 9, 10, 11, 13};  // 15, 25, 20, 10 and 45' dropped
  std::vector<int> got;
  for (int i = 0; i < dd->n; ++i) got.push_back(dd->sd[i].sat);
  // Ten of fourteen: the four lowest (10, 15, 20, 25 degrees) go.
  EXPECT_EQ(got, std::vector<int>({2, 4, 5, 6, 7, 8, 9, 10, 11, 13}));
  (void)expect;
}

TEST(Formddobs, ReusedSetEqualsAFreshOneAndKeepsItsEpochDifferenceBlock) {
  // A set formed over a larger one holds the same bytes as one formed into cleared storage: no
  // entry, mask or reference of the earlier set survives past the new count.
  std::vector<SatSpec> sats;
  for (int i = 0; i < 12; ++i) sats.push_back({i + 1, 30.0 * i, 20.0 + 4.0 * i});
  Epoch big;
  big.build(sats);
  big.continuous(20);
  big.form_sd();
  Epoch small;
  small.build({{5, 30, 40}, {8, 120, 60}, {12, 200, 50}, {20, 300, 30}});
  small.continuous(20);
  small.form_sd();

  static ddobs reused, fresh;
  memset(&reused, 0, sizeof reused);
  memset(&fresh, 0, sizeof fresh);
  ASSERT_EQ(form_dd(big, &reused, big.ddview()), 1);
  ASSERT_EQ(reused.n, 12);
  reused.tdf.ns = 7;  // the epoch-difference block is not the set's to clear
  ASSERT_EQ(form_dd(small, &reused, small.ddview()), 1);
  ASSERT_EQ(form_dd(small, &fresh, small.ddview()), 1);
  ASSERT_EQ(reused.n, 4);
  EXPECT_EQ(0, memcmp(&reused, &fresh, offsetof(ddobs, tdf)));
  EXPECT_EQ(reused.tdf.ns, 7);

  // A count out of range (storage never formed) clears every entry.
  memset(&reused, 0x5a, offsetof(ddobs, tdf));
  reused.n = -3;
  ASSERT_EQ(form_dd(small, &reused, small.ddview()), 1);
  EXPECT_EQ(0, memcmp(&reused, &fresh, offsetof(ddobs, tdf)));
}

TEST(Formddobs, GlonassAndHighWeakSatellitesRankLow) {
  {
    Epoch ep;
    ep.opt.mode = 1;
    ep.glonass_channel(45, 1);
    ep.build({{45, 30, 80}, {5, 120, 10}});
    ep.opt.elmask = 0;
    ep.form_sd();
    ddopt_view v = ep.ddview();
    v.maxdd = 1;
    ddobs *dd = new_dd();
    ASSERT_EQ(form_dd(ep, dd, v), 1);
    ASSERT_EQ(dd->n, 1);
    EXPECT_EQ(dd->sd[0].sat, 5);
  }
  // Above 52 degrees with every frequency at 34 dB-Hz or less a satellite loses 50.
  for (uint8_t snr : {34, 35}) {
    Epoch ep;
    ep.opt.mode = 1;
    ep.build({{5, 30, 60, 2, snr}, {8, 120, 20, 2, 45}});
    ep.form_sd();
    ddopt_view v = ep.ddview();
    v.maxdd = 1;
    ddobs *dd = new_dd();
    ASSERT_EQ(form_dd(ep, dd, v), 1);
    EXPECT_EQ(dd->sd[0].sat, snr == 34 ? 8 : 5) << int(snr);
  }
}

TEST(Formddobs, SingleSatelliteGroupHasNoReferenceInMode2) {
  Epoch ep;
  ep.build({{5, 30, 40}, {8, 120, 60}, {12, 200, 50}, {20, 300, 30}, {111 + 6, 90, 45}});
  ep.continuous(20);
  ep.form_sd();
  ddobs *dd = new_dd();
  ASSERT_EQ(form_dd(ep, dd, ep.ddview()), 1);
  EXPECT_EQ(dd->n, 5);
  EXPECT_EQ(dd->refidx[1], -1);
  EXPECT_EQ(dd->ddflags[4], 0);
  EXPECT_EQ(dd->ddnw[4], 0);
  // Given references pick the first entry of the system with that PRN.
  const int32_t given[4] = {20, 0, 0, 0};
  ASSERT_EQ(form_dd(ep, dd, ep.ddview(), given), 1);
  EXPECT_EQ(dd->refidx[0], 3);
  EXPECT_EQ(dd->refsat[0], 20);
}

TEST(Formddobs, SmallGroupsGetInflatedVariance) {
  Epoch ep;
  ep.build({{5, 30, 40}, {8, 120, 60}, {12, 200, 50}, {20, 300, 30},
            {111 + 6, 90, 45}, {111 + 9, 180, 35}});
  ep.continuous(20);
  ep.form_sd();
  ddobs *dd = new_dd();
  ASSERT_EQ(form_dd(ep, dd, ep.ddview()), 1);
  EXPECT_GE(dd->refidx[1], 0);
  EXPECT_EQ(dd->sd[4].vfac[0], 3.0);
  EXPECT_EQ(dd->sd[0].vfac[0], 1.0);
}

// Pair (0,1) off by 150 m while (0,2) and (1,2) agree and frequency 3 is absent: code 0 comes
// back through the last rule, code 1 stays cleared.
TEST(Formddobs, CodeConsistencyRestoresFrequencyZero) {
  Epoch ep;
  ep.opt.nfreq = 3;
  ep.build({{5, 30, 40, 3}, {8, 120, 60, 3}, {12, 200, 50, 3}, {20, 300, 30, 3}});
  ep.continuous(20);
  const int base5 = 4;  // base record of satellite 5
  ep.obs[base5].P[1] += 150.0;
  ep.obs[base5].P[2] += 75.0;
  ep.form_sd();
  ddobs *dd = new_dd();
  ASSERT_EQ(form_dd(ep, dd, ep.ddview()), 1);
  ASSERT_EQ(dd->sd[0].sat, 5);
  EXPECT_TRUE(dd->ddflags[0] & (1 << 8));
  EXPECT_FALSE(dd->ddflags[0] & (1 << 9));
  EXPECT_TRUE(dd->ddflags[0] & (1 << 10));
  EXPECT_FALSE(dd->sd[0].flags & (1 << 9));
  EXPECT_EQ(dd->ddflags[0] & 0x7, 0x7);  // phases untouched
  EXPECT_EQ(dd->ddflags[2], 0x707);      // a consistent satellite keeps everything
}

// Reference choice on a hand-made set: four GPS entries at 35 dB-Hz on L1/L2.
struct RefSet {
  prcopt opt{};
  ddobs *dd = new_dd();
  RefSet() {
    initial_opt_default(&opt);
    const double els[4] = {40.0, 44.9, 30.0, 20.0};
    for (int i = 0; i < 4; ++i) add(i + 1, els[i], 35);
  }
  void add(int sat, double el, uint8_t snr) {
    sdobs &d = dd->sd[dd->n++];
    nvxlib_init_empty_sdobs(&d);
    d.sat = static_cast<int16_t>(sat);
    d.prn = static_cast<uint8_t>(sat);
    d.sys = NVX_SYS_GPS;
    d.elr = el * kD2R;
    for (int f = 0; f < 2; ++f) {
      d.fslot[f] = static_cast<int16_t>(f);
      d.snrr[f] = snr;
      d.P[f] = 1000.0 + sat;
      d.L[f] = 1.0;
    }
    d.nf = 2;
    d.flags = 0x303;
    d.nphase = 2;
    d.ncode = 2;
  }
  int ref(int32_t current) {
    const int32_t refsatno[4] = {current, 0, 0, 0};
    ddopt_view v{&opt, nullptr, nullptr, 0, refsatno, nullptr, 0.0, 0};
    int32_t refs[4];
    EXPECT_EQ(SelectDDRefSat(&v, dd, refs), 0);
    return refs[0] < 0 ? -1 : dd->sd[refs[0]].sat;
  }
};

TEST(SelectDDRefSat, ScoreLeadOfFiveReplacesTheReference) {
  RefSet a;
  EXPECT_EQ(a.ref(0), 2);  // highest score without a current reference
  EXPECT_EQ(a.ref(1), 1);  // 4.9 ahead: the current one stays
  RefSet b;
  b.dd->sd[1].elr = b.dd->sd[0].elr;
  b.dd->sd[1].snrr[0] = 36;  // exactly 5.0 ahead
  EXPECT_EQ(b.ref(1), 2);
}

TEST(SelectDDRefSat, CodeOutliersAndEmptySets) {
  RefSet a;
  a.dd->sd[1].P[0] = a.dd->sd[1].P[1] = 5000.0;  // disagrees with all others by > 20 m
  EXPECT_EQ(a.ref(0), 1);

  prcopt opt{};
  initial_opt_default(&opt);
  ddopt_view v{&opt, nullptr, nullptr, 0, nullptr, nullptr, 0.0, 0};
  int32_t refs[4];
  ddobs *dd = new_dd();
  EXPECT_EQ(SelectDDRefSat(&v, dd, refs), 1);
  RefSet one;
  one.dd->n = 1;
  EXPECT_EQ(SelectDDRefSat(&v, one.dd, refs), 3);
  EXPECT_EQ(refs[0], -1);
}

// The agreement counts of reference candidates against the plain rule written out: for each
// candidate, the others with some frequency coded at both whose code-minus-range values lie less
// than 20 m apart (each pair tested from both sides).
TEST(SelectDDRefSat, CodeAgreementCountsAreThoseOfThePlainRule) {
  struct Case {
    const char *name;
    int n;
    double spread;   // m, scale of the code-minus-range values
    double coded;    // share of frequencies with a code
    bool edges;      // values exactly 20 m apart and a not-a-number code
  } const cases[] = {
      {"tight group, every code", 12, 5.0, 1.0, false},
      {"wide spread, some codes missing", 20, 60.0, 0.6, false},
      {"near the limit, exact edges", 16, 20.0, 0.8, true},
      {"two candidates", 2, 30.0, 1.0, true},
      {"one candidate", 1, 1.0, 1.0, false},
      {"full set, sparse codes", NVX_DD_MAXSAT, 40.0, 0.3, true},
  };
  std::mt19937 rng(73);
  std::uniform_real_distribution<double> u(0.0, 1.0);
  static ddobs dd;
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    memset(&dd, 0, sizeof dd);
    dd.n = c.n;
    int idx[NVX_DD_MAXSAT];
    for (int k = 0; k < c.n; ++k) {
      idx[k] = c.n - 1 - k;  // the candidates in another order than the entries
      sdobs &d = dd.sd[k];
      for (int f = 0; f < 5; ++f) d.fslot[f] = -1;
      d.rho = 2.0e7 + 1000.0 * k;
      int slot = 0;
      for (int f = 0; f < 5 && slot < NVX_SD_NFREQ; ++f) {
        if (f == 3 && k % 2) continue;  // a frequency without a slot
        d.fslot[f] = static_cast<int16_t>(slot);
        d.P[slot] = d.rho + c.spread * u(rng);
        if (u(rng) < c.coded) d.flags |= static_cast<uint16_t>(1u << (8 + f));
        ++slot;
      }
    }
    if (c.edges && c.n >= 2) {
      dd.sd[0].flags |= 1u << 8;
      dd.sd[1].flags |= 1u << 8;
      dd.sd[1].P[0] = dd.sd[1].rho + 0.5;
      dd.sd[0].P[0] = dd.sd[0].rho + 20.5;  // exactly 20 m apart: no agreement on frequency 0
      if (c.n >= 3) {
        dd.sd[2].flags |= 1u << 8;
        dd.sd[2].P[0] = NAN;
      }
    }
    int agree[NVX_DD_MAXSAT];
    orbilink::rtkdiff::code_agreement_counts(dd, idx, c.n, agree);
    for (int a = 0; a < c.n; ++a) {
      const sdobs &x = dd.sd[idx[a]];
      int expect = 0;
      for (int b = 0; b < c.n; ++b) {
        if (b == a) continue;
        const sdobs &y = dd.sd[idx[b]];
        for (int f = 0; f < 5; ++f) {
          const bool both = x.fslot[f] >= 0 && (x.flags & (1u << (8 + f))) && y.fslot[f] >= 0 &&
                            (y.flags & (1u << (8 + f)));
          if (both && std::fabs((x.P[x.fslot[f]] - x.rho) - (y.P[y.fslot[f]] - y.rho)) < 20.0) {
            ++expect;
            break;
          }
        }
      }
      EXPECT_EQ(agree[a], expect) << "candidate " << a;
    }
  }
}

TEST(Udddsatoutinfo, RecountsAgainstTheList) {
  Epoch ep;
  for (int s : {3, 5, 9}) {
    ep.add_entry(s);
    ep.entry(s)->satuse = 3;
  }
  int list[NVX_MAXSAT + 1] = {};
  list[0] = 3;
  list[1] = 9;
  list[NVX_MAXSAT] = 2;
  sol s{};
  s.ns = 30;
  udddsatoutinfo(&s, &ep.ssats, list);
  EXPECT_EQ(s.ns, 2);
  EXPECT_EQ(ep.entry(5)->satuse, 2);
  EXPECT_EQ(ep.entry(9)->satuse, 3);
}

TEST(GetoutputinfoRtdInfer, ListsSatellitesWithCommonObservations) {
  Epoch ep;
  SatSpec low{12, 200, 5};
  ep.build({{5, 30, 40}, {8, 120, 60}, low});
  ep.obs[1].P[0] = ep.obs[1].P[1] = 0;
  ep.obs[1].L[0] = ep.obs[1].L[1] = 0;  // rover of satellite 8 has nothing
  ddopt_view v = ep.ddview();
  int list[NVX_MAXSAT + 1];
  EXPECT_EQ(getoutputinfo_rtd_infer(&v, ep.rr, ep.rb, ep.obs.data(), ep.sat.data(), 3, ep.iu.data(), ep.ib.data(),
                                    ep.rs.data(), nullptr, list),
            1);
  ASSERT_EQ(list[NVX_MAXSAT], 1);
  EXPECT_EQ(list[0], 5);
  EXPECT_EQ(getoutputinfo_rtd_infer(&v, ep.rr, ep.rb, ep.obs.data(), ep.sat.data(), 0, ep.iu.data(), ep.ib.data(),
                                    ep.rs.data(), nullptr, list),
            0);
}

}  // namespace
