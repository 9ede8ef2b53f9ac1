// One fix attempt on a simulated set for the candidate evaluation: the float solution
// (position, then the ambiguities near their true integers), its partition, the six predictions
// at the true position, and the evaluation of given candidate vectors with their residual norms.
#pragma once

#include <math.h>
#include <string.h>

#include <algorithm>
#include <memory>
#include <random>
#include <vector>

#include "ambiguity/partition/partition.h"
#include "ambiguity/validation/validation.h"
#include "base/models/coords.h"
#include "tests/ambiguity/cand_eval.h"
#include "tests/ambiguity/sim_dd.h"

namespace fix_attempt {

// One fix attempt on a simulated set: float solution (position, then the ambiguities) near the
// truth, its partition, and candidate vectors with their residual norms.
struct Attempt {
  explicit Attempt(const sim_dd::Options &o) : s(sim_dd::make(o)) {
    if (!s.ok) return;
    na = s.all.nsel;
    const int n = na + nb;
    std::mt19937 gen(5);
    std::normal_distribution<double> g(0.0, 1.0);
    M = cand_eval::float_covariance(n, nb, gen);
    x.resize(n);
    for (int i = 0; i < 3; i++) x[i] = s.truth[i];
    for (int i = 0; i < na; i++) x[nb + i] = s.intsall[i] + 0.03 * g(gen);
    ctx = std::make_unique<ArContext>(s.all);
    ctx->nother = nb;
    for (int i = 0; i < nb; i++) ctx->other[i] = nvx_param_item{0, static_cast<uint8_t>(i + 1), {0}};
    memset(&hist, 0, sizeof hist);
    ctx->hist = &hist;
    s.dd.timeb = s.dd.time;
    // Six predictions at the true position.
    memset(&pred, 0, sizeof pred);
    ecef2pos(s.base, pred.refpos);
    double d[3], enu[3];
    for (int j = 0; j < 3; j++) d[j] = s.truth[j] - s.base[j];
    ecef2enu(pred.refpos, d, enu);
    for (auto &e : pred.entry)
      for (int j = 0; j < 3; j++) {
        e.enu[j] = enu[j];
        e.valid[j] = 1;
      }
    s.ctrl.predenu = &pred;
    s.ctrl.solarblk = solar;
    fopt = fixopt_default;
    ok = true;
  }
  ~Attempt() { EndArcook(&cook); }

  // The partition anew (the evaluation conditions it and writes an accepted fix into it).
  void partition() {
    std::vector<uint8_t> mask(na + nb, 0);
    for (int i = nb; i < na + nb; i++) mask[i] = 1;
    InitArcook(&cook, nb, na);
    GetArcookInfo(x.data(), M.data(), na + nb, &cook, mask.data());
    UdArcookInfo(mask.data(), M.data(), x.data(), na + nb, &cook);
  }

  // The partition and the candidate vectors (their order is the search's) with the search's
  // ratio; run() then evaluates them.
  void prepare(const std::vector<std::vector<double>> &zs) {
    partition();
    flat.clear();
    norms.clear();
    for (const auto &z : zs) {
      flat.insert(flat.end(), z.begin(), z.end());
      norms.push_back(na * GetOParaS(cook.Qaa, na, cook.a, z.data()));
    }
    ctx->ncand = static_cast<int16_t>(zs.size());
    ctx->ratio = static_cast<float>(std::min(norms[1] / norms[0], 999.9));
    ctx->psucc = 0.9999f;
    ctx->ardop = 1.5f;
    ctx->edop = ctx->ndop = 0.8f;
    ctx->vdop = 1.6f;
    ctx->hdop = 1.1f;
  }
  int run() {
    ctx->fixcode = 0;
    nbig = -1;
    return VKTARSdcs(&s.ctrl, nullptr, &fopt, &cook, ctx.get(), &s.dd, flat.data(), norms.data(), nullptr, nullptr,
                     nullptr, 0, bigdiff, &nbig, &info, nullptr);
  }
  int evaluate(const std::vector<std::vector<double>> &zs) {
    prepare(zs);
    return run();
  }
  // Ten candidates: the true vector, then vectors with one or two integers moved.
  std::vector<std::vector<double>> ten() const {
    std::vector<std::vector<double>> zs;
    for (int c = 0; c < 10; c++) {
      std::vector<double> z = s.intsall;
      if (c > 0) z[(c - 1) % na] += 1.0;
      if (c > 3) z[(c + 5) % na] -= 1.0;
      zs.push_back(z);
    }
    return zs;
  }

  sim_dd::Sim s;
  static constexpr int nb = 3;
  int na = 0;
  std::vector<double> M, x;
  Arcook cook{};
  std::unique_ptr<ArContext> ctx;
  ArFixHistory hist{};
  ftrpred pred{};
  uint8_t solar[8] = {};
  fixopt fopt{};
  ftrprocinfo info{};
  uint8_t bigdiff[2 * NVX_AR_MAXBIGDIFF] = {};
  int32_t nbig = 0;
  std::vector<double> flat, norms;
  bool ok = false;
};

}  // namespace fix_attempt
