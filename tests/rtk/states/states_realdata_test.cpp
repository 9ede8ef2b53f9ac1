// The float filter's ambiguity states on a real 5.4 km dual-frequency baseline (a geodetic
// rover on its surveyed point, a national CORS base at its published coordinate; 36 s at 1 Hz,
// GPS and Galileo, RINEX 3, tests/data/rtk_diff). Every epoch runs the reference change, the
// ambiguity and ionosphere updates and the post-update stamping a measurement update would do.
// Outside truth: between slips the double-differenced carrier phase minus geometry is the
// integer ambiguity up to millimetres, so
//  - a new ambiguity's integer (code-driven, InitAmbVar) is compared with the phase value;
//  - a forced reference change at epoch 18 must give DD(k, b) = DD(k, o) - DD(b, o) against
//    the phase values of the new reference, and the change back at epoch 19 must restore every
//    integer; no ambiguity is re-initialised on this slip-free data.
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "base/records/strategy_roles.hpp"
#include "codec/rinex/rinex_test_util.hpp"
#include "estimation/filter/dd_entries.hpp"
#include "estimation/filter/refsat.h"
#include "estimation/filter/upkeep.h"
#include "tests/replay/differencing.h"
#include "tests/replay/sets.h"
#include "rtk/states/ambiguity.h"
#include "rtk/states/atmosphere.h"
#include "rtk/states/reference_change.h"
#include "states_fixture.h"
#include "base/records/ftrinfo_roles.hpp"
#include "tests/replay/figures.h"

namespace {

using rtkdiff_replay::RawEpoch;
using rtkdiff_replay::Replay;
using rtkdiff_replay::Summary;

// Phase value (cycles) of the DD of slot k of entry i against its group's reference.
bool phase_dd(const ddobs &dd, int i, int k, double *v) {
  const int g = orbilink::filter::sys_group(dd.sd[i].sys);
  const int r = g < 0 ? -1 : dd.refidx[g];
  if (r < 0 || r == i || !(dd.ddflags[i] & (1 << k))) return false;
  const sdobs &E = dd.sd[i], &R = dd.sd[r];
  const int se = E.fslot[k], sr = R.fslot[k];
  *v = R.L[sr] - E.L[se] - (R.rho - E.rho) / E.lam[se];
  return true;
}

using Key = std::pair<int, int>;  // satellite, slot

// ambint + x of every ambiguity state, by satellite and slot.
std::map<Key, double> ambiguities(const FtrFixInfo &f) {
  std::map<Key, double> m;
  for (int e = 0; e < f.nftr; e++)
    for (int k = 0; k < 5; k++) {
      const int p = f.ix[states_test::amb_id(e, k)], d = f.ftrinfo[e].slotidx[k];
      if (p >= 0 && d >= 0) m[{f.ftrinfo[e].sat, k}] = orbilink::filter::amb_base(f.ftrinfo[e], d) + f.x[p];
    }
  return m;
}

TEST(FloatStatesRealData, Geonet3034AmbiguitiesAndReferenceChange) {
  const auto &base = cssr_pairs::kBase;
  const auto &rover = cssr_pairs::kRover;
  auto [nav, re, be, bidx] = cssr_pairs::load(cssr_pairs::excerpt("SEPT265G.21O"), cssr_pairs::excerpt("3034265G.21O"));
  ASSERT_EQ(re.size(), 36u);
  ASSERT_EQ(be.size(), 36u);
  Replay rp(nav.ephs, 2, 3);
  states_test::Filter f;
  f->opt.navsys = 0x2D;
  const double L = 5400.0;
  Summary init_err;               // new integer minus phase value (cycles)
  std::vector<double> change_err;  // |DD(k,b) - (DD(k,o) - DD(b,o))| of the phase values (cycles)
  std::map<Key, double> before_change;
  std::map<Key, double> first_init;
  std::map<Key, double> err17;  // integer minus phase value at epoch 17
  int changes = 0, reinit = 0, marked = 0, marked80 = 0, phases = 0, back_mismatch = 0;
  for (size_t t = 0; t < re.size(); ++t) {
    ASSERT_TRUE(rp.epoch(re[t], be[t], rover, base)) << t;
    ddobs dd = rp.dd();
    if (t == 18) {
      // Force Galileo onto another reference with both slots; the next epoch's set comes back.
      const int g = 3, r = dd.refidx[g];
      ASSERT_GE(r, 0);
      for (int i = 0; i < dd.n; i++)
        if (i != r && dd.sd[i].sys == 0x08 && (dd.ddflags[i] & 3) == 3) {
          chddobsrefsat(&dd, g, 0x08, i);
          break;
        }
      ASSERT_NE(dd.refidx[g], r);
    }
    const std::map<Key, double> prev = ambiguities(*f.get());
    const int refsat_before = f->refsat[3];
    ASSERT_EQ(chrefsat(f.get(), &dd), 1) << t;
    if (f->refsat[3] != refsat_before && refsat_before != 0) {
      ++changes;
      // Against the phase values of the new reference b, every integer keeps its offset from
      // the truth relative to b's: (A - ph)(k, b) = (A - ph)(k, o) - (A - ph)(b, o).
      const std::map<Key, double> now = ambiguities(*f.get());
      const int b = dd.sd[dd.refidx[3]].sat;
      for (int i = 0; i < dd.n; i++) {
        if (dd.sd[i].sys != 0x08 || t != 18) continue;
        for (int k = 0; k < 2; k++) {
          double v;
          auto it = now.find({dd.sd[i].sat, k});
          auto eb = err17.find({b, k});
          if (it == now.end() || eb == err17.end() || !phase_dd(dd, i, k, &v)) continue;
          auto ek = err17.find({dd.sd[i].sat, k});
          const double expect = (ek == err17.end() ? 0.0 : ek->second) - eb->second;
          change_err.push_back(fabs(it->second - v - expect));
        }
      }
    }
    if (t == 17) before_change = ambiguities(*f.get());
    // Slip marking of the default threshold against the old one (80, above every stored SNR).
    {
      ddobs a = dd, b = dd;
      rcycslpDF(&a);
      const uint8_t keep = orbilink::slip_snr_min();
      orbilink::slip_snr_min() = 80;
      rcycslpDF(&b);
      orbilink::slip_snr_min() = keep;
      for (int i = 0; i < dd.n; i++)
        for (int k = 0; k < 5; k++) {
          const int s = dd.sd[i].fslot[k];
          if (s < 0 || !(dd.sd[i].flags & (1 << k)) || dd.sd[i].slip[s]) continue;
          ++phases;
          marked += a.sd[i].slip[s] != 0;
          marked80 += b.sd[i].slip[s] != 0;
        }
    }
    const std::map<Key, double> pre = ambiguities(*f.get());
    ASSERT_EQ(udddamb(f.get(), &dd), 1);
    udion(L, dd.time, f.get(), &dd, nullptr, dd.rr, dd.rb);
    const std::map<Key, double> post = ambiguities(*f.get());
    for (const auto &[key, v] : post) {
      auto it = pre.find(key);
      if (it != pre.end() && it->second != v) ++reinit;
      if (first_init.count(key)) continue;
      first_init[key] = v;
      for (int i = 0; i < dd.n; i++) {
        double ph;
        if (dd.sd[i].sat == key.first && phase_dd(dd, i, key.second, &ph)) init_err.dev.push_back(v - ph);
      }
    }
    if (t == 17)
      for (const auto &[key, v] : post)
        for (int i = 0; i < dd.n; i++) {
          double ph;
          if (dd.sd[i].sat == key.first && phase_dd(dd, i, key.second, &ph)) err17[key] = v - ph;
        }
    if (t == 19) {
      const std::map<Key, double> now = ambiguities(*f.get());
      for (const auto &[key, v] : before_change) {
        auto it = now.find(key);
        if (it == now.end() || it->second != v) ++back_mismatch;
      }
    }
    UpdateFtrTimeAndFlag(dd.time, f.get());
  }
  double worst = 0.0;
  for (double v : change_err) worst = fmax(worst, v);
  printf("5.4 km GEONET 3034: %zu ambiguities, new integer minus phase value: rms %.2f cycles, p95 %.2f\n",
         first_init.size(), init_err.rms(), init_err.p95());
  printf("  reference changes %d; re-expressed ambiguities against the new reference's phase (%zu): worst %.4f cycles\n",
         changes, change_err.size(), worst);
  printf("  re-initialisations %d; slots marked by rcycslpDF: %d of %d at 30 dB-Hz, %d at 80\n", reinit, marked,
         phases, marked80);
  EXPECT_GE(first_init.size(), 12u);
  EXPECT_LT(init_err.rms(), replay_figures::bound("states.3034.init"));
  EXPECT_LT(init_err.p95(), replay_figures::bound("states.3034.init95"));
  EXPECT_EQ(changes, 2);  // forced at epoch 18, back at epoch 19
  EXPECT_GE(change_err.size(), 4u);
  EXPECT_LT(worst, replay_figures::bound("states.3034.refchange"));  // phase noise of one second
  EXPECT_EQ(back_mismatch, 0);
  EXPECT_EQ(reinit, 0);
  EXPECT_EQ(marked80, phases);  // the old default marks every slot
  EXPECT_LT(marked, phases);
}

}  // namespace
