// Prediction validity, limit and combined-distance checks against a prediction record.
#include "estimation/track/predict_check.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>

#include "base/models/coords.h"

namespace {

struct Record {
  predenu p;
  double xyz[3];
  Record() {
    std::memset(&p, 0, sizeof p);
    p.refpos[0] = 0.7;
    p.refpos[1] = -1.2;
    p.refpos[2] = 120.0;
    pos2ecef(p.refpos, xyz);
  }
  void item(int k, double e, double n, double u) {
    p.entry[k].enu[0] = e;
    p.entry[k].enu[1] = n;
    p.entry[k].enu[2] = u;
    for (uint8_t &v : p.entry[k].valid) v = 1;
  }
  // ECEF position at east, north, up offset from the record's origin.
  void at(double e, double n, double u, double *r) const {
    const double enu[3] = {e, n, u};
    double d[3];
    enu2ecef(p.refpos, enu, d);
    for (int i = 0; i < 3; ++i) r[i] = xyz[i] + d[i];
  }
};

TEST(PredictValid, SquareAndCircle) {
  struct Case { double e, n, u; int ok; };
  const Case cases[] = {
      {0.09, 0.09, 0.19, 1},   // inside the square
      {0.11, 0.05, 0.0, 1},    // circle: 0.0146 < 0.016
      {0.12, 0.06, 0.0, 0},    // 0.018 outside both
      {0.0, 0.0, 0.2 + 1e-7, 0},  // the 0.2 m up limit (through an ECEF round trip)
      {0.0, 0.0, -0.21, 0},
  };
  for (const Case &c : cases) {
    Record R;
    R.item(0, 5.0, 3.0, 1.0);
    double r[3];
    R.at(5.0 - c.e, 3.0 - c.n, 1.0 - c.u, r);
    EXPECT_EQ(GetPredictValid_spe(0, &R.p, r, nullptr, nullptr), c.ok) << c.e << " " << c.n;
    double dmin = -1;
    EXPECT_EQ(GetPredictValid_spe(0, &R.p, r, nullptr, &dmin), c.ok);
    EXPECT_NEAR(dmin, std::sqrt(c.e * c.e + c.n * c.n + c.u * c.u), 1e-6);
  }
}

TEST(PredictValid, InvalidItemsAndItemFive) {
  Record R;
  double r[3];
  R.at(0, 0, 0, r);
  double dmin = 5.0;
  EXPECT_EQ(GetPredictValid_spe(0, &R.p, r, nullptr, &dmin), 0);
  EXPECT_EQ(dmin, 0.0);
  EXPECT_EQ(GetMrgDMov_Cmn(0, &R.p, r, nullptr), 0.0);
  R.item(5, 0.3, 0.0, 0.0);  // the comparison item takes no part in the fixed test
  EXPECT_EQ(GetPredictValid_spe(0, &R.p, r, nullptr, nullptr), 0);
  const double lim[3] = {0.5, 0.5, 0.5};
  EXPECT_EQ(RobustMov_Cmn(0, &R.p, r, nullptr, lim), 1);
  const double tight[3] = {0.3, 0.5, 0.5};
  EXPECT_EQ(RobustMov_Cmn(0, &R.p, r, nullptr, tight), 0);  // strict limits
  EXPECT_NEAR(GetMrgDMov_Cmn(0, &R.p, r, nullptr), 0.3, 1e-6);
  R.item(2, 0.0, 0.4, 0.0);
  R.p.entry[2].valid[2] = 0;  // an invalid axis adds nothing
  EXPECT_NEAR(GetMrgDMov_Cmn(0, &R.p, r, nullptr), 0.5, 1e-6);
}

TEST(PredictValid, Mode3UsesReferencePosition) {
  Record R;
  R.item(1, 1.0, 0.0, 0.0);
  // Reference 100 km away; the item's offset is taken at the reference.
  const double llh[3] = {0.71, -1.2, 100.0};
  double rb[3], d[3], r[3];
  pos2ecef(llh, rb);
  const double enu[3] = {1.0, 0.0, 0.0};
  enu2ecef(llh, enu, d);
  for (int i = 0; i < 3; ++i) r[i] = rb[i] + d[i];
  EXPECT_EQ(GetPredictValid_spe(3, &R.p, r, rb, nullptr), 1);
  EXPECT_EQ(GetPredictValid_spe(0, &R.p, r, rb, nullptr), 0);
}

}  // namespace
