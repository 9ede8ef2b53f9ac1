// One fix attempt's candidate evaluation on a simulated set, as the candidate statistics run it:
// the conditioned covariance of the other parameters, then for each integer candidate the
// back-substitution, a DD copy moved to the fixed position, the residual formers and every check
// of this folder, and the summaries over the candidates. All work memory belongs to the attempt
// (made once here), so an evaluation allocates nothing on the general table.
#pragma once

#include <math.h>
#include <string.h>

#include <memory>
#include <random>
#include <vector>

#include "ambiguity/checks/code_misclosure.h"
#include "ambiguity/checks/fix_checks.h"
#include "ambiguity/checks/integer_checks.h"
#include "ambiguity/checks/plausibility.h"
#include "ambiguity/partition/cand_summary.h"
#include "ambiguity/partition/partition.h"
#include "base/models/coords.h"
#include "tests/ambiguity/sim_dd.h"

namespace cand_eval {

// Covariance (n x n, column-major) of a float solution whose first nb parameters are the
// position: random and positive definite, position and ambiguities weakly correlated (a convex
// mix with the block diagonal keeps it positive definite), so fixed positions stay near the truth.
inline std::vector<double> float_covariance(int n, int nb, std::mt19937 &gen) {
  std::normal_distribution<double> g(0.0, 1.0);
  std::vector<double> R(static_cast<size_t>(n) * n), M(static_cast<size_t>(n) * n);
  for (double &r : R) r = g(gen);
  for (int i = 0; i < n; i++)
    for (int j = 0; j < n; j++) {
      double v = i == j ? n : 0.0;
      for (int k = 0; k < n; k++) v += R[i + k * n] * R[j + k * n];
      M[i + j * n] = 1e-4 * v * ((i < nb) != (j < nb) ? 0.01 : 1.0);
    }
  return M;
}

class Attempt {
 public:
  // ncand candidates of the all-frequency context (the true integers, then one or two moved).
  explicit Attempt(int ncand, const sim_dd::Options &o) : s(sim_dd::make(o)) {
    if (!s.ok) return;
    na_ = s.all.nsel;
    const int nb = 3, n = na_ + nb;
    std::mt19937 gen(3);
    std::normal_distribution<double> g(0.0, 1.0);
    // Float solution: position first, then the ambiguities near their integers.
    std::vector<double> M = float_covariance(n, nb, gen), x(n);
    for (int i = 0; i < 3; i++) x[i] = s.truth[i];
    for (int i = 0; i < na_; i++) x[nb + i] = s.intsall[i] + 0.05 * g(gen);
    std::vector<uint8_t> mask(n, 0);
    for (int i = nb; i < n; i++) mask[i] = 1;
    InitArcook(&cook_, nb, na_);
    GetArcookInfo(x.data(), M.data(), n, &cook_, mask.data());
    UdArcookInfo(mask.data(), M.data(), x.data(), n, &cook_);
    b0_.assign(cook_.b, cook_.b + nb);
    Qbb0_.assign(cook_.Qbb, cook_.Qbb + nb * nb);
    work_.resize(static_cast<size_t>(nb) * na_);
    for (int c = 0; c < ncand; c++) {
      std::vector<double> z = s.intsall;
      if (c > 0) z[(c - 1) % na_] += 1.0;
      if (c > 3) z[(c + 5) % na_] -= 1.0;
      cands_.push_back(z);
    }
    recs_.resize(ncand);
    ctx_ = std::make_unique<ArContext>(s.all);
    ctx_->ncand = static_cast<int16_t>(ncand);
    at_ = std::make_unique<ddobs>();
    ok = true;
  }
  ~Attempt() { EndArcook(&cook_); }
  Attempt(const Attempt &) = delete;
  Attempt &operator=(const Attempt &) = delete;

  // One evaluation of every candidate; returns the number of plausibility tests passed (so
  // that nothing is optimised away).
  int evaluate() {
    memcpy(cook_.Qbb, Qbb0_.data(), sizeof(double) * Qbb0_.size());
    GetArcookFixQaAndQQpart(&cook_, work_.data());
    for (size_t c = 0; c < cands_.size(); c++) {
      memcpy(cook_.b, b0_.data(), sizeof(double) * b0_.size());
      SubstituteBackByAmb(cands_[c].data(), &cook_, 0);
      ArCand &r = recs_[c];
      memset(&r, 0, sizeof r);
      memcpy(r.fixpos, cook_.b, sizeof r.fixpos);
      memcpy(at_.get(), &s.dd, sizeof(ddobs));
      udddist(at_.get(), r.fixpos, 1);
      const double *z = cands_[c].data();
      evaluatebsusxa(&s.ctrl, ctx_.get(), w_, z, nullptr, nullptr, at_.get(), &r, 0.0, &info);
      identifyInteger_new(&s.ctrl, at_.get(), ctx_.get(), z, nullptr, nullptr, &r, nullptr, 0.0, nullptr);
      anslysispseumisc(&s.ctrl, nullptr, at_.get(), &r, 0.0);
      checkiono_sf(&s.ctrl, ctx_.get(), na_, at_.get(), nullptr, &r);
      evaluateNIF(&s.ctrl, &s.n1, at_.get(), s.ints1.data(), &s.wl, s.intswl.data(), nullptr, &r, 0.0, &info);
      checkiono(&s.ctrl, &s.n1, s.n1.nsel, s.ints1.data(), &s.wl, s.wl.nsel, s.intswl.data(), at_.get(), nullptr,
                nullptr, 0, nullptr, &r);
      evaluatebxa_once(&s.ctrl, ctx_.get(), z, nullptr, at_.get(), pos_, &info, 0.0);
    }
    GetSumIntRatio(ctx_.get(), 0, recs_.data());
    InitAlterInfo(&alt_);
    GetAlterinfo(ctx_.get(), recs_.data(), &alt_, 0);
    GetSigratio(ctx_.get(), &alt_);
    int passed = 0;
    for (int k = 0; k < ctx_->ncand; k++)
      for (int t : orbilink::kArMiscEngineTests) passed += ARMiscChk(ctx_.get(), nullptr, &alt_, recs_.data(), k, t);
    return passed;
  }

  int ambiguities() const { return na_; }
  const std::vector<ArCand> &records() const { return recs_; }

  sim_dd::Sim s;
  ftrprocinfo info{};
  bool ok = false;

 private:
  int na_ = 0;
  Arcook cook_{};
  std::vector<double> b0_, Qbb0_, work_;
  std::vector<std::vector<double>> cands_;
  std::vector<ArCand> recs_;
  std::unique_ptr<ArContext> ctx_;
  std::unique_ptr<ddobs> at_;
  AlterInfo alt_{};
  double w_[NVX_AR_MAXRES] = {};
  double pos_[3] = {0, 0, 0};
};

// Ten candidates at thirty ambiguities: ten satellites besides the reference on three
// frequencies.
inline sim_dd::Options thirty() {
  sim_dd::Options o;
  o.nfreq = 3;
  o.maxsat = 11;
  o.elmask = 5.0;
  o.phase_noise = 0.003;
  o.code_noise = 0.3;
  return o;
}

}  // namespace cand_eval
