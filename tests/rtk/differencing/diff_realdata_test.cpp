// Single and double differences of a real 5.4 km baseline (a geodetic rover on its surveyed
// point, a national CORS base at its published coordinate, 36 s at 1 Hz, GPS and Galileo on
// three frequencies each): double-differenced code minus geometry is noise and multipath at the
// decimetre level, and double-differenced carrier phase minus geometry stays constant per
// satellite pair and frequency (the integer ambiguity) up to a few millimetres; the wide-lane and
// ionosphere-free combinations likewise. The printed statistics are the figures of the run.
#include <gtest/gtest.h>
#include <math.h>
#include <stdio.h>

#include <algorithm>
#include <map>
#include <string>
#include <tuple>
#include <vector>

#include "base/records/convert.h"
#include "base/records/obs.h"
#include "base/records/rtktc_opt.h"
#include "base/records/ssat_list.h"
#include "base/records/strategy.h"
#include "codec/rinex/rinex_test_util.hpp"
#include "orbit/processor/orbit_processor.h"
#include "orbit/satpos/satpos.h"
#include "rtk/differencing/common_sats.h"
#include "rtk/differencing/double_diff.h"
#include "rtk/differencing/single_diff.h"

namespace {

constexpr double kBase[3] = {-3959400.631, 3385704.533, 3667523.111};
constexpr double kRover[3] = {-3961953.019, 3381199.022, 3668915.417};

std::string data(const std::string &name) { return std::string(ORBILINK_TEST_DATA_DIR) + "/rtk_diff/" + name; }

struct Series {
  std::vector<double> v;
  void add(double x) { v.push_back(x); }
};

struct Summary {
  std::vector<double> dev;  // deviations from each series' mean
  void take(const Series &s) {
    if (s.v.size() < 5) return;
    double m = 0;
    for (double x : s.v) m += x;
    m /= s.v.size();
    for (double x : s.v) dev.push_back(x - m);
  }
  double rms() const {
    double s = 0;
    for (double x : dev) s += x * x;
    return dev.empty() ? 0 : sqrt(s / dev.size());
  }
  double p95() const {
    std::vector<double> a;
    for (double x : dev) a.push_back(fabs(x));
    std::sort(a.begin(), a.end());
    return a.empty() ? 0 : a[static_cast<size_t>(0.95 * (a.size() - 1))];
  }
};

struct RawEpoch {
  mqcodec_time time{};
  std::vector<gnss_obs_per_sat> sats;
  std::vector<std::vector<gnss_obs_per_sig>> sigs;
  nvxlib_gnss_obs view() {
    for (size_t i = 0; i < sats.size(); ++i) sats[i].sig = sigs[i].data();
    nvxlib_gnss_obs e{};
    e.time = time;
    e.nsat = static_cast<uint16_t>(sats.size());
    e.sat = sats.data();
    return e;
  }
};

std::vector<RawEpoch> epochs_of(const rinex_test::Result &r) {
  std::vector<RawEpoch> out;
  for (const rinex_test::Epoch &e : r.epochs) {
    RawEpoch x;
    x.time = e.time;
    for (const rinex_test::Sat &s : e.sats) {
      x.sats.push_back(s.head);
      x.sigs.emplace_back(s.sig, s.sig + MQCODEC_OBS_NSIG);
    }
    out.push_back(x);
  }
  return out;
}

void add_entry(Ssatlist &l, int sat) {
  if (l.satidx[sat - 1] >= 0 || l.n >= l.nmax) return;
  ssat &e = l.ssat[l.n];
  memset(&e, 0, sizeof e);
  e.sat = static_cast<uint8_t>(sat);
  e.sys = static_cast<uint8_t>(satsys(sat, nullptr));
  l.satidx[sat - 1] = l.n++;
}

TEST(DifferencingRealData, Geonet3034BaselineOnTheSurveyedPoint) {
  const rinex_test::Result nav = rinex_test::decode_path(data("SEPT2650.21P"));
  const rinex_test::Result rov = rinex_test::decode_path(data("SEPT265G.21O"));
  const rinex_test::Result bas = rinex_test::decode_path(data("3034265G.21O"));
  ASSERT_GT(nav.ephs.size(), 50u);
  std::vector<RawEpoch> re = epochs_of(rov), be = epochs_of(bas);
  ASSERT_EQ(re.size(), 36u);
  ASSERT_EQ(be.size(), 36u);

  SetVKTGnssUltimateStrategy();
  nvxlib_orbit_processor *p = nvxlib_create_orbit_processor();
  nvxlib_rtktc_opt copt{};
  nvxlib_init_rtktc_opt_default(&copt);
  copt.navsys = NVX_SYS_ALL;
  copt.opt68 = 0;  // broadcast model
  copt.opt97 = 0;  // list store
  nvxlib_orbit_setopt(p, &copt, 0);
  for (const mqcodec_eph &e : nav.ephs) nvxlib_orbit_addeph(p, &e);
  nvxlib_orbit_getopt(p, &copt);
  copt.navsys = NVX_SYS_ALL;

  prcopt opt{};
  initial_opt_default(&opt);
  opt.mode = 2;
  opt.nfreq = 3;
  opt.elmask = 10.0 * M_PI / 180.0;
  Ssatlist ssats{};
  ASSERT_EQ(InitSsatlist(&ssats, 120), 1);
  orbsol os{};
  nvxlib_malloc_orbsol(&os, 160);
  obs list{}, rlist{}, blist{};
  nvxlib_malloc_obs(&list, 160);
  nvxlib_malloc_obs(&rlist, 80);
  nvxlib_malloc_obs(&blist, 80);
  static ddobs dd;
  std::vector<sdobs> sd(NVX_SD_MAXREC);
  sdhdr hdr{};
  int32_t refsatno[4] = {0, 0, 0, 0};

  // Keys: (satellite, reference, frequency or combination tag).
  std::map<std::tuple<int, int, int>, Series> phase;
  Summary code[3], sdcode;
  int epochs = 0, entries = 0;
  for (size_t k = 0; k < re.size(); ++k) {
    // Rover and base epochs convert into lists of their own (a list keeps one record per
    // satellite), then join into one array, rover first.
    rlist.n = blist.n = 0;
    nvxlib_gnss_obs r = re[k].view(), b = be[k].view();
    ASSERT_EQ(nvxlib_convert_obs(&copt, &r, &rlist, 1), 0);
    ASSERT_EQ(nvxlib_convert_obs(&copt, &b, &blist, 2), 0);
    const int nr = rlist.n, nb = blist.n;
    auto by_sat = [](const obsd &x, const obsd &y) { return x.sat < y.sat; };
    std::sort(rlist.data, rlist.data + nr, by_sat);
    std::sort(blist.data, blist.data + nb, by_sat);
    std::copy(rlist.data, rlist.data + nr, list.data);
    std::copy(blist.data, blist.data + nb, list.data + nr);
    list.n = nr + nb;
    for (int i = 0; i < list.n; ++i) add_entry(ssats, list.data[i].sat);
    for (int i = 0; i < ssats.n; ++i)
      for (int f = 0; f < 5; ++f) {
        ssats.ssat[i].phasecnt[f] = static_cast<int32_t>(k + 1);
        ssats.ssat[i].lock_ftr[f] = static_cast<uint8_t>(k + 1);
      }
    nvxlib_orbit_set_selephtime(p, list.data[0].time);
    ASSERT_EQ(nvxlib_orbit_satpos(p, &list, &os, 0), 0);
    int sat[NVX_MAXSAT], iu[NVX_MAXSAT], ib[NVX_MAXSAT];
    const int n = selsat_ee(&ssats, list.data, nr, nb, &opt, sat, iu, ib, nvxlib_get_nav(p));
    ASSERT_GE(n, 8);
    recordsnr(&ssats, list.data, list.n);
    sdopt_view sv{&opt, &ssats, kBase, nullptr, 0};
    ASSERT_EQ(formsdobs(&sv, kRover, list.data, sat, n, iu, ib, nvxlib_get_nav(p), os.rs, os.dts, os.svh, &hdr,
                        sd.data(), nullptr),
              1);
    // Single-difference code minus the modelled range: the receiver clock difference plus
    // noise; its spread around the epoch median shows the geometry right.
    std::vector<double> sdres;
    for (int i = 0; i < hdr.n; ++i)
      if (sd[i].sys == NVX_SYS_GPS && (sd[i].flags & (1 << 8))) sdres.push_back(sd[i].P[sd[i].fslot[0]] - sd[i].rho);
    std::sort(sdres.begin(), sdres.end());
    for (double x : sdres) sdcode.dev.push_back(x - sdres[sdres.size() / 2]);

    ddopt_view dv{&opt, &ssats, nullptr, 0, refsatno, nullptr, 0.0, 0};
    ASSERT_EQ(formddobs(&dv, &dd, &hdr, sd.data(), nullptr), 1);
    memcpy(refsatno, dd.refsatno, sizeof refsatno);
    ++epochs;
    for (int g = 0; g < 4; ++g) {
      const int ri = dd.refidx[g];
      if (ri < 0) continue;
      const sdobs &R = dd.sd[ri];
      for (int i = 0; i < dd.n; ++i) {
        if (i == ri || dd.sd[i].sys != R.sys) continue;
        const sdobs &E = dd.sd[i];
        const double geo = E.rho - R.rho;
        ++entries;
        for (int f = 0; f < 3; ++f) {
          const int se = E.fslot[f], sr = R.fslot[f];
          if (dd.ddflags[i] & (1 << f))
            phase[{E.sat, R.sat, f}].add(E.lam[se] * E.L[se] - R.lam[sr] * R.L[sr] - geo);
          if (dd.ddflags[i] & (1 << (8 + f))) code[f].dev.push_back(E.P[se] - R.P[sr] - geo);
        }
        if (dd.ddnw[i] & 1) {  // wide lane (0, 1)
          const int se = E.nwslot[0], sr = R.nwslot[0];
          phase[{E.sat, R.sat, 10}].add(E.lamnw[se] * E.Lnw[se] - R.lamnw[sr] * R.Lnw[sr] - geo);
        }
        if (dd.ddif[i] & 1) {  // ionosphere-free (0, 1)
          const int se = E.ifslot[0], sr = R.ifslot[0];
          phase[{E.sat, R.sat, 20}].add(E.lamif[se] * E.Lif[se] - R.lamif[sr] * R.Lif[sr] - geo);
        }
      }
    }
  }
  ASSERT_EQ(epochs, 36);
  EXPECT_GE(entries, 36 * 8);

  Summary ph[3], wl, lif;
  for (auto &[key, s] : phase) {
    const int tag = std::get<2>(key);
    if (tag < 3) ph[tag].take(s);
    else if (tag == 10) wl.take(s);
    else lif.take(s);
  }
  auto rms_of = [](const std::vector<double> &a) {
    double s = 0;
    for (double x : a) s += x * x;
    return a.empty() ? 0 : sqrt(s / a.size());
  };
  printf("SD code (GPS L1, around the epoch median): rms %.3f m, n %zu\n", rms_of(sdcode.dev), sdcode.dev.size());
  for (int f = 0; f < 3; ++f)
    printf("DD code f%d minus geometry:  rms %.3f m  (n %zu)\n", f, rms_of(code[f].dev), code[f].dev.size());
  for (int f = 0; f < 3; ++f)
    printf("DD phase f%d minus geometry, about its pair mean: rms %.4f m p95 %.4f m (n %zu)\n", f, ph[f].rms(),
           ph[f].p95(), ph[f].dev.size());
  printf("DD wide lane (0,1): rms %.4f m p95 %.4f m (n %zu)\n", wl.rms(), wl.p95(), wl.dev.size());
  printf("DD ionosphere-free (0,1): rms %.4f m p95 %.4f m (n %zu)\n", lif.rms(), lif.p95(), lif.dev.size());

  for (int f = 0; f < 2; ++f) {
    EXPECT_GT(code[f].dev.size(), 200u);
    EXPECT_LT(rms_of(code[f].dev), 1.5) << f;
    // The rover's GPS L1 band arrives with its C1W code (no phase), so L1 phase is Galileo's.
    EXPECT_GT(ph[f].dev.size(), f == 0 ? 100u : 200u);
    EXPECT_LT(ph[f].rms(), 0.006) << f;
    EXPECT_LT(ph[f].p95(), 0.012) << f;
  }
  EXPECT_LT(rms_of(sdcode.dev), 2.0);
  EXPECT_LT(wl.rms(), 0.03);
  EXPECT_LT(lif.rms(), 0.02);

  nvxlib_free_obs(&list);
  nvxlib_free_obs(&rlist);
  nvxlib_free_obs(&blist);
  nvxlib_free_orbsol(&os);
  EndSsatlist(&ssats);
  nvxlib_release_orbit_processor(p);
}

}  // namespace
