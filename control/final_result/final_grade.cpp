// The grade of the final candidate (see final_grade.hpp).
#include "control/final_result/final_grade.hpp"

#include <string.h>

#include <algorithm>

#include "base/records/strategy_roles.hpp"
#include "fast/result/quality.hpp"

namespace orbilink::final_result {
namespace {

// Counters stop at 250, which still fits the byte that up8 returns, and down stops at 0, so long
// runs cannot wrap.
inline uint32_t up(uint32_t c) { return c < 250 ? c + 1 : 250; }
inline uint32_t down(uint32_t c) { return c > 0 ? c - 1 : 0; }
inline uint8_t up8(uint8_t c) { return c < 250 ? c + 1 : 250; }

// The raw grade of the score and its residual figures.
int raw_grade(const Score &sc, double F) {
  const double S = sc.score;
  // F moves only the bounds of grades 2 and 3. With F = 1, S = 12 and s = 0.34 this line fails on
  // s, and the looser line below gives 2, its highest grade.
  if (S >= 4 && sc.s < 0.325 && sc.k < 0.225 && sc.a > 0.18) return S >= 15 * F ? 3 : S >= 9 * F ? 2 : 1;
  if (S >= 5 && sc.s < 0.35 && sc.k < 0.25 && sc.a > 0.175) return S >= 11 * F ? 2 : 1;
  return 0;
}

// Hold factors and scores by level g = 1..3.
double K_of(int g) { return g == 3 ? 2.0 : g == 2 ? 3.0 : 4.0; }
// A higher level needs a shorter count (K_of) but a higher score to be held.
double Shold_of(int g) { return g == 3 ? 11.5 : g == 2 ? 6.5 : 2.5; }
double Sdrop_of(int g) { return g == 3 ? 4.0 : g == 2 ? 3.0 : 2.5; }

}  // namespace

Score quality_score(const ddobs *dd) {
  Score sc;
  if (!dd) return sc;
  const fast::QualityStats st = fast::quality_stats(*dd);
  sc.n = st.n;
  sc.score = fast::quality_score(st);
  // The default figures with a score of 40 pass the first test of raw_grade, so an epoch without
  // residuals is not marked down.
  if (st.n == 0) {
    sc.score = 40.0;
    sc.score_nc = 0.0;
    return sc;
  }
  sc.score_nc = sc.score - fast::score_code(st.c);
  sc.a = st.a;
  sc.s = st.s;
  sc.k = st.k;
  return sc;
}

double rate_factor(double obs_interval) { return fast::grade_rate(obs_interval); }

Grade grade_epoch(RTKFast &f, const Score &sc, double d, double R, GradeRules rules) {
  FastQuality &q = f.qual;
  Grade g;
  const double S = sc.score;
  if (sc.n == 0) d = 0.0;  // without a phase residual the movement does not count
  // The histories run oldest first; when they are full the oldest pair drops out, so both stay
  // aligned.
  if (q.hist_n >= NVX_FAST_NHIST) {
    memmove(q.hist, q.hist + 1, (NVX_FAST_NHIST - 1) * sizeof q.hist[0]);
    memmove(q.hist_nc, q.hist_nc + 1, (NVX_FAST_NHIST - 1) * sizeof q.hist_nc[0]);
    q.hist_n = NVX_FAST_NHIST - 1;
  }
  q.hist[q.hist_n] = static_cast<float>(S);
  q.hist_nc[q.hist_n] = static_cast<float>(sc.score_nc);
  ++q.hist_n;
  const int N = q.hist_n;
  int P = 0;
  for (int i = 0; i < N; ++i) {
    g.M += q.hist[i];
    g.Mnc += q.hist_nc[i];
    P += q.hist[i] > 0.0f;
  }
  g.M /= N;
  g.Mnc /= N;
  // Negative while 2M + S is below 25; M = 10 and S = 15 give 10 / 2750, about 0.0036.
  f.sigfig = (2.0 * g.M + S - 25.0) / 2750.0;

  const double F = qual_score_scale(), A = qual_hold_scale(), B = qual_hold_move();
  const int p0 = std::min(q.state & 0x0F, 3);
  int v = raw_grade(sc, F);
  if (g.M > 7.5 * F && P > std::min(0.6 * N, std::max(18.0 - g.M, 7.0)) && (S > 5 || (d < 0.085 && p0 >= 2))) {
    v = 3;
    g.override_fired = true;
  }

  int t = v;
  if (p0 == 0) {
    // After a long zero run a rise is held back: with R = 1 six calls stay at 0 and the seventh
    // passes.
    if (v > 0 && q.zero_run > 10 * R && q.rise_hold < 6 * R && !(S > 5 && d >= 0.04)) {
      t = 0;
      q.rise_hold = up8(q.rise_hold);
    } else {
      q.rise_hold = 0;
    }
  } else if (v < p0) {
    bool tried = q.drop_hold < 6 * R;
    if (!tried && d < B && g.Mnc > 1)
      tried = q.lvl_cnt[p0 - 1] > 25 * R || g.M > 4 || (rules.s == 2 && rules.m != 2) || S >= Sdrop_of(p0) * A;
    int held = 0;
    if (tried)
      for (int lv = p0; lv > v && lv >= 1 && lv >= p0 - 2; --lv)
        if (q.lvl_cnt[lv - 1] > K_of(lv) * R && (d < B || S >= Shold_of(lv) * A)) {
          held = lv;
          break;
        }
    if (held) {
      t = held;
      q.drop_hold = up8(q.drop_hold);
    } else {
      t = v;
      q.drop_hold = 0;
    }
  }

  // L[i] belongs to grade i + 1: a grade raises its own count and those below it, and lowers those
  // above.
  uint32_t *L = q.lvl_cnt;
  if (S <= 0) {
    for (int i = 0; i < 3; ++i) L[i] = down(L[i]);
    if (t == 0) q.zero_run = up(q.zero_run);
  } else if (t == 0) {
    for (int i = 0; i < 3; ++i) L[i] = down(L[i]);
    q.zero_run = up(q.zero_run);
  } else if (t == 1) {
    L[0] = up(L[0]), L[1] = down(L[1]), L[2] = down(L[2]);
  } else if (t == 2) {
    L[0] = up(L[0]), L[1] = up(L[1]), L[2] = down(L[2]);
  } else {
    L[0] = up(L[0]), L[1] = up(L[1]), L[2] = up(L[2]);
  }
  if (t > 0) q.zero_run = 0;
  if (q.zero_run > 10 * R || (d > 0.5 && S <= 2 && t == 0)) L[0] = L[1] = L[2] = 0;
  g.t = t;
  return g;
}

int output_grade(const Grade &g, const FastQuality &q, double score, int s, int m, double R) {
  const int t = g.t;
  if (t == 0) return 0;
  const uint32_t *L = q.lvl_cnt;
  if (s == 2 && m != 2 && (score > 15 || m == 1)) return t;
  // choose_candidate pairs s = 2 with a mode other than 2 only when the fast solution is taken in
  // modes 3 and up; the counts needed are then shorter.
  const bool ref_source = s == 2 && m != 2;
  const double k3 = ref_source ? 1.0 : 2.0, k2 = ref_source ? 2.0 : 3.0, k1 = ref_source ? 3.0 : 4.0;
  if (t == 3 && ((!ref_source && g.override_fired) || L[2] > k3 * R)) return 3;
  if (t >= 2 && L[1] > k2 * R) return 2;
  return L[0] > k1 * R ? 1 : 0;
}

}  // namespace orbilink::final_result
