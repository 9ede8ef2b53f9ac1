// A simulated fix sequence for the fix-history rules (real broadcast orbits, known static
// baseline): the fixed position of each candidate comes from its integers through the carrier
// residuals, its prediction differences from the known rover position.
#pragma once

#include <math.h>
#include <string.h>

#include <vector>

#include <gtest/gtest.h>

#include "ambiguity/bookkeeping/fix_history.h"
#include "ambiguity/checks/fix_checks.h"
#include "ambiguity/fallback/hist_rule.h"
#include "tests/ambiguity/sim_dd.h"

namespace hist_seq {

inline double dist(const double *a, const double *b) {
  return sqrt((a[0] - b[0]) * (a[0] - b[0]) + (a[1] - b[1]) * (a[1] - b[1]) + (a[2] - b[2]) * (a[2] - b[2]));
}

// Offsets of the six predicted positions from the true one (E, N, U, m): centimetre spread.
constexpr double kPredOff[6][3] = {{0.010, -0.005, 0.012}, {-0.008, 0.006, -0.010}, {0.004, 0.009, 0.015},
                                   {-0.006, -0.007, 0.004}, {0.007, 0.002, -0.012}, {-0.003, 0.004, 0.008}};

struct Seq {
  sim_dd::Sim s = sim_dd::make();
  ArFixHistory hist{};
  nvxlib_time t0{};
  int n = 0;
  double tpos[3] = {0, 0, 0};  // geodetic position of the truth

  Seq() {
    if (!s.ok) return;
    n = s.all.nsel;
    s.all.hist = &hist;
    s.all.psucc = 0.99f;
    s.all.ratio = 2.0f;
    s.all.edop = s.all.ndop = 0.8f;
    s.all.vdop = 1.5f;
    s.all.hdop = 1.1f;
    s.all.ardop = 1.8f;
    t0 = s.dd.time;
    ecef2pos(s.truth, tpos);
  }

  // A candidate with integers ints whose fixed position is moved by move (E, N, U).
  ArCand cand(const std::vector<double> &ints, const double *move = nullptr) const {
    ArCand c;
    memset(&c, 0, sizeof c);
    c.time = s.dd.time;
    double pos[3];
    EXPECT_EQ(evaluatebxa_once(&s.ctrl, &s.all, ints.data(), nullptr, &s.dd, pos, nullptr, 0.0), 1);
    if (move) {
      double d[3];
      enu2ecef(tpos, move, d);
      for (int a = 0; a < 3; a++) pos[a] += d[a];
    }
    memcpy(c.fixpos, pos, sizeof pos);
    double dx[3] = {pos[0] - s.truth[0], pos[1] - s.truth[1], pos[2] - s.truth[2]}, enu[3];
    ecef2enu(tpos, dx, enu);
    for (int k = 0; k < 6; k++)
      for (int a = 0; a < 3; a++) {
        c.dpred[3 * k + a] = static_cast<float>(enu[a] - kPredOff[k][a]);
        c.dpred2[3 * k + a] = c.dpred[3 * k + a];
      }
    c.rmsph = 0.004f;
    c.rmsphw = 0.004f;
    c.ifrms = 0.01f;
    c.candratio = 3.0f;
    c.fr25 = c.fr25b = 0.95f;
    c.fr10 = 0.8f;
    c.sir = 0.9f;
    c.nstrong = 20;
    c.sigfrac = 0.9f;
    c.dfloat = static_cast<float>(dist(s.ctrl.pos, pos));
    return c;
  }

  // The bookkeeping of an accepted fix of candidate c with integers ints at the current epoch.
  void record(const ArCand &c, const std::vector<double> &ints) {
    ASSERT_EQ(recordamb(s.sats.data(), static_cast<int>(s.sats.size()), &hist, &s.all, ints.data(), &s.dd), 1);
    memcpy(hist.posfix[0], c.fixpos, sizeof c.fixpos);
    memcpy(hist.floatposfix, s.ctrl.pos, sizeof s.ctrl.pos);
    hist.baselen[0] = dist(s.ctrl.pos, c.fixpos);
    hist.ratiofix[0] = c.candratio;
    hist.nambfix[0] = static_cast<uint8_t>(n);
    hist.nfixrun[0]++;
    hist.psfix[0] = s.all.psucc;
    if (hist.nfixcnt < 50) hist.nfixcnt++;
    hist.lastrmsph = c.rmsph;
    hist.lastrmsphw = c.rmsphw;
    hist.lastifrms = c.ifrms;
    hist.lastsir = c.sir;
    hist.lastfr25 = c.fr25;
    hist.lastfr10 = c.fr10;
  }

  // Six fixed epochs of the true integers, one second apart; the clock then at epoch 6 + extra.
  void build(double extra = 0.0) {
    for (int e = 0; e < 6; e++) {
      s.dd.time = timeadd(t0, e);
      record(cand(s.intsall), s.intsall);
    }
    s.dd.time = timeadd(t0, 6.0 + extra);
  }

  int run(std::vector<ArCand> &cands, const std::vector<double> &rows, int32_t *isel) {
    s.all.ncand = static_cast<int16_t>(cands.size());
    s.all.fixcode = 0;
    return ARManualFix_Hist(&s.ctrl, &s.all, nullptr, nullptr, cands.data(), isel, rows.data(), &s.dd);
  }
};

inline std::vector<double> rows_of(const std::vector<std::vector<double>> &v) {
  std::vector<double> r;
  for (const auto &x : v) r.insert(r.end(), x.begin(), x.end());
  return r;
}

}  // namespace hist_seq
