// Quality index of a fixed fast epoch.
#include "fast/result/quality.hpp"

#include <cmath>

#include "ambiguity/checks/integer_checks.h"
#include "base/records/strategy_roles.hpp"
#include "estimation/filter/dd_entries.hpp"

namespace orbilink::fast {

namespace {

using orbilink::detail::modelled_range;
namespace f = orbilink::filter;

// Every counter of the fast path stops at 250.
uint8_t sat_inc(uint8_t v) { return v < 250 ? static_cast<uint8_t>(v + 1) : v; }
// Works in place on the 32-bit counters, while the 8-bit overload returns the new value, which the
// caller must store.
void sat_inc(uint32_t &v) {
  if (v < 250) v++;
}

// Per grade g = 1..3: levels held K(g), hold scores S(g) and S'(g) of a falling grade.
constexpr double kHoldCount[4] = {0.0, 4.0, 3.0, 2.0};
// Both score rows count only when the rover has moved by B or more; below that, level history can
// hold a grade by itself.
constexpr double kHoldScore[4] = {0.0, 2.5, 6.5, 11.5};
constexpr double kDropScore[4] = {0.0, 2.5, 3.0, 4.0};

}  // namespace

// Piecewise linear in the mean fraction, and the pieces meet: at 0.24 both neighbours give 9.5.
// The one jump is at 0.18, from 1.0 down to 0. Change a slope and its offset together.
double score_base(double a) {
  if (a > 0.25) return 12.0;
  if (a > 0.24) return 250.0 * a - 50.5;
  if (a > 0.23) return 200.0 * a - 38.5;
  if (a > 0.22) return 300.0 * a - 61.5;
  if (a > 0.2) return 100.0 * a - 17.5;
  if (a > 0.18) return 75.0 * a - 12.5;
  return 0.0;
}

// Falls as k grows, without jumps: 6 at 0.2, 3 at 0.225, 0 at 0.275.
double score_term(double k) {
  if (k < 0.1) return 12.0;
  if (k < 0.2) return 18.0 - 60.0 * k;
  if (k < 0.225) return 30.0 - 120.0 * k;
  if (k < 0.275) return 16.5 - 60.0 * k;
  return 0.0;
}

double score_term2(double s) {
  if (s < 0.25) return 12.0;
  if (s < 0.3) return 32.0 - 80.0 * s;
  if (s < 0.325) return 50.0 - 140.0 * s;
  if (s < 0.37) return 37.0 - 100.0 * s;
  return 0.0;
}

double score_code(double c) {
  if (c > 5.5) return 3.0;
  if (c > 4.8) return 2.0;
  if (c > 4.0) return 1.0;
  return 0.0;
}

// Forms each satellite's difference against its group's reference at the distances now in dd, so
// the caller must have moved them to the position being graded.
QualityStats quality_stats(const ddobs &dd) {
  QualityStats q;
  double fsum = 0.0, csum = 0.0;
  int small = 0, large = 0;
  const int n = f::entries(dd);
  for (int g = 0; g < NVX_DD_NGROUP; g++) {
    const int ri = f::ref_of(dd, g);
    if (ri < 0) continue;
    const sdobs &r = dd.sd[ri];
    const int sys = f::group_sys(g);
    for (int i = 0; i < n; i++) {
      const sdobs &e = dd.sd[i];
      if (i == ri || e.sys != sys) continue;
      const double geo = modelled_range(e) - modelled_range(r);
      for (int k = 0; k < 5; k++) {
        const int de = f::fidx(e, k), dr = f::fidx(r, k);
        if (de < 0 || dr < 0) continue;
        // Bits 0 to 4 mark valid phases by slot, bits 8 to 12 valid codes.
        const uint16_t fl = dd.ddflags[i];
        const double lam = e.lam[de];
        if (((fl >> k) & 1u) && lam > 0.0 && std::isfinite(lam)) {
          const double x = ((r.L[dr] - e.L[de]) * lam + geo) / lam;
          // An exact zero is left out as carrying no measurement.
          if (x != 0.0 && std::isfinite(x)) {
            // Distance to the nearest whole cycle, 0 to 0.5: x = 2.9 gives 0.1. Fractions from
            // 0.12 up to 0.37 enter the mean but neither share.
            const double fr = std::fabs(x - std::floor(x + 0.5));
            q.n++;
            fsum += fr;
            if (fr < 0.12) small++;
            if (fr >= 0.37) large++;
          }
        }
        if ((fl >> (8 + k)) & 1u) {
          const double c = std::fabs(r.P[dr] - e.P[de] + geo);
          if (c != 0.0 && std::isfinite(c)) {
            q.nc++;
            csum += c;
          }
        }
      }
    }
  }
  if (q.n > 0) {
    q.a = fsum / q.n;
    q.s = static_cast<double>(small) / q.n;
    q.l = static_cast<double>(large) / q.n;
    q.k = q.s - q.l;
  }
  q.c = q.nc > 0 ? csum / q.nc : 0.0;
  return q;
}

double quality_score(const QualityStats &q) {
  // Above the 39 that the four pieces can reach together (12 + 12 + 12 + 3).
  if (q.n <= 0) return 40.0;
  return score_base(q.a) + score_term(q.k) + score_term2(q.s) + score_code(q.c);
}

double grade_rate(double obs_interval) {
  double r = 1.0;
  if (std::fabs(obs_interval - 0.05) < 1e-5) r = 15.0;
  else if (std::fabs(obs_interval - 0.1) < 1e-5) r = 8.0;
  else if (std::fabs(obs_interval - 0.2) < 1e-5) r = 4.0;
  return orbilink::qual_rate_scale() * r;
}

// Derives a raw grade v from this epoch and the history, then lets the hysteresis turn it into the
// grade t that is stored.
int grade_epoch(FastQuality &q, double score, const QualityStats &st, double d, double obs_interval) {
  // Without a phase residual the statistics are a = 0.5, k = s = 0 and d = 0.
  const double a = st.n > 0 ? st.a : 0.5, s = st.n > 0 ? st.s : 0.0, k = st.n > 0 ? st.k : 0.0;
  if (st.n <= 0) d = 0.0;
  q.score = score;
  if (q.hist_n >= NVX_FAST_NHIST) {
    for (int i = 1; i < NVX_FAST_NHIST; i++) q.hist[i - 1] = q.hist[i];
    q.hist_n = NVX_FAST_NHIST - 1;
  }
  q.hist[q.hist_n++] = static_cast<float>(score);
  double M = 0.0;
  int P = 0;
  const int N = q.hist_n;
  for (int i = 0; i < N; i++) {
    M += q.hist[i];
    if (q.hist[i] > 0.0f) P++;
  }
  // N is at least 1 here, since the score was just appended.
  M /= N;

  const double F = orbilink::qual_score_scale();
  int v = 0;
  if (score >= 4.0 && s < 0.325 && k < 0.225 && a > 0.18) v = score >= 15.0 * F ? 3 : (score >= 9.0 * F ? 2 : 1);
  else if (score >= 5.0 && s < 0.35 && k < 0.25 && a > 0.175) v = score >= 11.0 * F ? 2 : 1;
  // A persistently poor history forces grade 3 whatever this epoch gave, provided the rover barely
  // moved. With N = 20 and M = 8 the bound is min(12, 10), so 11 positive scores are needed.
  if (M > 7.5 * F && P > std::fmin(0.6 * N, std::fmax(18.0 - M, 7.0)) && d < 0.1) v = 3;

  const double R = grade_rate(obs_interval);
  const double A = orbilink::qual_hold_scale(), B = orbilink::qual_hold_move();
  const int p0 = q.state & 0x0f;
  int t = v;
  if (p0 == 0) {
    // After a long clean run a rise is held back for a limited number of epochs, unless a high
    // score coincides with movement.
    if (v > 0 && q.zero_run > 10.0 * R && q.rise_hold < 6.0 * R && !(score > 5.0 && d >= 0.04)) {
      t = 0;
      q.rise_hold = sat_inc(q.rise_hold);
    } else {
      q.rise_hold = 0;
    }
  } else if (v < p0) {
    const bool tryhold = q.drop_hold < 6.0 * R ||
                         (d < B && (M > 4.0 || q.lvl_cnt[p0 - 1] > 25.0 * R || score >= kDropScore[p0] * A));
    bool held = false;
    if (tryhold) {
      // Tries the old grade first, then lower ones still above v, and keeps the first with enough
      // level history: from 3 with v = 0 it tries 3, 2, 1.
      for (int g = p0; g >= p0 - 2 && g > v && g >= 1; g--) {
        if (q.lvl_cnt[g - 1] > kHoldCount[g] * R && (d < B || score >= kHoldScore[g] * A)) {
          t = g;
          q.drop_hold = sat_inc(q.drop_hold);
          held = true;
          break;
        }
      }
    }
    if (!held) {
      t = v;
      q.drop_hold = 0;
    }
  }

  auto dec = [](uint32_t &c) {
    if (c > 0) c--;
  };
  // Counter g - 1 grows in epochs graded g or higher and decays in the others, so grade 2 raises
  // the first two and lowers the third.
  switch (t) {
    case 0:
      for (uint32_t &c : q.lvl_cnt) dec(c);
      sat_inc(q.zero_run);
      break;
    case 1:
      sat_inc(q.lvl_cnt[0]);
      dec(q.lvl_cnt[1]);
      dec(q.lvl_cnt[2]);
      break;
    case 2:
      sat_inc(q.lvl_cnt[0]);
      sat_inc(q.lvl_cnt[1]);
      dec(q.lvl_cnt[2]);
      break;
    default:
      for (uint32_t &c : q.lvl_cnt) sat_inc(c);
      break;
  }
  if (t > 0) q.zero_run = 0;
  // With the counters cleared, a later fall has no level history to hold it until they build up
  // again.
  if (q.zero_run > 10.0 * R || (d > 0.5 && score <= 2.0 && t == 0)) q.lvl_cnt[0] = q.lvl_cnt[1] = q.lvl_cnt[2] = 0;
  // Only the low four bits hold the grade, read back as p0 next epoch; the high bits must survive.
  q.state = static_cast<uint8_t>((q.state & 0xf0) | (t & 0x0f));
  q.grade = static_cast<uint8_t>(t);
  return t;
}

}  // namespace orbilink::fast
