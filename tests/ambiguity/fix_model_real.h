// The wide-lane attempts of the 5.4 km dual-frequency set (tests/data/cssrlib/), captured
// through the validation table: every candidate with its 89 network inputs, its integers and
// the selected ambiguities, and every epoch's single-difference Melbourne-Wuebbena values, so
// that each candidate can be labelled by the wide-lane integers of its arcs.
#pragma once

#include <math.h>
#include <string.h>

#include <map>
#include <string>
#include <vector>

#include "ambiguity/validation/fix_model.h"
#include "ambiguity/validation/validation_hooks.hpp"
#include "base/models/combinations.h"
#include "tests/replay/differencing.h"
#include "tests/replay/sets.h"
#include "tests/rtk/float/float_replay.h"

namespace fix_model_real {

struct Cand {
  std::vector<double> in;    // the 89 network inputs
  std::vector<double> ints;  // the candidate's integers, one per selected ambiguity
  ArCand rec;                // the candidate record after the chain
};

struct Attempt {
  double t = 0;  // seconds since the first epoch
  long long epoch = 0;
  std::vector<ArSelItem> sel;
  int ref[NVX_DD_NGROUP];  // reference satellite number of each group
  std::vector<Cand> cands;
  int result = 0, fixcode = 0, isel = -1;
  ArContext ctx{}, comp{};
  bool has_comp = false;
  // Integers held at the surveyed point (right only while the rover stands on it), and their
  // largest distance from an integer; empty when they cannot be formed.
  std::vector<double> truth;
  double truthfrac = 0.0;
};

// Single-difference MW value (cycles) of one satellite and combination at one epoch.
struct MwKey {
  long long epoch;
  int sat, k;
  bool operator<(const MwKey &o) const {
    return epoch != o.epoch ? epoch < o.epoch : sat != o.sat ? sat < o.sat : k < o.k;
  }
};
// The rover-minus-base MW value with the filter entry's integer offset of the lane
// (amb_base of the second frequency minus that of the first), as the candidates count it.
struct Mw {
  double v;
  bool slip;
  int sys;
  double off;
};

struct Capture {
  std::vector<Attempt> attempts;
  std::map<MwKey, Mw> mw;
  double rover[3] = {0, 0, 0};  // surveyed point of the rover (ECEF, m)
  long long epoch = 0;
  double t = 0;
  // Switch bytes applied while the chain runs (index, value), restored after.
  std::vector<std::pair<int, uint8_t>> switches;
};

inline Capture *&current() {
  static Capture *c = nullptr;
  return c;
}

inline void keep_mw(Capture &cap, const FtrFixInfo &f) {
  const ddobs &dd = f.dd;
  for (int i = 0; i < dd.n; i++) {
    const sdobs &s = dd.sd[i];
    const ftrinfo *st = nullptr;
    for (int m = 0; m < f.nftr && !st; m++)
      if (f.ftrinfo[m].sat == s.sat) st = &f.ftrinfo[m];
    bool slip = false;
    for (int q = 0; q < NVX_SD_NFREQ; q++) slip = slip || s.slip[q];
    for (int k = 0; k < 5; k++) {
      const int q = s.nwslot[k];
      int f1, f2;
      if (q < 0 || q >= NVX_SD_NCOMB || geteq_nw(s.sys, k, &f1, &f2) < 0) continue;
      double off = 0.0;
      if (st) {
        const int a1 = st->slotidx[f1], a2 = st->slotidx[f2];
        if (a1 < 0 || a2 < 0) continue;
        off = orbilink::filter::amb_base(*st, a2) - orbilink::filter::amb_base(*st, a1);
      }
      cap.mw[MwKey{cap.epoch, s.sat, k}] = Mw{s.MW[q], slip, s.sys, off};
    }
  }
}

// Captures the attempt and hands it to the library's chain.
inline int capture_widelane(ArContext *ctx, ArContext *companion, const fixopt *fopt, const AlterInfo *alt,
                            ArCand *cands, Armidinfo *mid, ddobs *dd, ArCtrl *ctrl, double *cands_in, double *fixed,
                            double *ints2, int n2, int flag2, int32_t *isel, ArFixStatBlock *stat) {
  Capture *cap = current();
  const int r = vktarnw_adv_bp(ctx, companion, fopt, alt, cands, mid, dd, ctrl, cands_in, fixed, ints2, n2, flag2,
                               isel, stat);
  if (!cap) return r;
  Attempt a;
  a.t = cap->t;
  a.epoch = cap->epoch;
  a.sel.assign(ctx->sel, ctx->sel + ctx->nsel);
  for (int g = 0; g < NVX_DD_NGROUP; g++) a.ref[g] = dd ? dd->refsatno[g] : -1;
  if (dd && ctrl && ctrl->sats) {
    std::vector<double> v(ctx->nsel);
    if (float_replay::truth_integers(*dd, ctrl->sats, ctrl->nsat, *ctx, cap->rover, v.data(), &a.truthfrac))
      a.truth = v;
  }
  a.result = r;
  a.fixcode = ctx->fixcode;
  a.isel = *isel;
  a.ctx = *ctx;
  if (companion) a.comp = *companion, a.has_comp = true;
  std::vector<ARModelRec> rec(ctx->ncand);
  std::vector<ARModelRec *> ptr;
  for (ARModelRec &m : rec) {
    InitARModelRec(&m);
    ptr.push_back(&m);
  }
  GetModel(ctx, companion, fopt, alt, cands, ptr.data());
  for (int k = 0; k < ctx->ncand; k++) {
    Cand c;
    c.in.assign(89, 0.0);
    Convert2ARData(c.in.data(), ctx, companion, ptr[k]);
    if (cands_in) c.ints.assign(cands_in + static_cast<size_t>(k) * ctx->nsel, cands_in + static_cast<size_t>(k + 1) * ctx->nsel);
    c.rec = cands[k];
    a.cands.push_back(std::move(c));
  }
  cap->attempts.push_back(std::move(a));
  return r;
}

// Mean double-difference MW value (cycles; reference minus satellite, with the satellite's
// integer offset) of satellite `sat` against `ref`, combination k,
// over the continuous arc around `epoch` (both present every second, no slip or offset change after its start);
// false when either is missing at the epoch. n receives the arc's length in epochs.
inline bool dd_mw_arc(const Capture &cap, long long epoch, int sat, int ref, int k, double *mean, int *n) {
  auto it = cap.mw.find(MwKey{epoch, sat, k});
  if (it == cap.mw.end()) return false;
  const double off0 = it->second.off;
  auto at = [&](long long e, double *v, bool *slip) {
    auto a = cap.mw.find(MwKey{e, sat, k}), b = cap.mw.find(MwKey{e, ref, k});
    if (a == cap.mw.end() || b == cap.mw.end()) return false;
    *v = b->second.v - a->second.v + a->second.off;
    *slip = a->second.slip || b->second.slip || a->second.off != off0;
    return true;
  };
  double v;
  bool slip;
  if (!at(epoch, &v, &slip)) return false;
  long long first = epoch, last = epoch;
  // Back to the arc's start: the epoch with a slip flag begins the arc.
  while (!slip) {
    double w;
    bool s2;
    if (!at(first - 1, &w, &s2)) break;
    first--;
    slip = s2;
  }
  for (;;) {
    double w;
    bool s2;
    if (!at(last + 1, &w, &s2) || s2) break;
    last++;
  }
  double sum = 0.0;
  for (long long e = first; e <= last; e++) {
    at(e, &v, &slip);
    sum += v;
  }
  *n = static_cast<int>(last - first + 1);
  *mean = sum / *n;
  return true;
}

// Label of candidate c of attempt a: 1 when every wide-lane integer equals the rounded
// double-difference MW mean of its arc, 0 when one differs, -1 when an arc is too short (under
// min_arc epochs) or its mean too far from an integer (beyond 0.3 cycle) to judge, or the
// attempt holds an ambiguity that is not a wide lane.
inline int label(const Capture &cap, const Attempt &a, const Cand &c, int min_arc = 10) {
  if (c.ints.size() != a.sel.size() || a.sel.empty()) return -1;
  int right = 1;
  for (size_t j = 0; j < a.sel.size(); j++) {
    const int k = getamb_nw_f1_f2(NVX_SYS_GPS, a.sel[j].type, nullptr, nullptr);
    if (k < 0) return -1;
    auto m = cap.mw.find(MwKey{a.epoch, a.sel[j].sat, k});
    if (m == cap.mw.end()) return -1;
    const int g = getsysm(m->second.sys);
    if (g < 0 || a.ref[g] <= 0) return -1;
    double mean;
    int n;
    if (!dd_mw_arc(cap, a.epoch, a.sel[j].sat, a.ref[g], k, &mean, &n) || n < min_arc) return -1;
    const double z = floor(mean + 0.5);
    if (fabs(mean - z) > 0.3) return -1;
    if (c.ints[j] != z) right = 0;
  }
  return right;
}

// Replays the 5.4 km set with fixing on, capturing every wide-lane attempt.
inline Capture replay_5km() {
  const auto &base = cssr_pairs::kBase;
  const auto &rover = cssr_pairs::kRover;
  auto [nav, re, be, bidx] = cssr_pairs::load();
  float_replay::Replay rp(nav.ephs, nav.gephs,
                          float_replay::filter_options(NVX_SYS_GPS | NVX_SYS_GAL | NVX_SYS_QZS, 2), base, rover);
  rp.fix = true;
  Capture cap;
  memcpy(cap.rover, rover, sizeof cap.rover);
  const double t0 = re.empty() ? 0.0 : re.front().time.time + re.front().time.sec;
  rp.before_filter = [&](rtkfilterfix &) {};
  rp.after_filter = [&](rtkfilterfix &f, const float_replay::Point &) {
    if (f.ftr) keep_mw(cap, *f.ftr);
  };
  auto &table = orbilink::detail::validation_checks();
  const auto old = table.widelane;
  table.widelane = capture_widelane;
  current() = &cap;
  for (replay_inputs::RawEpoch &r : re) {
    auto it = bidx.find(static_cast<long long>(llround(r.time.time + r.time.sec)));
    if (it == bidx.end()) continue;
    cap.epoch = static_cast<long long>(llround(r.time.time + r.time.sec));
    cap.t = r.time.time + r.time.sec - t0;
    rp.epoch(r, be[it->second]);
  }
  current() = nullptr;
  table.widelane = old;
  return cap;
}

}  // namespace fix_model_real
