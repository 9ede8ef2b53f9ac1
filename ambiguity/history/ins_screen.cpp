/*
 * Screens selected ambiguities against their last fixed integers and against predicted values, and
 * puts doubtful ones on the context's left-out list; the selection itself is not changed. For each
 * entry item gathers the facts, screen_pass sorts it into one of four cases (equal or different
 * integer, with or without history), and readmit takes back soft exclusions when few matches
 * remain. One entry point runs a single pass with fixed limits. The stepped one picks its limits
 * by inslevel, which it updates in the context for the next call, and may run several passes.
 */
#include "ambiguity/history/ins_screen.h"

#include <math.h>
#include <string.h>

#include "base/models/combinations.h"
#include "base/platform/logger.h"
#include "base/records/ftrinfo_roles.hpp"
#include "estimation/robust_lsq.h"

namespace fr = orbilink::filter;

namespace {

constexpr double kSameInt = 1e-12;
constexpr double kLaterTol = 1e-12;

bool in_leftout(const ArContext *ctx, int sat) {
  for (int i = 0; i < ctx->nleftout && i < NVX_AR_MAXLEFTOUT; i++)
    if (ctx->leftout[i].sat == sat) return true;
  return false;
}

int leftout_index(const ArContext *ctx, const ArSelItem &it) {
  for (int i = 0; i < ctx->nleftout && i < NVX_AR_MAXLEFTOUT; i++)
    if (ctx->leftout[i].sat == it.sat && ctx->leftout[i].type == it.type) return i;
  return -1;
}

// Appends sel entry j to the exclusion list once; false (logged) when the list is full.
bool exclude(ArContext *ctx, int j, const char *who) {
  // Listing an entry affects more than itself: later entries of the same satellite become
  // unusable, because item looks up the list by satellite alone.
  const ArSelItem &it = ctx->sel[j];
  if (leftout_index(ctx, it) >= 0) return true;
  if (ctx->nleftout >= NVX_AR_MAXLEFTOUT) {
    nvxlib_log_printfp(NVXLIB_LOG_CH_GNSS, NVXLIB_LOG_WARN, "WARN[%s] left-out list full (%d), sat %d kept\r\n", who,
                       NVX_AR_MAXLEFTOUT, it.sat);
    return false;
  }
  ctx->leftout[ctx->nleftout++] = it;
  return true;
}

// Takes the sel entries listed in soft (count n) out of the exclusion list in the order of
// their keys' magnitude, while matches + re-admitted stays at most limit; the number re-admitted.
int readmit(ArContext *ctx, const int *soft, int n, int matches, int limit) {
  double keys[NVX_AR_MAXSEL] = {};
  int order[NVX_AR_MAXSEL] = {};
  for (int i = 0; i < n; i++) keys[i] = ctx->sel[soft[i]].key;
  getndingindex(keys, n, order, 1, 1);
  int nre = 0;
  for (int i = 0; i < n; i++) {
    if (matches + nre > limit) break;
    const int at = leftout_index(ctx, ctx->sel[soft[order[i]]]);
    if (at < 0) continue;
    // Closing the gap keeps the remaining entries in order. sel is untouched, so the indices in
    // soft stay valid throughout the loop.
    memmove(&ctx->leftout[at], &ctx->leftout[at + 1], sizeof(ArSelItem) * (ctx->nleftout - at - 1));
    ctx->nleftout--;
    memset(&ctx->leftout[ctx->nleftout], 0, sizeof(ArSelItem));
    nre++;
  }
  return nre;
}

const ftrinfo *find_entry(const ftrinfo *sats, int nsat, int sat) {
  for (int i = 0; i < nsat; i++)
    if (sats[i].sat == sat) return &sats[i];
  return nullptr;
}

// One selected ambiguity as the screening sees it.
struct Item {
  bool usable;
  bool equal;    // last fixed integer equals the rounded float value
  bool history;  // fixed at least twice
  double v, d, r, last, offset, slip;
};

Item item(nvxlib_time tref, const ftrinfo *sats, int nsat, const ArContext *ctx, int j, const double *fl,
          const double *ins) {
  // The zeroed item stands for not usable: the satellite is already left out, has no valid slot,
  // or its slot was fixed later than tref and so says nothing about the state before it.
  Item it{};
  const ArSelItem &s = ctx->sel[j];
  const int f = getamb_n_f(s.type);
  if (f < 0 || f > 4 || in_leftout(ctx, s.sat)) return it;
  const ftrinfo *e = find_entry(sats, nsat, s.sat);
  if (!e) return it;
  const int d = e->slotidx[f];
  if (d < 0 || d >= NVX_FTR_NAMB) return it;
  if (timediff(fr::amb_fix_time(*e, d), tref) > kLaterTol) return it;
  it.usable = true;
  // Halves round upward: 2.5 becomes 3 and -2.5 becomes -2. Without ins the distance d is 0, so
  // the distance tests exclude nothing.
  it.v = floor(fl[j] + 0.5);
  it.d = ins ? fabs(ins[j] - fl[j]) : 0.0;
  it.r = fabs(fr::amb_repair_frac(*e, d));
  it.last = fr::amb_fixed(*e, d);
  it.offset = fr::amb_offset(*e, d);
  it.slip = fr::amb_repair_last(*e, d);
  it.history = fr::amb_fix_count(*e, d) >= 2;
  it.equal = fabs(it.last - it.v) < kSameInt;
  return it;
}

// Thresholds of one screening pass.
struct Limits {
  double eq_nohist_d;   // equal, no history: excluded when d >= this
  double eq_hist_r;     // equal, history: excluded when r > this
  double diff_nohist_d; // differs, no history: excluded when d > this
  bool stepped;         // differs with history matches through the slip repair; soft differs
};

// One pass over the selection: matches, soft exclusions (sel indices), and whether any entry
// was excluded.
bool screen_pass(nvxlib_time tref, const ftrinfo *sats, int nsat, ArContext *ctx, const double *fl,
                 const double *ins, const Limits &lim, int *matches, int *soft, int *nsoft, const char *who) {
  bool any = false;
  *matches = 0;
  *nsoft = 0;
  const int n = ctx->nsel < NVX_AR_MAXSEL ? ctx->nsel : NVX_AR_MAXSEL;
  for (int j = 0; j < n; j++) {
    const Item it = item(tref, sats, nsat, ctx, j, fl, ins);
    if (!it.usable) continue;
    bool out = false, sft = false, match = false;
    if (it.equal && it.history) {
      // With a limit of 0.25, r = 0.3 is excluded but soft, while r = 0.4 is excluded with no way
      // back through readmit.
      out = it.r > lim.eq_hist_r;
      sft = it.r < 0.35;
      match = !out;
    } else if (it.equal) {
      out = it.d >= lim.eq_nohist_d;
      sft = true;
      match = !out;
    } else if (it.history) {
      // An entry with history whose integer changed is never soft. It matches only if the stored
      // shift explains the change exactly and d is at most 0.1.
      out = it.r > 0.25 || it.d > 0.1;
      const double shift = lim.stepped ? it.slip : it.offset;
      match = it.d <= 0.1 && fabs(it.last + shift - it.v) < kSameInt;
    } else {
      out = it.d > lim.diff_nohist_d || it.r > 0.2;
      sft = lim.stepped && it.d < 0.1;
      match = !out;
    }
    if (out && exclude(ctx, j, who)) {
      any = true;
      if (sft) soft[(*nsoft)++] = j;
    }
    if (match) (*matches)++;
  }
  return any;
}

// insamb is not tested here because the stepped check also runs without it.
bool args_ok(const ftrinfo *sats, int nsat, const ArContext *ctx, const double *fl) {
  return sats && nsat >= 1 && ctx && fl;
}

}  // namespace

extern "C" {

int checkambbyins(nvxlib_time tref, const ftrinfo *sats, int nsat, ArContext *ctx, const double *floatamb,
                  const double *insamb) {
  if (!args_ok(sats, nsat, ctx, floatamb) || !insamb) return -1;
  int M = 0, K = 0;
  int soft[NVX_AR_MAXSEL];
  const Limits lim{0.1, 0.25, 0.1, false};
  const bool any = screen_pass(tref, sats, nsat, ctx, floatamb, insamb, lim, &M, soft, &K, "checkambbyins");
  bool ran = false;
  int nre = 0;
  // Two matches and three soft exclusions qualify, since 2 + 3 reaches 4; with four matches
  // nothing is taken back.
  if (M <= 3 && K >= 1 && M + K >= 4) {
    ran = true;
    ctx->inslevel = 1;
    nre = readmit(ctx, soft, K, M, 12);
  }
  if ((!ran && M >= 4 && M == ctx->nsel) || (ran && M == 0 && nre >= 4 && nre == ctx->nsel)) {
    ctx->inslevel = 1;
    ctx->noinject = 1;
  }
  // The result stays 1 even if the excluded entries were all re-admitted.
  return any ? 1 : 0;
}

int checkambbyins_stepped(nvxlib_time tref, const ftrinfo *sats, int nsat, ArContext *ctx, const double *floatamb,
                          const double *insamb) {
  if (!args_ok(sats, nsat, ctx, floatamb)) return -1;
  const int start = ctx->inslevel > 4 ? 4 : ctx->inslevel;
  // A strong fix skips the screening and keeps its level: level 3 asks for a ratio over 3 with at
  // least ten ambiguities, levels 1 and 2 for a ratio over 4 with at least seven.
  if (start >= 1 && start <= 3 && ctx->ratio > (start == 3 ? 3.0 : 4.0) && ctx->nsel > (start == 3 ? 9 : 6)) {
    ctx->noinject = 1;
    return 0;
  }
  static const double kEqNoHist[5] = {1.0, 0.1, 0.1, 0.2, 0.35};
  static const double kEqHist[5] = {1.0, 0.25, 0.25, 0.35, 1.0};
  static const double kDiffNoHist[5] = {0.25, 0.1, 0.1, 0.1, 0.15};
  int L = start;
  int M = 0, K = 0;
  int soft[NVX_AR_MAXSEL];
  bool any = false;
  for (;;) {
    // A call that starts at level 2 excludes a differing entry without history at any nonzero
    // distance; level 2 reached from level 0 keeps the limit of 0.1.
    const double dn = (L == 2 && start == 2) ? 0.0 : kDiffNoHist[L];
    const Limits lim{kEqNoHist[L], kEqHist[L], dn, true};
    const bool ex = screen_pass(tref, sats, nsat, ctx, floatamb, insamb, lim, &M, soft, &K, "checkambbyins_stepped");
    any = any || ex;
    L = L == 0 ? 4 : L - 1;
    ctx->inslevel = static_cast<uint8_t>(L);
    // Without exclusions, start 0 uses limits 0, 4, 3, 2 and ends at level 1; start 1 uses 1 and 0
    // and ends at 4; starts 2 to 4 run one pass and go down one level. An exclusion stops the run
    // at once, and M, K and soft describe the last pass only.
    if (ex || (L != 0 && (start != 0 || L < 2))) break;
  }
  bool ran = false;
  if (K >= 1 && M <= 3 && M + K >= 4) {
    ran = true;
    ctx->inslevel = 1;
    // With matches given as 0 and the limit at the selection's capacity, no cut applies and the
    // soft entries all come back.
    readmit(ctx, soft, K, 0, NVX_AR_MAXSEL);
  }
  if (ctx->inslevel == 1 && ((!ran && M >= 4 && M == ctx->nsel) || (ran && M == 0 && K >= 4 && K == ctx->nsel)))
    ctx->noinject = 1;
  return any ? 1 : 0;
}

}  // extern "C"
