// The verdict of the predicted-position screening on residual sets built to sit at its limits.
#include <gtest/gtest.h>

#include <string.h>

#include <memory>
#include <vector>

#include "ambiguity/driver/fix_strategy.hpp"
#include "ambiguity/driver/prediction_screen.hpp"
#include "base/models/coords.h"

namespace {

using orbilink::fixstep::prediction_agrees;

// `n` phase residuals of which `b25` lie below 0.25 cycle and `b10` of those below 0.1 cycle
// (signs alternate, the others sit at 0.4 cycle), with code residuals whose median is `med`.
bool verdict(int n, int b25, int b10, double med, int ncode = 9) {
  std::vector<double> ph;
  for (int i = 0; i < n; i++) {
    const double a = i < b10 ? 0.05 : (i < b25 ? 0.2 : 0.4);
    ph.push_back(i % 2 ? -a : a);
  }
  // Below the median, the median itself, above it (one of them far off, as an outlier).
  std::vector<double> code;
  for (int i = 0; i < ncode; i++) code.push_back(i < ncode / 2 ? -0.5 * med : (i == ncode / 2 ? med : 30.0));
  if (ncode % 2 == 0) code[ncode / 2 - 1] = -med;  // even count: the mean of the middle two
  return prediction_agrees(ph.data(), static_cast<int>(ph.size()), code.data(), static_cast<int>(code.size()));
}

TEST(PredictionScreen, VerdictAtItsLimits) {
  struct Case {
    int n, b25, b10;
    double med;
    int ncode;
    bool valid;
  } cases[] = {
      {10, 7, 4, 4.9, 9, true},    // more than 60 % and 30 %, median below 5 m
      {10, 6, 4, 4.9, 9, false},   // exactly 60 % below 0.25 cycle
      {10, 7, 3, 4.9, 9, false},   // exactly 30 % below 0.1 cycle
      {10, 7, 4, 5.0, 9, false},   // median of 5 m
      {10, 7, 4, 4.9, 10, true},   // even code count: the two middle values
      {10, 7, 4, 5.1, 10, false},
      {3, 3, 3, 1.0, 3, true},     // three residuals of each kind suffice
      {2, 2, 2, 1.0, 9, false},    // two phase residuals: too few
      {10, 10, 10, 1.0, 2, false}, // two code residuals: too few
  };
  for (const Case &c : cases)
    EXPECT_EQ(verdict(c.n, c.b25, c.b10, c.med, c.ncode), c.valid)
        << c.n << " phase, " << c.b25 << " below 0.25, " << c.b10 << " below 0.1, median " << c.med << " of "
        << c.ncode;
  EXPECT_FALSE(prediction_agrees(nullptr, 5, nullptr, 5));
}

// The fix step's switches per filter: each pair of the strategy record holds the other filters'
// switch first and filter 0's second (comparison with the fast path, then the screening).
TEST(PredictionScreen, SwitchesOfFilterZeroAndTheOthers) {
  using orbilink::fixstep::fastcmp;
  using orbilink::fixstep::predchk;
  const GnssUltimateStrategyRec saved = GnssUltimateStrategy;
  SetVKTGnssUltimateStrategy();
  GnssUltimateStrategyRec s = GnssUltimateStrategy;
  GnssUltimateStrategy = saved;
  EXPECT_TRUE(fastcmp(0, s) && fastcmp(1, s));  // defaults: comparison on, screening off
  EXPECT_FALSE(predchk(0, s) || predchk(1, s));
  s.relfix_1 = 0, s.relfix_2 = 1, s.relfix_3 = 0, s.relfix_4 = 1;
  EXPECT_TRUE(fastcmp(0, s));
  EXPECT_FALSE(fastcmp(1, s));
  EXPECT_TRUE(predchk(0, s));
  EXPECT_FALSE(predchk(1, s));
  s.relfix_1 = 1, s.relfix_2 = 0, s.relfix_3 = 1, s.relfix_4 = 0;
  EXPECT_FALSE(fastcmp(0, s));
  EXPECT_TRUE(fastcmp(1, s) && fastcmp(2, s));
  EXPECT_FALSE(predchk(0, s));
  EXPECT_TRUE(predchk(1, s) && predchk(2, s));
}

// The last fixed position stays a prediction while the newest fix of the history is at most
// 600 s old (the track models' window) and leaves with an empty history; the other
// predictions are not touched. A last fix that is already invalid is not reported as cleared.
TEST(PredictionScreen, LastFixIsAPredictionOnlyWithinTheTrackWindow) {
  using orbilink::fixstep::drop_stale_last_fix;
  struct Case {
    int entries;     // fixes in the history, one a second, the newest `age` s before the epoch
    double age;      // s
    bool valid;      // prediction 3 valid before the call
    bool kept;       // and after it
  } cases[] = {
      {10, 0.0, true, true},    {10, 599.0, true, true}, {10, 600.0, true, true}, {10, 600.5, true, false},
      {1, 3000.0, true, false}, {0, 0.0, true, false},   {10, 700.0, false, false},
  };
  for (const Case &c : cases) {
    auto ftr = std::make_unique<FtrFixInfo>();
    auto s = std::make_unique<sol>();
    s->time = {1538900000, 0.25};
    s->lite.n = c.entries;
    for (int i = 0; i < c.entries; i++) s->lite.entries[i].time = {s->time.time - static_cast<int64_t>(c.entries - 1 - i), 0.25 - c.age};
    for (ftrpred_entry &e : ftr->predenu.entry) e.valid[0] = e.valid[1] = e.valid[2] = 1;
    ftr->predenu.entry[3].valid[0] = ftr->predenu.entry[3].valid[1] = ftr->predenu.entry[3].valid[2] = c.valid ? 1 : 0;
    EXPECT_EQ(drop_stale_last_fix(*ftr, *s), c.valid && !c.kept) << c.entries << " fixes, " << c.age << " s";
    for (int k = 0; k < 6; k++)
      for (int a = 0; a < 3; a++)
        EXPECT_EQ(ftr->predenu.entry[k].valid[a], k == 3 ? (c.kept ? 1 : 0) : 1) << c.entries << " fixes, " << c.age << " s, item " << k;
  }
}

// The last fix against the epoch's float position: a fix more than 60 s old is kept while the
// float (3-D sigma given) is within 3 sigma + 0.1 m of it or the history is static; a newer one
// is kept however far the float is (a float jumping away from a fresh fix is the float's fault
// more often than the rover's); none beyond the 600 s window.
TEST(PredictionScreen, LastFixIsAPredictionOnlyWhileTheRoverIsNearIt) {
  using orbilink::fixstep::drop_stale_last_fix;
  struct Case {
    double dist;     // float position from the last fix, east (m); negative: no float position
    double sigma;    // float's 3-D sigma (m)
    double age;      // of the last fix (s)
    bool still;      // fix history static
    bool kept;       // prediction 3 valid after the call
    bool framed = true;  // the track's origin set (the last fix's offset has a frame)
  } cases[] = {
      {0.05, 0.02, 120.0, false, true},    // float on the fix
      {0.15, 0.02, 120.0, false, true},    // limit 0.16 m
      {0.17, 0.02, 120.0, false, false},   // beyond it
      {7.0, 0.05, 70.0, false, false},     // walking, 70 s after the fix
      {7.0, 0.05, 10.0, false, true},      // 10 s after it: the fix guards the float
      {7.0, 0.05, 60.0, false, true},
      {7.0, 0.05, 60.5, false, false},
      {2.0, 1.0, 450.0, false, true},      // a loose float: limit 3.1 m
      {110.0, 1.5, 450.0, false, false},   // walked away during an outage
      {110.0, 1.5, 450.0, true, true},     // the history says static
      {-1.0, 0.0, 450.0, false, true},     // no float position: age only
      {0.05, 0.02, 600.5, false, false},   // too old however near
      {0.05, 0.02, 600.5, true, false},
      {110.0, 1.5, 450.0, false, true, false},  // no frame for the offset: age only
      {110.0, 1.5, 600.5, false, false, false},
  };
  const double ref[3] = {0.93, -0.12, 30.0};  // rad, rad, m
  for (const Case &c : cases) {
    auto ftr = std::make_unique<FtrFixInfo>();
    auto s = std::make_unique<sol>();
    s->time = {1538900000, 0.25};
    s->lite.n = 5;
    for (int i = 0; i < 5; i++) s->lite.entries[i].time = {s->time.time - (4 - i), 0.25 - c.age};
    s->lite.isstatic = c.still ? 1 : 0;
    for (ftrpred_entry &e : ftr->predenu.entry) e.valid[0] = e.valid[1] = e.valid[2] = 1;
    memcpy(ftr->predenu.refpos, ref, sizeof ref);
    if (c.framed) memcpy(s->lite.track.origin, ref, sizeof ref);
    const double fixenu[3] = {12.0, -3.0, 0.5}, fltenu[3] = {12.0 + c.dist, -3.0, 0.5};
    memcpy(ftr->predenu.entry[3].enu, fixenu, sizeof fixenu);
    if (c.dist >= 0.0) {
      double org[3], d[3];
      pos2ecef(ref, org);
      enu2ecef(ref, fltenu, d);
      for (int i = 0; i < 3; i++) s->posvel[i] = org[i] + d[i];
      for (int i = 0; i < 3; i++) s->poscov[i] = static_cast<float>(c.sigma * c.sigma / 3.0);
    }
    EXPECT_EQ(drop_stale_last_fix(*ftr, *s), !c.kept) << c.dist << " m, " << c.sigma << " m, " << c.age << " s";
    for (int k = 0; k < 6; k++)
      for (int a = 0; a < 3; a++)
        EXPECT_EQ(ftr->predenu.entry[k].valid[a], k == 3 ? (c.kept ? 1 : 0) : 1)
            << c.dist << " m, " << c.sigma << " m, " << c.age << " s, item " << k;
  }
}

}  // namespace
