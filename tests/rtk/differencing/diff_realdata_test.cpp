// Single and double differences of real baselines at known positions:
//  - 5.4 km, dual-frequency: a geodetic rover on its surveyed point and a national CORS base at
//    its published coordinate (36 s at 1 Hz, GPS and Galileo, RINEX 3);
//  - 6 m, single-frequency: two u-blox M8P receivers (base RTCM 3 MSM7, rover RXM-RAWX; GPS
//    ephemerides from the rover's own RXM-SFRBX subframes), the rover at the mean of its own
//    fixed RTK solutions and the base at its 1005 position.
// Double-differenced code minus geometry is noise and multipath (decimetres to a metre);
// double-differenced carrier phase minus geometry stays constant per satellite pair between
// slips (the integer ambiguity) up to millimetres. The printed statistics are the run's figures.
#include <gtest/gtest.h>

#include <fstream>
#include <map>
#include <sstream>
#include <string>

#include "base/matrix/matrix.h"
#include "base/models/coords.h"
#include "codec/binary/rtcm3/rtcm3_test_util.h"
#include "codec/common/navmsg.h"
#include "codec/object/object.h"
#include "codec/rinex/rinex_test_util.hpp"
#include "tests/replay/differencing.h"
#include "tests/replay/sets.h"
#include "tests/replay/figures.h"

namespace {

using rtkdiff_replay::RawEpoch;
using rtkdiff_replay::Replay;
using replay_figures::bound;

void print(const Replay &rp, const char *name) {
  printf("%s: %d epochs, %d double differences\n", name, rp.epochs, rp.entries);
  const char *fname[3] = {"f0", "f1", "f2"};
  for (int f = 0; f < 3; ++f) {
    if (rp.code[f].dev.empty()) continue;
    const std::string n = std::string("  DD code ") + fname[f] + " minus geometry";
    rp.code[f].print(n.c_str());
  }
  for (int f = 0; f < 3; ++f) {
    if (rp.phase[f].dev.empty()) continue;
    const std::string n = std::string("  DD phase ") + fname[f] + " minus geometry, about pair mean";
    rp.phase[f].print(n.c_str());
  }
  if (!rp.wl.dev.empty()) rp.wl.print("  DD wide lane (0,1), about pair mean");
  if (!rp.lif.dev.empty()) rp.lif.print("  DD ionosphere-free (0,1), about pair mean");
}

TEST(DifferencingRealData, Geonet3034BaselineOnTheSurveyedPoint) {
  const auto &base = cssr_pairs::kBase;
  const auto &rover = cssr_pairs::kRover;
  auto [nav, re, be, bidx] = cssr_pairs::load(cssr_pairs::excerpt("SEPT265G.21O"), cssr_pairs::excerpt("3034265G.21O"));
  ASSERT_GT(nav.ephs.size(), 50u);
  ASSERT_EQ(re.size(), 36u);
  ASSERT_EQ(be.size(), 36u);
  Replay rp(nav.ephs, 2, 3);
  // GPS pairs whose satellites both receivers track on L1C (the rover adds a code-only C1W):
  // each must have its double-differenced L1 phase.
  int l1c_pairs = 0, l1c_dd = 0;
  const uint8_t k1C = 1;
  auto l1c_at_both = [&rp](int sat) {
    const obs &l = rp.joined();
    int found = 0;
    for (int i = 0; i < l.n; ++i) {
      const obsd &o = l.data[i];
      const int s = o.bandidx[0];
      if (o.sat == sat && s >= 0 && o.code[s] == k1C && o.L[s] != 0.0 && o.SNR[s] >= 27) ++found;
    }
    return found == 2;
  };
  for (size_t k = 0; k < re.size(); ++k) {
    ASSERT_TRUE(rp.epoch(re[k], be[k], rover, base)) << k;
    const ddobs &dd = rp.dd();
    const int ref = dd.refidx[0];
    if (ref < 0 || !l1c_at_both(dd.sd[ref].sat)) continue;
    for (int i = 0; i < dd.n; ++i) {
      if (i == ref || dd.sd[i].sys != NVX_SYS_GPS || !l1c_at_both(dd.sd[i].sat)) continue;
      ++l1c_pairs;
      l1c_dd += (dd.ddflags[i] & 1) != 0;
    }
  }
  rp.finish();
  print(rp, "5.4 km GEONET 3034 baseline");
  printf("  GPS pairs on L1C at both receivers: %d, with their DD phase on frequency 0: %d\n", l1c_pairs, l1c_dd);
  EXPECT_GT(l1c_pairs, 36 * 4);
  EXPECT_EQ(l1c_dd, l1c_pairs);
  EXPECT_EQ(rp.epochs, 36);
  EXPECT_GE(rp.entries, 36 * 8);
  for (int f = 0; f < 2; ++f) {
    EXPECT_GT(rp.code[f].dev.size(), 200u);
    EXPECT_LT(rp.code[f].rms(), bound("diff.3034.code")) << f;
    EXPECT_GT(rp.phase[f].dev.size(), 200u);
    EXPECT_LT(rp.phase[f].rms(), bound("diff.3034.phase")) << f;
    EXPECT_LT(rp.phase[f].p95(), bound("diff.3034.phase95")) << f;
  }
  EXPECT_LT(rp.wl.rms(), bound("diff.3034.wl"));
  EXPECT_LT(rp.lif.rms(), bound("diff.3034.lif"));
}

// ---- M8P short baseline -------------------------------------------------------------------------

TEST(DifferencingRealData, M8pShortBaseline) {
  const rtcm3_test::ClockGuard clock(2018, 10, 4);
  real_pairs::Run run = real_pairs::load();
  if (!run.ok) GTEST_SKIP() << "shared data absent";
  const double *rover = run.rover, *base = run.base;
  ASSERT_GT(norm(base, 3), 6.3e6);
  ASSERT_GT(run.bases.size(), 200u);
  const std::vector<mqcodec_eph> &eph = run.eph;
  ASSERT_GE(eph.size(), 6u);

  std::vector<RawEpoch> &rover_epochs = run.rovers;
  ASSERT_GE(rover_epochs.size(), 1000u);

  Replay rp(eph, 2, 1);
  int paired = 0;
  for (RawEpoch &r : rover_epochs) {
    RawEpoch *b = run.base_of(r);
    if (!b) {
      rp.rover_epoch(r);
      continue;
    }
    ++paired;
    rp.epoch(r, *b, rover, base);
  }
  rp.finish();
  printf("M8P run 1: %d paired epochs, baseline %.2f m\n", paired,
         sqrt((rover[0] - base[0]) * (rover[0] - base[0]) + (rover[1] - base[1]) * (rover[1] - base[1]) +
              (rover[2] - base[2]) * (rover[2] - base[2])));
  print(rp, "M8P short baseline (GPS L1)");
  // Base epochs that carry GLONASS alone (no GLONASS ephemerides here) give no set.
  EXPECT_GE(rp.epochs, 500);
  EXPECT_GT(rp.code[0].dev.size(), 1000u);
  // Single-frequency u-blox code: metre-level noise and multipath with a tail of a few metres.
  EXPECT_LT(rp.code[0].median(), bound("diff.m8p.code50"));
  EXPECT_LT(rp.code[0].p95(), bound("diff.m8p.code95"));
  EXPECT_GT(rp.phase[0].dev.size(), 1000u);
  EXPECT_LT(rp.phase[0].rms(), bound("diff.m8p.phase"));

  // Each DD phase against the first epoch of its arc: at the truth only carrier noise and
  // multipath remain; at a wrong rover position the geometry error grows as the satellites move.
  rp.arc_phase[0].print("  DD phase L1 minus geometry, from arc start");
  printf("  arcs begun: %d, of them at a slip flag %d\n", rp.arcs, rp.arcs_at_slip);
  EXPECT_GT(rp.arc_phase[0].dev.size(), 1000u);
  EXPECT_LT(rp.arc_phase[0].rms(), bound("diff.m8p.arcphase"));
  EXPECT_LT(rp.arc_phase[0].p95(), bound("diff.m8p.arcphase95"));
  // DD code by rover elevation: the share of the mean square each band carries.
  double total = 0;
  for (const auto &[band, sm] : rp.code_by_band[0])
    for (double x : sm.dev) total += x * x;
  const size_t n_all = rp.code[0].dev.size();
  printf("  DD code L1 minus geometry by rover elevation:\n");
  for (const auto &[band, sm] : rp.code_by_band[0]) {
    double ss = 0;
    for (double x : sm.dev) ss += x * x;
    printf("    %2d-%2d deg: n %5zu (%4.1f %%)  rms %6.3f m  share of the mean square %5.1f %%\n", band, band + 2,
           sm.dev.size(), 100.0 * sm.dev.size() / n_all, sm.rms(), 100.0 * ss / total);
  }
  EXPECT_LT(rp.code[0].rms(), bound("diff.m8p.code"));
}

// ---- The M8P rover's own marks, against an independent decode of the same capture -------------

// One GPS measurement of a RAWX message as the independent decoder printed it.
struct PeerMeas {
  double cp = 0;
  int lock = 0, cpstd = 0;
  bool cpvalid = false, halfcyc = false, subhalf = false;
  // The phase the u-blox reader keeps: valid, not the -0.5 marker, standard-deviation index <= 5.
  bool kept() const { return cpvalid && cp != -0.5 && (cpstd & 0x0E) <= 5; }
};

// GPS measurements of every RAWX message by receiver time of week (ms) and PRN.
std::map<long long, std::map<int, PeerMeas>> peer_rawx(const std::string &path, int *total, int *unresolved) {
  std::map<long long, std::map<int, PeerMeas>> out;
  const std::vector<uint8_t> raw = replay_inputs::gunzip(path);
  std::string text(raw.begin(), raw.end());
  std::istringstream in(text);
  std::string line;
  while (std::getline(in, line)) {
    const size_t at = line.find("RXM-RAWX,");
    if (at == std::string::npos) continue;
    std::map<std::string, std::string> kv;
    std::stringstream ss(line.substr(at + 9));
    std::string tok;
    while (std::getline(ss, tok, ',')) {
      const size_t eq = tok.find('=');
      if (eq == std::string::npos) continue;
      size_t b = tok.find_first_not_of(' ');
      std::string v = tok.substr(eq + 1);
      if (!v.empty() && v.back() == '>') v.pop_back();
      if (!v.empty() && v.back() == ')') v.pop_back();
      kv[tok.substr(b, eq - b)] = v;
    }
    const long long tow = llround(std::stod(kv["rcvTow"]) * 1000.0);
    const int n = std::stoi(kv["numMeas"]);
    for (int i = 1; i <= n; ++i) {
      char sfx[16];
      snprintf(sfx, sizeof sfx, "_%02d", i);
      auto f = [&](const char *k) { return kv[std::string(k) + sfx]; };
      if (f("gnssId") != "GPS") continue;
      PeerMeas m;
      m.cp = std::stod(f("cpMes"));
      m.lock = std::stoi(f("locktime"));
      m.cpstd = std::stoi(f("cpStd"));
      m.cpvalid = f("cpValid") == "1";
      m.halfcyc = f("halfCyc") == "1";
      m.subhalf = f("subHalfCyc") == "1";
      out[tow][std::stoi(f("svId"))] = m;
      ++*total;
      *unresolved += m.cpvalid && !m.halfcyc;
    }
  }
  return out;
}

// The rover's receiver marks reach the double differences: a phase whose half cycle is
// unresolved is absent from its epoch's set; a lock-time reset, a change of the half-cycle
// correction and the return of a phase held out are slips of that slot at that epoch; every
// other phase reaches the set unchanged.
TEST(DifferencingRealData, M8pReceiverMarksReachTheSets) {
  const rtcm3_test::ClockGuard clock(2018, 10, 4);
  real_pairs::Run run = real_pairs::load();
  const std::string peer = std::string(ORBILINK_SHARED_DATA_DIR) +
                           "/jdesbonnet-m8p-rtk/peer-decodes/rover-20181004-1237.ubx.peer.txt.gz";
  int total = 0, unresolved = 0;
  const auto truth = run.ok ? peer_rawx(peer, &total, &unresolved) : decltype(peer_rawx(peer, &total, &unresolved)){};
  if (!run.ok || truth.empty()) GTEST_SKIP() << "shared data absent";
  EXPECT_EQ(total, 15714);
  EXPECT_EQ(unresolved, 185);

  Replay rp(run.eph, 2, 1);
  std::map<int, PeerMeas> last;  // the last measurement of each PRN with a kept phase
  int held_checked = 0, held_in_set = 0, marks = 0, marks_seen = 0, marks_in_set = 0, marks_flagged = 0;
  int clean_checked = 0, clean_changed = 0, epochs_matched = 0, named = 0;
  std::vector<std::string> late;
  for (RawEpoch &r : run.rovers) {
    int week = 0;
    const double tow = mqcodec_time2gpst(r.time, &week);
    auto it = truth.find(llround(tow * 1000.0));
    RawEpoch *b = run.base_of(r);
    bool set = false;
    if (b) {
      set = rp.epoch(r, *b, run.rover, run.base);
    } else {
      rp.rover_epoch(r);
    }
    if (it == truth.end()) continue;
    ++epochs_matched;
    const ddobs &dd = rp.dd();
    const nvxlib_time t{r.time.time, r.time.sec};
    for (const auto &[prn, m] : it->second) {
      if (!m.kept()) continue;
      const int sat = satno(NVX_SYS_GPS, prn);
      const sdobs *e = nullptr;
      for (int i = 0; set && i < dd.n; ++i)
        if (dd.sd[i].sat == sat) e = &dd.sd[i];
      const bool phase_in_set = e && (e->flags & 1u);
      auto prev = last.find(prn);
      const bool mark = prev != last.end() && (m.lock == 0 || m.lock < prev->second.lock ||
                                               m.subhalf != prev->second.subhalf ||
                                               (!prev->second.halfcyc && m.halfcyc));
      if (!m.halfcyc && set) {
        ++held_checked;
        held_in_set += phase_in_set;
      }
      if (mark) {
        ++marks;
        const ssat *ss = rp.ssats()->satidx[sat - 1] >= 0 ? &rp.ssats()->ssat[rp.ssats()->satidx[sat - 1]] : nullptr;
        const bool slipped = ss && timediff(ss->sliptime_rov[0], t) == 0.0;
        marks_seen += slipped;
        if (!slipped) late.push_back("G" + std::to_string(prn) + " at " + std::to_string(tow));
        if (phase_in_set) {
          ++marks_in_set;
          marks_flagged += e->slip[e->fslot[0]] == 1;
        }
      } else if (m.halfcyc && phase_in_set) {
        ++clean_checked;
        clean_changed += fabs(e->Lr[e->fslot[0]] - m.cp) > 1e-6;
      }
      last[prn] = m;
    }
    // The rover restarts the lock of most GPS satellites at 392050.992, resolves their half
    // cycles two epochs later and subtracts it on G1, G11, G18 and G31 (the satellites of the
    // largest epoch-difference errors before these marks reached the sets).
    if (it->first == 392052992)
      for (int prn : {1, 11, 18, 31}) {
        const int i = rp.ssats()->satidx[satno(NVX_SYS_GPS, prn) - 1];
        named += i >= 0 && timediff(rp.ssats()->ssat[i].sliptime_rov[0], t) == 0.0;
      }
  }
  printf("M8P rover marks against the independent decode: %d GPS measurements, %d valid phases with "
         "the half cycle unresolved\n", total, unresolved);
  printf("  %d epochs matched; unresolved phases at epochs with a set: %d, in the set: %d\n", epochs_matched,
         held_checked, held_in_set);
  printf("  lock resets, half-cycle changes and returns: %d, slips at that epoch: %d; with the phase in the "
         "set: %d, flagged there: %d\n", marks, marks_seen, marks_in_set, marks_flagged);
  printf("  unmarked phases in the sets: %d, changed: %d\n", clean_checked, clean_changed);
  for (size_t i = 0; i < late.size() && i < 10; ++i) printf("  no slip: %s\n", late[i].c_str());
  EXPECT_GT(held_checked, 50);
  EXPECT_EQ(held_in_set, 0);
  EXPECT_GT(marks, 20);
  EXPECT_EQ(marks_seen, marks);
  EXPECT_GT(marks_in_set, 10);
  EXPECT_EQ(marks_flagged, marks_in_set);
  EXPECT_EQ(named, 4);
  EXPECT_GT(clean_checked, 5000);
  EXPECT_EQ(clean_changed, 0);
}

}  // namespace
