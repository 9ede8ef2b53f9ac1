// The GNSS scene model: the windowed Viterbi against a textbook Viterbi, the decision rules as
// tables, the statistics of the classifier and the classes of open-sky and degraded inputs.
#include <gtest/gtest.h>
#include <math.h>

#include <random>
#include <vector>

#include "base/records/solution.h"
#include "ins/integrity/hmm_detail.hpp"
#include "ins/integrity/integrity.h"

namespace {

using namespace orbilink::scene;

// Saves the process-wide prior and counter and starts them as at load; puts them back after.
class ProcessState {
 public:
  ProcessState() {
    memcpy(prior_, process_prior(), sizeof prior_);
    counter_ = *process_counter();
    for (int j = 0; j < 5; ++j) process_prior()[j] = 0.2;
    *process_counter() = 0;
  }
  ~ProcessState() {
    memcpy(process_prior(), prior_, sizeof prior_);
    *process_counter() = counter_;
  }

 private:
  double prior_[5];
  int counter_;
};

// Textbook Viterbi over a chronological sequence of likelihoods: delta_0 = pi L_0,
// delta_t(j) = max_i delta_{t-1}(i) A_ij L_t(j), with back-pointers; the path is traced back
// from the best end state (ties to the higher state).
struct Path {
  std::vector<int> states;
  std::vector<double> last;
};
Path textbook(const std::vector<std::vector<double>> &A, const std::vector<double> &pi,
              const std::vector<std::vector<double>> &L) {
  const size_t T = L.size(), N = pi.size();
  std::vector<std::vector<double>> delta(T, std::vector<double>(N));
  std::vector<std::vector<int>> psi(T, std::vector<int>(N, 0));
  for (size_t j = 0; j < N; ++j) delta[0][j] = pi[j] * L[0][j];
  for (size_t t = 1; t < T; ++t)
    for (size_t j = 0; j < N; ++j) {
      double best = -1.0;
      for (size_t i = 0; i < N; ++i)
        if (delta[t - 1][i] * A[i][j] > best) {
          best = delta[t - 1][i] * A[i][j];
          psi[t][j] = static_cast<int>(i);
        }
      delta[t][j] = best * L[t][j];
    }
  Path p;
  p.states.assign(T, 0);
  int s = 0;
  for (size_t j = 0; j < N; ++j)
    if (delta[T - 1][j] >= delta[T - 1][s]) s = static_cast<int>(j);
  for (size_t t = T; t-- > 0;) {
    p.states[t] = s;
    s = psi[t][s];
  }
  p.last = delta[T - 1];
  return p;
}

// The built-in transition matrix, as the table gives it.
const std::vector<std::vector<double>> kA = {
    {0.5, 0.4, 0.1, 0, 0}, {0.2, 0.5, 0.2, 0.1, 0}, {0.1, 0.2, 0.4, 0.2, 0.1}, {0, 0.1, 0.2, 0.5, 0.2}, {0, 0, 0.1, 0.4, 0.6}};

TEST(SceneViterbi, EqualsTextbookViterbiOnRandomLikelihoods) {
  double A[5][5];
  for (int i = 0; i < 5; ++i)
    for (int j = 0; j < 5; ++j) A[i][j] = kA[i][j];
  std::mt19937 rng(5);
  std::uniform_real_distribution<double> u(0.0, 1.0);
  for (int nc : {3, 5})
    for (int n = 1; n <= 5; ++n)
      for (int trial = 0; trial < 200; ++trial) {
        std::vector<double> pi(nc);
        double sum = 0.0;
        for (auto &v : pi) sum += (v = u(rng));
        for (auto &v : pi) v /= sum;
        double L[6][5] = {};
        std::vector<std::vector<double>> Lv(n, std::vector<double>(nc));
        for (int k = 0; k < n; ++k)
          for (int j = 0; j < nc; ++j) Lv[k][j] = L[k][j] = u(rng) * (trial % 3 == 0 ? 1e-3 : 1.0);
        std::vector<std::vector<double>> Asub(nc, std::vector<double>(nc));
        for (int i = 0; i < nc; ++i)
          for (int j = 0; j < nc; ++j) Asub[i][j] = kA[i][j];
        const Path ref = textbook(Asub, pi, Lv);
        double d[5];
        const int got = viterbi(A, pi.data(), L, n, nc, d);
        ASSERT_EQ(got, ref.states.back()) << "classes " << nc << " window " << n << " trial " << trial;
        for (int j = 0; j < nc; ++j) ASSERT_NEAR(d[j], ref.last[j], 1e-15 * fmax(1.0, ref.last[j]));
      }
}

// An open-sky solution: n satellites at the C/N0 byte cn0 with residuals h, t (cycling over a
// small spread), at GPS time sow of week 2300.
struct Sol {
  solinfo s{};
  explicit Sol(int n) { nvxlib_malloc_solinfo(&s, n); }
  ~Sol() { nvxlib_free_solinfo(&s); }
  void fill(double sow, int quality, int n, int cn0, double h, double t, double list_dt = 0.0) {
    s.soltime->time = gpst2time(2300, sow);
    s.solstatus->quality = static_cast<uint8_t>(quality);
    solinfo_satlist *l = s.solstatus->sats;
    l->time = gpst2time(2300, sow + list_dt);
    l->nsat = static_cast<uint16_t>(n);
    for (int i = 0; i < n; ++i) {
      solinfo_sat &it = l->data[i];
      memset(&it, 0, sizeof it);
      it.snr = static_cast<uint8_t>(cn0 + (i % 3) - 1);
      it.outvals[3] = static_cast<float>(h * (0.8 + 0.1 * (i % 5)));
      it.velres = static_cast<float>(t * (0.8 + 0.1 * (i % 5)));
    }
  }
};

struct Monitor {
  integrity_monitor *im = nvxlib_get_im_ifx()->create();
  Monitor() {
    inscfg c{};
    nvxlib_get_im_ifx()->set_inscfg(im, &c);
  }
  ~Monitor() { nvxlib_get_im_ifx()->release(im); }
};

TEST(SceneStatistics, MeansDeviationsAndMaximaOfTheSatelliteList) {
  ProcessState keep;
  Monitor M;
  Sol s(30);
  s.fill(1000.0, 4, 7, 170, 1.0, 0.2);
  // A satellite left out of the single-point solution (h = 0) counts for C/N0 only.
  s.s.solstatus->sats->data[6].outvals[3] = 0.0f;
  s.s.solstatus->sats->data[6].velres = 0.0f;
  ASSERT_EQ(nvxlib_im_sc_gnss_func(M.im, &s.s), 0);
  std::vector<double> c, h, t;
  for (int i = 0; i < 7; ++i) {
    const solinfo_sat &it = s.s.solstatus->sats->data[i];
    c.push_back(it.snr);
    if (it.outvals[3] >= 1e-8) h.push_back(it.outvals[3]), t.push_back(it.velres);
  }
  auto mean = [](const std::vector<double> &v) {
    double m = 0;
    for (double x : v) m += x;
    return m / v.size();
  };
  auto sd = [&](const std::vector<double> &v) {
    const double m = mean(v);
    double q = 0;
    for (double x : v) q += (x - m) * (x - m);
    return sqrt(q / (v.size() - 1));
  };
  const im_scene_stat &st = *M.im->stat;
  EXPECT_EQ(st.nsat, 7);
  EXPECT_EQ(st.nres, 6);
  EXPECT_NEAR(st.cn0_mean, mean(c), 1e-12);
  EXPECT_NEAR(st.cn0_sum, mean(c) * 7, 1e-9);
  EXPECT_NEAR(st.cn0_std, sd(c), 1e-12);
  EXPECT_NEAR(st.h_mean, mean(h), 1e-7);
  EXPECT_NEAR(st.h_std, sd(h), 1e-7);
  EXPECT_NEAR(st.h_max, *std::max_element(h.begin(), h.end()), 0);
  EXPECT_NEAR(st.t_mean, mean(t), 1e-7);
  EXPECT_NEAR(st.t_std, sd(t), 1e-7);
  EXPECT_NEAR(st.t_max, *std::max_element(t.begin(), t.end()), 0);
  // Null arguments.
  EXPECT_EQ(nvxlib_im_sc_gnss_func(nullptr, &s.s), -10);
  EXPECT_EQ(nvxlib_im_sc_gnss_func(M.im, nullptr), -10);
}

// The Gaussian feature likelihood of the model, written out: product over the mask's rows with
// a non-zero value of 0.3989422804014327 exp(-z^2 / 2).
double gauss_product(const nvxlib_hmm &h, const double *e, const std::vector<std::pair<int, int>> &rows, int j) {
  double L = 1.0;
  for (auto [r, v] : rows) {
    if (e[v] == 0.0) continue;
    const double z = (e[v] - h.mean[r][j]) / h.std[r][j];
    L *= 0.3989422804014327 * exp(-0.5 * z * z);
  }
  return L;
}

TEST(SceneModel, FiveClassPassWalksTheWindowOldestFirst) {
  ProcessState keep;
  Monitor M;
  nvxlib_hmm *h = M.im->hmm;
  // Only the satellite-count and C/N0-sum rows (bits 0x2, 0x4): rows 3 and 1.
  h->mask5 = 0x6;
  h->mask3 = 0x6;
  const std::vector<std::pair<int, int>> rows = {{3, NVX_HMM_NSAT}, {1, NVX_HMM_CN0_SUM}};
  Sol s(40);
  std::vector<std::vector<double>> L;
  std::mt19937 rng(3);
  std::uniform_int_distribution<int> ns(8, 32), cn(90, 180);
  std::vector<double> prior(5, 0.2);
  for (int epoch = 0; epoch < 9; ++epoch) {
    s.fill(2000.0 + epoch, 4, ns(rng), cn(rng), 1.0, 0.1);
    ASSERT_EQ(nvxlib_hmm_proc(h, nullptr), 0);
    ASSERT_EQ(nvxlib_im_sc_gnss_func(M.im, &s.s), 0);
    std::vector<double> l(5);
    for (int j = 0; j < 5; ++j) l[j] = gauss_product(*h, h->obs[0], rows, j);
    L.push_back(l);
    // From the sixth epoch on the prior is the normalised likelihood of the entry that left.
    if (L.size() > 5) {
      const auto &out = L[L.size() - 6];
      double sum = 0;
      for (double v : out) sum += v;
      for (int j = 0; j < 5; ++j) prior[j] = out[j] / sum;
    }
    const size_t n = std::min<size_t>(L.size(), 5);
    const std::vector<std::vector<double>> window(L.end() - n, L.end());
    const Path ref = textbook(kA, prior, window);
    double sum = 0;
    for (double v : ref.last) sum += v;
    for (int j = 0; j < 5; ++j) EXPECT_NEAR(h->prob5[j], ref.last[j] / sum, 1e-12) << "epoch " << epoch << " class " << j;
    EXPECT_EQ(*process_counter(), static_cast<int>(n));
  }
}

TEST(SceneModel, RefinementSmoothingAndStatusRules) {
  struct R {
    int raw, o;
    double top;
    int want;
  };
  for (const R &r : {R{1, 3, 1.0, 1}, R{1, 2, 1.0, 2}, R{2, 3, 1.0, 3}, R{3, 1, 1.0, 1}, R{2, 1, 0.0, 2}, R{3, 3, 0.0, 3}})
    EXPECT_EQ(refine(r.raw, r.o, r.top), r.want) << r.raw << " " << r.o;
  struct S {
    int P, c;
    double interval;
    int nsat, want;
  };
  for (const S &s : {S{1, 3, 1.0, 20, 1}, S{1, 1, 1.0, 20, 1}, S{2, 4, 1.0, 5, 2}, S{3, 1, 1.0, 20, 2},
                     S{0, 1, 1.0, 20, 1}, S{3, 4, 1.0, 9, 5}, S{3, 4, 1.0, 10, 4}, S{4, 5, 1.0, 21, 4},
                     S{4, 5, 1.0, 20, 5}, S{1, 4, 2.0, 9, 5}, S{2, 5, 0.5, 25, 4}, S{0, 4, 1.0, 3, 5}})
    EXPECT_EQ(smooth(s.P, s.c, s.interval, s.nsat), s.want) << s.P << " " << s.c << " " << s.interval;
  struct T {
    int c, status, want;
  };
  for (const T &t : {T{5, 5, 4}, T{1, 5, 2}, T{3, 5, 3}, T{5, 2, 4}, T{1, 2, 1}, T{1, 1, 4}, T{3, 1, 4},
                     T{5, 1, 5}, T{4, 1, 4}, T{1, 4, 1}, T{5, 4, 5}})
    EXPECT_EQ(status_rule(t.c, t.status), t.want) << t.c << " " << t.status;
}

TEST(SceneModel, OpenSkyClassesAndTheSinglePointRule) {
  ProcessState keep;
  Monitor M;
  Sol s(40);
  // Thirty satellites at 42.5 dB-Hz with small residuals, fixed solutions at 1 Hz.
  for (int k = 0; k < 10; ++k) {
    s.fill(3000.0 + k, 4, 30, 170, 0.8, 0.1);
    ASSERT_EQ(nvxlib_im_sc_gnss_func(M.im, &s.s), 0);
    EXPECT_TRUE(M.im->work->scene == 1 || M.im->work->scene == 2) << "epoch " << k << " class " << M.im->work->scene;
  }
  // The same sky with a single-point status: class 4.
  s.fill(3010.0, 1, 30, 170, 0.8, 0.1);
  nvxlib_im_sc_gnss_func(M.im, &s.s);
  EXPECT_EQ(M.im->work->scene, 4);
  // A list 0.2 s away from its statistics time changes nothing.
  nvxlib_hmm before = *M.im->hmm;
  const int counter = *process_counter();
  s.fill(3011.0, 4, 5, 60, 40.0, 3.0, 0.2);
  nvxlib_im_sc_gnss_func(M.im, &s.s);
  EXPECT_EQ(memcmp(&before, M.im->hmm, sizeof before), 0);
  EXPECT_EQ(*process_counter(), counter);
}

TEST(SceneModel, DegradedSkyGivesAPoorClass) {
  ProcessState keep;
  Monitor M;
  Sol s(40);
  // Eight weak satellites with metre-level residuals: an urban canyon.
  int cls = 0;
  for (int k = 0; k < 8; ++k) {
    s.fill(4000.0 + k, 2, 8, 90, 12.0, 3.0);
    nvxlib_im_sc_gnss_func(M.im, &s.s);
    cls = M.im->work->scene;
  }
  EXPECT_GE(cls, 4);
  im_integsol out;
  nvxlib_im_get_integsol_func(M.im);
  ASSERT_EQ(nvxlib_get_im_ifx()->output_integsol(M.im, &out), 0);
  EXPECT_EQ(out.scene, cls);
  EXPECT_NEAR(out.stat_sow, 4007.0, 1e-9);
}

TEST(SceneModel, InitModesAndBrokenParameters) {
  ProcessState keep;
  nvxlib_hmm *a = nvxlib_hmm_creat(), *b = nvxlib_hmm_creat();
  ASSERT_TRUE(a && b);
  EXPECT_EQ(nvxlib_hmm_init(a, nullptr, 0), 1);
  EXPECT_EQ(a->mask5, 0x205);
  EXPECT_EQ(a->mask3, 0x14c);
  EXPECT_EQ(a->interval, 1.0);
  EXPECT_EQ(a->tolerance, 0.11);
  EXPECT_EQ(nvxlib_hmm_init(b, a, 1), 1);
  EXPECT_EQ(memcmp(b->mean, a->mean, sizeof a->mean), 0);
  EXPECT_EQ(memcmp(b->A, a->A, sizeof a->A), 0);
  EXPECT_EQ(nvxlib_hmm_init(b, a, 2), 0);
  // A model without parameters refuses to classify.
  nvxlib_hmm *z = nvxlib_hmm_creat();
  im_scene_stat st{};
  testing::internal::CaptureStdout();
  EXPECT_EQ(nvxlib_hmm_proc(z, &st), 0);
  EXPECT_NE(testing::internal::GetCapturedStdout().find("HMM initialization error"), std::string::npos);
  nvxlib_hmm_release(z);
  nvxlib_hmm_release(a);
  nvxlib_hmm_release(b);
}

}  // namespace
