/*
 * Fills the pointer views that differencing code takes, and copies second-frequency signals into
 * the slot of band entry 1. A view owns nothing: its pointers lead into the caller's option,
 * status and filter records, so those must outlive it and writes through it reach them. The signal
 * copy works on the observation records in place and leaves the source slot and the band table as
 * they were.
 */
#include "base/records/option_views.h"

#include "base/records/satellite.h"
#include "base/records/fast_records.h"

namespace {

constexpr uint8_t kCodeL2C = 14;  // GLONASS "2C"
constexpr uint8_t kCodeL2X = 18;  // GPS "2X"
constexpr int kSysGps = 1, kSysGlo = 4;

// Entries of -1 and entries past the slot arrays both come back as -1, so callers need only a sign
// test before indexing.
int slot_of(const obsd &o, int band) {
  const int s = o.bandidx[band];
  return (s >= 0 && s < NVX_OBS_NSLOT) ? s : -1;
}

// Slot of band entry 5, else 6, holding the code; -1 when neither does.
int find_signal(const obsd &o, uint8_t code) {
  constexpr int kBands[2] = {5, 6};
  for (int band : kBands) {
    const int s = slot_of(o, band);
    if (s >= 0 && o.code[s] == code) return s;
  }
  return -1;
}

void copy_phase(obsd &o, int from, int to) {
  o.SNR[to] = o.SNR[from];
  o.LLI[to] = o.LLI[from];
  o.code[to] = o.code[from];
  o.L[to] = o.L[from];
  o.D[to] = o.D[from];
}

void copy_code(obsd &o, int from, int to) {
  o.P[to] = o.P[from];
  o.aux[to] = o.aux[from];
}

// Fills the target only while its code is 0, so a signal already there stays; band entry 1 must
// already own a slot.
void settle_glonass(obsd &o) {
  const int to = slot_of(o, 1);
  if (to < 0 || o.code[to] != 0) return;
  const int from = find_signal(o, kCodeL2C);
  if (from < 0 || from == to) return;
  copy_phase(o, from, to);
  copy_code(o, from, to);
}

// Phase and code are judged separately. With both pseudoranges valid, the target takes the 2X
// phase, Doppler, SNR, LLI and code number but keeps its own P and aux.
void settle_gps(obsd &o) {
  const int from = find_signal(o, kCodeL2X);
  const int to = slot_of(o, 1);
  if (from < 0 || to < 0 || from == to) return;
  if (isvalidphase(o.L[from])) copy_phase(o, from, to);
  if (isvalidpseu(o.P[from]) && !isvalidpseu(o.P[to])) copy_code(o, from, to);
}

}  // namespace

extern "C" {

int getcmnoptfromrtk_single(rtk_single_ex *rtk, cmnopt *view) {
  if (!rtk || !view) return -1;
  view->opt = &rtk->opt;
  view->ssatlist = rtk->ssats;
  view->rb = rtk->rb;
  view->satflag = rtk->satexcl;
  return 0;
}

int getcmnfddoptfromrtk(prcopt *opt, Ssatlist *list, FtrFixInfo *f, const cmnfddctx *ctx,
                        const sol *s, cmnfddopt *view) {
  if (!opt || !view) return -1;
  view->opt = opt;
  view->ssatlist = list;
  view->maxdd = opt->maxsat;
  view->ftrsats = f ? f->ftrinfo : nullptr;
  view->nftrsat = f ? f->nftr : 0;
  view->refsat = f ? f->refsat : nullptr;
  // The smaller limit wins: maxsat 44 with nsatmax 30 gives 30.
  if (f && f->opt.nsatmax < view->maxdd) view->maxdd = f->opt.nsatmax;
  view->cmpsol = ctx ? ctx->cmpsol : nullptr;
  view->ctx = ctx ? ctx->ctx : nullptr;
  view->ctxn = ctx ? ctx->ctxn : 0;
  view->solval = s ? s->postag : 0;
  return 0;
}

int getcmnoptfromrtkfast(RTKFast *fast, cmnopt *view) {
  if (!fast || !view) return -1;
  view->opt = &fast->opt;
  view->ssatlist = &fast->ssatlist;
  view->rb = fast->psr.sol.refpos;
  view->satflag = fast->opt.satoverride;
  return 0;
}

int getcmnfddoptfromrtkfast(RTKFast *fast, cmnfddopt *view, int maxdd) {
  if (!fast || !view) return -1;
  *view = cmnfddopt{};
  view->opt = &fast->opt;
  view->ssatlist = &fast->ssatlist;
  view->refsat = fast->qual.refsat;
  view->maxdd = maxdd;
  return 0;
}

int settleobs(obsd *data, int n) {
  if (!data) return 1;
  for (int i = 0; i < n; ++i) {
    const int sys = satsys(data[i].sat, nullptr);
    if (sys == kSysGlo) settle_glonass(data[i]);
    else if (sys == kSysGps) settle_gps(data[i]);
  }
  return 1;
}

}  // extern "C"
