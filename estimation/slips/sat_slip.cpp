// Per-satellite slip detection and lock bookkeeping.
#include "estimation/slips/sat_slip.h"

#include <math.h>
#include <string.h>

#include "base/matrix/scratch.hpp"
#include "base/models/combinations.h"
#include "base/models/wavelengths.h"
#include "base/records/strategy.h"
#include "estimation/filter/dd_entries.hpp"
#include "estimation/slips/slip_common.hpp"

using orbilink::Scratch;
using orbilink::slips::band_slot;
using orbilink::slips::later;
using orbilink::slips::phase_of;
using orbilink::slips::status_of;
using orbilink::slips::valid_phase;

namespace {

constexpr double kSameSample = 1e-6;   // s: a sample at the last sample's time is a repeat
constexpr double kSameTags = 1e-5;     // s: two buffers hold the same epochs
constexpr double kOtherGfThres = 0.05;  // m: fixed geometry-free threshold of other systems
constexpr int kGfSnrMin = 39;          // dB-Hz: rover-only test with the relaxed rule
constexpr int kSnrDrop = 12;           // dB-Hz
constexpr int kMaxValidCnt = 10000;
constexpr int kMaxCount = 250;

enum class History { sd, rover, base };
// Numbers other than 1 and 2 select the single-difference history.
History history_of(int h) { return h == 2 ? History::base : (h == 1 ? History::rover : History::sd); }

// One geometry-free history of a status entry.
struct GfHistory {
  // These point into the status entry itself, so a write through them changes the stored history.
  double *value, *change;
  uint8_t *present;
};
GfHistory gf_history(ssat &s, History h, int kind) {
  switch (h) {
    case History::rover: return {&s.gf_rov[kind], &s.dgf_rov[kind], &s.gfok_rov[kind]};
    case History::base: return {&s.gf_base[kind], &s.dgf_base[kind], &s.gfok_base[kind]};
    default: return {&s.gf_sd[kind], &s.dgf_sd[kind], &s.gfok_sd[kind]};
  }
}
uint8_t *slip_flags(ssat &s, History h) {
  return h == History::rover ? s.slip_rov : (h == History::base ? s.slip_base : s.slip_sd);
}

// Receiver side of the detector: flags, last-slip times and high-rate buffers.
struct Side {
  uint8_t *flag;
  nvxlib_time *time;
  SFHighObs *buf;
};
// Types other than the base select the rover's arrays. The members alias the status entry, so
// setting side.flag here and setting it through slip_flags reach the same bytes.
Side side_of(ssat &s, int rcvtype) {
  if (rcvtype == NVX_RCV_BASE) return {s.slip_base, s.sliptime_base, s.sfhigh_base};
  return {s.slip_rov, s.sliptime_rov, s.sfhigh_rov};
}

// GLONASS wavelengths depend on the satellite's frequency channel, hence the lookup by satellite.
// Bands above 1 give 0 there, which detslp_gf_LCM_ee takes as no test possible.
double gf_wavelength(int sys, int sat, int k, const navt *nav) {
  if (sys == NVX_SYS_GLO) return k <= 1 ? satwavelen_ex(sat, k, nav) : 0.0;
  return lam_CDMA(sys, k);
}

float gf_fixed_threshold(int sys) {
  const GnssUltimateStrategyRec &g = GnssUltimateStrategy;
  switch (sys) {
    case NVX_SYS_GPS: return g.gfslip_thres_gps;
    case NVX_SYS_CMP: return g.gfslip_thres_bds;
    case NVX_SYS_GAL: return g.gfslip_thres_gal;
    case NVX_SYS_GLO: return g.gfslip_thres_glo;
    default: return static_cast<float>(kOtherGfThres);
  }
}

// The carrier phase of band k as the test mode sees it.
double gf_phase(const obsd *obs, int iv, int ib, int k) {
  // With both indices given, the result is the rover-minus-base difference, or 0 when either phase
  // is missing, so that a single receiver's phase never passes for a difference. With one index it
  // is that receiver's phase.
  if (iv >= 0 && ib >= 0) {
    const double lr = phase_of(obs[iv], k), lb = phase_of(obs[ib], k);
    return (lr == 0.0 || lb == 0.0) ? 0.0 : lr - lb;
  }
  return iv >= 0 ? phase_of(obs[iv], k) : phase_of(obs[ib], k);
}

// Rover-only relaxed rule applies when both bands are present with strong signals.
bool strong_rover_pair(const obsd &o, int f1, int f2) {
  const int s1 = band_slot(o, f1), s2 = band_slot(o, f2);
  return s1 >= 0 && s2 >= 0 && o.SNR[s1] >= kGfSnrMin && o.SNR[s2] >= kGfSnrMin;
}

// Higher-order differences of two satellites can be compared only if they were built from the same
// epochs, so the tags are matched place by place.
bool same_tags(const SFHighObs &a, const SFHighObs &b) {
  for (int i = 0; i < NVX_SFHIGH_LEN; i++)
    if (fabs(a.tow[i] - b.tow[i]) >= kSameTags) return false;
  return true;
}

// Work arrays of one detector call, index p = 5 i + k.
struct DetectWork {
  // `cand` marks provisional slips, `keep` those that the high-rate check lets stand, `have` the
  // bands with a valid entry in `diff`, and `marked` the bands cleared by a passing combination.
  // `cmp` needs one place per observation, since a candidate is compared with each other satellite
  // at most once.
  Scratch<uint8_t> cand, keep, have, marked;
  Scratch<double> diff, cmp;
  bool make(int n) {
    const uint64_t m = 5ull * static_cast<uint64_t>(n);
    cand = Scratch<uint8_t>::fast_or_general(m);
    keep = Scratch<uint8_t>::fast_or_general(m);
    have = Scratch<uint8_t>::fast_or_general(m);
    marked = Scratch<uint8_t>::fast_or_general(m);
    diff = Scratch<double>::fast_or_general(m);
    cmp = Scratch<double>::fast_or_general(static_cast<uint64_t>(n));
    if (!cand || !keep || !have || !marked || !diff || !cmp) return false;
    // `diff` and `cmp` are not cleared: `diff` is read only where `have` is set, and `cmp` only up
    // to the count just written.
    memset(cand.get(), 0, m);
    memset(keep.get(), 0, m);
    memset(have.get(), 0, m);
    memset(marked.get(), 0, m);
    return true;
  }
};

constexpr const char *kDetect = "cycleslipdetect_ee_st";

// Step 2 for one observation: geometry-free kinds, confirmation, high-rate buffers.
void detect_one(const prcopt &opt, Ssatlist *ssats, const obsd *obs, int i, const navt *nav, int rcvtype,
                double tow, DetectWork &w) {
  const obsd &o = obs[i];
  ssat *s = status_of(ssats, o.sat, kDetect);
  if (!s) return;
  const int sys = satsys(o.sat, nullptr);
  Side side = side_of(*s, rcvtype);
  // r holds each kind's result (0 not compared, 1 passed, 2 slip), g the first non-zero result
  // that touched each band.
  int g[5] = {0}, r[5] = {0};
  // The flags are rebuilt on each call; detslp_gf_LCM_ee sets them again below through the status
  // entry.
  memset(side.flag, 0, NVX_SSAT_NFREQ);
  for (int c = 0; c < 5; c++) {
    int f1 = -1, f2 = -1;
    if (geteq_iono(sys, c, &f1, &f2) < 0 || band_slot(o, f1) < 0 || band_slot(o, f2) < 0) continue;
    if (!valid_phase(o, f1) || !valid_phase(o, f2)) {
      // Dropping the history makes the next valid pair start a new one instead of being compared
      // across the gap. The receiver type is passed as the history number, so its constants must
      // agree with history_of.
      reset_gf_LCM(ssats, o.sat, c, rcvtype);
      continue;
    }
    const int v = rcvtype == NVX_RCV_BASE ? detslp_gf_LCM_ee(ssats, opt.nfreq, obs, -1, i, nav, c)
                                          : detslp_gf_LCM_ee(ssats, opt.nfreq, obs, i, -1, nav, c);
    if (g[f1] == 0) g[f1] = v;
    if (g[f2] == 0) g[f2] = v;
    r[c] = v;
  }
  for (int k = 0; k < 5; k++) {
    // A slip on a band should show in each combination that uses it, so one passing combination
    // takes the flag off. If bands 0 and 1 slip together but 0 and 2 pass, band 0 is cleared and
    // band 1 stays flagged. Setting g to 0 makes the band a candidate for the high-rate check
    // below.
    if (!side.flag[k]) continue;
    for (int c = 0; c < 5; c++) {
      int f1 = -1, f2 = -1;
      if (geteq_iono(sys, c, &f1, &f2) < 0 || (f1 != k && f2 != k) || r[c] != 1) continue;
      side.flag[k] = 0;
      g[k] = 0;
      if (GnssUltimateStrategy.eeslip_markall) w.marked.get()[5 * i + k] = 1;
      break;
    }
  }
  for (int k = 0; k < 5; k++) {
    const int slot = band_slot(o, k);
    if (slot < 0 || !isvalidphase(o.L[slot])) continue;
    // The sample must be stored for each valid phase, so the call stands first in the condition;
    // testing g first would leave holes in the buffers of passing bands. A band that no
    // combination has confirmed (g 0 or 2) becomes a provisional slip, and a repeated epoch raises
    // none.
    if (AddSFHighObs(&side.buf[k], o.SNR[slot], o.code[slot], o.L[slot], tow) == 1 && (g[k] == 0 || g[k] == 2)) {
      side.flag[k] = 1;
      w.cand.get()[5 * i + k] = 1;
    }
  }
}

// Step 4 for candidate (i, k): false when the slip stands.
bool high_rate_clears(Ssatlist *ssats, const obsd *obs, int n, int i, int k, int rcvtype, DetectWork &w) {
  const GnssUltimateStrategyRec &g = GnssUltimateStrategy;
  const int p = 5 * i + k;
  // No difference exists until the buffer holds exactly five samples, so a candidate on a newly
  // tracked band stays a slip.
  if (!w.have.get()[p]) return false;
  ssat *si = status_of(ssats, obs[i].sat, kDetect);
  if (!si) return false;
  const SFHighObs &bi = side_of(*si, rcvtype).buf[k];
  const int sys = satsys(obs[i].sat, nullptr);
  const bool marked = w.marked.get()[p] != 0;
  const double small_lim = marked ? g.eeslip_consth1 : g.eeslip_consth0;
  double *E = w.cmp.get();
  int m = 0, small = 0;
  for (int j = 0; j < n; j++) {
    if (j == i || satsys(obs[j].sat, nullptr) != sys || !w.have.get()[5 * j + k]) continue;
    ssat *sj = status_of(ssats, obs[j].sat, kDetect);
    if (!sj || !same_tags(bi, side_of(*sj, rcvtype).buf[k])) continue;
    // Both differences come from the same receiver and epochs, so its clock's effect largely
    // cancels between satellites of one system and band. A large rest points to one of the two
    // phases.
    const double e = fabs(w.diff.get()[p] - w.diff.get()[5 * j + k]);
    E[m++] = e;
    small += e < small_lim;
  }
  // The test for m == 0 must come first, as the ratio divides by m. Too few satellites, or too
  // small a share of close ones, cannot clear a slip.
  if (m == 0 || m < g.eeslip_mincnt || static_cast<double>(small) / m <= g.eeslip_minratio) return false;
  // The tolerance depends on the number of close satellites and is then capped. A band already
  // cleared by a combination has its own factor and cap. The slip is cleared when a large enough
  // share of the differences lies below it.
  float T = g.eeslip_thres0 + g.eeslip_thresk * static_cast<float>(small);
  T = marked ? fminf(T * g.eeslip_fact1, g.eeslip_cap1) : fminf(T, g.eeslip_cap0);
  int within = 0;
  for (int q = 0; q < m; q++) within += E[q] < T;
  return static_cast<double>(within) / m > g.eeslip_clrratio;
}

void snr_drop(Ssatlist *ssats, const obsd &o, int rcvtype) {
  ssat *s = status_of(ssats, o.sat, kDetect);
  if (!s) return;
  Side side = side_of(*s, rcvtype);
  for (int k = 0; k < 5; k++) {
    const SFHighObs &b = side.buf[k];
    const int c = b.n > NVX_SFHIGH_LEN ? NVX_SFHIGH_LEN : b.n;
    if (!valid_phase(o, k) || side.flag[k] || c < 2) continue;
    // The newest value is held against the integer mean of the earlier ones. Earlier values 44, 45
    // and 46 give 45: a new 32 is a slip (32 + 12 < 45), a new 33 is not. At least two samples are
    // needed, or the mean would divide by zero.
    int sum = 0;
    for (int q = 0; q < c - 1; q++) sum += b.snr[q];
    if (b.snr[c - 1] + kSnrDrop < sum / (c - 1)) side.flag[k] = 1;
  }
}

// The receiver's own marks on a phase: a lost lock (bit 0 of the loss-of-lock indicator, for
// u-blox also a change of the half-cycle correction) is a slip of that slot; a phase whose half
// cycle is unresolved (bit 1) is held out of the single differences, and its return with the
// half cycle resolved is a slip, since the phase may have moved by half a cycle meanwhile.
// They move the receiver's last-slip time, as a detected slip does, and the bookkeeping makes
// a single-difference slip of them.
void receiver_marks(ssat *s, const obsd &o) {
  const int rcvtype = o.rcv == NVX_RCV_BASE ? NVX_RCV_BASE : NVX_RCV_ROVER;
  Side side = side_of(*s, rcvtype);
  uint8_t *held = rcvtype == NVX_RCV_BASE ? s->halfcyc_base : s->halfcyc_rov;
  for (int k = 0; k < 5; k++) {
    // A band without a valid phase keeps its held mark, so the slip is still raised when the phase
    // returns resolved after a gap.
    if (!valid_phase(o, k)) continue;
    const uint8_t lli = o.LLI[band_slot(o, k)];
    bool slip = (lli & NVX_LLI_SLIP) != 0;
    if (lli & NVX_LLI_HALFCYC) {
      held[k] = 1;
    } else if (held[k]) {
      held[k] = 0;
      slip = true;
    }
    if (slip) side.time[k] = o.time;
  }
}

// Step 4 of the filter's bookkeeping for one satellite and band.
bool sd_valid(const obsd *obs, int iv, int ib, int nobs, int k) {
  // A negative nobs turns the upper bound check off, for callers that do not know the length of
  // obs.
  if (iv < 0 || ib < 0 || (nobs >= 0 && (iv >= nobs || ib >= nobs))) return false;
  return valid_phase(obs[iv], k) && valid_phase(obs[ib], k);
}

// Lock reset of the satellites with a list entry that the filter does not use.
void reset_unused_locks(Ssatlist *ssats, const int *sats, int count, bool phase_counts, const char *label) {
  // The satellite numbers the filter uses, marked once (numbers outside 1..NVX_MAXSAT name none).
  bool used[NVX_MAXSAT + 1] = {};
  // With a count of 0 nothing is marked, so every satellite with a list entry is reset; callers
  // rely on this when their index arrays are null.
  for (int i = 0; i < count; i++)
    if (sats[i] >= 1 && sats[i] <= NVX_MAXSAT) used[sats[i]] = true;
  for (int sat = 1; sat <= NVX_MAXSAT; sat++) {
    const int idx = ssats->satidx[sat - 1];
    if (idx < 0 || idx >= ssats->n) continue;
    if (used[sat]) continue;
    ssat *s = getssat(ssats, idx, label);
    if (!s) continue;
    memset(s->lock_ftr, 0, sizeof s->lock_ftr);
    if (phase_counts) memset(s->phasecnt, 0, sizeof s->phasecnt);
  }
}

}  // namespace

extern "C" {

// Keeps the samples oldest first. A full buffer drops its oldest sample, and the four arrays must
// shift together to stay aligned. Returns 0 without storing when the time repeats the last
// sample's, which lets detect_one avoid judging an epoch twice.
int AddSFHighObs(SFHighObs *buf, uint8_t snr, uint8_t code, double phase, double tow) {
  if (!buf) return 0;
  int c = buf->n > NVX_SFHIGH_LEN ? NVX_SFHIGH_LEN : buf->n;
  if (c > 0 && fabs(tow - buf->tow[c - 1]) < kSameSample) return 0;
  if (c == NVX_SFHIGH_LEN) {
    memmove(buf->L, buf->L + 1, sizeof(double) * (NVX_SFHIGH_LEN - 1));
    memmove(buf->tow, buf->tow + 1, sizeof(double) * (NVX_SFHIGH_LEN - 1));
    memmove(buf->code, buf->code + 1, NVX_SFHIGH_LEN - 1);
    memmove(buf->snr, buf->snr + 1, NVX_SFHIGH_LEN - 1);
    c--;
  }
  buf->L[c] = phase;
  buf->tow[c] = tow;
  buf->code[c] = code;
  buf->snr[c] = snr;
  buf->n = static_cast<uint8_t>(c + 1);
  return 1;
}

// Differences neighbours repeatedly until one value is left. Five samples give L0 - 4 L1 + 6 L2 -
// 4 L3 + L4: a smooth run such as 0, 1, 4, 9, 16 gives 0, while a one-cycle jump, 0, 0, 1, 1, 1,
// gives 3. The buffer must hold exactly m samples; otherwise `out` stays unwritten.
int SFHighDiff(const SFHighObs *buf, int m, double *out) {
  if (!buf || !out || m < 1 || m > NVX_SFHIGH_LEN || buf->n != m) return 0;
  double a[NVX_SFHIGH_LEN];
  memcpy(a, buf->L, sizeof(double) * static_cast<size_t>(m));
  for (int len = m; len > 1; len--)
    for (int j = 0; j + 1 < len; j++) a[j] = a[j] - a[j + 1];
  *out = a[0];
  return 1;
}

ssat *reset_gf_LCM(Ssatlist *ssats, int sat, int kind, int history) {
  if (sat == 0 || kind < 0 || kind > 4) return nullptr;
  ssat *s = status_of(ssats, sat, "reset_gf_LCM");
  if (!s) return nullptr;
  GfHistory h = gf_history(*s, history_of(history), kind);
  *h.value = 0.0;
  *h.change = 0.0;
  *h.present = 0;
  return s;
}

int get_gf_vflg(Ssatlist *ssats, int sat, int kind, int history) {
  if (sat == 0 || kind < 0 || kind > 4) return 0;
  ssat *s = status_of(ssats, sat, "get_gf_vflg");
  return s ? *gf_history(*s, history_of(history), kind).present : 0;
}

// Compares the geometry-free phase G, in metres, with the value stored by the previous call.
// Returns 0 when no comparison was possible, 1 when it passed and 2 for a slip. G replaces the
// stored value in each compared case, so after a slip the next call measures from the new level.
int detslp_gf_LCM_ee(Ssatlist *ssats, int nfreq, const obsd *obs, int iv, int ib, const navt *nav, int kind) {
  if (!obs || nfreq <= 1 || kind < 0 || kind > 4 || (iv < 0 && ib < 0)) return 0;
  const int sat = iv >= 0 ? obs[iv].sat : obs[ib].sat;
  const int sys = satsys(sat, nullptr);
  int f1 = -1, f2 = -1;
  if (geteq_mw(sys, kind, &f1, &f2) < 0) return 0;
  const double l1 = gf_wavelength(sys, sat, f1, nav), l2 = gf_wavelength(sys, sat, f2, nav);
  if (fabs(l1) < 1e-12 || fabs(l2) < 1e-12) return 0;
  ssat *s = status_of(ssats, sat, "detslp_gf_LCM_ee");
  if (!s) return 0;
  const History mode = (iv >= 0 && ib >= 0) ? History::sd : (iv >= 0 ? History::rover : History::base);
  GfHistory h = gf_history(*s, mode, kind);
  const double G = l1 * gf_phase(obs, iv, ib, f1) - l2 * gf_phase(obs, iv, ib, f2);
  const double F = *h.value;
  *h.value = G;
  // The first value after a reset only starts the history.
  if (!*h.present) {
    *h.present = 1;
    return 0;
  }
  const GnssUltimateStrategyRec &g = GnssUltimateStrategy;
  // The threshold is either a factor times the mean of the two wavelengths or the fixed value of
  // the system.
  const double J = g.gfslip_bylam ? g.gfslip_lamfact * 0.5 * (l1 + l2) : gf_fixed_threshold(sys);
  const double K = *h.change, D = fabs(G - F);
  *h.change = D;
  bool slip = D > J;
  // With strong rover signals a change above J must also stand out from the previous one. For J =
  // 0.05 and K = 0.06, a change of 0.08 passes, being below both 0.15 and 0.09, while 0.10 is a
  // slip.
  if (mode == History::rover && strong_rover_pair(obs[iv], f1, f2)) slip = D > J && (D >= 3.0 * J || D >= 1.5 * K);
  if (!slip) return 1;
  *h.change = 0.0;
  uint8_t *flags = slip_flags(*s, mode);
  // The combination cannot tell which of its two phases jumped, so both bands are flagged;
  // detect_one then clears a band that another combination confirms.
  flags[f1] |= 1;
  flags[f2] |= 1;
  return 2;
}

int cycleslipdetect_ee_st(const prcopt *opt, Ssatlist *ssats, const obsd *obs, int n, const navt *nav, int rcvtype,
                          uint8_t snrtest) {
  if (n < 1) return 0;
  if (!opt || !ssats || !obs) return -1;
  DetectWork w;
  if (!w.make(n)) return -1;
  // One time tag serves all observations of the call, which is what lets same_tags match the
  // buffers of different satellites.
  const double tow = time2gpst(obs[0].time, nullptr);
  for (int i = 0; i < n; i++) detect_one(*opt, ssats, obs, i, nav, rcvtype, tow, w);
  // The differences need the buffers of all satellites filled, so this cannot be merged into the
  // loop above: each candidate is judged against the others.
  for (int i = 0; i < n; i++) {
    ssat *s = status_of(ssats, obs[i].sat, kDetect);
    if (!s) continue;
    SFHighObs *buf = side_of(*s, rcvtype).buf;
    for (int k = 0; k < 5; k++) w.have.get()[5 * i + k] = static_cast<uint8_t>(SFHighDiff(&buf[k], 5, &w.diff.get()[5 * i + k]));
  }
  for (int i = 0; i < n; i++) {
    for (int k = 0; k < 5; k++) {
      const int p = 5 * i + k;
      if (!w.cand.get()[p]) continue;
      w.keep.get()[p] = high_rate_clears(ssats, obs, n, i, k, rcvtype, w) ? 0 : 1;
    }
  }
  for (int i = 0; i < n; i++) {
    ssat *s = status_of(ssats, obs[i].sat, kDetect);
    if (!s) continue;
    Side side = side_of(*s, rcvtype);
    for (int k = 0; k < 5; k++)
      if (w.cand.get()[5 * i + k] && !w.keep.get()[5 * i + k]) side.flag[k] = 0;
  }
  // This runs after the high-rate check, which would otherwise have a say over flags raised by a
  // drop in signal strength.
  if (snrtest)
    for (int i = 0; i < n; i++) snr_drop(ssats, obs[i], rcvtype);
  // Slip times are stamped last, so provisional slips that were cleared leave no trace in them;
  // getcsinfo_ee_fs compares these times to find new slips.
  for (int i = 0; i < n; i++) {
    ssat *s = status_of(ssats, obs[i].sat, kDetect);
    if (!s) continue;
    Side side = side_of(*s, rcvtype);
    for (int k = 0; k < 5; k++)
      if (side.flag[k]) side.time[k] = obs[0].time;
  }
  return 1;
}

int getcsinfo_ee_fs(nvxlib_time t, Ssatlist *ssats, obsd *obs, int n, int reset) {
  if (!ssats || !obs || n < 1) return 1;
  constexpr const char *kLabel = "getcsinfo_ee_fs";
  // The status entry of each of the first kKept observations once found (the list's places do
  // not change here); one not found is looked up, and logged, anew each time as before.
  constexpr int kKept = 128;
  ssat *kept[kKept];
  const int nkept = n < kKept ? n : kKept;
  for (int i = 0; i < nkept; i++) kept[i] = nullptr;
  auto entry = [&](int i) {
    if (i >= nkept) return status_of(ssats, obs[i].sat, kLabel);
    if (!kept[i]) kept[i] = status_of(ssats, obs[i].sat, kLabel);
    return kept[i];
  };
  // A satellite can appear once for the rover and once for the base. Clearing inside the main loop
  // would wipe the mark its other observation had just set.
  if (reset)
    for (int i = 0; i < n; i++)
      if (ssat *s = entry(i)) memset(s->slip_sd, 0, sizeof s->slip_sd);
  for (int i = 0; i < n; i++) {
    obsd &o = obs[i];
    ssat *s = entry(i);
    if (!s) continue;
    receiver_marks(s, o);
    const bool base = o.rcv == NVX_RCV_BASE;
    const nvxlib_time *cur = base ? s->sliptime_base : s->sliptime_rov;
    const nvxlib_time *prev = base ? s->prevslip_base : s->prevslip_rov;
    for (int k = 0; k < 5; k++) {
      // A last-slip time later than the one already handled is a new slip, whichever receiver saw
      // it. A base slip is recorded at t instead of at the base's own time.
      if (later(cur[k], prev[k])) {
        s->slip_sd[k] |= 1;
        s->sliptime_sd[k] = base ? t : cur[k];
      }
      const int slot = band_slot(o, k);
      // The time is written even without a new slip; getcsinfo_ee_ff finds slips by comparing it
      // with its own list.
      if (slot >= 0) o.sliptime[slot] = s->sliptime_sd[k];
    }
  }
  // Once copied, a slip time no longer counts as new, so the next call does not raise the same
  // slip again. The copy must follow the comparison above.
  for (int i = 0; i < n; i++) {
    ssat *s = entry(i);
    if (!s) continue;
    const bool base = obs[i].rcv == NVX_RCV_BASE;
    memcpy(base ? s->prevslip_base : s->prevslip_rov, base ? s->sliptime_base : s->sliptime_rov,
           sizeof(nvxlib_time) * NVX_SSAT_NFREQ);
  }
  return 1;
}

int getcsinfo_ee_ff(Ssatlist *ssats, const obsd *obs, const int *iv, const int *ib, const int *sats, int count,
                    int nobs) {
  if (!ssats || !obs) return 1;
  constexpr const char *kLabel = "getcsinfo_ee_ff";
  for (int i = 0; i < nobs; i++)
    if (ssat *s = status_of(ssats, obs[i].sat, kLabel)) memset(s->slip_sd, 0, sizeof s->slip_sd);
  for (int i = 0; i < nobs; i++) {
    const obsd &o = obs[i];
    ssat *s = status_of(ssats, o.sat, kLabel);
    if (!s) continue;
    for (int k = 0; k < 5; k++) {
      const int slot = band_slot(o, k);
      // The slip times carried by the observations are the input here; one that is not later than
      // the list's own time has already been counted.
      if (slot < 0 || !later(o.sliptime[slot], s->sliptime_sd[k])) continue;
      s->slip_sd[k] |= 1;
      s->sliptime_sd[k] = o.sliptime[slot];
    }
  }
  if (!iv || !ib || !sats) count = 0;
  reset_unused_locks(ssats, sats, count, true, kLabel);
  for (int i = 0; i < count; i++) {
    ssat *s = status_of(ssats, sats[i], kLabel);
    if (!s) continue;
    for (int k = 0; k < 5; k++) {
      // The filter's lock needs a valid phase at both receivers. A slip further down ends the lock
      // but not the phase count, which goes on while both phases are present.
      if (!sd_valid(obs, iv[i], ib[i], nobs, k)) {
        s->phasecnt[k] = 0;
        s->lock_ftr[k] = 0;
        continue;
      }
      if (s->phasecnt[k] < kMaxValidCnt) s->phasecnt[k]++;
      s->lastphase[k] = obs[0].time;
      if (s->slip_sd[k] & 1) s->lock_ftr[k] = 0;
      else if (s->lock_ftr[k] < kMaxCount) s->lock_ftr[k]++;
    }
  }
  return 1;
}

// Updates the filter lock alone, from the single-difference slip marks as earlier calls left them;
// phase counts and slip marks are not changed.
int getcsinfo_ee_fs_dd(Ssatlist *ssats, const obsd *obs, const int *iv, const int *ib, const int *sats, int count) {
  if (!ssats || !obs) return 1;
  constexpr const char *kLabel = "getcsinfo_ee_fs_dd";
  if (!iv || !ib || !sats) count = 0;
  reset_unused_locks(ssats, sats, count, false, kLabel);
  for (int i = 0; i < count; i++) {
    ssat *s = status_of(ssats, sats[i], kLabel);
    if (!s) continue;
    for (int k = 0; k < 5; k++) {
      if (sd_valid(obs, iv[i], ib[i], -1, k) && !(s->slip_sd[k] & 1)) {
        if (s->lock_ftr[k] < kMaxCount) s->lock_ftr[k]++;
      } else {
        s->lock_ftr[k] = 0;
      }
    }
  }
  return 1;
}

int getlockinfo(Ssatlist *ssats, const obsd *obs, int n, double interval) {
  if (!ssats || !obs || n < 1) return 1;
  constexpr const char *kLabel = "getlockinfo";
  // The largest gap that still counts as continuous tracking, kept within 0.05 to 60 s: an
  // interval of 1 s gives 1.01 s, 0 gives 0.05 s and 100 s gives 60 s.
  const double x = fmin(fmax(interval + 0.01, 0.05), 60.0);
  // The first observation of each satellite, found once (a list too long for the table is
  // searched per satellite).
  static_assert(NVX_MAXSAT < 256, "satellite numbers index the table");
  const bool indexed = n <= INT16_MAX;
  int16_t first[256];
  if (indexed) orbilink::filter::first_index_by_sat(first, obs, n);
  for (int sat = 1; sat <= NVX_MAXSAT; sat++) {
    const int idx = ssats->satidx[sat - 1];
    if (idx < 0 || idx >= ssats->n) continue;
    ssat *s = getssat(ssats, idx, kLabel);
    if (!s) continue;
    const obsd *o = nullptr;
    if (indexed) {
      if (first[sat] >= 0) o = &obs[first[sat]];
    } else {
      for (int i = 0; i < n && !o; i++)
        if (obs[i].sat == sat) o = &obs[i];
    }
    for (int k = 0; k < 5; k++) {
      // A missing satellite is treated like a missing phase. Clearing the last phase time makes
      // the returning phase fall into the gap branch below, which sets a new track start.
      if (!o || !valid_phase(*o, k)) {
        s->phasecnt[k] = 0;
        s->lastphase[k] = nvxlib_time{};
        s->trackstart[k] = nvxlib_time{};
        s->lock_rov[k] = 0;
        continue;
      }
      if (fabs(timediff(o->time, s->lastphase[k])) >= x) {
        s->phasecnt[k] = 0;
        s->trackstart[k] = o->time;
        s->lock_rov[k] = 0;
      } else {
        if (s->phasecnt[k] < kMaxCount) s->phasecnt[k]++;
        // A rover slip restarts the lock count only; the phase count and track start describe
        // unbroken tracking and go on. The flags are those of the rover detector, so it has to run
        // first for this epoch.
        if (s->slip_rov[k] & 1) s->lock_rov[k] = 0;
        else if (s->lock_rov[k] < kMaxCount) s->lock_rov[k]++;
      }
      s->lastphase[k] = o->time;
    }
  }
  return 1;
}

}  // extern "C"
