// The fix-probability model: normal-distribution table, normalisation, critical ratios, the
// features of constructed candidates, the input order and the network against a plain
// double-precision forward pass written out here.
#include <gtest/gtest.h>
#include <math.h>
#include <string.h>

#include <random>
#include <vector>

#include "ambiguity/fallback/fallback.h"
#include "ambiguity/validation/fix_model.h"
#include "ambiguity/validation/fix_model_detail.hpp"
#include "ambiguity/validation/fix_model_weights.hpp"

namespace fm = orbilink::fixmodel;

namespace {

TEST(FixModelTable, NormalDistributionAgainstErf) {
  for (int j = 0; j < 100; j++) {
    const double z = 0.05 * j;
    EXPECT_NEAR(fm::kNormalCdf[j], 0.5 * (1.0 + erf(z / sqrt(2.0))), 5e-7) << j;
  }
  // Bins: z in [0.05 j, 0.05 (j + 1)) reads entry j; from 4.95 on the last one.
  EXPECT_EQ(fm::normal_cdf_table(0.0), fm::kNormalCdf[0]);
  EXPECT_EQ(fm::normal_cdf_table(0.0999), fm::kNormalCdf[1]);
  EXPECT_EQ(fm::normal_cdf_table(0.1001), fm::kNormalCdf[2]);
  EXPECT_EQ(fm::normal_cdf_table(4.96), fm::kNormalCdf[99]);
  EXPECT_EQ(fm::normal_cdf_table(1e12), fm::kNormalCdf[99]);
}

// The bin lookup against the plain scan over the bins, at every edge, its neighbours, inside
// the bins and outside the table.
TEST(FixModelTable, BinLookupMatchesPlainScan) {
  auto scan = [](double z) {
    int j = 0;
    while (j < 99 && !(z < 0.05 * (j + 1))) j++;
    return fm::kNormalCdf[j];
  };
  std::vector<double> zs = {0.0, -0.0, -1.0, -1e300, 4.95, 5.0, 1e300, INFINITY, -INFINITY, NAN};
  for (int j = 0; j <= 100; j++) {
    const double edge = 0.05 * j;
    zs.insert(zs.end(), {edge, nextafter(edge, -INFINITY), nextafter(edge, INFINITY), edge + 0.025});
  }
  std::mt19937_64 gen(7);
  std::uniform_real_distribution<double> u(-1.0, 6.0);
  for (int i = 0; i < 2000; i++) zs.push_back(u(gen));
  for (double z : zs) EXPECT_EQ(fm::normal_cdf_table(z), scan(z)) << z;
}

TEST(FixModelTable, NormalisationOfRawValues) {
  for (double b : {0.1, 0.6, 1.0, 3.0}) {
    EXPECT_DOUBLE_EQ(fm::normalise(1.0, b), 0.5) << b;
    EXPECT_DOUBLE_EQ(fm::normalise(999.0, b), fm::kNormalCdf[99]) << b;
    // Below 1 the reciprocal is judged and mirrored; zero and negatives are the bottom.
    EXPECT_DOUBLE_EQ(fm::normalise(0.0, b), 1.0 - fm::kNormalCdf[99]) << b;
    EXPECT_DOUBLE_EQ(fm::normalise(-3.0, b), 1.0 - fm::kNormalCdf[99]) << b;
  }
  // x = 1.3, b = 0.6: z = 0.5, bin 10.
  EXPECT_DOUBLE_EQ(fm::normalise(1.3, 0.6), fm::kNormalCdf[10]);
  // x = 1 / 1.3 mirrors it.
  EXPECT_DOUBLE_EQ(fm::normalise(1.0 / 1.3, 0.6), 1.0 - fm::kNormalCdf[10]);
  EXPECT_EQ(fm::normalise(5.0, 0.0), 0.0);
  EXPECT_EQ(fm::normalise(5.0, -1.0), 0.0);
}

TEST(FixModelTable, CriticalRatio) {
  struct Case {
    int n;
    double dop, ratio, edge;
  };
  const Case cases[] = {
      {0, 1.0, 2.8, 1.2},     // bin 0, class 0
      {5, 1.2, 2.8, 1.5},     // bin 1, class 1
      {9, 1.19, 2.3, 1.2},    // bin 0, class 5
      {12, 2.0, 2.4, 2.4},    // bin 3, class 7
      {29, 14.9, 2.6, 15.0},  // bin 13, class 15
      {30, 15.0, 2.6, INFINITY},
  };
  for (const Case &c : cases) {
    double edge = 0;
    EXPECT_NEAR(fm::getModelClass(c.n, c.dop, &edge), c.ratio, 1e-12) << c.n << " " << c.dop;
    EXPECT_EQ(edge, c.edge);
  }
}

// ---- the network ------------------------------------------------------------------------

void reference_forward(const std::vector<double> &x, double out[2]) {
  std::vector<double> a(89, 0.0);
  for (size_t i = 0; i < x.size(); i++) a[i] = x[i];
  auto layer = [](const std::vector<double> &in, const double *W, const double *b, int nout, bool relu) {
    std::vector<double> o(nout);
    const int nin = static_cast<int>(in.size());
    for (int j = 0; j < nout; j++) {
      double s = b[j];
      for (int i = 0; i < nin; i++) s += W[j * nin + i] * in[i];
      o[j] = relu ? (s > 0 ? s : 0) : s;
    }
    return o;
  };
  auto h1 = layer(a, &fm::kW1[0][0], fm::kB1, 16, true);
  auto h2 = layer(h1, &fm::kW2[0][0], fm::kB2, 16, true);
  auto h3 = layer(h2, &fm::kW3[0][0], fm::kB3, 16, true);
  auto z = layer(h3, &fm::kW4[0][0], fm::kB4, 2, false);
  const double e0 = exp(z[0]), e1 = exp(z[1]);
  out[0] = e0 / (e0 + e1);
  out[1] = e1 / (e0 + e1);
}

TEST(FixModelNetwork, ShapesAndOutputBiases) {
  EXPECT_EQ(sizeof(fm::kW1) / sizeof(double), 1424u);
  EXPECT_EQ(1424, 16 * 89);
  EXPECT_EQ(sizeof(fm::kW2) / sizeof(double), 256u);
  EXPECT_EQ(sizeof(fm::kW3) / sizeof(double), 256u);
  EXPECT_EQ(sizeof(fm::kW4) / sizeof(double), 32u);
  EXPECT_EQ(fm::kB4[0], -0.79321986);
  EXPECT_EQ(fm::kB4[1], 0.79869336);
  EXPECT_EQ(GetArmelementN(), 89);
}

TEST(FixModelNetwork, ForwardPassEqualsReference) {
  std::mt19937 gen(48);
  std::uniform_real_distribution<double> u(0.0, 1.0);
  for (int t = 0; t < 200; t++) {
    const int n = t % 3 == 0 ? 89 : 40 + t % 49;
    std::vector<double> x(n);
    for (double &v : x) v = u(gen);
    double got[2] = {-1, -1}, want[2];
    ASSERT_EQ(RunARBP(x.data(), n, got, 2), 1);
    reference_forward(x, want);
    EXPECT_NEAR(got[0], want[0], 1e-12);
    EXPECT_NEAR(got[1], want[1], 1e-12);
    EXPECT_NEAR(got[0] + got[1], 1.0, 1e-12);
  }
}

TEST(FixModelNetwork, RefusalsLeaveTheOutputAlone) {
  std::vector<double> x(100, 0.5);
  double out[2] = {7, 8};
  EXPECT_EQ(RunARBP(x.data(), 90, out, 2), 0);
  EXPECT_EQ(RunARBP(x.data(), 89, out, 3), 0);
  EXPECT_EQ(RunARBP(x.data(), 89, out, 90), 0);
  // A value that is not a number would vanish in the first rectifier: refused instead.
  x[3] = NAN;
  EXPECT_EQ(RunARBP(x.data(), 89, out, 2), 0);
  x[3] = INFINITY;
  EXPECT_EQ(RunARBP(x.data(), 89, out, 2), 0);
  EXPECT_EQ(out[0], 7);
  EXPECT_EQ(out[1], 8);
  // Huge inputs give large outputs: the softmax stays finite.
  std::vector<double> big(89, 1e300);
  if (RunARBP(big.data(), 89, out, 2)) {
    EXPECT_TRUE(isfinite(out[0]) && isfinite(out[1]));
  }
}

// ---- features ---------------------------------------------------------------------------

struct Set {
  ArContext ctx{}, comp{};
  std::vector<ArCand> c;
  AlterInfo alt{};
  std::vector<ARModelRec> rec;
  std::vector<ARModelRec *> ptr;
  explicit Set(int n) : c(n), rec(n), ptr(n) {
    ctx.armode = 2;
    ctx.ncand = static_cast<int16_t>(n);
    for (int i = 0; i < n; i++) ptr[i] = &rec[i];
  }
  void build() {
    InitAlterInfo(&alt);
    GetAlterinfo(&ctx, c.data(), &alt, 1);
    for (ARModelRec &r : rec) InitARModelRec(&r);
    GetModel(&ctx, &comp, nullptr, &alt, c.data(), ptr.data());
  }
};

TEST(FixModelFeatures, RawAndNormalisedValuesOfTwoCandidates) {
  Set s(2);
  s.ctx.nsel = 12;
  s.ctx.nother = 3;
  s.ctx.ardop = 2.0f;  // bin 3
  s.ctx.psucc = 0.9f;
  s.comp.psucc = 0.8f;
  for (ArCand &c : s.c) {
    c.normpa = 0.1f;
    c.rmsphw = 0.01f;
    c.msavgnw = 0.5f;
    c.navgnw = 5;
    c.gfrms = 0.25f;
    c.nambc = 10;
  }
  s.c[1].normpa = 0.4f;
  s.c[1].rmsphw = 0.02f;
  s.c[1].msavgnw = 2.0f;
  s.c[0].fr25 = 1.0f;
  s.c[1].fr25 = 0.5f;
  s.c[0].candratio = 4.0f;
  s.c[0].rmscode = 0.0f;  // no divisor: 999
  s.build();
  const ARModelRec &r0 = s.rec[0], &r1 = s.rec[1];
  // b0 from R(12, 2.0) = 2.4; b3 from R(10, 2.0) = 2.8 + 0.3 - 0.6 = 2.5.
  const double b0 = (2.4 - 1) / 3, b3 = (2.5 - 1) / 3;
  (void)b3;
  EXPECT_NEAR(r0.slot[0].value, 4.0, 1e-6);                        // 0.4 / 0.1
  EXPECT_NEAR(r0.slot[1].value, 4.0, 1e-6);                        // (0.02 / 0.01)^2
  EXPECT_NEAR(r0.slot[6].value, 4.0, 1e-6);                        // 2 / 0.5
  EXPECT_NEAR(r1.slot[0].value, 1.0, 1e-6);                        // second is itself
  EXPECT_EQ(r0.slot[9].value, 999.0);
  EXPECT_NEAR(r0.slot[0].norm, fm::normalise(4.0, b0), 1e-12);
  EXPECT_DOUBLE_EQ(r1.slot[0].norm, 0.5);
  EXPECT_DOUBLE_EQ(r0.slot[9].norm, fm::kNormalCdf[99]);
  // Shares against the best: 0.5 of the best, the deficit 0.5 x 10 x 0.05 = 0.25.
  EXPECT_NEAR(r1.slot[11].value, 0.5, 1e-6);
  EXPECT_NEAR(r1.slot[17].value, 0.25, 1e-6);
  EXPECT_EQ(r1.slot[11].norm, r1.slot[11].value);  // copied, not transformed
  // Group 2: e = 0.5 + 0.1 x (5 - 3) = 0.7; feature 6 = e / msavgnw; feature 5 = (0.5 / 0.25)^2.
  EXPECT_NEAR(r0.slot[85 + 6].value, 1.4, 1e-6);
  EXPECT_NEAR(r0.slot[85 + 5].value, 4.0, 1e-6);
  EXPECT_NEAR(r0.slot[85 + 59].value, 1.0, 1e-12);   // min(3 / 2, 1)
  EXPECT_NEAR(r0.slot[85 + 61].value, 0.4, 1e-12);   // 12 / 30
  // Slots 31 and 32 are formed but never normalised.
  EXPECT_EQ(r0.slot[31].value, 999.0);
  EXPECT_EQ(r0.slot[31].norm, 0.0);
  // Summary score S4 = mean of Nv(0), Nv(6), Nv(9), Nv(group-2 35).
  const double s4 = (r0.slot[0].norm + r0.slot[6].norm + r0.slot[9].norm + r0.slot[85 + 35].norm) / 4;
  EXPECT_NEAR(fm::model_score(r0, 4), s4, 1e-12);
  // S1: the nine used slots.
  double s1 = 0;
  for (int k : {1, 2, 3, 4, 5, 6, 9, 10, 33}) s1 += r0.slot[k].norm;
  EXPECT_NEAR(fm::model_score(r0, 1), s1 / 9, 1e-12);
  EXPECT_EQ(r0.nused, 9);
}

// The listed slots of both groups normalised with the divisor of the rule written out here
// (group 1: slots 0-10 the first divisor, slot 33 the fourth, the others copied; group 2:
// features 5, 6, 9, 34-38 and 41-44 the first, the others copied); slots off the lists untouched.
TEST(FixModelFeatures, ListedSlotsNormalisedByTheirDivisors) {
  std::mt19937 gen(85);
  std::uniform_real_distribution<double> raw(-0.5, 6.0);
  const double divisor_sets[][4] = {{0.47, 0.3, 0.2, 0.5}, {0.6, 0.6, 0.6, 0.0}, {0.0, 1.0, 1.0, 0.4},
                                    {-1.0, 2.0, 2.0, 0.9}};
  for (const auto &b : divisor_sets) {
    ARModelRec r{};
    for (int k = 0; k < NVX_ARMODEL_NSLOT; k++) {
      r.slot[k].value = k % 17 == 0 ? 1.0 : (k % 13 == 0 ? 999.0 : raw(gen));
      r.slot[k].norm = -7.0;
    }
    fm::normalise_listed(r, b);
    for (int k = 0; k < NVX_ARMODEL_GROUP2; k++) {
      SCOPED_TRACE(testing::Message() << "group-1 slot " << k << ", divisor " << b[0]);
      const double x = r.slot[k].value;
      if (k <= 10) EXPECT_EQ(r.slot[k].norm, fm::normalise(x, b[0]));
      else if (k == 33) EXPECT_EQ(r.slot[k].norm, fm::normalise(x, b[3]));
      else if (k <= 30) EXPECT_EQ(r.slot[k].norm, x);
      else EXPECT_EQ(r.slot[k].norm, -7.0);
    }
    for (int f = 0; f < NVX_ARMODEL_GROUP2; f++) {
      SCOPED_TRACE(testing::Message() << "group-2 feature " << f << ", divisor " << b[0]);
      const ARModelSlot &sl = r.slot[NVX_ARMODEL_GROUP2 + f];
      const bool listed = f == 5 || f == 6 || f == 9 || f >= 34;
      const bool scaled = f == 5 || f == 6 || f == 9 || (f >= 34 && f <= 38) || (f >= 41 && f <= 44);
      if (!listed) EXPECT_EQ(sl.norm, -7.0);
      else if (scaled) EXPECT_EQ(sl.norm, fm::normalise(sl.value, b[0]));
      else EXPECT_EQ(sl.norm, sl.value);
    }
  }
}

// Records prepared for the model without zeroing them (their other bytes poisoned here) give
// the model of zeroed records bit for bit: the network inputs, the scores, every normalised value
// the screens and the integrity test read, and the rough screen itself. Candidates with values
// missing (zero: the features' fall-backs), small and large, over one to eight candidates.
TEST(FixModelFeatures, PreparedRecordsGiveTheModelOfZeroedOnes) {
  std::mt19937 gen(7305);
  std::uniform_real_distribution<double> u(0.0, 1.0);
  float ArCand::*const fields[] = {
      &ArCand::normpa, &ArCand::rmsphw,   &ArCand::rmsph,   &ArCand::ifsig,    &ArCand::ifrms,   &ArCand::gfrms,
      &ArCand::msavgnw, &ArCand::normpa2, &ArCand::candratio, &ArCand::rmscode, &ArCand::rmslisted,
      &ArCand::fr25,   &ArCand::fr25b,    &ArCand::fr03,    &ArCand::sir,      &ArCand::fr10,    &ArCand::fr10b,
      &ArCand::fr25ng, &ArCand::fr25bng,  &ArCand::fr10ng,  &ArCand::fr10bng,  &ArCand::cmpa,    &ArCand::cmpb,
      &ArCand::rmsw,   &ArCand::gfmax,    &ArCand::dfloat2b, &ArCand::dfloat2a, &ArCand::ion4,   &ArCand::ion95,
      &ArCand::ionmed, &ArCand::pairok,   &ArCand::skycells, &ArCand::skyaz,   &ArCand::skyel};
  const uint8_t poisons[] = {0xff, 0x7f, 0x00, 0xa5};
  for (int trial = 0; trial < 80; trial++) {
    SCOPED_TRACE(testing::Message() << "trial " << trial);
    const int n = 1 + trial % 8;
    Set z(n), p(n);
    z.ctx.nsel = p.ctx.nsel = static_cast<int16_t>(4 + trial % 20);
    z.ctx.nother = p.ctx.nother = static_cast<int16_t>(3 + trial % 9);
    z.ctx.ardop = p.ctx.ardop = static_cast<float>(0.5 + 4.0 * u(gen));
    z.ctx.psucc = p.ctx.psucc = static_cast<float>(u(gen));
    z.comp.psucc = p.comp.psucc = static_cast<float>(u(gen));
    for (int a = 0; a < 3; a++) z.ctx.stdfix[a] = p.ctx.stdfix[a] = static_cast<float>(u(gen));
    for (int i = 0; i < n; i++) {
      ArCand &c = z.c[i];
      for (float ArCand::*f : fields) c.*f = gen() % 4 == 0 ? 0.0f : static_cast<float>(u(gen) * (gen() % 2 ? 1.0 : 20.0));
      c.nambc = static_cast<uint8_t>(gen() % 30);
      c.nambb = static_cast<uint8_t>(gen() % 30);
      c.navgnw = static_cast<uint8_t>(gen() % 10);
      c.nstrong = static_cast<uint8_t>(gen() % 20);
      c.npairs = static_cast<uint8_t>(gen() % 40);
      for (int a = 0; a < 3; a++) c.enufloat[a] = static_cast<float>(u(gen) - 0.5);
      p.c[i] = c;
    }
    InitAlterInfo(&z.alt);
    GetAlterinfo(&z.ctx, z.c.data(), &z.alt, 1);
    p.alt = z.alt;
    for (int i = 0; i < n; i++) {
      InitARModelRec(&z.rec[i]);
      memset(static_cast<void *>(&p.rec[i]), poisons[(trial + i) % 4], sizeof(ARModelRec));
      fm::prepare_record(p.rec[i]);
    }
    GetModel(&z.ctx, &z.comp, nullptr, &z.alt, z.c.data(), z.ptr.data());
    GetModel(&p.ctx, &p.comp, nullptr, &p.alt, p.c.data(), p.ptr.data());
    for (int i = 0; i < n; i++) {
      SCOPED_TRACE(testing::Message() << "candidate " << i);
      double iz[NVX_ARMODEL_NINPUT], ip[NVX_ARMODEL_NINPUT];
      ASSERT_EQ(Convert2ARData(iz, &z.ctx, &z.comp, &z.rec[i]), NVX_ARMODEL_NINPUT);
      ASSERT_EQ(Convert2ARData(ip, &p.ctx, &p.comp, &p.rec[i]), NVX_ARMODEL_NINPUT);
      EXPECT_EQ(memcmp(iz, ip, sizeof iz), 0);
      for (int k = 0; k < NVX_ARMODEL_NSCORE; k++) {
        const double a = fm::model_score(z.rec[i], k), b = fm::model_score(p.rec[i], k);
        EXPECT_EQ(memcmp(&a, &b, sizeof a), 0) << "score " << k;
      }
      for (int s : fm::kGroup1List) EXPECT_EQ(memcmp(&z.rec[i].slot[s].norm, &p.rec[i].slot[s].norm, 8), 0) << s;
      EXPECT_EQ(chkRoughAir(&z.ctx, &z.comp, z.c.data(), &z.alt, z.rec.data(), i),
                chkRoughAir(&p.ctx, &p.comp, p.c.data(), &p.alt, p.rec.data(), i));
    }
    AlterInfo az, ap;
    memset(static_cast<void *>(&az), 0, sizeof az);
    memset(static_cast<void *>(&ap), 0, sizeof ap);
    GetArAlterInfo(&z.ctx, &az, z.ptr.data());
    GetArAlterInfo(&p.ctx, &ap, p.ptr.data());
    EXPECT_EQ(memcmp(&az, &ap, sizeof az), 0);
  }
}

TEST(FixModelFeatures, InputOrder) {
  Set s(1);
  s.ctx.psucc = 0.25f;
  s.comp.psucc = 0.75f;
  ARModelRec &r = s.rec[0];
  InitARModelRec(&r);
  for (int k = 0; k < 170; k++) r.slot[k].norm = k;
  double in[89];
  ASSERT_EQ(Convert2ARData(in, &s.ctx, &s.comp, &r), 89);
  EXPECT_EQ(in[10], 10);
  EXPECT_EQ(in[11], 33);
  EXPECT_EQ(in[12], 11);
  EXPECT_EQ(in[31], 30);
  EXPECT_EQ(in[32], 85 + 6);
  EXPECT_EQ(in[33], 85 + 5);
  EXPECT_EQ(in[34], 85 + 34);
  EXPECT_EQ(in[35], 85 + 9);
  EXPECT_EQ(in[36], 85 + 35);
  EXPECT_EQ(in[85], 85 + 84);
  EXPECT_DOUBLE_EQ(in[86], 0.25);
  EXPECT_DOUBLE_EQ(in[87], 0.75);
  EXPECT_EQ(in[88], 0.0);
}

TEST(FixModelScores, ModelOnlyRule) {
  Set s(3);
  for (ARModelRec &r : s.rec) InitARModelRec(&r);
  fm::model_score(s.rec[0], 4) = 0.3;
  fm::model_score(s.rec[1], 4) = 0.95;
  fm::model_score(s.rec[2], 4) = 0.4;
  fm::model_score(s.rec[1], 5) = 0.92;
  int32_t isel = -1;
  ASSERT_EQ(ARmkByModel(&s.ctx, nullptr, nullptr, nullptr, nullptr, s.ptr.data(), &isel), 1);
  EXPECT_EQ(isel, 1);
  EXPECT_EQ(s.ctx.fixcode, 90);
  // A close second refuses, as does a weak S5.
  fm::model_score(s.rec[2], 4) = 0.5;
  s.ctx.fixcode = 0;
  isel = -1;
  EXPECT_EQ(ARmkByModel(&s.ctx, nullptr, nullptr, nullptr, nullptr, s.ptr.data(), &isel), 0);
  EXPECT_EQ(isel, -1);
  fm::model_score(s.rec[2], 4) = 0.4;
  fm::model_score(s.rec[1], 5) = 0.9;
  EXPECT_EQ(ARmkByModel(&s.ctx, nullptr, nullptr, nullptr, nullptr, s.ptr.data(), &isel), 0);
  // The tracker keeps best and second of S0, S1, S2, S4 in the first eight slots.
  AlterInfo a;
  GetArAlterInfo(&s.ctx, &a, s.ptr.data());
  EXPECT_EQ(a.slot[6].index, 1);
  EXPECT_FLOAT_EQ(a.slot[6].value, 0.95f);
  EXPECT_EQ(a.slot[7].index, 2);
}

}  // namespace
