// Fix-history values of a float filter and the capping of its ambiguity states.
#include "estimation/filter/fix_limits.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <vector>

#include "base/records/strategy.h"
#include "base/time/time.h"
#include "base/records/ftrinfo_roles.hpp"

namespace {

nvxlib_time at(double s) { return timeadd(nvxlib_gpst2time(2300, 0.0), s); }

struct Filter {
  std::unique_ptr<FtrFixInfo> f{new FtrFixInfo};
  std::vector<ftrarcand> cand;
  std::vector<ftrinfo> sats;
  std::vector<int16_t> ix;
  Filter() { std::memset(f.get(), 0, sizeof(FtrFixInfo)); }
  void history(std::vector<float> probs, double fixtime) {
    cand.assign(probs.size(), ftrarcand{});
    for (size_t i = 0; i < probs.size(); ++i) cand[i].prob = probs[i];
    f->arcand = cand.data();
    f->narcand = f->narcandmax = static_cast<int32_t>(probs.size());
    f->fixsum_cnt = static_cast<int32_t>(probs.size());
    f->fixtime = at(fixtime);
  }
};

TEST(FixHistory, ClassesAndLimits) {
  SetVKTGnssUltimateStrategy();  // robust-switch limit 0.5
  Filter F;
  F.history({0.5f, 0.98f}, 0);
  // 0.98 is not above 0.98: class 1 (float 0.98 is slightly above in double, so use 0.9799).
  F.cand[1].prob = 0.97999f;
  EXPECT_DOUBLE_EQ(GetRobsutValueLmt(at(10), F.f.get()), 0.032);
  EXPECT_NEAR(GetAmbProcNoise(F.f.get(), 2.0), 0.00015 * 0.00015 * 2.0, 1e-20);
  EXPECT_DOUBLE_EQ(GetAmbProcNoise(F.f.get(), 40.0), 4e-7);
  EXPECT_EQ(GetGoToRobustInfo(at(10), F.f.get()), 1);
  EXPECT_NEAR(GetmaxXL(F.f.get()), 0.97999, 1e-6);
  EXPECT_DOUBLE_EQ(GetRobsutValueLmt(at(31), F.f.get()), 0.03);  // fix too old
  F.history({0.3f, 0.4f}, 0);
  EXPECT_DOUBLE_EQ(GetRobsutValueLmt(at(1), F.f.get()), 0.11);
  EXPECT_EQ(GetGoToRobustInfo(at(1), F.f.get()), 0);
  F.cand[0].prob = 0.99f;
  EXPECT_DOUBLE_EQ(GetRobsutValueLmt(at(1), F.f.get()), 0.03);
  F.f->fixsum_cnt = 0;  // history not in use
  EXPECT_DOUBLE_EQ(GetAmbProcNoise(F.f.get(), 2.0), 1.0);
  EXPECT_EQ(GetGoToRobustInfo(at(1), F.f.get()), 1);
  EXPECT_EQ(GetmaxXL(F.f.get()), 0.0);
}

TEST(ExcludeParams, SmallestAmbiguitiesGo) {
  Filter F;
  const int nsat = 10;
  F.sats.assign(nsat, ftrinfo{});
  F.f->ftrinfo = F.sats.data();
  F.f->nftr = nsat;
  F.f->maxind = 9 + 7 * nsat;
  F.ix.assign(static_cast<size_t>(F.f->maxind), -1);
  F.f->ix = F.ix.data();
  // States 0..4 position and clocks, then four ambiguities (slots 0..3) per satellite: 45.
  int st = 5;
  for (int u = 0; u < nsat; ++u)
    for (int k = 0; k < 4; ++k) F.ix[9 + 7 * u + k] = static_cast<int16_t>(st++);
  F.f->nx = st;
  std::vector<double> val(st);
  std::vector<uint8_t> act(st, 1);
  for (int i = 0; i < st; ++i) val[i] = 100.0 - i;  // the last states are the smallest
  EXPECT_EQ(exclueMaxNumOutParam(F.f.get(), val.data(), act.data(), 45, 1), 0);
  EXPECT_EQ(exclueMaxNumOutParam(F.f.get(), val.data(), act.data(), 40, 1), 1);
  int nact = 0;
  for (uint8_t a : act) nact += a;
  EXPECT_EQ(nact, 40);
  for (int i = st - 5; i < st; ++i) EXPECT_EQ(act[i], 0) << i;
  EXPECT_EQ(orbilink::filter::slot_flag(F.sats[9], 3), 1);
  EXPECT_EQ(orbilink::filter::slot_flag(F.sats[8], 3), 1);
  EXPECT_EQ(orbilink::filter::slot_flag(F.sats[8], 2), 0);
  // Fewer candidates than the excess: only the candidates go.
  std::vector<uint8_t> act2(st, 1);
  EXPECT_EQ(exclueMaxNumOutParam(F.f.get(), val.data(), act2.data(), 0, 1), 1);
  nact = 0;
  for (uint8_t a : act2) nact += a;
  EXPECT_EQ(nact, 5);
}

// Two GPS satellites and one GLONASS pair with phase and code on slot 0.

}  // namespace
