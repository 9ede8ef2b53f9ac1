// Scoring, equation reduction and robust exclusion rules of the epoch-difference adjustments.
#include "fast/tdf/epoch_diff.h"

#include <math.h>
#include <string.h>

#include "base/models/coords.h"
#include "estimation/robust_lsq.h"

namespace {

// (east/north limit, up limit, score) of a deviation from a motion model.
struct LadderRow {
  double hor, up, score;
};
// Rows run from tight to loose with falling scores, so the first match in ladder_score is also the
// highest; keep that order when adding rows.
constexpr LadderRow kLadder[] = {{0.05, 0.1, 0.95}, {0.1, 0.2, 0.9},   {0.15, 0.25, 0.85}, {0.2, 0.3, 0.8},
                                 {0.25, 0.35, 0.75}, {0.3, 0.4, 0.7}, {0.35, 0.45, 0.6}};

// Expects absolute deviations, since a large negative one would pass every limit. Example: 0.12,
// 0.03, 0.22 fails the first two rows on east and gets 0.85 from the third.
double ladder_score(const double *dev) {
  for (const LadderRow &r : kLadder) {
    if (dev[0] <= r.hor && dev[1] <= r.hor && dev[2] <= r.up) return r.score;
  }
  return 0.0;
}

bool model_usable(const DiffMovModelItem &m, nvxlib_time t) {
  for (int a = 0; a < 3; ++a) {
    if (m.valid[a] != 1 || fabs(timediff(t, m.tfit[a])) > NVX_MOVMODEL_USE) return false;
  }
  return true;
}

// Predicted east-north-up displacement of model type k over dt.
void model_predict(const DiffMovModelItem &m, int k, double dt, double *enu) {
  for (int a = 0; a < 3; ++a) {
    const double *c = m.c + a * m.stride;
    // Index of the highest coefficient this axis will read; past 8 it would leave c. A cubic with
    // stride 3 just fits, as the up axis ends at 2 * 3 + 2 = 8. An axis that doesn't fit predicts
    // 0.
    const int last = a * m.stride + (k == 2 ? 0 : k == 1 ? 1 : 2);
    if (m.stride < 1 || last > 8) {
      enu[a] = 0.0;
      continue;
    }
    // There is no constant term, so the prediction is a displacement that starts from zero at dt
    // 0.
    double v = c[0] * dt;
    if (k <= 1) v += c[1] * dt * dt;
    if (k == 0) v += c[2] * dt * dt * dt;
    enu[a] = v;
  }
}

struct Models {
  bool any = false;
  bool usable[NVX_MOVMODEL_N] = {false, false, false};  // by slot (position in DIFFMOVTYPELIST)
  double pred[NVX_MOVMODEL_N][3] = {};
};

Models predict_models(const DiffMovModel *model, nvxlib_time t, double dt) {
  Models out;
  // An all-zero position counts as no model, so scoring then runs without motion support.
  if (!model || (model->pos[0] == 0.0 && model->pos[1] == 0.0 && model->pos[2] == 0.0)) return out;
  for (int k = 0; k < NVX_MOVMODEL_N; ++k) {
    const int type = DIFFMOVTYPELIST[k];
    // Models are stored by type but results by slot, so type indexes the input and k the output.
    if (!model_usable(model->model[type], t)) continue;
    model_predict(model->model[type], type, dt, out.pred[k]);
    out.usable[k] = out.any = true;
  }
  return out;
}

bool gates_pass(const adj_result &r, const diff_opt *o) {
  // The bounds are inclusive, and a NaN in any of the three values fails the gate.
  return r.tail.rms <= o->rms_gate && r.tail.trace <= o->trace_gate && r.tail.speed <= o->speed_gate;
}

double dist3(const double *a, const double *b) {
  const double d[3] = {a[0] - b[0], a[1] - b[1], a[2] - b[2]};
  return sqrt(d[0] * d[0] + d[1] * d[1] + d[2] * d[2]);
}

}  // namespace

extern "C" {

int getbest_prob_index(nvxlib_time t, const diff_opt *opt, adj_result_list *list, const DiffMovModel *model,
                       uint8_t fullscore, uint8_t) {
  if (!opt || !list || !list->res || list->count <= 0) return -1;
  const int n = list->count;
  // The first result's interval is used for the whole list, so all results must span the same two
  // epochs.
  const double dt = list->res[0].tail.tt;
  const Models mm = predict_models(model, t, dt);

  if (!fullscore) {
    int best = -1;
    for (int i = 0; i < n; ++i) {
      adj_result &r = list->res[i];
      // Past the gates both ratios are at most 1, so the score lies between 0 and 2. Half the rms
      // gate and a quarter of the trace gate give 1.25; a result exactly on both gates gets 0 and
      // can't be chosen.
      r.tail.score = gates_pass(r, opt) ? 2.0 - (r.tail.rms / opt->rms_gate + r.tail.trace / opt->trace_gate) : 0.0;
      if (r.tail.score > 0.0 && (best < 0 || r.tail.score > list->res[best].tail.score)) best = i;
    }
    return best;
  }

  double last_enu[3] = {0, 0, 0};
  bool converted = false;
  for (int i = 0; i < n; ++i) {
    adj_result &r = list->res[i];
    ddtdf &b = r.tail;
    for (int k = 0; k < 3; ++k) {
      // Reset first, so rejected results and unusable models don't show values of an earlier
      // scoring.
      b.dev[k] = 0.0f;
      b.codes[k] = 0;
    }
    if (!gates_pass(r, opt)) {
      b.score = 0.0;
      continue;
    }
    const double rate = r.resrate;
    double h = 1.0 - rate;
    // Only results with few satellites or a notable rate pay for a long interval. Example: rate
    // 0.2 over 10 s lowers 0.8 by 0.1 to 0.7.
    if (rate >= 0.1 || b.ns <= 9) h -= 0.05 * rate * dt;
    double G = 0.0;
    if (mm.any) {
      ecef2enu(model->pos, b.dx, last_enu);
      converted = true;
      for (int k = 0; k < NVX_MOVMODEL_N; ++k) {
        if (!mm.usable[k]) continue;
        double dev[3];
        for (int a = 0; a < 3; ++a) dev[a] = fabs(last_enu[a] - mm.pred[k][a]);
        const double g = ladder_score(dev);
        b.dev[k] = static_cast<float>(sqrt(dev[0] * dev[0] + dev[1] * dev[1] + dev[2] * dev[2]));
        // Stored as type plus one, so that 0 can mean the slot was not compared.
        b.codes[k] = static_cast<uint8_t>(DIFFMOVTYPELIST[k] + 1);
        // The best agreeing model counts; agreement with several is not added up.
        if (g > G) G = g;
      }
    }
    double score = G + h;
    // Weak geometry, or few satellites with a high rate in the next test, is accepted only if a
    // motion model backs the solution.
    if (G < 0.6 && b.dop > 12.0) score = 0.0;
    if (b.ns <= 4 && G < 0.6 && rate > 0.1) score = 0.0;
    b.score = score;
  }

  int e = -1;
  for (int i = 0; i < n; ++i) {
    if (list->res[i].tail.score > 0.0 && (e < 0 || list->res[i].tail.score > list->res[e].tail.score)) e = i;
  }
  if (e < 0) return -1;
  // Taken before the boost below, so the search for an alternative compares plain scores.
  const double top = list->res[e].tail.score;

  if (mm.any && converted) {
    bool near = false;
    for (int k = 0; k < NVX_MOVMODEL_N && !near; ++k) {
      if (!mm.usable[k]) continue;
      near = fabs(last_enu[0] - mm.pred[k][0]) <= 0.2 && fabs(last_enu[1] - mm.pred[k][1]) <= 0.2 &&
             fabs(last_enu[2] - mm.pred[k][2]) <= 0.4;
    }
    if (near) {
      double boost = 0.0;
      for (int i = 0; i < n; ++i) {
        if (i == e) continue;
        const double d = dist3(list->res[i].tail.dx, list->res[e].tail.dx);
        const double w = d < 0.05 ? 0.2 : d < 0.1 ? 0.1 : d < 0.15 ? 0.05 : d < 0.2 ? 0.01 : 0.0;
        // Close neighbours confirm the winner: one 0.08 away with score 1.5 adds 0.15. This raises
        // the stored score but doesn't change which result is chosen.
        boost += w * list->res[i].tail.score;
      }
      list->res[e].tail.score += boost;
    }
  }

  const ddtdf &be = list->res[e].tail;
  const double doplim = list->capacity < 6 ? 10.0 : 30.0;
  if (be.dop > doplim && list->res[e].resrate > 0.3 && be.speed > 0.5) {
    int alt = -1;
    double bestdiff = 10.0;
    for (int i = 0; i < n; ++i) {
      const ddtdf &b = list->res[i].tail;
      // A replacement needs good geometry and real motion too; among those the one closest in
      // score to the winner is taken, and if there is none the winner stays.
      if (i == e || b.score <= 0.001 || b.dop >= 10.0 || b.speed <= 0.5) continue;
      const double diff = fabs(b.score - top);
      if (diff < bestdiff) {
        bestdiff = diff;
        alt = i;
      }
    }
    if (alt >= 0) e = alt;
  }
  return e;
}

int selpartin_eq_st(const diff_opt *opt, tdf_cmnsolve_element *e, eqcmn *second, adj_miditerinfo *mid) {
  if (!opt || !e || !second || !mid || !opt->hascap) return 0;
  const int c = opt->cap < 0 ? 0 : opt->cap;
  const int n = e->eq.n;
  // Nothing to do when the set already fits the cap, and a cap below 4 would leave too few
  // equations.
  if (n < 5 || n <= c || c < 4 || n > mid->capacity) return 0;
  const int32_t *order = getdsdindex_adj_ele(&e->eq, mid, 0);
  if (!order) return 0;
  for (int k = 0; k < n; ++k) mid->excl[k] = 0;
  // The order starts with the equations to drop: with 12 equations and a cap of 8, its first four
  // are excluded.
  for (int k = 0; k < n - c; ++k) mid->excl[order[k]] = 1;
  getLeftEqAfterRobust(e, order, mid, second);
  copy_eqcmn(second, &e->eq);
  // The marks refer to the old numbering and would exclude wrong equations of the reduced set.
  for (int k = 0; k < n; ++k) mid->excl[k] = 0;
  return 0;
}

int robust_eq_cmn(adj_miditerinfo *mid, const int32_t *order, const double *y, int n, int R, uint8_t rule) {
  if (!mid || !order || n < 1 || n > mid->capacity) return 1;
  int k = 0;  // the k worst are excluded
  switch (rule) {
    case 0: k = 1; break;
    // With R at 0 or below, all but five go at once: 9 equations lose 4. Otherwise only the worst
    // goes.
    case 1: k = (n > 5 && R <= 0) ? n - 5 : 1; break;
    case 2:
      // For R of 1 the formula leaves 8 equations when n is 9 or more and 6 below that, but drops
      // at least one: 12 loses 4, 8 loses 2, 6 loses 1.
      if (n < 6 || R > 1) k = 1;
      else if (R == 1) k = (n - 8 + 2 * (n < 9)) > 1 ? n - 8 + 2 * (n < 9) : 1;
      else k = n - 5;
      break;
    case 3:
      if (n < 6 || R > 2) k = 1;
      else if (R == 1) k = (n - 8 + 2 * (n < 9)) > 1 ? n - 8 + 2 * (n < 9) : 1;
      else if (R == 2) {
        // For R of 2, 20 or more equations are halved, 16 to 19 are cut to 12, and smaller sets to
        // 10 or, from n of 10 down, to 8, again dropping at least one.
        if (n >= 20) k = n / 2;
        else if (n >= 16) k = n - 12;
        else k = (n - 10 + 2 * (n <= 10)) > 1 ? n - 10 + 2 * (n <= 10) : 1;
      } else k = n - 5;
      break;
    case 4:
      if (y) {
        for (int i = 0; i < n; ++i) {
          // This rule goes by residual size instead of rank, so it may exclude none or all.
          if (fabs(y[order[i]]) > 0.045) mid->excl[order[i]] = 1;
        }
      }
      return 1;
    default: return 1;
  }
  if (k > n) k = n;
  // Marks are only added; clearing excl beforehand is up to the caller.
  for (int i = 0; i < k; ++i) mid->excl[order[i]] = 1;
  return 1;
}

int GetTdfWgtType(int wtype) {
  // Cycles 0, 1, 2, 3 and back to 0; values outside that range also restart at 0.
  return (wtype >= 0 && wtype <= 2) ? wtype + 1 : 0;
}

int GetCrossReferenceSatelliteCount(const eqcmn_info *info, int n) {
  if (!info || n < 2) return 0;
  int c = 0;
  for (int i = 0; i < n; ++i) {
    for (int j = i + 1; j < n; ++j) {
      if (info[j].sat == info[i].satref && info[j].satref == info[i].sat) {
        ++c;
        // Each equation counts once however many later partners it has. Satellite and reference
        // pairs 5-7, 7-5, 5-7 give 2, as the first two each find a later swap.
        break;
      }
    }
  }
  return c;
}

}  // extern "C"
