// The adjustment's steps that pair every current entry with its datum entry find those pairs
// once per call. Against the search per system, entry and frequency written out here, the epoch
// noise figures and slip marks, and the reference switch, agree byte for byte; whole adjustment
// calls on sets whose datum entries stand in another order, or are missing, keep the outputs
// pinned before the search was shared.
#include <gtest/gtest.h>
#include <math.h>
#include <stdio.h>
#include <string.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "estimation/filter/dd_set.h"
#include "estimation/filter/refsat.h"
#include "estimation/slips/datum_slip.h"
#include "estimation/slips/datum_slip.hpp"
#include "fast/tdf/adjust_quality.h"
#include "fast/tdf/dd_equations.h"
#include "fast/tdf/entry_table.hpp"
#include "fast/tdf/tdfprocess.hpp"
#include "fast/tdf/tuning.hpp"
#include "tests/fast/tdf/tdf_synth.h"

namespace {

using namespace orbilink::tdf;

double frac_of(double y) { return fabs(floor(y + 0.5) - y); }

// The epoch noise with every pair searched anew in each step: the datum entry by satellite, the
// references and the four slots for each system, entry and frequency.
int epoch_noise_searched(ddobs *cur, const ddobs *datum) {
  enum { kMaxDres, kMaxDchg, kMaxCres, kMaxPnoise };
  if (!cur || !datum || entries(*cur) == 0) return 0;
  const int n = entries(*cur);
  const double dt = timediff(cur->time, datum->time);
  const EntryTable datum_entry(*datum);
  struct Pair {
    int i, j, ri, rj, f;
    int e, e0, q, q0;
  };
  auto pair_of = [&](int g, int i, int j, int f, Pair &p) {
    const int ri = ref_of(*cur, g), rj = ref_of(*datum, g);
    if (ri < 0 || rj < 0 || j < 0) return false;
    const sdobs &s = cur->sd[i], &s0 = datum->sd[j], &r = cur->sd[ri], &r0 = datum->sd[rj];
    p = {i, j, ri, rj, f, fidx(s, f), fidx(s0, f), fidx(r, f), fidx(r0, f)};
    return p.e >= 0 && p.e0 >= 0 && p.q >= 0 && p.q0 >= 0;
  };
  auto misclosure = [&](const Pair &p) {
    const sdobs &s = cur->sd[p.i], &s0 = datum->sd[p.j], &r = cur->sd[p.ri], &r0 = datum->sd[p.rj];
    const double dphi_s = s.lam[p.e] * s.L[p.e] - s0.lam[p.e0] * s0.L[p.e0];
    const double dphi_r = r.lam[p.q] * r.L[p.q] - r0.lam[p.q0] * r0.L[p.q0];
    return -(dphi_s - dphi_r) + ((range_term(s) - range_term(s0)) - (range_term(r) - range_term(r0)));
  };
  auto doppler_res = [&](const Pair &p) {
    const sdobs &s = cur->sd[p.i], &s0 = datum->sd[p.j], &r = cur->sd[p.ri], &r0 = datum->sd[p.rj];
    return fabs((r.Lr[p.q] - r0.Lr[p.q0]) - (s.Lr[p.e] - s0.Lr[p.e0]) +
                dt / 2.0 * ((r0.Dr[p.q0] + r.Dr[p.q]) - (s0.Dr[p.e0] + s.Dr[p.e])));
  };
  auto phase_joint = [&](const Pair &p) {
    return ((cur->ddflags[p.i] >> p.f) & 1u) && ((datum->ddflags[p.j] >> p.f) & 1u);
  };
  auto code_joint = [&](const Pair &p) {
    return ((cur->ddflags[p.i] >> (8 + p.f)) & 1u) && ((datum->ddflags[p.j] >> (8 + p.f)) & 1u);
  };
  auto no_slip = [&](const Pair &p) { return cur->sd[p.i].slip[p.e] == 0 && cur->sd[p.ri].slip[p.q] == 0; };
  auto both_valid = [&](int g) {
    const int rc = ref_of(*cur, g), rd = ref_of(*datum, g);
    return rc >= 0 && rd >= 0 && cur->sd[rc].sat == datum->sd[rd].sat;
  };
  double dsum = 0.05, msum = 0.05;
  int count = 0;
  double Wk[NVX_DD_MAXSAT][5], Kk[NVX_DD_MAXSAT][5];
  uint8_t kept[NVX_DD_MAXSAT][5] = {};
  for (int g = 0; g < kGroups; ++g) {
    if (!both_valid(g)) continue;
    for (int i = 0; i < n; ++i) {
      if (i == ref_of(*cur, g) || cur->sd[i].sys != group_sys(g)) continue;
      const int j = datum_entry(cur->sd[i].sat);
      for (int f = 0; f < 5; ++f) {
        Pair p;
        if (!pair_of(g, i, j, f, p) || !phase_joint(p) || !no_slip(p)) continue;
        ++count;
        Wk[i][f] = doppler_res(p);
        Kk[i][f] = fabs(misclosure(p)) / cur->sd[i].lam[p.e];
        kept[i][f] = 1;
        dsum += Wk[i][f];
        msum += Kk[i][f];
      }
    }
  }
  double M = 0.05, dgate = 0.75, mgate = 0.25;
  if (count >= 1) {
    M = msum / count;
    cur->mmisc = static_cast<float>(M);
    cur->mdres = static_cast<float>(dsum / count);
    dgate = 3.0 * dsum / count;
    mgate = 3.0 * M;
  }
  double mx[4];
  mx[kMaxDres] = 0.05;
  mx[kMaxDchg] = 10.0;
  mx[kMaxCres] = 0.3;
  mx[kMaxPnoise] = 0.003;
  uint8_t pok[NVX_DD_MAXSAT][5] = {}, cok[NVX_DD_MAXSAT][5] = {};
  for (int g = 0; g < kGroups; ++g) {
    if (!both_valid(g)) continue;
    for (int i = 0; i < n; ++i) {
      if (i == ref_of(*cur, g) || cur->sd[i].sys != group_sys(g)) continue;
      sdobs &s = cur->sd[i];
      const int j = datum_entry(s.sat);
      for (int f = 0; f < 5; ++f) {
        Pair p;
        if (!pair_of(g, i, j, f, p)) continue;
        const sdobs &s0 = datum->sd[p.j], &r = cur->sd[p.ri], &r0 = datum->sd[p.rj];
        if (code_joint(p)) {
          const double cres = fabs(-((s.P[p.e] - s0.P[p.e0]) - (r.P[p.q] - r0.P[p.q0])) +
                                   ((range_term(s) - range_term(s0)) - (range_term(r) - range_term(r0))));
          const double dchg = fabs(s.auxr[p.e]) - fabs(s0.auxr[p.e0]);
          s.cres[p.e] = static_cast<float>(cres);
          s.dchg[p.e] = static_cast<float>(dchg);
          if (cres > mx[kMaxCres]) mx[kMaxCres] = cres;
          if (dchg > mx[kMaxDchg]) mx[kMaxDchg] = dchg;
          cok[i][f] = 1;
        }
        if (!phase_joint(p)) continue;
        const double W = kept[i][f] ? Wk[i][f] : doppler_res(p);
        const double K = kept[i][f] ? Kk[i][f] : fabs(misclosure(p)) / s.lam[p.e];
        const double X = frac_of(K);
        if (no_slip(p)) {
          pok[i][f] = 1;
          if (K > mgate && (K > 0.25 + 0.75 * cur->tdf.rate.resrate || (K > 0.15 && W > 1.5 && W > dgate))) {
            s.slip[p.e] = 1;
            s.sliptime[p.e] = cur->time;
          }
        }
        double pn = s.lam[p.e] * (M > X ? M : X);
        if (pn < 0.003) pn = 0.003;
        s.pnoise[p.e] = static_cast<float>(pn);
        s.dres[p.e] = static_cast<float>(W);
        if (W > mx[kMaxDres]) mx[kMaxDres] = W;
        if (pn > mx[kMaxPnoise]) mx[kMaxPnoise] = pn;
      }
    }
  }
  for (int g = 0; g < kGroups; ++g) {
    const int rc = ref_of(*cur, g);
    const bool both = both_valid(g);
    if (rc < 0 || (!both && ref_of(*datum, g) >= 0)) continue;
    for (int i = 0; i < n; ++i) {
      if (i == rc || cur->sd[i].sys != group_sys(g)) continue;
      static const uint8_t kNone[5] = {0, 0, 0, 0, 0};
      if (both) fillEpochNoise_dd(&cur->sd[i], pok[i], cok[i], mx);
      else fillEpochNoise_dd(&cur->sd[i], kNone, kNone, mx);
    }
  }
  return 1;
}

// The datum's entries in reverse order, its references and masks following them.
void reverse_entries(ddobs &d) {
  const int n = d.n;
  for (int a = 0, b = n - 1; a < b; ++a, --b) {
    std::swap(d.sd[a], d.sd[b]);
    std::swap(d.ddflags[a], d.ddflags[b]);
    std::swap(d.ddgf[a], d.ddgf[b]);
    std::swap(d.ddif[a], d.ddif[b]);
    std::swap(d.ddmw[a], d.ddmw[b]);
    std::swap(d.ddnw[a], d.ddnw[b]);
  }
  for (int g = 0; g < 4; ++g)
    if (d.refidx[g] >= 0) d.refidx[g] = n - 1 - d.refidx[g];
}

// The first entry of system sys in d other than its reference.
int other_of(const ddobs &d, int sys) {
  for (int i = 0; i < d.n; ++i)
    if (d.sd[i].sys == sys && i != orbilink::filter::ref_of(d, orbilink::filter::sys_group(sys))) return i;
  return -1;
}

struct Case {
  const char *name;
  uint32_t seed;
  double dt;
  std::function<void(tdf_synth::Pair &)> edit;
};

// Sets that take each branch: slips at entries and at a reference, misclosures that raise slip
// marks, a datum without some satellites or in reverse order, a system whose reference the sets
// do not share or which the datum lacks, joint phase or code bits missing, a reference without
// the second frequency, and two frequencies of one entry stored in one slot (a slip mark raised
// on the first is seen by the second).
const Case kCases[] = {
    {"as formed", 1, 1.0, [](tdf_synth::Pair &) {}},
    {"long interval", 2, 30.0, [](tdf_synth::Pair &) {}},
    {"slips at entries and a GPS reference", 3, 1.0,
     [](tdf_synth::Pair &p) {
       for (int i = 1; i < p.cur->n; i += 4) p.cur->sd[i].slip[i % 2] = 1;
       p.cur->sd[orbilink::filter::ref_of(*p.cur, 0)].slip[1] = 1;
     }},
    {"misclosures raising slip marks", 4, 1.0,
     [](tdf_synth::Pair &p) {
       for (int i = 0; i < p.cur->n; i += 3) p.cur->sd[i].L[i % 2] += 0.45;
     }},
    {"datum without three satellites", 5, 1.0,
     [](tdf_synth::Pair &p) {
       for (int i = 2; i < p.datum->n && i < 9; i += 3)
         if (i != orbilink::filter::ref_of(*p.datum, orbilink::filter::sys_group(p.datum->sd[i].sys)))
           p.datum->sd[i].sat = static_cast<int16_t>(200 + i);
     }},
    {"datum in reverse order", 6, 1.0,
     [](tdf_synth::Pair &p) {
       for (int i = 0; i < p.cur->n; i += 5) p.cur->sd[i].L[0] += 0.4;
       reverse_entries(*p.datum);
     }},
    {"GPS reference not shared", 7, 1.0,
     [](tdf_synth::Pair &p) {
       const int k = other_of(*p.datum, NVX_SYS_GPS);
       chddobsrefsat(p.datum.get(), 0, NVX_SYS_GPS, k);
     }},
    {"datum without a Galileo reference", 8, 1.0, [](tdf_synth::Pair &p) { p.datum->refidx[3] = -1; }},
    {"joint phase and code bits missing", 9, 1.0,
     [](tdf_synth::Pair &p) {
       for (int i = 0; i < p.cur->n; i += 2) p.cur->ddflags[i] = static_cast<uint16_t>(p.cur->ddflags[i] & ~0x0001u);
       for (int i = 1; i < p.datum->n; i += 3)
         p.datum->ddflags[i] = static_cast<uint16_t>(p.datum->ddflags[i] & ~0x0200u);
     }},
    {"reference without the second frequency", 10, 1.0,
     [](tdf_synth::Pair &p) { p.cur->sd[orbilink::filter::ref_of(*p.cur, 0)].fslot[1] = -1; }},
    {"two frequencies in one slot", 11, 1.0,
     [](tdf_synth::Pair &p) {
       for (const int sys : {NVX_SYS_GPS, NVX_SYS_GAL}) {
         const int i = other_of(*p.cur, sys);
         p.cur->sd[i].fslot[1] = 0;
         p.cur->sd[i].L[0] += 0.45;
         for (int j = 0; j < p.datum->n; ++j)
           if (p.datum->sd[j].sat == p.cur->sd[i].sat) p.datum->sd[j].fslot[1] = 0;
       }
     }},
};

TEST(TdfPairSearch, EpochNoiseEqualsThePerPairSearch) {
  // The sets stand where the adjustment leaves them: at the rover's displacement (none here).
  const double move[3] = {0.0, 0.0, 0.0};
  int marked = 0, figures = 0;
  for (const Case &c : kCases) {
    tdf_synth::Pair p(move, c.dt, c.seed, 0.0015, 24);
    c.edit(p);
    // The epoch noise reads the adjustment's residual rate (a gate of the slip marks).
    p.cur->tdf.rate.resrate = 0.1f;
    std::unique_ptr<ddobs> before(new ddobs), want(new ddobs);
    memcpy(before.get(), p.cur.get(), sizeof(ddobs));
    memcpy(want.get(), p.cur.get(), sizeof(ddobs));
    const int want_ret = epoch_noise_searched(want.get(), p.datum.get());
    const int got_ret = getEpochNoise_dd(p.cur.get(), p.datum.get());
    EXPECT_EQ(got_ret, want_ret) << c.name;
    EXPECT_EQ(memcmp(p.cur.get(), want.get(), sizeof(ddobs)), 0) << c.name;
    for (int i = 0; i < want->n; ++i)
      for (int k = 0; k < 2; ++k) {
        marked += want->sd[i].slip[k] && !before->sd[i].slip[k];
        figures += want->sd[i].pnoise[k] != before->sd[i].pnoise[k];
      }
  }
  // The cases raise slip marks and give figures, not only leave the sets as they were.
  EXPECT_GT(marked, 0);
  EXPECT_GT(figures, 0);
}

// The epoch noise on every set of the table with the two stored slots of some current entries
// and of other datum entries exchanged (so that a satellite, its reference and their datum
// entries keep a frequency in different slots) gives, once the current entries' slots are
// exchanged back, the same bytes as on the sets as formed.
TEST(TdfPairSearch, EpochNoiseDoesNotDependOnTheSlotsHoldingTheFrequencies) {
  const double move[3] = {0.0, 0.0, 0.0};
  int moved = 0;
  for (const Case &c : kCases) {
    tdf_synth::Pair p(move, c.dt, c.seed, 0.0015, 24), q(move, c.dt, c.seed, 0.0015, 24);
    c.edit(p);
    c.edit(q);
    p.cur->tdf.rate.resrate = q.cur->tdf.rate.resrate = 0.1f;
    std::vector<int> swapped;
    for (int i = 0; i < q.cur->n; ++i)
      if (q.cur->sd[i].sat % 2 == 1) {
        tdf_synth::swap_first_slots(q.cur->sd[i]);
        swapped.push_back(i);
      }
    for (int i = 0; i < q.datum->n; ++i)
      if (q.datum->sd[i].sat % 4 == 1) tdf_synth::swap_first_slots(q.datum->sd[i]);
    std::unique_ptr<ddobs> before(new ddobs);
    memcpy(before.get(), p.cur.get(), sizeof(ddobs));
    const int rp = getEpochNoise_dd(p.cur.get(), p.datum.get());
    const int rq = getEpochNoise_dd(q.cur.get(), q.datum.get());
    for (const int i : swapped) tdf_synth::swap_first_slots(q.cur->sd[i]);
    EXPECT_EQ(rq, rp) << c.name;
    EXPECT_EQ(memcmp(q.cur.get(), p.cur.get(), sizeof(ddobs)), 0) << c.name;
    moved += memcmp(before.get(), p.cur.get(), sizeof(ddobs)) != 0;
  }
  EXPECT_EQ(moved, static_cast<int>(sizeof kCases / sizeof kCases[0]));
}

// The reference switch with each system's counts and scores made in its own pass over the set.
int ref_switch_per_system(ddobs *cur, const ddobs *datum) {
  const int n = entries(*cur);
  const EntryTable datum_entry(*datum);
  int switched = 0;
  for (int g = 0; g < kGroups; ++g) {
    const int sys = group_sys(g);
    const int ref = ref_of(*cur, g);
    if (ref < 0) continue;
    int score[NVX_DD_MAXSAT] = {0};
    int with_bit[5] = {0, 0, 0, 0, 0};
    for (int j = 0; j < n; ++j)
      if (cur->sd[j].sys == sys)
        for (int f = 0; f < 5; ++f) with_bit[f] += phase_bit(cur->sd[j], f) ? 1 : 0;
    int best = -1;
    for (int i = 0; i < n; ++i) {
      const sdobs &c = cur->sd[i];
      if (c.sys != sys || datum_entry(c.sat) < 0) continue;
      for (int f = 0; f < 5; ++f) {
        const int k = fidx(c, f);
        if (k < 0 || !phase_bit(c, f) || c.slip[k]) continue;
        score[i] += with_bit[f] - 1;
      }
      if (best < 0 || score[i] > score[best] || (score[i] == score[best] && c.elr > cur->sd[best].elr)) best = i;
    }
    if (best < 0 || best == ref) continue;
    const int gain = score[best] - score[ref];
    const double ratio = score[ref] < 1 ? 1.0 : static_cast<double>(gain) / score[ref];
    if (gain >= 3 && ratio > 0.3) switched |= chddobsrefsat(cur, g, sys, best);
  }
  return switched ? 1 : 0;
}

// On every set of the table, with phase bits and slips taken away at random, as it is, with the
// GPS reference pointing at a Galileo entry (a reference of another system scores nothing for
// GPS) and with the GPS reference missing from the datum.
TEST(TdfPairSearch, ReferenceSwitchEqualsThePerSystemSearch) {
  const double move[3] = {0.0, 0.0, 0.0};
  int switched = 0, runs = 0;
  for (const Case &c : kCases) {
    for (int variant = 0; variant < 3; ++variant) {
      tdf_synth::Pair p(move, c.dt, c.seed, 0.0015, 24);
      c.edit(p);
      ddobs &d = *p.cur;
      tdf_synth::Noise rnd{c.seed * 7919u + static_cast<uint32_t>(variant)};
      for (int i = 0; i < d.n; ++i)
        for (int f = 0; f < 2; ++f) {
          if (rnd(1.0) > 0.4) d.sd[i].flags = static_cast<uint16_t>(d.sd[i].flags & ~(1u << f));
          if (rnd(1.0) > 0.7) d.sd[i].slip[f] = 1;
        }
      if (variant == 1) d.refidx[0] = other_of(d, NVX_SYS_GAL);
      if (variant == 2) {
        const int r = ref_of(d, 0);
        for (int j = 0; j < p.datum->n; ++j)
          if (r >= 0 && p.datum->sd[j].sat == d.sd[r].sat) p.datum->sd[j].sat = 250;
      }
      std::unique_ptr<ddobs> want(new ddobs);
      memcpy(want.get(), &d, sizeof(ddobs));
      const int want_ret = ref_switch_per_system(want.get(), p.datum.get());
      EXPECT_EQ(selrefsat_adv(&d, p.datum.get()), want_ret) << c.name << ", variant " << variant;
      EXPECT_EQ(memcmp(&d, want.get(), sizeof(ddobs)), 0) << c.name << ", variant " << variant;
      switched += want_ret;
      ++runs;
    }
  }
  // Some references are switched and others kept.
  EXPECT_GT(switched, 0);
  EXPECT_LT(switched, runs);
}

// Each row carries the slip marks and lock counts of its own satellite and of its reference from
// the status list (the set's own slip mark or'ed in), in the ladder and in the check mode: every
// satellite of the list is given its own lock counts and slip marks here, so that a row reading
// another satellite's entry shows.
TEST(TdfPairSearch, RowsCarryTheStatusOfTheirOwnSatellites) {
  const double zero[3] = {0.0, 0.0, 0.0};
  int rows = 0;
  for (const uint16_t mode : {uint16_t{TDF_MODE_LADDER}, uint16_t{TDF_MARK_CHECK}}) {
    tdf_synth::Pair p(zero, 1.0, 1, 0.0, 24);
    Ssatlist &l = p.status.l;
    for (int k = 0; k < l.n; ++k) {
      ssat &e = l.ssat[k];
      for (int f = 0; f < 2; ++f) {
        e.phasecnt[f] = 3 + (e.sat * 7 + f * 5) % 400;  // 255 and more are held at 255
        e.slip_sd[f] = static_cast<uint8_t>((e.sat + f) % 3 == 0);
      }
    }
    tdf_cmnsolve_element el{};
    ASSERT_EQ(init_tdf_cmnsolve_element(&el, 60, 40, 4, 3), 1);
    uint16_t mask = 0;
    ASSERT_EQ(selmixrefsat_dd(p.cur.get(), p.datum.get(), &el.ref, 0, mode, &mask), 1);
    if (mode != TDF_MODE_LADDER) mask = mode;
    diff_opt o{};
    get_diff_opt(1, 0, &o, nullptr);
    const double x[3] = {0.0, 0.0, 0.0};
    ASSERT_EQ(formeq_cmn_dd(&o, &l, p.cur.get(), p.datum.get(), &el.ref, &el.eq, mask, mode == TDF_MODE_LADDER, 0,
                            mode != TDF_MODE_LADDER, 0, x, nullptr, 0),
              1);
    auto status = [&](int sat) { return &l.ssat[l.satidx[sat - 1]]; };
    auto slot_slip = [&](int sat, int f) {
      for (int i = 0; i < p.cur->n; ++i)
        if (p.cur->sd[i].sat == sat) return static_cast<int>(p.cur->sd[i].slip[fidx(p.cur->sd[i], f)]);
      return -1;
    };
    for (int i = 0; i < el.eq.n; ++i) {
      const eqcmn_info &q = el.eq.info[i];
      const ssat *s = status(q.sat), *r = status(q.satref);
      const int ls = s->phasecnt[q.f] > 255 ? 255 : s->phasecnt[q.f];
      const int lr = r->phasecnt[q.fref] > 255 ? 255 : r->phasecnt[q.fref];
      EXPECT_EQ(q.lock, ls) << mode << " row " << i;
      EXPECT_EQ(q.lockref, lr) << mode << " row " << i;
      EXPECT_EQ(q.slip, slot_slip(q.sat, q.f) | s->slip_sd[q.f]) << mode << " row " << i;
      EXPECT_EQ(q.slipref, slot_slip(q.satref, q.fref) | r->slip_sd[q.fref]) << mode << " row " << i;
      ++rows;
    }
    end_tdf_cmnsolve_element(&el);
  }
  EXPECT_GT(rows, 20);
}

// FNV-1a of bytes.
void fold(uint64_t &h, const void *p, size_t n) {
  const unsigned char *b = static_cast<const unsigned char *>(p);
  for (size_t i = 0; i < n; ++i) h = (h ^ b[i]) * 1099511628211ull;
}

// The adjustment counts the phase double differences once, before its slip tests and
// reference switches: those steps (as the adjustment runs them, on every set of the table, with
// whole-cycle jumps in the geometry-free values so that the tests mark slips) must leave every
// entry's validity bits and the count as they were, while they do mark slips or move references.
// A geometry-free value of the first two frequencies at both epochs of every entry, jumping at
// every third current entry.
void give_gf_jumps(tdf_synth::Pair &p) {
  for (ddobs *w : {p.datum.get(), p.cur.get()})
    for (int i = 0; i < w->n; ++i) {
      sdobs &e = w->sd[i];
      e.nwslot[0] = 0;
      e.gfflags = static_cast<uint8_t>(e.gfflags | 1u);
      e.GF[0] = 0.01 * e.sat;
      e.ddgf = static_cast<uint8_t>(e.ddgf | 1u);
      w->ddgf[i] = e.ddgf;
    }
  for (int i = 0; i < p.cur->n; i += 3) p.cur->sd[i].GF[0] += 0.3;
}

TEST(TdfPairSearch, SlipAndReferenceStepsKeepTheValidityBits) {
  const double move[3] = {0.0, 0.0, 0.0};
  int changed = 0;
  for (const Case &c : kCases) {
    tdf_synth::Pair p(move, c.dt, c.seed, 0.0015, 24);
    c.edit(p);
    ddobs &d = *p.cur;
    // A geometry-free value of the first two frequencies at both epochs, jumping at every third
    // current entry, and slips recorded between the epochs for every fourth satellite.
    give_gf_jumps(p);
    for (int i = 1; i < d.n; i += 4)
      if (ssat *st = ssat_of(&p.status.l, d.sd[i].sat)) st->sliptime_sd[0] = timeadd(p.datum->time, c.dt / 2.0);
    std::unique_ptr<ddobs> before(new ddobs);
    memcpy(before.get(), &d, sizeof(ddobs));
    const int count = getnv_max_dd(&d, 1);
    int dj[NVX_DD_MAXSAT];
    match_datum(d, *p.datum, dj);
    detectsdcycslip(&p.status.l, &d, p.datum.get(), sd_slip_thres());
    select_ref_adv(&d, p.datum.get(), dj);
    unifyrefsat2to1(&d, p.datum.get(), &p.status.l, 0, 1);
    detectddcycslip(&p.status.l, &d, p.datum.get(), dd_slip_thres());
    ASSERT_EQ(d.n, before->n) << c.name;
    for (int i = 0; i < d.n; ++i) EXPECT_EQ(d.sd[i].flags, before->sd[i].flags) << c.name << ", entry " << i;
    EXPECT_EQ(getnv_max_dd(&d, 1), count) << c.name;
    changed += memcmp(&d, before.get(), sizeof(ddobs)) != 0;
  }
  EXPECT_EQ(changed, static_cast<int>(sizeof kCases / sizeof kCases[0]));
}

// Entry i of d appended at the end, with its masks.
void append_copy(ddobs &d, int i) {
  const int n = d.n;
  d.sd[n] = d.sd[i];
  d.ddflags[n] = d.ddflags[i];
  d.ddgf[n] = d.ddgf[i];
  d.ddif[n] = d.ddif[i];
  d.ddmw[n] = d.ddmw[i];
  d.ddnw[n] = d.ddnw[i];
  d.n = n + 1;
}

// The two slip tests of one adjustment call, sharing the satellite match and the recorded slip
// times' sides, leave both sets and return values as the two tests do each on its own search. On
// every case, with slip times strictly between the epochs, on either epoch and outside them on
// every slot, slip marks to clear, a jump of the GPS reference, and sets in which a satellite's
// first datum entry is not its datum entry for the double-difference test: the group's reference
// itself (the satellite twice in both sets) or an entry of another system.
TEST(TdfPairSearch, SharedSlipTestsEqualTheirOwnSearches) {
  const double move[3] = {0.0, 0.0, 0.0};
  struct Layout {
    const char *name;
    std::function<void(tdf_synth::Pair &)> edit;
  };
  const Layout layouts[] = {
      {"as given", [](tdf_synth::Pair &) {}},
      // The later datum copies jump: only the double-difference test's own entry sees it.
      {"the GPS reference twice in both sets",
       [](tdf_synth::Pair &p) {
         append_copy(*p.cur, orbilink::filter::ref_of(*p.cur, 0));
         append_copy(*p.datum, orbilink::filter::ref_of(*p.datum, 0));
         p.datum->sd[p.datum->n - 1].GF[0] += 0.3;
       }},
      {"a GPS satellite first under Galileo in the datum",
       [](tdf_synth::Pair &p) {
         const int k = other_of(*p.datum, NVX_SYS_GPS);
         append_copy(*p.datum, k);
         p.datum->sd[k].sys = NVX_SYS_GAL;
         p.datum->sd[p.datum->n - 1].GF[0] += 0.3;
       }},
  };
  int changed = 0, runs = 0;
  for (const Case &c : kCases)
    for (const Layout &l : layouts) {
      tdf_synth::Pair p(move, c.dt, c.seed, 0.0015, 24);
      c.edit(p);
      give_gf_jumps(p);
      l.edit(p);
      // The current GPS reference jumps too: the double-difference test marks its group.
      p.cur->sd[orbilink::filter::ref_of(*p.cur, 0)].GF[0] += 0.3;
      const nvxlib_time t0 = p.datum->time, t1 = p.cur->time;
      const nvxlib_time at[5] = {timeadd(t0, c.dt / 2.0), timeadd(t0, -5.0), t0, t1, timeadd(t1, 3.0)};
      for (int i = 0; i < p.cur->n; ++i) {
        if (ssat *st = ssat_of(&p.status.l, p.cur->sd[i].sat))
          for (int k = 0; k < NVX_SSAT_NFREQ; ++k) st->sliptime_sd[k] = at[(i + 2 * k) % 5];
        if (i % 3 == 1) p.cur->sd[i].slip[i % 2] = 1;
      }
      const std::string name = std::string(c.name) + ", " + l.name;
      std::unique_ptr<ddobs> cur(new ddobs), datum(new ddobs), before(new ddobs);
      memcpy(cur.get(), p.cur.get(), sizeof(ddobs));
      memcpy(datum.get(), p.datum.get(), sizeof(ddobs));
      memcpy(before.get(), p.cur.get(), sizeof(ddobs));
      int dj[NVX_DD_MAXSAT];
      // Each test with its own search.
      match_datum(*cur, *datum, dj);
      const int own_sd = detectsdcycslip(&p.status.l, cur.get(), datum.get(), sd_slip_thres());
      select_ref_adv(cur.get(), datum.get(), dj);
      unifyrefsat2to1(cur.get(), datum.get(), &p.status.l, 0, 1);
      const int own_dd = detectddcycslip(&p.status.l, cur.get(), datum.get(), dd_slip_thres());
      // The two sharing.
      match_datum(*p.cur, *p.datum, dj);
      orbilink::slips::DatumSlipShare share;
      share.start(dj, p.cur->n);
      const int sh_sd = orbilink::slips::detect_sd_slips(&p.status.l, p.cur.get(), p.datum.get(), sd_slip_thres(), &share);
      select_ref_adv(p.cur.get(), p.datum.get(), dj);
      unifyrefsat2to1(p.cur.get(), p.datum.get(), &p.status.l, 0, 1);
      const int sh_dd = orbilink::slips::detect_dd_slips(&p.status.l, p.cur.get(), p.datum.get(), dd_slip_thres(), &share);
      EXPECT_EQ(sh_sd, own_sd) << name;
      EXPECT_EQ(sh_dd, own_dd) << name;
      EXPECT_EQ(memcmp(p.cur.get(), cur.get(), sizeof(ddobs)), 0) << name;
      EXPECT_EQ(memcmp(p.datum.get(), datum.get(), sizeof(ddobs)), 0) << name;
      changed += memcmp(cur.get(), before.get(), sizeof(ddobs)) != 0;
      ++runs;
    }
  // Every run marks or clears.
  EXPECT_EQ(changed, runs);
}

// Whole adjustment calls on the same sets: every output byte of both sets and the return value,
// folded case by case in the table's order (robust iterations and kept references included).
// The figure was taken before the pairing was shared between the steps; re-taken when the
// single differences gained their per-slot residual field (the adjustment leaves it 0: without
// the field the sets fold to the earlier figure 0xe8e8b9ea33b2619f, 22 accepted either way).
TEST(TdfPairSearch, AdjustmentOutputsStayPinned) {
#if defined(__FP_FAST_FMA)
  GTEST_SKIP() << "figure pinned on a target without fused multiply-adds";
#endif
  const double move[3] = {0.8, -1.3, 0.4};
  uint64_t h = 1469598103934665603ull;
  int accepted = 0;
  for (const Case &c : kCases) {
    for (const uint8_t refkeep : {uint8_t{0}, uint8_t{2}}) {
      tdf_synth::Pair p(move, c.dt, c.seed, 0.0015, 24);
      c.edit(p);
      const int ret = tdfprocess_in(nullptr, &p.status.l, nullptr, 0, p.datum.get(), p.cur.get(), 10, refkeep, 0);
      accepted += ret;
      fold(h, &ret, sizeof ret);
      fold(h, p.cur.get(), sizeof(ddobs));
      fold(h, p.datum.get(), sizeof(ddobs));
    }
  }
  printf("adjustment outputs %016llx (%d accepted)\n", static_cast<unsigned long long>(h), accepted);
  EXPECT_GE(accepted, 8);
  EXPECT_EQ(h, 0x5aff7ff9bef9ec9full);
}

}  // namespace
